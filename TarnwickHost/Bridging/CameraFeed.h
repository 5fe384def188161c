#pragma once
// Carries the device's camera into applications: accepts one session's
// camera video, decodes it into BGRA pictures, letterboxes each into the
// extension's fixed 1280 × 720 format and enqueues it into the extension's
// sink stream. A decode failure asks the device for a keyframe; a missing
// extension is retried at most every 3 seconds; a sink that takes nothing for
// more than a second is reopened.
//
// Locking: `accept` takes `lock()` itself; `handle`, `cameraStopped`,
// `detach` and `reset` must be called with it held, so decoding, scaling and
// enqueueing one frame happen entirely under the lock on the session's
// receive path. Decoding is synchronous, so nothing queues up behind a slow
// decoder: the session's receive path simply reads more slowly.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "Base/Clock.h"
#include "HostClient/VideoDecoder.h"
#include "Platform/Camera/CameraSystem.h"
#include "Platform/Camera/SampleBuffer.h"
#include "RemoteCore/MessageChannel.h"
#include "RemoteCore/VideoPacket.h"
#include "TarnwickHost/Bridging/VirtualCamera.h"

namespace tarnwick {

// Camera capture permission, as the platform answers it.
enum class CameraAccess { undetermined, authorized, denied };
struct CameraPermission {
  std::function<CameraAccess()> status = [] { return CameraAccess::authorized; };
  // Asks the user; the answer may arrive on any thread.
  std::function<void(std::function<void(bool granted)>)> request;
};

class CameraFeed {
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
  ~CameraFeed();

  std::mutex& lock() { return lock_; }

  // Makes `channel` the session whose camera is accepted. Takes the lock.
  void accept(std::shared_ptr<MessageChannel> channel);
  // The rest: lock held.
  void handle(const VideoPacket& packet, const std::shared_ptr<MessageChannel>& channel);
  void cameraStopped(const std::shared_ptr<MessageChannel>& channel);
  // The session of `channel` ends: if it is the accepted one, stop accepting.
  void detach(const std::shared_ptr<MessageChannel>& channel);
  // The accepted session, if any (lock held).
  const std::shared_ptr<MessageChannel>& channel() const { return channel_; }
  void reset();

  // Counters, lock held.
  std::int64_t receivedFrames() const { return receivedFrames_; }
  std::int64_t packetsReceived() const { return packetsReceived_; }
  std::int64_t decodeErrors() const { return decodeErrors_; }
  bool isCameraOpen() const { return camera_ != nullptr; }

  // The letterbox rectangle of a `width` × `height` picture in the output:
  // scaled uniformly to fit, centred. Exposed for tests.
  struct Placement {
    int x, y, width, height;
    friend bool operator==(const Placement&, const Placement&) = default;
  };
  static std::optional<Placement> placement(std::size_t width, std::size_t height);

 private:
  VirtualCamera* openCamera();
  std::optional<SampleBuffer> makeSampleBuffer(const ImageBuffer& image);

  std::mutex lock_;
  CameraSystem& cameras_;
  const Clock& clock_;
  LogLine logLine_;
  Permission permission_;
  std::shared_ptr<MessageChannel> channel_;
  VideoDecoder decoder_;
  bool awaitingKeyframe_ = true;
  std::unique_ptr<VirtualCamera> camera_;
  std::optional<TimePoint> lastCameraAttempt_;
  std::int64_t receivedFrames_ = 0;
  std::int64_t packetsReceived_ = 0;
  std::int64_t decodeErrors_ = 0;
  TimePoint lastAcceptedFrame_;
};

}  // namespace tarnwick
