#pragma once
// The camera extension program run for a test or a benchmark, allowing the
// calling program to write into its sink; a host feeding that sink with one
// picture 30 times a second over the camera runtime's socket; and the
// camera's PipeWire node.
//
// In a sanitizer build the extension's report goes to the kept sanitizer
// logs; stop() returns it.

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "Platform/Camera/CameraStreamReader.h"
#include "Platform/Camera/Linux/SocketCameraSystem.h"
#include "Platform/Camera/SharedImage.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/PipeWireCapture.h"

namespace tarnwick::testing {

// The PipeWire node named `name` as pw-dump reports it; null while there is none.
nlohmann::json cameraNode(const std::string& name);

class RunningCameraExtension {
 public:
  // Starts the program at `path` on the runtime folder of $XDG_RUNTIME_DIR.
  explicit RunningCameraExtension(const std::string& path);
  ~RunningCameraExtension();
  pid_t pid() const { return process_.pid(); }
  // Stops the program; what a sanitizer reported about it, empty when nothing.
  std::string stop();

 private:
  ChildProcess process_;
};

// A BGRA picture of the camera's size in four coloured quadrants.
SharedImage quadrantCameraImage(const QuadrantColours& colours);

class HostCameraFeed {
 public:
  // Waits up to 10 s for the camera under `runtimeFolder`, opens its sink and
  // starts feeding it. Throws std::runtime_error when the sink can't be opened.
  HostCameraFeed(const std::string& runtimeFolder, SharedImage image);
  ~HostCameraFeed();

 private:
  SocketCameraSystem system_;
  std::unique_ptr<CameraStreamReader> sink_;
  std::atomic<bool> feeding_{true};
  std::thread thread_;
};

}  // namespace tarnwick::testing
