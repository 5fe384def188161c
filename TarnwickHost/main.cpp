// Entry point of the host application and its composition root: the only
// place that picks backends. As a virtual-display helper the process does
// nothing else; otherwise it builds the Linux platform objects, the Qt
// application (which quits only when asked: Quit, SIGTERM or SIGINT, or a
// relaunch) and the host application on Qt's loop.
//
// --pair opens the pairing window at start and prints its code, where no
// display is visible to choose Pair New Device… from the menu.
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "Base/ProductIdentifiers.h"
#include "Base/SerialQueue.h"
#include "Base/ThreadQueue.h"
#include "Platform/AudioDevices/Linux/PulseAudioDevices.h"
#include "Platform/Camera/Linux/SocketCameraSystem.h"
#include "Platform/Capture/Linux/LogindScreenLockProbe.h"
#include "Platform/Capture/Linux/XcbScreenCapture.h"
#include "Platform/Desktop/Linux/DBusSessionLogOut.h"
#include "Platform/Desktop/Linux/SecretServiceKeychain.h"
#include "Platform/Desktop/StandardFolders.h"
#include "Platform/Display/Linux/RandrDisplaySystem.h"
#include "Platform/Extensions/Linux/SupervisedExtensionRequests.h"
#include "Platform/Input/Linux/X11WindowList.h"
#include "Platform/Pasteboard/Linux/QtPasteboard.h"
#include "Platform/Session/ApplicationsFolder.h"
#include "Platform/Session/Linux/DesktopSystemSettings.h"
#include "Platform/Session/Linux/RunningExecutable.h"
#include "Platform/Session/Linux/ShellRelauncher.h"
#include "Platform/Session/Linux/SignalQuitRequests.h"
#include "Platform/Session/Linux/X11DisplayPowerEvents.h"
#include "Platform/Session/Linux/XdgAutostartLoginItem.h"
#include "Platform/Settings/Linux/FileSettingsStore.h"
#include "Platform/Settings/Linux/SettingsFileWatcher.h"
#include "Platform/Update/Linux/FeedSoftwareUpdater.h"
#include "Platform/Video/Linux/LibavVideoEncoderFactory.h"
#include "Platform/VideoDecode/Linux/LibavVideoDecompression.h"
#include "RemoteCore/Branding.h"
#include "RemoteCore/HostProtocol.h"
#include "TarnwickHost/Bridging/AudioDriver.h"
#include "TarnwickHost/Bridging/AudioRouting.h"
#include "TarnwickHost/Bridging/BridgingSeams.h"
#include "TarnwickHost/Bridging/CameraExtension.h"
#include "TarnwickHost/Bridging/CameraFeed.h"
#include "TarnwickHost/Bridging/MacAudio.h"
#include "TarnwickHost/CommandLine.h"
#include "TarnwickHost/Companions.h"
#include "TarnwickHost/Control/HostController.h"
#include "TarnwickHost/Control/Log.h"
#include "TarnwickHost/Control/SessionServices.h"
#include "TarnwickHost/Control/TarnwickHostApp.h"
#include "TarnwickHost/Control/TerminalEvents.h"
#include "TarnwickHost/DesktopSync/SessionDesktopBridge.h"
#include "TarnwickHost/Displays/DisplayKeeper.h"
#include "TarnwickHost/Displays/DisplaySeams.h"
#include "TarnwickHost/Displays/VirtualDisplay.h"
#include "TarnwickHost/Interface/AudioDriverAdapter.h"
#include "TarnwickHost/Interface/HostControllerAdapter.h"
#include "TarnwickHost/Interface/HostInterface.h"
#include "TarnwickHost/Interface/MainLoopQueue.h"
#include "TarnwickHost/Linux/LinuxHostEnvironment.h"
#include "TarnwickHost/Streaming/EncoderCapacityProbe.h"
#include "TarnwickHost/Streaming/EncoderCapacityProcess.h"
#include "TarnwickHost/Streaming/SessionInputInjector.h"
#include "TarnwickHost/Streaming/StreamerSeams.h"
#include "TarnwickHost/Updates/Updates.h"

