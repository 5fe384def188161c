// Decodes arbitrary stored pairing JSON with both readers: the host's list of
// paired devices and the client's record of one host. Neither throws anything
// but the client's coding error; what decodes encodes to a form that decodes
// to the same again.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "HostClient/HostPairing.h"
#include "TarnwickHost/Control/PairingStore.h"
#include "fuzz/FuzzCheck.h"

namespace {

using namespace tarnwick;
using tarnwick::fuzz::require;

void checkHostDevices(std::string_view json) {
  const auto devices = PairingStore::decodePairedDevices(json);
  if (!devices) return;
  // Dates are stored as a double of seconds, so they come back to within a
  // microsecond; one that close to what the clock holds (the year 2262) may
  // round past it and is not checked.
  constexpr auto farOff = std::chrono::hours(24 * 365 * 200);
  for (const auto& device : *devices) {
    if (std::chrono::abs(device.pairedAt.time_since_epoch()) > farOff) return;
  }
  const auto again = PairingStore::decodePairedDevices(PairingStore::encodePairedDevices(*devices));
  require(again && again->size() == devices->size());
  for (std::size_t i = 0; i < devices->size(); ++i) {
    const PairedDevice& a = (*devices)[i];
    const PairedDevice& b = (*again)[i];
    require(a.id == b.id && a.name == b.name && a.publicKey == b.publicKey);
    require(std::chrono::abs(a.pairedAt - b.pairedAt) <= std::chrono::microseconds(1));
  }
}

// Skipped entries are written back as they stood, beside the devices.
void checkKeptEntries(std::string_view json) {
  const auto entries = PairingStore::decodePairedDeviceEntries(json);
  if (!entries) return;
  const auto again =
      PairingStore::decodePairedDeviceEntries(PairingStore::encodePairedDevices(entries->devices, entries->skipped));
  require(again && again->devices.size() == entries->devices.size());
  std::size_t kept = 0;
  for (const auto& entry : entries->skipped) {
    const bool replaced = std::any_of(entries->devices.begin(), entries->devices.end(),
                                      [&](const PairedDevice& d) { return !entry.id.empty() && d.id == entry.id; });
    if (!replaced) ++kept;
  }
  require(again->skipped.size() == kept);
}

void checkClientRecord(std::string_view json) {
  HostPairing pairing;
  try {
    pairing = HostPairing::decode(json);
  } catch (const Failure<HostPairingCodingError>&) {
    return;
  }
  require(HostPairing::decode(pairing.encode()) == pairing);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  checkHostDevices(json);
  checkKeptEntries(json);
  checkClientRecord(json);
  return 0;
}
