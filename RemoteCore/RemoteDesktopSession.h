#pragma once
// The interface through which an application drives a client session and
// hears back from it. The client library provides the one implementation.
// The asynchronous operations are coroutines on the session's executor.

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>

#include "RemoteCore/Framebuffer.h"
#include "RemoteCore/RemoteInput.h"
#include "RemoteCore/RemoteSessionEvent.h"
#include "RemoteCore/SessionStatistics.h"

namespace tarnwick {

class RemoteDesktopSession {
 public:
  virtual ~RemoteDesktopSession() = default;

  // The session's picture of the remote screen.
  virtual std::shared_ptr<Framebuffer> framebuffer() const = 0;
  // The events stream: the next event in order, or nothing once the stream
  // has ended (after the Disconnected event).
  virtual asio::awaitable<std::optional<RemoteSessionEvent>> nextEvent() = 0;
  virtual std::shared_ptr<SessionStatistics> statistics() const = 0;

  // Begins receiving and watching the connection.
  virtual asio::awaitable<void> start() = 0;
  // Sends one input; dropped when the session has closed or the negotiated
  // features do not allow it.
  virtual asio::awaitable<void> send(RemoteInput input) = 0;
  // Ends the session.
  virtual asio::awaitable<void> close() = 0;
};

}  // namespace tarnwick
