#pragma once
// Reopens the program through /bin/sh: a detached shell that checks every
// 0.2 seconds whether the watched process still exists and, once it is gone,
// runs the program's executable in its place. The process id and the path
// reach the shell as positional arguments, never as part of the script text.

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Session/Relauncher.h"

namespace tarnwick {

class ShellRelauncher final : public Relauncher {
 public:
  // Waits for `watched` (this process unless told otherwise) to exit.
  explicit ShellRelauncher(std::filesystem::path program, pid_t watched = ::getpid(), std::string shell = "/bin/sh");

  std::optional<std::string> reopenAfterExit() override;

  // The shell's argument vector.
  std::vector<std::string> command() const;

 private:
  std::filesystem::path program_;
  pid_t watched_;
  std::string shell_;
};

}  // namespace tarnwick
