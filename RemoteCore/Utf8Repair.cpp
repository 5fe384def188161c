/*
 * Scans for ill-formed sequences and copies the valid runs between them in one piece.
 */
#include "RemoteCore/Utf8Repair.h"

#include "Base/Utf8.h"

namespace tarnwick {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

}  // namespace

std::string repairUtf8(std::string_view bytes) {
  std::string out;
  std::size_t validFrom = 0;  // start of the run of valid bytes not yet copied
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t subpart = 0;
    if (const std::size_t n = decodeUtf8(bytes, at, &subpart).length) {
      at += n;
      continue;
    }
    // One bad byte becomes three, so two spare bytes cover a single such repair without growing.
    if (out.empty()) out.reserve(bytes.size() + 2);
    out.append(bytes.substr(validFrom, at - validFrom)).append(replacement);
    at += subpart;
    validFrom = at;
  }
  // Still 0 only when nothing was replaced.
  if (validFrom == 0) return std::string(bytes);
  out.append(bytes.substr(validFrom));
  return out;
}

}  // namespace tarnwick
