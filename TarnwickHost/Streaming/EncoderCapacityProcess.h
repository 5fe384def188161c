#pragma once
// The encoder capacity measurement in a short-lived copy of the host
// program. The measurement opens an HEVC encoder at 1920 x 1080 and hands it
// 90 pictures: with a software encoder that peaks at about 130 MB, and the
// encoder library keeps tables for the rest of its process's life, so in the
// host's own process much of it would stay resident for good. The copy,
// started with `argument`, prints its log lines and its figure on standard
// output and exits.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::EncoderCapacityProcess {

inline constexpr std::string_view argument = "--measure-encoder-capacity";
// A copy that takes longer is killed and gives no figure.
inline constexpr std::chrono::seconds timeLimit{300};

// In the copy: the line printed for one of its log lines, and for its
// result (nothing when there is no figure).
std::string logOutput(std::string_view line);
std::string resultOutput(std::optional<double> megapixelsPerSecond);

// What a copy printed: its log lines, and its figure when it printed one.
struct Output {
  std::vector<std::string> logLines;
  std::optional<double> megapixelsPerSecond;
};
Output parse(std::string_view printed);

// In the host: runs `program argument` to its end, hands each log line it
// printed to `log`, and returns its figure; none when the copy could not
// start, failed, ran out of time or printed none.
std::optional<double> measureInCopy(const std::filesystem::path& program,
                                    const std::function<void(std::string_view)>& log);

}  // namespace tarnwick::EncoderCapacityProcess
