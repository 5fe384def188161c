#include "Platform/Settings/Linux/FileSettingsStore.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "Base/Error.h"

namespace tarnwick {
namespace {

// The folder below the user's configuration folder that holds every settings
// file of the system.
constexpr std::string_view settingsFolderName = "tarnwick";

std::string systemText(int error) { return std::error_code(error, std::system_category()).message(); }

long long nanoseconds(const timespec& t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; }

// Returns 0 or the errno of the failure.
int readAll(int fd, std::string& out) {
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Makes the rename itself durable. Failure is not reported: the new file is
// complete either way, only its name may not survive a power cut.
void syncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

FileSettingsStore::FileSettingsStore(std::filesystem::path file, ProblemHandler onProblem)
    : file_(std::move(file)), lockFile_(file_.string() + ".lock"), onProblem_(std::move(onProblem)) {}

FileSettingsStore::~FileSettingsStore() {
  if (seenFd_ >= 0) ::close(seenFd_);
}

std::filesystem::path FileSettingsStore::fileFor(std::string_view applicationId) {
  if (applicationId.empty() || applicationId == "." || applicationId == ".." ||
      applicationId.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    raise(SettingsFileError{SettingsFileError::Kind::invalidAppId, std::string(applicationId), {}});
  }
  return userConfigFolder() / settingsFolderName / (std::string(applicationId) + ".settings");
}

std::filesystem::path FileSettingsStore::userConfigFolder() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home && home[0] != '\0') return std::filesystem::path(home) / ".config";
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
    return std::filesystem::path(found->pw_dir) / ".config";
  raise(SettingsFileError{SettingsFileError::Kind::unreadable, "~/.config", "the user has no home folder"});
}

std::optional<SettingValue> FileSettingsStore::value(const std::string& key) const {
  Reports reports;
  std::optional<SettingValue> result;
  {
    std::lock_guard lock(mutex_);
    refreshLocked(reports);
    if (auto it = values_.find(key); it != values_.end()) result = it->second;
  }
  deliver(reports);
  return result;
}

void FileSettingsStore::set(const std::string& key, SettingValue value) { change(key, std::move(value)); }

void FileSettingsStore::remove(const std::string& key) { change(key, std::nullopt); }

std::optional<SettingsFileError> FileSettingsStore::problem() const {
  std::lock_guard lock(mutex_);
  return problem_;
}

void FileSettingsStore::change(const std::string& key, std::optional<SettingValue> value) {
  Reports reports;
  applyChange(key, std::move(value), reports);
  deliver(reports);  // with no lock held, so a handler may use the store
}

void FileSettingsStore::applyChange(const std::string& key, std::optional<SettingValue> value, Reports& reports) {
  // One change of this process at a time; the file lock orders processes.
  // The mutex is not held across the file work, so readers never wait for a
  // lock or an fsync.
  std::lock_guard writing(writeMutex_);
  if (value && !SettingsFileFormat::canEncode(key, *value)) {
    std::lock_guard lock(mutex_);
    report(error(SettingsFileError::Kind::invalidText, {}), reports);
  } else if (const int lockFd = lockFile(); lockFd < 0) {
    std::lock_guard lock(mutex_);
    report(error(SettingsFileError::Kind::notSaved, systemText(-lockFd)), reports);
  } else {
    std::optional<SettingsFileFormat::Values> next;
    {
      std::lock_guard lock(mutex_);
      refreshLocked(reports);  // under the file lock, this is the file as it stands
      if (fileError_) {
        if (reports.empty() || reports.back() != *fileError_) report(*fileError_, reports);
      } else {
        const auto it = values_.find(key);
        const bool unchanged = value ? it != values_.end() && it->second == *value : it == values_.end();
        if (!unchanged) {
          next = values_;
          if (value)
            next->insert_or_assign(key, std::move(*value));
          else
            next->erase(key);
        }
      }
    }
    if (next) {
      const auto written = writeFile(SettingsFileFormat::encode(*next));
      std::lock_guard lock(mutex_);
      if (written.error == 0) {
        values_ = std::move(*next);
        adoptLocked(written.fd, written.identity);
        fileError_.reset();
        problem_.reset();
      } else {
        report(error(SettingsFileError::Kind::notSaved, systemText(written.error)), reports);
      }
    }
    ::close(lockFd);  // releases the file lock
  }
}

void FileSettingsStore::refreshLocked(Reports& reports) const {
  const auto unreadable = [&](int errorNumber) {
    auto problem = error(SettingsFileError::Kind::unreadable, systemText(errorNumber));
    if (fileError_ != problem) report(problem, reports);
    fileError_ = std::move(problem);
    seen_ = {};  // try again at the next read
  };
  struct stat st {};
  if (::stat(file_.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return unreadable(errno);
    // No file: no settings (never written yet, or removed by hand).
    if (seen_.exists || fileError_) {
      values_.clear();
      fileError_.reset();
      problem_.reset();
      adoptLocked(-1, {});
    }
    return;
  }
  if (seenFd_ >= 0 && identityOf(st) == seen_) return;

  const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unreadable(errno);
  std::string bytes;
  int failure = ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EISDIR : readAll(fd, bytes);
  if (failure != 0) {
    ::close(fd);
    return unreadable(failure);
  }
  // Recorded as seen only once decoded: should decoding throw, the file was
  // never read, so it is neither served nor overwritten as if it were.
  SettingsFileFormat::Decoded decoded;
  try {
    decoded = SettingsFileFormat::decode(bytes);
  } catch (...) {
    ::close(fd);
    throw;
  }
  adoptLocked(fd, identityOf(st));
  if (decoded.problem.empty()) {
    values_ = std::move(decoded.values);
    fileError_.reset();
    problem_.reset();
  } else {
    // Keep the last good values and leave the file as it is.
    fileError_ = error(decoded.newerFormat ? SettingsFileError::Kind::newerFormat : SettingsFileError::Kind::corrupt,
                       std::move(decoded.problem));
    report(*fileError_, reports);
  }
}

void FileSettingsStore::adoptLocked(int fd, const Identity& identity) const {
  if (seenFd_ >= 0) ::close(seenFd_);
  seenFd_ = fd;
  seen_ = identity;
}

FileSettingsStore::Identity FileSettingsStore::identityOf(const struct ::stat& st) {
  return {true, st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

int FileSettingsStore::lockFile() const {
  std::error_code ec;
  if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) return -ec.value();
  for (;;) {
    const int fd = ::open(lockFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -errno;
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        const int failure = errno;
        ::close(fd);
        return -failure;
      }
    }
    // Someone may have removed or replaced the lock file while we waited;
    // then the lock we hold excludes no one.
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && ::stat(lockFile_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return fd;
    ::close(fd);
  }
}

FileSettingsStore::Written FileSettingsStore::writeFile(const std::string& bytes) const {
  const auto folder = file_.parent_path();
  std::string name = ".";
  name += file_.filename().string();
  name += ".XXXXXX";
  std::string temporary = (folder / name).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600: settings are the user's own
  if (fd < 0) return {-1, errno, {}};
  int failure = writeAll(fd, bytes);
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (failure == 0 && ::rename(temporary.c_str(), file_.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temporary.c_str());
    ::close(fd);
    return {-1, failure, {}};
  }
  syncFolder(folder);
  // Rename changes the inode's change time, so take the identity after it.
  // Without one, the next read simply reads the file again.
  struct stat st {};
  return {fd, 0, ::fstat(fd, &st) == 0 ? identityOf(st) : Identity{}};
}

SettingsFileError FileSettingsStore::error(SettingsFileError::Kind kind, std::string reason) const {
  return {kind, file_.string(), std::move(reason)};
}

void FileSettingsStore::report(SettingsFileError problem, Reports& reports) const {
  problem_ = problem;
  reports.push_back(std::move(problem));
}

void FileSettingsStore::deliver(const Reports& reports) const {
  if (!onProblem_) return;
  for (const auto& problem : reports) onProblem_(problem);
}

}  // namespace tarnwick
