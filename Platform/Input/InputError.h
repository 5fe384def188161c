#pragma once
// Why the desktop's input system could not be reached.

#include <string>

namespace tarnwick {

struct InputError {
  enum class Kind { noDisplay, noXTest, noRemoteDesktop };
  Kind kind = Kind::noDisplay;
  std::string display;

  static InputError noDisplay(std::string display) { return {Kind::noDisplay, std::move(display)}; }
  static InputError noXTest(std::string display) { return {Kind::noXTest, std::move(display)}; }
  static InputError noRemoteDesktop() { return {Kind::noRemoteDesktop, {}}; }

  std::string description() const {
    if (kind == Kind::noRemoteDesktop) return "GNOME's remote desktop (mutter) gives no input session.";
    const std::string name = display.empty() ? std::string("the default display") : "display " + display;
    return kind == Kind::noDisplay ? "Couldn't connect to " + name + "."
                                   : "The X server of " + name + " doesn't offer synthetic input (XTEST).";
  }
  friend bool operator==(const InputError&, const InputError&) = default;
};

}  // namespace tarnwick
