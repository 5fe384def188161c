#pragma once
// Why a screen stream could not be set up; the descriptions are what the
// session shows the user.

#include <cstdint>
#include <string>

namespace tarnwick {

struct ScreenStreamerError {
  enum class Case { encoder, noDisplay, screenLocked };
  Case kind = Case::noDisplay;
  std::int32_t status = 0;  // encoder only

  static ScreenStreamerError encoder(std::int32_t status) { return {Case::encoder, status}; }
  static ScreenStreamerError noDisplay() { return {Case::noDisplay, 0}; }
  static ScreenStreamerError screenLocked() { return {Case::screenLocked, 0}; }

  std::string description() const {
    switch (kind) {
      case Case::encoder: return "Couldn't create the HEVC encoder (" + std::to_string(status) + ")";
      case Case::noDisplay: return "The Mac's display is off or asleep and didn't wake up. Try again in a moment.";
      case Case::screenLocked:
        return "The Mac's screen is locked. Unlock it using Screen Sharing (VNC) in this app, then connect again.";
    }
    return {};
  }
  friend bool operator==(const ScreenStreamerError&, const ScreenStreamerError&) = default;
};

}  // namespace tarnwick
