// Commands run from argument vectors: output is read while they run, kept to
// its bound, and a program that overstays is killed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "Platform/Process/Command.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// printf reuses its format until the arguments run out, so "%s|" gives one field ending in a bar
// for each of the three arguments. A shell in between would have turned $(echo injected) into
// injected and dropped the quotes around q.
TEST(Command, ArgumentsReachTheProgramUnchangedAndNoShellSeesThem) {
  const auto r = runCommand({"printf", "%s|", "a b", "$(echo injected)", "'q'"}, 5s);
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.output, "a b|$(echo injected)|'q'|");
}

TEST(Command, AProgramWritingMoreThanAPipeHoldsFinishesAndItsOutputIsBounded) {
  // A Linux pipe holds 64 KiB by default, so a parent that waited for the exit before reading
  // would leave head blocked on its write until the 20 s limit. Status 3 shows that the script
  // reached its last command although just 1000 bytes were kept.
  const auto r = runCommand({"sh", "-c", "head -c 1000000 /dev/zero; echo failed >&2; exit 3"}, 20s, 1000);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_EQ(r.output.size(), 1000u);
}

TEST(Command, MissingProgramsAndTimeOutsAreFailures) {
  EXPECT_FALSE(runCommand({"/nonexistent/program"}, 5s).succeeded());
  const auto slow = runCommand({"sleep", "30"}, 200ms);
  EXPECT_TRUE(slow.timedOut);
  EXPECT_FALSE(slow.succeeded());
}

TEST(ChildProgram, RunsUntilStopped) {
  ChildProgram child;
  ASSERT_TRUE(child.start({"sleep", "30"}));
  EXPECT_TRUE(child.running());
  const pid_t pid = child.pid();
  child.stop();
  EXPECT_FALSE(child.running());
  // Signal 0 delivers nothing and merely asks whether the pid exists. A zombie still exists, so
  // this holds only if stop() has also reaped the child.
  EXPECT_NE(::kill(pid, 0), 0);
}

// Our descriptors without close-on-exec (Asio's sockets are made so) stay
// ours: a child holding the listener would keep its port bound.
TEST(Command, ProgramsGetOnlyTheStandardStreams) {
  // pipe() sets no close-on-exec flag, so both ends would pass through exec unless the launcher
  // closes them.
  int inheritable[2];
  ASSERT_EQ(::pipe(inheritable), 0);
  const std::string probe = "test -e /proc/self/fd/" + std::to_string(inheritable[0]) + " && echo kept || echo closed";
  EXPECT_EQ(runCommand({"sh", "-c", probe}, 5s).output, "closed\n");

  const auto folder = std::filesystem::temp_directory_path() / ("child-fds-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto answer = folder / "answer";
  ChildProgram child;
  // The answer is written under a temporary name and then renamed, so once the file exists it is
  // complete. The final sleep keeps the program alive until stop().
  ASSERT_TRUE(child.start(
      {"sh", "-c",
       probe + " > " + answer.string() + ".tmp; mv " + answer.string() + ".tmp " + answer.string() + "; sleep 30"}));
  // Waits at most 250 × 20 ms = 5 s; if no answer comes, `written` stays empty and the comparison
  // fails.
  for (int i = 0; i < 250 && !std::filesystem::exists(answer); ++i) std::this_thread::sleep_for(20ms);
  child.stop();
  std::string written;
  std::ifstream(answer) >> written;
  EXPECT_EQ(written, "closed");
  std::filesystem::remove_all(folder);
  ::close(inheritable[0]);
  ::close(inheritable[1]);
}

TEST(StartDetached, TheProgramGetsItsArgumentsUnchangedAndIsNotOurChild) {
  const auto folder = std::filesystem::temp_directory_path() / ("detached-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto marker = folder / "marker";
  // The program writes its arguments and its parent's id once it has been adopted.
  ASSERT_EQ(startDetached({"sh", "-c", "sleep 0.1; printf '%s|' \"$1\" \"$PPID\" > \"$2.tmp\"; mv \"$2.tmp\" \"$2\"",
                           "sh", "a b $(echo injected)", marker.string()}),
            std::nullopt);
  for (int i = 0; i < 250 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(20ms);
  std::string written;
  std::ifstream input(marker);
  std::getline(input, written);
  // For a parent id of 1 the line reads "a b $(echo injected)|1|": up to and including the first
  // bar is the argument, and the rest, "1|", is the parent's id.
  EXPECT_EQ(written.substr(0, written.find('|') + 1), "a b $(echo injected)|");
  EXPECT_NE(written.substr(written.find('|') + 1), std::to_string(::getpid()) + "|");
  std::filesystem::remove_all(folder);

  const auto missing = startDetached({"/nonexistent/program"});
  // Stops the test here when no error came back, since the next line dereferences it.
  ASSERT_TRUE(missing.has_value());
  EXPECT_NE(missing->find("No such file or directory"), std::string::npos) << *missing;
}

}  // namespace
}  // namespace tarnwick
