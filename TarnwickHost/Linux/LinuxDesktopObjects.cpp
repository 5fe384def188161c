// The X11 desktop's objects of the Linux environment: displays, capture,
// video, input, cursor, sound, cameras, the session integration and the
// companions. Those that connect to the X server, the sound server or the
// session bus are made on first use.

#include <memory>
#include <mutex>

#include "Base/ProductIdentifiers.h"
#include "Platform/AudioDevices/Linux/PulseAudioDevices.h"
#include "Platform/Camera/Linux/SocketCameraSystem.h"
#include "Platform/Capture/Linux/LogindScreenLockProbe.h"
#include "Platform/Capture/Linux/XcbScreenCapture.h"
#include "Platform/Cursor/Linux/XFixesCursorSource.h"
#include "Platform/Desktop/Linux/DBusSessionLogOut.h"
#include "Platform/Display/Linux/RandrDisplaySystem.h"
#include "Platform/Extensions/Linux/SupervisedExtensionRequests.h"
#include "Platform/Input/Linux/X11WindowList.h"
#include "Platform/Input/Linux/XTestInputEventSink.h"
#include "Platform/Session/Linux/DesktopSystemSettings.h"
#include "Platform/Session/Linux/ShellRelauncher.h"
#include "Platform/Session/Linux/SignalQuitRequests.h"
#include "Platform/Session/Linux/X11DisplayPowerEvents.h"
#include "Platform/Session/Linux/XdgAutostartLoginItem.h"
#include "Platform/Update/Linux/FeedSoftwareUpdater.h"
#include "Platform/Video/Linux/LibavVideoEncoderFactory.h"
#include "Platform/VideoDecode/Linux/LibavVideoDecompression.h"
#include "RemoteCore/Branding.h"
#include "TarnwickHost/Control/Log.h"
#include "TarnwickHost/Linux/LinuxCompanions.h"
#include "TarnwickHost/Linux/LinuxHostEnvironment.h"
#include "TarnwickHost/Streaming/CaptureDisplayLookup.h"

namespace tarnwick {

namespace {

// An object made by its first user, from any thread.
template <typename T>
class OnFirstUse {
 public:
  template <typename Make>
  T& get(Make&& make) {
    std::lock_guard guard(lock_);
    if (!object_) object_ = make();
    return *object_;
  }

 private:
  std::mutex lock_;
  std::unique_ptr<T> object_;
};

// The backends' own lines go to the application's log.
class ApplicationLogSink final : public LogSink {
 public:
  void write(Level, std::string_view message) override { log(message); }
};

}  // namespace

// Declared in the order they depend on each other; destroyed the other way.
struct LinuxHostEnvironment::Desktop {
  explicit Desktop(const std::filesystem::path& executable)
      : loginItem(std::string(ProductIdentifiers::hostApplication), std::string(Branding::hostAppName), executable),
        relauncher(executable) {}

