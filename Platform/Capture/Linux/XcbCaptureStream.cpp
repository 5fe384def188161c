#include "Platform/Capture/Linux/XcbCaptureStream.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "Base/Error.h"
#include "Platform/Capture/Linux/CaptureTiming.h"
#include "Platform/Capture/Linux/ScreenPart.h"

namespace tarnwick {

namespace {

[[noreturn]] void fail(const char* text) { raise(CaptureError::failed(text)); }

// Bands a frame is read in, so reading and converting overlap. Without
// scaling they are read in turn through two bands' worth of shared memory
// (5.4 MB at 2420 x 1668 instead of the whole frame's 16 MB).
constexpr int bandsPerFrame = 6;
constexpr int bandSlots = 2;

// Right and bottom edges are exclusive: damage starting at x = 320 doesn't touch a display that
// spans 0 to 320.
bool intersects(const xcb_rectangle_t& a, const CaptureDisplay& d) {
  return a.x < d.x + d.width && d.x < a.x + a.width && a.y < d.y + d.height && d.y < a.y + a.height;
}

}  // namespace

XcbCaptureStream::XcbCaptureStream(const std::string& displayName, const CaptureDisplay& display,
                                   const CaptureConfiguration& configuration, SerialQueue& outputQueue,
                                   ScreenCaptureSystem::OutputHandler output, ScreenCaptureSystem::StopHandler stopped)
    : display_(display),
      configuration_(configuration),
      outputQueue_(outputQueue.anchor()),
      output_(std::move(output)),
      stopped_(std::move(stopped)),
      interval_(captureFrameInterval(configuration, display.refreshRate)) {
  if (configuration.pixelFormat != PixelFormat::nv12VideoRange) fail("Capture delivers NV12 pictures only.");
  int screenNumber = 0;
  connection_ = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
  if (xcb_connection_has_error(connection_)) {
    xcb_disconnect(connection_);
    connection_ = nullptr;
    fail("Couldn't reach the X display.");
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  root_ = screens.data->root;

  const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection_, &xcb_damage_id);
  if (!damage || !damage->present) {
    xcb_disconnect(connection_);
    connection_ = nullptr;
    fail("The X server has no DAMAGE extension.");
  }
  damageEvent_ = damage->first_event;
  std::free(xcb_damage_query_version_reply(connection_, xcb_damage_query_version(connection_, 1, 1), nullptr));
  try {
    // Of a display with black bars (a mirror of another shape), only the
    // part with a picture that lies on the screen is read, and placed.
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> screen(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, root_), nullptr), &std::free);
    const auto part =
        screen ? ScreenPart::of(display, screen->width, screen->height, configuration.width, configuration.height)
               : std::nullopt;
    if (!part) fail("The display lies off the screen.");
    if (!part->isWhole) placedArea_ = part->area;
    const bool scales = display.width != configuration.width || display.height != configuration.height;
    const bool inBands = !scales && !placedArea_;
    grabber_ =
        std::make_unique<ShmScreenGrabber>(connection_, root_, part->read.x, part->read.y, part->read.width,
                                           part->read.height, inBands ? bandsPerFrame : 0, inBands ? bandSlots : 0);
    converter_ = std::make_unique<Nv12FrameConverter>(configuration.width, configuration.height,
                                                      std::max(1, configuration.queueDepth));
  } catch (...) {
    grabber_.reset();
    xcb_disconnect(connection_);
    connection_ = nullptr;
    throw;
  }
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

XcbCaptureStream::~XcbCaptureStream() {
  // The thread uses the connection, the grabber and the eventfd, so it has to end before they are
  // released. An exception leaving a destructor would end the process.
  try {
    stopCapture();
  } catch (...) {
  }
  grabber_.reset();
  if (connection_) xcb_disconnect(connection_);
  if (wakeFd_ >= 0) close(wakeFd_);
}

