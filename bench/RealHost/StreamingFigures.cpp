/*
 * Prints a fixed-width table of two runs' figures, a line for each figure, and reads the load
 * average that such a run records. The table function picks a goal for each figure and leaves the
 * ratio and the verdict to row. The column widths in row, in the heading and in the load line have
 * to stay equal for the table to line up.
 */
#include "bench/RealHost/StreamingFigures.h"

#include <cstdio>
#include <fstream>

namespace tarnwick::bench {

namespace {

// With none the ratio is printed without a verdict; with noRatio the two figures stand alone.
enum class Goal { none, atLeast, atMost, noRatio };

constexpr double goalMargin = 0.10;

void row(const char* name, double x11, double gnome, Goal goal = Goal::none) {
  std::printf("%-34s %9.2f %9.2f", name, x11, gnome);
  // A zero X11 figure also ends the row here, which keeps the division below from dividing by
  // zero.
  if (goal == Goal::noRatio || x11 <= 0) {
    std::printf("\n");
    return;
  }
  // For example, 120 on X11 and 110 on GNOME give 0.92, which meets "at least 0.90".
  const double ratio = gnome / x11;
  std::printf(" %9.2f", ratio);
  if (goal == Goal::atLeast)
    std::printf("   at least %.2f: %s", 1 - goalMargin, ratio >= 1 - goalMargin ? "met" : "missed");
  if (goal == Goal::atMost)
    std::printf("   at most %.2f: %s", 1 + goalMargin, ratio <= 1 + goalMargin ? "met" : "missed");
  std::printf("\n");
}

}  // namespace

double loadAverage() {
  // Stays 0 if the file cannot be opened.
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

void printDesktopsSideBySide(const StreamingFigures& x11, const StreamingFigures& gnome) {
  std::printf(
      "\nGNOME beside X11, one run (GNOME's capture-to-packet starts when mutter's picture reaches the host):\n");
  std::printf("%-34s %9s %9s %9s   %s\n", "", "X11", "GNOME", "GNOME/X11", "goal");
  row("session's frame rate", x11.sessionFps, gnome.sessionFps);
  row("frames a second received", x11.receivedFps, gnome.receivedFps, Goal::atLeast);
  row("frames a second decoded", x11.decodedFps, gnome.decodedFps, Goal::atLeast);
  row("host CPU per frame (ms)", x11.cpuPerFrame, gnome.cpuPerFrame, Goal::atMost);
  row("host CPU, screen unchanged (ms/s)", x11.idleCpuPerSecond, gnome.idleCpuPerSecond);
  row("host CPU per frame beyond it (ms)", x11.cpuPerFrameBeyondIdle, gnome.cpuPerFrameBeyondIdle, Goal::atMost);
  row("helpers' CPU per frame (ms)", x11.helpersCpuPerFrame, gnome.helpersCpuPerFrame, Goal::noRatio);
  row("capture to packet p50 (ms)", x11.toPacketP50, gnome.toPacketP50, Goal::atMost);
  row("capture to packet p99 (ms)", x11.toPacketP99, gnome.toPacketP99, Goal::atMost);
  row("capture to decoded p50 (ms)", x11.toDecodedP50, gnome.toDecodedP50);
  row("capture to decoded p99 (ms)", x11.toDecodedP99, gnome.toDecodedP99);
  row("content's pictures a second", x11.contentFps, gnome.contentFps);
  // Both loads share one column, so they are formatted as text, which row cannot take.
  const auto range = [](const StreamingFigures& f) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f-%.1f", f.loadBefore, f.loadAfter);
    return std::string(text);
  };
  std::printf("%-34s %9s %9s\n", "load average (1 min), start-end", range(x11).c_str(), range(gnome).c_str());
}

}  // namespace tarnwick::bench
