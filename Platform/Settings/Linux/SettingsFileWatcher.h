#pragma once
// Notices when the settings file is changed by another program (an editor,
// `cp`, another instance): inotify on the file's folder, for that file name
// being written, replaced, created or removed. A burst of events (an editor
// saves in several steps) becomes one call, once the file has been quiet for
// `settleTime`. The store re-reads the file on its next read, so the
// observer only needs to read the settings again; the program's own writes
// are noticed too, and read back unchanged.
//
// Calls come on the watcher's own thread; the destructor stops it and waits.

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace tarnwick {

class SettingsFileWatcher {
 public:
  static constexpr std::chrono::milliseconds settleTime{100};

  // Creates the file's folder when it is missing. When inotify cannot watch
  // it, nothing is ever reported (watching() is false).
  SettingsFileWatcher(std::filesystem::path file, std::function<void()> changed);
  ~SettingsFileWatcher();
  SettingsFileWatcher(const SettingsFileWatcher&) = delete;
  SettingsFileWatcher& operator=(const SettingsFileWatcher&) = delete;

  bool watching() const { return inotify_ >= 0; }

 private:
  void run();
  bool drainEvents();  // whether one named the file

  const std::filesystem::path file_;
  const std::function<void()> changed_;
  int inotify_ = -1;
  int stop_ = -1;  // an eventfd the destructor signals
  std::thread thread_;
};

}  // namespace tarnwick
