#pragma once
// Downloaded-file marking with the freedesktop.org extended attribute
// "user.xdg.publisher", the application that stored the file (a received
// file has no web address for "user.xdg.origin.url"). File systems without
// user extended attributes leave the file unmarked.

#include <string>

#include "Platform/Desktop/DownloadMarking.h"

namespace tarnwick {

class XattrDownloadMarking final : public DownloadMarking {
 public:
  static constexpr const char* publisherAttribute = "user.xdg.publisher";
  void markDownloaded(const std::filesystem::path& file, std::string_view agentName) override;
};

}  // namespace tarnwick
