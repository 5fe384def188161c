#pragma once
// Where a process's resident memory lies, from /proc/<pid>/smaps: the
// capture's shared grab segment (MIT-SHM, on X11), the screen cast's buffers
// mutter shares (on GNOME), mappings the size of one NV12 picture (the
// capture's picture pool), other large anonymous mappings (the encoder's
// frames and tables), the allocator's heaps (channel and packet buffers and
// every small block), and pages of the program and its libraries.

#include <sys/types.h>

#include <cstddef>

namespace tarnwick::bench {

struct MemoryBreakdown {
  double captureGrab = 0;  // MB each
  double screenCast = 0;
  double pictures = 0;
  std::size_t pictureCount = 0;
  double encoder = 0;
  double heap = 0;
  double files = 0;
  double other = 0;  // stacks and the rest
  double total() const { return captureGrab + screenCast + pictures + encoder + heap + files + other; }

  // `pictureBytes`: the size of one NV12 picture at the session's size.
  static MemoryBreakdown of(pid_t pid, std::size_t pictureBytes);
  // On X11 with the capture grab, else with the screen cast's buffers.
  void print(const char* title, bool x11) const;
};

}  // namespace tarnwick::bench
