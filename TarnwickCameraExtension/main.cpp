// TarnwickCameraExtension: publishes the one virtual camera through the
// camera runtime's socket service, and its source stream as a PipeWire
// camera, and runs until it is told to stop.
//
//   TarnwickCameraExtension [--host-executable PATH]
//
// The host application's executable, the only program allowed to write into
// the camera, is PATH, else $TARNWICK_HOST_EXECUTABLE, else "TarnwickHost"
// beside this program (where the host installs its extension).

#include <getopt.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Base/BootTimeClock.h"
#include "Base/Error.h"
#include "Base/ThreadQueue.h"
#include "Platform/Camera/Linux/CameraRuntimeFolder.h"
#include "Platform/Camera/Linux/JournalCameraLog.h"
#include "Platform/Camera/Linux/PipeWireCameraSource.h"
#include "Platform/Camera/Linux/SocketCameraRuntime.h"
#include "TarnwickCameraExtension/BundleInfo.h"
#include "TarnwickCameraExtension/CameraProvider.h"
#include "TarnwickCameraExtension/Placeholder.h"

using namespace tarnwick;

namespace {

constexpr const char* usage =
    "Usage: TarnwickCameraExtension [--host-executable PATH]\n"
    "\n"
    "Publishes the Tarnwick virtual camera to applications (a private socket\n"
    "service and a PipeWire camera) until SIGINT or SIGTERM.\n"
    "\n"
    "  --host-executable PATH  the host program, the only one allowed to send\n"
    "                          pictures (default: $TARNWICK_HOST_EXECUTABLE, else\n"
    "                          TarnwickHost beside this program)\n"
    "  -h, --help              show this help and exit\n";

// The command line: the host's executable as given (empty when not), or the
// exit status when the program ends at once.
struct Arguments {
  std::string hostExecutable;
  std::optional<int> exitStatus;
};

Arguments parseArguments(int argc, char** argv) {
  const option longOptions[] = {{"host-executable", required_argument, nullptr, 'e'},
                                {"help", no_argument, nullptr, 'h'},
                                {nullptr, 0, nullptr, 0}};
  Arguments arguments;
  for (int choice; (choice = getopt_long(argc, argv, "h", longOptions, nullptr)) != -1;) {
    switch (choice) {
      case 'e': arguments.hostExecutable = optarg; break;
      case 'h':
        std::fputs(usage, stdout);
        arguments.exitStatus = EXIT_SUCCESS;
        return arguments;
      default:
        std::fputs(usage, stderr);
        arguments.exitStatus = 2;
        return arguments;
    }
  }
  if (optind < argc) {
    std::fprintf(stderr, "TarnwickCameraExtension: unexpected argument '%s'\n%s", argv[optind], usage);
    arguments.exitStatus = 2;
  }
  return arguments;
}

std::string hostExecutable(std::string path, const std::filesystem::path& programFolder) {
  if (path.empty())
    if (const char* value = std::getenv("TARNWICK_HOST_EXECUTABLE")) path = value;
  if (path.empty()) path = (programFolder / "TarnwickHost").string();
  std::error_code error;
  const auto canonical = std::filesystem::canonical(path, error);
  return error ? path : canonical.string();
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = parseArguments(argc, argv);
  if (arguments.exitStatus) return *arguments.exitStatus;
  // Termination is awaited below; every thread started from here inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  const auto programFolder = error ? std::filesystem::current_path() : program.parent_path();
  const BundleInfo info = BundleInfo::load(programFolder / BundleInfo::fileName);
  const std::string identifier = info.string("identifier").value_or("camera");
  JournalCameraLog log(identifier, "camera");

  // Destroyed in reverse: the service stops first, then the queues drop
  // their tasks, then the PipeWire camera goes (no tick uses it any more),
  // then the camera's sources.
  std::unique_ptr<CameraProviderSource> source;
  PipeWireCameraSource desktopCamera;
  std::optional<ThreadQueue> frames(std::in_place, "TarnwickCamera.frames");
  std::optional<ThreadQueue> retries(std::in_place, "TarnwickCamera.consume");
  BootTimeClock uptime;
  std::unique_ptr<SocketCameraRuntime> runtime;
  try {
    const auto folder = CameraRuntimeFolder::prepare();
    runtime = std::make_unique<SocketCameraRuntime>(folder / (identifier + CameraRuntimeFolder::socketSuffix), log);
    source = std::make_unique<CameraProviderSource>(
        *runtime, CameraEnvironment{CameraNames::from(info), *frames, *retries, uptime, log,
                                    HostIdentity{::getuid(), hostExecutable(arguments.hostExecutable, programFolder)},
                                    makePlaceholder});
    source->deviceSource->publishSource(desktopCamera);
    CameraExtensionProvider::startService(source->provider);
  } catch (const Failure<CameraError>& failure) {
    log.write(LogSink::Level::fault, "Couldn't start the camera service: " + failure.value().description());
    return EXIT_FAILURE;
  }

  int received = 0;
  while (sigwait(&stopSignals, &received) != 0) {
  }
  // The queues' tasks call into the runtime: they end between the service
  // thread (which posts to them) and the runtime itself.
  runtime->stop();
  retries.reset();
  frames.reset();
  runtime.reset();
  return EXIT_SUCCESS;
}
