#pragma once
// Extension requests on Linux: activating an extension starts its program
// under the user's session supervisor, as a transient systemd user unit that
// restarts it when it fails ("systemd-run --user", with the application's
// session variables: DISPLAY, the session bus, the sound and PipeWire
// servers, the runtime folder), or, where no user manager
// runs, as a supervised child of the application that is restarted when it
// exits. The request finishes once the extension answers its readiness probe
// (for the camera: its device is published) and fails when it does not within
// `readinessTimeout`. Deactivating stops the unit or the child; an extension
// that is not running is "not found". Replacing a running copy stops it first.
//
// Commands and probes run on the queue "TarnwickHost.extensions"; answers are
// delivered on the main queue.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Base/SerialQueue.h"
#include "Base/ThreadQueue.h"
#include "Platform/Extensions/ExtensionRequests.h"
#include "Platform/Process/Command.h"

namespace tarnwick {

class SupervisedExtensionRequests final : public ExtensionRequests {
 public:
  static constexpr std::chrono::seconds readinessTimeout{10};

  struct Extension {
    std::string identifier;            // e.g. "org.tarnwick.host.camera"
    std::string unitName;              // e.g. "tarnwick-camera"
    std::vector<std::string> command;  // the extension program and its arguments
    std::function<bool()> isReady;     // called on the work queue
  };
  enum class Supervisor { automatic, childOnly };

  SupervisedExtensionRequests(SerialQueue& main, std::vector<Extension> extensions,
                              Supervisor supervisor = Supervisor::automatic);
  ~SupervisedExtensionRequests() override;

  void submitActivation(const std::string& identifier, std::weak_ptr<ExtensionRequestDelegate> delegate) override;
  void submitDeactivation(const std::string& identifier, std::weak_ptr<ExtensionRequestDelegate> delegate) override;

 private:
  struct Running;
  void answer(std::weak_ptr<ExtensionRequestDelegate> delegate, std::function<void(ExtensionRequestDelegate&)> call);
  void submit(const std::string& identifier, std::weak_ptr<ExtensionRequestDelegate> delegate, bool activation);
  void activate(const Extension& extension, std::weak_ptr<ExtensionRequestDelegate> delegate);
  void deactivate(const Extension& extension, std::weak_ptr<ExtensionRequestDelegate> delegate);
  void superviseChildren();
  const Extension* find(const std::string& identifier) const;

  SerialQueue& main_;
  std::vector<Extension> extensions_;
  Supervisor supervisor_;
  // Owned by the work queue's tasks only.
  std::vector<std::unique_ptr<Running>> running_;
  bool supervising_ = false;  // a supervision round is scheduled
  std::atomic<bool> stopping_{false};
  std::unique_ptr<ThreadQueue> work_;  // last: destroyed first
  // The same queue, for its own tasks: they may still post to it while the
  // destructor resets work_ (the posts are dropped).
  ThreadQueue* const workQueue_ = work_.get();
};

}  // namespace tarnwick
