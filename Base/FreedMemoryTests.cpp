#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/FreedMemory.h"

namespace tarnwick {
namespace {

// Resident anonymous memory of this process, in KiB.
long residentAnonymousKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
  return -1;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitizerAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitizerAllocator = true;
#else
constexpr bool sanitizerAllocator = false;
#endif
#else
constexpr bool sanitizerAllocator = false;
#endif

// Blocks of 64 KiB (below glibc's mmap threshold, so they live in the
// threads' heaps) freed in an order that leaves them inside the heaps, the
// way an encoder's many buffers are freed when a session ends.
TEST(FreedMemory, AHeapsFreedBlocksGoBackToTheSystem) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "the allocator has no way to give memory back";
#endif
  if (sanitizerAllocator) GTEST_SKIP() << "the sanitizer's allocator is not glibc's";
  constexpr std::size_t blockSize = 64 * 1024, blocks = 1600;  // 100 MiB
  std::vector<void*> held(blocks);
  std::thread worker([&] {
    for (auto& block : held) {
      block = std::malloc(blockSize);
      std::memset(block, 1, blockSize);
    }
  });
  worker.join();
  // Keep every 64th block, so no heap can shrink from its top alone.
  for (std::size_t i = 0; i < blocks; ++i)
    if (i % 64 != 63) std::free(held[i]), held[i] = nullptr;
  const long before = residentAnonymousKiB();
  returnFreedMemoryToSystem();
  const long after = residentAnonymousKiB();
  for (void* block : held) std::free(block);
  ASSERT_GT(before, 0);
  EXPECT_LT(after, before - 60 * 1024) << "resident before " << before << " KiB, after " << after << " KiB";
}

}  // namespace
}  // namespace tarnwick
