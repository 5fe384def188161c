// Reads arbitrary bytes as the virtual display's hand-off record, the way
// the next copy of the application finds it: a record that reads writes
// back and reads again to the same fields (its date to within microseconds).

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "TarnwickHost/Displays/VirtualDisplay.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzScratch.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;
using tarnwick::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The record's folder ($TMPDIR).
  static const tarnwick::fuzz::Scratch scratch("HandoffRecordFuzz", "tmp");
  const fs::path file = VirtualDisplay::handoffURL();
  require(file.parent_path() == scratch.path / "tmp");
  {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    require(fd >= 0);
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::write(fd, data + done, size - done);
      require(n > 0);
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  const auto record = VirtualDisplay::readHandoff();
  if (record) {
    require(!VirtualDisplay::writeHandoff(*record));
    auto again = VirtualDisplay::readHandoff();
    require(again.has_value());
    require(std::chrono::abs(again->savedAt - record->savedAt) <= std::chrono::microseconds(2));
    again->savedAt = record->savedAt;
    require(*again == *record);
  }
  VirtualDisplay::removeHandoffFile();
  return 0;
}
