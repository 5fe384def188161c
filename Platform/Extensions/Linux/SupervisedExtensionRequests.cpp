#include "Platform/Extensions/Linux/SupervisedExtensionRequests.h"

#include <cstdlib>
#include <thread>

namespace tarnwick {

using namespace std::chrono_literals;

// One activated extension: either a systemd user unit or our child.
struct SupervisedExtensionRequests::Running {
  std::string identifier;
  // Decides how the extension is stopped and who restarts it: systemd for a unit,
  // superviseChildren() for a child.
  bool isUnit = false;
  std::string unitName;
  // Kept so that superviseChildren() can start the same program again.
  std::vector<std::string> command;
  ChildProgram child;
  int restarts = 0;
};

namespace {
// A child that keeps failing is restarted at most this often in a row.
constexpr int maximumRestarts = 5;
// What an extension needs of the desktop session it serves.
constexpr const char* sessionVariables[] = {"DISPLAY",        "XAUTHORITY",           "DBUS_SESSION_BUS_ADDRESS",
                                            "PULSE_SERVER",   "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE",
                                            "XDG_RUNTIME_DIR"};

// The answer is the command's exit status; --quiet only keeps it from printing the state.
bool unitIsActive(const std::string& unit) {
  return runCommand({"systemctl", "--user", "is-active", "--quiet", unit + ".service"}, 10s).succeeded();
}
}  // namespace

SupervisedExtensionRequests::SupervisedExtensionRequests(SerialQueue& main, std::vector<Extension> extensions,
                                                         Supervisor supervisor)
    : main_(main),
      extensions_(std::move(extensions)),
      supervisor_(supervisor),
      work_(std::make_unique<ThreadQueue>("TarnwickHost.extensions")) {}

SupervisedExtensionRequests::~SupervisedExtensionRequests() {
  // Set before the queue is torn down, so that an activation polling for readiness gives up at its
  // next check and does not hold up destruction for the whole timeout.
  stopping_ = true;
  work_.reset();  // waits for a running request; children stop with running_
}

// The pointer refers into extensions_ and stays valid because that vector is not changed after
// construction; submit() hands it on to a queued task.
const SupervisedExtensionRequests::Extension* SupervisedExtensionRequests::find(const std::string& identifier) const {
  for (const auto& e : extensions_)
    if (e.identifier == identifier) return &e;
  return nullptr;
}

// The delegate is locked only when the task runs on the main queue: one that is gone by then gets
// no answer, and a living one is held for the length of the call. The task captures nothing of
// this object.
void SupervisedExtensionRequests::answer(std::weak_ptr<ExtensionRequestDelegate> delegate,
                                         std::function<void(ExtensionRequestDelegate&)> call) {
  main_.anchor()->post([delegate = std::move(delegate), call = std::move(call)] {
    if (const auto d = delegate.lock()) call(*d);
  });
}

void SupervisedExtensionRequests::submitActivation(const std::string& identifier,
                                                   std::weak_ptr<ExtensionRequestDelegate> delegate) {
  submit(identifier, std::move(delegate), true);
}

void SupervisedExtensionRequests::submitDeactivation(const std::string& identifier,
                                                     std::weak_ptr<ExtensionRequestDelegate> delegate) {
  submit(identifier, std::move(delegate), false);
}

void SupervisedExtensionRequests::submit(const std::string& identifier,
                                         std::weak_ptr<ExtensionRequestDelegate> delegate, bool activation) {
  const Extension* extension = find(identifier);
  if (!extension) {
    answer(std::move(delegate),
           [](auto& d) { d.requestDidFail(ExtensionRequestError::notFound, "No such extension"); });
    return;
  }
  work_->post([this, extension, delegate = std::move(delegate), activation] {
    activation ? activate(*extension, delegate) : deactivate(*extension, delegate);
  });
}

void SupervisedExtensionRequests::activate(const Extension& extension,
                                           std::weak_ptr<ExtensionRequestDelegate> delegate) {
  // The submitted extension replaces a running copy.
  std::erase_if(running_, [&](const auto& r) {
    if (r->identifier != extension.identifier) return false;
    if (r->isUnit) runCommand({"systemctl", "--user", "stop", r->unitName + ".service"}, 20s);
    return true;
  });
  auto running = std::make_unique<Running>();
  running->identifier = extension.identifier;
  running->unitName = extension.unitName;
  running->command = extension.command;
  std::string failure;
  if (supervisor_ == Supervisor::automatic) {
    // Stop a unit left by an earlier run of the application, then start ours.
    if (unitIsActive(extension.unitName))
      runCommand({"systemctl", "--user", "stop", extension.unitName + ".service"}, 20s);
    std::vector<std::string> argv = {
        "systemd-run", "--user", "--quiet", "--collect", "--unit", extension.unitName, "--property=Restart=on-failure"};
    // The unit gets the session the application runs in (an embedded one
    // has servers of its own), not only the service manager's environment.
    for (const char* name : sessionVariables)
      if (const char* value = std::getenv(name)) argv.push_back(std::string("--setenv=") + name + "=" + value);
    argv.push_back("--");
    argv.insert(argv.end(), extension.command.begin(), extension.command.end());
    running->isUnit = runCommand(argv, 20s).succeeded();
  }
  if (!running->isUnit && !running->child.start(extension.command)) failure = "The extension program could not start";
  if (failure.empty()) {
    const auto deadline = std::chrono::steady_clock::now() + readinessTimeout;
    bool ready = false;
    while (!ready && !stopping_ && std::chrono::steady_clock::now() < deadline) {
      ready = extension.isReady();
      if (!ready) std::this_thread::sleep_for(100ms);
    }
    if (!ready) failure = "The extension did not start";
  }
  if (!failure.empty()) {
    answer(std::move(delegate), [failure](auto& d) { d.requestDidFail(ExtensionRequestError::failed, failure); });
    return;  // `running` stops a child that never became ready
  }
  const bool child = !running->isUnit;
  running_.push_back(std::move(running));
  if (child && !supervising_) {
    supervising_ = true;
    workQueue_->postAfter(1s, [this] { superviseChildren(); });
  }
  answer(std::move(delegate), [](auto& d) { d.requestDidFinish(false); });
}

void SupervisedExtensionRequests::deactivate(const Extension& extension,
                                             std::weak_ptr<ExtensionRequestDelegate> delegate) {
  bool found = false;
  std::erase_if(running_, [&](const auto& r) {
    if (r->identifier != extension.identifier) return false;
    found = true;
    if (r->isUnit) runCommand({"systemctl", "--user", "stop", r->unitName + ".service"}, 20s);
    return true;
  });
  // A unit started by an earlier run of the application has no entry in running_, so systemd is
  // asked about it.
  if (!found && supervisor_ == Supervisor::automatic && unitIsActive(extension.unitName)) {
    found = runCommand({"systemctl", "--user", "stop", extension.unitName + ".service"}, 20s).succeeded();
  }
  if (found)
    answer(std::move(delegate), [](auto& d) { d.requestDidFinish(false); });
  else
    answer(std::move(delegate),
           [](auto& d) { d.requestDidFail(ExtensionRequestError::notFound, "The extension is not installed"); });
}

void SupervisedExtensionRequests::superviseChildren() {
  // Restarts a child that exited, once a second, up to the limit.
  for (auto& r : running_) {
    if (r->isUnit || r->child.running()) continue;
    if (r->restarts < maximumRestarts && r->child.start(r->command)) ++r->restarts;
  }
  std::erase_if(running_,
                [](const auto& r) { return !r->isUnit && r->restarts >= maximumRestarts && !r->child.running(); });
  supervising_ = !stopping_ && std::any_of(running_.begin(), running_.end(), [](const auto& r) { return !r->isUnit; });
  if (supervising_) workQueue_->postAfter(1s, [this] { superviseChildren(); });
}

}  // namespace tarnwick
