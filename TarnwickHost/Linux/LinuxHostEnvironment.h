#pragma once
// The host's platform objects on Linux: Secret Service keychain, desktop
// notifications and logind power management over D-Bus, the settings file,
// the systemd journal, sockets with OpenSSL, Avahi, the kernel's interface
// list and the XDG folders. Built only by the program entry.

#include <memory>

#include "TarnwickHost/HostEnvironment.h"

namespace tarnwick {

class LinuxHostEnvironment final : public HostEnvironment {
 public:
  // `pasteboard`: the desktop's clipboard, made by the owner with its
  // application object; none: sessions have no clipboard.
  explicit LinuxHostEnvironment(Pasteboard* pasteboard = nullptr);
  ~LinuxHostEnvironment() override;

  Keychain& keychain() override;
  NotificationCenter& notifications() override;
  PowerManagement& power() override;
  SettingsStore& settings() override;
  SystemLog& systemLog() override;
  Transport& transport() override;
  ServiceAdvertiser& advertiser() override;
  NetworkInterfaces& networkInterfaces() override;
  Pasteboard* pasteboard() override;
  CursorSource& cursor() override;
  DownloadMarking& downloadMarking() override;
  std::unique_ptr<InputEventSink> makeInputSink() override;
  std::filesystem::path logsFolder() override;
  std::filesystem::path downloadsFolder() override;
  std::filesystem::path temporaryFolder() override;
  std::optional<std::string> computerName() override;

 private:
  struct Objects;
  std::unique_ptr<Objects> objects_;
};

}  // namespace tarnwick
