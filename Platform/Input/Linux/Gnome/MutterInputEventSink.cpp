#include "Platform/Input/Linux/Gnome/MutterInputEventSink.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "Base/Error.h"
#include "Platform/Input/InputError.h"
#include "Platform/Input/Linux/KeyInjection.h"
#include "Platform/Input/Linux/WheelSteps.h"
#include "Platform/Mutter/Linux/MutterDisplayState.h"
#include "Platform/Mutter/Linux/MutterScreenCast.h"

namespace tarnwick {

namespace {

constexpr const char* remoteDesktopService = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* sessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";

// Linux input event codes of the buttons.
constexpr int buttonLeft = 0x110, buttonRight = 0x111, buttonMiddle = 0x112;
// mutter's axes and axis flags.
constexpr std::uint32_t verticalAxis = 0, horizontalAxis = 1;
constexpr std::uint32_t axisFinish = 1, axisSourceFinger = 4;

int evdevButton(MouseButton b) {
  switch (b) {
    case MouseButton::left: return buttonLeft;
    case MouseButton::right: return buttonRight;
    case MouseButton::center: return buttonMiddle;
  }
  return buttonLeft;
}

}  // namespace

MutterInputEventSink::MutterInputEventSink(LogSink& log) : log_(log) {
  if (!open()) raise(InputError::noRemoteDesktop());
}

MutterInputEventSink::~MutterInputEventSink() { releaseAll(); }

bool MutterInputEventSink::open() {
  auto bus = MutterBus::open();
  auto state = bus ? MutterDisplayState::read(*bus) : std::nullopt;
  if (!state) {
    log_.write(LogSink::Level::error, "GNOME input: mutter's display configuration cannot be read");
    return false;
  }
  MutterScreenCast::Source source;
  source.cursorMode = MutterCursorMode::hidden;
  for (const auto& logical : state->logicalMonitors) source.monitorConnectors.push_back(logical.connectors.front());
  std::string error;
  auto session = MutterScreenCast::open(source, error);
  if (!session) {
    log_.write(LogSink::Level::error, "GNOME input: " + error);
    return false;
  }
  releaseAll();
  const MutterLogicalMonitor* primary = state->primary();
  monitors_.clear();
  for (const auto& stream : session->streams()) {
    const MutterLogicalMonitor* logical = state->logicalMonitorOf(stream.monitorConnector);
    const MutterMonitor* monitor = state->monitor(stream.monitorConnector);
    const MutterMode* mode = monitor ? monitor->currentMode() : nullptr;
    if (!logical || !mode) continue;
    monitors_.push_back({stream.path, logical->x - (primary ? primary->x : 0), logical->y - (primary ? primary->y : 0),
                         mode->width, mode->height});
  }
  session_ = std::move(session);
  // Monitors that come, go or move (a virtual display made main) change
  // where global positions lie: the next motion makes the session again.
  layoutChanged_ = false;
  session_->bus().watchSignal(mutterDisplayConfigPath, "org.gnome.Mutter.DisplayConfig", "MonitorsChanged",
                              [this](sd_bus_message*) { layoutChanged_ = true; });
  // mutter makes a session's pointer and keyboard when they are first used,
  // and clients see a new device only a moment later: events sent before
  // then are lost. So both are made now, without moving the pointer or
  // typing anything, and given that moment.
  call("NotifyPointerMotionRelative", [](sd_bus_message* m) { return sd_bus_message_append(m, "dd", 0.0, 0.0); });
  key(keysym::shiftL, true);
  key(keysym::shiftL, false);
  std::this_thread::sleep_for(deviceSettleTime);
  return true;
}

bool MutterInputEventSink::call(const char* member, const std::function<int(sd_bus_message*)>& append) {
  if (!session_ || !session_->isOpen()) {
    if (!open()) return false;
  }
  std::string error;
  if (session_->bus().call(remoteDesktopService, session_->remoteDesktopSession().c_str(), sessionInterface, member,
                           append, nullptr, &error))
    return true;
  log_.write(LogSink::Level::error, std::string("GNOME input: mutter refused ") + member + ": " + error);
  return false;
}

bool MutterInputEventSink::moveTo(InputPoint p) {
  if (std::isnan(p.x) || std::isnan(p.y)) return false;
  const auto find = [&]() -> const Monitor* {
    for (const auto& m : monitors_)
      if (p.x >= m.x && p.x < m.x + m.width && p.y >= m.y && p.y < m.y + m.height) return &m;
    return nullptr;
  };
  if (session_ && session_->bus().poll() && layoutChanged_) open();
  const Monitor* monitor = find();
  if (!monitor && open()) monitor = find();
  if (!monitor) return false;  // off every monitor
  const std::string stream = monitor->stream;
  const double x = p.x - monitor->x;
  const double y = p.y - monitor->y;
  return call("NotifyPointerMotionAbsolute",
              [&](sd_bus_message* m) { return sd_bus_message_append(m, "sdd", stream.c_str(), x, y); });
}

bool MutterInputEventSink::button(MouseButton which, bool pressed) {
  const int code = evdevButton(which);
  if (!call("NotifyPointerButton", [&](sd_bus_message* m) { return sd_bus_message_append(m, "ib", code, pressed); }))
    return false;
  if (pressed) {
    heldButtons_.insert(code);
  } else {
    heldButtons_.erase(code);
  }
  return true;
}

bool MutterInputEventSink::key(std::uint32_t keysym, bool pressed) {
  if (!call("NotifyKeyboardKeysym", [&](sd_bus_message* m) { return sd_bus_message_append(m, "ub", keysym, pressed); }))
    return false;
  if (pressed) {
    heldKeys_.insert(keysym);
  } else {
    heldKeys_.erase(keysym);
  }
  return true;
}

bool MutterInputEventSink::wheel(int axis, int steps) {
  if (steps == 0) return true;
  return call("NotifyPointerAxisDiscrete", [&](sd_bus_message* m) {
    return sd_bus_message_append(m, "ui", static_cast<std::uint32_t>(axis), steps);
  });
}

std::vector<std::uint32_t> MutterInputEventSink::pressModifiers(ModifierFlags flags) {
  std::vector<std::uint32_t> pressed;
  for (const auto& [flag, keysym] : modifierKeys) {
    if (!flags.contains(flag)) continue;
    const bool held = std::any_of(heldKeys_.begin(), heldKeys_.end(), [&, f = flag](std::uint32_t k) {
      for (const auto& v : virtualKeys)
        if (v.modifier == f && std::find(v.keysyms.begin(), v.keysyms.end(), k) != v.keysyms.end()) return true;
      return false;
    });
    if (!held && key(keysym, true)) pressed.push_back(keysym);
  }
  return pressed;
}

bool MutterInputEventSink::post(const MouseEvent& event) {
  if (!moveTo(event.location)) return false;
  switch (event.type) {
    case MouseEventType::leftMouseDown: return button(MouseButton::left, true);
    case MouseEventType::leftMouseUp: return button(MouseButton::left, false);
    case MouseEventType::rightMouseDown: return button(MouseButton::right, true);
    case MouseEventType::rightMouseUp: return button(MouseButton::right, false);
    case MouseEventType::otherMouseDown: return button(event.button, true);
    case MouseEventType::otherMouseUp: return button(event.button, false);
    default: return true;  // moves and drags: the buttons stay as they are
  }
}

bool MutterInputEventSink::post(const KeyEvent& event) {
  const VirtualKey* k = findVirtualKey(event.keyCode);
  if (!k) return false;
  if (isModifierKey(*k)) return key(k->keysyms[0], event.isDown);
  const auto extra = event.isDown ? pressModifiers(event.flags) : std::vector<std::uint32_t>();
  const bool ok = key(k->keysyms[0], event.isDown);
  for (auto it = extra.rbegin(); it != extra.rend(); ++it) key(*it, false);
  return ok;
}

bool MutterInputEventSink::post(const TextEvent& event) {
  if (!event.isDown) return true;
  for (char32_t c : event.text) {
    const std::uint32_t keysym = keysymOf(c);
    if (!key(keysym, true) || !key(keysym, false)) return false;
  }
  return true;
}

bool MutterInputEventSink::post(const ScrollEvent& event) {
  if (event.isContinuous) {
    // Gesture scrolls: smooth motion, finished when the gesture or its momentum ends.
    const bool ends = (event.scrollPhase && *event.scrollPhase == 4 && !event.momentumPhase.value_or(0)) ||
                      (event.momentumPhase && *event.momentumPhase == 3);
    const double dx = -static_cast<double>(event.wheel2) / pixelsPerWheelStep * 10.0;
    const double dy = -static_cast<double>(event.wheel1) / pixelsPerWheelStep * 10.0;
    const std::uint32_t flags = axisSourceFinger | (ends ? axisFinish : 0);
    if (ends) wheelRemainder_[0] = wheelRemainder_[1] = 0;
    return call("NotifyPointerAxis", [&](sd_bus_message* m) { return sd_bus_message_append(m, "ddu", dx, dy, flags); });
  }
  wheelRemainder_[0] += event.wheel1;
  wheelRemainder_[1] += event.wheel2;
  const int up = takeSteps(&wheelRemainder_[0], pixelsPerWheelStep, maximumWheelSteps);
  const int left = takeSteps(&wheelRemainder_[1], pixelsPerWheelStep, maximumWheelSteps);
  const auto extra = pressModifiers(event.flags);
  // mutter's steps go down and right.
  const bool ok = wheel(verticalAxis, -up) && wheel(horizontalAxis, -left);
  for (auto it = extra.rbegin(); it != extra.rend(); ++it) key(*it, false);
  return ok;
}

bool MutterInputEventSink::post(const ZoomEvent& event) {
  if (event.phase == GesturePhase::began) zoomRemainder_ = 0;
  zoomRemainder_ += event.amount;
  const int steps = takeSteps(&zoomRemainder_, zoomPerWheelStep, maximumWheelSteps);
  if (event.phase == GesturePhase::ended) zoomRemainder_ = 0;
  if (steps == 0) return true;
  if (!moveTo(event.location)) return false;
  const auto extra = pressModifiers(event.flags | ModifierFlags::control);
  const bool ok = wheel(verticalAxis, -steps);
  for (auto it = extra.rbegin(); it != extra.rend(); ++it) key(*it, false);
  return ok;
}

void MutterInputEventSink::releaseAll() {
  if (!session_) return;
  const auto keys = heldKeys_;
  for (auto k : keys) key(k, false);
  const auto buttons = heldButtons_;
  for (int b : buttons)
    call("NotifyPointerButton", [&](sd_bus_message* m) { return sd_bus_message_append(m, "ib", b, 0); });
  heldKeys_.clear();
  heldButtons_.clear();
}

}  // namespace tarnwick
