// The main events reach the terminal, one line each; other messages only the log.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "TarnwickHost/Control/TerminalEvents.h"

namespace tarnwick {
namespace {

// The table drives both checks: isMainEvent is asked about each message directly, and the same
// message goes through the destination, so the choice and the printing can't drift apart
// unnoticed.
TEST(TerminalEventsTest, OnlyTheMainEventsArePrintedAndEveryMessageIsLogged) {
  // A temporary file stands in for the terminal, since alsoPrintingTo writes to whatever stream it
  // is given and the test has to read the output back.
  std::FILE* terminal = std::tmpfile();
  ASSERT_NE(terminal, nullptr);
  std::vector<std::string> logged;
  const LogDestination destination =
      TerminalEvents::alsoPrintingTo(terminal, {[&](std::string_view m) { logged.emplace_back(m); }, nullptr});
  // Some pairs differ in little: the pairing window's closing is printed but its opening is not,
  // and a saved file is printed but a failed save is not.
  const std::vector<std::pair<std::string, bool>> messages = {
      {"Paired with Ann's iPad (D1) from 192.168.1.20:50000", true},
      {"Client connected: Ann's iPad from 192.168.1.20:50001", true},
      {"Session ended: closed by client", true},
      {"Pairing window opened", false},
      {"Pairing window closed", true},
      {"Saved notes.txt from Ann's iPad (19 KB)", true},
      {"Couldn't save notes.txt from Ann's iPad: No space left on device", false},
      {"Listening on port 47800; log file /home/ann/.local/state/TarnwickHost/TarnwickHost.log", false},
      {"Streaming 2420x1668 at 60 fps", false},
  };
  std::string expected;
  for (const auto& [message, printed] : messages) {
    EXPECT_EQ(TerminalEvents::isMainEvent(message), printed) << message;
    destination.log(message);
    if (printed) expected += message + "\n";
  }
  std::vector<std::string> all;
  for (const auto& m : messages) all.push_back(m.first);
  EXPECT_EQ(logged, all);

  // Going back to the start is also what permits reading after writing on the same stream.
  std::rewind(terminal);
  std::string text;
  char chunk[512];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, terminal)) > 0;) text.append(chunk, n);
  std::fclose(terminal);
  // Each line starts with the time of day.
  EXPECT_EQ(std::regex_replace(text, std::regex("(^|\n)[0-9]{2}:[0-9]{2}:[0-9]{2} "), "$1"), expected) << text;
}

}  // namespace
}  // namespace tarnwick
