#include "Platform/Capture/Linux/ShmScreenGrabber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <tuple>

#include "Base/Error.h"
#include "Platform/Capture/CaptureError.h"

namespace tarnwick {

namespace {

[[noreturn]] void fail(const char* text) { raise(CaptureError::failed(text)); }

// Finds the screen that owns this root window, then searches its depths for the visual the root
// uses. Null when either is missing.
const xcb_visualtype_t* rootVisual(xcb_connection_t* connection, xcb_window_t root) {
  for (auto s = xcb_setup_roots_iterator(xcb_get_setup(connection)); s.rem; xcb_screen_next(&s)) {
    if (s.data->root != root) continue;
    for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == s.data->root_visual) return v.data;
  }
  return nullptr;
}

// Depth and storage size differ: 24-bit colour may be stored in 24 or 32 bits per pixel. The
// server's format table tells which.
bool hasThirtyTwoBitPixels(xcb_connection_t* connection, std::uint8_t depth) {
  for (auto f = xcb_setup_pixmap_formats_iterator(xcb_get_setup(connection)); f.rem; xcb_format_next(&f))
    if (f.data->depth == depth) return f.data->bits_per_pixel == 32;
  return false;
}

}  // namespace

// Rows [top, bottom) of band k of `strips`: even heights, top first.
static std::pair<std::int32_t, std::int32_t> bandRows(std::int32_t height, int strips, int k) {
  const auto edge = [&](int i) { return i == strips ? height : (height * i / strips) & ~1; };
  return {k == 0 ? 0 : edge(k), edge(k + 1)};
}

ShmScreenGrabber::ShmScreenGrabber(xcb_connection_t* connection, xcb_window_t root, std::int32_t x, std::int32_t y,
                                   std::int32_t width, std::int32_t height, int bands, int slots)
    : connection_(connection), root_(root), x_(x), y_(y), width_(width), height_(height) {
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767) fail("The display's size can't be captured.");
  if (slots >= 2 && bands > slots) {
    bands_ = std::clamp(bands, 1, std::max(1, height / 2));
    slots_ = std::min(slots, bands_);
    for (int k = 0; k < bands_; ++k) {
      const auto [top, bottom] = bandRows(height, bands_, k);
      slotRows_ = std::max(slotRows_, bottom - top);
    }
  }
  const xcb_visualtype_t* visual = rootVisual(connection, root);
  std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, root), nullptr), &std::free);
  if (!visual || !geometry || !hasThirtyTwoBitPixels(connection, geometry->depth) || visual->red_mask != 0xFF0000 ||
      visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF)
    fail("The X display doesn't use 32-bit colour.");

  std::unique_ptr<xcb_shm_query_version_reply_t, decltype(&std::free)> version(
      xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr), &std::free);
  if (!version || (version->major_version == 1 && version->minor_version < 2))
    fail("The X server doesn't offer shared-memory capture (MIT-SHM 1.2).");

  size_ = std::size_t(width) * std::size_t(slots_ > 0 ? std::int32_t(slots_) * slotRows_ : height) * 4;
  const int fd = memfd_create("tarnwick-capture", MFD_CLOEXEC);
  if (fd < 0) fail("Couldn't create the capture memory.");
  if (ftruncate(fd, off_t(size_)) != 0) {
    close(fd);
    fail("Couldn't size the capture memory.");
  }
  void* mapped = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) {
    close(fd);
    fail("Couldn't map the capture memory.");
  }
  memory_ = static_cast<std::uint8_t*>(mapped);
  segment_ = xcb_generate_id(connection);
  // xcb closes the descriptor once it is sent.
  xcb_generic_error_t* error = xcb_request_check(connection, xcb_shm_attach_fd_checked(connection, segment_, fd, 0));
  if (error) {
    std::free(error);
    munmap(memory_, size_);
    memory_ = nullptr;
    fail("The X server refused the capture memory.");
  }
}

ShmScreenGrabber::~ShmScreenGrabber() {
  // Waiting for the outstanding replies ensures the server has finished writing before the segment
  // goes away.
  for (Band& band : pending_)
    if (band.waiting) std::free(xcb_shm_get_image_reply(connection_, band.cookie, nullptr));
  if (memory_) {
    xcb_shm_detach(connection_, segment_);
    xcb_flush(connection_);
    munmap(memory_, size_);
  }
}

