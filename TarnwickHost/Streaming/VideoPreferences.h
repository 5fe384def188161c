#pragma once
// The two preferences of the video path, read from the settings on every
// call. No settings screen writes them.

#include "HostCore/RateControl.h"
#include "Platform/Settings/SettingsStore.h"
#include "RemoteCore/VideoPacket.h"

namespace tarnwick {

// "rateControl": exactly "standard" selects standard, anything else (or
// nothing) low latency.
inline RateControl preferredRateControl(const SettingsStore& settings) {
  const auto raw = settings.text("rateControl");
  return raw && rateControl(*raw) == RateControl::standard ? RateControl::standard : RateControl::lowLatency;
}

// H.264 when the client cannot take HEVC, or when "codec" holds exactly
// "h264"; else HEVC.
inline VideoCodec preferredCodec(const SettingsStore& settings, bool clientSupportsHEVC) {
  if (!clientSupportsHEVC) return VideoCodec::h264;
  return settings.text("codec") == "h264" ? VideoCodec::h264 : VideoCodec::hevc;
}

}  // namespace tarnwick
