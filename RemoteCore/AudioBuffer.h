#pragma once
// One buffer of an audio IO callback's buffer list: 32-bit float samples
// interleaved by its channel count. `data` may be null (a buffer the callback
// does not want filled); `byteSize` is the buffer's size as the audio server
// states it.

#include <cstdint>

namespace tarnwick {

struct AudioBuffer {
  std::uint32_t channels = 0;
  std::uint32_t byteSize = 0;
  float* data = nullptr;
};

}  // namespace tarnwick
