#pragma once
// For tests of programs started by others: a tiny executable that records
// the path it was started as, placed in a folder whose name would run
// commands if any shell read it unquoted, with the process's working folder
// moved there so such a command would leave a file beside it.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/Support/ChildProcess.h"

namespace tarnwick::testing {

class MarkerProgram {
 public:
  // Folder names that a careless quoting would split or expand.
  static constexpr const char* hostileFolderName =
      "a b 'single' \"double\" $(touch injected) `touch injected2` $HOME back\\slash \\\\ \\\";semi&|bar";

  explicit MarkerProgram(const std::string& folderName = hostileFolderName)
      : base_("marker-program"),
        program_(std::filesystem::path(base_.path()) / folderName / "program"),
        marker_(std::filesystem::path(base_.path()) / "marker") {
    std::filesystem::create_directories(program_.parent_path());
    std::ofstream(program_) << "#!/bin/sh\nprintf '%s' \"$0\" > '" << marker_.string() << ".tmp' && mv '"
                            << marker_.string() << ".tmp' '" << marker_.string() << "'\n";
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    previousFolder_ = std::filesystem::current_path();
    std::filesystem::current_path(base_.path());
  }
  ~MarkerProgram() { std::filesystem::current_path(previousFolder_); }

  const std::filesystem::path& program() const { return program_; }
  bool ran() const { return std::filesystem::exists(marker_); }
  // The path the program was started as, once it ran; empty when it did not
  // run within `timeout`.
  std::string startedAs(std::chrono::milliseconds timeout) const {
    if (!waitUntil([this] { return ran(); }, timeout)) return {};
    std::ifstream input(marker_);
    return std::string(std::istreambuf_iterator<char>(input), {});
  }
  // True when a command hidden in the folder's name ran.
  bool injectedCommandRan() const {
    return std::filesystem::exists(std::filesystem::path(base_.path()) / "injected") ||
           std::filesystem::exists(std::filesystem::path(base_.path()) / "injected2");
  }

 private:
  TemporaryFolder base_;
  std::filesystem::path program_;
  std::filesystem::path marker_;
  std::filesystem::path previousFolder_;
};

}  // namespace tarnwick::testing