namespace tarnwick {
namespace {

// TIFF-only clipboard images go to the device as PNG.
std::optional<std::vector<std::uint8_t>> convertTiffToPng(const std::vector<std::uint8_t>& tiff) {
  QImage image;
  if (!image.loadFromData(tiff.data(), static_cast<int>(tiff.size()), "TIFF")) return std::nullopt;
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return std::nullopt;
  return std::vector<std::uint8_t>(png.begin(), png.end());
}

// The update delegate behind host control's seam, made on first use with the
// feed updater; `relaunch` quits and starts the installed copy.
class UpdateBridge final : public control::Updates {
 public:
  UpdateBridge(SerialQueue& main, LinuxHostEnvironment& environment, std::filesystem::path executable,
               std::function<void()> relaunch)
      : main_(main), environment_(environment), executable_(std::move(executable)), relaunch_(std::move(relaunch)) {}

  tarnwick::Updates& delegate() {
    if (!updates_) {
      FeedSoftwareUpdater::Configuration configuration{TARNWICK_VERSION, executable_.parent_path(),
                                                       executable_.filename().string(), environment_.temporaryFolder()};
      updates_ = std::make_unique<tarnwick::Updates>(
          main_, environment_.settings(),
          [&](SoftwareUpdaterDelegate& delegate) {
            return std::make_unique<FeedSoftwareUpdater>(main_, environment_.settings(), delegate, configuration,
                                                         logLine, relaunch_);
          },
          logLine);
      updates_->controller().start();
    }
    return *updates_;
  }
  void setIsStreaming(std::function<bool()> isStreaming) override { delegate().setIsStreaming(std::move(isStreaming)); }

