// The desktop's objects of the Linux environment: the chosen desktop's
// backend set (displays, capture, input, cursor, display sleep), video,
// sound, cameras, the session integration and the companions. Those that
// connect to the desktop, the sound server or the session bus are made on
// first use.

#include <memory>

#include "Base/ProductIdentifiers.h"
#include "Platform/AudioDevices/Linux/LinuxAudioDevices.h"
#include "Platform/Camera/Linux/SocketCameraSystem.h"
#include "Platform/Desktop/Linux/DBusSessionLogOut.h"
#include "Platform/Extensions/Linux/SupervisedExtensionRequests.h"
#include "Platform/Session/Linux/DesktopSystemSettings.h"
#include "Platform/Session/Linux/ShellRelauncher.h"
#include "Platform/Session/Linux/SignalQuitRequests.h"
#include "Platform/Session/Linux/XdgAutostartLoginItem.h"
#include "Platform/Update/Linux/FeedSoftwareUpdater.h"
#include "Platform/Video/Linux/LibavVideoEncoderFactory.h"
#include "Platform/VideoDecode/Linux/LibavVideoDecompression.h"
#include "RemoteCore/Branding.h"
#include "TarnwickHost/Control/Log.h"
#include "TarnwickHost/Linux/DesktopBackendSet.h"
#include "TarnwickHost/Linux/LinuxCompanions.h"
#include "TarnwickHost/Linux/LinuxHostEnvironment.h"
#include "TarnwickHost/Linux/OnFirstUse.h"

namespace tarnwick {

namespace {

// The backends' own lines go to the application's log.
class ApplicationLogSink final : public LogSink {
 public:
  void write(Level, std::string_view message) override { log(message); }
};

}  // namespace

// Declared in the order they depend on each other; destroyed the other way.
struct LinuxHostEnvironment::Desktop {
  Desktop(const std::filesystem::path& executable, DesktopBackends chosen)
      : backends(makeDesktopBackends(chosen, backendLog)),
        loginItem(std::string(ProductIdentifiers::hostApplication), std::string(Branding::hostAppName), executable),
        relauncher(executable) {}

  ApplicationLogSink backendLog;
  std::unique_ptr<DesktopBackendSet> backends;
  LibavVideoEncoderFactory encoders{{&backendLog, {}}};
  LibavVideoDecompression decompression;
  OnFirstUse<LinuxAudioDevices> audioDevices;
  OnFirstUse<SocketCameraSystem> cameras;
  OnFirstUse<SupervisedExtensionRequests> companions;
  XdgAutostartLoginItem loginItem;
  ShellRelauncher relauncher;
  OnFirstUse<DesktopSystemSettings> systemSettings;
  OnFirstUse<SignalQuitRequests> quitRequests;
  OnFirstUse<DBusSessionLogOut> logOut;
};

std::unique_ptr<DisplaySystem> LinuxHostEnvironment::connectDisplaySystem(DesktopBackends backends, LogSink& log) {
  return connectHelperDisplaySystem(backends, log);
}

void LinuxHostEnvironment::makeDesktop() { desktop_.reset(new Desktop(executable(), options_.backends)); }

void LinuxHostEnvironment::DesktopDeleter::operator()(Desktop* desktop) const { delete desktop; }

DisplaySystem& LinuxHostEnvironment::displaySystem() { return desktop_->backends->displaySystem(); }
ScreenCaptureSystem& LinuxHostEnvironment::screenCapture() { return desktop_->backends->screenCapture(); }
ScreenLockProbe& LinuxHostEnvironment::screenLockProbe() { return desktop_->backends->screenLockProbe(); }

VideoEncoderFactory& LinuxHostEnvironment::videoEncoders() { return desktop_->encoders; }
VideoDecompression& LinuxHostEnvironment::videoDecompression() { return desktop_->decompression; }

std::unique_ptr<InputEventSink> LinuxHostEnvironment::makeInputSink() { return desktop_->backends->makeInputSink(); }
WindowList& LinuxHostEnvironment::windowList() { return desktop_->backends->windowList(); }
CursorSource& LinuxHostEnvironment::cursor() { return desktop_->backends->cursor(); }

AudioDevices& LinuxHostEnvironment::audioDevices() {
  return desktop_->audioDevices.get([] { return std::make_unique<LinuxAudioDevices>(); });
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

DisplayPowerEvents& LinuxHostEnvironment::displayPower() { return desktop_->backends->displayPower(); }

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
