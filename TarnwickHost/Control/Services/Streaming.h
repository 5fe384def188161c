#pragma once
// What host control calls on the screen streamer, the encoder queries and
// the input injector. The concrete classes (TarnwickHost/Streaming)
// implement these.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "RemoteCore/MessageChannel.h"
#include "RemoteCore/PointerButtons.h"
#include "RemoteCore/VideoPacket.h"

namespace tarnwick::control {

// The counters and targets the session's bit-rate task shares with the
// streamer, guarded by ScreenStreamer::lock().
struct StreamerControl {
  bool forceKeyframe = false;
  std::int64_t bitRate = 0;
  std::int64_t recentNetworkDrops = 0;
  std::int64_t recentCaptured = 0;
  std::int64_t recentSkipped = 0;
};

class ScreenStreamer {
 public:
  // Answers whether the packet was queued; false counts as a network drop.
  using PacketHandler = std::function<bool(VideoPacket)>;
  using StopHandler = std::function<void(std::exception_ptr)>;

  virtual ~ScreenStreamer() = default;

  virtual std::int64_t width() const = 0;
  virtual std::int64_t height() const = 0;
  virtual std::uint32_t displayID() const = 0;
  virtual std::int64_t frameRate() const = 0;
  virtual std::int64_t maximumBitRate() const = 0;

  virtual std::mutex& lock() = 0;
  // Read and written with lock() held.
  virtual StreamerControl& control() = 0;
  // Sets the encoder's average bit rate.
  virtual void setEncoderBitRate(std::int64_t bitRate) = 0;

  virtual void setOnPacket(PacketHandler handler) = 0;
  virtual void setOnStop(StopHandler handler) = 0;
  // Wakes a picture waiting for room when the channel's sends complete.
  virtual void listenForRoom(MessageChannel&) {}
  // Throws when capture cannot start.
  virtual asio::awaitable<void> start() = 0;
  // Never fails; no packet arrives afterwards.
  virtual asio::awaitable<void> stop() = 0;
};

class ScreenStreaming {
 public:
  virtual ~ScreenStreaming() = default;

  // No display id: the main display; width and height bound the video.
  // Throws when the display cannot be found or captured. Does not start
  // capture.
  virtual asio::awaitable<std::shared_ptr<ScreenStreamer>> make(std::optional<std::uint32_t> displayID,
                                                                std::int64_t width, std::int64_t height,
                                                                VideoCodec codec, std::int64_t frameRate,
                                                                std::function<std::int64_t()> queuedBytes,
                                                                ScreenStreamer::PacketHandler onPacket) = 0;
  // Returns at once; measures once in the background when nothing is stored.
  virtual void probeEncoderCapacity() = 0;
  // Megapixels a second for the current rate-control mode, if measured.
  virtual std::optional<double> cachedEncoderCapacity() = 0;
  virtual VideoCodec preferredCodec(bool clientSupportsHEVC) = 0;
  // Whether the desktop session's screen is locked.
  virtual bool screenIsLocked() = 0;
};

class InputInjector {
 public:
  virtual ~InputInjector() = default;

  // The streamed display and the width of its video (session start).
  virtual void setTarget(std::uint32_t displayID, std::int64_t pixelWidth) = 0;
  // Waits, bounded, for the menu bar when a press starts near the top edge.
  // x and y in video pixels; buttons the held set after the message.
  virtual asio::awaitable<void> revealMenuBar(std::int64_t x, std::int64_t y, PointerButtons buttons) = 0;
  virtual void pointer(std::int64_t x, std::int64_t y, PointerButtons buttons) = 0;
  virtual void scroll(std::int64_t x, std::int64_t y, double deltaX, double deltaY, ScrollPhase phase) = 0;
  virtual void magnify(std::int64_t x, std::int64_t y, float delta, ScrollPhase phase) = 0;
  virtual void key(std::uint32_t keysym, bool isDown) = 0;
  virtual void releaseAll() = 0;
};

}  // namespace tarnwick::control
