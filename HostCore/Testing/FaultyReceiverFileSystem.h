/*
 * Stands in for the real file system and passes calls on to it, unless a test has set a fault for
 * that kind of operation. Faults sit in one map owned by the outer object, and the file handles it
 * gives out consult the same map, so a fault set while a file is open still takes effect. Other
 * switches report a chosen amount of free space, occupy a name just before a move, and record the
 * folders given to removeAll.
 */
#pragma once
// Test double: the real file system, except for the operations told to
// fail. Tests run as root, so permissions cannot make writes fail; this can.

#include <map>
#include <optional>

#include "HostCore/ReceiverFileSystem.h"

namespace tarnwick {

class FaultyReceiverFileSystem final : public ReceiverFileSystem {
 public:
  enum class Operation { createDirectories, makeTemporaryFolder, createFile, openForWriting, append, close, move };

  // The operation fails with `error` from now on (append: after `after`
  // successful appends).
  void fail(Operation operation, std::errc error, int after = 0) {
    // A second call for the same operation replaces the earlier error and count.
    faults_[operation] = {std::make_error_code(error), after};
  }
  // Paths given to removeAll, in order.
  std::vector<std::filesystem::path> removed;
  // Names that appear at the destination right before a move (another
  // writer winning the race for a name).
  std::vector<std::filesystem::path> takenBeforeMove;

  std::error_code createDirectories(const std::filesystem::path& folder) override {
    // The fault is checked before the real call, so a failed operation leaves the disk untouched.
    if (auto e = fault(Operation::createDirectories)) return *e;
    return real().createDirectories(folder);
  }
  std::error_code makeTemporaryFolder(const std::filesystem::path& destination,
                                      std::filesystem::path& folder) override {
    if (auto e = fault(Operation::makeTemporaryFolder)) return *e;
    return real().makeTemporaryFolder(destination, folder);
  }
  std::error_code createFile(const std::filesystem::path& file) override {
    if (auto e = fault(Operation::createFile)) return *e;
    return real().createFile(file);
  }
  std::error_code openForWriting(const std::filesystem::path& file, std::unique_ptr<WritableFile>& handle) override {
    if (auto e = fault(Operation::openForWriting)) return *e;
    // The real file is opened first and then wrapped, so later appends and closes pass through the
    // fault check. When opening fails, `handle` keeps what it held.
    std::unique_ptr<WritableFile> inner;
    if (auto e = real().openForWriting(file, inner)) return e;
    handle = std::make_unique<File>(*this, std::move(inner));
    return {};
  }
  bool exists(const std::filesystem::path& path) const override { return real().exists(path); }
  std::error_code moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (auto e = fault(Operation::move)) return *e;
    // The name is taken through the real createFile, so a createFile fault does not interfere, and
    // the real move then meets an existing file. Failing to take the name gives io_error, which a
    // test can tell from file_exists.
    for (const auto& taken : takenBeforeMove)
      if (taken == to && real().createFile(to)) return std::make_error_code(std::errc::io_error);
    return real().moveWithoutReplacing(from, to);
  }
  void removeAll(const std::filesystem::path& folder) override {
    removed.push_back(folder);
    real().removeAll(folder);
  }
  // None: the real file system's figure.
  std::optional<std::uint64_t> available;
  std::error_code availableSpace(const std::filesystem::path& folder, std::uint64_t& bytes) const override {
    if (!available) return real().availableSpace(folder, bytes);
    bytes = *available;
    return {};
  }
  void removeStaleTemporaryFolders(const std::filesystem::path& destination,
                                   std::filesystem::file_time_type changedBefore) override {
    // Folders removed by this sweep do not appear in `removed`, since the real object calls its
    // own removeAll.
    real().removeStaleTemporaryFolders(destination, changedBefore);
  }

 private:
  struct Fault {
    std::error_code error;
    // Calls still let through before the error starts.
    int after = 0;
  };
  // Wraps a real handle; it refers to the outer object, which must outlive it.
  class File final : public WritableFile {
   public:
    File(FaultyReceiverFileSystem& owner, std::unique_ptr<WritableFile> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    std::error_code append(std::span<const std::uint8_t> bytes) override {
      // The count belongs to the outer object, so appends to all open files use it up together.
      if (auto e = owner_.fault(Operation::append)) return *e;
      return inner_->append(bytes);
    }
    std::error_code close() override {
      // The real file is closed even when a fault is set, so the descriptor is released; the fault
      // then takes the place of the real result.
      const std::error_code closed = inner_->close();
      if (auto e = owner_.fault(Operation::close)) return *e;
      return closed;
    }

   private:
    FaultyReceiverFileSystem& owner_;
    std::unique_ptr<WritableFile> inner_;
  };

  static ReceiverFileSystem& real() { return posixReceiverFileSystem(); }
  // With `after` at 2, the first two calls lower it to 1 and 0 and pass, and the third and all
  // later ones fail. Each query uses up one call, so an operation must ask just once.
  std::optional<std::error_code> fault(Operation operation) {
    auto it = faults_.find(operation);
    if (it == faults_.end()) return std::nullopt;
    if (it->second.after > 0) {
      --it->second.after;
      return std::nullopt;
    }
    return it->second.error;
  }

  std::map<Operation, Fault> faults_;
};

}  // namespace tarnwick
