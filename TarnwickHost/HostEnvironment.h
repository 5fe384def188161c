#pragma once
// Every platform object a host session uses, handed out by one object. The
// program entry builds the Linux environment (Linux/LinuxHostEnvironment.h);
// the host's tests use Testing/FakeHostEnvironment.h. Nothing else picks a
// backend. Each object lives as long as the environment, and every one may
// be used from any thread unless its own header says otherwise.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Cursor/CursorSource.h"
#include "Platform/Desktop/DownloadMarking.h"
#include "Platform/Desktop/Keychain.h"
#include "Platform/Desktop/Notifications.h"
#include "Platform/Desktop/PowerManagement.h"
#include "Platform/Desktop/SystemLog.h"
#include "Platform/Discovery/ServiceAdvertiser.h"
#include "Platform/Input/InputEventSink.h"
#include "Platform/Network/NetworkInterfaces.h"
#include "Platform/Pasteboard/Pasteboard.h"
#include "Platform/Settings/SettingsStore.h"
#include "Platform/Transport/Transport.h"

namespace tarnwick {

class HostEnvironment {
 public:
  virtual ~HostEnvironment() = default;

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

  // The desktop's clipboard, which its owner makes (the Qt one needs the
  // application object); none when the owner gave none. Main queue only.
  virtual Pasteboard* pasteboard() = 0;
  // The pointer's position and the cursor's picture.
  virtual CursorSource& cursor() = 0;
  // Marks received files as downloaded.
  virtual DownloadMarking& downloadMarking() = 0;
  // A new input sink for one session's injector; throws when the desktop
  // takes no synthetic input.
  virtual std::unique_ptr<InputEventSink> makeInputSink() = 0;

  // Standard folders.
  virtual std::filesystem::path logsFolder() = 0;
  virtual std::filesystem::path downloadsFolder() = 0;
  virtual std::filesystem::path temporaryFolder() = 0;

  // The computer's name as shown to people (the pretty host name); none
  // when the system has none.
  virtual std::optional<std::string> computerName() = 0;

  // Still to come, each from its own platform family (Platform/Display,
  // Platform/Capture, Platform/Input and the others being built now); add
  // each here as an accessor when it lands, with its Linux backend and its
  // double:
  //   - displays: virtual displays, display configuration and queries (RandR)
  //   - capture: screen capture of one display (MIT-SHM, DAMAGE)
  //   - audio routing: the default output and input devices (PulseAudio)
  //   - camera system: the virtual camera's sink stream
};

}  // namespace tarnwick
