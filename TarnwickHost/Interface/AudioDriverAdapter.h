#pragma once
// The audio driver manager as the views see it.

#include "TarnwickHost/Bridging/AudioDriver.h"
#include "TarnwickHost/Interface/AudioDriverModel.h"

namespace tarnwick {

class AudioDriverAdapter final : public AudioDriverModel {
 public:
  explicit AudioDriverAdapter(AudioDriver& driver) : driver_(driver) {}

  State state() const override {
    const AudioDriver::State& s = driver_.state();
    return State{static_cast<State::Kind>(s.kind), s.reason};
  }
  void install() override { driver_.install(); }
  void remove() override { driver_.remove(); }
  void refresh() override { driver_.refresh(); }
  ObserverToken observe(std::function<void()> changed) override { return driver_.observe(std::move(changed)); }

 private:
  // The two state enumerations list the same cases in the same order.
  static_assert(int(AudioDriver::State::Kind::notLoaded) == int(AudioDriverModel::State::Kind::notLoaded));
  static_assert(int(AudioDriver::State::Kind::failed) == int(AudioDriverModel::State::Kind::failed));
  AudioDriver& driver_;
};

}  // namespace tarnwick
