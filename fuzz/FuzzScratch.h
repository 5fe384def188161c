#pragma once
// A scratch folder of one fuzz target's process (in memory where the machine
// has /dev/shm), made empty at start and removed at exit; optionally
// $TMPDIR points to a folder inside it, so the code under test keeps its
// temporary files there too.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarnwick::fuzz {

struct Scratch {
  explicit Scratch(const std::string& name, const char* temporarySubfolder = nullptr) {
    const std::filesystem::path root = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                           : std::filesystem::temp_directory_path();
    path = root / (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    if (temporarySubfolder) {
      std::filesystem::create_directories(path / temporarySubfolder);
      ::setenv("TMPDIR", (path / temporarySubfolder).c_str(), 1);
    }
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::filesystem::path path;
};

}  // namespace tarnwick::fuzz
