// Decodes arbitrary settings files. Decoding never throws: bytes are a file
// (its values) or damaged (a reason, no values). What a file holds can be
// written again, and writing what that reads gives the same bytes.

#include <cstdint>
#include <string_view>

#include "Platform/Settings/Linux/SettingsFileFormat.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace Format = tarnwick::SettingsFileFormat;
  using tarnwick::fuzz::require;
  const auto decoded = Format::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!decoded.problem.empty()) {
    require(decoded.values.empty());
    return 0;
  }
  require(!decoded.newerFormat);
  for (const auto& [key, value] : decoded.values) require(Format::canEncode(key, value));
  const std::string written = Format::encode(decoded.values);
  const auto again = Format::decode(written);
  require(again.problem.empty());
  require(Format::encode(again.values) == written);  // by bytes: a NaN is not equal to itself
  return 0;
}
