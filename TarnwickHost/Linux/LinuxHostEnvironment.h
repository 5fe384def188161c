#pragma once
// The host's platform objects on a Linux desktop: Secret Service keychain,
// desktop notifications and logind power management over D-Bus, the
// settings file, the systemd journal, sockets with OpenSSL, Avahi, the
// kernel's interface list, the XDG folders; libav encoders and decoders,
// PulseAudio devices, the camera extension's socket, the XDG autostart entry,
// the desktop's settings programs, signals, the session manager's log-out,
// supervised companions and the feed updater; and the backend set of the
// desktop chosen at start-up (DesktopBackendSet.h): on X11 RandR displays,
// MIT-SHM capture, XTEST input with the X window list, the XFIXES cursor,
// the logind screen lock and DPMS; on GNOME on Wayland the same services
// through mutter. Built only by the program entry. The desktop's objects
// connect on first use, so the program's own X connection comes first.

#include <memory>
#include <string>

#include "Base/SerialQueue.h"
#include "Platform/Display/DisplaySystem.h"
#include "Platform/Session/Linux/DesktopSessionDetection.h"
#include "TarnwickHost/HostEnvironment.h"

namespace tarnwick {

class LinuxHostEnvironment final : public HostEnvironment {
 public:
  struct Options {
    // The desktop's clipboard, made by the owner with its application
    // object; none: sessions have no clipboard.
    Pasteboard* pasteboard = nullptr;
    // The running version, for the updater.
    std::string version;
    // The desktop's backend set, as the session's detection chose it.
    DesktopBackends backends = DesktopBackends::x11;
  };

  // What the virtual-display helper mode of the program connects to: the
  // display system of the same desktop, on a connection of the helper's own.
  static std::unique_ptr<DisplaySystem> connectDisplaySystem(DesktopBackends backends, LogSink& log);

  // `main` is the main queue (the companions' and the updater's answers
  // come there); it must outlive the environment.
  LinuxHostEnvironment(SerialQueue& main, Options options);
  ~LinuxHostEnvironment() override;

  Keychain& keychain() override;
  NotificationCenter& notifications() override;
  PowerManagement& power() override;
  SettingsStore& settings() override;
  SystemLog& systemLog() override;
  Transport& transport() override;
  ServiceAdvertiser& advertiser() override;
  NetworkInterfaces& networkInterfaces() override;
  DisplaySystem& displaySystem() override;
  ScreenCaptureSystem& screenCapture() override;
  ScreenLockProbe& screenLockProbe() override;
  VideoEncoderFactory& videoEncoders() override;
  VideoDecompression& videoDecompression() override;
  std::unique_ptr<InputEventSink> makeInputSink() override;
  WindowList& windowList() override;
  CursorSource& cursor() override;
  Pasteboard* pasteboard() override;
  DownloadMarking& downloadMarking() override;
  AudioDevices& audioDevices() override;
  CameraSystem& cameras() override;
  ExtensionRequests& extensionRequests() override;
  LoginItem& loginItem() override;
  Relauncher& relauncher() override;
  SystemSettings& systemSettings() override;
  DisplayPowerEvents& displayPower() override;
  QuitRequests& quitRequests() override;
  SessionLogOut& sessionLogOut() override;
  std::unique_ptr<SoftwareUpdater> makeSoftwareUpdater(SoftwareUpdaterDelegate& delegate,
                                                       std::function<void()> relaunch) override;
  std::filesystem::path executable() override;
  std::filesystem::path homeFolder() override;
  std::filesystem::path dataFolder() override;
  std::filesystem::path logsFolder() override;
  std::filesystem::path downloadsFolder() override;
  std::filesystem::path temporaryFolder() override;
  std::optional<std::string> computerName() override;

 private:
  struct Objects;
  struct Desktop;
  // The desktop's objects are defined apart (LinuxDesktopObjects.cpp).
  struct DesktopDeleter {
    void operator()(Desktop* desktop) const;
  };
  void makeDesktop();

  SerialQueue& main_;
  Options options_;
  std::filesystem::path executable_;
  std::unique_ptr<Objects> objects_;
  std::unique_ptr<Desktop, DesktopDeleter> desktop_;  // last: it goes first
};

}  // namespace tarnwick
