// Entry point of the host application and its composition root, the only
// place that picks the platform: as a virtual-display helper or an encoder
// measurement the process does nothing else; otherwise it builds the Qt
// application (which quits only when asked: Quit, SIGTERM or SIGINT, or a
// relaunch), the environment of the desktop found at start-up (X11, or GNOME
// on Wayland; another Wayland desktop ends the program with status 1), the
// host's subsystems over it, the controller and the interface on Qt's loop.
//
// --pair opens the pairing window at start and prints its code, where no
// display is visible to choose Pair New Device… from the menu.
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMetaObject>
#include <QObject>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Base/ProductIdentifiers.h"
#include "Base/StandardErrorLogSink.h"
#include "Base/ThreadQueue.h"
#include "Platform/Desktop/Linux/SecretServiceKeychain.h"
#include "Platform/Pasteboard/Linux/Gnome/MutterPasteboard.h"
#include "Platform/Pasteboard/Linux/QtPasteboard.h"
#include "Platform/Settings/Linux/FileSettingsStore.h"
#include "Platform/Settings/Linux/SettingsFileWatcher.h"
#include "Platform/Video/Linux/LibavVideoEncoderFactory.h"
#include "RemoteCore/Branding.h"
#include "RemoteCore/HostProtocol.h"
#include "TarnwickHost/CommandLine.h"
#include "TarnwickHost/Control/Log.h"
#include "TarnwickHost/Control/TarnwickHostApp.h"
#include "TarnwickHost/Control/TerminalEvents.h"
#include "TarnwickHost/Displays/VirtualDisplay.h"
#include "TarnwickHost/HostSubsystems.h"
#include "TarnwickHost/Interface/AudioDriverAdapter.h"
#include "TarnwickHost/Interface/HostControllerAdapter.h"
#include "TarnwickHost/Interface/HostInterface.h"
#include "TarnwickHost/Interface/MainLoopQueue.h"
#include "TarnwickHost/Linux/LinuxHostEnvironment.h"
#include "TarnwickHost/Streaming/EncoderCapacityProbe.h"
#include "TarnwickHost/Streaming/EncoderCapacityProcess.h"

