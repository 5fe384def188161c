/*
 * Registration escapes the executable's path into an Exec value and replaces one .desktop file
 * atomically; unregistering deletes that file. Status is read from the file each time and no
 * enabled flag is kept in memory, so edits made by the desktop or the user count at the next call.
 * Errors travel back as text, with an empty optional meaning success.
 */
#include "Platform/Session/Linux/XdgAutostartLoginItem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "Base/ErrnoText.h"
#include "Base/Utf8.h"
#include "Platform/Desktop/StandardFolders.h"

namespace tarnwick {

namespace {

// Strips spaces and tabs only. The blank case returns early because substr would throw on a start
// of npos.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Writes `contents` to `path` through a temporary file in the same folder
// that is renamed over it, so a reader sees the old entry or the new one.
std::optional<std::string> replaceFile(const std::filesystem::path& path, const std::string& contents) {
  // The same folder keeps the rename within one file system, where it is atomic. mkostemp
  // overwrites the X's in place, hence the mutable string.
  std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return "Couldn't write " + path.string() + ": " + errnoText(errno);
  std::size_t written = 0;
  int error = 0;
  // A write may be short or interrupted; the loop resumes at `written` and stops at the first real
  // error.
  while (written < contents.size() && error == 0) {
    const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) written += static_cast<std::size_t>(n);
  }
  // mkostemp creates the file readable by its owner only; the entry gets ordinary read permissions
  // before it becomes visible.
  if (error == 0 && ::fchmod(fd, 0644) != 0) error = errno;
  // The data is flushed before the rename, so a crash can't leave the entry's name on contents
  // that never reached the disk.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // Closed on every path, but an earlier error is kept as the one to report.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return "Couldn't write " + path.string() + ": " + errnoText(error);
  }
  return std::nullopt;
}

}  // namespace

// entry_ is built from folder_, so folder_ must stay declared before it in the class.
XdgAutostartLoginItem::XdgAutostartLoginItem(std::string identifier, std::string name, std::filesystem::path executable,
                                             std::filesystem::path autostartFolder)
    : name_(std::move(name)),
      executable_(std::move(executable)),
      folder_(std::move(autostartFolder)),
      entry_(folder_ / (std::move(identifier) + ".desktop")) {}

std::filesystem::path XdgAutostartLoginItem::defaultAutostartFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative value is ignored and the home folder's default is used.
  if (config && config[0] == '/') return std::filesystem::path(config) / "autostart";
  return StandardFolders::home() / ".config" / "autostart";
}

std::optional<std::string> XdgAutostartLoginItem::execArgument(const std::string& program) {
  if (!isValidUtf8(program)) return std::nullopt;
  // Inside the double quotes of an Exec argument, " ` $ and \ take a
  // backslash. The key file format then reads its own escapes first (\\ \n
  // \t \r), so every backslash of the quoted text is doubled again, and a
  // literal % is written %% because % starts a field code.
  std::string value = "\"";
  // Traced for a$b: the file holds a, two backslashes, $, b; the key file reader leaves one
  // backslash, and unquoting leaves a$b. A single backslash in the path becomes four.
  for (const char c : program) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        value += "\\\\";
        value += c;
        break;
      case '\\': value += "\\\\\\\\"; break;
      case '%': value += "%%"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default:
        // Without the cast, a signed char would make the bytes of non-ASCII letters negative and
        // reject them as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        value += c;
    }
  }
  value += '"';
  return value;
}

std::optional<std::string> XdgAutostartLoginItem::registerItem() {
  // Checked before the folder is created, so an unusable path changes nothing on disk.
  const auto exec = execArgument(executable_.string());
  if (!exec) return "The program's path " + executable_.string() + " can't be written in an autostart entry";
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) return "Couldn't create " + folder_.string() + ": " + error.message();
  std::string name;
  // A line feed in the name would start a new key: "A\nHidden=true" would hide the entry, and with
  // the space it stays one Name value.
  for (const char c : name_) name += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
  return replaceFile(entry_, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + *exec + "\n");
}

std::optional<std::string> XdgAutostartLoginItem::unregisterItem() {
  std::error_code error;
  // Removing a file that doesn't exist sets no error, so a repeated call succeeds.
  std::filesystem::remove(entry_, error);
  if (error) return "Couldn't remove " + entry_.string() + ": " + error.message();
  return std::nullopt;
}

bool XdgAutostartLoginItem::isEnabled() {
  std::ifstream file(entry_);
  if (!file) return false;
  // The keys of the [Desktop Entry] group that switch an entry off.
  bool inEntryGroup = false;
  bool sawEntryGroup = false;
  std::string line;
  while (std::getline(file, line)) {
    line = trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      inEntryGroup = line == "[Desktop Entry]";
      sawEntryGroup = sawEntryGroup || inEntryGroup;
      continue;
    }
    if (!inEntryGroup) continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = trimmed(line.substr(0, equals));
    const std::string value = trimmed(line.substr(equals + 1));
    // Either switch in its off position decides at once, whatever keys follow.
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return sawEntryGroup;
}

}  // namespace tarnwick
