#pragma once
// A private connection to the session bus for talking to mutter (GNOME's
// compositor). Unlike a shared connection it is never reopened behind the
// owner's back: mutter ends every session and stream a client made when that
// client's connection goes, so whatever owns this object owns their lifetime.
// Not thread-safe: the owner serialises its use.

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick {

class MutterBus {
 public:
  using Writer = std::function<int(sd_bus_message*)>;
  using Reader = std::function<int(sd_bus_message*)>;
  static constexpr std::chrono::milliseconds callTimeout{5000};

  // None when there is no session bus.
  static std::unique_ptr<MutterBus> open();
  ~MutterBus();
  MutterBus(const MutterBus&) = delete;
  MutterBus& operator=(const MutterBus&) = delete;

  // Calls a method and waits for its reply. False with the bus's error text
  // in `error` when the call failed; `read` runs only on a reply.
  bool call(const char* destination, const char* path, const char* interface, const char* member, const Writer& append,
            const Reader& read, std::string* error = nullptr);
  // Reads one property: `read` gets the message positioned on the variant.
  bool property(const char* destination, const char* path, const char* interface, const char* member, const char* type,
                const Reader& read);
  // Runs `handler` for each signal `member` of `interface` from `path` that
  // arrives while this object processes messages (call, waitUntil, poll).
  bool watchSignal(const char* path, const char* interface, const char* member,
                   std::function<void(sd_bus_message*)> handler);
  // Processes incoming messages until `done` holds or `timeout` passes.
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Processes what has arrived without waiting; false once the bus is closed.
  bool poll();
  bool hasOwner(const char* name);
  bool isOpen();

 private:
  explicit MutterBus(sd_bus* bus) : bus_(bus) {}
  struct Watch {
    sd_bus_slot* slot = nullptr;
    std::function<void(sd_bus_message*)> handler;
    ~Watch() { sd_bus_slot_unref(slot); }
  };
  sd_bus* bus_;
  std::vector<std::unique_ptr<Watch>> watches_;
};

// Skips the value `sd_bus_message` is positioned on, whatever its type.
int skipValue(sd_bus_message* message);

}  // namespace tarnwick
