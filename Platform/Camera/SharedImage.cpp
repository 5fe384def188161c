/*
 * Draws pictures into memfd memory, seals it and maps it read-only, and holds memory that arrives
 * as a descriptor to the same checks. `make` lays out the planes, lets the callback draw through a
 * temporary writable mapping, drops that mapping, seals, and ends in `adopt`, so own and received
 * frames take one path. `copyOf` is `make` with a row copy as its callback. Copies of the result
 * share one `Memory`, which holds both mapping and descriptor.
 */
#include "Platform/Camera/SharedImage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "Base/ErrnoText.h"

namespace tarnwick {

namespace {

constexpr std::uint32_t maxDimension = 16384;
constexpr std::uint64_t rowAlignment = 64;
constexpr std::uint64_t maxMemory = 1ull << 30;  // far beyond a 16384 x 16384 BGRA picture's 1 GiB
// Without the shrink seal the memory could be cut off under a mapping and a read would raise
// SIGBUS. Growing leaves the mapped range intact, so that seal isn't demanded of others.
constexpr int requiredSeals = F_SEAL_SHRINK | F_SEAL_WRITE;
// F_SEAL_SEAL freezes the set itself, so no seal can be added later.
constexpr int appliedSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

// Rounds up to a multiple of 64: 132 gives 195 / 64 * 64 = 192, while 128 stays 128.
std::uint64_t alignUp(std::uint64_t v) { return (v + rowAlignment - 1) / rowAlignment * rowAlignment; }

// Reads errno, so it must run right after the call that failed.
CameraError systemError(const char* what) {
  return {CameraError::Code::system, std::string(what) + ": " + errnoText(errno)};
}

void report(CameraError* out, CameraError error) {
  if (out) *out = std::move(error);
}

}  // namespace

// MAP_FAILED marks "nothing mapped", so an early return after a failed mmap unmaps nothing.
// `length` must be the mapped length, as munmap gets it unchanged.
struct SharedImage::Memory {
  UniqueFd fd;
  void* address = MAP_FAILED;
  std::size_t length = 0;
  ~Memory() {
    if (address != MAP_FAILED) ::munmap(address, length);
  }
};

// The furthest plane end counts, not the sum of the planes, so gaps and either plane order are
// accepted. A 16 x 16 BGRA picture at offset 0 with a stride of 64 gives 0 + 64 * 16 = 1024.
std::optional<std::uint64_t> SharedImageLayout::requiredSize() const {
  if (width == 0 || height == 0 || width > maxDimension || height > maxDimension) return std::nullopt;
  const std::size_t planes = format == PixelFormat::bgra ? 1 : 2;
  std::uint64_t end = 0;
  for (std::size_t p = 0; p < planes; ++p) {
    const std::uint64_t row = ImageBuffer::rowBytes(format, p, width);
    const std::uint64_t rows = ImageBuffer::planeHeight(format, p, height);
    // Strides past 4 x maxDimension x 4 are no picture of ours; the bound also
    // keeps the products below from overflowing.
    if (bytesPerRow[p] < row || bytesPerRow[p] > 4 * maxDimension * 4) return std::nullopt;
    // A stride of at most 2^18 times at most 2^14 rows is 2^32, so with the offset held below 2^63
    // the sum can't wrap around.
    if (offsets[p] > std::numeric_limits<std::uint64_t>::max() / 2) return std::nullopt;
    end = std::max(end, offsets[p] + bytesPerRow[p] * rows);
  }
  // The limit itself passes: 16384 x 16384 BGRA with unpadded rows ends at exactly 2^30.
  if (end > maxMemory) return std::nullopt;
  return end;
}

int SharedImage::fd() const { return memory_ ? memory_->fd.get() : -1; }

std::optional<SharedImage> SharedImage::make(PixelFormat format, std::size_t width, std::size_t height,
                                             const std::function<bool(const ImageBuffer&)>& draw) {
  // Must come before the casts to 32 bits, which could turn a huge size into a small,
  // valid-looking one.
  if (width == 0 || height == 0 || width > maxDimension || height > maxDimension) return std::nullopt;
  SharedImageLayout layout{format, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}, {}};
  std::uint64_t total = 0;
  const std::size_t planes = format == PixelFormat::bgra ? 1 : 2;
  // Planes lie back to back at aligned strides. For 5 x 3 NV12 the luma row of 5 bytes takes 64,
  // so the second plane starts at 3 * 64 = 192.
  for (std::size_t p = 0; p < planes; ++p) {
    layout.offsets[p] = total;
    layout.bytesPerRow[p] = alignUp(ImageBuffer::rowBytes(format, p, width));
    total += layout.bytesPerRow[p] * ImageBuffer::planeHeight(format, p, height);
  }

