#pragma once
// A PipeWire video capture stream, as a video-call program opens a camera:
// it asks the session manager to link it to the node named `target` in one
// pixel format and records a summary of every frame it receives (size, the
// buffers' memory type and byte count, and of the picture turned back into
// BGRA with libyuv: the first pixel, a checksum and the mean colour of each
// quadrant).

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
  // The formats it can ask for: packed BGRx, and BT.601 video-range YUV.
  enum class Format { bgrx, nv12, i420, yuy2 };

  struct Colour {
    double red = 0;
    double green = 0;
    double blue = 0;
  };
  struct Frame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool sharedMemory = false;  // the buffer came as a memfd
    std::size_t bytes = 0;      // the buffer's filled size
    std::array<std::uint8_t, 4> firstPixel{};
    std::uint64_t checksum = 0;
    // Top left, top right, bottom left, bottom right.
    std::array<Colour, 4> quadrantMeans{};
  };

  // `keeps` reads like a program that hung: it takes every buffer and never
  // gives one back.
  enum class Reading { returnsBuffers, keepsBuffers };

  // Connects to the server of $XDG_RUNTIME_DIR. Throws std::runtime_error
  // when it can't.
  explicit PipeWireCapture(const std::string& target, Reading reading = Reading::returnsBuffers,
                           Format format = Format::bgrx);
  ~PipeWireCapture();

  // The next frame received, waiting up to `timeout` for it.
  std::optional<Frame> next(std::chrono::milliseconds timeout);
  // Frames received since the last call.
  std::size_t takeCount();

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

// Red, green and blue of each quadrant: top left, top right, bottom left,
// bottom right.
using QuadrantColours = std::array<std::array<std::uint8_t, 3>, 4>;

// Paints a BGRA picture (alpha opaque) in four quadrants of one colour each.
void drawQuadrants(std::uint8_t* pixels, std::size_t width, std::size_t height, std::size_t bytesPerRow,
                   const QuadrantColours& colours);

// The mean colour of each quadrant of a BGRA picture, as Frame reports it.
std::array<PipeWireCapture::Colour, 4> quadrantMeans(const std::uint8_t* pixels, std::size_t width, std::size_t height,
                                                     std::size_t bytesPerRow);

}  // namespace tarnwick::testing
