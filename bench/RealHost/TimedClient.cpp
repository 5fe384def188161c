/*
 * Runs a client session on its own queue and counts what arrives. connect performs the handshake,
 * starts the session and spawns a coroutine that consumes events; disconnect closes the session
 * and waits for that coroutine. The caller's thread and the queue share only the two atomics,
 * which the coroutine writes through a plain pointer to the client, so it has to end before the
 * client does.
 */
#include "bench/RealHost/TimedClient.h"

#include <stdexcept>
#include <thread>

#include "Base/BootTimeClock.h"
#include "Base/TaskHandle.h"
#include "Base/ThreadQueue.h"
#include "HostClient/HostSession.h"
#include "HostClient/NetworkSessionConnector.h"
#include "Platform/Network/Linux/LinuxNetworkInterfaces.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/Transport/Linux/SocketTransport.h"
#include "Platform/VideoDecode/Linux/LibavVideoDecompression.h"
#include "tests/Support/TaskWaiting.h"

namespace tarnwick::bench {

// Declaration order matters: transport is built from interfaces, connector from transport, and
// timing from connector and decompression. Destruction runs in reverse, so events and session go
// first.
struct TimedClient::Parts {
  MemorySettingsStore settings;
  LinuxNetworkInterfaces interfaces;
  SocketTransport transport{interfaces};
  LibavVideoDecompression decompression;
  NetworkSessionConnector connector{transport, settings, interfaces};
  FrameTiming timing{connector, decompression};
  BootTimeClock contactClock;
  ThreadQueue queue{"bench.client"};
  std::shared_ptr<HostSession> session;
  TaskHandle<> events;
};

TimedClient::TimedClient(std::uint16_t port) : parts_(std::make_unique<Parts>()), port_(port) {}

TimedClient::~TimedClient() { disconnect(); }

FrameTiming& TimedClient::timing() { return parts_->timing; }

HostInfo TimedClient::connect(const HostPairing& pairing, ClientScreen screen, HostFeatures features) {
  Parts& p = *parts_;
  HostSessionEnvironment environment{p.queue, p.timing.connector(), p.settings, p.timing.decompression(),
                                     p.contactClock};
  auto connected = testing::finishedWithin(
      spawn(p.queue, HostSession::connect(environment, NetworkEndpoint::host("127.0.0.1", port_), pairing, "Bench iPad",
                                          screen, features)),
      std::chrono::seconds(30));
  p.session = connected.first;
  testing::finishedWithin(spawn(p.queue, p.session->start()), std::chrono::seconds(10));
  // Cleared before the event loop is spawned, so a disconnect that the loop sees at once is not
  // overwritten.
  disconnected_ = false;
  // Consumes the events as an application would: every picture is taken.
  p.events = spawn(p.queue, [](std::shared_ptr<HostSession> session, TimedClient* self) -> asio::awaitable<void> {
    // The lambda captures nothing because its closure is gone once the spawn statement ends; the
    // parameters live on in the coroutine's frame.
    while (auto event = co_await session->nextEvent()) {
      if (std::holds_alternative<RemoteSessionEvent::VideoFrame>(event->value)) ++self->framesShown_;
      if (std::holds_alternative<RemoteSessionEvent::Disconnected>(event->value)) self->disconnected_ = true;
    }
    // An event stream that ends without a Disconnected event counts as disconnected too.
    self->disconnected_ = true;
  }(p.session, this));
  return connected.second;
}

void TimedClient::disconnect() {
  Parts& p = *parts_;
  // Makes a second call harmless, such as the destructor's after an explicit disconnect, or one
  // after a failed handshake.
  if (!p.session) return;
  testing::finishedWithin(spawn(p.queue, p.session->close()), std::chrono::seconds(10));
  testing::finishedWithin(p.events, std::chrono::seconds(10));
  p.session.reset();
}

}  // namespace tarnwick::bench
