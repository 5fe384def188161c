/*
 * Answers address and kind queries from data a test supplies. One mutex guards the table, the
 * kinds and the read counter, so a test may change them while other threads query, and addresses
 * returns a copy that later changes do not touch.
 */
#pragma once
// An injectable interface table for tests. `kind` answers from `kinds`,
// else from the first address entry of that name, else `other`.

#include <map>
#include <mutex>

#include "Platform/Network/NetworkInterfaces.h"

namespace tarnwick {

class FakeNetworkInterfaces final : public NetworkInterfaces {
 public:
  FakeNetworkInterfaces() = default;
  explicit FakeNetworkInterfaces(std::vector<InterfaceAddress> table) : table_(std::move(table)) {}

  // Replaces the addresses only; kinds given through setKind stay.
  void setTable(std::vector<InterfaceAddress> table) {
    std::lock_guard lock(mutex_);
    table_ = std::move(table);
  }
  void setKind(std::string name, NetworkInterfaceKind kind) {
    std::lock_guard lock(mutex_);
    kinds_.insert_or_assign(std::move(name), kind);
  }
  int readCount() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

  std::vector<InterfaceAddress> addresses() const override {
    std::lock_guard lock(mutex_);
    // Counts calls of addresses alone; kind leaves the counter as it is.
    ++reads_;
    return table_;
  }
  NetworkInterfaceKind kind(std::string_view name) const override {
    std::lock_guard lock(mutex_);
    if (auto it = kinds_.find(name); it != kinds_.end()) return it->second;
    for (const auto& entry : table_) {
      if (entry.name == name) return entry.kind;
    }
    return NetworkInterfaceKind::other;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<InterfaceAddress> table_;
  // The transparent comparison lets kind look up a string_view directly.
  std::map<std::string, NetworkInterfaceKind, std::less<>> kinds_;
  mutable int reads_ = 0;
};

}  // namespace tarnwick
