// Plays arbitrary file chunks (and abandons) into the file receiver, as a
// device's transfers: whatever arrives, only finished files appear in the
// destination, each with the size its first chunk announced, and no
// temporary folder outlives the receiver.
//
// Input: records of [kind][transfer][name length][name][total: 2][offset: 2]
// [data length][data]; kind 0 is a chunk, 1 an abandon.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "HostCore/FileReceiver.h"
#include "HostCore/Testing/FaultyReceiverFileSystem.h"
#include "fuzz/FuzzCheck.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;
using tarnwick::fuzz::require;

// A scratch folder per process (in memory where the machine has /dev/shm),
// removed at exit; $TMPDIR points into it so the receiver's temporary
// folders stay there.
struct Scratch {
  Scratch() {
    const fs::path root = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    path = root / ("FileReceiveFuzz-" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path / "tmp");
    ::setenv("TMPDIR", (path / "tmp").c_str(), 1);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool more() const { return at < size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  std::uint16_t twoBytes() { return static_cast<std::uint16_t>(byte() << 8 | byte()); }
  std::string bytes(std::size_t n) {
    n = std::min(n, size - at);
    std::string out(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Scratch scratch;
  const fs::path destination = scratch.path / "Downloads";
  std::set<fs::path> saved;
  std::map<std::uint32_t, std::uint64_t> announced;
  {
    FaultyReceiverFileSystem files;
    files.available = std::uint64_t(1) << 40;  // the machine's own free space plays no part
    FileReceiver receiver(destination, files);
    Input in{data, size};
    while (in.more()) {
      const std::uint8_t kind = in.byte();
      if (kind % 2 == 1) {
        receiver.abandon();
        continue;
      }
      FileChunk chunk;
      chunk.transfer = in.byte();
      chunk.name = in.bytes(in.byte());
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
