#pragma once
// What the user interface reads of the audio driver manager and what it
// calls: the installation state, install (also updates and retries), remove,
// and refresh. Main thread only; install and remove hand their work to the
// manager and return at once.

#include <functional>
#include <memory>
#include <string>

namespace tarnwick {

class AudioDriverModel {
 public:
  struct State {
    enum class Kind { failed, notInstalled, outdated, installing, removing, active, notLoaded };
    Kind kind = Kind::notInstalled;
    std::string reason;  // for failed only

    static State failed(std::string reason) { return {Kind::failed, std::move(reason)}; }
    static State of(Kind kind) { return {kind, {}}; }
    friend bool operator==(const State&, const State&) = default;
  };

  virtual ~AudioDriverModel() = default;

  virtual State state() const = 0;
  virtual void install() = 0;
  virtual void remove() = 0;
  // Recomputes the state unless an install or removal runs.
  virtual void refresh() = 0;

  using ObserverToken = std::shared_ptr<void>;
  // `changed` runs after the state changed value, until the token is released.
  [[nodiscard]] virtual ObserverToken observe(std::function<void()> changed) = 0;
};

}  // namespace tarnwick
