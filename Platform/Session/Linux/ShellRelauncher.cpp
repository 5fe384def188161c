/*
 * Passes a waiting script to a detached shell and returns any start error to the caller.
 */
#include "Platform/Session/Linux/ShellRelauncher.h"

#include <unistd.h>

#include "Platform/Process/Command.h"

namespace tarnwick {

namespace {
// $1 is the process to wait for, $2 the program to open.
constexpr const char* waitThenReopen = "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; exec \"$2\"";
}  // namespace

ShellRelauncher::ShellRelauncher(std::filesystem::path program, pid_t watched, std::string shell)
    : program_(std::move(program)), watched_(watched), shell_(std::move(shell)) {}

std::vector<std::string> ShellRelauncher::command() const {
  // With -c, the argument after the script becomes $0, so "sh" fills that place and the process id
  // lands in $1.
  return {shell_, "-c", waitThenReopen, "sh", std::to_string(watched_), program_.string()};
}

std::optional<std::string> ShellRelauncher::reopenAfterExit() {
  // An empty or relative path is refused before any shell starts.
  if (!program_.is_absolute()) return "the program's path is unknown";
  return startDetached(command());
}

}  // namespace tarnwick
