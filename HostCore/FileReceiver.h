#pragma once
// Stores the files a paired device sends. One transfer at a time is written
// into a temporary folder on the destination's file system, chunks are
// accepted only in order, and the finished file is moved into the
// destination under a cleaned name that replaces nothing there. Each
// finished transfer is reported as saved (with its location) or refused
// (with a text for the user); ignored chunks report nothing.
//
// Not thread-safe: its owner calls it on one serial queue (the connection's
// file queue), where the file operations may block.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "HostCore/ReceiverFileSystem.h"
#include "RemoteCore/HostMessage.h"

namespace tarnwick {

class FileReceiver {
 public:
  class Outcome {
   public:
    enum class Kind { saved, refused };
    static Outcome saved(std::filesystem::path location) { return {Kind::saved, std::move(location), {}}; }
    static Outcome refused(std::string reason) { return {Kind::refused, {}, std::move(reason)}; }

    Kind kind() const { return kind_; }
    const std::filesystem::path& location() const { return location_; }  // saved
    const std::string& reason() const { return reason_; }                // refused
    friend bool operator==(const Outcome&, const Outcome&) = default;

   private:
    Outcome(Kind kind, std::filesystem::path location, std::string reason)
        : kind_(kind), location_(std::move(location)), reason_(std::move(reason)) {}
    Kind kind_;
    std::filesystem::path location_;
    std::string reason_;
  };

  // Cleaned names have at most this many user-perceived characters...
  static constexpr std::size_t maxNameCharacters = 200;
  // ...and at most this many bytes, the name limit of Linux file systems
  // (NAME_MAX of ext4, xfs, btrfs, tmpfs).
  static constexpr std::size_t maxNameBytes = 255;

  // A file is refused when it would leave less than this free on the
  // destination's file system, so a device cannot fill the disk.
  static constexpr std::uint64_t freeSpaceMargin = 256ull * 1024 * 1024;

  explicit FileReceiver(std::filesystem::path destination, ReceiverFileSystem& files = posixReceiverFileSystem());
  ~FileReceiver();
  FileReceiver(const FileReceiver&) = delete;
  FileReceiver& operator=(const FileReceiver&) = delete;

  std::optional<Outcome> receive(const FileChunk& chunk);
  // Drops the open transfer and its temporary folder, without an outcome.
  void abandon();
  std::optional<std::uint32_t> currentTransfer() const;
  // Removes what transfers into `destination` left behind when a run of the
  // program ended in the middle of one (folders unchanged since this program
  // started): called once at start.
  static void removeStaleTransfers(const std::filesystem::path& destination,
                                   ReceiverFileSystem& files = posixReceiverFileSystem());
  const std::filesystem::path& destination() const { return destination_; }

  // A name safe to create in a folder: "/" and ":" become "-", white space
  // and control characters (NUL among them) are trimmed from the ends,
  // leading dots are dropped, a NUL left inside becomes "-", long names are
  // cut at a character boundary keeping their extension, and an empty
  // result is "File".
  static std::string sanitizedName(std::string_view name);
  // The first of name, "stem 2.ext", "stem 3.ext", ... at which nothing
  // exists in the folder.
  static std::filesystem::path uniqueDestination(std::string_view name, const std::filesystem::path& folder,
                                                 const ReceiverFileSystem& files = posixReceiverFileSystem());

 private:
  struct Transfer {
    std::uint32_t transfer = 0;
    std::string name;
    std::uint64_t totalBytes = 0;
    std::uint64_t written = 0;
    std::filesystem::path url;
    std::unique_ptr<ReceiverFileSystem::WritableFile> handle;
  };

  std::optional<Outcome> start(const FileChunk& chunk);
  Outcome finish(Transfer transfer);

  std::filesystem::path destination_;
  ReceiverFileSystem& files_;
  std::optional<Transfer> current_;
};

}  // namespace tarnwick
