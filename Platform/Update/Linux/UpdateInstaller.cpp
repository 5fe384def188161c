#include "Platform/Update/Linux/UpdateInstaller.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>

#include <fstream>
#include <memory>
#include <vector>

#include "Base/Error.h"
#include "Platform/Update/UpdateError.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(UpdateError::Kind kind, std::string detail) {
  raise(UpdateError::make(kind, std::move(detail)));
}

// libarchive's text for its last error; some failures leave none.
[[noreturn]] void failWith(archive* a) {
  const char* text = archive_error_string(a);
  fail(UpdateError::Kind::archiveInvalid, text && *text ? std::string(text) : std::string("the archive is damaged"));
}

std::array<std::uint8_t, 32> fileDigest(const fs::path& path, std::uint64_t& length) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(UpdateError::Kind::archiveMismatch, "cannot read the archive");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::vector<char> buffer(1 << 16);
  length = 0;
  // The last read is usually short and ends the loop, yet its bytes still count: a file of 100000
  // bytes is hashed as 65536 and then 34464.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    EVP_DigestUpdate(context.get(), buffer.data(), n);
    length += n;
  }
  std::array<std::uint8_t, 32> digest{};
  EVP_DigestFinal_ex(context.get(), digest.data(), nullptr);
  return digest;
}

// A relative path that stays inside the folder it is unpacked into.
bool staysInside(const std::string& name) {
  // "lib/helper" passes; "../escaped" and "a/../b" do not, although the second would end up
  // inside. Whole parts are compared, so a name like "a..b" is accepted.
  if (name.empty() || name.front() == '/') return false;
  for (const auto& part : fs::path(name))
    if (part == "..") return false;
  return true;
}

void unpack(const fs::path& archivePath, const fs::path& into) {
  using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
  using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;
  Reader reader(archive_read_new(), &archive_read_free);
  Writer writer(archive_write_disk_new(), &archive_write_free);
  archive_read_support_format_tar(reader.get());
  archive_read_support_filter_all(reader.get());
  // Entries are checked by name below and written under `into`, an absolute
  // path free of links; libarchive also refuses to follow a link on the way.
  archive_write_disk_set_options(
      writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (archive_read_open_filename(reader.get(), archivePath.c_str(), 1 << 16) != ARCHIVE_OK) failWith(reader.get());
  archive_entry* entry = nullptr;
  int status;
  while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
    const char* pathname = archive_entry_pathname(entry);
    if (!pathname) fail(UpdateError::Kind::archiveInvalid, "an entry without a name");
    const std::string name = pathname;
    const auto type = archive_entry_filetype(entry);
    if (!staysInside(name)) fail(UpdateError::Kind::archiveInvalid, "entry outside the program folder: " + name);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      fail(UpdateError::Kind::archiveInvalid, "unexpected entry type: " + name);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      const fs::path resolved = (fs::path(name).parent_path() / (target ? target : "")).lexically_normal();
      if (!target || !staysInside(target) || !staysInside(resolved.string()))
        fail(UpdateError::Kind::archiveInvalid, "link outside the program folder: " + name);
    }
    if (archive_entry_hardlink(entry) != nullptr) fail(UpdateError::Kind::archiveInvalid, "hard link: " + name);
    archive_entry_set_pathname(entry, (into / name).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) failWith(writer.get());
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r;
    while ((r = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK)
      if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) failWith(writer.get());
    if (r != ARCHIVE_EOF) failWith(reader.get());
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) failWith(writer.get());
  }
  if (status != ARCHIVE_EOF) failWith(reader.get());
  if (archive_write_close(writer.get()) != ARCHIVE_OK) failWith(writer.get());
}

}  // namespace

UpdateInstaller::UpdateInstaller(fs::path installFolder, std::string executableName)
    : folder_(std::move(installFolder)), executableName_(std::move(executableName)) {
  staging_ = folder_;
  // Appends to the name instead of adding a path part: "program" becomes "program.staged" next to
  // it, within the same parent folder, as the rename needs both on one filesystem.
  staging_ += ".staged";
}

void UpdateInstaller::stage(const fs::path& archive, const UpdateRecord& record) {
  std::uint64_t length = 0;
  const auto digest = fileDigest(archive, length);
  if (length != record.length || digest != record.sha256)
    fail(UpdateError::Kind::archiveMismatch, "length or digest differs");
  // Leftovers of an earlier staging would otherwise be mixed into the new program.
  discardStaged();
  std::error_code error;
  fs::create_directories(staging_, error);
  if (error) fail(UpdateError::Kind::archiveInvalid, error.message());
  try {
    // canonical() needs an existing folder, so it follows create_directories. It resolves links in
    // the path above, which the writer's symlink option could otherwise refuse.
    unpack(archive, fs::canonical(staging_));
    if (!fs::is_regular_file(staging_ / executableName_))
      fail(UpdateError::Kind::archiveInvalid, "the archive holds no " + executableName_);
  } catch (...) {
    discardStaged();
    throw;
  }
}

bool UpdateInstaller::hasStaged() const {
  std::error_code error;
  return fs::is_regular_file(staging_ / executableName_, error);
}

void UpdateInstaller::install() {
  if (!hasStaged()) fail(UpdateError::Kind::installFailed, "nothing is prepared");
  // The exchange is atomic and needs both folders to exist, so there is no moment without a
  // program folder. If it fails, both stay as they were.
  if (::renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, folder_.c_str(), RENAME_EXCHANGE) != 0)
    fail(UpdateError::Kind::installFailed, std::error_code(errno, std::generic_category()).message());
  // The staging path now holds the old program.
  discardStaged();
}

void UpdateInstaller::discardStaged() {
  // A missing folder is no error, and a failed removal is ignored, so install() still succeeds
  // when the old program cannot be deleted.
  std::error_code ignored;
  fs::remove_all(staging_, ignored);
}

}  // namespace tarnwick
