/*
 * Holds the conversions between the controller's types and those of the views, and ties an
 * observer's lifetime to a token.
 */
#include "TarnwickHost/Interface/HostControllerAdapter.h"

namespace tarnwick {

// The controller must not be null, as the forwarding methods dereference it unchecked.
HostControllerAdapter::HostControllerAdapter(std::shared_ptr<HostController> controller, bool installedInApplications)
    : controller_(std::move(controller)), installedInApplications_(installedInApplications) {}

std::optional<std::chrono::system_clock::time_point> HostControllerAdapter::pairingDeadline() const {
  const auto& deadline = controller_->pairingDeadline();
  if (!deadline) return std::nullopt;
  // The main queue runs on the steady clock.
  const auto left = *deadline - steadyClock().now();
  // Only the time left is carried over: with a deadline at 500 s and the steady clock at 440 s, 60
  // s are left, so at 12:00:00 the result is 12:01:00. A deadline already passed gives a time in
  // the past.
  return std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(left);
}

HostControllerModel::DisplayMode HostControllerAdapter::displayMode() const {
  return controller_->displayMode() == HostConnection::DisplayMode::mirror ? DisplayMode::mirror : DisplayMode::extend;
}

void HostControllerAdapter::setDisplayMode(DisplayMode mode) {
  controller_->setDisplayMode(mode == DisplayMode::mirror ? HostConnection::DisplayMode::mirror
                                                          : HostConnection::DisplayMode::extend);
}

bool HostControllerAdapter::requestScreenCaptureAccess() {
  // Comes before the read, so that the answer is not taken from the state before the refresh.
  controller_->refreshPermissions();
  return controller_->hasScreenRecording();
}

HostControllerModel::MediaAuthorization HostControllerAdapter::authorization(std::int64_t status) {
  // The cast below relies on the enum's values 0 to 3: 2 becomes denied, while -1 or 4 falls back
  // to notDetermined.
  if (status < 0 || status > 3) return MediaAuthorization::notDetermined;
  return static_cast<MediaAuthorization>(status);
}

HostControllerModel::ObserverToken HostControllerAdapter::observe(std::function<void()> changed) {
  const auto token =
      controller_->addObserver([changed = std::move(changed)](HostController::Field, HostController::Change change) {
        // Other kinds of change are dropped, so a view that reads the field in its callback finds
        // the new value.
        if (change == HostController::Change::didChange) changed();
      });
  std::weak_ptr<HostController> weak = controller_;
  // The pointer is null and only the deleter matters: it runs when the last copy of the token
  // goes. Testing the token as a bool therefore gives false even while it observes. The weak
  // pointer lets a token outlive the controller without keeping it alive.
  return std::shared_ptr<void>(nullptr, [weak, token](void*) {
    if (auto controller = weak.lock()) controller->removeObserver(token);
  });
}

}  // namespace tarnwick
