// Plays arbitrary file chunks (and abandons) into the file receiver, as a
// device's transfers: whatever arrives, only finished files appear in the
// destination, each with the size its first chunk announced, and no
// temporary folder outlives the receiver.
//
// Input: records of [kind][transfer][name length][name][total: 2][offset: 2]
// [data length][data]; kind 0 is a chunk, 1 an abandon.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "HostCore/FileReceiver.h"
#include "HostCore/Testing/FaultyReceiverFileSystem.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzScratch.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;
using tarnwick::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tarnwick::fuzz::Scratch scratch("FileReceiveFuzz", "tmp");
  const fs::path destination = scratch.path / "Downloads";
  std::set<fs::path> saved;
  std::map<std::uint32_t, std::uint64_t> announced;
  {
    FaultyReceiverFileSystem files;
    files.available = std::uint64_t(1) << 40;  // the machine's own free space plays no part
    FileReceiver receiver(destination, files);
    tarnwick::fuzz::Input in{data, size};
    while (in.more()) {
      const std::uint8_t kind = in.byte();
      if (kind % 2 == 1) {
        receiver.abandon();
        continue;
      }
      FileChunk chunk;
      chunk.transfer = in.byte();
      const auto name = in.bytes(in.byte());
      chunk.name.assign(name.begin(), name.end());
      chunk.totalBytes = in.twoBytes();
      chunk.offset = in.twoBytes();
      chunk.data = ByteBuffer::copy(in.bytes(in.byte()));
      // A transfer's first chunk announces its size; later ones cannot change it.
      if (chunk.offset == 0) announced[chunk.transfer] = chunk.totalBytes;
      const auto outcome = receiver.receive(chunk);
      if (!outcome || outcome->kind() != FileReceiver::Outcome::Kind::saved) continue;
      const fs::path& location = outcome->location();
      require(location.parent_path() == destination);
      require(fs::is_regular_file(fs::symlink_status(location)));
      require(fs::file_size(location) == announced[chunk.transfer]);
      require(saved.insert(location).second);  // nothing replaced
    }
  }
  // Only the saved files are in the destination, and no temporary folder is left.
  std::error_code ec;
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(destination, ec)) {
    require(saved.contains(entry.path()));
    ++entries;
  }
  require(entries == saved.size());
  require(fs::is_empty(scratch.path / "tmp"));
  fs::remove_all(destination);
  return 0;
}
