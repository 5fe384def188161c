#include "TarnwickHost/Control/TerminalEvents.h"

#include <unistd.h>

#include <array>
#include <ctime>
#include <string>

namespace tarnwick::TerminalEvents {

namespace {

// The beginnings of the main events' log messages.
constexpr std::array<std::string_view, 5> eventPrefixes = {
    "Paired with ",           // a device paired
    "Client connected: ",     // a session started
    "Session ended: ",        // and ended
    "Pairing window closed",  //
    "Saved ",                 // a received file, in Downloads
};

}  // namespace

bool isMainEvent(std::string_view message) {
  for (const auto prefix : eventPrefixes)
    if (message.starts_with(prefix)) return true;
  return false;
}

LogDestination alsoPrintingTo(std::FILE* terminal, LogDestination next) {
  auto log = [terminal, forward = next.log](std::string_view message) {
    if (forward) forward(message);
    if (!isMainEvent(message)) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char time[16] = "";
    if (::localtime_r(&now, &local)) std::strftime(time, sizeof time, "%H:%M:%S ", &local);
    // One call a line, so lines from several threads never interleave.
    const std::string line = std::string(time) + std::string(message) + "\n";
    std::fputs(line.c_str(), terminal);
    std::fflush(terminal);
  };
  return {std::move(log), std::move(next.logSampled)};
}

LogDestination forStandardError(LogDestination next) {
  if (::isatty(STDERR_FILENO) != 1) return next;
  return alsoPrintingTo(stderr, std::move(next));
}

}  // namespace tarnwick::TerminalEvents
