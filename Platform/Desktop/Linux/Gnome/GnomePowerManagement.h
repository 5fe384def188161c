#pragma once
// Power management in a GNOME session, where two services of the Linux
// backend have no server: GNOME Shell serves no SimulateUserActivity, and
// idle display sleep is gnome-session's to hold off. Over the Linux backend,
// which keeps everything else:
//   user activity       a pointer motion of no distance from a started
//                       remote-desktop session of mutter's, which resets
//                       mutter's idle time (and so wakes a dimmed or blanked
//                       screen) as a real user's input does; the session is
//                       opened at the first call and ends when the last id
//                       that the calls stored is released
//   idle display sleep  org.gnome.SessionManager.Inhibit with the idle flag,
//                       held by its cookie; the Linux backend's screen-saver
//                       inhibitor where gnome-session does not answer
// mutter's own ResetIdletime is refused outside its test mode, so it is not used.

#include <map>
#include <memory>
#include <string>

#include "Base/ThreadSafety.h"
#include "Platform/Desktop/PowerManagement.h"

namespace tarnwick {

class MutterBus;

class GnomePowerManagement final : public PowerManagement {
 public:
  GnomePowerManagement(std::unique_ptr<PowerManagement> others, std::string applicationName);
  ~GnomePowerManagement() override;

  AssertionID createAssertion(AssertionType type, std::string_view name) override;
  void releaseAssertion(AssertionID id) override;
  void declareUserActivity(std::string_view name, AssertionID& id) override;
  std::optional<std::string> providingPowerSourceType() override { return others_->providingPowerSourceType(); }
  std::map<std::int64_t, std::vector<Assertion>> assertionsByProcess() override {
    return others_->assertionsByProcess();
  }
  std::optional<bool> lidClosed() override { return others_->lidClosed(); }

 private:
  // What one of our ids holds.
  struct Held {
    AssertionID others = 0;    // the Linux backend's assertion
    std::uint32_t cookie = 0;  // gnome-session's inhibition
    bool activity = false;     // a user-activity id
  };
  AssertionID remember(Held held) TARNWICK_REQUIRES(lock_);
  bool pokeLocked() TARNWICK_REQUIRES(lock_);
  void closeActivitySessionLocked() TARNWICK_REQUIRES(lock_);

  const std::unique_ptr<PowerManagement> others_;
  const std::string applicationName_;
  Mutex lock_;
  std::map<AssertionID, Held> held_ TARNWICK_GUARDED_BY(lock_);
  AssertionID nextID_ TARNWICK_GUARDED_BY(lock_) = 1;
  std::unique_ptr<MutterBus> sessionBus_ TARNWICK_GUARDED_BY(lock_);   // gnome-session's inhibitions
  std::unique_ptr<MutterBus> activityBus_ TARNWICK_GUARDED_BY(lock_);  // its connection owns the session
  std::string activitySession_ TARNWICK_GUARDED_BY(lock_);
};

}  // namespace tarnwick
