#pragma once
// Holds the virtual display of the device that left last, one at a time, for
// 60 seconds in case the device comes back, and longer while the lid is
// closed, no other external display is attached and the computer is meant
// to stay awake for connections. Records the running session's display,
// hands one of the two over to the next copy of the application at quit and
// picks up a display handed over by the previous copy at start-up.
//
// Everything runs on the main queue of DisplayServices, the expiry tasks
// included. Host control sees it as control::DisplayKeeping. Sessions read `kept` to resume on it; whoever takes a
// display out of `kept` cancels its expiry (takeKept does both).

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Base/TaskHandle.h"
#include "Platform/Desktop/PowerManagement.h"
#include "TarnwickHost/Control/Services/Displays.h"
#include "TarnwickHost/Displays/DisplayServices.h"
#include "TarnwickHost/Displays/VirtualDisplay.h"

namespace tarnwick {

class DisplayKeeper final : public control::DisplayKeeping {
 public:
  // How long a departed device's display is kept, and how often the lid is
  // checked while it is kept beyond that.
  static constexpr int keepSeconds = 60;
  static constexpr int lidCheckSeconds = 10;

  // The running session's display with the device and geometry it was made for.
  struct InUse {
    std::shared_ptr<VirtualDisplay> display;
    std::string deviceID;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    std::int64_t scale = 0;
  };
  // A departed device's display; it is idle and no session uses it.
  struct Kept : InUse {
    TaskHandle<void> expiry;  // cancelling it stops the expiry
  };

  // The lid state comes from `power`; both must outlive the keeper.
  DisplayKeeper(DisplayServices& services, PowerManagement& power);
  ~DisplayKeeper() override;
  DisplayKeeper(const DisplayKeeper&) = delete;
  DisplayKeeper& operator=(const DisplayKeeper&) = delete;

  // Whether the computer is meant to stay awake for connections; false until
  // the controller gives its own test.
  std::function<bool()> staysAwake = [] { return false; };
  std::optional<Kept> kept;
  std::optional<InUse> inUse;

  // Keeps the display of a departed device, replacing (and removing) any
  // display kept before; clears `inUse` when it holds this display.
  asio::awaitable<void> keep(std::shared_ptr<VirtualDisplay> display, std::string deviceID, std::int64_t pixelWidth,
                             std::int64_t pixelHeight, std::int64_t scale);
  // Removes the kept display at once, if there is one.
  asio::awaitable<void> discard() override;
  // Records the running session's display; a null display records none.
  void use(std::shared_ptr<VirtualDisplay> display, std::string deviceID, std::int64_t pixelWidth,
           std::int64_t pixelHeight, std::int64_t scale);
  // Takes the kept display out and cancels its expiry; none when nothing is kept.
  std::optional<Kept> takeKept();

  // The same as host control asks for them; only displays of this
  // subsystem can be used or kept.
  void setStaysAwake(std::function<bool()> query) override { staysAwake = std::move(query); }
  std::optional<control::KeptDisplay> heldDisplay() const override;
  std::optional<control::KeptDisplay> takeHeldDisplay() override;
  void use(control::KeptDisplay display) override;
  asio::awaitable<void> keep(control::KeptDisplay display) override;
  // At quit: leaves the running session's display, else the kept one, to the
  // next copy of the application, when `force` is set or the lid is closed
  // with no external display attached.
  void handOver(bool force) override;
  // At start-up: takes over a display the previous copy handed over less
  // than 60 seconds ago and keeps it for the device named in the record.
  asio::awaitable<void> pickUp() override;

  // False when the lid state can't be read.
  bool lidIsClosed();
  // Whether a display other than the built-in one, its stand-ins and the
  // host's own virtual displays is online.
  bool hasExternalDisplay();

 private:
  static asio::awaitable<void> expire(std::weak_ptr<DisplayKeeper*> keeper, std::shared_ptr<VirtualDisplay> display,
                                      std::string deviceID);
  bool keepsBeyondItsTime();

  DisplayServices& services_;
  PowerManagement& power_;
  // Expiry tasks hold the keeper through this, so they end quietly once it is gone.
  std::shared_ptr<DisplayKeeper*> self_;
};

}  // namespace tarnwick
