// The client library over the real transport, driven from a test's thread.
#include "tests/Support/PairedClient.h"

#include <stdexcept>
#include <thread>

#include "Base/BootTimeClock.h"
#include "Base/Coroutines.h"
#include "Base/TaskHandle.h"
#include "Base/ThreadQueue.h"
#include "HostClient/HostSession.h"
#include "HostClient/NetworkSessionConnector.h"
#include "Platform/Network/Linux/LinuxNetworkInterfaces.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/Transport/Linux/SocketTransport.h"
#include "Platform/VideoDecode/Linux/LibavVideoDecompression.h"
#include "tests/Support/TaskWaiting.h"

namespace tarnwick::testing {

using namespace std::chrono_literals;

// Declaration order matters: each member is built from ones above it, the connector from the
// transport, settings and interfaces, the environment from the queue and connector. Destruction
// runs the other way, so the event task and the session go before the queue and environment they
// were started with.
struct PairedClient::Parts {
  LinuxNetworkInterfaces interfaces;
  MemorySettingsStore settings;
  SocketTransport transport{interfaces};
  LibavVideoDecompression decompression;
  ThreadQueue queue{"PairedClient"};
  NetworkSessionConnector connector{transport, settings, interfaces};
  BootTimeClock contactClock;
  HostSessionEnvironment environment{queue, connector, settings, decompression, contactClock};
  std::shared_ptr<HostSession> session;
  TaskHandle<> events;
};

HostFeatures PairedClient::defaultFeatures() {
  return HostFeatures::clipboardText | HostFeatures::hevc | HostFeatures::magnifyGestures | HostFeatures::macSound |
         HostFeatures::opusAudio | HostFeatures::highFrameRate | HostFeatures::clipboardImages |
         HostFeatures::fileTransfer | HostFeatures::notices | HostFeatures::macSetupItems;
}

PairedClient::PairedClient(std::uint16_t port, std::string deviceName)
    : parts_(std::make_unique<Parts>()), port_(port), deviceName_(std::move(deviceName)) {}

// disconnect() can throw, for instance when closing the session fails, and an exception leaving a
// destructor would end the whole test program.
PairedClient::~PairedClient() {
  try {
    disconnect();
  } catch (...) {
  }
}

// pairing_ is assigned only once the handshake has succeeded, so a failed attempt leaves an
// earlier pairing usable.
HostPairing PairedClient::pair(const std::string& code, std::chrono::milliseconds limit) {
  auto task = spawn(parts_->queue, HostSession::pair(parts_->environment, NetworkEndpoint::host("127.0.0.1", port_),
                                                     code, deviceName_));
  pairing_ = testing::finishedWithin(task, limit);
  return *pairing_;
}

HostInfo PairedClient::connect(ClientScreen screen, HostFeatures features, std::chrono::milliseconds limit) {
  if (!pairing_) throw std::logic_error("PairedClient::connect needs a pairing");
  // The old session's event task writes into the same received_, so it has to end before a new
  // session starts filling it.
  if (parts_->session) disconnect();
  auto connecting =
      spawn(parts_->queue, HostSession::connect(parts_->environment, NetworkEndpoint::host("127.0.0.1", port_),
                                                *pairing_, deviceName_, screen, features));
  auto [session, info] = testing::finishedWithin(connecting, limit);
  {
    // Reset before the handlers and the event task exist, so nothing this session delivers is
    // wiped. The size from the welcome stands until a DesktopResized event replaces it.
    std::lock_guard lock(mutex_);
    received_ = Received{};
    received_.width = info.width;
    received_.height = info.height;
  }
  session->setAudioHandler([this](const AudioPacket& packet) {
    std::lock_guard lock(mutex_);
    received_.audio.push_back(packet);
    changed_.notify_all();
  });
  session->setNoticeHandler([this](const std::optional<std::string>& notice) {
    std::lock_guard lock(mutex_);
    received_.notices.push_back(notice);
    changed_.notify_all();
  });
  testing::finishedWithin(spawn(parts_->queue, session->start()), limit);
  // Set only after start() has succeeded, so send() and sendFile() never see a session that failed
  // to start.
  parts_->session = session;
  parts_->events =
      spawn(parts_->queue, [](std::shared_ptr<HostSession> s, PairedClient* self) -> asio::awaitable<void> {
        while (auto event = co_await s->nextEvent()) {
          std::function<void(const VideoFrame&)> observer;
          std::unique_lock lock(self->mutex_);
          Received& r = self->received_;
          if (auto* frame = std::get_if<RemoteSessionEvent::VideoFrame>(&event->value)) {
            ++r.frameCount;
            r.lastFrame = Received::Frame{frame->frame, Clock::now()};
            // Copied under the lock but called after it is released, so the observer may itself
            // call received() or setFrameObserver() without deadlocking. It is set for frame
            // events alone, which is why the std::get further down cannot throw.
            observer = self->frameObserver_;
          } else if (auto* resized = std::get_if<RemoteSessionEvent::DesktopResized>(&event->value)) {
            r.width = resized->width;
            r.height = resized->height;
          } else if (auto* text = std::get_if<RemoteSessionEvent::ClipboardChanged>(&event->value)) {
            r.clipboardTexts.push_back(text->text);
          } else if (auto* image = std::get_if<RemoteSessionEvent::ClipboardImageChanged>(&event->value)) {
            r.clipboardImages.emplace_back(image->type,
                                           std::vector<std::uint8_t>(image->data.begin(), image->data.end()));
          } else if (auto* end = std::get_if<RemoteSessionEvent::Disconnected>(&event->value)) {
            r.disconnected = true;
            r.disconnectReason = end->reason;
          }
          self->changed_.notify_all();
          lock.unlock();
          if (observer) observer(std::get<RemoteSessionEvent::VideoFrame>(event->value).frame);
        }
        // The stream has ended. Marking it here too covers an end without a Disconnected event;
        // the reason then stays empty.
        std::lock_guard lock(self->mutex_);
        self->received_.disconnected = true;
        self->changed_.notify_all();
      }(session, this));
  return info;
}

void PairedClient::disconnect() {
  // Taking the session out first makes a second call return at once, and isConnected() is false
  // from here on.
  auto session = std::exchange(parts_->session, nullptr);
  if (!session) return;
  // Both handlers capture this object, while the session is shared and may outlive it in a
  // caller's hands.
  session->setAudioHandler(nullptr);
  session->setNoticeHandler(nullptr);
  testing::finishedWithin(spawn(parts_->queue, session->close()), 10s);
  // The event stream ends after the Disconnected event.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!parts_->events.isDone() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // The stream had ten seconds to end by itself; after that the task is cancelled and the wait
  // below has no limit.
  if (!parts_->events.isDone()) parts_->events.cancel();
  // Ended before this object can go: the task writes into it.
  while (!parts_->events.isDone()) std::this_thread::sleep_for(1ms);
}

bool PairedClient::isConnected() const {
  // The session pointer alone is not enough: it stays set when the host ends the session, and only
  // received_.disconnected tells of that.
  std::lock_guard lock(mutex_);
  return parts_->session && !received_.disconnected;
}

void PairedClient::send(RemoteInput input) {
  if (!parts_->session) throw std::logic_error("PairedClient::send needs a session");
  testing::finishedWithin(spawn(parts_->queue, parts_->session->send(std::move(input))), 10s);
}

std::string PairedClient::sendFile(const std::filesystem::path& file, const std::string& name,
                                   std::chrono::milliseconds limit) {
  if (!parts_->session) throw std::logic_error("PairedClient::sendFile needs a session");
  return testing::finishedWithin(spawn(parts_->queue, parts_->session->sendFile(file, name, [](double) {})), limit);
}

PairedClient::Received PairedClient::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool PairedClient::waitFor(const std::function<bool(const Received&)>& condition,
                           std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The condition runs with mutex_ held, once at the start and again after each change, so it must
  // look only at its argument; calling received() from it would deadlock. On a timeout the result
  // is the condition's last value.
  return changed_.wait_for(lock, limit, [&] { return condition(received_); });
}

bool PairedClient::waitForFrames(std::size_t count, std::chrono::milliseconds limit) const {
  // At least, not exactly: several frames can arrive before this thread wakes, so a wait for 3 may
  // first see 4. The count starts over with connect() and clearReceived().
  return waitFor([count](const Received& r) { return r.frameCount >= count; }, limit);
}

void PairedClient::clearReceived() {
  std::lock_guard lock(mutex_);
  // Size and connection state describe the present, not past deliveries, so they survive. After
  // 120 frames at 2420 x 1668 the count is 0 but the width is still 2420, and an ended session
  // still reads as ended.
  const Received kept = received_;
  received_ = Received{};
  received_.width = kept.width;
  received_.height = kept.height;
  received_.disconnected = kept.disconnected;
  received_.disconnectReason = kept.disconnectReason;
}

void PairedClient::setFrameObserver(std::function<void(const VideoFrame&)> observer) {
  // The event task takes a fresh copy for each frame, so a change applies from the next frame on;
  // a call already under way still uses the old observer. An empty function turns observing off.
  std::lock_guard lock(mutex_);
  frameObserver_ = std::move(observer);
}

// Null before the first connect() and after disconnect().
std::shared_ptr<HostSession> PairedClient::session() const { return parts_->session; }

SerialQueue& PairedClient::queue() { return parts_->queue; }

}  // namespace tarnwick::testing
