#pragma once
// Marks a file as downloaded by this application, as the desktop's file
// managers show it. Never fails towards the caller: a file that can't be
// marked stays where it is, unmarked.

#include <filesystem>
#include <string_view>

namespace tarnwick {

class DownloadMarking {
 public:
  virtual ~DownloadMarking() = default;
  virtual void markDownloaded(const std::filesystem::path& file, std::string_view agentName) = 0;
};

}  // namespace tarnwick
