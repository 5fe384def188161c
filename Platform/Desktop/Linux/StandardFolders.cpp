#include "Platform/Desktop/StandardFolders.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tarnwick::StandardFolders {

namespace {
// An environment variable that holds an absolute path, else none.
const char* absoluteFromEnvironment(const char* name) {
  // A relative or empty value counts as unset.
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
  // GLib reads user-dirs.dirs (quoting, $HOME) once per process, as file
  // managers do.
  if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); folder && folder[0] == '/') return folder;
  return home() / "Downloads";
}

std::string displayName(const std::filesystem::path& folder) {
  const auto path = folder.lexically_normal();
  const auto name = path.has_filename() ? path : path.parent_path();
  gchar* shown = g_filename_display_basename(name.c_str());
  std::string result = shown ? shown : name.filename().string();
  g_free(shown);
  return result;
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
