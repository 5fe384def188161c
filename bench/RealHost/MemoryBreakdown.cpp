#include "bench/RealHost/MemoryBreakdown.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tarnwick::bench {

namespace {

// glibc's heaps for threads other than the main one are reserved 64 MiB at
// a time and aligned to that size.
constexpr std::uint64_t threadHeapSize = 64ull << 20;
constexpr std::uint64_t largeMapping = 1ull << 20;
// A picture's mapping: its rows padded to an alignment, and the allocator's
// header, rounded up to pages (an encoder frame of about the same size has
// wider padding).
constexpr std::uint64_t pictureSlack = 128ull << 10;
// The memfd mutter makes for each buffer of a screen cast.
constexpr const char* screenCastBuffer = "memfd:mutter-screen-cast";

struct Mapping {
  std::uint64_t start = 0, end = 0;
  std::string permissions, path;
  double residentMegabytes = 0;
};

}  // namespace

MemoryBreakdown MemoryBreakdown::of(pid_t pid, std::size_t pictureBytes) {
  MemoryBreakdown breakdown;
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  Mapping current;
  bool have = false;
  const auto account = [&] {
    if (!have) return;
    const std::uint64_t size = current.end - current.start;
    const double rss = current.residentMegabytes;
    if (current.path.find("memfd:tarnwick-capture") != std::string::npos) {
      breakdown.captureGrab += rss;
    } else if (current.path.find(screenCastBuffer) != std::string::npos) {
      breakdown.screenCast += rss;
    } else if (!current.path.empty() && current.path.front() == '/') {
      breakdown.files += rss;
    } else if (current.path == "[heap]" || (current.path.empty() && current.start % threadHeapSize == 0) ||
               (current.path.empty() && size >= largeMapping && rss * 1024 * 1024 * 2 < double(size))) {
      // A thread's heap grows in place and is touched only in part; an
      // encoder's or a picture's buffer is written whole.
      breakdown.heap += rss;
    } else if (current.path.empty() && size >= pictureBytes && size < pictureBytes + pictureSlack) {
      breakdown.pictures += rss;
      ++breakdown.pictureCount;
    } else if (current.path.empty() && size >= largeMapping && current.permissions.starts_with("rw") &&
               size % (8ull << 20) != 0) {  // thread stacks are 8 MiB
      breakdown.encoder += rss;
    } else {
      breakdown.other += rss;
    }
  };
  for (std::string line; std::getline(smaps, line);) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (const auto dash = first.find('-'); dash != std::string::npos && first.back() != ':') {
      account();
      current = {};
      current.start = std::strtoull(first.substr(0, dash).c_str(), nullptr, 16);
      current.end = std::strtoull(first.substr(dash + 1).c_str(), nullptr, 16);
      std::string offset, device, inode;
      words >> current.permissions >> offset >> device >> inode;
      std::getline(words >> std::ws, current.path);
      have = true;
    } else if (first == "Rss:") {
      double kilobytes = 0;
      words >> kilobytes;
      current.residentMegabytes = kilobytes / 1024;
    }
  }
  account();
  return breakdown;
}

void MemoryBreakdown::print(const char* title, bool x11) const {
  std::printf("%s (resident, MB): ", title);
  if (x11)
    std::printf("capture grab %.1f, ", captureGrab);
  else
    std::printf("mutter's screen-cast buffers %.1f, ", screenCast);
  std::printf(
      "NV12 pictures %.1f (%zu), encoder %.1f, heap (channel, packets, small blocks, and large blocks glibc placed "
      "there) %.1f, program and libraries %.1f, stacks and other %.1f; total %.1f\n",
      pictures, pictureCount, encoder, heap, files, other, total());
  if (!x11) std::printf("(the capture grab is X11's shared memory segment: none on GNOME)\n");
}

}  // namespace tarnwick::bench