std::size_t ShmScreenGrabber::offsetOf(int strip) const {
  const Band& band = pending_[std::size_t(strip)];
  const std::size_t row = slots_ > 0 ? std::size_t(strip % slots_) * std::size_t(slotRows_) : std::size_t(band.top);
  return row * std::size_t(width_) * 4;
}

void ShmScreenGrabber::send(Band& band, int strip) {
  band.cookie = xcb_shm_get_image(connection_, root_, std::int16_t(x_), std::int16_t(y_ + band.top),
                                  std::uint16_t(width_), std::uint16_t(band.bottom - band.top), ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, std::uint32_t(offsetOf(strip)));
  band.requested = band.waiting = true;
}

void ShmScreenGrabber::request(int strips) {
  if (slots_ > 0) {
    // Bands in turn share slots: a frame left unfinished is dropped, and
    // the new one starts afresh.
    for (Band& band : pending_)
      if (band.waiting) std::free(xcb_shm_get_image_reply(connection_, band.cookie, nullptr));
  } else {
    for (const Band& band : pending_)
      if (band.waiting) return;  // still in flight
  }
  strips = slots_ > 0 ? bands_ : std::clamp(strips, 1, std::max(1, height_ / 2));
  pending_.assign(std::size_t(strips), Band{});
  for (int k = 0; k < strips; ++k) {
    Band& band = pending_[std::size_t(k)];
    std::tie(band.top, band.bottom) = bandRows(height_, strips, k);
    // In turn, only as many as there are slots at first.
    if (slots_ == 0 || k < slots_) send(band, k);
  }
  xcb_flush(connection_);
}

std::pair<std::int32_t, std::int32_t> ShmScreenGrabber::finishStrip(int strip) {
  if (strip < 0 || std::size_t(strip) >= pending_.size()) fail("No such band of the capture was requested.");
  // The slot of the band before this one goes to the next band not yet asked for.
  const int next = strip + slots_ - 1;
  if (slots_ > 0 && std::size_t(next) < pending_.size() && !pending_[std::size_t(next)].requested) {
    send(pending_[std::size_t(next)], next);
    xcb_flush(connection_);
  }
  Band& band = pending_[std::size_t(strip)];
  if (!band.requested) fail("No such band of the capture was requested.");
  if (band.waiting) {
    band.waiting = false;
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_shm_get_image_reply_t, decltype(&std::free)> reply(
        xcb_shm_get_image_reply(connection_, band.cookie, &error), &std::free);
    if (error) {
      std::free(error);
      fail("The display's area is no longer on the X screen.");
    }
    if (!reply) fail("The X server connection closed.");
  }
  return {band.top, band.bottom};
}

ImageBuffer ShmScreenGrabber::finish() {
  if (slots_ > 0) fail("A capture read in bands in turn has no whole picture.");
  if (pending_.empty()) request();
  for (int k = 0; k < strips(); ++k) finishStrip(k);
  return picture();
}

ImageBuffer ShmScreenGrabber::bandPicture(int strip) const {
  if (strip < 0 || std::size_t(strip) >= pending_.size() || pending_[std::size_t(strip)].waiting ||
      !pending_[std::size_t(strip)].requested)
    fail("No such band of the capture was read.");
  const Band& band = pending_[std::size_t(strip)];
  std::uint8_t* rows = memory_ + offsetOf(strip);
  std::shared_ptr<void> borrowed(rows, [](void*) {});
  auto picture = ImageBuffer::wrap(std::move(borrowed), PixelFormat::bgra, std::size_t(width_),
                                   std::size_t(band.bottom - band.top), {rows, nullptr}, {std::size_t(width_) * 4, 0});
  if (!picture) fail("The captured band has an unexpected layout.");
  return *picture;
}

ImageBuffer ShmScreenGrabber::picture() const {
  if (slots_ > 0) fail("A capture read in bands in turn has no whole picture.");
  // The segment lives as long as the grabber; the picture borrows it.
  std::shared_ptr<void> borrowed(memory_, [](void*) {});
  auto picture = ImageBuffer::wrap(std::move(borrowed), PixelFormat::bgra, std::size_t(width_), std::size_t(height_),
                                   {memory_, nullptr}, {std::size_t(width_) * 4, 0});
  if (!picture) fail("The captured picture has an unexpected layout.");
  return *picture;
}

}  // namespace tarnwick
