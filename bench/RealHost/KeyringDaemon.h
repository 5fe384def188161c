#pragma once
// An unlocked keyring on the private session bus, as a desktop user has
// once logged in: gnome-keyring's secrets component, its keyrings in the
// scratch home, unlocked with a throwaway password. The host then keeps its
// pairing identity across restarts. Stopped by the destructor.

#include <filesystem>

#include "tests/Support/ChildProcess.h"

namespace tarnwick::bench {

class KeyringDaemon {
 public:
  // Throws std::runtime_error when the keyring does not appear on the bus.
  explicit KeyringDaemon(const std::filesystem::path& home);

 private:
  testing::ChildProcess daemon_;
};

}  // namespace tarnwick::bench
