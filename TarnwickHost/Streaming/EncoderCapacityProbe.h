#pragma once
// Measures once how many megapixels a second the video encoder codes with
// the configured rate control (HEVC, 1920 x 1080 at 120 frames a second,
// 90 frames of six scrolled text pages), and keeps the figure in the
// settings under "encoderMegapixelsPerSecond-<model>-<system version>-<rate
// control>". The session allows 120 frames a second only when the figure
// covers its picture with a margin.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Base/Clock.h"
#include "Base/SerialQueue.h"
#include "Platform/Settings/SettingsStore.h"
#include "Platform/Video/VideoEncoderFactory.h"

namespace tarnwick {

class EncoderCapacityProbe {
 public:
  static constexpr std::string_view keyPrefix = "encoderMegapixelsPerSecond-";
  static constexpr int probeWidth = 1920;
  static constexpr int probeHeight = 1080;
  static constexpr int probeFrameRate = 120;
  static constexpr int probeBitRate = 60'000'000;
  static constexpr int probeFrames = 90;
  // Pictures handed to the encoder and not yet answered.
  static constexpr int probeFramesInFlight = 4;

  struct Machine {
    std::string modelIdentifier;
    std::string systemVersion;
  };

  // The settings, the factory and the clock must outlive the probe and any
  // measurement it scheduled. `clock` times the measurement.
  EncoderCapacityProbe(SettingsStore& settings, VideoEncoderFactory& encoders, Machine machine,
                       std::function<void(std::string_view)> log, const Clock& clock = steadyClock());

  // Does nothing when a figure is cached; otherwise schedules one
  // measurement on `utilityQueue` and returns at once.
  void probeEncoderCapacity(SerialQueue& utilityQueue);
  std::optional<double> cachedEncoderCapacity() const;
  std::string encoderCapacityKey() const;
  // Megapixels a second, or none when the encoder or the pictures cannot be
  // made, or when no time could be measured.
  std::optional<double> measureEncoder();

  // The scheduled measurement runs `measurement` (in another process, say)
  // instead of measureEncoder(); it returns the figure or nothing.
  using Measurement = std::function<std::optional<double>()>;
  void measureWith(Measurement measurement) { measurement_ = std::move(measurement); }

 private:
  SettingsStore& settings_;
  VideoEncoderFactory& encoders_;
  Machine machine_;
  std::function<void(std::string_view)> log_;
  const Clock& clock_;
  Measurement measurement_;
};

// This machine's model (the firmware's product name, else "Linux") and the
// system's version text (the distribution's name and the kernel release).
EncoderCapacityProbe::Machine thisMachine();

}  // namespace tarnwick
