/*
 * Picks an encoder for the requested codec and size by opening candidates in order until one
 * works. The filters run first: allowed names, hardware preference, device presence and remembered
 * failures. The winner is handed on as a candidate with its settings, not as an open encoder, so
 * the session opens its own later and the trial closes on return.
 */
#include "Platform/Video/Linux/LibavVideoEncoderFactory.h"

#include <algorithm>
#include <mutex>

#include "Platform/Video/Linux/LibavVideoEncoderSession.h"

extern "C" {
#include <libavutil/log.h>
}

namespace tarnwick {

namespace {

// libavcodec's encoders report their settings at information level on every
// open and close; keep warnings and errors only, unless the program chose a
// level of its own. The level is global to the process: set once.
void quietLibavOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // AV_LOG_INFO is libavutil's default, so another level counts as chosen by the program.
    if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_WARNING);
  });
}

}  // namespace

LibavVideoEncoderFactory::LibavVideoEncoderFactory() : LibavVideoEncoderFactory(Options{}) {}

LibavVideoEncoderFactory::LibavVideoEncoderFactory(Options options) : options_(std::move(options)) { quietLibavOnce(); }

VideoEncoderCreation LibavVideoEncoderFactory::createSession(const VideoEncoderSpecification& spec) {
  if (spec.width <= 0 || spec.height <= 0) return {encoderInvalidArgument, nullptr};
  LibavEncoderSettings settings;
  settings.codec = spec.codec;
  settings.width = spec.width;
  settings.height = spec.height;
  settings.lowLatencyRateControl = spec.enableLowLatencyRateControl;

  EncoderStatus status = encoderNoEncoder;
  for (const LibavEncoderCandidate& candidate : libavEncoderCandidates(spec.codec)) {
    if (!options_.only.empty() &&
        std::find(options_.only.begin(), options_.only.end(), candidate.name) == options_.only.end())
      continue;
    if (candidate.hardware && !spec.preferHardware) continue;
    if (!candidate.hardware && spec.requireHardware) continue;
    if (!libavCandidateDevicePresent(candidate)) {
      status = AVERROR(ENODEV);
      continue;
    }
    const FailureKey key{candidate.name, spec.width, spec.height, spec.enableLowLatencyRateControl};
    if (candidate.hardware) {
      std::lock_guard guard(lock_);
      if (failedHardware_.contains(key)) continue;
    }
    // lock_ is not held while opening, so two threads may try the same candidate at once; the set
    // absorbs a double insert.
    const OpenedLibavEncoder trial = openLibavEncoder(candidate, settings);
    status = trial.status;
    if (status == encoderOK)
      return {encoderOK, std::make_unique<LibavVideoEncoderSession>(candidate, settings, options_.log)};
    if (candidate.hardware) {
      std::lock_guard guard(lock_);
      failedHardware_.insert(key);
    }
  }
  // This is the status of the last candidate that lacked its device or failed to open, or
  // encoderNoEncoder if none got that far.
  return {status, nullptr};
}

}  // namespace tarnwick
