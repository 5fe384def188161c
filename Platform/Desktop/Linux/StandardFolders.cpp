#include "Platform/Desktop/StandardFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace tarnwick::StandardFolders {

namespace {
// An environment variable that holds an absolute path, else none.
const char* absoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] == '/' ? value : nullptr;
}
}  // namespace

std::filesystem::path home() {
  if (const char* h = absoluteFromEnvironment("HOME")) return h;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

std::filesystem::path logs(std::string_view application) {
  std::filesystem::path state;
  if (const char* s = absoluteFromEnvironment("XDG_STATE_HOME"))
    state = s;
  else
    state = home() / ".local" / "state";
  return state / std::string(application);
}

std::filesystem::path downloads() {
  std::filesystem::path config;
  if (const char* c = absoluteFromEnvironment("XDG_CONFIG_HOME"))
    config = c;
  else
    config = home() / ".config";
  // user-dirs.dirs lines look like: XDG_DOWNLOAD_DIR="$HOME/Downloads"
  std::ifstream dirs(config / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOWNLOAD_DIR=\"";
  while (std::getline(dirs, line)) {
    if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    if (value.rfind("$HOME", 0) == 0) return home().string() + value.substr(5);
    if (!value.empty() && value[0] == '/') return value;
  }
  return home() / "Downloads";
}

std::filesystem::path data() {
  if (const char* d = absoluteFromEnvironment("XDG_DATA_HOME")) return d;
  return home() / ".local" / "share";
}

std::filesystem::path temporary() {
  // The per-user private folder first; the shared one only without it.
  if (const char* r = absoluteFromEnvironment("XDG_RUNTIME_DIR")) return r;
  if (const char* t = absoluteFromEnvironment("TMPDIR")) return t;
  return "/tmp";
}

}  // namespace tarnwick::StandardFolders
