#include "Platform/Mutter/Linux/MutterBus.h"

namespace tarnwick {

std::unique_ptr<MutterBus> MutterBus::open() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return nullptr;
  return std::unique_ptr<MutterBus>(new MutterBus(bus));
}

MutterBus::~MutterBus() {
  watches_.clear();
  sd_bus_flush_close_unref(bus_);
}

bool MutterBus::call(const char* destination, const char* path, const char* interface, const char* member,
                     const Writer& append, const Reader& read, std::string* error) {
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_method_call(bus_, &m, destination, path, interface, member) < 0) {
    if (error) *error = "the session bus cannot be reached";
    return false;
  }
  bool ok = !append || append(m) >= 0;
  sd_bus_message* reply = nullptr;
  sd_bus_error failure{};  // SD_BUS_ERROR_NULL, without its C compound literal
  if (ok) {
    const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(callTimeout).count();
    ok = sd_bus_call(bus_, m, static_cast<std::uint64_t>(timeout), &failure, &reply) >= 0;
    if (!ok && error) *error = failure.message ? failure.message : (failure.name ? failure.name : "no reply");
  } else if (error) {
    *error = "the call's arguments could not be written";
  }
  if (ok && read && read(reply) < 0) {
    ok = false;
    if (error) *error = "the reply could not be read";
  }
  sd_bus_error_free(&failure);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(m);
  return ok;
}

bool MutterBus::property(const char* destination, const char* path, const char* interface, const char* member,
                         const char* type, const Reader& read) {
  return call(
      destination, path, "org.freedesktop.DBus.Properties", "Get",
      [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", interface, member); },
      [&](sd_bus_message* reply) {
        int r = sd_bus_message_enter_container(reply, 'v', type);
        if (r < 0) return r;
        r = read(reply);
        return r < 0 ? r : sd_bus_message_exit_container(reply);
      });
}

bool MutterBus::watchSignal(const char* path, const char* interface, const char* member,
                            std::function<void(sd_bus_message*)> handler) {
  auto watch = std::make_unique<Watch>();
  watch->handler = std::move(handler);
  const auto dispatch = [](sd_bus_message* m, void* data, sd_bus_error*) {
    static_cast<Watch*>(data)->handler(m);
    return 0;
  };
  if (sd_bus_match_signal(bus_, &watch->slot, nullptr, path, interface, member, dispatch, watch.get()) < 0)
    return false;
  watches_.push_back(std::move(watch));
  return true;
}

bool MutterBus::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    const int r = sd_bus_process(bus_, nullptr);
    if (r < 0) return false;
    if (r > 0) continue;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    if (sd_bus_wait(
            bus_, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(left).count())) < 0)
      return false;
  }
  return true;
}

bool MutterBus::poll() {
  int r;
  while ((r = sd_bus_process(bus_, nullptr)) > 0) {
  }
  return r >= 0 && isOpen();
}

bool MutterBus::hasOwner(const char* name) {
  int owned = 0;
  const bool ok = call(
      "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", name); },
      [&](sd_bus_message* reply) { return sd_bus_message_read(reply, "b", &owned); });
  return ok && owned;
}

bool MutterBus::isOpen() { return sd_bus_is_open(bus_) > 0; }

int skipValue(sd_bus_message* message) { return sd_bus_message_skip(message, nullptr); }

}  // namespace tarnwick
