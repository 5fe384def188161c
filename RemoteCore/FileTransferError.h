#pragma once
// The error of sending a file, with a sentence the caller can show.

#include <string>

namespace tarnwick {

class FileTransferError {
 public:
  // The reason when the file changed size while it was being sent.
  static constexpr const char* changedReason = "it changed while being sent";

  static FileTransferError unreadable(std::string reason) { return FileTransferError(false, std::move(reason)); }
  static FileTransferError interrupted() { return FileTransferError(true, {}); }

  bool isInterrupted() const { return interrupted_; }
  const std::string& reason() const { return reason_; }

  std::string description() const {
    return interrupted_ ? "The connection closed before it was sent" : "Couldn't read it: " + reason_;
  }

  friend bool operator==(const FileTransferError&, const FileTransferError&) = default;

 private:
  FileTransferError(bool interrupted, std::string reason) : interrupted_(interrupted), reason_(std::move(reason)) {}
  bool interrupted_;
  std::string reason_;
};

}  // namespace tarnwick
