#include "Platform/Desktop/Linux/XattrDownloadMarking.h"

#include <sys/xattr.h>

namespace tarnwick {

void XattrDownloadMarking::markDownloaded(const std::filesystem::path& file, std::string_view agentName) {
  // Errors (no user attributes on this file system, a file gone meanwhile) are ignored.
  ::setxattr(file.c_str(), publisherAttribute, agentName.data(), agentName.size(), 0);
}

}  // namespace tarnwick
