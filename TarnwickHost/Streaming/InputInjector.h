#pragma once
// Turns the device's pointer, scroll, key and pinch input into synthetic
// events on the desktop, as if a local mouse, trackpad and keyboard were
// used. Positions arrive in pixels of the streamed video and are mapped onto
// the global display space of the streamed display. The injector tracks held
// buttons, keys and modifiers to count clicks, post drags instead of moves,
// keep modifiers consistent and release everything when the session ends.
//
// One injector belongs to each session, which calls it from one task in
// message order (and awaits revealMenuBar before the matching pointer), so
// it has no lock. It is what the session's control sees of input
// (control::InputControl).

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Base/Clock.h"
#include "HostCore/DisplayMapping.h"
#include "Platform/Input/InputEventSink.h"
#include "Platform/Input/WindowList.h"
#include "RemoteCore/PointerButtons.h"
#include "TarnwickHost/Control/Services/Streaming.h"

namespace tarnwick {

class InputInjector final : public control::InputControl {
 public:
  // The current bounds of a display, in global points (empty when unknown).
  using DisplayBounds = std::function<GlobalRect(std::uint32_t displayID)>;

  InputInjector(InputEventSink& sink, const WindowList& windows, DisplayBounds displayBounds,
                const Clock& clock = steadyClock());
  // An injector that owns its sink (one per session).
  InputInjector(std::unique_ptr<InputEventSink> sink, const WindowList& windows, DisplayBounds displayBounds,
                const Clock& clock = steadyClock());

  // The display whose picture the device shows and the width of the video
  // streamed from it; copied from the screen streamer when streaming starts.
  void setDisplay(std::uint32_t displayID, std::int64_t pixelWidth);
  void setTarget(std::uint32_t displayID, std::int64_t pixelWidth) override { setDisplay(displayID, pixelWidth); }
  std::uint32_t displayID() const { return displayID_; }
  std::int64_t pixelWidth() const { return pixelWidth_; }

  PointerButtons buttons() const { return buttons_; }
  // The last pointer position posted, in global points.
  GlobalPoint position() const { return position_; }
  ModifierFlags flags() const { return flags_; }
  // Key symbol -> key code of every ordinary key that is down.
  const std::map<std::uint32_t, std::uint16_t>& heldKeys() const { return heldKeys_; }
  // Key symbol -> key code of every modifier key that is down.
  const std::map<std::uint32_t, std::uint16_t>& heldModifiers() const { return heldModifiers_; }
  // Key symbol -> characters of every key typed as text that is down.
  const std::map<std::uint32_t, std::u32string>& heldText() const { return heldText_; }
  // Fractional scroll amount, in points, carried to the next scroll.
  GlobalPoint scrollRemainder() const { return scrollRemainder_; }

  // The pointer at video pixel (x, y) with `buttons` held after this
  // message: posts releases, presses, moves and drags.
  void pointer(std::int64_t x, std::int64_t y, PointerButtons buttons) override;
  // Before a press near the top edge of the display, brings out the menu bar
  // and waits for it; returns at once otherwise.
  asio::awaitable<void> revealMenuBar(std::int64_t x, std::int64_t y, PointerButtons buttons) override;
  // A scroll of (deltaX, deltaY) video pixels at (x, y). A non-finite delta,
  // or one whose whole part does not fit a 32-bit wheel, is dropped.
  void scroll(std::int64_t x, std::int64_t y, double deltaX, double deltaY, ScrollPhase phase) override;
  void key(std::uint32_t keysym, bool isDown) override;
  // The zoom gesture at (x, y); a non-finite step is dropped.
  void magnify(std::int64_t x, std::int64_t y, float delta, ScrollPhase phase) override;
  // Lets go of every held key, button and modifier (at session end).
  void releaseAll() override;

  // Whether one window is the menu bar of the display with `bounds`.
  static bool isMenuBarWindow(const WindowInfo& window, GlobalRect bounds, std::int64_t mainMenuLevel);

 private:
  struct Click {
    TimePoint time;
    MouseButton button;
    GlobalPoint point;
    std::int64_t count;
  };

  DisplayMapping mapping() const;
  void postButtonChanges(GlobalPoint p, PointerButtons newButtons);
  void postMove(GlobalPoint p, MouseEventType type, MouseButton button, std::int64_t clickState);

  std::unique_ptr<InputEventSink> ownedSink_;
  InputEventSink& sink_;
  const WindowList& windows_;
  DisplayBounds displayBounds_;
  const Clock& clock_;

  std::uint32_t displayID_ = 0;
  std::int64_t pixelWidth_ = 0;
  PointerButtons buttons_;
  GlobalPoint position_;
  ModifierFlags flags_;
  std::map<std::uint32_t, std::uint16_t> heldKeys_;
  std::map<std::uint32_t, std::uint16_t> heldModifiers_;
  std::map<std::uint32_t, std::u32string> heldText_;
  GlobalPoint scrollRemainder_;
  std::optional<Click> lastClick_;
};

}  // namespace tarnwick
