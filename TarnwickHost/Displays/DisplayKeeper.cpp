#include "TarnwickHost/Displays/DisplayKeeper.h"

#include <asio/this_coro.hpp>

#include "Base/Coroutines.h"
#include "HostCore/DisplayDescription.h"
#include "RemoteCore/Branding.h"

namespace tarnwick {

namespace {

// Reads the state of the calling coroutine, which a nested awaitable shares. The caller must have
// turned throwing on cancellation off, or awaiting this would throw instead of giving true.
asio::awaitable<bool> isCancelled() {
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

DisplayKeeper::DisplayKeeper(DisplayServices& services, PowerManagement& power)
    : services_(services), power_(power), self_(std::make_shared<DisplayKeeper*>(this)) {}

DisplayKeeper::~DisplayKeeper() {
  // Goes first, so that an expiry task woken by the cancellation finds no keeper. The kept display
  // is only released here, not removed.
  self_.reset();
  if (kept) kept->expiry.cancel();
}

// `kept` is emptied before the cancellation, so the expiry task can't mistake the display for one
// still kept.
std::optional<DisplayKeeper::Kept> DisplayKeeper::takeKept() {
  std::optional<Kept> taken = std::exchange(kept, std::nullopt);
  if (taken) taken->expiry.cancel();
  return taken;
}

namespace {

control::KeptDisplay record(const DisplayKeeper::InUse& held) {
  return {held.display, held.deviceID, held.pixelWidth, held.pixelHeight, held.scale};
}

}  // namespace

std::optional<control::KeptDisplay> DisplayKeeper::heldDisplay() const {
  if (!kept) return std::nullopt;
  return record(*kept);
}

std::optional<control::KeptDisplay> DisplayKeeper::takeHeldDisplay() {
  auto taken = takeKept();
  if (!taken) return std::nullopt;
  return record(*taken);
}

void DisplayKeeper::use(control::KeptDisplay display) {
  use(std::dynamic_pointer_cast<VirtualDisplay>(display.display), std::move(display.deviceID), display.pixelWidth,
      display.pixelHeight, display.scale);
}

asio::awaitable<void> DisplayKeeper::keep(control::KeptDisplay display) {
  // A display of another kind has no helper to hold.
  auto ours = std::dynamic_pointer_cast<VirtualDisplay>(display.display);
  if (!ours) co_return;
  co_await keep(std::move(ours), std::move(display.deviceID), display.pixelWidth, display.pixelHeight, display.scale);
}

asio::awaitable<void> DisplayKeeper::keep(std::shared_ptr<VirtualDisplay> display, std::string deviceID,
                                          std::int64_t pixelWidth, std::int64_t pixelHeight, std::int64_t scale) {
  if (inUse && inUse->display == display) inUse.reset();
  // Only one display is ever kept; the newer one wins.
  if (auto older = takeKept()) co_await older->display->remove();
  display->becomeIdle();
  // The task sleeps before it first looks at `kept`, so it may start before `kept` is filled. It
  // gets its own copies, which must be made before the moves below.
  auto expiry = spawn(services_.mainQueue, expire(self_, display, deviceID));
  const DisplayID id = display->displayID;
  kept = Kept{{std::move(display), std::move(deviceID), pixelWidth, pixelHeight, scale}, std::move(expiry)};
  services_.log("Keeping virtual display " + std::to_string(id) + " for " + std::to_string(keepSeconds) +
                " s in case the device comes back");
}

asio::awaitable<void> DisplayKeeper::discard() {
  if (auto taken = takeKept()) co_await taken->display->remove();
}

void DisplayKeeper::use(std::shared_ptr<VirtualDisplay> display, std::string deviceID, std::int64_t pixelWidth,
                        std::int64_t pixelHeight, std::int64_t scale) {
  if (!display) {
    inUse.reset();
    return;
  }
  inUse = InUse{std::move(display), std::move(deviceID), pixelWidth, pixelHeight, scale};
}

// All three conditions must hold, at 60 seconds and again at each lid check; the first that fails
// ends the extra time.
bool DisplayKeeper::keepsBeyondItsTime() { return staysAwake() && lidIsClosed() && !hasExternalDisplay(); }

asio::awaitable<void> DisplayKeeper::expire(std::weak_ptr<DisplayKeeper*> keeper,
                                            std::shared_ptr<VirtualDisplay> display, std::string deviceID) {
  // A cancelled sleep ends early; the checks after it see the cancellation.
  co_await asio::this_coro::throw_if_cancelled(false);
  // The keeper while it exists and still keeps this task's display.
  const auto stillKept = [&]() -> DisplayKeeper* {
    // The lock ends with this call, so the returned pointer is good only until the next co_await.
    const auto self = keeper.lock();
    if (!self || !(*self)->kept || (*self)->kept->display != display) return nullptr;
    return *self;
  };

  co_await sleepFor(seconds(keepSeconds));
  DisplayKeeper* self = stillKept();
  if (co_await isCancelled() || !self) co_return;
  if (self->keepsBeyondItsTime()) {
    self->services_.log("Keeping virtual display " + std::to_string(display->displayID) +
                        " while the lid is closed, so this Mac stays awake for connections");
    // Fetches the keeper again after each sleep, since it may have been destroyed meanwhile.
    while (!co_await isCancelled()) {
      self = stillKept();
      if (!self || !self->keepsBeyondItsTime()) break;
      co_await sleepFor(seconds(lidCheckSeconds));
    }
    // The loop ends both when the conditions fail and when the display was taken; only the first
    // may go on to remove it.
    self = stillKept();
    if (co_await isCancelled() || !self) co_return;
  }
  self->services_.log(deviceID + " didn't come back");
  // Taken out without cancelling this task, so that the removal's own waits run in full.
  self->kept.reset();
  // `self` must not be used after this wait.
  co_await display->remove();
}

void DisplayKeeper::handOver(bool force) {
  if (!force && (!lidIsClosed() || hasExternalDisplay())) return;
  const InUse* candidate = inUse ? &*inUse : kept ? &*kept : nullptr;
  if (!candidate) return;
  VirtualDisplay& display = *candidate->display;
  const auto socketPath = display.prepareHandoff();
  if (!socketPath) return;
  // `savedAt` is what pickUp measures the record's age from.
  const VirtualDisplay::Handoff record{display.helperPID,      socketPath->string(), display.displayID,
                                       display.refreshRate,    candidate->deviceID,  candidate->pixelWidth,
                                       candidate->pixelHeight, candidate->scale,     std::chrono::system_clock::now()};
  const std::string name =
      std::to_string(display.displayID) + " over to the next copy of " + std::string(Branding::hostAppName);
  if (const auto error = VirtualDisplay::writeHandoff(record))
    services_.log("Couldn't hand virtual display " + name + ": " + *error);
  else
    services_.log("Handing virtual display " + name);
}

asio::awaitable<void> DisplayKeeper::pickUp() {
  const auto record = VirtualDisplay::readHandoff();
  // Removed whatever was found, so that a record is never used twice.
  VirtualDisplay::removeHandoffFile();
  // A record exactly 60 seconds old is already too old; one of 59 seconds is used, and keep then
  // grants a full new 60.
  if (!record || std::chrono::system_clock::now() - record->savedAt >= std::chrono::seconds(keepSeconds)) co_return;
  auto display = co_await VirtualDisplay::adopt(services_, *record);
  if (!display) co_return;
  co_await keep(std::move(display), record->deviceID, record->pixelWidth, record->pixelHeight, record->scale);
}

bool DisplayKeeper::lidIsClosed() { return power_.lidClosed().value_or(false); }

bool DisplayKeeper::hasExternalDisplay() {
  DisplaySystem& displays = services_.displays;
  for (DisplayID id : displays.onlineDisplays()) {
    // A display whose state can't be read does not count as external.
    const auto state = displays.state(id);
    if (state && !state->isBuiltin && state->vendor != virtualDisplayVendor && state->vendor != standInVendor)
      return true;
  }
  return false;
}

}  // namespace tarnwick
