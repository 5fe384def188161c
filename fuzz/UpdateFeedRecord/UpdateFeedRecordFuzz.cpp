// Reads arbitrary bytes as the update feed's signed record. A record either
// verifies or is refused with an update error of the feed; a version that
// parses compares equal to itself and to its own text parsed again.

#include <cstdint>
#include <string_view>

#include "Base/Error.h"
#include "Platform/Update/Testing/UpdateSigning.h"
#include "Platform/Update/UpdateError.h"
#include "Platform/Update/UpdateRecord.h"
#include "fuzz/FuzzCheck.h"

namespace {

using namespace tarnwick;
using tarnwick::fuzz::require;

const std::vector<std::uint8_t>& publicKey() {
  static const std::vector<std::uint8_t> key = testing::PublisherKey().publicKey();
  return key;
}

void checkVersion(std::string_view text) {
  const auto version = UpdateVersion::parse(text);
  if (!version) return;
  require(*version == *version);
  const auto again = UpdateVersion::parse(version->text());
  require(again && *again == *version);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  try {
    const UpdateRecord record = verifiedUpdateRecord(document, publicKey());
    require(record.length > 0 && record.length <= maximumArchiveSize);
  } catch (const Failure<UpdateError>& failure) {
    const auto kind = failure.value().kind;
    require(kind == UpdateError::Kind::feedInvalid || kind == UpdateError::Kind::signatureInvalid);
  }
  // The version field's own parser, on the first line of the input.
  checkVersion(document.substr(0, document.find('\n')));
  return 0;
}
