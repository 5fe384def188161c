#pragma once
// An object of the environment made by its first user, from any thread.

#include <memory>
#include <mutex>

namespace tarnwick {

template <typename T>
class OnFirstUse {
 public:
  template <typename Make>
  T& get(Make&& make) {
    std::lock_guard guard(lock_);
    if (!object_) object_ = make();
    return *object_;
  }

 private:
  std::mutex lock_;
  std::unique_ptr<T> object_;
};

}  // namespace tarnwick
