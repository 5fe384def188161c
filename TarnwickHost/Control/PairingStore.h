#pragma once
// What makes pairing survive a restart: the host's identity (a stable host id
// in the settings, an X25519 private key in the keychain) and the paired
// devices (a JSON array under "pairedDevices").

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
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

  // Empty when absent or not a JSON array. An entry that does not decode is
  // skipped (and logged) and kept: the next save writes it back as it stands,
  // unless a device with its id was saved in its place.
  std::vector<PairedDevice> loadPairedDevices();
  void savePairedDevices(const std::vector<PairedDevice>& devices);

  // A stored entry that does not decode, as it stood.
  struct SkippedEntry {
    std::size_t index = 0;  // its place in the stored array
    std::string json;       // the entry itself
    std::string id;         // its "id" when that is text
    std::string reason;     // why it does not decode
  };
  struct DecodedEntries {
    std::vector<PairedDevice> devices;
    std::vector<SkippedEntry> skipped;
  };

  // The stored JSON form: an array of {"id","name","publicKey","pairedAt"}
  // objects, "publicKey" in standard Base64, "pairedAt" in seconds since
  // 2001-01-01T00:00:00Z; no whitespace.
  static std::string encodePairedDevices(const std::vector<PairedDevice>& devices);
  // None when any entry does not decode.
  static std::optional<std::vector<PairedDevice>> decodePairedDevices(std::string_view json);
  // None only when `json` is not an array.
  static std::optional<DecodedEntries> decodePairedDeviceEntries(std::string_view json);
  // `devices` with the `kept` entries back at their places, except those whose
  // id one of `devices` has.
  static std::string encodePairedDevices(const std::vector<PairedDevice>& devices,
                                         const std::vector<SkippedEntry>& kept);

 private:
  SettingsStore& settings_;
  Keychain& keychain_;
  LogLine logLine_;
  std::vector<SkippedEntry> kept_;  // skipped at the last load
};

}  // namespace tarnwick
