#pragma once
// The optional features that host and client negotiate in hello/welcome.
// The session uses the intersection of the host's offer and the client's
// set; on the wire the raw value is a big-endian unsigned 32-bit number.

#include <cstdint>

#include "Base/OptionSet.h"

namespace tarnwick {

struct HostFeatures : OptionSet<HostFeatures, std::uint32_t> {
  using OptionSet::OptionSet;

  static const HostFeatures camera;
  static const HostFeatures clipboardText;
  static const HostFeatures hevc;
  static const HostFeatures magnifyGestures;
  static const HostFeatures macSound;
  static const HostFeatures microphone;
  static const HostFeatures opusAudio;
  static const HostFeatures highFrameRate;
  static const HostFeatures clipboardImages;
  static const HostFeatures fileTransfer;
  static const HostFeatures notices;
  static const HostFeatures macSetupItems;

  // What the session uses: the host's offer AND the client's set. A client
  // hello without a feature field counts as the empty set.
  static constexpr HostFeatures negotiated(HostFeatures offer, HostFeatures client) { return offer & client; }
};

inline constexpr HostFeatures HostFeatures::camera{0x001};
inline constexpr HostFeatures HostFeatures::clipboardText{0x002};
inline constexpr HostFeatures HostFeatures::hevc{0x004};
inline constexpr HostFeatures HostFeatures::magnifyGestures{0x008};
inline constexpr HostFeatures HostFeatures::macSound{0x010};
inline constexpr HostFeatures HostFeatures::microphone{0x020};
inline constexpr HostFeatures HostFeatures::opusAudio{0x040};
inline constexpr HostFeatures HostFeatures::highFrameRate{0x080};
inline constexpr HostFeatures HostFeatures::clipboardImages{0x100};
inline constexpr HostFeatures HostFeatures::fileTransfer{0x200};
inline constexpr HostFeatures HostFeatures::notices{0x400};
inline constexpr HostFeatures HostFeatures::macSetupItems{0x800};

using HostFeaturesHash = OptionSetHash<HostFeatures>;

}  // namespace tarnwick
