#pragma once
// A PipeWire video capture stream, as a video-call program opens a camera:
// it asks the session manager to link it to the node named `target` and
// records a summary of every frame it receives (size, the buffers' memory
// type, the first pixel and a checksum of the pixels).

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarnwick::testing {

// A checksum of a 32-bit-a-pixel picture's rows, without their padding.
std::uint64_t pixelChecksum(const std::uint8_t* pixels, std::size_t width, std::size_t height, std::size_t bytesPerRow);

class PipeWireCapture {
 public:
  struct Frame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool sharedMemory = false;  // the buffer came as a memfd
    std::array<std::uint8_t, 4> firstPixel{};
    std::uint64_t checksum = 0;
  };

  // `keeps` reads like a program that hung: it takes every buffer and never
  // gives one back.
  enum class Reading { returnsBuffers, keepsBuffers };

  // Connects to the server of $XDG_RUNTIME_DIR. Throws std::runtime_error
  // when it can't.
  explicit PipeWireCapture(const std::string& target, Reading reading = Reading::returnsBuffers);
  ~PipeWireCapture();

  // The next frame received, waiting up to `timeout` for it.
  std::optional<Frame> next(std::chrono::milliseconds timeout);
  // Frames received since the last call.
  std::size_t takeCount();

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

}  // namespace tarnwick::testing
