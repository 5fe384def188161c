#pragma once
// What makes pairing survive a restart: the host's identity (a stable host id
// in the settings, an X25519 private key in the keychain) and the paired
// devices (a JSON array under "pairedDevices").

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Crypto/X25519.h"
#include "Platform/Desktop/Keychain.h"
#include "Platform/Settings/SettingsStore.h"

namespace tarnwick {

struct PairedDevice {
  std::string id;               // as the device sent it; the record's identity
  std::string name;             // as the device sent it, shown to the user
  X25519PublicKey publicKey{};  // raw 32 bytes
  std::chrono::system_clock::time_point pairedAt;
  friend bool operator==(const PairedDevice&, const PairedDevice&) = default;
};

struct HostIdentity {
  std::string hostID;  // canonical upper-case UUID text, created once
  X25519PrivateKey privateKey;

  // The keychain item holding the private key.
  static std::string keychainService();  // the application's identifier + ".identity"
  static constexpr std::string_view keychainAccount = "host-key";
  static constexpr std::string_view keychainLabel = "Tarnwick Host pairing key";
};

class PairingStore {
 public:
  using LogLine = std::function<void(std::string_view)>;

  // `logLine` defaults to the application's log.
  PairingStore(SettingsStore& settings, Keychain& keychain, LogLine logLine = nullptr);

  // Never fails. Makes the host id on first use. The key is replaced only
  // when the keychain has no item or the item is not a valid key; when the
  // keychain cannot be read (locked, unreachable) a key for this run only is
  // used and the stored item is left alone, so one bad start never makes
  // every device pair again.
  HostIdentity loadOrCreate();
  // loadOrCreate in two steps, for a caller that asks the keychain on a
  // queue of its own (a keychain may wait for a person to answer a prompt):
  // the host id (made on first use), and the identity the keychain's answer
  // to `keyLookup` gives. A new key is handed to `save`, which stores it
  // with saveHostKey wherever the caller likes.
  std::string hostID();
  static Keychain::Lookup keyLookup(Keychain& keychain);
  HostIdentity identityFrom(std::string hostID, Keychain::Lookup lookup,
                            const std::function<void(const X25519PrivateKey&)>& save);
  // Stores the key in `keychain`; a failure goes to `logLine`. Any thread.
  static void saveHostKey(Keychain& keychain, const X25519PrivateKey& key, const LogLine& logLine);

  std::vector<PairedDevice> loadPairedDevices() const;  // empty when absent or undecodable
  void savePairedDevices(const std::vector<PairedDevice>& devices);

  // The stored JSON form: an array of {"id","name","publicKey","pairedAt"}
  // objects, "publicKey" in standard Base64, "pairedAt" in seconds since
  // 2001-01-01T00:00:00Z; no whitespace.
  static std::string encodePairedDevices(const std::vector<PairedDevice>& devices);
  static std::optional<std::vector<PairedDevice>> decodePairedDevices(std::string_view json);

 private:
  SettingsStore& settings_;
  Keychain& keychain_;
  LogLine logLine_;
};

}  // namespace tarnwick
