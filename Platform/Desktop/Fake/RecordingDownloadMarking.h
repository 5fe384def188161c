#pragma once
// Remembers which files were marked as downloaded, and by whom.

#include <utility>
#include <vector>

#include "Platform/Desktop/DownloadMarking.h"

namespace tarnwick {

class RecordingDownloadMarking final : public DownloadMarking {
 public:
  void markDownloaded(const std::filesystem::path& file, std::string_view agentName) override {
    marked.emplace_back(file, std::string(agentName));
  }
  std::vector<std::pair<std::filesystem::path, std::string>> marked;
};

}  // namespace tarnwick
