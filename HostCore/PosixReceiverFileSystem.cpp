/*
 * Does the disk work of receiving a file with POSIX calls and std::filesystem, behind one shared
 * object. A file takes shape in a temporary folder: it is created empty, reopened through a handle
 * that appends, and at last moved to its final name without replacing anything there. The
 * temporary folder's location is chosen so that this move stays within one file system. Folders
 * left by transfers that ended early are found again by their name prefix, owner and age.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "Base/UniqueFd.h"
#include "HostCore/ReceiverFileSystem.h"

namespace tarnwick {

namespace {

// Has to be called straight after the failing call, because a later call may overwrite errno.
std::error_code lastError() { return {errno, std::system_category()}; }

// Name of the temporary folders, hidden where they sit in the destination.
constexpr const char* temporaryFolderTemplate = ".TarnwickHost-receiving-XXXXXX";
// Must match the template up to its X's, or the stale-folder sweep no longer finds the folders
// made from it.
constexpr std::string_view temporaryFolderPrefix = ".TarnwickHost-receiving-";

std::filesystem::path temporaryRoot() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

class PosixWritableFile final : public ReceiverFileSystem::WritableFile {
 public:
  explicit PosixWritableFile(UniqueFd fd) : fd_(std::move(fd)) {}
  // write may take fewer bytes than offered: if it takes 4 of 10, the loop offers the remaining 6.
  // An interrupted call is repeated with the same bytes. After an error, the earlier part of the
  // span may already be in the file.
  std::error_code append(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return lastError();
      }
      bytes = bytes.subspan(std::size_t(n));
    }
    return {};
  }
  std::error_code close() override {
    // Ownership is given up before closing, so the destructor cannot close the same number again.
    // EINTR counts as closed: Linux has freed the descriptor by then, and a retry could close one
    // that another thread has just opened.
    const int fd = fd_.release();
    return fd >= 0 && ::close(fd) != 0 && errno != EINTR ? lastError() : std::error_code{};
  }

 private:
  UniqueFd fd_;
};

class PosixReceiverFileSystem final : public ReceiverFileSystem {
 public:
  std::error_code createDirectories(const std::filesystem::path& folder) override {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return ec;
  }

  std::error_code makeTemporaryFolder(const std::filesystem::path& destination,
                                      std::filesystem::path& folder) override {
    // $TMPDIR when it shares the destination's file system, else a hidden
    // folder in the destination itself: the final move is then a rename.
    const std::filesystem::path tmpRoot = temporaryRoot();
    struct stat d {};
    struct stat t {};
    if (::stat(destination.c_str(), &d) != 0) return lastError();
    // A temporary root that cannot be examined counts as a different file system, which selects
    // the destination. The destination itself must exist.
    const bool sameFileSystem = ::stat(tmpRoot.c_str(), &t) == 0 && t.st_dev == d.st_dev;
    std::string pattern = ((sameFileSystem ? tmpRoot : destination) / temporaryFolderTemplate).string();
    // mkdtemp writes the chosen name over the X's in place, so it needs a mutable string; the
    // folder is open to its owner only.
    if (!::mkdtemp(pattern.data())) return lastError();
    folder = pattern;
    return {};
  }

  std::error_code createFile(const std::filesystem::path& file) override {
    // O_EXCL makes the check and the creation one step. The descriptor closes on return; writing
    // goes through openForWriting.
    const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    return fd ? std::error_code{} : lastError();
  }

  std::error_code openForWriting(const std::filesystem::path& file, std::unique_ptr<WritableFile>& handle) override {
    // Without O_CREAT a missing file is an error, so createFile has to come first. O_NOFOLLOW
    // refuses a symbolic link as the last part of the path.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return lastError();
    handle = std::make_unique<PosixWritableFile>(std::move(fd));
    return {};
  }

  bool exists(const std::filesystem::path& path) const override {
    struct stat s {};
    return ::lstat(path.c_str(), &s) == 0;
  }

  std::error_code moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
    // The check for a taken name and the rename are one step in the kernel, so no other writer can
    // get in between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return lastError();
    // A file system without RENAME_NOREPLACE: a hard link fails the same
    // way when the name is taken.
    if (::link(from.c_str(), to.c_str()) != 0) return lastError();
    ::unlink(from.c_str());
    return {};
  }

  void removeAll(const std::filesystem::path& folder) override {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::error_code availableSpace(const std::filesystem::path& folder, std::uint64_t& bytes) const override {
    struct statvfs s {};
    if (::statvfs(folder.c_str(), &s) != 0) return lastError();
    // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 give 4,096,000.
    bytes = static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
    return {};
  }

  void removeStaleTemporaryFolders(const std::filesystem::path& destination,
                                   std::filesystem::file_time_type changedBefore) override {
    // Only our own folders: directories owned by this user, and none with a
    // file changed since `changedBefore` (a transfer still being written).
    for (const std::filesystem::path& root : {temporaryRoot(), destination}) {
      std::error_code ec;
      for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(temporaryFolderPrefix)) continue;
        struct stat s {};
        // lstat describes a symbolic link itself, so a link with a matching name is skipped and
        // not followed.
        if (::lstat(it->path().c_str(), &s) != 0 || !S_ISDIR(s.st_mode) || s.st_uid != ::geteuid()) continue;
        if (lastChange(it->path()) < changedBefore) removeAll(it->path());
      }
    }
  }

 private:
  // The latest change of a folder and the entries directly inside it.
  static std::filesystem::file_time_type lastChange(const std::filesystem::path& folder) {
    // Any error yields the latest possible time, so a folder that cannot be read in full looks
    // fresh and is kept. The entries are examined too because appending to a file changes the
    // file's time but not its folder's.
    std::error_code ec;
    auto latest = std::filesystem::last_write_time(folder, ec);
    if (ec) return std::filesystem::file_time_type::max();
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code timeError;
      const auto changed = std::filesystem::last_write_time(it->path(), timeError);
      if (timeError) return std::filesystem::file_time_type::max();
      latest = std::max(latest, changed);
    }
    return ec ? std::filesystem::file_time_type::max() : latest;
  }
};

}  // namespace

ReceiverFileSystem& posixReceiverFileSystem() {
  // Built on the first call and shared by every caller after it.
  static PosixReceiverFileSystem files;
  return files;
}

}  // namespace tarnwick
