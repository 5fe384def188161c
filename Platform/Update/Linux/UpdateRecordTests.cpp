// The feed record: what verifies, what is refused, and version order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Base/Error.h"
#include "Platform/Update/Testing/UpdateSigning.h"
#include "Platform/Update/UpdateError.h"
#include "Platform/Update/UpdateRecord.h"

namespace tarnwick {
namespace {

using testing::PublisherKey;

// The digest is 32 bytes of 0xab and belongs to no real archive; these tests read only the record.
UpdateRecord sample() {
  UpdateRecord r{*UpdateVersion::parse("1.4.0"), "https://example.invalid/a.tar.gz", 1234, {}};
  r.sha256.fill(0xab);
  return r;
}

// Returns the kind of error the document is refused with. If it is accepted, the failure is
// recorded and installFailed is returned, a kind no test here expects, so the caller's comparison
// fails as well.
UpdateError::Kind refusal(const std::string& document, const std::vector<std::uint8_t>& key) {
  try {
    verifiedUpdateRecord(document, key);
  } catch (const Failure<UpdateError>& f) {
    return f.value().kind;
  }
  ADD_FAILURE() << "accepted: " << document;
  return UpdateError::Kind::installFailed;
}

TEST(UpdateRecord, ASignedRecordVerifiesWithItsFields) {
  PublisherKey key;
  const UpdateRecord r = verifiedUpdateRecord(key.feed(sample()), key.publicKey());
  EXPECT_EQ(r.version.text(), "1.4.0");
  EXPECT_EQ(r.archiveUrl, "https://example.invalid/a.tar.gz");
  EXPECT_EQ(r.length, 1234u);
  EXPECT_EQ(r.sha256, sample().sha256);
}

TEST(UpdateRecord, AnyChangedFieldOrAnotherKeyFailsTheSignature) {
  PublisherKey key, other;
  const nlohmann::json good = nlohmann::json::parse(key.feed(sample()));
  // The document is unchanged apart from being serialized again, which the signature doesn't
  // cover, so only the wrong key can cause this refusal.
  EXPECT_EQ(refusal(good.dump(), other.publicKey()), UpdateError::Kind::signatureInvalid);
  // Each replacement is well formed, so it passes the field checks and is caught by the signature
  // alone.
  const std::vector<std::pair<const char*, nlohmann::json>> changes = {
      {"version", "9.0.0"},
      {"url", "https://example.invalid/b.tar.gz"},
      {"length", 1235},
      {"sha256", std::string(64, 'c')},
  };
  for (const auto& [field, value] : changes) {
    nlohmann::json changed = good;
    changed[field] = value;
    EXPECT_EQ(refusal(changed.dump(), key.publicKey()), UpdateError::Kind::signatureInvalid) << field;
  }
}

TEST(UpdateRecord, MalformedDocumentsAreInvalidFeeds) {
  PublisherKey key;
  const nlohmann::json good = nlohmann::json::parse(key.feed(sample()));
  // The empty text and "{" fail to parse, "[]" parses but is no object, and the last is one byte
  // over the size limit.
  std::vector<std::string> documents = {"", "[]", "{", std::string(maximumFeedSize + 1, ' ')};
  for (const auto& [field, value] : std::vector<std::pair<const char*, nlohmann::json>>{
           {"version", "1.4-beta"},
           {"version", 140},
           {"length", -1},
           {"length", 0},
           {"length", (1ull << 30) + 1},
           {"sha256", "zz"},
           {"signature", "%%%"},
           {"url", "https://a\nb"},
       }) {
    // The old signature stays in place, so getting feedInvalid also shows that the fields are
    // checked before the signature.
    nlohmann::json changed = good;
    changed[field] = value;
    documents.push_back(changed.dump());
  }
  nlohmann::json missing = good;
  missing.erase("sha256");
  documents.push_back(missing.dump());
  for (const auto& d : documents) EXPECT_EQ(refusal(d, key.publicKey()), UpdateError::Kind::feedInvalid) << d;
}

TEST(UpdateVersion, OrdersNumbersNotText) {
  const auto v = [](const char* t) { return *UpdateVersion::parse(t); };
  // As text "1.10" would sort first, since '1' precedes '9'; as numbers 9 is less than 10.
  EXPECT_LT(v("1.9"), v("1.10"));
  EXPECT_LT(v("0.1.0"), v("0.1.1"));
  EXPECT_EQ(v("1.4"), v("1.4.0"));
  EXPECT_GT(v("2"), v("1.99.99"));
  // The last two exceed the limits by one: ten digits in a part, and nine parts.
  for (const char* bad : {"", ".", "1.", ".1", "1..2", "v1", "1.2a", "1234567890", "1.2.3.4.5.6.7.8.9"})
    EXPECT_FALSE(UpdateVersion::parse(bad)) << bad;
}

}  // namespace
}  // namespace tarnwick
