/*
 * Asks logind over the system bus whether the session is locked, on a new connection for each
 * call. `r` carries the first failure past the remaining steps to the shared cleanup, and a
 * failure at any point answers "not locked".
 */
#include "Platform/Capture/Linux/LogindScreenLockProbe.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <string>

namespace tarnwick {

bool LogindScreenLockProbe::screenIsLocked() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return false;
  const char* id = std::getenv("XDG_SESSION_ID");
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
  sd_bus_message* reply = nullptr;
  // An int, not a bool, because sd-bus writes a 'b' value as an int.
  int locked = 0;
  // Session object paths are escaped ids, so logind is asked for the path.
  int r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                             "GetSession", &error, &reply, "s", id && *id ? id : "auto");
  const char* path = nullptr;
  // `path` points into `reply`, which must stay referenced while it is read.
  if (r >= 0) r = sd_bus_message_read(reply, "o", &path);
  if (r >= 0) {
    const std::string session(path);
    sd_bus_error_free(&error);
    r = sd_bus_get_property_trivial(bus, "org.freedesktop.login1", session.c_str(), "org.freedesktop.login1.Session",
                                    "LockedHint", &error, 'b', &locked);
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return r >= 0 && locked;
}

}  // namespace tarnwick
