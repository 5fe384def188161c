#include "TarnwickHost/Streaming/EncoderCapacityProcess.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Platform/Process/Command.h"

namespace tarnwick::EncoderCapacityProcess {

namespace {

// The copy's own lines start with these; anything else it printed (an
// encoder library's notes on standard error) is not ours and is skipped.
constexpr std::string_view logPrefix = "tarnwick-capacity-log ";
constexpr std::string_view resultPrefix = "tarnwick-capacity-result ";

}  // namespace

std::string logOutput(std::string_view line) {
  std::string out(logPrefix);
  for (char c : line) out += c == '\n' ? ' ' : c;
  return out + "\n";
}

std::string resultOutput(std::optional<double> megapixelsPerSecond) {
  if (!megapixelsPerSecond) return {};
  char line[64];
  std::snprintf(line, sizeof line, "%.17g", *megapixelsPerSecond);
  return std::string(resultPrefix) + line + "\n";
}

Output parse(std::string_view printed) {
  Output output;
  while (!printed.empty()) {
    const auto end = printed.find('\n');
    const std::string_view line = printed.substr(0, end);
    printed = end == std::string_view::npos ? std::string_view() : printed.substr(end + 1);
    if (line.starts_with(logPrefix)) {
      output.logLines.emplace_back(line.substr(logPrefix.size()));
    } else if (line.starts_with(resultPrefix)) {
      const std::string text(line.substr(resultPrefix.size()));
      char* rest = nullptr;
      const double value = std::strtod(text.c_str(), &rest);
      if (rest != text.c_str() && *rest == '\0' && std::isfinite(value) && value > 0)
        output.megapixelsPerSecond = value;
    }
  }
  return output;
}

std::optional<double> measureInCopy(const std::filesystem::path& program,
                                    const std::function<void(std::string_view)>& log) {
  const CommandResult result = runCommand({program.string(), std::string(argument)}, timeLimit);
  const Output output = parse(result.output);
  if (log)
    for (const auto& line : output.logLines) log(line);
  if (!result.succeeded()) return std::nullopt;
  return output.megapixelsPerSecond;
}

}  // namespace tarnwick::EncoderCapacityProcess
