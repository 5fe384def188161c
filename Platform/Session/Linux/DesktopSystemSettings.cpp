/*
 * Opens desktop settings pages by starting the desktop's own settings program. The constructor
 * fixes the desktop, the search path and the launcher; each request for a page then goes through
 * open(), which picks the program and its page argument, looks it up and starts it. Requests that
 * have no page on the desktop end in a log line, and the openers then answer false.
 */
#include "Platform/Session/Linux/DesktopSystemSettings.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "Platform/Process/Command.h"

namespace tarnwick {

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

// Only an absent argument falls back to the environment; a given but empty string is used as it
// is. An empty launcher is replaced by startDetached.
DesktopSystemSettings::DesktopSystemSettings(LogSink& log, std::optional<std::string> currentDesktop,
                                             std::optional<std::string> searchPath, Launcher launcher)
    : log_(log),
      desktop_(Desktop::other),
      searchPath_(searchPath ? *searchPath : environment("PATH")),
      launcher_(launcher ? std::move(launcher) : Launcher(startDetached)) {
  std::istringstream names(currentDesktop ? *currentDesktop : environment("XDG_CURRENT_DESKTOP"));
  // The first known name wins: "ubuntu:GNOME" passes over "ubuntu" and stops at "GNOME".
  for (std::string name; std::getline(names, name, ':');) {
    if (name == "GNOME") desktop_ = Desktop::gnome;
    if (name == "KDE") desktop_ = Desktop::kde;
    if (desktop_ != Desktop::other) break;
  }
}

std::optional<std::string> DesktopSystemSettings::findProgram(const std::string& name) const {
  std::istringstream folders(searchPath_);
  for (std::string folder; std::getline(folders, folder, ':');) {
    // Empty and relative entries would depend on the current folder, so they are skipped and a
    // found program has an absolute path.
    if (folder.empty() || folder[0] != '/') continue;
    const auto candidate = std::filesystem::path(folder) / name;
    // X_OK also succeeds for a folder that may be entered, hence the second test.
    if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) return candidate.string();
  }
  return std::nullopt;
}

bool DesktopSystemSettings::open(const std::string& what, const std::optional<std::string>& gnomePanel,
                                 const std::optional<std::string>& kdeModule) {
  std::vector<std::string> command;
  if (desktop_ == Desktop::gnome && gnomePanel) {
    if (const auto program = findProgram("gnome-control-center")) command = {*program, *gnomePanel};
  } else if (desktop_ == Desktop::kde && kdeModule) {
    for (const char* name : {"systemsettings", "systemsettings5"}) {
      const auto program = findProgram(name);
      // The first name found is kept, so systemsettings is preferred to systemsettings5 when both
      // are installed.
      if (program && command.empty()) command = {*program, *kdeModule};
    }
  }
  // Still empty when the desktop is neither GNOME nor KDE, when it has no such page, or when its
  // program isn't found; all three give the same line.
  if (command.empty()) {
    log_.write(LogSink::Level::info, "No " + what + " settings to open on this desktop");
    return false;
  }
  // The launcher returns a value on failure, so this branch is the error path. A true result from
  // open() means the program was started, not that the page was shown.
  if (const auto error = launcher_(command)) {
    log_.write(LogSink::Level::error, "Couldn't open the " + what + " settings: " + *error);
    return false;
  }
  return true;
}

bool DesktopSystemSettings::openPrivacySettings(std::string_view anchor) {
  // Without a KDE module, this request on KDE ends in the "No Camera settings" line.
  if (anchor == "Privacy_Camera") return open("Camera", "camera", std::nullopt);
  if (anchor == "Privacy_Microphone") return open("Microphone", "microphone", std::nullopt);
  if (anchor == "Privacy_ScreenCapture") {
    log_.write(LogSink::Level::info, "No Screen Recording settings to open: X11 lets every program capture the screen");
  } else if (anchor == "Privacy_Accessibility") {
    log_.write(LogSink::Level::info, "No Accessibility settings to open: X11 lets every program send input");
  } else {
    log_.write(LogSink::Level::info, "No privacy settings section named " + std::string(anchor));
  }
  return false;
}

bool DesktopSystemSettings::openNotificationSettings(std::string_view) {
  // Neither desktop's notification page takes an application to show.
  return open("notification", "notifications", "kcm_notifications");
}

void DesktopSystemSettings::promptForAccessibility() {
  log_.write(LogSink::Level::info, "No Accessibility prompt to show: X11 lets every program send input");
}

void DesktopSystemSettings::requestScreenRecording() {
  log_.write(LogSink::Level::info, "No Screen Recording prompt to show: X11 lets every program capture the screen");
}

}  // namespace tarnwick
