// A keyring that waits for a person to unlock it (its prompt left open)
// stops nothing: the host shows its pairing window, listens on its port
// (RunningHost waits for both) and quits on SIGTERM, while the keychain's
// question is still unanswered.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/Support/RunningHost.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::RunningHost;

TEST(HostKeyringPromptTest, AnOpenPromptDoesNotStopTheListenerOrQuitting) {
  testing::TemporaryFolder folder("HostKeyringPromptTest");
  const std::filesystem::path prompted = std::filesystem::path(folder.path()) / "prompted";
  RunningHost::Options options;
  options.audioPlugIn = false;
  options.keyringCommand = {"/usr/bin/python3", TARNWICK_UNANSWERED_KEYRING, prompted.string()};
  RunningHost host(options);  // throws when the pairing code or the listener does not come
  EXPECT_TRUE(testing::waitUntil([&] { return std::filesystem::exists(prompted); }, 10s))
      << "the keyring was never asked to unlock:\n"
      << host.logText();
  EXPECT_EQ(host.logText().find("pairing identity"), std::string::npos) << host.logText();

  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(host.stop(10s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
  EXPECT_NE(host.logText().find(" Quit requested\n"), std::string::npos) << host.logText();
  EXPECT_EQ(host.sanitizerReports(), "");
}

}  // namespace
}  // namespace tarnwick
