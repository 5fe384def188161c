/*
 * Finds the hardware encoders, derives from them the codec sessions use, and times 90 frames
 * through that codec's encoder to get megapixels a second. The order matters: the search sets
 * hardwareHEVC_, which sessionCodec() reads, and through it both the settings key and the codec
 * measured depend on the search. probeEncoderCapacity() runs this on a queue, or runs a
 * replacement measurement and treats its finding alike. A stored figure makes later runs skip the
 * timing but not the search.
 */
#include "TarnwickHost/Streaming/EncoderCapacityProbe.h"

#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "Base/Error.h"
#include "RemoteCore/Utf8Repair.h"
#include "TarnwickHost/Streaming/VideoPreferences.h"

namespace tarnwick {

namespace {

bool includesHEVC(const std::vector<VideoEncoding::HardwareEncoder>& encoders) {
  return std::any_of(encoders.begin(), encoders.end(),
                     [](const auto& encoder) { return encoder.codec == VideoCodec::hevc; });
}

}  // namespace

EncoderCapacityProbe::EncoderCapacityProbe(SettingsStore& settings, VideoEncoderFactory& encoders, Machine machine,
                                           std::function<void(std::string_view)> log, const Clock& clock)
    : settings_(settings), encoders_(encoders), machine_(std::move(machine)), log_(std::move(log)), clock_(clock) {}

// Built anew on each call from the current settings, so a change of rate control or codec leads to
// another figure, or to none yet.
std::string EncoderCapacityProbe::encoderCapacityKey() const {
  // The codec ends the key: a figure of one encoder is never read for another.
  return std::string(keyPrefix) + machine_.modelIdentifier + "-" + machine_.systemVersion + "-" +
         std::string(rawValue(preferredRateControl(settings_))) + "-" + std::string(name(sessionCodec()));
}

VideoCodec EncoderCapacityProbe::sessionCodec() const { return preferredCodec(settings_, true, hardwareHEVC()); }

std::optional<double> EncoderCapacityProbe::cachedEncoderCapacity() const {
  // A value that is not a number reads as none, so it is measured again and overwritten.
  return settings_.real(encoderCapacityKey());
}

void EncoderCapacityProbe::probeEncoderCapacity(SerialQueue& utilityQueue) {
  // The task holds a bare pointer to the probe, which must still exist when the queue runs it.
  utilityQueue.post([this] {
    const Finding finding = measurement_ ? measurement_() : findAndMeasure();
    // A replacement measurement need not touch this probe, so the flag is set from its finding. It
    // has to happen before the key is built below, since the key ends in the codec.
    hardwareHEVC_ = includesHEVC(finding.hardwareEncoders);
    // None also comes back when a figure was already stored; that figure then stays as it is.
    if (!finding.megapixelsPerSecond) return;  // nothing stored: the next launch tries again
    settings_.set(encoderCapacityKey(), *finding.megapixelsPerSecond);
    char line[80];
    std::snprintf(line, sizeof line, "Video encoder: %.0f megapixels a second", *finding.megapixelsPerSecond);
    if (log_) log_(line);
  });
}

std::vector<VideoEncoding::HardwareEncoder> EncoderCapacityProbe::findHardwareEncoders() {
  std::vector<VideoEncoding::HardwareEncoder> found =
      VideoEncoding::hardwareEncoders(encoders_, probeWidth, probeHeight, preferredRateControl(settings_));
  // Set before the log line is written, because sessionCodec() in that line depends on it.
  hardwareHEVC_ = includesHEVC(found);
  std::string line = "Hardware video encoders:";
  // The address tells the first encoder from the rest, which works only because the loop takes
  // references.
  for (const auto& encoder : found) line += (&encoder == &found.front() ? " " : ", ") + encoder.name;
  if (found.empty()) line += " none";
  if (log_) log_(line + "; sessions use " + std::string(name(sessionCodec())));
  return found;
}

EncoderCapacityProbe::Finding EncoderCapacityProbe::findAndMeasure() {
  Finding finding{findHardwareEncoders(), std::nullopt};
  // Asked after the search above: before it, the key could name H.264 on a machine whose sessions
  // will use HEVC.
  if (!cachedEncoderCapacity()) finding.megapixelsPerSecond = measureEncoder();
  return finding;
}

std::optional<double> EncoderCapacityProbe::measureEncoder() {
  const VideoCodec codec = sessionCodec();
  VideoEncoding::ConfiguredSession configured;
  try {
    configured = VideoEncoding::configuredSession(encoders_, codec, probeWidth, probeHeight, probeFrameRate,
                                                  probeBitRate, preferredRateControl(settings_));
  } catch (const Failure<VideoEncodingError>&) {
    // Only this failure becomes "no figure"; other exceptions pass to the caller.
    return std::nullopt;
  }
  VideoEncoderSession& encoder = *configured.session;
  if (log_)
    log_(std::string(name(codec)) + " encoder with " + std::string(rawValue(configured.rateControl)) + " rate control");

  std::vector<ImageBuffer> pictures;
  // Offsets 0, 6, 12, 18, 24 and 30 give up to six different pictures; one that cannot be made is
  // skipped.
  for (int offset = 0; offset <= 30; offset += 6)
    if (auto picture = VideoEncoding::probeFrame(probeWidth, probeHeight, offset)) pictures.push_back(*picture);
  if (pictures.empty()) {
    encoder.invalidate();
    return std::nullopt;
  }
  // The encoder converts each picture as it is handed over, so at most
  // probeFramesInFlight wait at once: handing over all 90 held ~280 MB of
  // converted pictures for a figure that needs only a busy encoder. A frame
  // whose answer never comes holds the next one back for a second at most.
  struct Answers {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
  };
  // Each handler shares ownership, so an answer that arrives after this method has returned still
  // finds its counter.
  const auto answers = std::make_shared<Answers>();
  const TimePoint start = clock_.now();
  for (int i = 0; i < probeFrames; ++i) {
    {
      std::unique_lock lock(answers->mutex);
      // i frames have been handed over so far. With i = 4 and no answer the loop waits; one answer
      // makes it 3 and the next frame goes in.
      answers->changed.wait_for(lock, std::chrono::seconds(1),
                                [&] { return i - answers->count < probeFramesInFlight; });
    }
    // Called with the mutex released, as a handler run from inside encode() would otherwise block
    // on it.
    const EncoderStatus status =
        encoder.encode(pictures[std::size_t(i) % pictures.size()], MediaTime{i, probeFrameRate}, {},
                       [answers](EncoderStatus, std::uint32_t, const EncodedSample*) {
                         std::lock_guard lock(answers->mutex);
                         ++answers->count;
                         answers->changed.notify_all();
                       });
    if (status != encoderOK) {  // refused: no answer will come for it
      std::lock_guard lock(answers->mutex);
      ++answers->count;
    }
  }
  // Frames still inside the encoder must be finished before the clock is read, or the figure would
  // come out too high.
  encoder.completeFrames();
  const double elapsed = std::chrono::duration<double>(clock_.now() - start).count();
  encoder.invalidate();
  // No measurable time gives no figure, rather than an infinite one.
  if (!(elapsed > 0)) return std::nullopt;
  // 1920 x 1080 x 90 pixels in half a second give 373.248.
  return double(probeWidth) * probeHeight * probeFrames / elapsed / 1'000'000;
}

namespace {

// A file that cannot be read gives an empty string, and so does a line of nothing but spaces.
std::string firstLine(const char* path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

std::string osReleaseName() {
  std::ifstream file("/etc/os-release");
  for (std::string line; std::getline(file, line);) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    // 12 is the length of "PRETTY_NAME=".
    std::string value = line.substr(12);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return "Linux";
}

}  // namespace

// The kernel release is part of the version text, so a new kernel leads to a new key and a new
// measurement.
EncoderCapacityProbe::Machine thisMachine() {
  std::string model = firstLine("/sys/devices/virtual/dmi/id/product_name");
  if (model.empty()) model = "Linux";
  utsname names{};
  std::string kernel = uname(&names) == 0 ? std::string(names.release) : std::string();
  return {repairUtf8(model), repairUtf8(osReleaseName() + " (" + kernel + ")")};
}

}  // namespace tarnwick
