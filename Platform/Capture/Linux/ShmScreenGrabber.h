#pragma once
// Reads one rectangle of the root window through MIT-SHM: the X server
// copies the pixels straight into a shared segment (memfd, passed to the
// server once), and the result is a BGRA picture over that segment, with no
// copy out. The picture is valid until the next grab. A grabber made for
// bands in turn holds only a few bands' rows and reuses them, for a caller
// that converts each band before it needs the next.

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Platform/Image/ImageBuffer.h"

namespace tarnwick {

class ShmScreenGrabber {
 public:
  // Throws Failure<CaptureError> when the server has no usable MIT-SHM or
  // the root window is not 32-bit BGRX.
  //
  // With `bands` and `slots` (at least 2): every frame is read in `bands`
  // bands and the segment holds `slots` of them; finishStrip(k) hands band
  // k's slot over for band k + slots - 1 (so the caller is done with band
  // k - 1 by then), and bandPicture(k) is band k. picture() and grab() are
  // then not available.
  ShmScreenGrabber(xcb_connection_t* connection, xcb_window_t root, std::int32_t x, std::int32_t y, std::int32_t width,
                   std::int32_t height, int bands = 0, int slots = 0);
  ~ShmScreenGrabber();
  ShmScreenGrabber(const ShmScreenGrabber&) = delete;
  ShmScreenGrabber& operator=(const ShmScreenGrabber&) = delete;

  // Sends the request without waiting, so the caller can do other work
  // while the server copies; finish() waits for it. Throws
  // Failure<CaptureError> when the rectangle cannot be read (for example
  // after the display shrank).
  //
  // The rectangle is read in `strips` bands of rows (even heights, top
  // first), all requested at once: the server copies band k + 1 while the
  // caller converts band k. finishStrip(k) waits for band k and returns its
  // first and last row (exclusive).
  void request(int strips = 1);
  std::pair<std::int32_t, std::int32_t> finishStrip(int strip);
  // Waits for every band; the whole picture.
  ImageBuffer finish();
  ImageBuffer grab() {
    request();
    return finish();
  }
  // The picture over the segment (whole once every band is finished).
  ImageBuffer picture() const;
  // Band `strip` of the frame being read, once finished: its rows only.
  ImageBuffer bandPicture(int strip) const;
  int strips() const { return int(pending_.size()); }
  bool readsBandsInTurn() const { return slots_ > 0; }

 private:
  xcb_connection_t* connection_;
  xcb_window_t root_;
  std::int32_t x_, y_, width_, height_;
  std::size_t size_ = 0;
  std::uint8_t* memory_ = nullptr;
  xcb_shm_seg_t segment_ = 0;
  int bands_ = 0;
  int slots_ = 0;  // 0: the segment holds the whole rectangle
  std::int32_t slotRows_ = 0;
  struct Band {
    xcb_shm_get_image_cookie_t cookie{};
    std::int32_t top = 0, bottom = 0;
    bool requested = false;
    bool waiting = false;
  };
  std::vector<Band> pending_;

  std::size_t offsetOf(int strip) const;
  void send(Band& band, int strip);
};

}  // namespace tarnwick
