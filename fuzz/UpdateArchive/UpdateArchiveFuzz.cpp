// Stages arbitrary bytes as a downloaded update whose signed record matches
// them (length and SHA-256), so the bytes reach the unpacking: staging either
// succeeds or throws an update error that says what went wrong, and nothing
// is ever written outside the staging folder.

#include <openssl/evp.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "Base/Error.h"
#include "Platform/Update/Linux/UpdateInstaller.h"
#include "Platform/Update/UpdateError.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzScratch.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;
using tarnwick::fuzz::require;

UpdateRecord recordOf(const std::uint8_t* data, std::size_t size) {
  UpdateRecord record{*UpdateVersion::parse("1.0"), "https://example.invalid/update.tar.gz", size, {}};
  EVP_Digest(data, size, record.sha256.data(), nullptr, EVP_sha256(), nullptr);
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The archive, and the install folder beside its staging folder.
  static const tarnwick::fuzz::Scratch scratch("UpdateArchiveFuzz");
  const fs::path work = scratch.path / "work";
  fs::create_directories(work);
  const fs::path archive = scratch.path / "update.tar";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  UpdateInstaller installer(work / "Program", "TarnwickHost");
  try {
    installer.stage(archive, recordOf(data, size));
    require(installer.hasStaged());
    installer.discardStaged();
  } catch (const Failure<UpdateError>& failure) {
    require(!failure.value().detail.empty());
    require(!installer.hasStaged());
  }
  // Only the staging folder was ever made in the work folder, and it is gone.
  require(fs::is_empty(work));
  return 0;
}
