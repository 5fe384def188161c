#pragma once
// The file operations the file receiver needs, so that tests can make any of
// them fail. Every failure is an error code whose message() is the system's
// description (strerror's text on Linux).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>

namespace tarnwick {

class ReceiverFileSystem {
 public:
  class WritableFile {
   public:
    virtual ~WritableFile() = default;
    virtual std::error_code append(std::span<const std::uint8_t> bytes) = 0;
    virtual std::error_code close() = 0;
  };

  virtual ~ReceiverFileSystem() = default;

  // Creates the folder and its missing parents; success when it exists.
  virtual std::error_code createDirectories(const std::filesystem::path& folder) = 0;
  // A new, private folder on the same file system as `destination`, so the
  // finished file can be moved into place without copying.
  virtual std::error_code makeTemporaryFolder(const std::filesystem::path& destination,
                                              std::filesystem::path& folder) = 0;
  // Creates an empty file; fails when anything is already there.
  virtual std::error_code createFile(const std::filesystem::path& file) = 0;
  virtual std::error_code openForWriting(const std::filesystem::path& file, std::unique_ptr<WritableFile>& handle) = 0;
  // True when anything, even a dangling link, is at the path.
  virtual bool exists(const std::filesystem::path& path) const = 0;
  // Moves a file; fails with std::errc::file_exists, changing nothing, when
  // something is already at `to`.
  virtual std::error_code moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removes a folder and its contents; errors are ignored.
  virtual void removeAll(const std::filesystem::path& folder) = 0;
  // The bytes an unprivileged writer may still store on the file system of `folder`.
  virtual std::error_code availableSpace(const std::filesystem::path& folder, std::uint64_t& bytes) const = 0;
  // Removes the temporary folders that makeTemporaryFolder made for
  // `destination` in which nothing changed since `changedBefore` (transfers
  // cut short when their program ended); errors are ignored.
  virtual void removeStaleTemporaryFolders(const std::filesystem::path& destination,
                                           std::filesystem::file_time_type changedBefore) = 0;
};

// The real file system.
ReceiverFileSystem& posixReceiverFileSystem();

}  // namespace tarnwick
