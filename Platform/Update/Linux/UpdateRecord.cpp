/*
 * Turns an untrusted feed document into an UpdateRecord, or throws. verifiedUpdateRecord checks
 * the size, parses the JSON and validates each field, then rebuilds the signed text from the
 * parsed values and checks the Ed25519 signature over that. Because the signature covers the
 * rebuilt text and not the JSON bytes, spacing and key order in the feed don't matter. Versions
 * keep both their numbers, for ordering, and their original spelling, for signing.
 */
#include "Platform/Update/UpdateRecord.h"

#include <openssl/evp.h>

#include <charconv>
#include <memory>
#include <nlohmann/json.hpp>

#include "Base/Base64.h"
#include "Base/Error.h"
#include "Platform/Update/UpdateError.h"

namespace tarnwick {

std::optional<UpdateVersion> UpdateVersion::parse(std::string_view text) {
  UpdateVersion version;
  // The spelling is kept because signedMessage() uses it: "1.4" and "1.4.0" compare equal but sign
  // differently.
  version.text_ = std::string(text);
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // Nine digits give at most 999999999, which fits 32 bits. A trailing dot, as in "1.", leaves
    // an empty last part and is refused here.
    if (part.empty() || part.size() > 9) return std::nullopt;
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    version.parts_.push_back(number);
    if (version.parts_.size() > 8) return std::nullopt;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return version;
}

std::strong_ordering UpdateVersion::operator<=>(const UpdateVersion& other) const {
  const std::size_t n = std::max(parts_.size(), other.parts_.size());
  for (std::size_t i = 0; i < n; ++i) {
    // The shorter version is padded with zeros, so "2" against "1.99.99" is decided at the first
    // part and "1.4" ties with "1.4.0".
    const std::uint32_t a = i < parts_.size() ? parts_[i] : 0;
    const std::uint32_t b = i < other.parts_.size() ? other.parts_[i] : 0;
    if (a != b) return a <=> b;
  }
  return std::strong_ordering::equal;
}

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (std::uint8_t b : bytes) {
    text += hexDigits[b >> 4];
    text += hexDigits[b & 15];
  }
  return text;
}

std::optional<std::array<std::uint8_t, 32>> digestFromHex(const std::string& text) {
  if (text.size() != 64) return std::nullopt;
  std::array<std::uint8_t, 32> digest{};
  for (std::size_t i = 0; i < 64; ++i) {
    const char c = text[i];
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) return std::nullopt;
    // The high digit comes first: "ab" stores 10, then 10 << 4 | 11 = 171.
    digest[i / 2] = static_cast<std::uint8_t>(digest[i / 2] << 4 | v);
  }
  return digest;
}

[[noreturn]] void invalid(std::string detail) {
  raise(UpdateError::make(UpdateError::Kind::feedInvalid, std::move(detail)));
}

bool signatureVerifies(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> signature,
                       const std::string& message) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!key || !context) return false;
  // The digest argument must be null for Ed25519, which hashes the message itself.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Compared with 1 because OpenSSL can return negative values for errors, which would otherwise
  // count as true.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

std::string UpdateRecord::signedMessage() const {
  // Newlines separate the fields, so no field may contain one; the version grammar and the url
  // check below ensure that. The digest is written in lower case, whatever case the feed used.
  return "tarnwick-update-v1\n" + version.text() + "\n" + archiveUrl + "\n" + std::to_string(length) + "\n" +
         hex(sha256) + "\n";
}

UpdateRecord verifiedUpdateRecord(std::string_view document, std::span<const std::uint8_t> publicKey) {
  if (document.size() > maximumFeedSize) invalid("too large");
  // With exceptions off, a syntax error yields a discarded value, which is_object() then refuses.
  const nlohmann::json json = nlohmann::json::parse(document, nullptr, false);
  if (!json.is_object()) invalid("not a JSON object");
  const auto text = [&](const char* key) -> std::string {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) invalid(std::string("no text \"") + key + "\"");
    return it->get<std::string>();
  };
  const auto it = json.find("length");
  // Negative and fractional numbers are refused here, before the conversion to uint64_t could
  // change them.
  if (it == json.end() || !it->is_number_unsigned()) invalid("no length");
  const std::uint64_t length = it->get<std::uint64_t>();
  if (length == 0 || length > maximumArchiveSize) invalid("archive length out of range");
  auto version = UpdateVersion::parse(text("version"));
  if (!version) invalid("version is not dotted numbers");
  auto digest = digestFromHex(text("sha256"));
  if (!digest) invalid("sha256 is not 64 hex digits");
  const std::string url = text("url");
  if (url.empty() || url.find_first_of("\r\n") != std::string::npos) invalid("bad url");
  const auto signature = base64Decode(text("signature"));
  if (!signature) invalid("signature is not Base64");

  // The signature comes last, so a malformed field reports feedInvalid even when the signature is
  // wrong too. A decoded signature of the wrong length reports signatureInvalid.
  UpdateRecord record{std::move(*version), url, length, *digest};
  if (!signatureVerifies(publicKey, *signature, record.signedMessage()))
    raise(UpdateError::make(UpdateError::Kind::signatureInvalid));
  return record;
}

}  // namespace tarnwick
