// Entry point of the host application and its composition root: the only
// place that picks backends. As a virtual-display helper the process does
// nothing else; otherwise it builds the Linux platform objects, the Qt
// application (which quits only when asked: Quit, SIGTERM or SIGINT, or a
// relaunch) and the host application on Qt's loop.
//
// --pair opens the pairing window at start and prints its code, where no
// display is visible to choose Pair New Device… from the menu.
#include <QApplication>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "Base/ProductIdentifiers.h"
#include "Base/SerialQueue.h"
#include "Platform/AudioDevices/Linux/PulseAudioDevices.h"
#include "Platform/Desktop/StandardFolders.h"
#include "Platform/Display/Linux/RandrDisplaySystem.h"
#include "Platform/Session/ApplicationsFolder.h"
#include "Platform/Session/Linux/DesktopSystemSettings.h"
#include "Platform/Session/Linux/RunningExecutable.h"
#include "Platform/Session/Linux/ShellRelauncher.h"
#include "Platform/Session/Linux/SignalQuitRequests.h"
#include "Platform/Session/Linux/X11DisplayPowerEvents.h"
#include "Platform/Session/Linux/XdgAutostartLoginItem.h"
#include "Platform/Update/Linux/FeedSoftwareUpdater.h"
#include "RemoteCore/Branding.h"
#include "TarnwickHost/Bridging/AudioRouting.h"
#include "TarnwickHost/Bridging/MacAudio.h"
#include "TarnwickHost/Control/HostController.h"
#include "TarnwickHost/Control/Log.h"
#include "TarnwickHost/Control/TarnwickHostApp.h"
#include "TarnwickHost/Displays/VirtualDisplay.h"
#include "TarnwickHost/Linux/LinuxHostEnvironment.h"
#include "TarnwickHost/Updates/Updates.h"

namespace tarnwick {
namespace {

// Temporary: the main queue on Qt's event loop, until the interface's own
// main-loop queue joins the composition. Tasks run on the thread of the Qt
// application, in posting order; delayed tasks on Qt timers started there.
class LoopQueue final : public SerialQueue {
 public:
  LoopQueue() : label_("TarnwickHost.main") {}
  ~LoopQueue() override {
    retire();
    context_.reset();  // pending invocations and timers go with it
  }

  void post(Task task) override {
    auto shared = std::make_shared<Task>(std::move(task));
    QMetaObject::invokeMethod(
        context_.get(),
        [this, shared] {
          running_ = true;
          (*shared)();
          running_ = false;
        },
        Qt::QueuedConnection);
  }

  DelayedTask postAfter(Duration delay, Task task) override {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto shared = std::make_shared<Task>(std::move(task));
    const int milliseconds =
        static_cast<int>(std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(delay).count()));
    post([this, cancelled, shared, milliseconds] {
      QTimer::singleShot(milliseconds, context_.get(), [this, cancelled, shared] {
        if (cancelled->load()) return;
        running_ = true;
        (*shared)();
        running_ = false;
      });
    });
    return DelayedTask(cancelled, [](void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); });
  }

  bool isCurrent() const override { return running_; }
  const Clock& clock() const override { return steadyClock(); }
  const std::string& label() const override { return label_; }

 private:
  std::string label_;
  std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
  bool running_ = false;  // on the loop's thread only
};

// Temporary: holds no display, until the display keeper joins the
// composition. Sessions get a new display each time and a display is never
// handed over.
class KeepsNothing final : public control::DisplayKeeper {
 public:
  void setStaysAwake(std::function<bool()>) override {}
  const control::KeptDisplay* kept() const override { return nullptr; }
  std::optional<control::KeptDisplay> takeKept() override { return std::nullopt; }
  void use(control::KeptDisplay) override {}
  asio::awaitable<void> keep(control::KeptDisplay display) override {
    if (display.display) co_await display.display->remove();
  }
  asio::awaitable<void> discard() override { co_return; }
  void handOver(bool) override {}
  asio::awaitable<void> pickUp() override { co_return; }
};

// Temporary: no camera reaches applications until the camera feed and the
// extension's supervision join the composition.
class NoCamera final : public control::CameraFeed, public control::CameraExtension {
 public:
  std::mutex& lock() override { return mutex_; }
  std::shared_ptr<MessageChannel> channel() const override { return channel_; }
  void setChannel(std::shared_ptr<MessageChannel> channel) override { channel_ = std::move(channel); }
  bool hasCamera() const override { return false; }
  void accept(std::shared_ptr<MessageChannel>) override {}
  void handle(const VideoPacket&, const std::shared_ptr<MessageChannel>&) override {}
  void cameraStopped(const std::shared_ptr<MessageChannel>&) override {}
  void reset() override {}
  void activate() override {}
  void deactivate() override {}
  std::optional<std::string> setupHint() const override { return std::nullopt; }

