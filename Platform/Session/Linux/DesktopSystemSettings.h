#pragma once
// Settings pages on a Linux desktop, opened by running the desktop's own
// settings program with an argument vector when it is installed:
//   GNOME  gnome-control-center camera | microphone | notifications
//   KDE    systemsettings kcm_notifications
// X11 lets every client read the screen and send synthetic input, so screen
// recording and Accessibility have neither a prompt nor a page: those calls,
// and pages a desktop lacks, only say so in the log.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Base/LogSink.h"
#include "Platform/Session/SystemSettings.h"

namespace tarnwick {

class DesktopSystemSettings final : public SystemSettings {
 public:
  // Starts a program that runs on its own; the error's text on failure.
  using Launcher = std::function<std::optional<std::string>(const std::vector<std::string>&)>;

  // `currentDesktop` is $XDG_CURRENT_DESKTOP (names separated by colons),
  // `searchPath` is $PATH; both default to the environment's.
  DesktopSystemSettings(LogSink& log, std::optional<std::string> currentDesktop = std::nullopt,
                        std::optional<std::string> searchPath = std::nullopt, Launcher launcher = {});

  bool openPrivacySettings(std::string_view anchor) override;
  bool openNotificationSettings(std::string_view applicationIdentifier) override;
  void promptForAccessibility() override;
  void requestScreenRecording() override;

 private:
  enum class Desktop { gnome, kde, other };
  // Runs the desktop's settings program at `page`; `what` names the page in log lines.
  bool open(const std::string& what, const std::optional<std::string>& gnomePanel,
            const std::optional<std::string>& kdeModule);
  std::optional<std::string> findProgram(const std::string& name) const;

  LogSink& log_;
  Desktop desktop_;
  std::string searchPath_;
  Launcher launcher_;
};

}  // namespace tarnwick
