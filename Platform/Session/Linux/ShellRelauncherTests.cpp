// The real /bin/sh waits for the watched process to exit, then runs the
// program, whose hostile path never becomes script text.
#include <gtest/gtest.h>

#include <thread>

#include "Platform/Process/Command.h"
#include "Platform/Session/Linux/ShellRelauncher.h"
#include "Platform/Session/Linux/Testing/MarkerProgram.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::MarkerProgram;

TEST(ShellRelauncher, ReopensTheProgramOnlyAfterTheWatchedProcessExited) {
  MarkerProgram program;
  ChildProgram watched;
  ASSERT_TRUE(watched.start({"sleep", "30"}));
  ShellRelauncher relauncher(program.program(), watched.pid());
  ASSERT_EQ(relauncher.reopenAfterExit(), std::nullopt);

  // The watcher has checked a few times by now and must still be waiting.
  std::this_thread::sleep_for(700ms);
  EXPECT_FALSE(program.ran());
  watched.stop();  // exits and is reaped, so its id is gone
  EXPECT_EQ(program.startedAs(5s), program.program().string());
  EXPECT_FALSE(program.injectedCommandRan());
}

TEST(ShellRelauncher, AShellThatCannotStartIsReported) {
  ShellRelauncher missingShell("/usr/bin/TarnwickHost", ::getpid(), "/nonexistent/sh");
  const auto error = missingShell.reopenAfterExit();
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("/nonexistent/sh"), std::string::npos) << *error;

  EXPECT_TRUE(ShellRelauncher("", ::getpid()).reopenAfterExit().has_value());
}

}  // namespace
}  // namespace tarnwick
