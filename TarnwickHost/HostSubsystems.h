#pragma once
// The host's subsystems over one platform environment: sound and camera
// bridging, the session's desktop, the displays and their keeper, screen
// streaming with the encoder capacity probe, the update delegate, and what
// the controller is handed of them (its services, the session services and
// the system). Nothing here picks a backend: the environment made every
// platform object, so a test or another desktop swaps the whole platform by
// passing another environment. Main queue only; made once by the program
// entry and kept for the whole run.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Base/SerialQueue.h"
#include "Base/ThreadQueue.h"
#include "TarnwickHost/Bridging/AudioDriver.h"
#include "TarnwickHost/Bridging/AudioRouting.h"
#include "TarnwickHost/Bridging/CameraExtension.h"
#include "TarnwickHost/Bridging/CameraFeed.h"
#include "TarnwickHost/Bridging/MacAudio.h"
#include "TarnwickHost/Control/HostController.h"
#include "TarnwickHost/Control/SessionServices.h"
#include "TarnwickHost/DesktopSync/SessionDesktopBridge.h"
#include "TarnwickHost/Displays/DesktopDisplays.h"
#include "TarnwickHost/Displays/DisplayKeeper.h"
#include "TarnwickHost/HostEnvironment.h"
#include "TarnwickHost/Streaming/EncoderCapacityProbe.h"
#include "TarnwickHost/Streaming/StreamerFactory.h"
#include "TarnwickHost/Updates/Updates.h"

namespace tarnwick {

class HostSubsystems {
 public:
  struct Options {
    // Converts TIFF clipboard images to PNG; none when it can't.
    std::function<std::optional<std::vector<std::uint8_t>>(const std::vector<std::uint8_t>&)> tiffToPng;
    // Asks the application to end (the controller's terminate).
    std::function<void()> terminate;
    // The updater's relaunch: quits and starts the installed copy.
    std::function<void()> relaunch;
    // Whether the encoder capacity is measured by a copy of the program.
    bool measuresInCopy = true;
  };

  // The environment and the queue must outlive the object; the environment
  // must give a pasteboard.
  HostSubsystems(HostEnvironment& environment, SerialQueue& main, Options options);
  ~HostSubsystems();
  HostSubsystems(const HostSubsystems&) = delete;
  HostSubsystems& operator=(const HostSubsystems&) = delete;

  // What the controller drives and where it meets the session.
  HostControllerServices controllerServices();
  HostSystem system();
  // Whether the program runs from an installed location.
  bool installedInApplications();
  // The received files' folder, named as the file manager shows it.
  const std::string& downloadsName() const { return files_.downloadsName; }
  // The update delegate; the first call creates it and starts its updater.
  Updates& updates();

  SoundDefaults routing;
  MacAudio macAudio;
  AudioDriver audioDriver;
  CameraExtension cameraExtension;
  CameraFeed cameraFeed;

 private:
  GlobalRect displayBounds(std::uint32_t displayID);

  HostEnvironment& environment_;
  SerialQueue& main_;
  Options options_;
  ThreadQueue clipboardImages_{"TarnwickHost.clipboardImages"};
  DesktopMonitor::Services monitors_;
  SessionReceiving::FileServices files_;
  SessionDesktopBridge desktop_;
  DisplayServices displayServices_;
  DisplayKeeper keeper_;
  DesktopDisplays displays_;
  EncoderCapacityProbe capacity_;
  ThreadQueue utility_{"TarnwickHost.utility"};
  StreamerFactory streaming_;
  bool canInject_ = false;
  SessionServices sessionServices_;
  std::unique_ptr<Updates> updates_;
};

}  // namespace tarnwick
