#pragma once
// Why a video packet could not be decoded. It has no sentence of its own:
// description() is the case name with the platform status in parentheses,
// as logs show it.

#include <cstdint>
#include <string>

namespace tarnwick {

struct VideoDecoderError {
  enum class Kind {
    formatDescription,  // the parameter sets could not describe a stream
    session,            // the decompression session could not be made
    decode,             // the frame was refused or its decode failed (0: no picture came)
    needsKeyframe,      // a frame arrived while the decoder is empty
  };
  Kind kind = Kind::needsKeyframe;
  std::int32_t status = 0;

  static VideoDecoderError formatDescription(std::int32_t status) { return {Kind::formatDescription, status}; }
  static VideoDecoderError session(std::int32_t status) { return {Kind::session, status}; }
  static VideoDecoderError decode(std::int32_t status) { return {Kind::decode, status}; }
  static VideoDecoderError needsKeyframe() { return {Kind::needsKeyframe, 0}; }

  std::string description() const {
    switch (kind) {
      case Kind::formatDescription: return "formatDescription(" + std::to_string(status) + ")";
      case Kind::session: return "session(" + std::to_string(status) + ")";
      case Kind::decode: return "decode(" + std::to_string(status) + ")";
      case Kind::needsKeyframe: break;
    }
    return "needsKeyframe";
  }
  friend bool operator==(const VideoDecoderError& a, const VideoDecoderError& b) {
    return a.kind == b.kind && (a.kind == Kind::needsKeyframe || a.status == b.status);
  }
};

}  // namespace tarnwick
