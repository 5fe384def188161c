/*
 * Starts helper programs by fork and exec, reads their output line by line through a pipe, and
 * ends them. Every child leads a process group of its own, so stop() can signal it together with
 * whatever it spawned in that group. A pid_ of -1 means there is nothing to stop and a stdoutFd_
 * of -1 nothing to read; stop() and a move leave both that way, so stopping again does nothing.
 */
#include "tests/Support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>

namespace tarnwick::testing {

ChildProcess::ChildProcess(std::vector<std::string> argv, bool captureStdout) {
  int pipeFds[2] = {-1, -1};
  if (captureStdout && ::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::setpgid(0, 0);
    // A test that crashes or is killed must not leave its servers running.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The duplicate does not carry O_CLOEXEC, so it stays open across exec while both original
    // pipe ends close.
    if (captureStdout) ::dup2(pipeFds[1], STDOUT_FILENO);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);
  // With the parent's write end still open, read() would never report the end of the output.
  if (captureStdout) {
    ::close(pipeFds[1]);
    stdoutFd_ = pipeFds[0];
  }
}

ChildProcess::~ChildProcess() { stop(); }

// The members start at their defaults, so the assignment's stop() finds nothing to end.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    stdoutFd_ = std::exchange(other.stdoutFd_, -1);
    buffered_ = std::move(other.buffered_);
  }
  return *this;
}

std::string ChildProcess::readLine(std::chrono::milliseconds timeout) {
  return readLineFrom(stdoutFd_, buffered_, timeout);
}

std::string readLineFrom(int fd, std::string& buffered, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Text already buffered is served before the deadline or the descriptor is looked at. After
    // one read of "a\nb\nc", two calls return "a" and "b" without polling, and "c" waits for its
    // line feed.
    if (auto nl = buffered.find('\n'); nl != std::string::npos) {
      std::string line = buffered.substr(0, nl);
      buffered.erase(0, nl + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (fd < 0 || left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    char chunk[512];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return {};
    buffered.append(chunk, static_cast<std::size_t>(n));
  }
}

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  return ::waitpid(pid_, nullptr, WNOHANG) == 0;
}

void ChildProcess::stop() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    bool exited = false;
    // 100 tries 20 ms apart give the child about two seconds to act on SIGTERM.
    for (int i = 0; i < 100 && !exited; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
        exited = true;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!exited) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  if (stdoutFd_ >= 0) ::close(stdoutFd_);
  stdoutFd_ = -1;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check, so even a zero timeout tests the condition once.
  return condition();
}

TemporaryFolder::TemporaryFolder(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp() replaces the six X's in place, so the string then holds the real name.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  // With an error code remove_all() reports failures there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace tarnwick::testing
