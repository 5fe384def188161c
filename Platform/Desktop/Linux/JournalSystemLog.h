#pragma once
// The systemd journal as the system log, with the subsystem and category as
// the fields TARNWICK_SUBSYSTEM and TARNWICK_CATEGORY. Where no journal runs
// (no socket at /run/systemd/journal/socket) entries go to syslog instead.

#include <string>

#include "Base/LogSink.h"

namespace tarnwick {

class JournalSystemLog final : public LogSink {
 public:
  JournalSystemLog(std::string identifier, std::string subsystem, std::string category);
  ~JournalSystemLog() override;

  bool isEnabled(Level) const override { return true; }
  void write(Level level, std::string_view message) override;

 private:
  std::string identifier_;
  std::string subsystem_;
  std::string category_;
  bool useJournal_;
};

}  // namespace tarnwick
