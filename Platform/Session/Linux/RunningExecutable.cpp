/*
 * The static's initialiser runs once even if several threads make the first call, and a failed
 * read stays empty.
 */
#include "Platform/Session/Linux/RunningExecutable.h"

#include <system_error>

namespace tarnwick {

std::filesystem::path runningExecutable() {
  static const std::filesystem::path path = [] {
    std::error_code error;
    auto resolved = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : resolved;
  }();
  return path;
}

}  // namespace tarnwick