 private:
  std::mutex mutex_;
  std::shared_ptr<MessageChannel> channel_;
};

// The sound bridge behind host control's seams.
class SoundBridge final : public control::AudioRouting, public control::MacAudio, public control::AudioDriver {
 public:
  SoundBridge(AudioDevices& devices, SettingsStore& settings)
      : devices_(devices), settings_(settings), macAudio_(devices, settings, logLine) {}

  void apply(control::AudioRoutes routes, bool toOurs) override {
    if (routes == control::AudioRoutes::sound)
      tarnwick::AudioRouting::apply(devices_, settings_, tarnwick::AudioRouting::soundRoutes, toOurs, logLine);
    else
      tarnwick::AudioRouting::apply(devices_, settings_, tarnwick::AudioRouting::microphoneRoutes, toOurs, logLine);
  }
  void start(std::shared_ptr<MessageChannel> channel, HostFeatures features) override {
    macAudio_.start(std::move(channel), features);
  }
  void stop(const std::shared_ptr<MessageChannel>& channel) override { macAudio_.stop(channel); }
  void settingsChanged() override { macAudio_.settingsChanged(); }
  AudioJitterBuffer& microphone() override { return macAudio_.microphone(); }
  // Temporary: the plug-in's installation joins with its packaging.
  void refresh() override {}
  std::optional<std::string> setupHint() const override { return std::nullopt; }

 private:
  static void logLine(std::string_view m) { log(m); }
  AudioDevices& devices_;
  SettingsStore& settings_;
  tarnwick::MacAudio macAudio_;
};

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

// Hook for the interface: opens the setup guide unless nothing is left to set up.
void showSetupWindowIfNeeded(const std::shared_ptr<HostController>&) {}

class LogLines final : public LogSink {
 public:
  void write(Level, std::string_view message) override { log(message); }
};

bool hasArgument(int argc, char** argv, std::string_view wanted) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] == wanted) return true;
  return false;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
  using namespace tarnwick;
  // As a virtual-display helper the process does nothing else.
  VirtualDisplayHelper::runIfRequested(argc, argv, [] { return RandrDisplaySystem::connect(); });
  const bool pairAtStart = hasArgument(argc, argv, "--pair");

  // The Linux platform objects, and the application's log (TarnwickHost.log
  // and the journal) behind log().
  LinuxHostEnvironment environment;
  Log applicationLog(environment.logsFolder() / "TarnwickHost.log", environment.systemLog());
  setLogDestination(destinationFor(applicationLog));
  LogLines logLines;

  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  LoopQueue mainQueue;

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
    log(std::string("Displays aren't followed: ") + error.what());
  }

  PulseAudioDevices audioDevices;
  SoundBridge sound(audioDevices, environment.settings());
  NoCamera camera;
  KeepsNothing keeper;
  std::optional<TarnwickHostApp> host;
  UpdateBridge updates(mainQueue, environment, executable, [&] {
    if (host) host->controller()->relaunch();
  });

  HostSystem system{loginItem, relauncher, systemSettings, displayPower, sound};
  // X11 lets every client read the screen and send synthetic input, and
  // capture devices ask no authorization: all four are granted.
  system.permissions = {[] { return true; }, [] { return true; }, [] { return std::int64_t{3}; },
                        [] { return std::int64_t{3}; }};
  system.displaySystem = displaySystem.get();
  system.installedInApplications = isInstalledInApplications(executable, StandardFolders::home());
  system.terminate = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
  system.applicationIdentifier = std::string(ProductIdentifiers::hostApplication);

  mainQueue.post([&] {
    host.emplace(TarnwickHostAppParts{
        mainQueue, environment.settings(), camera, sound,
        [&] {
          auto controller = HostController::make(mainQueue, environment, {keeper, camera, camera, sound, sound});
          controller->start(system);
          return controller;
        },
        [&]() -> control::Updates& {
          updates.delegate();
          return updates;
        },
        showSetupWindowIfNeeded});
    std::weak_ptr<HostController> weak = host->controller();
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [weak] {
      if (auto controller = weak.lock()) controller->handleTermination();
    });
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
  quitRequests.observe(mainQueue, [] { QCoreApplication::quit(); });

  application.exec();
  host.reset();
  setLogDestination({});
  return 0;
}
