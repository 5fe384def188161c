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

// H.264 when the client cannot take HEVC or when "codec" holds exactly
// "h264"; HEVC when it holds exactly "hevc". Otherwise HEVC only where a
// hardware HEVC encoder opens on this machine: a software HEVC encoder costs
// about three times the CPU of software H.264 for the same picture.
inline VideoCodec preferredCodec(const SettingsStore& settings, bool clientSupportsHEVC, bool hardwareHEVC) {
  if (!clientSupportsHEVC) return VideoCodec::h264;
  const auto chosen = settings.text("codec");
  if (chosen == "h264") return VideoCodec::h264;
  if (chosen == "hevc") return VideoCodec::hevc;
  return hardwareHEVC ? VideoCodec::hevc : VideoCodec::h264;
}

}  // namespace tarnwick
