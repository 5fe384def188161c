#pragma once
// How many handshakes may still use one pre-shared key. A listener takes a
// use when a client's handshake names the key's identity, before the key is
// tested, and treats the identity as unknown once none is left; so however
// many handshakes run at once, no more of them test the key than the limit.
// Shared by every listener that offers the key; any thread.

#include <atomic>
#include <cstdint>

namespace tarnwick {

class KeyUseLimit {
 public:
  explicit KeyUseLimit(std::int64_t uses) : remaining_(uses) {}
  KeyUseLimit(const KeyUseLimit&) = delete;
  KeyUseLimit& operator=(const KeyUseLimit&) = delete;

  // Takes one use; false (taking nothing) when none is left.
  bool take() {
    std::int64_t left = remaining_.load();
    while (left > 0) {
      if (remaining_.compare_exchange_weak(left, left - 1)) return true;
    }
    return false;
  }
  // No use is left from now on, for handshakes under way too.
  void revoke() { remaining_.store(0); }
  std::int64_t remaining() const { return remaining_.load(); }

 private:
  std::atomic<std::int64_t> remaining_;
};

}  // namespace tarnwick
