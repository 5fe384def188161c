#pragma once
// Installing and removing a companion program that the system runs for the
// application (the camera extension). A request is submitted with a
// delegate; its answers arrive later on the queue the request names. On
// Linux "installed" means running under the user's session supervisor.

#include <memory>
#include <string>

namespace tarnwick {

// Error codes a failed request carries.
enum class ExtensionRequestError {
  notFound = 4,  // the extension is not installed (removing it counts as done)
  failed = 1,    // anything else; the description says what
};

class ExtensionRequestDelegate {
 public:
  virtual ~ExtensionRequestDelegate() = default;
  // The system waits for the user to allow the extension.
  virtual void requestNeedsUserApproval() = 0;
  // The request completed; with `needsRestart` only after a restart.
  virtual void requestDidFinish(bool needsRestart) = 0;
  virtual void requestDidFail(ExtensionRequestError code, const std::string& description) = 0;
};

class ExtensionRequests {
 public:
  virtual ~ExtensionRequests() = default;
  // Installs (or updates, replacing the running copy) the extension named
  // `identifier`. The delegate must stay alive until an answer has come, or
  // until this object is destroyed.
  virtual void submitActivation(const std::string& identifier, std::weak_ptr<ExtensionRequestDelegate> delegate) = 0;
  virtual void submitDeactivation(const std::string& identifier, std::weak_ptr<ExtensionRequestDelegate> delegate) = 0;
};

}  // namespace tarnwick
