#pragma once
// The system log (the platform's unified log) is a log sink; its Linux
// backend is Linux/JournalSystemLog.h, whose entries carry the subsystem and
// category fixed per handle.

#include "Base/LogSink.h"

namespace tarnwick {

using SystemLog = LogSink;

}  // namespace tarnwick
