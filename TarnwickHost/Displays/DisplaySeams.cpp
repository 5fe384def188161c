/*
 * Adapts the concrete virtual display, display system and keeper to the interfaces host control
 * uses. Displays going down are unwrapped by concrete(); displays coming back up pass through
 * wrap(), which reuses a wrapper that is still alive, so host control can compare pointers. The
 * list of wrappers holds weak references and so keeps no display alive. Neither that list nor the
 * kept view has a lock, so calls on the keeper seam must not overlap.
 */
#include "TarnwickHost/Displays/DisplaySeams.h"

#include <algorithm>

#include "TarnwickHost/Displays/MainDisplay.h"

namespace tarnwick {

std::shared_ptr<tarnwick::VirtualDisplay> VirtualDisplaySeam::concrete(
    const std::shared_ptr<control::VirtualDisplay>& display) {
  // Casting a null pointer gives null, so the one test below covers both a missing display and one
  // of another kind.
  const auto* seam = dynamic_cast<const VirtualDisplaySeam*>(display.get());
  return seam ? seam->display_ : nullptr;
}

void VirtualDisplaySeam::setIsIdle(bool idle) {
  // Becoming idle also gives the main display back; taking the display back
  // into use only clears the flag.
  if (idle)
    display_->becomeIdle();
  else
    display_->isIdle = false;
}

// The coroutine reaches display_ through this seam and takes no reference to it, so the caller
// must hold the seam until the task ends.
asio::awaitable<bool> VirtualDisplaySeam::reshape(std::int64_t pixelWidth, std::int64_t pixelHeight, std::int64_t scale,
                                                  std::int64_t refreshRate) {
  co_return co_await display_->reshape(pixelWidth, pixelHeight, scale, refreshRate);
}

asio::awaitable<void> VirtualDisplaySeam::remove() { co_await display_->remove(); }

asio::awaitable<std::shared_ptr<control::VirtualDisplay>> DisplaysSeam::create(
    std::int64_t pixelWidth, std::int64_t pixelHeight, std::int64_t scale, std::int64_t refreshRate, std::string name) {
  auto display = co_await tarnwick::VirtualDisplay::create(services_, pixelWidth, pixelHeight, scale, refreshRate,
                                                           std::move(name));
  // Failure is passed on as null, since a wrapper around no display would dereference null in its
  // methods.
  if (!display) co_return nullptr;
  co_return std::make_shared<VirtualDisplaySeam>(std::move(display));
}

bool DisplaysSeam::makeMain(std::uint32_t displayID) { return tarnwick::makeMain(services_.displays, displayID); }

std::optional<std::uint32_t> DisplaysSeam::savedMainDisplay() { return tarnwick::savedMainDisplay(services_.settings); }

std::shared_ptr<control::VirtualDisplay> DisplayKeeperSeam::wrap(
    const std::shared_ptr<tarnwick::VirtualDisplay>& display) const {
  if (!display) return nullptr;
  // Entries of destroyed wrappers are dropped here, or the list would grow with every new wrapper.
  std::erase_if(wrappers_, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : wrappers_) {
    if (auto seam = weak.lock(); seam && seam->display() == display) return seam;
  }
  auto seam = std::make_shared<VirtualDisplaySeam>(display);
  wrappers_.push_back(seam);
  return seam;
}

void DisplayKeeperSeam::remember(const std::shared_ptr<control::VirtualDisplay>& display) const {
  if (auto seam = std::dynamic_pointer_cast<VirtualDisplaySeam>(display)) {
    std::erase_if(wrappers_, [](const auto& weak) { return weak.expired(); });
    // Passing one display to use() and then keep() lists its wrapper twice, which does no harm:
    // wrap() returns the first match.
    wrappers_.push_back(seam);
  }
}

control::KeptDisplay DisplayKeeperSeam::record(const tarnwick::DisplayKeeper::Kept& kept) const {
  return {wrap(kept.display), kept.deviceID, kept.pixelWidth, kept.pixelHeight, kept.scale};
}

const control::KeptDisplay* DisplayKeeperSeam::kept() const {
  // The keeper's slot changes on its own when the display expires, so the
  // view is rebuilt from it each time.
  if (!keeper_.kept) {
    keptView_.reset();
    return nullptr;
  }
  // The returned pointer lasts only until the next kept() or takeKept(), which replace or clear
  // this view.
  keptView_ = record(*keeper_.kept);
  return &*keptView_;
}

std::optional<control::KeptDisplay> DisplayKeeperSeam::takeKept() {
  // The view is cleared first so that it does not go on holding the wrapper of a display that is
  // no longer kept.
  keptView_.reset();
  auto taken = keeper_.takeKept();
  if (!taken) return std::nullopt;
  return record(*taken);
}

void DisplayKeeperSeam::use(control::KeptDisplay display) {
  remember(display.display);
  keeper_.use(VirtualDisplaySeam::concrete(display.display), std::move(display.deviceID), display.pixelWidth,
              display.pixelHeight, display.scale);
}

asio::awaitable<void> DisplayKeeperSeam::keep(control::KeptDisplay display) {
  // Only displays this subsystem made can be kept; anything else has no
  // helper to hold.
  auto concrete = VirtualDisplaySeam::concrete(display.display);
  if (!concrete) co_return;
  // Registered before the wait, so that a kept() call made while the keeper is still working finds
  // this wrapper.
  remember(display.display);
  co_await keeper_.keep(std::move(concrete), std::move(display.deviceID), display.pixelWidth, display.pixelHeight,
                        display.scale);
}

}  // namespace tarnwick
