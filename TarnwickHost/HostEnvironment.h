#pragma once
// Every platform object the host uses, made by one object: the desktop's
// services (keychain, notifications, power, settings, log, transport,
// discovery), its displays, screen capture, video encoders and decoders,
// synthetic input with the window list, cursor and clipboard, sound
// devices, cameras, the screen-lock probe, the session integration (login
// item, relaunch, settings pages, display sleep, quit requests, log-out), the
// companion programs' supervision and the updater. The program entry builds
// one (Linux/LinuxHostEnvironment.h; a desktop with other backends is another
// implementation); the host's tests use Testing/FakeHostEnvironment.h.
// Nothing else picks a backend. Each object lives as long as the
// environment, and every one may be used from any thread unless its own
// header says otherwise.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/AudioDevices/AudioDevices.h"
#include "Platform/Camera/CameraSystem.h"
#include "Platform/Capture/ScreenCapture.h"
#include "Platform/Capture/ScreenLockProbe.h"
#include "Platform/Cursor/CursorSource.h"
#include "Platform/Desktop/DownloadMarking.h"
#include "Platform/Desktop/Keychain.h"
#include "Platform/Desktop/Notifications.h"
#include "Platform/Desktop/PowerManagement.h"
#include "Platform/Desktop/SessionLogOut.h"
#include "Platform/Desktop/SystemLog.h"
#include "Platform/Discovery/ServiceAdvertiser.h"
#include "Platform/Display/DisplaySystem.h"
#include "Platform/Extensions/ExtensionRequests.h"
#include "Platform/Input/InputEventSink.h"
#include "Platform/Input/WindowList.h"
#include "Platform/Network/NetworkInterfaces.h"
#include "Platform/Pasteboard/Pasteboard.h"
#include "Platform/Session/DisplayPowerEvents.h"
#include "Platform/Session/LoginItem.h"
#include "Platform/Session/QuitRequests.h"
#include "Platform/Session/Relauncher.h"
#include "Platform/Session/SystemSettings.h"
#include "Platform/Settings/SettingsStore.h"
#include "Platform/Transport/Transport.h"
#include "Platform/Update/SoftwareUpdater.h"
#include "Platform/Video/VideoEncoderFactory.h"
#include "Platform/VideoDecode/VideoDecompression.h"

namespace tarnwick {

class HostEnvironment {
 public:
  virtual ~HostEnvironment() = default;

  // ---- The desktop's services ----
  virtual Keychain& keychain() = 0;
  virtual NotificationCenter& notifications() = 0;
  virtual PowerManagement& power() = 0;
  virtual SettingsStore& settings() = 0;
  // The journal handle behind the application's log (subsystem
  // "org.tarnwick.host", category "connection").
  virtual SystemLog& systemLog() = 0;
  // Connections and listeners (TCP, TLS with pre-shared keys).
  virtual Transport& transport() = 0;
  // DNS-SD advertising of the listener.
  virtual ServiceAdvertiser& advertiser() = 0;
  // The interface list behind the local-network policy.
  virtual NetworkInterfaces& networkInterfaces() = 0;

  // ---- Displays, capture and video ----
  // Virtual displays, display configuration and queries. Throws when the
  // desktop's displays cannot be reached (the host cannot run then).
  virtual DisplaySystem& displaySystem() = 0;
  // Screen capture of the display system's displays.
  virtual ScreenCaptureSystem& screenCapture() = 0;
  virtual ScreenLockProbe& screenLockProbe() = 0;
  virtual VideoEncoderFactory& videoEncoders() = 0;
  // Decoding of the device's camera video.
  virtual VideoDecompression& videoDecompression() = 0;

  // ---- Input, cursor and clipboard ----
  // A new input sink for one session's injector; throws when the desktop
  // takes no synthetic input.
  virtual std::unique_ptr<InputEventSink> makeInputSink() = 0;
  // The on-screen windows (is the menu bar out?).
  virtual WindowList& windowList() = 0;
  // The pointer's position and the cursor's picture.
  virtual CursorSource& cursor() = 0;
  // The desktop's clipboard, which its owner makes (the Qt one needs the
  // application object); none when the owner gave none. Main queue only.
  virtual Pasteboard* pasteboard() = 0;
  // Marks received files as downloaded.
  virtual DownloadMarking& downloadMarking() = 0;

  // ---- Sound and camera ----
  // The desktop's sound devices (the plug-in's among them).
  virtual AudioDevices& audioDevices() = 0;
  // The camera extension's devices, as a client.
  virtual CameraSystem& cameras() = 0;
  // Starts and stops the companion programs (the camera extension, the
  // audio plug-in's host) under the user's session supervisor.
  virtual ExtensionRequests& extensionRequests() = 0;

  // ---- The user's session ----
  virtual LoginItem& loginItem() = 0;
  virtual Relauncher& relauncher() = 0;
  virtual SystemSettings& systemSettings() = 0;
  virtual DisplayPowerEvents& displayPower() = 0;
  virtual QuitRequests& quitRequests() = 0;
  virtual SessionLogOut& sessionLogOut() = 0;
  // The updater, made once by the update delegate; `relaunch` quits and
  // starts the installed copy.
  virtual std::unique_ptr<SoftwareUpdater> makeSoftwareUpdater(SoftwareUpdaterDelegate& delegate,
                                                               std::function<void()> relaunch) = 0;

  // ---- Places and names ----
  // The running program; empty when it cannot be located.
  virtual std::filesystem::path executable() = 0;
  virtual std::filesystem::path homeFolder() = 0;
  // The user's application data (the installed audio plug-in).
  virtual std::filesystem::path dataFolder() = 0;
  virtual std::filesystem::path logsFolder() = 0;
  virtual std::filesystem::path downloadsFolder() = 0;
  virtual std::filesystem::path temporaryFolder() = 0;
  // The computer's name as shown to people (the pretty host name); none
  // when the system has none.
  virtual std::optional<std::string> computerName() = 0;
};

}  // namespace tarnwick
