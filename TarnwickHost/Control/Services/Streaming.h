#pragma once
// What host control asks of screen streaming and input injection. The
// concrete classes (TarnwickHost/Streaming) implement these narrow views;
// host control and its tests see only them.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "RemoteCore/PointerButtons.h"
#include "RemoteCore/VideoPacket.h"

namespace tarnwick::control {

// What a session's control asks of its running screen streamer. Any thread.
class StreamControl {
 public:
  using StopHandler = std::function<void(std::exception_ptr)>;
  // The bit-rate task's counters since its last read.
  struct RecentCounts {
    std::int64_t captured = 0;
    std::int64_t skipped = 0;
    std::int64_t networkDrops = 0;
    friend bool operator==(const RecentCounts&, const RecentCounts&) = default;
  };

  virtual ~StreamControl() = default;

  virtual std::int64_t width() const = 0;
  virtual std::int64_t height() const = 0;
  virtual std::uint32_t displayID() const = 0;
  virtual std::int64_t frameRate() const = 0;
  // The ceiling of the session's adaptive bit rate.
  virtual std::int64_t maximumBitRate() const = 0;

  // The next submitted frame is a keyframe.
  virtual void requestKeyframe() = 0;
  // Gives the encoder a new average bit rate.
  virtual void setBitRate(std::int64_t bitRate) = 0;
  // Reading resets the counts.
  virtual RecentCounts takeRecentCounts() = 0;
  // The channel's sends completed: a picture waiting for room may go now.
  virtual void channelHasRoom() = 0;

  // Set before start; called when capture stops with an error.
  virtual void setOnCaptureFailure(StopHandler handler) = 0;
  // Throws when capture cannot start.
  virtual void start() = 0;
  // Never fails; no packet arrives afterwards.
  virtual asio::awaitable<void> stop() = 0;
};

// What sessions ask of screen streaming as a whole.
class StreamMaking {
 public:
  // Answers whether the packet was queued; false counts as a network drop.
  using PacketHandler = std::function<bool(VideoPacket)>;

  virtual ~StreamMaking() = default;

  // No display id: the main display; width and height bound the video.
  // The streamer reads the channel's queue through `queuedBytes` and hands
  // each packet straight to `onPacket`, the session's send path. Throws when the display cannot be found or captured.
  // Does not start capture.
  virtual asio::awaitable<std::shared_ptr<StreamControl>> make(std::optional<std::uint32_t> displayID,
                                                               std::int64_t width, std::int64_t height,
                                                               VideoCodec codec, std::int64_t frameRate,
                                                               std::function<std::int64_t()> queuedBytes,
                                                               PacketHandler onPacket) = 0;
  // Returns at once; measures once in the background when nothing is stored.
  virtual void probeEncoderCapacity() = 0;
  // Megapixels a second for the current rate-control mode, if measured.
  virtual std::optional<double> cachedEncoderCapacity() = 0;
  virtual VideoCodec preferredCodec(bool clientSupportsHEVC) = 0;
  // Whether the desktop session's screen is locked.
  virtual bool screenIsLocked() = 0;
};

// What a session's receive loop asks of its input injection (main queue).
class InputControl {
 public:
  virtual ~InputControl() = default;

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
