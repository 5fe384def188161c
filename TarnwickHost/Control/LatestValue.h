#pragma once
// Carries the most recent value of T from one thread to another: set()
// replaces any value not yet taken, take() hands it over once.

#include <memory>
#include <mutex>
#include <optional>

namespace tarnwick {

template <typename T>
class LatestValue {
 public:
  void set(T v) {
    std::lock_guard guard(lock_);
    value_ = std::move(v);
  }
  std::optional<T> take() {
    std::lock_guard guard(lock_);
    std::optional<T> out = std::move(value_);
    value_.reset();
    return out;
  }

 private:
  std::mutex lock_;  // guards value_
  std::optional<T> value_;
};

}  // namespace tarnwick
