/*
 * Carries an encoder finding from a child process to its parent as plain text. The output
 * functions turn log messages, encoder names and the figure into lines that each start with a
 * known prefix, and parse turns such lines back into values, so both directions must change
 * together. measureInCopy runs the child, parses its output, passes on the log lines and then
 * keeps or drops the finding by how the child ended.
 */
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
// No trailing space, unlike the other two: an empty encoder list prints this word alone, and parse
// accepts that too.
constexpr std::string_view hardwarePrefix = "tarnwick-capacity-hardware";

// One hardware encoder as printed: "<codec>:<encoder name>".
std::optional<VideoEncoding::HardwareEncoder> hardwareEncoder(std::string_view word) {
  const auto colon = word.find(':');
  // The first colon splits the word, so "hevc:" (nothing after it) and "av1" (no colon) both give
  // none.
  if (colon == std::string_view::npos || colon + 1 == word.size()) return std::nullopt;
  const std::string_view codec = word.substr(0, colon);
  for (const VideoCodec candidate : {VideoCodec::hevc, VideoCodec::h264})
    if (codec == name(candidate)) return VideoEncoding::HardwareEncoder{candidate, std::string(word.substr(colon + 1))};
  return std::nullopt;
}

}  // namespace

std::string logOutput(std::string_view line) {
  std::string out(logPrefix);
  // parse splits at newlines, so one inside a message would cut it in two and the second half
  // would lose its prefix.
  for (char c : line) out += c == '\n' ? ' ' : c;
  return out + "\n";
}

std::string hardwareOutput(const std::vector<VideoEncoding::HardwareEncoder>& encoders) {
  std::string out(hardwarePrefix);
  for (const auto& encoder : encoders) {
    out += ' ';
    out += name(encoder.codec);
    out += ':';
    // Spaces separate encoders on the line, so a name "a b" is printed, and read back, as "a_b".
    for (char c : encoder.name) out += c == ' ' || c == '\n' ? '_' : c;
  }
  return out + "\n";
}

std::string findingOutput(const EncoderCapacityProbe::Finding& finding) {
  return hardwareOutput(finding.hardwareEncoders) + resultOutput(finding.megapixelsPerSecond);
}

std::string resultOutput(std::optional<double> megapixelsPerSecond) {
  if (!megapixelsPerSecond) return {};
  char line[64];
  // Seventeen significant digits are enough for a double to read back as exactly the same value.
  std::snprintf(line, sizeof line, "%.17g", *megapixelsPerSecond);
  return std::string(resultPrefix) + line + "\n";
}

Output parse(std::string_view printed) {
  Output output;
  while (!printed.empty()) {
    const auto end = printed.find('\n');
    const std::string_view line = printed.substr(0, end);
    // A last line without a newline is still parsed; emptying the view then ends the loop.
    printed = end == std::string_view::npos ? std::string_view() : printed.substr(end + 1);
    if (line.starts_with(logPrefix)) {
      output.logLines.emplace_back(line.substr(logPrefix.size()));
    } else if (line == hardwarePrefix || line.starts_with(std::string(hardwarePrefix) + " ")) {
      std::string_view words = line.substr(hardwarePrefix.size());
      while (!words.empty()) {
        const auto space = words.find(' ');
        if (auto encoder = hardwareEncoder(words.substr(0, space))) output.hardwareEncoders.push_back(*encoder);
        words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
      }
    } else if (line.starts_with(resultPrefix)) {
      // strtod needs a terminated string, which a view into the output is not.
      const std::string text(line.substr(resultPrefix.size()));
      char* rest = nullptr;
      const double value = std::strtod(text.c_str(), &rest);
      // Requires a number that fills the whole rest of the line: "12x" stops at the x and is
      // ignored, leaving any earlier figure in place.
      if (rest != text.c_str() && *rest == '\0' && std::isfinite(value) && value > 0)
        output.megapixelsPerSecond = value;
    }
  }
  return output;
}

EncoderCapacityProbe::Finding measureInCopy(const std::filesystem::path& program,
                                            const std::function<void(std::string_view)>& log) {
  const CommandResult result = runCommand({program.string(), std::string(argument)}, timeLimit);
  Output output = parse(result.output);
  // Done before the success check, so a failed copy's messages are still logged.
  if (log)
    for (const auto& line : output.logLines) log(line);
  // A copy that failed may have failed in a hardware encoder: none is used.
  if (!result.succeeded()) return {};
  return {std::move(output.hardwareEncoders), output.megapixelsPerSecond};
}

}  // namespace tarnwick::EncoderCapacityProcess
