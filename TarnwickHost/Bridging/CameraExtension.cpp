/*
 * Turns activation and removal calls into extension requests, and the answers to them into one
 * state that observers can watch. A call first sets the provisional state, then submits a request
 * with a fresh delegate; the answer comes back through that delegate. Activation and removal share
 * the same answer handlers, so isRemoving_ decides what an answer means. State changes pass
 * through setState, which stays quiet when nothing changed.
 */
#include "TarnwickHost/Bridging/CameraExtension.h"

#include <cassert>

#include "RemoteCore/Branding.h"

namespace tarnwick {

namespace {
constexpr std::string_view cameraExtensionsPane =
    "System Settings › General › Login Items & Extensions › Camera Extensions";
}

class CameraExtension::Request final : public ExtensionRequestDelegate {
 public:
  explicit Request(CameraExtension& owner) : owner_(&owner) {}
  // Turns later answers into no-ops, for a delegate that someone else still holds when its owner
  // is gone or has moved on.
  void detach() { owner_ = nullptr; }
  void requestNeedsUserApproval() override {
    if (owner_) owner_->needsApproval();
  }
  void requestDidFinish(bool needsRestart) override {
    if (owner_) owner_->finished(needsRestart);
  }
  void requestDidFail(ExtensionRequestError code, const std::string& description) override {
    if (owner_) owner_->failed(code, description);
  }

 private:
  CameraExtension* owner_;
};

CameraExtension::CameraExtension(SerialQueue& main, ExtensionRequests& requests, std::string applicationIdentifier,
                                 LogLine logLine)
    : main_(main),
      requests_(requests),
      extensionIdentifier_(std::move(applicationIdentifier) + ".camera"),
      logLine_(std::move(logLine)),
      state_(State::of(State::Kind::off)) {}

CameraExtension::~CameraExtension() {
  if (request_) request_->detach();
}

// The token is the only owner of the callback: the list holds weak references, so dropping the
// token ends the observation.
CameraExtension::ObserverToken CameraExtension::observe(std::function<void()> changed) {
  auto token = std::make_shared<std::function<void()>>(std::move(changed));
  observers_.push_back(token);
  return token;
}

void CameraExtension::notify() {
  std::erase_if(observers_, [](const auto& o) { return o.expired(); });
  // Iterates over a copy, so a callback may call observe() without invalidating the loop; the
  // locked pointer keeps each callback alive while it runs.
  for (const auto& weak : std::vector(observers_))
    if (auto observer = weak.lock()) (*observer)();
}

void CameraExtension::setState(State state) {
  if (state_ == state) return;
  state_ = std::move(state);
  notify();
}

void CameraExtension::setRemoving(bool removing) {
  if (isRemoving_ == removing) return;
  isRemoving_ = removing;
  notify();
}

// The old delegate is detached before its replacement, and request_ is set before submitting, so
// an answer given during the submit call already finds the new delegate in place.
void CameraExtension::submit(bool activation) {
  if (request_) request_->detach();
  request_ = std::make_shared<Request>(*this);
  if (activation)
    requests_.submitActivation(extensionIdentifier_, request_);
  else
    requests_.submitDeactivation(extensionIdentifier_, request_);
}

void CameraExtension::activate() {
  assert(main_.isCurrent());
  setState(State::of(State::Kind::activating));
  setRemoving(false);
  submit(true);
}

void CameraExtension::deactivate() {
  assert(main_.isCurrent());
  setState(State::of(State::Kind::removing));
  setRemoving(true);
  submit(false);
}

void CameraExtension::needsApproval() {
  logLine_("Camera extension needs approval in System Settings");
  setState(State::of(State::Kind::needsApproval));
}

// A removal ends in off even when a restart is pending, while an installation that needs one is
// kept as failed, the kind that carries a message for setupHint().
void CameraExtension::finished(bool needsRestart) {
  if (isRemoving_) {
    logLine_(needsRestart ? "Camera extension is removed after a restart" : "Camera extension removed");
    setState(State::of(State::Kind::off));
  } else if (needsRestart) {
    logLine_("Camera extension installs after a restart");
    setState(State::failed("Restart this Mac to finish installing the camera."));
  } else {
    logLine_("Camera extension active");
    setState(State::of(State::Kind::active));
  }
}

void CameraExtension::failed(ExtensionRequestError code, const std::string& description) {
  logLine_("Camera extension request failed: " + description);
  // Removing an extension that isn't there has reached its goal, so it ends in off. The same code
  // during an activation is a real failure.
  if (isRemoving_ && code == ExtensionRequestError::notFound)
    setState(State::of(State::Kind::off));
  else
    setState(State::failed(description));
}

std::optional<std::string> CameraExtension::setupHint() const {
  const std::string host(Branding::hostAppName);
  switch (state_.kind) {
    case State::Kind::notInApplications: return "Move " + host + " to the Mac's Applications folder and open it again.";
    case State::Kind::needsApproval:
      return "On the Mac, turn on " + host + " in " + std::string(cameraExtensionsPane) + ".";
    case State::Kind::failed: return "The Mac couldn't install the camera: " + state_.message;
    default: return std::nullopt;
  }
}

}  // namespace tarnwick
