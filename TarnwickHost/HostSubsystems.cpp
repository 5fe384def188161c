#include "TarnwickHost/HostSubsystems.h"

#include <stdexcept>

#include "Base/ProductIdentifiers.h"
#include "Platform/Desktop/StandardFolders.h"
#include "Platform/Session/ApplicationsFolder.h"
#include "TarnwickHost/Companions.h"
#include "TarnwickHost/Control/Log.h"
#include "TarnwickHost/Displays/VirtualDisplay.h"
#include "TarnwickHost/Streaming/EncoderCapacityProcess.h"
#include "TarnwickHost/Streaming/InputInjector.h"

namespace tarnwick {

namespace {

void logLine(std::string_view message) { log(message); }

Pasteboard& pasteboardOf(HostEnvironment& environment) {
  Pasteboard* pasteboard = environment.pasteboard();
  if (!pasteboard) throw std::logic_error("the host's environment gives no pasteboard");
  return *pasteboard;
}

bool takesSyntheticInput(HostEnvironment& environment) {
  try {
    return environment.makeInputSink() != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

bool hasAudioDevices(AudioDevices& devices) {
  return AudioRouting::device(devices, AudioRouting::speakersUID) &&
         AudioRouting::device(devices, AudioRouting::microphoneUID);
}

}  // namespace

HostSubsystems::HostSubsystems(HostEnvironment& environment, SerialQueue& main, Options options)
    : routing(environment.audioDevices(), environment.settings(), logLine),
      macAudio(environment.audioDevices(), environment.settings(), logLine),
      audioDriver(
          main, environment.audioDevices(), environment.extensionRequests(),
          {installedAudioPlugIn(environment.dataFolder()), Companions::of(environment.executable()).audioBundle},
          logLine),
      cameraExtension(main, environment.extensionRequests(), std::string(ProductIdentifiers::hostApplication), logLine),
      cameraFeed(environment.cameras(), environment.videoDecompression(), steadyClock(), logLine),
      environment_(environment),
      main_(main),
      options_(std::move(options)),
      monitors_{main,
                clipboardImages_,
                pasteboardOf(environment),
                environment.cursor(),
                environment.settings(),
                [this](std::uint32_t id) { return displayBounds(id); },
                options_.tiffToPng,
                logLine},
      files_{environment.settings(), environment.notifications(), environment.downloadMarking(), logLine,
             StandardFolders::displayName(environment.downloadsFolder())},
      desktop_(monitors_, files_),
      displayServices_{environment.displaySystem(), main, environment.settings(), logLine, environment.executable()},
      keeper_(displayServices_, environment.power()),
      displays_(displayServices_, environment.power()),
      capacity_(environment.settings(), environment.videoEncoders(), thisMachine(), logLine),
      streaming_({environment.screenCapture(), environment.videoEncoders(), environment.settings(), capacity_, utility_,
                  environment.screenLockProbe(), logLine, [](std::string_view m) { logSampled(m); },
                  [&displays = environment.displaySystem()] { return VirtualDisplay::displaySummary(displays); },
                  nullptr}),
      canInject_(takesSyntheticInput(environment)),
      sessionServices_{
          streaming_, displays_, cameraFeed, macAudio, desktop_, environment.power(), environment.settings(),
          // Input can be injected wherever the desktop takes synthetic input.
          [this] { return canInject_; }, [&devices = environment.audioDevices()] { return hasAudioDevices(devices); },
          [&environment] { return environment.computerName(); }} {
  if (options_.measuresInCopy) {
    capacity_.measureWith(
        [program = environment.executable()] { return EncoderCapacityProcess::measureInCopy(program, logLine); });
  }
}

HostSubsystems::~HostSubsystems() = default;

GlobalRect HostSubsystems::displayBounds(std::uint32_t displayID) {
  const auto bounds = environment_.displaySystem().bounds(displayID);
  return bounds ? GlobalRect{double(bounds->x), double(bounds->y), double(bounds->width), double(bounds->height)}
                : GlobalRect{};
}

HostControllerServices HostSubsystems::controllerServices() {
  HostControllerServices services{keeper_, cameraExtension, cameraFeed, macAudio, audioDriver};
  services.session = &sessionServices_;
  services.makeInputInjector = [this]() -> std::shared_ptr<control::InputControl> {
    try {
      return std::make_shared<InputInjector>(environment_.makeInputSink(), environment_.windowList(),
                                             [this](std::uint32_t id) { return displayBounds(id); });
    } catch (const std::exception& error) {
      log(std::string("Input can't be injected: ") + error.what());
      return nullptr;
    }
  };
  return services;
}

HostSystem HostSubsystems::system() {
  HostEnvironment& e = environment_;
  HostSystem system{e.loginItem(), e.relauncher(), e.systemSettings(), e.displayPower(), routing};
  // X11 lets every client read the screen and send synthetic input, and
  // capture devices ask no authorization: all four are granted.
  system.permissions = {[] { return true; }, [] { return true; }, [] { return std::int64_t{3}; },
                        [] { return std::int64_t{3}; }};
  system.displaySystem = &e.displaySystem();
  system.displays = &displays_;
  system.streaming = &streaming_;  // the encoder capacity probe runs at start-up
  system.installedInApplications = installedInApplications();
  system.terminate = options_.terminate;
  system.applicationIdentifier = std::string(ProductIdentifiers::hostApplication);
  return system;
}

bool HostSubsystems::installedInApplications() {
  return isInstalledInApplications(environment_.executable(), environment_.homeFolder());
}

Updates& HostSubsystems::updates() {
  if (!updates_) {
    updates_ = std::make_unique<Updates>(
        main_, environment_.settings(),
        [this](SoftwareUpdaterDelegate& delegate) {
          return environment_.makeSoftwareUpdater(delegate, options_.relaunch);
        },
        logLine);
    updates_->controller().start();
  }
  return *updates_;
}

}  // namespace tarnwick
