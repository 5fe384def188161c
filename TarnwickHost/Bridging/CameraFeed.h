#pragma once
// Carries the device's camera into applications: accepts one session's
// camera video, decodes it into BGRA pictures, letterboxes each into the
// extension's fixed 1280 × 720 format and enqueues it into the extension's
// sink stream. A decode failure asks the device for a keyframe; a missing
// extension is retried at most every 3 seconds; a sink that takes nothing for
// more than a second is reopened.
//
// Locking: `accept` and the calls of control::CameraBridge take `lock()`
// themselves; `handle`, `cameraStopped`, `detach` and `reset` must be called
// with it held, so decoding, scaling and enqueueing one frame happen entirely
// under the lock on the session's receive path. Decoding is synchronous, so
// nothing queues up behind a slow decoder: the session's receive path simply
// reads more slowly.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "Base/Clock.h"
#include "Base/ThreadSafety.h"
#include "HostClient/VideoDecoder.h"
#include "Platform/Camera/CameraSystem.h"
#include "Platform/Camera/SampleBuffer.h"
#include "RemoteCore/MessageChannel.h"
#include "RemoteCore/VideoPacket.h"
#include "TarnwickHost/Bridging/VirtualCamera.h"
#include "TarnwickHost/Control/Services/Bridging.h"

namespace tarnwick {

// Camera capture permission, as the platform answers it.
enum class CameraAccess { undetermined, authorized, denied };
struct CameraPermission {
  std::function<CameraAccess()> status = [] { return CameraAccess::authorized; };
  // Asks the user; the answer may arrive on any thread.
  std::function<void(std::function<void(bool granted)>)> request;
};

class CameraFeed final : public control::CameraBridge {
 public:
  static constexpr int outputWidth = 1280;
  static constexpr int outputHeight = 720;
  // Decoded pictures larger than this on either side come from a confused or
  // hostile device and are dropped rather than scaled.
  static constexpr std::size_t maximumPictureSide = 4096;
  static constexpr double cameraRetryInterval = 3;
  static constexpr double stallLimit = 1;

  using Access = CameraAccess;
  using Permission = CameraPermission;
  using LogLine = std::function<void(std::string_view)>;

  // `clock` is the monotonic clock for the retry and stall measures and the
  // samples' presentation times.
  CameraFeed(CameraSystem& cameras, VideoDecompression& decompression, const Clock& clock, LogLine logLine,
             Permission permission = CameraPermission());
  ~CameraFeed() override;

  Mutex& lock() TARNWICK_RETURN_CAPABILITY(lock_) { return lock_; }

  // Makes `channel` the session whose camera is accepted. Takes the lock.
  void accept(std::shared_ptr<MessageChannel> channel) override TARNWICK_EXCLUDES(lock_);
  // Each takes the lock, then handles, stops, detaches or resets.
  void receiveCamera(const VideoPacket& packet, const std::shared_ptr<MessageChannel>& channel) override
      TARNWICK_EXCLUDES(lock_);
  void receiveCameraStop(const std::shared_ptr<MessageChannel>& channel) override TARNWICK_EXCLUDES(lock_);
  void endSession(const std::shared_ptr<MessageChannel>& channel) override TARNWICK_EXCLUDES(lock_);
  bool switchOff() override TARNWICK_EXCLUDES(lock_);

  // The rest: lock held.
  void handle(const VideoPacket& packet, const std::shared_ptr<MessageChannel>& channel) TARNWICK_REQUIRES(lock_);
  void cameraStopped(const std::shared_ptr<MessageChannel>& channel) TARNWICK_REQUIRES(lock_);
  // The session of `channel` ends: if it is the accepted one, stop accepting.
  void detach(const std::shared_ptr<MessageChannel>& channel) TARNWICK_REQUIRES(lock_);
  // The accepted session, if any.
  const std::shared_ptr<MessageChannel>& channel() const TARNWICK_REQUIRES(lock_) { return channel_; }
  void reset() TARNWICK_REQUIRES(lock_);

  // Counters.
  std::int64_t receivedFrames() const TARNWICK_REQUIRES(lock_) { return receivedFrames_; }
  std::int64_t packetsReceived() const TARNWICK_REQUIRES(lock_) { return packetsReceived_; }
  std::int64_t decodeErrors() const TARNWICK_REQUIRES(lock_) { return decodeErrors_; }
  bool isCameraOpen() const TARNWICK_REQUIRES(lock_) { return camera_ != nullptr; }

  // The letterbox rectangle of a `width` × `height` picture in the output:
  // scaled uniformly to fit, centred. Exposed for tests.
  struct Placement {
    int x, y, width, height;
    friend bool operator==(const Placement&, const Placement&) = default;
  };
  static std::optional<Placement> placement(std::size_t width, std::size_t height);

 private:
  VirtualCamera* openCamera() TARNWICK_REQUIRES(lock_);
  std::optional<SampleBuffer> makeSampleBuffer(const ImageBuffer& image);

  Mutex lock_;
  CameraSystem& cameras_;
  const Clock& clock_;
  LogLine logLine_;
  Permission permission_;
  std::shared_ptr<MessageChannel> channel_ TARNWICK_GUARDED_BY(lock_);
  VideoDecoder decoder_ TARNWICK_GUARDED_BY(lock_);
  bool awaitingKeyframe_ TARNWICK_GUARDED_BY(lock_) = true;
  std::unique_ptr<VirtualCamera> camera_ TARNWICK_GUARDED_BY(lock_);
  std::optional<TimePoint> lastCameraAttempt_ TARNWICK_GUARDED_BY(lock_);
  std::int64_t receivedFrames_ TARNWICK_GUARDED_BY(lock_) = 0;
  std::int64_t packetsReceived_ TARNWICK_GUARDED_BY(lock_) = 0;
  std::int64_t decodeErrors_ TARNWICK_GUARDED_BY(lock_) = 0;
  TimePoint lastAcceptedFrame_ TARNWICK_GUARDED_BY(lock_);
};

}  // namespace tarnwick
