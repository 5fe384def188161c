/*
 * Sends log entries to the systemd journal, or to syslog where there is no journal socket. The
 * constructor makes that choice once, and write() and the destructor follow it.
 */
#include "Platform/Desktop/Linux/JournalSystemLog.h"

#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include "Base/SyslogPriority.h"

namespace tarnwick {

JournalSystemLog::JournalSystemLog(std::string identifier, std::string subsystem, std::string category)
    : identifier_(std::move(identifier)), subsystem_(std::move(subsystem)), category_(std::move(category)) {
  struct stat info {};
  useJournal_ = ::stat("/run/systemd/journal/socket", &info) == 0 && S_ISSOCK(info.st_mode);
  // openlog() keeps this pointer instead of copying the text, so identifier_ must stay unchanged
  // until the destructor has called closelog().
  if (!useJournal_) ::openlog(identifier_.c_str(), LOG_PID, LOG_USER);
}

JournalSystemLog::~JournalSystemLog() {
  if (!useJournal_) ::closelog();
}

void JournalSystemLog::write(Level level, std::string_view message) {
  // The view need not end in a null character, so both branches pass its length as the int that
  // %.*s takes.
  const int length = static_cast<int>(message.size());
  if (useJournal_) {
    ::sd_journal_send("MESSAGE=%.*s", length, message.data(), "PRIORITY=%d", syslogPriority(level),
                      "SYSLOG_IDENTIFIER=%s", identifier_.c_str(), "TARNWICK_SUBSYSTEM=%s", subsystem_.c_str(),
                      "TARNWICK_CATEGORY=%s", category_.c_str(), nullptr);
  } else {
    ::syslog(syslogPriority(level), "%.*s", length, message.data());
  }
}

}  // namespace tarnwick
