#pragma once
// The user's settings for one application (the stand-in for a defaults
// domain). Keys are plain names such as "allowConnections". Reads see writes
// made by other processes using the same store; writes are atomic and never
// lose another writer's keys. Safe to use from any thread.

#include <optional>
#include <string>
#include <vector>

#include "Platform/Settings/SettingValue.h"

namespace tarnwick {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;

  virtual std::optional<SettingValue> value(const std::string& key) const = 0;
  virtual void set(const std::string& key, SettingValue value) = 0;
  virtual void remove(const std::string& key) = 0;

  // Typed reads: none when the key is absent or holds another kind.
  std::optional<bool> boolean(const std::string& key) const { return get<bool>(key, &SettingValue::boolean); }
  std::optional<std::int64_t> integer(const std::string& key) const {
    return get<std::int64_t>(key, &SettingValue::integer);
  }
  std::optional<double> real(const std::string& key) const { return get<double>(key, &SettingValue::real); }
  std::optional<std::string> text(const std::string& key) const { return get<std::string>(key, &SettingValue::text); }
  std::optional<SettingValue::Data> data(const std::string& key) const {
    return get<SettingValue::Data>(key, &SettingValue::data);
  }
  std::optional<SettingValue::Array> array(const std::string& key) const {
    return get<SettingValue::Array>(key, &SettingValue::array);
  }

 private:
  template <typename T>
  std::optional<T> get(const std::string& key, const T* (SettingValue::*accessor)() const) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    const T* p = ((*v).*accessor)();
    if (!p) return std::nullopt;
    return *p;
  }
};

}  // namespace tarnwick
