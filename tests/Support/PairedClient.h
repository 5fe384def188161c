#pragma once
// A client device for end-to-end tests and benchmarks: the client library
// on a queue of its own over the real network transport, talking to a host
// on 127.0.0.1. It pairs with the code the host shows, connects with a screen
// (2420 x 1668 at scale 2 unless told otherwise), starts the session and
// collects what the session delivers (decoded frames, audio packets,
// notices, clipboard contents, the end of the session) for the test's
// thread, with helpers that wait for them. Every call blocks the calling
// thread until the client's queue has done the work; none may be made from
// the client's own queue.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HostClient/HostPairing.h"
#include "RemoteCore/AudioPacket.h"
#include "RemoteCore/HostFeatures.h"
#include "RemoteCore/HostMessage.h"
#include "RemoteCore/RemoteInput.h"
#include "RemoteCore/VideoFrame.h"

namespace tarnwick {
class HostSession;
class SerialQueue;
}  // namespace tarnwick

namespace tarnwick::testing {

class PairedClient {
 public:
  using Clock = std::chrono::steady_clock;

  // What the session delivered so far.
  struct Received {
    struct Frame {
      VideoFrame frame;
      Clock::time_point arrival;
    };
    std::size_t frameCount = 0;
    std::optional<Frame> lastFrame;
    std::vector<AudioPacket> audio;
    std::vector<std::optional<std::string>> notices;  // as the notice handler saw them
    std::vector<std::string> clipboardTexts;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> clipboardImages;  // type and bytes
    std::optional<std::int64_t> width, height;  // the last DesktopResized, else the welcome's size
    bool disconnected = false;
    std::optional<std::string> disconnectReason;
  };

  // The features a tablet offers: everything but the camera and the microphone.
  static HostFeatures defaultFeatures();
  static constexpr ClientScreen defaultScreen{2420, 1668, 2};

  explicit PairedClient(std::uint16_t port, std::string deviceName = "Test iPad");
  ~PairedClient();
  PairedClient(const PairedClient&) = delete;
  PairedClient& operator=(const PairedClient&) = delete;

  // Pairs with the host using `code`. Throws what the handshake threw.
  HostPairing pair(const std::string& code, std::chrono::milliseconds limit = std::chrono::seconds(20));
  const std::optional<HostPairing>& pairing() const { return pairing_; }
  void setPairing(HostPairing pairing) { pairing_ = std::move(pairing); }

  // Connects with the pairing, starts the session and begins collecting;
  // the host's description. Throws what the handshake threw.
  HostInfo connect(ClientScreen screen = defaultScreen, HostFeatures features = defaultFeatures(),
                   std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Ends the session from this side and waits for its events to end.
  void disconnect();
  bool isConnected() const;

  void send(RemoteInput input);
  // The name the host saved the file under. Throws what sending threw.
  std::string sendFile(const std::filesystem::path& file, const std::string& name,
                       std::chrono::milliseconds limit = std::chrono::seconds(30));

  // A copy of what has arrived, and waiting for a condition on it.
  Received received() const;
  bool waitFor(const std::function<bool(const Received&)>& condition, std::chrono::milliseconds limit) const;
  bool waitForFrames(std::size_t count, std::chrono::milliseconds limit) const;
  // Forgets what has arrived (frames are counted from zero again).
  void clearReceived();
  // Called on the client's queue for every decoded frame, as it arrives.
  void setFrameObserver(std::function<void(const VideoFrame&)> observer);

  // The running session, for what the helpers above don't cover (its
  // statistics, for one); its operations are awaited on queue().
  std::shared_ptr<HostSession> session() const;
  SerialQueue& queue();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
  std::uint16_t port_;
  std::string deviceName_;
  std::optional<HostPairing> pairing_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Received received_;
  std::function<void(const VideoFrame&)> frameObserver_;
};

}  // namespace tarnwick::testing
