#include "TarnwickHost/Control/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>

namespace tarnwick {

namespace {

std::string timestampNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  // The UTC text takes 20 characters and a terminator, so 32 bytes are enough.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// A write may take only part of the bytes or be interrupted by a signal, so this goes on with the
// rest. On another error the rest is dropped without a report.
void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The log names devices, addresses and received files: only its user reads it.
constexpr mode_t fileMode = 0600;
constexpr mode_t folderMode = 0700;

// Takes group and other access from an open file or folder of ours.
void keepPrivate(int fd, mode_t mode) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_uid != ::geteuid()) return;
  if ((status.st_mode & 07777) != mode) ::fchmod(fd, mode);
}

// Makes the log's folder (its parents as usual) 0700, or makes it so.
void makePrivateFolder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder.parent_path(), ignored);
  ::mkdir(folder.c_str(), folderMode);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  keepPrivate(fd, folderMode);
  ::close(fd);
}

// Opens an existing log file (never through a link) and keeps it private.
int openPrivate(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, fileMode);
  if (fd >= 0) keepPrivate(fd, fileMode);
  return fd;
}

// Writes `bytes` as the whole content of `path`, creating it.
void writeWholeFile(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = openPrivate(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return;
  writeAll(fd, bytes);
  ::close(fd);
}

// Replaces the last extension: host.log becomes host.1.log.
std::filesystem::path rotatedName(const std::filesystem::path& file) {
  std::filesystem::path rotated = file;
  rotated.replace_extension("1.log");
  return rotated;
}

}  // namespace

Log::Log(std::filesystem::path logFile, SystemLog& systemLog)
    : logFile_(std::move(logFile)), rotatedLogFile_(rotatedName(logFile_)), systemLog_(systemLog) {}

void Log::log(std::string_view message) {
  if (systemLog_.isEnabled(SystemLog::Level::info)) systemLog_.write(SystemLog::Level::info, message);
  std::lock_guard lock(logLock_);
  appendLogLine(message);
}

void Log::logSampled(std::string_view message) {
  if (systemLog_.isEnabled(SystemLog::Level::debug)) systemLog_.write(SystemLog::Level::debug, message);
  std::lock_guard lock(logLock_);
  // The file gets one message in sampleInterval; the counter is guarded by logLock_.
  if (samplingCounter_ % sampleInterval == 0) appendLogLine(message);
  ++samplingCounter_;
}

void Log::appendLogLine(std::string_view message) {
  // The Logs folder always exists on the platform this log was designed for;
  // here it is our own folder under the XDG state directory, so make it once
  // (private), and take a backup left open to others by an earlier run.
  if (!folderChecked_) {
    folderChecked_ = true;
    makePrivateFolder(logFile_.parent_path());
    if (const int fd = openPrivate(rotatedLogFile_, O_RDONLY); fd >= 0) ::close(fd);
  }
  std::string line = timestampNow();
  line += ' ';
  line += message;
  line += '\n';

  const int fd = openPrivate(logFile_, O_WRONLY);
  if (fd < 0) {
    writeWholeFile(logFile_, line);
    return;
  }
  off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) end = 0;
  if (static_cast<std::uint64_t>(end) + line.size() <= fileSizeLimit) {
    writeAll(fd, line);
    ::close(fd);
    return;
  }
  ::close(fd);
  std::error_code ignored;
  std::filesystem::remove(rotatedLogFile_, ignored);
  std::filesystem::rename(logFile_, rotatedLogFile_, ignored);
  writeWholeFile(logFile_, line);
}

namespace {

std::mutex sinkLock;
std::shared_ptr<const LogDestination> installedSink;  // guarded by sinkLock

// Returns a counted reference so that the sink runs with sinkLock free. A sink may then log or be
// replaced during a call without a deadlock, and lives until that call returns.
std::shared_ptr<const LogDestination> currentSink() {
  std::lock_guard lock(sinkLock);
  return installedSink;
}

}  // namespace

// Returns the former destination, empty if there was none, so the caller can put it back.
LogDestination setLogDestination(LogDestination sink) {
  auto replacement = std::make_shared<const LogDestination>(std::move(sink));
  std::lock_guard lock(sinkLock);
  std::shared_ptr<const LogDestination> previous = std::exchange(installedSink, std::move(replacement));
  return previous ? *previous : LogDestination{};
}

// Keeps only a reference, so the target must outlive each copy of the destination.
LogDestination destinationFor(Log& target) {
  return {[&target](std::string_view m) { target.log(m); }, [&target](std::string_view m) { target.logSampled(m); }};
}

void log(std::string_view message) {
  if (auto sink = currentSink(); sink && sink->log) sink->log(message);
}
void logSampled(std::string_view message) {
  if (auto sink = currentSink(); sink && sink->logSampled) sink->logSampled(message);
}

std::string escapedForLog(std::string_view untrusted) {
  std::string out;
  out.reserve(untrusted.size());
  for (std::size_t i = 0; i < untrusted.size(); ++i) {
    const auto c = static_cast<unsigned char>(untrusted[i]);
    // Reads as 0 past the end, so a sequence cut short matches neither pattern below.
    const auto next = [&](std::size_t k) {
      return i + k < untrusted.size() ? static_cast<unsigned char>(untrusted[i + k]) : 0;
    };
    // The C1 controls (NEL among them) and the Unicode line and paragraph
    // separators break lines in many viewers too.
    if (c == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04X", next(1));
      out += hex;
      i += 1;
      continue;
    }
    if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
      out += next(2) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // Doubled so that a typed backslash and n stay distinct from an escaped line break.
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

}  // namespace tarnwick