  // Without MFD_ALLOW_SEALING the later F_ADD_SEALS would fail. ftruncate fills the new memory
  // with zeros, which is what an undrawn picture shows.
  UniqueFd fd(::memfd_create("TarnwickCamera.frame", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd || ::ftruncate(fd.get(), static_cast<off_t>(total)) != 0) return std::nullopt;
  {
    // The writable mapping must be gone before the memory can be sealed against writing.
    Memory writable;
    writable.length = total;
    writable.address = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (writable.address == MAP_FAILED) return std::nullopt;
    auto* base = static_cast<std::uint8_t*>(writable.address);
    // The canvas doesn't own the mapping (its deleter does nothing), so `draw` must not keep a
    // copy of it past its return.
    auto canvas = ImageBuffer::wrap(std::shared_ptr<void>(base, [](void*) {}), format, width, height,
                                    {base + layout.offsets[0], base + layout.offsets[1]},
                                    {layout.bytesPerRow[0], layout.bytesPerRow[1]});
    if (!canvas || (draw && !draw(*canvas))) return std::nullopt;
  }
  if (::fcntl(fd.get(), F_ADD_SEALS, appliedSeals) != 0) return std::nullopt;
  return adopt(std::move(fd), layout);
}

std::optional<SharedImage> SharedImage::copyOf(const ImageBuffer& source) {
  if (!source) return std::nullopt;
  return make(source.format(), source.width(), source.height(), [&](const ImageBuffer& target) {
    for (std::size_t p = 0; p < source.planeCount(); ++p) {
      const ImagePlane from = source.plane(p);
      const ImagePlane to = target.plane(p);
      // Strides may differ between the two pictures, so the copy goes row by row and takes only
      // pixel bytes; the target's padding stays zero.
      const std::size_t row = ImageBuffer::rowBytes(source.format(), p, source.width());
      for (std::size_t y = 0; y < from.height; ++y)
        std::memcpy(to.data + y * to.bytesPerRow, from.data + y * from.bytesPerRow, row);
    }
    return true;
  });
}

// Takes over the descriptor: on refusal it is closed with the parameter. The seals are checked
// before the size, since only a size that can no longer shrink stays true after the check.
std::optional<SharedImage> SharedImage::adopt(UniqueFd memory, const SharedImageLayout& layout, CameraError* error) {
  const auto required = layout.requiredSize();
  if (!required) {
    report(error, {CameraError::Code::protocolViolation, "layout"});
    return std::nullopt;
  }
  // A descriptor that can't carry seals answers -1. That needs its own test, because -1 has every
  // bit set and would pass the mask.
  const int seals = ::fcntl(memory.get(), F_GET_SEALS);
  if (seals < 0 || (seals & requiredSeals) != requiredSeals) {
    report(error, {CameraError::Code::protocolViolation, "the frame's memory isn't sealed"});
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(memory.get(), &info) != 0) {
    report(error, systemError("fstat"));
    return std::nullopt;
  }
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) < *required) {
    report(error, {CameraError::Code::protocolViolation, "the frame's memory is smaller than its rows"});
    return std::nullopt;
  }
  auto mapped = std::make_shared<Memory>();
  // Maps no further than the last row, even when the memory is larger.
  mapped->length = *required;
  mapped->address = ::mmap(nullptr, mapped->length, PROT_READ, MAP_SHARED, memory.get(), 0);
  if (mapped->address == MAP_FAILED) {
    report(error, systemError("mmap"));
    return std::nullopt;
  }
  mapped->fd = std::move(memory);
  auto* base = static_cast<std::uint8_t*>(mapped->address);
  // The picture gets `mapped` as its owner, so the mapping doesn't depend on the SharedImage
  // alone.
  auto image = ImageBuffer::wrap(mapped, layout.format, layout.width, layout.height,
                                 {base + layout.offsets[0], base + layout.offsets[1]},
                                 {layout.bytesPerRow[0], layout.bytesPerRow[1]});
  if (!image) {
    report(error, {CameraError::Code::protocolViolation, "layout"});
    return std::nullopt;
  }
  SharedImage result;
  result.memory_ = std::move(mapped);
  result.image_ = std::move(*image);
  result.layout_ = layout;
  return result;
}

}  // namespace tarnwick
