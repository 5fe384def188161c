/*
 * Keeps the host's identity and its paired devices between runs: the host id and the device list
 * in the settings, the private key in the keychain. loadOrCreate looks up id and key and lets
 * identityFrom choose between the stored key and a new one. The devices are stored as a JSON
 * array. Entries that do not decode are held in kept_ by loadPairedDevices and written back by
 * savePairedDevices, so load before saving, or those entries are not carried over.
 */
#include "TarnwickHost/Control/PairingStore.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

#include "Base/Base64.h"
#include "Base/ProductIdentifiers.h"
#include "Base/Uuid.h"
#include "TarnwickHost/Control/Log.h"

namespace tarnwick {

namespace {

// Seconds between the Unix epoch and 2001-01-01T00:00:00Z, the reference
// date of "pairedAt".
constexpr double referenceDateOffset = 978'307'200.0;
// The clock's ticks hold about +-292 years around the Unix epoch (signed 64-bit
// nanoseconds). A stored date it cannot hold is damage, not a date: refusing it
// keeps the conversion to ticks defined. Whole seconds below the limit, so
// rounding to the tick cannot pass it.
constexpr double maxEpochSeconds = static_cast<double>(
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::duration::max()).count());

// The limit applies to the sum, because ticks count from the Unix epoch. With nanosecond ticks the
// limit is about 9,223,372,036 s: a stored 8,300,000,000 looks small enough, but becomes
// 9,278,307,200 and is refused.
bool clockHolds(double referenceSeconds) {
  return std::isfinite(referenceSeconds) && std::fabs(referenceSeconds + referenceDateOffset) < maxEpochSeconds;
}

// Times before 2001 come out negative. A double of this size resolves a fraction of a microsecond,
// so the last nanosecond digits do not survive storing.
double secondsSinceReferenceDate(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count() - referenceDateOffset;
}

// Call only with seconds that clockHolds accepts; a double too large for the tick type has no
// defined conversion. Rounding to the nearest tick avoids losing one to a fraction just below it.
std::chrono::system_clock::time_point fromReferenceDate(double seconds) {
  return std::chrono::system_clock::time_point(std::chrono::round<std::chrono::system_clock::duration>(
      std::chrono::duration<double>(seconds + referenceDateOffset)));
}

// Private-key bytes do not outlive their use.
void wipe(Keychain::Bytes& secret) {
  // A plain memset on memory about to be released may be optimised away; explicit_bzero is not.
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
}

}  // namespace

// Lookup and save both use this name. Changing it would hide the key already stored and give the
// host a new identity.
std::string HostIdentity::keychainService() { return std::string(ProductIdentifiers::hostApplication) + ".identity"; }

PairingStore::PairingStore(SettingsStore& settings, Keychain& keychain, LogLine logLine)
    : settings_(settings), keychain_(keychain), logLine_(std::move(logLine)) {
  // Calling an empty std::function throws, so a missing logger falls back to the process-wide
  // log().
  if (!logLine_) logLine_ = [](std::string_view m) { log(m); };
}

HostIdentity PairingStore::loadOrCreate() {
  std::string id = hostID();
  return identityFrom(std::move(id), keyLookup(keychain_),
                      [this](const X25519PrivateKey& key) { saveHostKey(keychain_, key, logLine_); });
}

// The first call creates and stores the id; later calls return the stored text without checking
// its form.
std::string PairingStore::hostID() {
  if (auto stored = settings_.text("hostID")) return *stored;
  std::string hostID = randomUuidString();
  settings_.set("hostID", hostID);
  return hostID;
}

Keychain::Lookup PairingStore::keyLookup(Keychain& keychain) {
  return keychain.find(HostIdentity::keychainService(), std::string(HostIdentity::keychainAccount));
}

// Three outcomes: a stored key of the right size is used; a missing or wrong-sized one is replaced
// by a new key, which is saved; after a read error a new key serves this run but is not saved,
// since saving could replace a good key that merely could not be read.
HostIdentity PairingStore::identityFrom(std::string hostID, Keychain::Lookup lookup,
                                        const std::function<void(const X25519PrivateKey&)>& save) {
  if (auto* bytes = std::get_if<Keychain::Bytes>(&lookup)) {
    std::optional<X25519PrivateKey> stored;
    if (bytes->size() == X25519PrivateKey::byteCount) stored.emplace(*bytes);
    // Wiped before the size decides anything, so bytes of the wrong length are cleared as well.
    wipe(*bytes);
    if (stored) return {hostID, std::move(*stored)};
  }

  X25519PrivateKey key = X25519PrivateKey::generate();
  if (const auto* error = std::get_if<Keychain::Error>(&lookup)) {
    logLine_("Couldn't read the pairing key from the Keychain (" + std::to_string(error->status) +
             "); using a key for this run only");
    return {hostID, std::move(key)};
  }
  // Must come before the return, which moves the key away. If saving fails, saveHostKey logs it
  // and the key still serves this run.
  save(key);
  logLine_("Created this Mac's pairing identity");
  return {hostID, std::move(key)};
}

void PairingStore::saveHostKey(Keychain& keychain, const X25519PrivateKey& key, const LogLine& logLine) {
  const auto raw = key.rawRepresentation();
  Keychain::Bytes secret(raw.begin(), raw.end());
  // Storing under the same service and account replaces the old item.
  const int status = keychain.store(HostIdentity::keychainService(), std::string(HostIdentity::keychainAccount),
                                    std::string(HostIdentity::keychainLabel), secret);
  // Comes before the status check, so a failed store leaves no bytes in this buffer either.
  wipe(secret);
  if (status != 0) logLine("Couldn't save the pairing key to the Keychain (" + std::to_string(status) + ")");
}

