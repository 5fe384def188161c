#pragma once
// The figures of one streaming run that the benchmark puts side by side
// when it streams from both desktops in one invocation, and that table:
// GNOME's figures beside X11's with their ratio and the goal of each (GNOME
// within 10 % of X11: frames a second at least 0.90 of X11's, CPU per frame
// and capture-to-packet at most 1.10 of X11's).

#include <string>

namespace tarnwick::bench {

struct StreamingFigures {
  double receivedFps = 0;
  double decodedFps = 0;
  double cpuPerFrame = 0;            // the host process, ms
  double idleCpuPerSecond = 0;       // the host process with the screen unchanged, ms a second
  double cpuPerFrameBeyondIdle = 0;  // ms: cpuPerFrame less the idle share of each frame
  double helpersCpuPerFrame = 0;     // the host's child processes together, ms
  double toPacketP50 = 0;            // capture to packet, ms
  double toPacketP99 = 0;
  double toDecodedP50 = 0;  // capture to decoded, ms
  double toDecodedP99 = 0;
  double contentFps = 0;  // pictures the moving content drew a second
  double sessionFps = 0;  // the rate the session was set to
  double loadBefore = 0;  // the machine's one-minute load average at the window's start and end
  double loadAfter = 0;
};

// The one-minute load average now.
double loadAverage();

// GNOME's figures beside X11's, with their ratio.
void printDesktopsSideBySide(const StreamingFigures& x11, const StreamingFigures& gnome);

}  // namespace tarnwick::bench
