#include "TarnwickHost/Updates/Updates.h"

#include <cassert>

#include "Base/Coroutines.h"

namespace tarnwick {

Updates::Updates(SerialQueue& main, SettingsStore& defaults, MakeController makeController, LogLine logLine)
    : main_(main), defaults_(defaults), logLine_(std::move(logLine)) {
  controller_ = makeController(*this);
  setSwitch(checksAutomatically_, controller_->automaticallyChecksForUpdates());
  setSwitch(installsAutomatically_, controller_->automaticallyDownloadsUpdates());
}

Updates::~Updates() {
  // The token goes first, so a waiter woken by the cancellation finds it expired and never touches
  // this object.
  self_.reset();
  for (auto& waiter : waiters_) waiter.cancel();
}

void Updates::setChecksAutomatically(bool on) {
  controller_->setAutomaticallyChecksForUpdates(on);
  setSwitch(checksAutomatically_, on);
}

void Updates::setInstallsAutomatically(bool on) {
  controller_->setAutomaticallyDownloadsUpdates(on);
  setSwitch(installsAutomatically_, on);
}

Updates::ObserverToken Updates::observe(std::function<void()> changed) {
  auto token = std::make_shared<std::function<void()>>(std::move(changed));
  // Only a weak reference is stored: dropping the returned token ends the subscription, and the
  // next notify() sweeps out the entry.
  observers_.push_back(token);
  return token;
}

void Updates::notify() {
  std::erase_if(observers_, [](const auto& o) { return o.expired(); });
  // Iterates over a copy because an observer may call observe() and reallocate the list.
  for (const auto& weak : std::vector(observers_))
    if (auto observer = weak.lock()) (*observer)();
}

void Updates::setSwitch(bool& field, bool value) {
  if (field == value) return;
  field = value;
  notify();
}

void Updates::setAvailable(std::optional<std::string> version) {
  if (available_ == version) return;
  available_ = std::move(version);
  notify();
}

bool Updates::willInstallUpdateOnQuit(const UpdateItem& item, UniqueFunction<void()> installNow) {
  assert(main_.isCurrent());
  logLine_("Downloaded update " + item.displayVersion + "; it installs once no session is running");
  // One slot serves all waiters, so a newer download replaces the older block.
  installNow_ = std::make_unique<UniqueFunction<void()>>(std::move(installNow));
  startInstallWaiter();
  return true;
}

void Updates::startInstallWaiter() {
  std::erase_if(waiters_, [](const TaskHandle<void>& w) { return w.isDone(); });
  // The weak token is a parameter, not a capture, so it lives in the coroutine frame after this
  // temporary lambda is gone.
  waiters_.push_back(spawn(main_, [](std::weak_ptr<Updates*> weak) -> asio::awaitable<void> {
    // Starting as busy means the first check can never install: idle at 60 s only clears this, and
    // idle at 120 s installs.
    bool previousBusy = true;
    while (true) {
      {
        // Scoped so the lock is released before the sleep; held across it, the token would not
        // expire when the object is destroyed.
        const auto self = weak.lock();
        if (!self || !(*self)->installNow_) co_return;
      }
      // A sleep that ends early (cancellation) counts as finished.
      co_await sleepFor(seconds(installCheckInterval));
      const auto self = weak.lock();
      if (!self) co_return;
      Updates& updates = **self;
      if (!updates.installNow_) co_return;
      const bool busy = updates.isStreaming_();
      if (previousBusy || busy) {
        previousBusy = busy;
        continue;
      }
      updates.logLine_("Installing the downloaded update while no session is running");
      // Emptied before the call, so other waiters end and the block runs once.
      auto install = std::move(updates.installNow_);
      (*install)();
      co_return;
    }
  }(std::weak_ptr<Updates*>(self_))));
}

void Updates::willRelaunchApplication() {
  defaults_.set("handOverDisplayOnQuit", true);
  logLine_("Relaunching for an update");
}

void Updates::didAbort(const std::string& description) { logLine_("Update check failed: " + description); }

bool Updates::shouldHandleShowingScheduledUpdate(const UpdateItem&, bool immediateFocus) { return immediateFocus; }

void Updates::willHandleShowingUpdate(bool handleShowingUpdate, const UpdateItem& item, bool userInitiated) {
  // Only an update the updater found on its own and will not show itself is offered.
  if (!handleShowingUpdate && !userInitiated) setAvailable(item.displayVersion);
}

void Updates::didReceiveUserAttention(const UpdateItem&) { setAvailable(std::nullopt); }

void Updates::willFinishUpdateSession() { setAvailable(std::nullopt); }

void Updates::updateProgressed(const UpdateProgress& progress) {
  if (progress_ == progress) return;
  progress_ = progress;
  notify();
}

}  // namespace tarnwick
