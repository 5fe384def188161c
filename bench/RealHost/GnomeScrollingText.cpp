/*
 * Runs the drawing program as a child and turns its reports into a rate. They are running totals,
 * so restart() keeps one as the base and picturesPerSecond() divides the differences.
 */
#include "bench/RealHost/GnomeScrollingText.h"

#include <sstream>
#include <stdexcept>

namespace tarnwick::bench {

using namespace std::chrono_literals;

GnomeScrollingText::GnomeScrollingText(const std::string& connector, int rowsPerPicture)
    : window_({TARNWICK_WAYLAND_SCROLLING_TEXT, connector, std::to_string(rowsPerPicture)}, true) {
  const std::string line = window_.readLine(20s);
  if (line.rfind("shown", 0) != 0) throw std::runtime_error("the scrolling text was not shown on " + connector);
}

GnomeScrollingText::Report GnomeScrollingText::latest() {
  // Lines "drawn N MS"; every one is read, so the program never waits on a full pipe.
  for (std::string line; !(line = window_.readLine(5ms)).empty();) {
    std::istringstream words(line);
    std::string word;
    Report report;
    if (words >> word >> report.pictures >> report.milliseconds && word == "drawn") last_ = report;
  }
  // With nothing new printed, the earlier report stands.
  return last_;
}

void GnomeScrollingText::restart() { start_ = latest(); }

double GnomeScrollingText::picturesPerSecond() {
  const Report end = latest();
  const double seconds = (end.milliseconds - start_.milliseconds) / 1000;
  // From 120 pictures at 2000 ms to 300 at 5000 ms is 180 / 3 = 60; with no new report the span is
  // 0, and so is the rate.
  return seconds > 0 ? (end.pictures - start_.pictures) / seconds : 0;
}

}  // namespace tarnwick::bench
