// tarnwick-audio-server: hosts the TarnwickAudio plug-in and publishes its
// devices in the desktop's sound server until it is told to stop (SIGINT or
// SIGTERM).
//
// Usage: tarnwick-audio-server [--plugin PATH] [--storage PATH]
//   --plugin   the plug-in library (default: the one built or installed
//              beside this program, TarnwickAudio.driver/TarnwickAudio.so)
//   --storage  the plug-in's storage file (default:
//              $XDG_STATE_HOME/tarnwick/TarnwickAudio.storage)
// The FIFOs live in a private folder under $XDG_RUNTIME_DIR (else $TMPDIR).
// When the sound server goes away the devices are published again once it
// answers again.

#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "Base/StandardErrorLogSink.h"
#include "Platform/Audio/Linux/AudioServer.h"
#include "Platform/Audio/Linux/PipeWireAudioServer.h"
#include "Platform/Audio/Linux/SoundServerKind.h"
#include "Platform/Desktop/StandardFolders.h"

namespace {

std::string defaultPlugIn(const char* argv0) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path folder = error ? std::filesystem::path(argv0).parent_path() : self.parent_path();
  for (const auto& candidate : {folder / "TarnwickAudio.driver" / "TarnwickAudio.so",
                                folder / ".." / "TarnwickAudio.driver" / "TarnwickAudio.so",
                                folder / ".." / ".." / "TarnwickAudio.driver" / "TarnwickAudio.so"})
    if (std::filesystem::exists(candidate)) return candidate.lexically_normal().string();
  return (folder / "TarnwickAudio.driver" / "TarnwickAudio.so").string();
}

std::string defaultStorage() {
  const char* state = std::getenv("XDG_STATE_HOME");
  const std::filesystem::path folder =
      state && state[0] == '/' ? std::filesystem::path(state) : tarnwick::StandardFolders::home() / ".local" / "state";
  return (folder / "tarnwick" / "TarnwickAudio.storage").string();
}

// A new folder only this user can enter, for the FIFOs.
std::string privateRuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::filesystem::path parent =
      runtime && runtime[0] == '/' ? std::filesystem::path(runtime) : tarnwick::StandardFolders::temporary();
  std::string pattern = (parent / "tarnwick-audio-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

constexpr const char* usage =
    "Usage: tarnwick-audio-server [--plugin PATH] [--storage PATH]\n"
    "\n"
    "Hosts the Tarnwick audio plug-in and publishes its devices in the desktop's\n"
    "sound server until SIGINT or SIGTERM.\n"
    "\n"
    "  --plugin PATH   the plug-in library (default: TarnwickAudio.driver/TarnwickAudio.so\n"
    "                  beside this program or where the build puts it)\n"
    "  --storage PATH  the plug-in's storage file\n"
    "                  (default: $XDG_STATE_HOME/tarnwick/TarnwickAudio.storage)\n"
    "  -h, --help      show this help and exit\n";

}  // namespace

int main(int argc, char** argv) {
  // Its parent keeps what it writes to standard error.
  tarnwick::StandardErrorLogSink log("tarnwick-audio-server");
  tarnwick::audio::AudioServer::Options options;
  options.log = &log;
  options.plugInPath = defaultPlugIn(argv[0]);
  options.storagePath = defaultStorage();
  const option longOptions[] = {{"plugin", required_argument, nullptr, 'p'},
                                {"storage", required_argument, nullptr, 's'},
                                {"help", no_argument, nullptr, 'h'},
                                {nullptr, 0, nullptr, 0}};
  for (int choice; (choice = getopt_long(argc, argv, "h", longOptions, nullptr)) != -1;) {
    switch (choice) {
      case 'p': options.plugInPath = optarg; break;
      case 's': options.storagePath = optarg; break;
      case 'h': std::fputs(usage, stdout); return 0;
      default: std::fputs(usage, stderr); return 2;
    }
  }
  if (optind < argc) {
    std::fprintf(stderr, "tarnwick-audio-server: unexpected argument '%s'\n%s", argv[optind], usage);
    return 2;
  }

  // Signals are taken synchronously by this thread; every other thread
  // inherits the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // A sound server that goes away (stopped, restarted) takes the devices
  // with it: the server is made again, once a second, until it publishes
  // them anew or a stop signal comes. Only a first start that fails ends the
  // program with 1.
  const timespec pollInterval{0, 250'000'000};
  const timespec retryInterval{1, 0};
  bool published = false;
  bool retrying = false;  // the failure to reconnect was logged once
  int status = 0;
  for (;;) {
    options.runtimeFolder = privateRuntimeFolder();
    if (options.runtimeFolder.empty()) {
      std::perror("tarnwick-audio-server: no private runtime folder");
      return 1;
    }
    bool stop = false;
    try {
      // Where PipeWire is the sound server the devices are its own nodes;
      // elsewhere (or when PipeWire itself can't be reached) they are pipe
      // sinks and sources of the PulseAudio service.
      std::unique_ptr<tarnwick::audio::PipeWireAudioServer> pipeWire;
      std::unique_ptr<tarnwick::audio::AudioServer> pulse;
      if (tarnwick::audio::soundServerKind() == tarnwick::audio::SoundServerKind::pipeWire) {
        try {
          pipeWire = std::make_unique<tarnwick::audio::PipeWireAudioServer>(options);
        } catch (const std::exception& error) {
          log.write(tarnwick::LogSink::Level::error, std::string(error.what()) + " Publishing through libpulse.");
        }
      }
      if (!pipeWire) pulse = std::make_unique<tarnwick::audio::AudioServer>(options);
      const auto connected = [&] { return pipeWire ? pipeWire->connected() : pulse->connected(); };
      for (const auto& device : pipeWire ? pipeWire->devices() : pulse->devices())
        log.write(tarnwick::LogSink::Level::info, "published \"" + device.name + "\" as " + device.uid);
      if (!published) {
        std::fprintf(stdout, "ready\n");
        std::fflush(stdout);
      }
      published = true;
      retrying = false;
      while (!stop && connected()) stop = sigtimedwait(&signals, nullptr, &pollInterval) > 0;
      if (!stop) log.write(tarnwick::LogSink::Level::error, "The sound server went away; connecting again");
    } catch (const std::exception& error) {
      if (!retrying) log.write(tarnwick::LogSink::Level::fault, error.what());
      retrying = published;
      if (!published) status = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(options.runtimeFolder, ignored);
    if (stop || !published) break;
    if (sigtimedwait(&signals, nullptr, &retryInterval) > 0) break;
  }
  return status;
}
