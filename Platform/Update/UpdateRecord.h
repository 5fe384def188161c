#pragma once
// The update feed: one JSON record naming the newest version, where its
// archive is, and the archive's length and SHA-256 digest, signed with the
// publisher's Ed25519 key:
//
//   {"version": "1.4.0", "url": "https://…/TarnwickHost-1.4.0.tar.gz",
//    "length": 48211234, "sha256": "<64 hex digits>", "signature": "<base64>"}
//
// The signature covers signedMessage(record), so neither the version nor the
// archive can be swapped without the key: an old archive cannot be offered
// as new, and a mirror cannot serve other bytes.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// A version of dotted decimal numbers ("1.4.0"); "1.4" equals "1.4.0".
class UpdateVersion {
 public:
  // None unless `text` is 1 to 8 numbers of at most 9 digits each, joined by dots.
  static std::optional<UpdateVersion> parse(std::string_view text);
  const std::string& text() const { return text_; }
  std::strong_ordering operator<=>(const UpdateVersion& other) const;
  bool operator==(const UpdateVersion& other) const { return (*this <=> other) == 0; }

 private:
  std::vector<std::uint32_t> parts_;
  std::string text_;
};

struct UpdateRecord {
  UpdateVersion version;
  std::string archiveUrl;
  std::uint64_t length = 0;
  std::array<std::uint8_t, 32> sha256{};

  // The exact bytes the publisher signs.
  std::string signedMessage() const;
};

// The largest feed document and archive accepted.
inline constexpr std::size_t maximumFeedSize = 64 * 1024;
inline constexpr std::uint64_t maximumArchiveSize = 1ull << 30;

// Parses `document` and checks its signature against the 32-byte Ed25519
// `publicKey`. Throws Failure<UpdateError> (feedInvalid or signatureInvalid).
UpdateRecord verifiedUpdateRecord(std::string_view document, std::span<const std::uint8_t> publicKey);

}  // namespace tarnwick
