#pragma once
// The start-up finding of the hardware encoders and the encoder capacity
// measurement, in a short-lived copy of the host program. Hardware drivers
// load their libraries and the measurement opens an encoder at 1920 x 1080
// and hands it 90 pictures: with software HEVC that peaks at about 130 MB,
// and the encoder libraries keep tables for the rest of their process's
// life, so in the host's own process much of it would stay resident for
// good. The copy, started with `argument`, prints its log lines, the
// hardware encoders that opened and its figure on standard output and exits.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwickHost/Streaming/EncoderCapacityProbe.h"

namespace tarnwick::EncoderCapacityProcess {

inline constexpr std::string_view argument = "--measure-encoder-capacity";
// A copy that takes longer is killed and gives no figure.
inline constexpr std::chrono::seconds timeLimit{300};

// In the copy: the line printed for one of its log lines, for the hardware
// encoders that opened, and for its result (nothing when there is no
// figure).
std::string logOutput(std::string_view line);
std::string hardwareOutput(const std::vector<VideoEncoding::HardwareEncoder>& encoders);
std::string resultOutput(std::optional<double> megapixelsPerSecond);
// All of what the copy prints for its finding.
std::string findingOutput(const EncoderCapacityProbe::Finding& finding);

// What a copy printed: its log lines, and its finding.
struct Output {
  std::vector<std::string> logLines;
  std::vector<VideoEncoding::HardwareEncoder> hardwareEncoders;
  std::optional<double> megapixelsPerSecond;
};
Output parse(std::string_view printed);

// In the host: runs `program argument` to its end, hands each log line it
// printed to `log`, and returns its finding; nothing found (no hardware
// encoder, no figure) when the copy could not start, failed or ran out of
// time.
EncoderCapacityProbe::Finding measureInCopy(const std::filesystem::path& program,
                                            const std::function<void(std::string_view)>& log);

}  // namespace tarnwick::EncoderCapacityProcess
