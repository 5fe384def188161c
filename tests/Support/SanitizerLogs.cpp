#include "tests/Support/SanitizerLogs.h"

#include <cstdlib>
#include <filesystem>

namespace tarnwick::testing {

std::vector<std::string> sanitizerEnvironment(const std::string& name) {
  const char* folder = std::getenv("TARNWICK_SANITIZER_LOG_DIR");
  if (!folder || !*folder) return {};
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const std::string logPath = std::string(folder) + "/" + name;
  std::vector<std::string> entries;
  for (const char* variable : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
    std::string value = variable;
    value += '=';
    if (const char* own = std::getenv(variable); own && *own) {
      value += own;
      value += ':';
    }
    value += "log_path=";
    value += logPath;
    entries.push_back(std::move(value));
  }
  return entries;
}

}  // namespace tarnwick::testing
