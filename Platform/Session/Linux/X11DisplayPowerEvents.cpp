#include "Platform/Session/Linux/X11DisplayPowerEvents.h"

#include <xcb/dpms.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace tarnwick {

namespace {

struct ConnectionCloser {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

bool hasExtension(xcb_connection_t* connection, xcb_extension_t* extension) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection, extension);
  return data && data->present;
}

// Whether the screens are asleep now; none when the server can't be asked.
std::optional<bool> screensAsleep(xcb_connection_t* connection, bool dpms, bool screenSaver, xcb_window_t root) {
  const auto dpmsCookie = dpms ? std::optional(xcb_dpms_info(connection)) : std::nullopt;
  const auto saverCookie = screenSaver ? std::optional(xcb_screensaver_query_info(connection, root)) : std::nullopt;
  bool asleep = false;
  bool answered = true;
  if (dpmsCookie) {
    xcb_dpms_info_reply_t* reply = xcb_dpms_info_reply(connection, *dpmsCookie, nullptr);
    answered = answered && reply;
    asleep = reply && reply->state != 0 && reply->power_level != XCB_DPMS_DPMS_MODE_ON;
    std::free(reply);
  }
  if (saverCookie) {
    xcb_screensaver_query_info_reply_t* reply = xcb_screensaver_query_info_reply(connection, *saverCookie, nullptr);
    answered = answered && reply;
    asleep = asleep || (reply && reply->state == XCB_SCREENSAVER_STATE_ON);
    std::free(reply);
  }
  if (!answered) return std::nullopt;
  return asleep;
}

}  // namespace

X11DisplayPowerEvents::X11DisplayPowerEvents(LogSink& log, std::string display) : log_(log) {
  // Connected here rather than on the watcher: libxcb looks the authority up
  // through libXau, whose file name lives in a static buffer, so connections
  // opened on two threads at once corrupt it. The program opens its others
  // on this thread too.
  Connection connection(xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr));
  watcher_ = std::thread([this, raw = connection.get()] { watch(raw); });
  connection.release();
}

X11DisplayPowerEvents::~X11DisplayPowerEvents() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopRequested_.notify_all();
  watcher_.join();
}

void X11DisplayPowerEvents::observe(SerialQueue& queue, Observer observer) {
  std::lock_guard lock(mutex_);
  anchor_ = queue.anchor();
  observer_ = std::move(observer);
}

void X11DisplayPowerEvents::watch(xcb_connection_t* raw) {
  Connection connection(raw);
  if (xcb_connection_has_error(connection.get())) {
    log_.write(LogSink::Level::error, "Display sleep and wake aren't followed: no X server to ask");
    return;
  }
  const bool dpms = hasExtension(connection.get(), &xcb_dpms_id);
  const bool screenSaver = hasExtension(connection.get(), &xcb_screensaver_id);
  if (!dpms && !screenSaver) {
    log_.write(LogSink::Level::error,
               "Display sleep and wake aren't followed: the X server has neither DPMS nor a screen saver extension");
    return;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root;
  const auto ask = [&] { return screensAsleep(connection.get(), dpms, screenSaver, root); };
  std::optional<bool> asleep = ask();
  std::unique_lock lock(mutex_);
  while (!stopRequested_.wait_for(lock, pollInterval, [this] { return stopping_; })) {
    lock.unlock();
    const auto now = ask();
    lock.lock();
    if (!now) {
      log_.write(LogSink::Level::error, "Display sleep and wake aren't followed any more: the X connection failed");
      return;
    }
    if (asleep && *now == *asleep) continue;
    const bool changed = asleep.has_value();
    asleep = now;
    if (!changed || !anchor_) continue;
    const auto& callback = *now ? observer_.screensDidSleep : observer_.screensDidWake;
    if (callback) anchor_->post([callback] { callback(); });
  }
}

}  // namespace tarnwick
