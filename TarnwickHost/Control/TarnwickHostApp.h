#pragma once
// The application: builds the one HostController and runs the start-up
// order that follows it (update delegate and its streaming query, the setup
// window, the camera extension, the default audio devices). Main queue only;
// the program entry makes one and keeps it for the whole run.

#include <functional>
#include <memory>

#include "Base/SerialQueue.h"
#include "Platform/Settings/SettingsStore.h"
#include "TarnwickHost/Control/HostController.h"
#include "TarnwickHost/Control/Services/Bridging.h"

namespace tarnwick {

struct TarnwickHostAppParts {
  SerialQueue& mainQueue;
  SettingsStore& settings;
  control::CameraActivation& cameraExtension;
  control::DefaultDevices& audioRouting;
  // Makes and starts the controller.
  std::function<std::shared_ptr<HostController>()> makeController;
  // The update delegate; the first call creates it and starts its updater.
  std::function<control::UpdateGate&()> updates;
  // Opens the setup guide unless nothing is left to set up; none: no guide.
  std::function<void(const std::shared_ptr<HostController>&)> showSetupWindowIfNeeded;
};

class TarnwickHostApp {
 public:
  // Makes the controller, hands the update delegate its streaming query,
  // schedules the setup window and (with "sharesCamera" on) the camera
  // extension's activation, in that order, and gives back the default audio
  // devices an earlier run left on the plug-in's before returning.
  explicit TarnwickHostApp(TarnwickHostAppParts parts);

  const std::shared_ptr<HostController>& controller() const { return controller_; }

 private:
  std::shared_ptr<HostController> controller_;
};

}  // namespace tarnwick