 private:
  static void logLine(std::string_view m) { log(m); }
  SerialQueue& main_;
  LinuxHostEnvironment& environment_;
  std::filesystem::path executable_;
  std::function<void()> relaunch_;
  std::unique_ptr<tarnwick::Updates> updates_;
};

class LogLines final : public LogSink {
 public:
  void write(Level, std::string_view message) override { log(message); }
};

// Ends the event loop. Not QCoreApplication::quit(), which first asks every
// window to close and gives up when one refuses (the menu's window where no
// tray exists only hides itself).
void quitApplication() { QCoreApplication::exit(0); }

// libXau names the X authority file in a static buffer it reallocates on
// every connection unless XAUTHORITY is set, so two threads connecting to the
// X server at once (Qt's, the capture's, the input's) can corrupt the heap.
// Naming the same file it would pick ($HOME/.Xauthority), before any thread
// starts, makes every connection read the environment instead.
void pinXAuthorityFile() {
  if (std::getenv("XAUTHORITY") != nullptr) return;
  const char* home = std::getenv("HOME");
  if (home == nullptr) return;
  const std::string file = std::string_view(home) == "/" ? "/.Xauthority" : std::string(home) + "/.Xauthority";
  ::setenv("XAUTHORITY", file.c_str(), 0);
}

// As the copy that measures the encoder's capacity: the probe with this
// process's encoder and the user's settings (for the rate control), its log
// lines and figure on standard output for the host that started it.
int measureEncoderCapacity() {
  struct CopyLog final : LogSink {
    void write(Level, std::string_view message) override {
      std::fputs(EncoderCapacityProcess::logOutput(message).c_str(), stdout);  // one call a line
    }
  } copyLog;
  LibavVideoEncoderFactory encoders({&copyLog, {}});
  FileSettingsStore settings{FileSettingsStore::fileFor(ProductIdentifiers::hostApplication)};
  EncoderCapacityProbe probe(settings, encoders, thisMachine(),
                             [&](std::string_view line) { copyLog.write(LogSink::Level::info, line); });
  std::fputs(EncoderCapacityProcess::resultOutput(probe.measureEncoder()).c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
  using namespace tarnwick;
  pinXAuthorityFile();
  // As a virtual-display helper the process does nothing else.
  VirtualDisplayHelper::runIfRequested(argc, argv, [] { return RandrDisplaySystem::connect(); });
  const CommandLine commandLine = CommandLine::parse(argc, argv);
  if (commandLine.exitStatus) return *commandLine.exitStatus;
  if (commandLine.measureEncoderCapacity) return measureEncoderCapacity();
  const bool pairAtStart = commandLine.pair;

  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  MainLoopQueue mainQueue("TarnwickHost.main");
  QtPasteboard pasteboard;

  // The Linux platform objects, and the application's log (TarnwickHost.log
  // and the journal) behind log().
  LinuxHostEnvironment environment(&pasteboard);
  Log applicationLog(environment.logsFolder() / "TarnwickHost.log", environment.systemLog());
  setLogDestination(TerminalEvents::forStandardError(destinationFor(applicationLog)));
  LogLines logLines;
  SettingsStore& settings = environment.settings();
  const auto logLine = [](std::string_view m) { log(m); };

  const std::filesystem::path executable = runningExecutable();
  XdgAutostartLoginItem loginItem(std::string(ProductIdentifiers::hostApplication), std::string(Branding::hostAppName),
                                  executable);
  ShellRelauncher relauncher(executable);
  DesktopSystemSettings systemSettings(logLines);
  X11DisplayPowerEvents displayPower(logLines);
  SignalQuitRequests quitRequests;
  std::unique_ptr<DisplaySystem> displaySystem;
  try {
    displaySystem = RandrDisplaySystem::connect();
  } catch (const std::exception& error) {
    log(std::string("Couldn't reach the X server's displays: ") + error.what());
    std::fprintf(stderr, "Couldn't reach the X server's displays: %s\n", error.what());
    return 1;
  }
  const auto displayBounds = [&](std::uint32_t id) {
    const auto bounds = displaySystem ? displaySystem->bounds(id) : std::nullopt;
    return bounds ? GlobalRect{double(bounds->x), double(bounds->y), double(bounds->width), double(bounds->height)}
                  : GlobalRect{};
  };

  // The companions: the camera extension and the audio plug-in's host, run
  // under the user's session supervisor.
  PulseAudioDevices audioDevices;
  SocketCameraSystem cameras;
  const auto installedPlugIn = StandardFolders::data() / "tarnwick" / "TarnwickAudio.driver";
  const Companions companions = Companions::of(executable, TARNWICK_COMPANIONS_FROM_PROGRAM);
  SupervisedExtensionRequests extensions(
      mainQueue, {{std::string(ProductIdentifiers::cameraExtension),
                   "tarnwick-camera",
                   {companions.cameraExtension.string(), "--host-executable=" + executable.string()},
                   [&] {
                     for (auto device : cameras.devices())
                       if (cameras.deviceUID(device) == VirtualCamera::cameraDeviceID) return true;
                     return false;
                   }},
                  {std::string(AudioDriver::plugInHostIdentifier),
                   "tarnwick-audio-server",
                   {companions.audioServer.string(), "--plugin", (installedPlugIn / "TarnwickAudio.so").string(),
                    "--storage", (StandardFolders::data() / "tarnwick" / "TarnwickAudio.storage").string()},
                   [&] {
                     return tarnwick::AudioRouting::device(audioDevices, tarnwick::AudioRouting::speakersUID) &&
                            tarnwick::AudioRouting::device(audioDevices, tarnwick::AudioRouting::microphoneUID);
                   }}});

  tarnwick::MacAudio macAudio(audioDevices, settings, logLine);
  tarnwick::AudioDriver audioDriver(mainQueue, audioDevices, extensions, {installedPlugIn, companions.audioBundle},
                                    logLine);
  tarnwick::CameraExtension cameraExtension(mainQueue, extensions, std::string(ProductIdentifiers::hostApplication),
                                            logLine);
  LibavVideoDecompression decompression;
  tarnwick::CameraFeed cameraFeed(cameras, decompression, steadyClock(), logLine);
  CameraFeedSeam cameraFeedSeam(cameraFeed);
  MacAudioSeam macAudioSeam(macAudio);
  AudioDriverSeam audioDriverSeam(audioDriver);
  CameraExtensionSeam cameraExtensionSeam(cameraExtension);
  AudioRoutingSeam routing(audioDevices, settings);

  // The session's desktop: cursor, clipboard both ways, received files.
  ThreadQueue clipboardImages("TarnwickHost.clipboardImages");
  DesktopMonitor::Services monitors{mainQueue, clipboardImages, pasteboard,       environment.cursor(),
                                    settings,  displayBounds,   convertTiffToPng, logLine};
  SessionReceiving::FileServices files{settings, environment.notifications(), environment.downloadMarking(), logLine};
  SessionDesktopBridge desktop(monitors, files);
  X11WindowList windows;

  const bool canInject = [&] {
    try {
      return environment.makeInputSink() != nullptr;
    } catch (const std::exception&) {
      return false;
    }
  }();
  // Displays, the display keeper and the screen streamer.
  DisplayServices displayServices{*displaySystem, mainQueue, settings, logLine, executable};
  tarnwick::DisplayKeeper displayKeeper(displayServices, environment.power());
  DisplayKeeperSeam keeper(displayKeeper);
  DisplaysSeam displays(displayServices, environment.power());
  XcbScreenCapture capture({}, captureDisplayLookup(*displaySystem));
  LibavVideoEncoderFactory encoders({&logLines, {}});
  EncoderCapacityProbe capacity(settings, encoders, thisMachine(), logLine);
  capacity.measureWith([executable, logLine] { return EncoderCapacityProcess::measureInCopy(executable, logLine); });
  ThreadQueue utility("TarnwickHost.utility");
  LogindScreenLockProbe lockProbe;
  ScreenStreamingSeam streaming({capture, encoders, settings, capacity, utility, lockProbe, logLine,
                                 [](std::string_view m) { logSampled(m); },
                                 [&] { return VirtualDisplay::displaySummary(*displaySystem); }, nullptr});
  const SessionServices sessionServices{
      streaming, displays, cameraFeedSeam, macAudioSeam, desktop, environment.power(), settings,
      // On X11 input can be injected wherever the XTEST extension exists.
      [canInject] { return canInject; },
      [&] {
        return tarnwick::AudioRouting::device(audioDevices, tarnwick::AudioRouting::speakersUID) &&
               tarnwick::AudioRouting::device(audioDevices, tarnwick::AudioRouting::microphoneUID);
      },
      [&] { return environment.computerName(); }};
  std::optional<TarnwickHostApp> host;
  std::unique_ptr<HostControllerAdapter> controllerModel;
  AudioDriverAdapter audioModel(audioDriver);
  DBusSessionLogOut logOut;
  std::unique_ptr<HostInterface> interface;
  UpdateBridge updates(mainQueue, environment, executable, [&] {
    if (host) host->controller()->relaunch();
  });

  HostSystem system{loginItem, relauncher, systemSettings, displayPower, routing};
  // X11 lets every client read the screen and send synthetic input, and
  // capture devices ask no authorization: all four are granted.
  system.permissions = {[] { return true; }, [] { return true; }, [] { return std::int64_t{3}; },
                        [] { return std::int64_t{3}; }};
  system.displaySystem = displaySystem.get();
  system.streaming = &streaming;  // the encoder capacity probe runs at start-up
  system.installedInApplications = isInstalledInApplications(executable, StandardFolders::home());
  system.terminate = [] {
    QMetaObject::invokeMethod(
        qApp, [] { quitApplication(); }, Qt::QueuedConnection);
  };
  system.applicationIdentifier = std::string(ProductIdentifiers::hostApplication);

  HostControllerServices controllerServices{keeper, cameraExtensionSeam, cameraFeedSeam, macAudioSeam, audioDriverSeam};
  controllerServices.session = &sessionServices;
  controllerServices.makeInputInjector = [&]() -> std::shared_ptr<control::InputInjector> {
    try {
      return std::make_shared<SessionInputInjector>(environment.makeInputSink(), windows, displayBounds);
    } catch (const std::exception& error) {
      log(std::string("Input can't be injected: ") + error.what());
      return nullptr;
    }
  };

  // Settings edited by another program apply as if changed in the window.
  SettingsFileWatcher settingsWatcher(FileSettingsStore::fileFor(ProductIdentifiers::hostApplication),
                                      [anchor = mainQueue.anchor(), &host] {
                                        anchor->post([&host] {
                                          if (host && host->controller())
                                            host->controller()->settingsChangedElsewhere();
                                        });
                                      });
  mainQueue.post([&] {
    host.emplace(TarnwickHostAppParts{
        mainQueue, settings, cameraExtensionSeam, routing,
        [&] {
          HostControllerOptions options;
          // Tests and the embedded session may keep the listener on the loopback address.
          if (const char* address = std::getenv("TARNWICK_LISTEN_LOOPBACK");
              address && std::string_view(address) == "1")
            options.listenAddress = NetworkEndpoint::IPv4{{127, 0, 0, 1}};
          // Keychain calls may wait for a person to answer a prompt. Their
          // queue, and the keychain it asks, are never destroyed, so quitting
          // never waits for one.
          struct QueuedKeychain {
            SecretServiceKeychain keychain;
            ThreadQueue queue{"TarnwickHost.keychain"};
          };
          static QueuedKeychain* const queued = new QueuedKeychain;
          options.keychainQueue = &queued->queue;
          options.queuedKeychain = &queued->keychain;
          auto controller = HostController::make(mainQueue, environment, controllerServices, options);
          controller->start(system);
          return controller;
        },
        [&]() -> control::Updates& {
          updates.delegate();
          return updates;
        },
        [&](const std::shared_ptr<HostController>& controller) {
          controllerModel = std::make_unique<HostControllerAdapter>(controller, system.installedInApplications);
          interface = std::make_unique<HostInterface>(InterfaceServices{
              *controllerModel, audioModel, cameraExtension, updates.delegate(), settings, logOut, TARNWICK_VERSION,
              [] { return std::chrono::system_clock::now(); }, [] { quitApplication(); }});
          interface->start();
          interface->showSetupWindowIfNeeded();
        }});
    std::weak_ptr<HostController> weak = host->controller();
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [weak] {
      if (auto controller = weak.lock()) controller->handleTermination();
    });
    log("Listening on port " + std::to_string(HostProtocol::port) + "; log file " + applicationLog.logFile().string());
    std::printf("%s: listening on port %u; log file %s\n", std::string(Branding::hostAppName).c_str(),
                HostProtocol::port, applicationLog.logFile().c_str());
    std::fflush(stdout);
    // Stands in for the menu's Install button where nobody sees the menu.
    if (commandLine.installAudioPlugIn) mainQueue.post([&] { audioDriver.install(); });
    if (pairAtStart) {
      mainQueue.post([weak] {
        auto controller = weak.lock();
        if (!controller) return;
        controller->openPairingWindow();
        std::printf("Pairing code: %s (open for %lld seconds)\n", controller->pairingCode()->c_str(),
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::seconds>(HostController::pairingWindowLength).count()));
        std::fflush(stdout);
      });
    }
  });
  // The session ending, a service manager or Ctrl-C take the menu's Quit path.
  quitRequests.observe(mainQueue, [] {
    log("Quit requested");
    quitApplication();
  });

  application.exec();
  // The loop has ended and the process ends with it. A session still running,
  // or still stopping its streamer on its own queue, uses the transport and
  // the displays from other threads: its connection is closed and what comes
  // back to this queue runs, before anything here is destroyed.
  if (host) {
    if (const auto& controller = host->controller(); controller && controller->connection())
      controller->connection()->channel()->connection().cancel();
  }
  mainQueue.runUntilQuiet(std::chrono::milliseconds(250), std::chrono::seconds(3));
  interface.reset();
  controllerModel.reset();
  host.reset();
  // Tasks still queued (a session's coroutine among them) hold connections of
  // the environment's transport: they go now, before the transport does.
  mainQueue.close();
  setLogDestination({});
  return 0;
}
