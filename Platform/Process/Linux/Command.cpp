/*
 * Starts programs in three ways: a bounded run that collects output, a detached launch, and a
 * child that is kept and later stopped. The bounded run drains one pipe until end of file or the
 * deadline, then reaps the program. The detached launch forks twice and learns of a failed exec
 * through a close-on-exec pipe. The bounded run and the kept child each give the program its own
 * process group, so a signal to the negated pid also reaches the helpers it started in that group.
 */
#include "Platform/Process/Command.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "Base/ErrnoText.h"

extern char** environ;

namespace tarnwick {

namespace {

// The pointers borrow from `argv`, which must outlive the result. {"ls", "-l"} gives three
// entries, the last one the null that exec needs.
std::vector<char*> arguments(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

// Polls every 10 ms and tries waitpid before looking at the clock, so a program that has already
// exited is reaped even when the deadline has passed.
bool waitFor(pid_t pid, int& status, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         std::size_t maximumOutput) {
  CommandResult result;
  if (argv.empty()) return result;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  // Only the standard streams go with it: Asio's sockets (the listener among
  // them) are not close-on-exec, and a child holding the listener keeps its
  // port bound after we quit.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own pid, which the kill of `-pid` below
  // relies on.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  auto args = arguments(argv);
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    result.output = "cannot start " + argv[0];
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char chunk[4096];
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // On a poll timeout the loop goes round again, and the check at its top ends the run.
    if (ready <= 0) continue;
    const ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // every writer closed its end
    // Output past the bound is still read but dropped, so the program never blocks on a full pipe.
    // With a bound of 65536 and 65000 bytes held, a 4096-byte chunk adds 536; later chunks add
    // none.
    const std::size_t room = maximumOutput - std::min(maximumOutput, result.output.size());
    result.output.append(chunk, std::min(room, static_cast<std::size_t>(n)));
  }
  ::close(pipeFds[0]);
  int status = 0;
  // A program may close its output before it exits, so it gets two seconds past the deadline: with
  // a 5 s timeout it is killed at about 7 s.
  if (result.timedOut || !waitFor(pid, status, deadline + std::chrono::seconds(2))) {
    result.timedOut = true;
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return result;
  }
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::optional<std::string> startDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return "no program given";
  // Built before the fork, so the child allocates nothing between fork and exec.
  auto args = arguments(argv);
  // The program reports a failed exec through this pipe; a successful exec
  // closes it (close-on-exec) with nothing written.
  int errorPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) return "cannot start " + argv[0] + ": " + errnoText(errno);
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int error = errno;
    ::close(errorPipe[0]);
    ::close(errorPipe[1]);
    return "cannot start " + argv[0] + ": " + errnoText(error);
  }
  if (middle == 0) {
    // The middle process only starts a new session and forks once more, so
    // the program is adopted by init and this process never waits for it.
    ::setsid();
    const pid_t program = ::fork();
    if (program != 0) {
      if (program < 0) {
        const int error = errno;
        (void)!::write(errorPipe[1], &error, sizeof error);
      }
      ::_exit(0);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals stay ignored across exec, so each one is reset here.
    for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
    const int input = ::open("/dev/null", O_RDONLY);
    if (input >= 0 && input != STDIN_FILENO) ::dup2(input, STDIN_FILENO);
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execvp(args[0], args.data());
    // Reached only when exec failed. The pipe is still open because close_range merely marked
    // descriptors to close on exec.
    const int error = errno;
    (void)!::write(errorPipe[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(errorPipe[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  // Blocks until the program's exec succeeds or fails, as the program holds the last write end.
  // End of file reads as 0 bytes and means success.
  while ((n = ::read(errorPipe[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(errorPipe[0]);
  if (n == static_cast<ssize_t>(sizeof error)) return "cannot start " + argv[0] + ": " + errnoText(error);
  return std::nullopt;
}

bool ChildProgram::start(const std::vector<std::string>& argv) {
  stop();
  if (argv.empty()) return false;
  auto args = arguments(argv);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would come; a changed parent
    // pid reveals that.
    if (::getppid() != parent) ::_exit(127);
    // Only the standard streams go with it, as with runCommand.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  // Both sides call setpgid, so the group exists before stop() can signal it, whichever process
  // runs first.
  pid_ = pid;
  return true;
}

bool ChildProgram::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    // The pid is reaped and may be reused, so it is forgotten before stop() could signal a
    // stranger.
    pid_ = -1;
    return false;
  }
  return true;
}

void ChildProgram::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  int status = 0;
  if (!waitFor(pid_, status, std::chrono::steady_clock::now() + grace)) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

}  // namespace tarnwick
