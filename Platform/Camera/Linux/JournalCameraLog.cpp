/*
 * Looks for the journal's socket once, at construction, and from then on picks the destination of
 * each message by that result and by whether the send succeeds.
 */
#include "Platform/Camera/Linux/JournalCameraLog.h"

#include <sys/stat.h>
#include <systemd/sd-journal.h>

#include <cstdio>

#include "Base/SyslogPriority.h"

namespace tarnwick {

JournalCameraLog::JournalCameraLog(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {
  struct stat info {};
  useJournal_ = ::stat("/run/systemd/journal/socket", &info) == 0 && S_ISSOCK(info.st_mode);
}

void JournalCameraLog::write(Level level, std::string_view message) {
  const int length = static_cast<int>(message.size());
  // The explicit length is needed because a string_view need not end in a zero byte; the final
  // nullptr ends the variadic field list.
  if (useJournal_ && ::sd_journal_send("MESSAGE=%.*s", length, message.data(), "PRIORITY=%d", syslogPriority(level),
                                       "SYSLOG_IDENTIFIER=TarnwickCameraExtension", "TARNWICK_SUBSYSTEM=%s",
                                       subsystem_.c_str(), "TARNWICK_CATEGORY=%s", category_.c_str(), nullptr) >= 0)
    return;
  // This form carries the category but neither level nor subsystem.
  std::fprintf(stderr, "TarnwickCameraExtension[%s] %.*s\n", category_.c_str(), length, message.data());
}

}  // namespace tarnwick
