#pragma once
// Sanitizer settings for a child process a test starts. In a sanitizer build
// CTest sets TARNWICK_SANITIZER_LOG_DIR; the child's ASAN/UBSAN/TSAN/LSAN
// options are this process's own with log_path pointing into that folder
// (`<folder>/<name>.<pid>`), so a report outlives the test's temporary
// folders and CI fails on it. Outside sanitizer builds this is empty.

#include <sys/types.h>

#include <string>
#include <vector>

namespace tarnwick::testing {

// "NAME=value" entries to add to (or replace in) the child's environment.
std::vector<std::string> sanitizerEnvironment(const std::string& name);

// The report the child `name` with process `pid` left there, once it ended;
// empty when there is none (a log that only lists the suppressions used
// holds no report).
std::string sanitizerReport(const std::string& name, pid_t pid);

}  // namespace tarnwick::testing
