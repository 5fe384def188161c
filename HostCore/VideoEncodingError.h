#pragma once
// Creating the video encoder session failed; the status is that of the last
// attempt.

#include <cstdint>
#include <string>

namespace tarnwick {

struct VideoEncodingError {
  std::int32_t status = 0;

  static VideoEncodingError encoder(std::int32_t status) { return {status}; }
  std::string description() const { return "Couldn't create the video encoder (" + std::to_string(status) + ")"; }
  friend bool operator==(const VideoEncodingError&, const VideoEncodingError&) = default;
};

}  // namespace tarnwick
