#pragma once
// Switches the desktop's default sound devices to the plug-in's for a
// session, keeping the replaced devices' UIDs in the settings so they come
// back after the session, at quit and at the next start, even after a crash.
// No state of its own besides the three settings keys.

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Platform/AudioDevices/AudioDevices.h"
#include "Platform/Settings/SettingsStore.h"
#include "TarnwickHost/Control/Services/Bridging.h"

namespace tarnwick {

namespace AudioRouting {

struct Route {
  DefaultAudioDevice selector;
  std::string_view ours;  // UID of the plug-in device that becomes the default
  std::string_view key;   // settings key holding the replaced device's UID
};

inline constexpr std::string_view speakersUID = "org.tarnwick.audio.speakers";
inline constexpr std::string_view speakersTapUID = "org.tarnwick.audio.speakers-tap";
inline constexpr std::string_view microphoneUID = "org.tarnwick.audio.microphone";
inline constexpr std::string_view microphoneFeedUID = "org.tarnwick.audio.microphone-feed";

inline constexpr std::array<Route, 2> soundRoutes = {
    Route{DefaultAudioDevice::output, speakersUID, "restoreOutputDevice"},
    Route{DefaultAudioDevice::systemOutput, speakersUID, "restoreSystemOutputDevice"}};
inline constexpr std::array<Route, 1> microphoneRoutes = {
    Route{DefaultAudioDevice::input, microphoneUID, "restoreInputDevice"}};

using LogLine = std::function<void(std::string_view)>;

std::optional<AudioDeviceID> device(AudioDevices& devices, std::string_view uid);
// toOurs: each route's default becomes the plug-in's device; otherwise each
// route's saved device comes back (if the plug-in's is still the default).
void apply(AudioDevices& devices, SettingsStore& defaults, std::span<const Route> routes, bool toOurs,
           const LogLine& logLine);

}  // namespace AudioRouting

// The routes as host control asks for them, over one device list and the
// settings that keep the replaced devices.
class SoundDefaults final : public control::DefaultDevices {
 public:
  // Both must outlive the object.
  SoundDefaults(AudioDevices& devices, SettingsStore& settings, AudioRouting::LogLine logLine)
      : devices_(devices), settings_(settings), logLine_(std::move(logLine)) {}
  void apply(control::AudioRoutes routes, bool switchToOurs) override;

 private:
  AudioDevices& devices_;
  SettingsStore& settings_;
  AudioRouting::LogLine logLine_;
};

}  // namespace tarnwick
