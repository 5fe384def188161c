#include "Platform/Session/ApplicationsFolder.h"

#include <algorithm>

namespace tarnwick {

namespace {

// True when `path` lies strictly inside `folder`, comparing whole components
// after resolving "." and "..", so "/usrlocal/x" is not under "/usr".
bool liesUnder(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto p = path.lexically_normal();
  const auto f = folder.lexically_normal();
  auto pi = p.begin();
  for (const auto& part : f) {
    if (part.empty()) continue;  // the trailing separator of "/usr/"
    if (pi == p.end() || *pi != part) return false;
    ++pi;
  }
  return std::any_of(pi, p.end(), [](const auto& rest) { return !rest.empty(); });
}

}  // namespace

ApplicationsFolder applicationsFolderOf(const std::filesystem::path& executable, const std::filesystem::path& home) {
  if (!executable.is_absolute()) return ApplicationsFolder::none;
  if (liesUnder(executable, "/usr/") || liesUnder(executable, "/opt/")) return ApplicationsFolder::system;
  if (home.is_absolute() && liesUnder(executable, home / ".local/")) return ApplicationsFolder::user;
  return ApplicationsFolder::none;
}

}  // namespace tarnwick
