#pragma once
// Logs to the systemd journal with the subsystem and category as fields of
// each entry; to standard error where no journal runs or a send fails.

#include <string>

#include "Base/LogSink.h"

namespace tarnwick {

class JournalCameraLog final : public LogSink {
 public:
  JournalCameraLog(std::string subsystem, std::string category);
  void write(Level level, std::string_view message) override;

 private:
  std::string subsystem_;
  std::string category_;
  bool useJournal_ = false;
};

}  // namespace tarnwick
