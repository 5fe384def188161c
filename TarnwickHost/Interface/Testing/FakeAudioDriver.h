/*
 * Keeps the driver state in memory: set() stores it and runs the observers if it differs, while
 * install, remove and refresh only log their names, so a test moves the state itself.
 */
#pragma once
// An audio driver manager for the interface's tests: a settable state and a
// record of the calls.

#include <string>
#include <vector>

#include "TarnwickHost/Interface/AudioDriverModel.h"

namespace tarnwick {

class FakeAudioDriver final : public AudioDriverModel {
 public:
  State current = State::of(State::Kind::active);
  std::vector<std::string> calls;

  void set(State state) {
    if (current == state) return;
    current = std::move(state);
    // Iterates over a copy, since a callback may call observe() and grow the list.
    auto observers = observers_;
    for (auto& weak : observers)
      if (auto observer = weak.lock()) (*observer)();
  }

  State state() const override { return current; }
  void install() override { calls.push_back("install"); }
  void remove() override { calls.push_back("remove"); }
  void refresh() override { calls.push_back("refresh"); }
  ObserverToken observe(std::function<void()> changed) override {
    auto observer = std::make_shared<std::function<void()>>(std::move(changed));
    observers_.push_back(observer);
    return observer;
  }

 private:
  // Weak, so a subscription ends when the caller drops its token.
  std::vector<std::weak_ptr<std::function<void()>>> observers_;
};

}  // namespace tarnwick
