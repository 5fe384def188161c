/*
 * Builds the sanitizer options for a child and later finds the log that child wrote. Both
 * functions derive the path from the same folder variable and name, so a test must pass the same
 * name to each.
 */
#include "tests/Support/SanitizerLogs.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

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
    // The process's own options come first, since a later log_path overrides an earlier one:
    // "ASAN_OPTIONS=a=1:log_path=/logs/host".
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

std::string sanitizerReport(const std::string& name, pid_t pid) {
  const char* folder = std::getenv("TARNWICK_SANITIZER_LOG_DIR");
  if (!folder || !*folder) return {};
  // The sanitizer runtime appends the pid to log_path, as in "/logs/host.42". A missing file reads
  // as empty text.
  std::ifstream in(std::string(folder) + "/" + name + "." + std::to_string(pid), std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Every sanitizer ends its report with a summary line.
  return text.find("SUMMARY: ") == std::string::npos ? std::string() : text;
}

}  // namespace tarnwick::testing
