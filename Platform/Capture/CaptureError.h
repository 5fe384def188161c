#pragma once
// A screen-capture failure: the stream could not be made, started, or it
// stopped on its own. The text is a complete sentence.

#include <string>

namespace tarnwick {

struct CaptureError {
  std::string text;

  static CaptureError failed(std::string text) { return {std::move(text)}; }
  std::string description() const { return text; }
  friend bool operator==(const CaptureError&, const CaptureError&) = default;
};

}  // namespace tarnwick
