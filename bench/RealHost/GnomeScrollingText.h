#pragma once
// The scrolling text of the streaming benchmark on GNOME: the
// WaylandScrollingText program (tests/Support) full-screen on one monitor,
// drawing at the display's rate with the text moved on by the same rows
// with every picture, and how fast it draws.

#include <string>

#include "tests/Support/ChildProcess.h"

namespace tarnwick::bench {

class GnomeScrollingText {
 public:
  // Starts the window on the monitor `connector` and waits until it is
  // drawn. Throws std::runtime_error when it isn't within 20 s.
  GnomeScrollingText(const std::string& connector, int rowsPerPicture);

  // Starts counting the pictures drawn again.
  void restart();
  // Pictures drawn a second since restart(), from the program's reports
  // (one a second).
  double picturesPerSecond();

 private:
  struct Report {
    double pictures = 0;
    double milliseconds = 0;
  };
  Report latest();  // the newest report the program has printed

  testing::ChildProcess window_;
  Report start_;
  Report last_;
};

}  // namespace tarnwick::bench
