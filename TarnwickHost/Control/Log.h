#pragma once
// The host application's log. Every message goes to the system log and, as
// a line "YYYY-MM-DDTHH:MM:SSZ message\n", to TarnwickHost.log in the user's
// Logs folder. When an append would take the file past 1 MiB it becomes
// TarnwickHost.1.log (the one backup) and a new file starts. The log never
// fails towards its caller; file errors are swallowed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "Platform/Desktop/SystemLog.h"

namespace tarnwick {

class Log {
 public:
  static constexpr std::uint64_t fileSizeLimit = 1'048'576;
  // logSampled reaches the file on its first call and every 15th after it.
  static constexpr std::int64_t sampleInterval = 15;

  Log(std::filesystem::path logFile, SystemLog& systemLog);

  // System log at info level, then one file line.
  void log(std::string_view message);
  // System log at debug level on every call; the file only on sampled calls.
  void logSampled(std::string_view message);

  const std::filesystem::path& logFile() const { return logFile_; }
  const std::filesystem::path& rotatedLogFile() const { return rotatedLogFile_; }

 private:
  void appendLogLine(std::string_view message);  // logLock_ held

  const std::filesystem::path logFile_;
  const std::filesystem::path rotatedLogFile_;
  SystemLog& systemLog_;
  std::mutex logLock_;  // guards every file operation and samplingCounter_
  std::int64_t samplingCounter_ = 0;
  bool folderChecked_ = false;
};

// Where the process-wide log() and logSampled() go. The program entry
// installs the application's Log (TarnwickHost.log and the journal); tests
// install a capture. Until a sink is installed, messages are dropped. Both
// functions are called from any thread.
struct LogDestination {
  std::function<void(std::string_view)> log;
  std::function<void(std::string_view)> logSampled;
};
// Installs `sink` for the whole process; returns the one it replaces.
LogDestination setLogDestination(LogDestination sink);
// A sink writing to `log`, which must outlive its installation.
LogDestination destinationFor(Log& log);

void log(std::string_view message);
void logSampled(std::string_view message);

// Text from outside (device names, file names) made safe to put inside a log
// line: control characters, including line breaks (also NEL, U+2028 and
// U+2029), become visible escapes, so a peer cannot forge lines of its own.
std::string escapedForLog(std::string_view untrusted);

}  // namespace tarnwick
