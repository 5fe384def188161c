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
  // Both requests are queued before either reply is awaited, so the two waits overlap.
  const auto dpmsCookie = dpms ? std::optional(xcb_dpms_info(connection)) : std::nullopt;
  const auto saverCookie = screenSaver ? std::optional(xcb_screensaver_query_info(connection, root)) : std::nullopt;
  bool asleep = false;
  bool answered = true;
  if (dpmsCookie) {
    xcb_dpms_info_reply_t* reply = xcb_dpms_info_reply(connection, *dpmsCookie, nullptr);
    answered = answered && reply;
    // The power level counts only while DPMS is enabled: state 1 with standby is asleep, state 0
    // with the same level is not.
    asleep = reply && reply->state != 0 && reply->power_level != XCB_DPMS_DPMS_MODE_ON;
    std::free(reply);
  }
  if (saverCookie) {
    xcb_screensaver_query_info_reply_t* reply = xcb_screensaver_query_info_reply(connection, *saverCookie, nullptr);
    answered = answered && reply;
    asleep = asleep || (reply && reply->state == XCB_SCREENSAVER_STATE_ON);
    std::free(reply);
  }
  // One missing reply makes the whole answer unknown, even if the other extension reported sleep.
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
  watch_.start([this, raw = connection.get()] { return probeOver(raw); });
  connection.release();
}

X11DisplayPowerEvents::~X11DisplayPowerEvents() = default;

DisplayPowerWatch::Probe X11DisplayPowerEvents::probeOver(xcb_connection_t* raw) {
  auto connection = std::make_shared<Connection>(raw);
  if (xcb_connection_has_error(connection->get())) {
    log_.write(LogSink::Level::error, "Display sleep and wake aren't followed: no X server to ask");
    return nullptr;
  }
  const bool dpms = hasExtension(connection->get(), &xcb_dpms_id);
  const bool screenSaver = hasExtension(connection->get(), &xcb_screensaver_id);
  if (!dpms && !screenSaver) {
    log_.write(LogSink::Level::error,
               "Display sleep and wake aren't followed: the X server has neither DPMS nor a screen saver extension");
    return nullptr;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection->get())).data->root;
  return [this, connection, dpms, screenSaver, root]() -> std::optional<DisplayPowerWatch::Screens> {
    const auto asleep = screensAsleep(connection->get(), dpms, screenSaver, root);
    if (!asleep) {
      log_.write(LogSink::Level::error, "Display sleep and wake aren't followed any more: the X connection failed");
      return std::nullopt;
    }
    return *asleep ? DisplayPowerWatch::Screens::asleep : DisplayPowerWatch::Screens::awake;
  };
}

}  // namespace tarnwick
