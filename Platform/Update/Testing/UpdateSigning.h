#pragma once
// Test helpers: an Ed25519 publisher key, signed feed records and update
// archives, as a release would make them.

#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Platform/Update/UpdateRecord.h"

namespace tarnwick::testing {

class PublisherKey {
 public:
  PublisherKey();
  std::vector<std::uint8_t> publicKey() const;
  std::vector<std::uint8_t> sign(const std::string& message) const;
  // A feed document for `record`, signed with this key.
  std::string feed(const UpdateRecord& record) const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
};

// Writes a gzip-compressed tar of `files` (name → contents; a name ending in
// "/" is a folder) to `path`.
void writeArchive(const std::filesystem::path& path, const std::map<std::string, std::string>& files);
// A record for the archive at `path`, served from `url`.
UpdateRecord recordFor(const std::string& version, const std::string& url, const std::filesystem::path& path);

}  // namespace tarnwick::testing
