#pragma once
// One look at a running process through /proc: CPU time so far, memory
// (current and peak resident size), threads and open file descriptors.
// Values that cannot be read (the process is gone) stay at -1.

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace tarnwick::bench {

struct ProcessSample {
  double cpuSeconds = -1;             // user + system time (utime + stime), this process alone
  double residentMegabytes = -1;      // VmRSS
  double peakResidentMegabytes = -1;  // VmHWM
  std::int64_t threads = -1;          // Threads
  std::int64_t openFiles = -1;        // entries of /proc/<pid>/fd

  static ProcessSample of(pid_t pid);
  bool valid() const { return threads >= 0; }
};

// Processes whose parent is `pid`.
std::vector<pid_t> childrenOf(pid_t pid);

}  // namespace tarnwick::bench
