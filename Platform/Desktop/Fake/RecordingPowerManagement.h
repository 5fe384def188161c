/*
 * Keeps assertions in memory under one mutex. createAssertion() logs the call for good and puts
 * its number in the held set, from which releaseAssertion() takes it out again, so a test can
 * compare what was ever created with what is still held. The query overrides hand back copies of
 * the public fields as the test left them.
 */
#pragma once
// Records assertions and activity; the power source, other processes'
// assertions and the lid are settable.

#include <mutex>
#include <set>

#include "Platform/Desktop/PowerManagement.h"

namespace tarnwick {

class RecordingPowerManagement final : public PowerManagement {
 public:
  struct Created {
    AssertionID id;
    AssertionType type;
    std::string name;
  };

  AssertionID createAssertion(AssertionType type, std::string_view name) override {
    std::lock_guard guard(mutex_);
    const AssertionID id = nextID_++;
    created_.push_back({id, type, std::string(name)});
    held_.insert(id);
    return id;
  }
  void releaseAssertion(AssertionID id) override {
    std::lock_guard guard(mutex_);
    held_.erase(id);
  }
  void declareUserActivity(std::string_view, AssertionID& id) override {
    std::lock_guard guard(mutex_);
    ++activityDeclarations_;
    // Zero means the caller has no activity assertion yet, so it gets the next number from the
    // counter shared with createAssertion(). With one assertion created before, the first
    // declaration sets id to 2 and a second leaves it at 2. Such numbers count as held but do not
    // appear in created().
    if (id == 0) {
      id = nextID_++;
      held_.insert(id);
    }
  }
  std::optional<std::string> providingPowerSourceType() override {
    std::lock_guard guard(mutex_);
    return powerSource;
  }
  std::map<std::int64_t, std::vector<Assertion>> assertionsByProcess() override {
    std::lock_guard guard(mutex_);
    return otherAssertions;
  }
  std::optional<bool> lidClosed() override {
    std::lock_guard guard(mutex_);
    return lid;
  }

  std::vector<Created> created() const {
    std::lock_guard guard(mutex_);
    return created_;
  }
  bool isHeld(AssertionID id) const {
    std::lock_guard guard(mutex_);
    return held_.count(id) > 0;
  }
  std::size_t heldCount() const {
    std::lock_guard guard(mutex_);
    return held_.size();
  }
  int activityDeclarations() const {
    std::lock_guard guard(mutex_);
    return activityDeclarations_;
  }

  // Settable answers (set before use, or while holding no other reference).
  std::optional<std::string> powerSource = std::string("AC Power");
  std::map<std::int64_t, std::vector<Assertion>> otherAssertions;
  std::optional<bool> lid;

 private:
  mutable std::mutex mutex_;
  AssertionID nextID_ = 1;
  std::vector<Created> created_;
  std::set<AssertionID> held_;
  int activityDeclarations_ = 0;
};

}  // namespace tarnwick
