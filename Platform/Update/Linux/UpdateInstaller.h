#pragma once
// Puts a verified update in place. The program lives in one install folder
// (the executable and its companions). An update archive (tar, optionally
// compressed) holds that folder's new contents. Staging unpacks it into
// "<folder>.staged" beside the install folder; installing swaps the two
// folders in one atomic rename (RENAME_EXCHANGE), so an interrupted install
// leaves either the old program or the new one, never a mix. The old program
// is removed afterwards.

#include <filesystem>
#include <string>

#include "Platform/Update/UpdateRecord.h"

namespace tarnwick {

class UpdateInstaller {
 public:
  // `executableName` must exist in the staged folder before it is installed.
  UpdateInstaller(std::filesystem::path installFolder, std::string executableName);

  // Checks the archive's length and SHA-256 against the signed record, then
  // unpacks it into the staging folder (replacing an earlier one). Entries
  // that are absolute, climb out with "..", or link outside are refused.
  // Throws Failure<UpdateError> (archiveMismatch, archiveInvalid).
  void stage(const std::filesystem::path& archive, const UpdateRecord& record);
  bool hasStaged() const;
  // Swaps the staged folder into place and removes the old program. Throws
  // Failure<UpdateError> (installFailed); the old program then stays.
  void install();
  void discardStaged();

  const std::filesystem::path& stagingFolder() const { return staging_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path staging_;
  std::string executableName_;
};

}  // namespace tarnwick
