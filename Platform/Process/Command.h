#pragma once
// Running other programs: always from an argument vector (never a shell
// string), with standard output and error read while the program runs (so a
// chatty program cannot fill the pipe and stall both sides), kept up to a
// bound, and a time limit after which the program is killed.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

struct CommandResult {
  // The exit status, or -1 when the program could not start, was killed by a
  // signal or ran out of time.
  int exitStatus = -1;
  bool timedOut = false;
  // Standard output and error together, at most the bound given.
  std::string output;
  bool succeeded() const { return exitStatus == 0; }
};

CommandResult runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         std::size_t maximumOutput = 64 * 1024);

// Starts a program that lives on its own: in a new session, not a child of
// this process (so it outlives it and never becomes a zombie here), with
// standard input from /dev/null, no descriptor of this process but standard
// output and error, and the default signal mask and dispositions. Returns the
// error's text when it could not be started.
std::optional<std::string> startDetached(const std::vector<std::string>& argv);

// A program kept running as a child of this process: started from an argument
// vector in its own process group, told to stop with SIGTERM (then SIGKILL),
// and reaped. It is also stopped when this process dies.
class ChildProgram {
 public:
  ChildProgram() = default;
  ~ChildProgram() { stop(); }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // False when it could not be started.
  bool start(const std::vector<std::string>& argv);
  bool running();
  // Stops it and waits up to `grace` before killing it.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(2));
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace tarnwick
