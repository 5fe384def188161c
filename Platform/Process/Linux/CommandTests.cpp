// Commands run from argument vectors: output is read while they run, kept to
// its bound, and a program that overstays is killed.
#include <gtest/gtest.h>

#include "Platform/Process/Command.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

TEST(Command, ArgumentsReachTheProgramUnchangedAndNoShellSeesThem) {
  const auto r = runCommand({"printf", "%s|", "a b", "$(echo injected)", "'q'"}, 5s);
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.output, "a b|$(echo injected)|'q'|");
}

TEST(Command, AProgramWritingMoreThanAPipeHoldsFinishesAndItsOutputIsBounded) {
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
  EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace tarnwick