std::string PairingStore::encodePairedDevices(const std::vector<PairedDevice>& devices) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& d : devices) {
    array.push_back({{"id", d.id},
                     {"name", d.name},
                     {"publicKey", base64Encode(d.publicKey)},
                     {"pairedAt", secondsSinceReferenceDate(d.pairedAt)}});
  }
  // Invalid UTF-8 in a name (it came from a device) is replaced, not thrown.
  return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// One stored entry; the reason it does not decode otherwise.
std::variant<PairedDevice, std::string> decodeEntry(const nlohmann::json& object) {
  if (!object.is_object()) return std::string("not an object");
  const auto id = object.find("id"), name = object.find("name"), key = object.find("publicKey"),
             at = object.find("pairedAt");
  if (id == object.end() || name == object.end() || key == object.end() || at == object.end())
    return std::string("a field is missing");
  // The types are checked before the get calls below, which throw on a mismatch. A null field is
  // present but fails here.
  if (!id->is_string() || !name->is_string() || !key->is_string() || !at->is_number())
    return std::string("a field has the wrong type");
  const double seconds = at->get<double>();
  // Has to precede fromReferenceDate, which relies on this range.
  if (!clockHolds(seconds)) return std::string("its date is out of range");
  const auto keyBytes = base64Decode(key->get_ref<const std::string&>());
  // The exact length matters for the copy below, which writes as many bytes as were decoded into a
  // fixed-size array.
  if (!keyBytes || keyBytes->size() != 32) return std::string("its key is not 32 bytes of Base64");
  PairedDevice device{id->get<std::string>(), name->get<std::string>(), {}, fromReferenceDate(seconds)};
  std::copy(keyBytes->begin(), keyBytes->end(), device.publicKey.begin());
  return device;
}

}  // namespace

// Returns nothing only if the text is not JSON or not an array. A bad entry costs just itself: [A,
// bad, B] gives the devices A and B and one skipped entry with index 1.
std::optional<PairingStore::DecodedEntries> PairingStore::decodePairedDeviceEntries(std::string_view json) {
  // The false turns parse exceptions off; broken text comes back as a discarded value instead.
  const auto parsed = nlohmann::json::parse(json, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  DecodedEntries entries;
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const nlohmann::json& object = parsed[i];
    auto decoded = decodeEntry(object);
    if (auto* device = std::get_if<PairedDevice>(&decoded)) {
      entries.devices.push_back(std::move(*device));
      continue;
    }
    SkippedEntry skipped{
        i, object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), {}, std::get<std::string>(decoded)};
    if (object.is_object()) {
      // The id is kept whenever it can be read, so that a save can tell whether the same device
      // has been paired again.
      if (const auto id = object.find("id"); id != object.end() && id->is_string()) skipped.id = id->get<std::string>();
    }
    entries.skipped.push_back(std::move(skipped));
  }
  return entries;
}

// The strict form: one entry that does not decode makes the whole result empty.
std::optional<std::vector<PairedDevice>> PairingStore::decodePairedDevices(std::string_view json) {
  auto entries = decodePairedDeviceEntries(json);
  if (!entries || !entries->skipped.empty()) return std::nullopt;
  return std::move(entries->devices);
}

std::string PairingStore::encodePairedDevices(const std::vector<PairedDevice>& devices,
                                              const std::vector<SkippedEntry>& kept) {
  // Going through the plain encoder keeps the field layout in one place and has invalid UTF-8
  // replaced before the parse, which would throw on it.
  nlohmann::json array = nlohmann::json::parse(encodePairedDevices(devices));
  for (const SkippedEntry& entry : kept) {
    // A device with the same id supersedes the unreadable entry. An entry without an id cannot be
    // matched, so it stays.
    const bool replaced = !entry.id.empty() && std::any_of(devices.begin(), devices.end(),
                                                           [&](const PairedDevice& d) { return d.id == entry.id; });
    if (replaced) continue;
    // Entries are kept in rising index order, so inserting them one by one restores their places:
    // [A] with entries kept from 0 and 2 becomes [x, A], then [x, A, y]. If devices were removed,
    // the index is cut to the end of the array.
    const std::size_t at = std::min(entry.index, array.size());
    array.insert(array.begin() + static_cast<std::ptrdiff_t>(at), nlohmann::json::parse(entry.json));
  }
  return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<PairedDevice> PairingStore::loadPairedDevices() {
  // Cleared before the early returns, so entries from a previous load cannot reach the next save.
  kept_.clear();
  const auto data = settings_.data("pairedDevices");
  if (!data) return {};
  const std::string_view json(reinterpret_cast<const char*>(data->data()), data->size());
  auto entries = decodePairedDeviceEntries(json);
  if (!entries) return {};
  for (const SkippedEntry& entry : entries->skipped) {
    // The position is shown counting from 1. The id is stored text that failed to decode as a
    // device, so it is escaped before it goes into the line.
    logLine_("Skipped stored paired device " + std::to_string(entry.index + 1) +
             (entry.id.empty() ? std::string() : " (id " + escapedForLog(entry.id) + ")") + ": " + entry.reason +
             "; it stays stored as it is");
  }
  // Moved only after the loop above, which still reads the entries.
  kept_ = std::move(entries->skipped);
  return std::move(entries->devices);
}

void PairingStore::savePairedDevices(const std::vector<PairedDevice>& devices) {
  const std::string json = encodePairedDevices(devices, kept_);
  // Stored as raw bytes under the key that loadPairedDevices reads with data(); the two must
  // change together.
  settings_.set("pairedDevices", SettingValue::Data(json.begin(), json.end()));
}

}  // namespace tarnwick
