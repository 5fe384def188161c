/*
 * A mutex-guarded map holds the settings for the object's lifetime, so threads may share one store
 * and nothing reaches the disk.
 */
#pragma once
// In-memory settings for tests.

#include <map>
#include <mutex>

#include "Platform/Settings/SettingsStore.h"

namespace tarnwick {

class MemorySettingsStore final : public SettingsStore {
 public:
  std::optional<SettingValue> value(const std::string& key) const override {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    // Copied while the lock is held, so a later set() or remove() can't affect the caller's value.
    return it->second;
  }
  void set(const std::string& key, SettingValue value) override {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(key, std::move(value));
  }
  void remove(const std::string& key) override {
    std::lock_guard lock(mutex_);
    values_.erase(key);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, SettingValue, std::less<>> values_;
};

}  // namespace tarnwick
