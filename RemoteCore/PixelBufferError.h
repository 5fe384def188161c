/*
 * Names the three reasons for refusing a pixel operation, each with a factory that the raising
 * code calls and a sentence for display.
 */
#pragma once
// Why a PixelBuffer operation was refused. A refused operation leaves the
// buffer unchanged.

#include <string>

namespace tarnwick {

struct PixelBufferError {
  enum class Kind { outsideBuffer, wrongPixelCount, sizeMismatch };
  Kind kind;

  static PixelBufferError outsideBuffer() { return {Kind::outsideBuffer}; }
  static PixelBufferError wrongPixelCount() { return {Kind::wrongPixelCount}; }
  static PixelBufferError sizeMismatch() { return {Kind::sizeMismatch}; }

  std::string description() const {
    switch (kind) {
      case Kind::outsideBuffer: return "The area lies outside the picture.";
      case Kind::wrongPixelCount: return "The number of pixels does not match the area.";
      case Kind::sizeMismatch: return "The pictures differ in size.";
    }
    // Reached only if kind holds a value outside the enumeration; a new kind needs its own case
    // above.
    return {};
  }
  friend bool operator==(const PixelBufferError&, const PixelBufferError&) = default;
};

}  // namespace tarnwick
