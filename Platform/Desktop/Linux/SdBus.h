#pragma once
// A lazily opened D-Bus connection (sd-bus) shared by one backend. sd-bus
// objects are not thread-safe, so every use holds the connection's lock.
// Calls carry a short time-out: these services answer at once or not at all,
// and callers run on the main thread.

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <mutex>

namespace tarnwick {

class SdBus {
 public:
  enum class Kind { system, user };
  static constexpr std::chrono::milliseconds callTimeout{1000};

  explicit SdBus(Kind kind) : kind_(kind) {}
  ~SdBus();
  SdBus(const SdBus&) = delete;
  SdBus& operator=(const SdBus&) = delete;

  // Calls a method. `append` adds the arguments to the message, `read` reads
  // the reply; both run under the lock. False when the bus, the service or
  // the call failed (`read` is not run then).
  bool call(const char* destination, const char* path, const char* interface, const char* member,
            const std::function<int(sd_bus_message*)>& append, const std::function<int(sd_bus_message*)>& read);
  // Sends a call without waiting for, or expecting, a reply.
  bool send(const char* destination, const char* path, const char* interface, const char* member,
            const std::function<int(sd_bus_message*)>& append);
  // Reads a Boolean property.
  bool booleanProperty(const char* destination, const char* path, const char* interface, const char* member,
                       bool& value);

 private:
  sd_bus* bus();  // lock_ held
  sd_bus_message* newCall(const char* destination, const char* path, const char* interface, const char* member);

  const Kind kind_;
  std::mutex lock_;
  sd_bus* bus_ = nullptr;
};

}  // namespace tarnwick
