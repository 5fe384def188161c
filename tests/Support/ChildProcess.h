#pragma once
// Child processes for tests that need a real server (a bus, a sound server,
// an X server): started with an argument vector, optionally with stdout
// captured, and stopped (SIGTERM, then SIGKILL) when the object goes away.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tarnwick::testing {

class ChildProcess {
 public:
  ChildProcess() = default;
  // Starts `argv`; with `captureStdout` its standard output is readable
  // through readLine(). Throws std::runtime_error when it can't start.
  explicit ChildProcess(std::vector<std::string> argv, bool captureStdout = false);
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;

  // One line of the child's output without its line feed; empty on time-out or end.
  std::string readLine(std::chrono::milliseconds timeout);
  bool running();
  void stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdoutFd_ = -1;
  std::string buffered_;
};

// One line from `fd` without its line feed, keeping what follows it in
// `buffered`; empty on time-out or end.
std::string readLineFrom(int fd, std::string& buffered, std::chrono::milliseconds timeout);

// Polls `condition` every 20 ms until it holds or `timeout` passes.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// A fresh empty folder under $TMPDIR, removed by the destructor.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& prefix);
  ~TemporaryFolder();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tarnwick::testing
