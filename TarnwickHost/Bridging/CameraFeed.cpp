/*
 * Takes camera packets from one accepted session and passes them on as fixed-size pictures to the
 * camera extension's queue. Each packet goes through a channel check, a keyframe gate, the decoder
 * and the letterbox, and the finished sample is enqueued or dropped. The public entry points take
 * the lock and delegate to the methods that require it. The virtual camera is opened lazily by the
 * first usable frame, and reset() returns the stream to waiting for a keyframe.
 */
#include "TarnwickHost/Bridging/CameraFeed.h"

#include <libyuv.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "RemoteCore/HostMessage.h"

namespace tarnwick {

CameraFeed::CameraFeed(CameraSystem& cameras, VideoDecompression& decompression, const Clock& clock, LogLine logLine,
                       Permission permission)
    : cameras_(cameras),
      clock_(clock),
      logLine_(std::move(logLine)),
      permission_(std::move(permission)),
      decoder_(decompression, PixelFormat::bgra),
      lastAcceptedFrame_(clock.now()) {}

CameraFeed::~CameraFeed() = default;

void CameraFeed::accept(std::shared_ptr<MessageChannel> channel) {
  logLine_("Camera: session accepts the iPad's camera");
  {
    MutexLock guard(lock_);
    channel_ = std::move(channel);
    reset();
  }
  // Asked outside the lock, so an answer given at once doesn't run under it. The callback captures
  // a copy of the log function rather than `this`, so it doesn't depend on the feed still
  // existing.
  if (permission_.status && permission_.status() == Access::undetermined && permission_.request) {
    permission_.request([log = logLine_](bool granted) {
      log(granted ? "Camera access allowed" : "Camera access denied: the iPad's camera can't reach Mac apps");
    });
  }
}

void CameraFeed::receiveCamera(const VideoPacket& packet, const std::shared_ptr<MessageChannel>& channel) {
  MutexLock guard(lock_);
  handle(packet, channel);
}

void CameraFeed::receiveCameraStop(const std::shared_ptr<MessageChannel>& channel) {
  MutexLock guard(lock_);
  cameraStopped(channel);
}

void CameraFeed::endSession(const std::shared_ptr<MessageChannel>& channel) {
  MutexLock guard(lock_);
  detach(channel);
}

// The open state is read before reset() clears it. The accepted channel stays, so a later keyframe
// from it starts the camera again.
bool CameraFeed::switchOff() {
  MutexLock guard(lock_);
  const bool wasOpen = isCameraOpen();
  reset();
  return wasOpen;
}

// Leaves channel_, packetsReceived_ and decodeErrors_ alone: those two counters run for the feed's
// lifetime, while receivedFrames_ starts again. Clearing lastCameraAttempt_ lets the next frame
// open the camera without waiting out the retry interval.
void CameraFeed::reset() {
  decoder_.invalidate();
  awaitingKeyframe_ = true;
  camera_.reset();
  lastCameraAttempt_.reset();
  receivedFrames_ = 0;
}

void CameraFeed::detach(const std::shared_ptr<MessageChannel>& channel) {
  // A late end of an earlier session must not cut off the one accepted since.
  if (channel_ && channel_ == channel) {
    channel_.reset();
    reset();
  }
}

void CameraFeed::cameraStopped(const std::shared_ptr<MessageChannel>& channel) {
  if (!channel_ || channel_ != channel) return;
  logLine_("iPad camera off after " + std::to_string(receivedFrames_) + " frames");
  reset();
}

void CameraFeed::handle(const VideoPacket& packet, const std::shared_ptr<MessageChannel>& channel) {
  // Counted before the channel check, so packets from other connections are included. Logged at
  // packets 1, 300, 600 and so on.
  ++packetsReceived_;
  if (packetsReceived_ == 1 || packetsReceived_ % 300 == 0)
    logLine_("Camera packets received: " + std::to_string(packetsReceived_) + " (this one " +
             (packet.isKeyframe ? "a keyframe" : "not a keyframe") + ", " + std::to_string(packet.data.size()) +
             " bytes)");
  if (!channel_ || channel_ != channel) {
    if (packetsReceived_ == 1) logLine_("Camera packet from a connection that isn't the camera's session");
    return;
  }
  // Later frames build on earlier ones, so nothing is decodable until a keyframe arrives.
  if (awaitingKeyframe_ && !packet.isKeyframe) return;

  ImageBuffer image;
  try {
    image = decoder_.decode(packet);
  } catch (const Failure<VideoDecoderError>& failure) {
    ++decodeErrors_;
    if (decodeErrors_ < 4) logLine_("Couldn't decode a camera frame: " + failure.value().description());
    // Closing the gate drops the following non-keyframes unseen, so one failure doesn't send a
    // keyframe request for each of them.
    awaitingKeyframe_ = true;
    decoder_.invalidate();
    channel->send(HostMessage::RequestCameraKeyframe{});
    return;
  }
  // An empty or outsized picture can't be letterboxed: drop it.
  if (!placement(image.width(), image.height())) return;
  if (awaitingKeyframe_)
    logLine_("iPad camera on: " + std::to_string(packet.width) + "x" + std::to_string(packet.height));
  // Reached only after a usable picture: a keyframe that decodes to a rejected size leaves the
  // gate closed.
  awaitingKeyframe_ = false;
  ++receivedFrames_;

  VirtualCamera* camera = openCamera();
  if (!camera) return;
  auto sample = makeSampleBuffer(image);
  if (!sample) return;
  CameraBufferQueue& queue = camera->queue();
  // A full queue costs this frame only; the receive path doesn't wait for space.
  if (queue.count() < queue.capacity() && queue.enqueue(std::move(*sample))) {
    lastAcceptedFrame_ = clock_.now();
    return;
  }
  if (clock_.now() - lastAcceptedFrame_ > seconds(stallLimit)) {
    logLine_("The camera extension stopped taking frames; reopening it");
    camera_.reset();
    // Forgetting the attempt lets the next frame reopen at once instead of after
    // cameraRetryInterval. `camera` and `queue` dangle from here on.
    lastCameraAttempt_.reset();
  }
}

VirtualCamera* CameraFeed::openCamera() {
  if (camera_) return camera_.get();
  const TimePoint now = clock_.now();
  // After a failed attempt at 0 s, a frame at 2.9 s is dropped and one at 3 s tries again.
  if (lastCameraAttempt_ && now - *lastCameraAttempt_ < seconds(cameraRetryInterval)) return nullptr;
  lastCameraAttempt_ = now;
  camera_ = VirtualCamera::open(cameras_);
  // Gives a newly opened sink a full stallLimit before it can be judged stalled.
  lastAcceptedFrame_ = now;
  logLine_(camera_ ? "Sending the iPad's camera to the camera extension"
                   : "The camera extension isn't available yet (not approved or not running)");
  return camera_.get();
}

std::optional<CameraFeed::Placement> CameraFeed::placement(std::size_t width, std::size_t height) {
  if (width == 0 || height == 0 || width > maximumPictureSide || height > maximumPictureSide) return std::nullopt;
  // The smaller ratio makes both sides fit. For 360 × 640 the ratios are 3.56 and 1.125, so 1.125
  // gives 405 × 720 at x = 437, y = 0. The lower clamp matters for extreme shapes: 1 × 4096 would
  // otherwise round to a width of 0.
  const double scale = std::min(double(outputWidth) / double(width), double(outputHeight) / double(height));
  const int w = std::clamp(static_cast<int>(std::lround(double(width) * scale)), 1, outputWidth);
  const int h = std::clamp(static_cast<int>(std::lround(double(height) * scale)), 1, outputHeight);
  return Placement{(outputWidth - w) / 2, (outputHeight - h) / 2, w, h};
}

std::optional<SampleBuffer> CameraFeed::makeSampleBuffer(const ImageBuffer& image) {
  const auto where = placement(image.width(), image.height());
  if (!where || image.format() != PixelFormat::bgra) return std::nullopt;
  auto shared = SharedImage::make(PixelFormat::bgra, outputWidth, outputHeight, [&](const ImageBuffer& out) {
    const ImagePlane source = image.plane(0);
    const ImagePlane target = out.plane(0);
    // Opaque black bars: the new picture is zeroed, so only alpha is set.
    for (std::size_t row = 0; row < target.height; ++row) {
      std::uint8_t* line = target.data + row * target.bytesPerRow;
      for (std::size_t x = 0; x < target.width; ++x) line[x * 4 + 3] = 0xff;
    }
    // Start of the picture inside the bars, four bytes per pixel; scaling there with the target's
    // full stride leaves the bars untouched.
    std::uint8_t* origin = target.data + std::size_t(where->y) * target.bytesPerRow + std::size_t(where->x) * 4;
    // libyuv's ARGB is stored as B, G, R, A in memory, which matches the BGRA planes, and it
    // returns 0 on success.
    return libyuv::ARGBScale(source.data, static_cast<int>(source.bytesPerRow), static_cast<int>(image.width()),
                             static_cast<int>(image.height()), origin, static_cast<int>(target.bytesPerRow),
                             where->width, where->height, libyuv::kFilterBilinear) == 0;
  });
  if (!shared) return std::nullopt;
  // Stamped with the feed's clock once scaling is done, not with a time from the packet.
  return SampleBuffer{std::move(*shared), MediaTime{1, 30}, hostTime(clock_)};
}

}  // namespace tarnwick
