/*
 * Pairs the camera switch with a row that reports on the camera extension. The switch shows the
 * setting held by the controller and the row shows the extension's own state, so the two can
 * disagree, for example a switch that is on beside a failed extension. Both models are observed
 * because a change in either one needs a redraw.
 */
#include "TarnwickHost/Interface/CameraSection.h"

#include <QCheckBox>
#include <QVBoxLayout>

#include "RemoteCore/Branding.h"
#include "TarnwickHost/Interface/HostInterface.h"

namespace tarnwick {

CameraSection::CameraSection(HostInterface& host, QWidget* parent) : ModelView(parent), host_(host) {
  const auto& services = host.services();
  auto& controller = services.controller;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  shares_ = addSwitch(*layout, "iPad or iPhone camera for Mac apps");
  shares_->setToolTip(
      qtText("Lets FaceTime, Zoom and other Mac apps use the camera of your iPad or iPhone when you "
             "turn it on in " +
             std::string(Branding::productName) + ". Off removes the camera from this Mac."));
  connect(shares_, &QCheckBox::clicked, this, [this, &controller](bool on) {
    controller.setSharesCamera(on);
    scheduleSync();
  });
  status_ = new StatusRow([this](InterfaceTexts::Status::Action action) {
    auto& camera = host_.services().camera;
    // Trying again repeats the step that the switch now calls for: activation when it is on,
    // removal when it is off. A retry after a failed removal therefore does not bring the camera
    // back.
    if (action == InterfaceTexts::Status::Action::tryAgain) {
      if (host_.services().controller.sharesCamera())
        camera.activate();
      else
        camera.deactivate();
    } else if (action == InterfaceTexts::Status::Action::openSystemSettings) {
      host_.openCameraExtensionSettings();
    }
    scheduleSync();
  });
  layout->addWidget(status_);

  keep(controller.observe(redraw()));
  keep(services.camera.observe(redraw()));
  syncNow();
}

void CameraSection::sync() {
  // setChecked emits no clicked signal, so drawing the value does not write it back to the
  // controller.
  shares_->setChecked(host_.services().controller.sharesCamera());
  status_->set(InterfaceTexts::cameraStatus(host_.services().camera.state()));
}

}  // namespace tarnwick
