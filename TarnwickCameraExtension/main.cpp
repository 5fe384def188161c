// TarnwickCameraExtension: publishes the one virtual camera through the
// camera runtime's socket service, and its source stream as a PipeWire
// camera, and runs until it is told to stop.
//
//   TarnwickCameraExtension [--host-executable PATH]
//
// The host application's executable, the only program allowed to write into
// the camera, is PATH, else $TARNWICK_HOST_EXECUTABLE, else "TarnwickHost"
// beside this program (where the host installs its extension).

#include <csignal>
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

std::string hostExecutable(int argc, char** argv, const std::filesystem::path& programFolder) {
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--host-executable" && i + 1 < argc) path = argv[++i];
    if (argument.starts_with("--host-executable="))
      path = argument.substr(std::string_view("--host-executable=").size());
  }
  if (path.empty())
    if (const char* value = std::getenv("TARNWICK_HOST_EXECUTABLE")) path = value;
  if (path.empty()) path = (programFolder / "TarnwickHost").string();
  std::error_code error;
  const auto canonical = std::filesystem::canonical(path, error);
  return error ? path : canonical.string();
}

}  // namespace

int main(int argc, char** argv) {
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
        *runtime,
        CameraEnvironment{CameraNames::from(info), *frames, *retries, uptime, log,
                          HostIdentity{::getuid(), hostExecutable(argc, argv, programFolder)}, makePlaceholder});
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
