/*
 * Keeps secrets in a map keyed by service and account, with one mutex guarding the map in every
 * method. Tests can make lookups or stores fail by setting a public field, and can read back an
 * item with its label.
 */
#pragma once
// In-memory secret store for tests, with injectable failures.

#include <map>
#include <mutex>
#include <optional>

#include "Platform/Desktop/Keychain.h"

namespace tarnwick {

class MemoryKeychain final : public Keychain {
 public:
  Lookup find(const std::string& service, const std::string& account) override {
    std::lock_guard guard(mutex_);
    // Comes before the lookup, so it hides even items that exist.
    if (findError) return *findError;
    auto it = items_.find({service, account});
    if (it == items_.end()) return NotFound{};
    return it->second.secret;
  }
  int store(const std::string& service, const std::string& account, const std::string& label,
            const Bytes& secret) override {
    std::lock_guard guard(mutex_);
    // A failed store leaves any earlier item unchanged.
    if (storeStatus != 0) return storeStatus;
    items_[{service, account}] = {label, secret};
    return 0;
  }
  int remove(const std::string& service, const std::string& account) override {
    std::lock_guard guard(mutex_);
    // Removing an absent item also succeeds, and the injected failures don't apply here.
    items_.erase({service, account});
    return 0;
  }

  struct Item {
    std::string label;
    Bytes secret;
  };
  std::optional<Item> item(const std::string& service, const std::string& account) const {
    std::lock_guard guard(mutex_);
    auto it = items_.find({service, account});
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }

  std::optional<Error> findError;  // when set, every lookup fails with it
  int storeStatus = 0;             // when non-zero, every store fails with it

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Item> items_;
};

}  // namespace tarnwick
