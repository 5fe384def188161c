#pragma once
// The user's settings for one application, kept in one file:
// `$XDG_CONFIG_HOME/tarnwick/<applicationId>.settings` (default
// `~/.config/tarnwick/...`), in the form described in SettingsFileFormat.h.
//
// - Writes are read-modify-write under an advisory lock (flock on
//   `<file>.lock`), then an atomic replace: a temporary file in the same
//   folder, fsync, rename, fsync of the folder. Two processes writing
//   different keys lose neither; a reader never sees half a file.
// - Reads are served from memory. Each read checks the file's identity
//   (device, inode, size, change times) with one stat and re-reads the file
//   when another writer replaced it. The store holds the file it last read
//   open, so its inode number cannot be reused by a new file unnoticed.
// - A file that cannot be decoded is never overwritten or emptied: the store
//   keeps serving the last values it read well, refuses changes, and reports
//   the problem until the file reads well again (fixed or removed by hand).
//   A missing or zero-length file holds no settings.
// - Any thread may call any operation; they are serialised by one mutex.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/Settings/Linux/SettingsFileError.h"
#include "Platform/Settings/Linux/SettingsFileFormat.h"
#include "Platform/Settings/SettingsStore.h"

struct stat;

namespace tarnwick {

class FileSettingsStore final : public SettingsStore {
 public:
  // Called on the thread of the operation that met the problem, with no lock
  // held, once per problem met (a damaged file once per version of it; each
  // refused change).
  using ProblemHandler = std::function<void(const SettingsFileError&)>;

  explicit FileSettingsStore(std::filesystem::path file, ProblemHandler onProblem = {});
  ~FileSettingsStore() override;
  FileSettingsStore(const FileSettingsStore&) = delete;
  FileSettingsStore& operator=(const FileSettingsStore&) = delete;

  // `<user config folder>/tarnwick/<applicationId>.settings`. Throws
  // Failure<SettingsFileError> (invalidAppId) when the identifier is empty,
  // "." or "..", or holds a '/' or a NUL.
  static std::filesystem::path fileFor(std::string_view applicationId);
  // $XDG_CONFIG_HOME when set to an absolute path, else $HOME/.config (the
  // account's home folder when HOME is unset).
  static std::filesystem::path userConfigFolder();

  std::optional<SettingValue> value(const std::string& key) const override;
  void set(const std::string& key, SettingValue value) override;
  void remove(const std::string& key) override;

  // The latest problem that has not cleared: set when a read finds the file
  // unusable or a change is not saved; cleared when the file next reads well
  // or a change is saved.
  std::optional<SettingsFileError> problem() const;

  const std::filesystem::path& file() const { return file_; }

 private:
  struct Identity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modifiedNs = 0;
    long long changedNs = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
  };
  struct Written {
    int fd;     // the new file, open; -1 on failure
    int error;  // 0, or the errno of the failure
    Identity identity;
  };
  using Reports = std::vector<SettingsFileError>;

  void change(const std::string& key, std::optional<SettingValue> value);
  void applyChange(const std::string& key, std::optional<SettingValue> value, Reports& reports);
  // "Locked" members need mutex_.
  void refreshLocked(Reports& reports) const;
  void adoptLocked(int fd, const Identity& identity) const;
  static Identity identityOf(const struct ::stat& st);
  int lockFile() const;  // the held lock's descriptor, or -errno
  Written writeFile(const std::string& bytes) const;
  SettingsFileError error(SettingsFileError::Kind kind, std::string reason) const;
  void report(SettingsFileError problem, Reports& reports) const;
  void deliver(const Reports& reports) const;

  const std::filesystem::path file_;
  const std::filesystem::path lockFile_;
  const ProblemHandler onProblem_;

  std::mutex writeMutex_;  // serialises this process's changes
  mutable std::mutex mutex_;
  mutable SettingsFileFormat::Values values_;           // the last values read or written well
  mutable Identity seen_;                               // the file version values_ or fileError_ describe
  mutable int seenFd_ = -1;                             // that version, held open
  mutable std::optional<SettingsFileError> fileError_;  // why the file on disk can't be used
  mutable std::optional<SettingsFileError> problem_;
};

}  // namespace tarnwick
