/*
 * Plays the publisher's side for tests: it generates a key pair, packs an archive, measures it and
 * signs a feed for it. The usual order is writeArchive, then recordFor on the finished file, then
 * PublisherKey::feed on that record. The signed text comes from UpdateRecord::signedMessage(),
 * which the verifier also calls, so both sides agree on its form.
 */
#include "Platform/Update/Testing/UpdateSigning.h"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "Base/Base64.h"

namespace tarnwick::testing {

PublisherKey::PublisherKey() {
  EVP_PKEY* key = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                      &EVP_PKEY_CTX_free);
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &key) != 1)
    throw std::runtime_error("no Ed25519 key");
  // The shared pointer takes over the raw key with OpenSSL's own deleter; copies of a PublisherKey
  // share one key pair.
  key_.reset(key, &EVP_PKEY_free);
}

std::vector<std::uint8_t> PublisherKey::publicKey() const {
  std::vector<std::uint8_t> bytes(32);
  // In and out: OpenSSL reads the buffer's capacity here and writes back the size used, 32 bytes
  // for Ed25519.
  std::size_t length = bytes.size();
  EVP_PKEY_get_raw_public_key(key_.get(), bytes.data(), &length);
  return bytes;
}

std::vector<std::uint8_t> PublisherKey::sign(const std::string& message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::vector<std::uint8_t> signature(64);
  std::size_t length = signature.size();
  // No digest is named, matching the verifier, because Ed25519 takes the whole message in one
  // call.
  EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
  EVP_DigestSign(context.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                 message.size());
  return signature;
}

std::string PublisherKey::feed(const UpdateRecord& record) const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string digest;
  for (auto b : record.sha256) digest += {digits[b >> 4], digits[b & 15]};
  nlohmann::json json = {{"version", record.version.text()},
                         {"url", record.archiveUrl},
                         {"length", record.length},
                         {"sha256", digest},
                         {"signature", base64Encode(sign(record.signedMessage()))}};
  return json.dump();
}

// The map hands entries over sorted by key, so a folder "bin/" precedes "bin/app". A key starting
// with "link:" makes a symbolic link: "link:current" with contents "app" becomes a link named
// "current" that points to "app".
void writeArchive(const std::filesystem::path& path, const std::map<std::string, std::string>& files) {
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), &archive_write_free);
  // Filter and format have to be chosen before the file is opened.
  archive_write_add_filter_gzip(writer.get());
  archive_write_set_format_pax_restricted(writer.get());
  archive_write_open_filename(writer.get(), path.c_str());
  for (const auto& [name, contents] : files) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
    archive_entry_set_pathname(entry.get(), name.c_str());
    if (name.ends_with("/")) {
      archive_entry_set_filetype(entry.get(), AE_IFDIR);
      archive_entry_set_perm(entry.get(), 0755);
    } else if (name.starts_with("link:")) {
      archive_entry_set_pathname(entry.get(), name.substr(5).c_str());
      archive_entry_set_filetype(entry.get(), AE_IFLNK);
      archive_entry_set_symlink(entry.get(), contents.c_str());
    } else {
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_perm(entry.get(), 0755);
      // A tar header carries the file's size, so it must be set before the header is written.
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(contents.size()));
    }
    archive_write_header(writer.get(), entry.get());
    // Folders and links have no body; a link's target already went into its header.
    if (!name.ends_with("/") && !name.starts_with("link:"))
      archive_write_data(writer.get(), contents.data(), contents.size());
  }
  // Writes the end of the archive and flushes it, so the file is complete when recordFor reads it.
  archive_write_close(writer.get());
}

// Reads the whole file into memory to take its length and digest, so the record matches the bytes
// on disk at this moment. `version` must be one that UpdateVersion::parse accepts.
UpdateRecord recordFor(const std::string& version, const std::string& url, const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  UpdateRecord record{*UpdateVersion::parse(version), url, bytes.size(), {}};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
  // SHA-256 yields exactly the 32 bytes that the record's array holds.
  EVP_DigestFinal_ex(context.get(), record.sha256.data(), nullptr);
  return record;
}

}  // namespace tarnwick::testing