void XcbCaptureStream::startCapture() {
  // started_ isn't reset by stopCapture(), so a stream runs once; capturing again takes a new one.
  if (started_) fail("The capture stream was already started.");
  started_ = true;
  // Damage of the whole screen, reported as its bounding box grows; the
  // thread keeps what touches the display's rectangle.
  damage_ = xcb_generate_id(connection_);
  xcb_damage_create(connection_, damage_, root_, XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
  xcb_flush(connection_);
  thread_ = std::thread([this] { run(); });
}

void XcbCaptureStream::stopCapture() {
  // Nothing to do when the thread never started or was already joined, so repeated calls are
  // harmless.
  if (!thread_.joinable()) return;
  // Set before the wake-up is written, so the woken thread finds it when it tests the loop
  // condition.
  stopping_ = true;
  const std::uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
  thread_.join();
  xcb_damage_destroy(connection_, damage_);
  xcb_flush(connection_);
}

bool XcbCaptureStream::drainEvents() {
  bool touched = false;
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    // The top bit only marks events sent by another client, so it is masked off before comparing.
    if ((event->response_type & 0x7F) == damageEvent_ + XCB_DAMAGE_NOTIFY) {
      const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
      xcb_rectangle_t area = notify->area;
      // The area is relative to the damaged drawable; adding the drawable's origin makes it
      // comparable with the display's rectangle.
      area.x = std::int16_t(area.x + notify->geometry.x);
      area.y = std::int16_t(area.y + notify->geometry.y);
      touched = touched || intersects(area, display_);
    }
    std::free(event);
  }
  return touched;
}

void XcbCaptureStream::captureFrame() {
  // Re-arm before reading, so a change during the read makes another frame.
  xcb_damage_subtract(connection_, damage_, XCB_NONE, XCB_NONE);
  const TimePoint shown = steadyClock().now();
  std::optional<ImageBuffer> nv12;
  Duration reading{}, converting{};
  if (grabber_->readsBandsInTurn()) {
    // Bands: each is converted while the server copies the next.
    nv12 = converter_->acquire();
    if (!nv12) return;
    grabber_->request(bandsPerFrame);
    for (int k = 0; k < grabber_->strips(); ++k) {
      const TimePoint waiting = steadyClock().now();
      const std::int32_t top = grabber_->finishStrip(k).first;
      const TimePoint read = steadyClock().now();
      if (!converter_->convertBand(grabber_->bandPicture(k), top, *nv12)) return;
      reading += read - waiting;
      converting += steadyClock().now() - read;
    }
  } else {
    const ImageBuffer bgra = grabber_->grab();
    const TimePoint read = steadyClock().now();
    nv12 = placedArea_ ? converter_->convert(bgra, *placedArea_) : converter_->convert(bgra);
    reading = read - shown;
    converting = steadyClock().now() - read;
    if (!nv12) return;
  }
  CapturedFrame frame;
  frame.status = CaptureFrameStatus::complete;
  frame.image = std::move(*nv12);
  frame.presentationTime = capturePresentationTime(shown);
  frame.displayTime = shown;
  frame.stages = {reading, converting};
  outputQueue_->post([output = output_, frame = std::move(frame)] { output(frame); });
}

void XcbCaptureStream::run() {
  pthread_setname_np(pthread_self(), "capture.x11");
  bool dirty = true;  // the first frame shows the display as it is
  TimePoint next = steadyClock().now();
  const int xfd = xcb_get_file_descriptor(connection_);
  while (!stopping_) {
    // Events may already sit in xcb's queue (read with a reply), so drain
    // before sleeping on the socket.
    if (drainEvents()) dirty = true;
    if (xcb_connection_has_error(connection_)) {
      // The handler runs on this capture thread, so it must not call stopCapture(), which joins
      // it.
      if (stopped_) stopped_(CaptureError::failed("The X server connection closed."));
      return;
    }
    const TimePoint now = steadyClock().now();
    // Asked once per round, so the decision to capture and the choice of timeout below agree.
    const bool hasPicture = converter_->hasFreePicture();
    if (dirty && now >= next && hasPicture) {
      try {
        captureFrame();
      } catch (const Failure<CaptureError>& failure) {
        if (stopped_) stopped_(failure.value());
        return;
      }
      dirty = false;
      // On the frame grid while changes keep coming; after a pause the
      // grid starts again from this frame.
      next += interval_;
      // With a 16 ms interval and a frame due at 100 ms, capturing at 103 ms sets the next to 116
      // ms, which keeps the rhythm. Capturing at 140 ms would leave 116 ms in the past, so the
      // next becomes 156 ms.
      if (next <= now) next = now + interval_;
      continue;
    }
    timespec wait{};
    timespec* timeout = nullptr;  // nothing changed: sleep until damage or stop
    if (dirty) {
      // Every picture still held downstream: look again shortly.
      const Duration d = hasPicture ? next - now : Duration(std::chrono::milliseconds(1));
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
      wait = {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
      timeout = &wait;
    }
    pollfd fds[2] = {{xfd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // The result isn't needed: whatever ended the sleep, the loop checks everything again. Damage
    // that arrives before the next frame is due merely sets dirty, and the remaining time is slept
    // off.
    ppoll(fds, 2, timeout, nullptr);
  }
}

}  // namespace tarnwick
