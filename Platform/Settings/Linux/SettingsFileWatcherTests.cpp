// Edits of the settings file by another program are noticed, each burst once;
// other files in the folder are not.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Platform/Settings/Linux/SettingsFileWatcher.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class SettingsFileWatcherTest : public ::testing::Test {
 protected:
  SettingsFileWatcherTest() {
    std::string pattern = (fs::temp_directory_path() / "SettingsFileWatcherTest-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
  }
  ~SettingsFileWatcherTest() override { fs::remove_all(folder_); }

  // Waits until the count reaches `wanted` (or a second passes), then a little
  // longer, so a call too many would show.
  int callsAfter(int wanted) {
    for (auto deadline = std::chrono::steady_clock::now() + 1s;
         calls_ < wanted && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(SettingsFileWatcher::settleTime * 3);
    return calls_;
  }
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  fs::path folder_;
  std::atomic<int> calls_{0};
};

TEST_F(SettingsFileWatcherTest, EachWayOfChangingTheFileIsNoticedOnce) {
  const fs::path file = folder_ / "config" / "host.settings";
  SettingsFileWatcher watcher(file, [this] { ++calls_; });
  ASSERT_TRUE(watcher.watching());
  EXPECT_TRUE(fs::is_directory(file.parent_path()));

  write(file, "{}");  // created
  EXPECT_EQ(callsAfter(1), 1);
  write(file, "{\"a\":1}");  // written in place
  write(file, "{\"a\":2}");  // in the same burst
  EXPECT_EQ(callsAfter(2), 2);
  write(folder_ / "config" / "host.settings.new", "{}");
  fs::rename(folder_ / "config" / "host.settings.new", file);  // replaced, as editors and the store do
  EXPECT_EQ(callsAfter(3), 3);
  fs::remove(file);
  EXPECT_EQ(callsAfter(4), 4);
  write(folder_ / "config" / "other.settings", "{}");  // another file
  write(folder_ / "config" / "host.settings.lock", "");
  EXPECT_EQ(callsAfter(5), 4);
}

}  // namespace
}  // namespace tarnwick
