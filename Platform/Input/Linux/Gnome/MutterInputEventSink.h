#pragma once
// Synthetic input on a GNOME Wayland session through mutter's remote
// desktop: a session of its own with a RecordMonitor stream of every
// monitor, through which pointer positions are given in the monitor's own
// coordinates (NotifyPointerMotionAbsolute), and buttons, axes and keysyms.
// When the pointer is sent to a monitor the session has no stream of (one
// made since), or after mutter announced a change of its monitors (one
// added, removed or moved), the session is made again over the monitors
// there are now.
//
// Keys become the keysyms of the host's virtual key codes; text becomes the
// keysyms of its characters, which mutter types only where the keyboard
// layout has a key for them: it drops the others with a warning of its own
// and no error to the caller, so such a post still returns true.
// Modifiers an event asks for but that are not held are pressed around that
// key only. Wheel steps are discrete axis steps, one per
// `pixelsPerWheelStep` pixels, the remainder carried as on X11; gesture
// scrolls are smooth axis motion ended with the finish flag. The zoom
// gesture is Control + wheel, as on X11.
//
// Whatever the sink still holds is let go when it ends; mutter drops it
// anyway when the session's connection goes.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Base/LogSink.h"
#include "Platform/Input/InputEventSink.h"

struct sd_bus_message;

namespace tarnwick {

class MutterScreenCast;

class MutterInputEventSink final : public InputEventSink {
 public:
  static constexpr double pixelsPerWheelStep = 20.0;
  static constexpr double zoomPerWheelStep = 0.1;
  static constexpr int maximumWheelSteps = 50;
  // GNOME's default ("double-click" of org.gnome.desktop.peripherals.mouse).
  static constexpr Duration defaultDoubleClickInterval = std::chrono::milliseconds(400);
  // How long clients take to see the session's new input devices.
  static constexpr Duration deviceSettleTime = std::chrono::milliseconds(200);

  // Throws Failure<InputError> when mutter makes no remote-desktop session.
  explicit MutterInputEventSink(LogSink& log);
  ~MutterInputEventSink() override;
  MutterInputEventSink(const MutterInputEventSink&) = delete;
  MutterInputEventSink& operator=(const MutterInputEventSink&) = delete;

  bool post(const MouseEvent& event) override;
  bool post(const KeyEvent& event) override;
  bool post(const TextEvent& event) override;
  bool post(const ScrollEvent& event) override;
  bool post(const ZoomEvent& event) override;
  Duration doubleClickInterval() const override { return defaultDoubleClickInterval; }

  // Lets go of every key and button still held.
  void releaseAll();

 private:
  struct Monitor {
    std::string stream;
    std::int32_t x = 0;  // global coordinates
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
  };
  bool open();  // a session over the current monitors
  bool call(const char* member, const std::function<int(sd_bus_message*)>& append);
  bool moveTo(InputPoint p);
  bool button(MouseButton which, bool pressed);
  bool key(std::uint32_t keysym, bool pressed);
  bool wheel(int axis, int steps);
  std::vector<std::uint32_t> pressModifiers(ModifierFlags flags);

  LogSink& log_;
  std::unique_ptr<MutterScreenCast> session_;
  std::vector<Monitor> monitors_;
  std::set<std::uint32_t> heldKeys_;
  std::set<int> heldButtons_;
  double wheelRemainder_[2] = {0, 0};
  double zoomRemainder_ = 0;
  bool layoutChanged_ = false;  // mutter said its monitors changed since the session was made
};

}  // namespace tarnwick
