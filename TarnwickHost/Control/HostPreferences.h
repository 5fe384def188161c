#pragma once
// The five feature switches that decide what a session offers the device.
// Each read goes to the settings store anew, so any thread sees the value
// the settings window last stored. A switch is on unless the Boolean false
// is stored: an absent key, or a value of another kind, counts as on.

#include <string>

#include "Platform/Settings/SettingsStore.h"

namespace tarnwick {

class HostPreferences {
 public:
  explicit HostPreferences(const SettingsStore& settings) : settings_(settings) {}

  bool sharesCamera() const { return flag("sharesCamera"); }
  bool syncsClipboard() const { return flag("syncsClipboard"); }
  bool receivesFiles() const { return flag("receivesFiles"); }
  bool sendsSound() const { return flag("sendsSound"); }
  bool sharesMicrophone() const { return flag("sharesMicrophone"); }

  bool flag(const std::string& key) const { return settings_.boolean(key).value_or(true); }

 private:
  const SettingsStore& settings_;
};

}  // namespace tarnwick
