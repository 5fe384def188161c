#pragma once
// What host control asks of the displays subsystem: one session's virtual
// display, the desktop's displays and the keeper of a departed device's
// display. The concrete classes (TarnwickHost/Displays) implement these
// narrow views; host control and its tests see only them. Everything here
// belongs to the main queue unless a line says otherwise.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::control {

class SessionDisplay {
 public:
  virtual ~SessionDisplay() = default;

  // The display's id; fixed at creation, any thread.
  virtual std::uint32_t id() const = 0;
  virtual std::int64_t refreshRateHz() const = 0;
  // Becoming idle gives the main display back; taking a kept display back
  // into use clears the flag.
  virtual void setIsIdle(bool idle) = 0;
  // True when the display has the new mode. Never throws.
  virtual asio::awaitable<bool> reshape(std::int64_t pixelWidth, std::int64_t pixelHeight, std::int64_t scale,
                                        std::int64_t refreshRate) = 0;
  // Ends mirroring, gives the main display back, ends the display and its
  // helper for good. Never fails towards the caller.
  virtual asio::awaitable<void> remove() = 0;
  // Safe to call every second; each does nothing once the display is gone.
  virtual void mirror() = 0;
  virtual void unmirror() = 0;
};

// The desktop's displays as host control sees them.
class Displays {
 public:
  virtual ~Displays() = default;

  // A new virtual display; none when none can be made. Never throws.
  virtual asio::awaitable<std::shared_ptr<SessionDisplay>> create(std::int64_t pixelWidth, std::int64_t pixelHeight,
                                                                  std::int64_t scale, std::int64_t refreshRate,
                                                                  std::string name) = 0;
  // False when it cannot be read.
  virtual bool lidIsClosed() = 0;
  virtual std::vector<std::uint32_t> onlineDisplays() = 0;
  // True on success.
  virtual bool makeMain(std::uint32_t displayID) = 0;
  // The display stored under "mainDisplayToRestore".
  virtual std::optional<std::uint32_t> savedMainDisplay() = 0;
  // One line naming the main display and the online displays, for the log.
  virtual std::string displaySummary() = 0;
  // At start-up, after a handed-over display was picked up: takes back the
  // virtual displays an earlier run's dead helpers left, then gives the main
  // display back to the remembered one.
  virtual asio::awaitable<void> restoreAtStartup() = 0;
};

// The record of one display held by the keeper.
struct KeptDisplay {
  std::shared_ptr<SessionDisplay> display;
  std::string deviceID;
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  std::int64_t scale = 0;
};

class DisplayKeeping {
 public:
  virtual ~DisplayKeeping() = default;

  // The keeper's question whether the machine stays awake for connections;
  // set once by the controller at construction.
  virtual void setStaysAwake(std::function<bool()> staysAwake) = 0;
  // The display held for a departed device, if any (read by session start).
  virtual std::optional<KeptDisplay> heldDisplay() const = 0;
  // Takes the held display out of the keeper: cancels its expiry and
  // empties the slot. None when nothing is kept.
  virtual std::optional<KeptDisplay> takeHeldDisplay() = 0;
  // Records the running session's display.
  virtual void use(KeptDisplay display) = 0;
  // Holds a departed device's display (replacing and removing any other).
  virtual asio::awaitable<void> keep(KeptDisplay display) = 0;
  // Removes the held display at once, if any.
  virtual asio::awaitable<void> discard() = 0;
  virtual void handOver(bool force) = 0;
  virtual asio::awaitable<void> pickUp() = 0;
};

}  // namespace tarnwick::control
