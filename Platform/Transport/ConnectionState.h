#pragma once
// The states a connection goes through, as reported to its state handler:
// setup (created) -> preparing (connecting, handshaking) -> ready, or
// waiting (the path cannot be used now, with the reason) / failed (with the
// error); cancelled once cancel or force-cancel has been called.

#include <optional>

#include "Platform/Transport/TransportError.h"

namespace tarnwick {

struct ConnectionState {
  enum class Kind { setup, preparing, waiting, ready, failed, cancelled };

  Kind kind = Kind::setup;
  std::optional<TransportError> error;  // set for waiting and failed

  static ConnectionState setup() { return {Kind::setup, {}}; }
  static ConnectionState preparing() { return {Kind::preparing, {}}; }
  static ConnectionState waiting(TransportError e) { return {Kind::waiting, std::move(e)}; }
  static ConnectionState ready() { return {Kind::ready, {}}; }
  static ConnectionState failed(TransportError e) { return {Kind::failed, std::move(e)}; }
  static ConnectionState cancelled() { return {Kind::cancelled, {}}; }

  // The chunked senders stop on these.
  bool isFailedOrCancelled() const { return kind == Kind::failed || kind == Kind::cancelled; }

  friend bool operator==(const ConnectionState&, const ConnectionState&) = default;
};

}  // namespace tarnwick
