#pragma once
// The host's main events on a terminal: when standard error is one, the
// program entry has the log also print them there, one line each (a device
// paired, a session started or ended, the pairing window closed, a file
// received), so a user who started the host from a shell sees what happens
// without reading the log file. They are picked from the log's messages,
// which every one of them passes; the log itself is unchanged.

#include <cstdio>
#include <string_view>

#include "TarnwickHost/Control/Log.h"

namespace tarnwick::TerminalEvents {

// Whether a log message is one of the main events.
bool isMainEvent(std::string_view message);

// A destination that passes every message on to `next` and also writes the
// main events to `terminal` as "HH:MM:SS message\n" (local time).
LogDestination alsoPrintingTo(std::FILE* terminal, LogDestination next);

// `next`, also printing to standard error when that is a terminal.
LogDestination forStandardError(LogDestination next);

}  // namespace tarnwick::TerminalEvents