namespace tarnwick {
namespace {

// Ends the event loop. Not QCoreApplication::quit(), which first asks every
// window to close and gives up when one refuses (the menu's window where no
// tray exists only hides itself).
void quitApplication() { QCoreApplication::exit(0); }

// TIFF-only clipboard images go to the device as PNG.
std::optional<std::vector<std::uint8_t>> convertTiffToPng(const std::vector<std::uint8_t>& tiff) {
  QImage image;
  // The format is named, so Qt doesn't have to detect it. Data that doesn't decode gives no value,
  // which a caller must tell apart from an empty picture.
  if (!image.loadFromData(tiff.data(), static_cast<int>(tiff.size()), "TIFF")) return std::nullopt;
  QByteArray png;
  // The buffer writes into png through a pointer, so png is declared first and outlives it.
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return std::nullopt;
  return std::vector<std::uint8_t>(png.begin(), png.end());
}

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

// As the copy that finds the hardware encoders and measures the encoder's
// capacity: the probe with this process's encoders and the user's settings
// (for the rate control, the codec and a stored figure), its log lines and
// finding on standard output for the host that started it.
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
  std::fputs(EncoderCapacityProcess::findingOutput(probe.findAndMeasure()).c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

void announceListening(const std::filesystem::path& logFile) {
  log("Listening on port " + std::to_string(HostProtocol::port) + "; log file " + logFile.string());
  std::printf("%s: listening on port %u; log file %s\n", std::string(Branding::hostAppName).c_str(), HostProtocol::port,
              logFile.c_str());
  std::fflush(stdout);
}

void openPairingAtStart(SerialQueue& main, std::weak_ptr<HostController> weak) {
  main.post([weak] {
    auto controller = weak.lock();
    if (!controller) return;
    controller->openPairingWindow();
    std::printf("Pairing code: %s (open for %lld seconds)\n", controller->pairingCode()->c_str(),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::seconds>(HostController::pairingWindowLength).count()));
    std::fflush(stdout);
  });
}

HostControllerOptions controllerOptions() {
  HostControllerOptions options;
  // Tests and the embedded session may keep the listener on the loopback address.
  if (const char* address = std::getenv("TARNWICK_LISTEN_LOOPBACK"); address && std::string_view(address) == "1")
    options.listenAddress = NetworkEndpoint::IPv4{{127, 0, 0, 1}};
  // Keychain calls may wait for a person to answer a prompt. Their queue, and
  // the keychain it asks, are never destroyed, so quitting never waits for one.
  struct QueuedKeychain {
    SecretServiceKeychain keychain;
    ThreadQueue queue{"TarnwickHost.keychain"};
  };
  static QueuedKeychain* const queued = new QueuedKeychain;
  options.keychainQueue = &queued->queue;
  options.queuedKeychain = &queued->keychain;
  return options;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
  using namespace tarnwick;
  pinXAuthorityFile();
  // Which desktop this session is, decided once.
  const DesktopSessionChoice desktop = chooseDesktopBackends(readDesktopSessionFacts());
  // As a virtual-display helper the process does nothing else; it owns the
  // connection its display lives on.
  StandardErrorLogSink helperLog("TarnwickHost virtual display");
  VirtualDisplayHelper::runIfRequested(argc, argv, [&]() -> std::unique_ptr<DisplaySystem> {
    if (!desktop.backends) return nullptr;
    return LinuxHostEnvironment::connectDisplaySystem(*desktop.backends, helperLog);
  });
  const CommandLine commandLine = CommandLine::parse(argc, argv);
  if (commandLine.exitStatus) return *commandLine.exitStatus;
  if (commandLine.measureEncoderCapacity) return measureEncoderCapacity();

  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  MainLoopQueue mainQueue("TarnwickHost.main");
  // The desktop's clipboard: Qt's on X11; on GNOME mutter's remote-desktop
  // clipboard, since Qt's cannot serve a Wayland client without the focus.
  QtPasteboard qtPasteboard;
  std::unique_ptr<MutterPasteboard> gnomePasteboard;
  std::string pasteboardError;
  if (desktop.backends == DesktopBackends::gnomeWayland) gnomePasteboard = MutterPasteboard::open(pasteboardError);
  Pasteboard* pasteboard = gnomePasteboard ? static_cast<Pasteboard*>(gnomePasteboard.get()) : &qtPasteboard;

  // The platform, and the application's log (TarnwickHost.log and the
  // journal) behind log().
  LinuxHostEnvironment environment(mainQueue,
                                   {pasteboard, TARNWICK_VERSION, desktop.backends.value_or(DesktopBackends::x11)});
  Log applicationLog(environment.logsFolder() / "TarnwickHost.log", environment.systemLog());
  setLogDestination(TerminalEvents::forStandardError(destinationFor(applicationLog)));
  if (!desktop.backends) {
    log(desktop.refusal);
    std::fprintf(stderr, "%s\n", desktop.refusal.c_str());
    setLogDestination({});
    return 1;
  }
  log(std::string("Desktop: ") + describe(*desktop.backends));
  if (!pasteboardError.empty()) log("The clipboard is not shared: " + pasteboardError);
  try {
    environment.displaySystem();
  } catch (const std::exception& error) {
    log(std::string("Couldn't reach the desktop's displays: ") + error.what());
    std::fprintf(stderr, "Couldn't reach the desktop's displays: %s\n", error.what());
    return 1;
  }
  std::optional<HostSubsystems> subsystems;
  std::optional<TarnwickHostApp> host;  // goes before the subsystems it uses
  subsystems.emplace(environment, mainQueue,
                     HostSubsystems::Options{convertTiffToPng,
                                             [] {
                                               QMetaObject::invokeMethod(
                                                   qApp, [] { quitApplication(); }, Qt::QueuedConnection);
                                             },
                                             [&] {
                                               if (host) host->controller()->relaunch();
                                             }});
  std::unique_ptr<HostControllerAdapter> controllerModel;
  AudioDriverAdapter audioModel(subsystems->audioDriver);
  std::unique_ptr<HostInterface> interface;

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
        mainQueue, environment.settings(), subsystems->cameraExtension, subsystems->routing,
        [&] {
          auto controller =
              HostController::make(mainQueue, environment, subsystems->controllerServices(), controllerOptions());
          controller->start(subsystems->system());
          return controller;
        },
        [&]() -> control::UpdateGate& { return subsystems->updates(); },
        [&](const std::shared_ptr<HostController>& controller) {
          controllerModel = std::make_unique<HostControllerAdapter>(controller, subsystems->installedInApplications());
          interface = std::make_unique<HostInterface>(InterfaceServices{
              *controllerModel, audioModel, subsystems->cameraExtension, subsystems->updates(), environment.settings(),
              environment.sessionLogOut(), TARNWICK_VERSION, [] { return std::chrono::system_clock::now(); },
              [] { quitApplication(); }, subsystems->downloadsName()});
          interface->start();
          interface->showSetupWindowIfNeeded();
        }});
    std::weak_ptr<HostController> weak = host->controller();
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [weak] {
      if (auto controller = weak.lock()) controller->handleTermination();
    });
    announceListening(applicationLog.logFile());
    // Stands in for the menu's Install button where nobody sees the menu.
    if (commandLine.installAudioPlugIn) mainQueue.post([&] { subsystems->audioDriver.install(); });
    if (commandLine.pair) openPairingAtStart(mainQueue, weak);
  });
  // The session ending, a service manager or Ctrl-C take the menu's Quit path.
  environment.quitRequests().observe(mainQueue, [] {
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