  ApplicationLogSink backendLog;
  OnFirstUse<DisplaySystem> displays;
  OnFirstUse<XcbScreenCapture> capture;
  OnFirstUse<LogindScreenLockProbe> lockProbe;
  LibavVideoEncoderFactory encoders{{&backendLog, {}}};
  LibavVideoDecompression decompression;
  OnFirstUse<X11WindowList> windows;
  OnFirstUse<XFixesCursorSource> cursor;
  OnFirstUse<PulseAudioDevices> audioDevices;
  OnFirstUse<SocketCameraSystem> cameras;
  OnFirstUse<SupervisedExtensionRequests> companions;
  XdgAutostartLoginItem loginItem;
  ShellRelauncher relauncher;
  OnFirstUse<DesktopSystemSettings> systemSettings;
  OnFirstUse<X11DisplayPowerEvents> displayPower;
  OnFirstUse<SignalQuitRequests> quitRequests;
  OnFirstUse<DBusSessionLogOut> logOut;
};

std::unique_ptr<DisplaySystem> LinuxHostEnvironment::connectDisplaySystem() { return RandrDisplaySystem::connect(); }

void LinuxHostEnvironment::makeDesktop() { desktop_.reset(new Desktop(executable())); }

void LinuxHostEnvironment::DesktopDeleter::operator()(Desktop* desktop) const { delete desktop; }

DisplaySystem& LinuxHostEnvironment::displaySystem() {
  return desktop_->displays.get([] { return connectDisplaySystem(); });
}

ScreenCaptureSystem& LinuxHostEnvironment::screenCapture() {
  DisplaySystem& displays = displaySystem();
  return desktop_->capture.get(
      [&] { return std::make_unique<XcbScreenCapture>(std::string(), captureDisplayLookup(displays)); });
}

ScreenLockProbe& LinuxHostEnvironment::screenLockProbe() {
  return desktop_->lockProbe.get([] { return std::make_unique<LogindScreenLockProbe>(); });
}

VideoEncoderFactory& LinuxHostEnvironment::videoEncoders() { return desktop_->encoders; }
VideoDecompression& LinuxHostEnvironment::videoDecompression() { return desktop_->decompression; }

std::unique_ptr<InputEventSink> LinuxHostEnvironment::makeInputSink() {
  return std::make_unique<XTestInputEventSink>();
}

WindowList& LinuxHostEnvironment::windowList() {
  return desktop_->windows.get([] { return std::make_unique<X11WindowList>(); });
}

CursorSource& LinuxHostEnvironment::cursor() {
  return desktop_->cursor.get([] { return std::make_unique<XFixesCursorSource>(); });
}

AudioDevices& LinuxHostEnvironment::audioDevices() {
  return desktop_->audioDevices.get([] { return std::make_unique<PulseAudioDevices>(); });
}

CameraSystem& LinuxHostEnvironment::cameras() {
  return desktop_->cameras.get([] { return std::make_unique<SocketCameraSystem>(); });
}

ExtensionRequests& LinuxHostEnvironment::extensionRequests() {
  AudioDevices& devices = audioDevices();
  CameraSystem& cameraSystem = cameras();
  return desktop_->companions.get([&] {
    return std::make_unique<SupervisedExtensionRequests>(
        main_, companionPrograms(executable(), dataFolder(), devices, cameraSystem));
  });
}

LoginItem& LinuxHostEnvironment::loginItem() { return desktop_->loginItem; }
Relauncher& LinuxHostEnvironment::relauncher() { return desktop_->relauncher; }

SystemSettings& LinuxHostEnvironment::systemSettings() {
  LogSink& sink = desktop_->backendLog;
  return desktop_->systemSettings.get([&] { return std::make_unique<DesktopSystemSettings>(sink); });
}

DisplayPowerEvents& LinuxHostEnvironment::displayPower() {
  LogSink& sink = desktop_->backendLog;
  return desktop_->displayPower.get([&] { return std::make_unique<X11DisplayPowerEvents>(sink); });
}

QuitRequests& LinuxHostEnvironment::quitRequests() {
  return desktop_->quitRequests.get([] { return std::make_unique<SignalQuitRequests>(); });
}

SessionLogOut& LinuxHostEnvironment::sessionLogOut() {
  return desktop_->logOut.get([] { return std::make_unique<DBusSessionLogOut>(); });
}

std::unique_ptr<SoftwareUpdater> LinuxHostEnvironment::makeSoftwareUpdater(SoftwareUpdaterDelegate& delegate,
                                                                           std::function<void()> relaunch) {
  const std::filesystem::path program = executable();
  FeedSoftwareUpdater::Configuration configuration{options_.version, program.parent_path(), program.filename().string(),
                                                   temporaryFolder()};
  return std::make_unique<FeedSoftwareUpdater>(
      main_, settings(), delegate, configuration, [](std::string_view m) { log(m); }, std::move(relaunch));
}

}  // namespace tarnwick
