/*
 * Makes D-Bus calls over one connection that opens on first use and is opened anew once it is
 * found closed. call() and send() take the lock, build a message with newCall(), which gets the
 * connection from bus(), and let the caller append arguments before it goes out. booleanProperty()
 * goes through call(), so the lock must not be held when it is used.
 */
#include "Platform/Desktop/Linux/SdBus.h"

namespace tarnwick {

SdBus::~SdBus() {
  if (bus_) sd_bus_flush_close_unref(bus_);
}

sd_bus* SdBus::bus() {
  if (bus_ && sd_bus_is_open(bus_) > 0) return bus_;
  // The unref returns null, so bus_ never points at the dropped connection when opening a new one
  // fails below.
  if (bus_) bus_ = sd_bus_flush_close_unref(bus_);
  sd_bus* opened = nullptr;
  const int r = kind_ == Kind::system ? sd_bus_open_system(&opened) : sd_bus_open_user(&opened);
  if (r < 0) return nullptr;
  bus_ = opened;
  return bus_;
}

sd_bus_message* SdBus::newCall(const char* destination, const char* path, const char* interface, const char* member) {
  sd_bus* b = bus();
  if (!b) return nullptr;
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_method_call(b, &m, destination, path, interface, member) < 0) return nullptr;
  return m;
}

bool SdBus::call(const char* destination, const char* path, const char* interface, const char* member,
                 const std::function<int(sd_bus_message*)>& append, const std::function<int(sd_bus_message*)>& read) {
  std::lock_guard guard(lock_);
  sd_bus_message* m = newCall(destination, path, interface, member);
  if (!m) return false;
  // An empty `append` means no arguments. A negative result skips the call but still reaches the
  // clean-up below, where unref accepts a null reply.
  bool ok = !append || append(m) >= 0;
  sd_bus_message* reply = nullptr;
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
  if (ok) {
    const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(callTimeout).count();
    ok = sd_bus_call(bus_, m, static_cast<std::uint64_t>(timeout), &error, &reply) >= 0;
  }
  if (ok && read) ok = read(reply) >= 0;
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(m);
  return ok;
}

bool SdBus::send(const char* destination, const char* path, const char* interface, const char* member,
                 const std::function<int(sd_bus_message*)>& append) {
  std::lock_guard guard(lock_);
  sd_bus_message* m = newCall(destination, path, interface, member);
  if (!m) return false;
  // The flush writes the message out now; nothing here runs an event loop that would send it
  // later.
  bool ok = sd_bus_message_set_expect_reply(m, 0) >= 0 && (!append || append(m) >= 0) &&
            sd_bus_send(bus_, m, nullptr) >= 0 && sd_bus_flush(bus_) >= 0;
  sd_bus_message_unref(m);
  return ok;
}

bool SdBus::booleanProperty(const char* destination, const char* path, const char* interface, const char* member,
                            bool& value) {
  // sd-bus stores a D-Bus Boolean in an int, not a bool. `value` keeps its old content on failure.
  int raw = 0;
  const bool ok = call(
      destination, path, "org.freedesktop.DBus.Properties", "Get",
      [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", interface, member); },
      [&](sd_bus_message* reply) { return sd_bus_message_read(reply, "v", "b", &raw); });
  if (ok) value = raw != 0;
  return ok;
}

}  // namespace tarnwick
