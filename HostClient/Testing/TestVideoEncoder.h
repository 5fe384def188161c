#pragma once
// Real encoded video for tests: libx264 or libx265 through libavcodec, with
// the stream cut into the wire's form (parameter sets apart, frame units
// behind 4-byte lengths), so decoder tests run on what an encoder emits.

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Image/ImageBuffer.h"
#include "RemoteCore/VideoPacket.h"

namespace tarnwick::testing {

// An 8-bit 4:2:0 picture, video range, planes tightly packed.
struct TestPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> y, u, v;

  // Gradients and blocks that move with `frameNumber`, so consecutive
  // pictures differ visibly.
  static TestPicture pattern(int width, int height, int frameNumber);
  // Mean absolute difference between this picture's luma and an NV12 or
  // BGRA picture's (BGRA is compared through its BT.709 luma).
  double lumaDifference(const ImageBuffer& image) const;
};

class TestVideoEncoder {
 public:
  TestVideoEncoder(VideoCodec codec, int width, int height);
  ~TestVideoEncoder();
  TestVideoEncoder(const TestVideoEncoder&) = delete;
  TestVideoEncoder& operator=(const TestVideoEncoder&) = delete;

  // One packet per picture (the encoders run without lookahead or B-frames).
  VideoPacket encode(const TestPicture& picture, bool forceKeyframe = false);

 private:
  struct State;
  std::unique_ptr<State> state_;
  VideoCodec codec_;
};

}  // namespace tarnwick::testing
