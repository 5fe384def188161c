/*
 * Runs the start-up steps from one constructor: the setup window and camera activation are posted
 * to the main queue, while the other steps are called directly.
 */
#include "TarnwickHost/Control/TarnwickHostApp.h"

#include "TarnwickHost/Control/HostPreferences.h"

namespace tarnwick {

TarnwickHostApp::TarnwickHostApp(TarnwickHostAppParts parts) : controller_(parts.makeController()) {
  // Held weakly so the update delegate does not keep the controller alive; once it is gone the
  // query answers false.
  std::weak_ptr<HostController> weak = controller_;
  parts.updates().setIsStreaming([weak] {
    auto controller = weak.lock();
    return controller && controller->isStreaming();
  });

  const std::shared_ptr<QueueAnchor> main = parts.mainQueue.anchor();
  if (parts.showSetupWindowIfNeeded) {
    main->post([show = parts.showSetupWindowIfNeeded, controller = controller_] { show(controller); });
  }
  if (HostPreferences(parts.settings).sharesCamera()) {
    main->post([camera = &parts.cameraExtension] { camera->activate(); });
  }

  parts.audioRouting.apply(control::AudioRoutes::sound, false);
  parts.audioRouting.apply(control::AudioRoutes::microphone, false);
}

}  // namespace tarnwick
