/*
 * Looks an option up by scanning argv afresh on every call, so an unknown name goes unreported and
 * the first of a repeated option counts.
 */
#pragma once
// Command-line options of the form --name value, with defaults.

#include <cstdlib>
#include <string>
#include <string_view>

namespace tarnwick::bench {

class BenchOptions {
 public:
  BenchOptions(int argc, char** argv) : argc_(argc), argv_(argv) {}
  std::string text(std::string_view name, std::string fallback) const {
    // Stops one short of the end: a name in last place has no value to return.
    for (int i = 1; i + 1 < argc_; ++i)
      if (argv_[i] == "--" + std::string(name)) return argv_[i + 1];
    return fallback;
  }
  double number(std::string_view name, double fallback) const {
    const std::string value = text(name, "");
    return value.empty() ? fallback : std::atof(value.c_str());
  }
  bool has(std::string_view name) const {
    for (int i = 1; i < argc_; ++i)
      if (argv_[i] == "--" + std::string(name)) return true;
    return false;
  }

 private:
  int argc_;
  char** argv_;
};

}  // namespace tarnwick::bench
