#pragma once
// Finds at start-up which hardware encoders open on this machine (HEVC is
// offered to devices only where one does, or when the "codec" setting asks
// for it), and measures once how many megapixels a second the encoder that
// sessions will use codes with the configured rate control (1920 x 1080 at
// 120 frames a second, 90 frames of six scrolled text pages). The figure is
// kept in the settings under "encoderMegapixelsPerSecond-<model>-<system
// version>-<rate control>-<codec>". The session allows 120 frames a second
// only when the figure covers its picture with a margin.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Clock.h"
#include "Base/SerialQueue.h"
#include "HostCore/VideoEncoding.h"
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

  // What one start-up finds: the hardware encoders that opened, and the
  // figure when one was measured (none: already stored, or not measurable).
  struct Finding {
    std::vector<VideoEncoding::HardwareEncoder> hardwareEncoders;
    std::optional<double> megapixelsPerSecond;
  };

  // Schedules the finding on `utilityQueue` and returns at once; the
  // measurement in it runs only when no figure is stored.
  void probeEncoderCapacity(SerialQueue& utilityQueue);
  // The figure for the codec sessions use, when stored.
  std::optional<double> cachedEncoderCapacity() const;
  std::string encoderCapacityKey() const;
  // The codec sessions use with a device that takes HEVC; H.264 until the
  // hardware encoders are known.
  VideoCodec sessionCodec() const;
  bool hardwareHEVC() const { return hardwareHEVC_.load(); }
  // Opens the hardware encoders, logs which did, and keeps the answer.
  std::vector<VideoEncoding::HardwareEncoder> findHardwareEncoders();
  // findHardwareEncoders(), then measureEncoder() unless a figure is stored.
  Finding findAndMeasure();
  // Megapixels a second of sessionCodec()'s encoder, or none when the
  // encoder or the pictures cannot be made, or when no time could be
  // measured.
  std::optional<double> measureEncoder();

  // The scheduled work runs `measurement` (in another process, say) instead
  // of findAndMeasure().
  using Measurement = std::function<Finding()>;
  void measureWith(Measurement measurement) { measurement_ = std::move(measurement); }

 private:
  SettingsStore& settings_;
  VideoEncoderFactory& encoders_;
  Machine machine_;
  std::function<void(std::string_view)> log_;
  const Clock& clock_;
  Measurement measurement_;
  std::atomic<bool> hardwareHEVC_{false};
};

// This machine's model (the firmware's product name, else "Linux") and the
// system's version text (the distribution's name and the kernel release).
EncoderCapacityProbe::Machine thisMachine();

}  // namespace tarnwick
