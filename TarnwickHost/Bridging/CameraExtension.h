#pragma once
// Installs and removes the camera extension through the system's extension
// requests and keeps the state that the interface shows and the device's
// setup list draws on. Main queue only.
//
// Each request gets its own delegate; only the newest request's answers
// count, so a late answer to an earlier request cannot overwrite the state
// of a later one.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/SerialQueue.h"
#include "Platform/Extensions/ExtensionRequests.h"
#include "TarnwickHost/Control/Services/Bridging.h"

namespace tarnwick {

class CameraExtension final : public control::CameraActivation {
 public:
  struct State {
    // notInApplications is not reached on Linux: the extension runs from
    // wherever the host runs (build tree, user or system install).
    enum class Kind { failed, off, notInApplications, activating, removing, needsApproval, active };
    Kind kind = Kind::off;
    std::string message;  // for failed only

    static State failed(std::string message) { return {Kind::failed, std::move(message)}; }
    static State of(Kind kind) { return {kind, {}}; }
    friend bool operator==(const State&, const State&) = default;
  };

  using LogLine = std::function<void(std::string_view)>;

  // `identifier`: the application's identifier (empty when missing); the
  // extension's is that followed by ".camera". Requests are made wherever
  // the host runs from.
  CameraExtension(SerialQueue& main, ExtensionRequests& requests, std::string applicationIdentifier, LogLine logLine);
  ~CameraExtension() override;
  CameraExtension(const CameraExtension&) = delete;
  CameraExtension& operator=(const CameraExtension&) = delete;

  void activate() override;
  void deactivate() override;

  const State& state() const { return state_; }
  bool isRemoving() const { return isRemoving_; }
  std::optional<std::string> setupHint() const override;
  const std::string& extensionIdentifier() const { return extensionIdentifier_; }

  using ObserverToken = std::shared_ptr<void>;
  [[nodiscard]] ObserverToken observe(std::function<void()> changed);

 private:
  class Request;
  friend class Request;
  void needsApproval();
  void finished(bool needsRestart);
  void failed(ExtensionRequestError code, const std::string& description);
  void notify();
  void setState(State state);
  void setRemoving(bool removing);
  void submit(bool activation);

  [[maybe_unused]] SerialQueue& main_;  // asserted on in debug builds
  ExtensionRequests& requests_;
  std::string extensionIdentifier_;
  LogLine logLine_;
  State state_;
  bool isRemoving_ = false;
  std::shared_ptr<Request> request_;  // the newest request's delegate
  std::vector<std::weak_ptr<std::function<void()>>> observers_;
};

}  // namespace tarnwick
