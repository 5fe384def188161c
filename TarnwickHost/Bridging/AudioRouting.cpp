/*
 * Swaps default sound devices for the plug-in's and back, going through the routes one by one so
 * that a failed route doesn't hold up the others. The settings key written on the way in is the
 * only link to the way back.
 */
#include "TarnwickHost/Bridging/AudioRouting.h"

namespace tarnwick::AudioRouting {

std::optional<AudioDeviceID> device(AudioDevices& devices, std::string_view uid) {
  auto id = devices.device(std::string(uid));
  // An ID of 0 counts as no device.
  if (id && *id == 0) return std::nullopt;
  return id;
}

void apply(AudioDevices& devices, SettingsStore& defaults, std::span<const Route> routes, bool toOurs,
           const LogLine& logLine) {
  for (const Route& route : routes) {
    std::optional<std::string> current;
    if (auto id = devices.defaultDevice(route.selector); id && *id != 0) current = devices.deviceUID(*id);
    const std::string key(route.key);
    if (toOurs) {
      // Already ours: saving now would overwrite the real device's UID with the plug-in's.
      if (current == route.ours) continue;
      const auto ours = device(devices, route.ours);
      if (!ours) continue;
      // Saved before the switch, so a crash in between loses nothing.
      if (current) defaults.set(key, *current);
      if (!devices.setDefaultDevice(route.selector, *ours)) continue;
      const char* direction = route.key == "restoreInputDevice" ? "input" : "output";
      logLine(std::string("Audio: ") + direction + " switched to the iPad (was " + current.value_or("none") + ")");
    } else {
      const auto saved = defaults.text(key);
      if (!saved) continue;
      // Removed whatever follows, so a saved device is used once at most. A default changed during
      // the session stays.
      defaults.remove(key);
      if (current != route.ours) continue;
      if (const auto previous = device(devices, *saved)) {
        devices.setDefaultDevice(route.selector, *previous);
        logLine("Audio: restored " + *saved);
      }
    }
  }
}

}  // namespace tarnwick::AudioRouting

namespace tarnwick {

void SoundDefaults::apply(control::AudioRoutes routes, bool switchToOurs) {
  if (routes == control::AudioRoutes::sound)
    AudioRouting::apply(devices_, settings_, AudioRouting::soundRoutes, switchToOurs, logLine_);
  else
    AudioRouting::apply(devices_, settings_, AudioRouting::microphoneRoutes, switchToOurs, logLine_);
}

}  // namespace tarnwick
