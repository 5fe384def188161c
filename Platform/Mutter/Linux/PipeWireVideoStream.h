#pragma once
// A PipeWire consumer of one video node (a mutter screen-cast stream),
// asking for exactly the given picture size and frame rate in 32-bit BGRx or
// BGRA, with the pictures' damage and the cursor as metadata. mutter shares
// memfd buffers, which PipeWire maps once, so pictures are read in place.
//
// Each buffer goes to the frame handler on the stream's own thread. The
// handler may hold the newest buffer (its picture stays valid and unchanged
// until it is given back); a held buffer is offered again one retry interval
// later, or gives way to the next buffer that arrives.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

struct PipeWireCursor {
  bool inside = false;  // the pointer is over the stream's picture
  std::int32_t x = 0;   // stream pixels
  std::int32_t y = 0;
  // Set when the picture changed: width × height B G R A, premultiplied;
  // no pixels for a hidden cursor.
  std::optional<std::vector<std::uint8_t>> picture;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t hotspotX = 0;
  std::int32_t hotspotY = 0;
};

struct PipeWireVideoFrame {
  const std::uint8_t* pixels = nullptr;  // none for a buffer of cursor metadata only
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bytesPerRow = 0;
  bool changed = true;  // false when the damage metadata says nothing changed
  bool inSharedMemory = false;
  std::optional<PipeWireCursor> cursor;  // when the buffer carried the cursor
};

class PipeWireVideoStream {
 public:
  struct Format {
    std::int32_t width = 0;
    std::int32_t height = 0;
    double frameRate = 60;
  };
  enum class Disposition { done, hold };
  using FrameHandler = std::function<Disposition(const PipeWireVideoFrame&)>;
  // Runs on the stream's thread when the stream fails or the node goes.
  using EndHandler = std::function<void(const std::string& reason)>;

  // Connects to `node` on the PipeWire server of $XDG_RUNTIME_DIR. None, with
  // the reason in `error`, when the server cannot be reached.
  static std::unique_ptr<PipeWireVideoStream> connect(std::uint32_t node, const Format& format,
                                                      std::chrono::milliseconds retryInterval, FrameHandler frames,
                                                      EndHandler ended, std::string& error);
  // Disconnects; no handler runs after it returns.
  ~PipeWireVideoStream();

  // Asks for another format; waitForFormat then waits for it.
  void requestFormat(const Format& format);
  // Waits until the format is agreed; none on time-out or failure.
  std::optional<Format> waitForFormat(std::chrono::milliseconds timeout);

  struct State;

 private:
  explicit PipeWireVideoStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tarnwick
