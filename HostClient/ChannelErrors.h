#pragma once
// The channel's and the file sender's errors as the client session reports
// them. These belong with the message channel; until it is part of the
// build they are defined here, with the channel's texts, and this header is
// to become an include of the channel's own once it lands.

#include <string>
#include <variant>

namespace tarnwick {

struct ChannelError {
  enum class Kind { failed, authenticationFailed, closed };
  Kind kind = Kind::closed;
  std::string text;  // failed only

  static ChannelError failed(std::string text) { return {Kind::failed, std::move(text)}; }
  static ChannelError authenticationFailed() { return {Kind::authenticationFailed, {}}; }
  static ChannelError closed() { return {Kind::closed, {}}; }

  std::string description() const {
    switch (kind) {
      case Kind::failed: return text;
      case Kind::authenticationFailed:
        return "Couldn't authenticate: wrong pairing code, or this device isn't paired with that Mac";
      case Kind::closed: break;
    }
    return "The connection was closed";
  }
  friend bool operator==(const ChannelError& a, const ChannelError& b) {
    return a.kind == b.kind && (a.kind != Kind::failed || a.text == b.text);
  }
};

struct FileTransferError {
  enum class Kind { unreadable, interrupted };
  Kind kind = Kind::interrupted;
  std::string reason;  // unreadable only

  static FileTransferError unreadable(std::string reason) { return {Kind::unreadable, std::move(reason)}; }
  static FileTransferError interrupted() { return {Kind::interrupted, {}}; }

  std::string description() const {
    return kind == Kind::unreadable ? "Couldn't read it: " + reason : "The connection closed before it was sent";
  }
  friend bool operator==(const FileTransferError& a, const FileTransferError& b) {
    return a.kind == b.kind && (a.kind != Kind::unreadable || a.reason == b.reason);
  }
};

}  // namespace tarnwick
