#pragma once
// The syslog priority of a log level, as the journal and syslog rank lines.

#include <syslog.h>

#include "Base/LogSink.h"

namespace tarnwick {

inline int syslogPriority(LogSink::Level level) {
  switch (level) {
    case LogSink::Level::debug: return LOG_DEBUG;
    case LogSink::Level::info: return LOG_INFO;
    case LogSink::Level::error: return LOG_ERR;
    case LogSink::Level::fault: return LOG_CRIT;
  }
  return LOG_INFO;
}

}  // namespace tarnwick
