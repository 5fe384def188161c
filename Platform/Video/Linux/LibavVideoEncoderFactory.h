#pragma once
// The Linux encoder backend: libavcodec's hardware encoders (VAAPI, NVENC,
// QSV) where their device is present and they open, else libx264 / libx265.
// Creation opens each candidate once to learn whether it works; a hardware
// encoder that failed to open is not tried again in this process for the
// same size and mode.

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "Base/LogSink.h"
#include "Platform/Video/Linux/LibavEncoder.h"
#include "Platform/Video/VideoEncoderFactory.h"

namespace tarnwick {

class LibavVideoEncoderFactory final : public VideoEncoderFactory {
 public:
  struct Options {
    // Receives one line naming the encoder a session uses (may be null).
    LogSink* log = nullptr;
    // Only these encoder names are tried, in candidate order (empty: all).
    std::vector<std::string> only;
  };

  LibavVideoEncoderFactory();
  explicit LibavVideoEncoderFactory(Options options);
  VideoEncoderCreation createSession(const VideoEncoderSpecification& specification) override;

 private:
  using FailureKey = std::tuple<std::string, int, int, bool>;
  Options options_;
  std::mutex lock_;  // guards failedHardware_
  std::set<FailureKey> failedHardware_;
};

}  // namespace tarnwick
