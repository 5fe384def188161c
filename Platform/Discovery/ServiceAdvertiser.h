#pragma once
// Advertises a DNS-SD service (the host's listener) in the default domain,
// with no TXT record. The advertisement lasts until its handle is withdrawn
// or destroyed. Its state reports arrive as tasks of the queue given to
// advertise():
// - registering(name): being registered under `name`;
// - established(name): published; `name` is the one in use;
// - collision(name): another host holds `name`; registration goes on at
//   once under the next alternative name ("Name #2", "Name #3"...);
// - waiting(error): the DNS-SD daemon is not reachable now; registration
//   resumes when it is back;
// - failed(error): the service cannot be registered (for example an
//   invalid type); nothing more happens.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Base/SerialQueue.h"
#include "Base/UniqueFunction.h"
#include "Platform/Discovery/DiscoveryError.h"

namespace tarnwick {

struct ServiceDescription {
  std::string name;  // empty: the system's default service name (the host name)
  std::string type;  // "_tarnwick._tcp"
  std::uint16_t port = 0;

  friend bool operator==(const ServiceDescription&, const ServiceDescription&) = default;
};

struct AdvertisementState {
  enum class Kind { registering, established, collision, waiting, failed };
  Kind kind = Kind::registering;
  std::string name;                     // registering, established, collision
  std::optional<DiscoveryError> error;  // waiting, failed

  friend bool operator==(const AdvertisementState&, const AdvertisementState&) = default;
};

class Advertisement {
 public:
  // Withdraws the service.
  virtual ~Advertisement() = default;
  // Removes the service from the network; no report follows. Idempotent.
  virtual void withdraw() = 0;
};

class ServiceAdvertiser {
 public:
  using StateHandler = UniqueFunction<void(const AdvertisementState&)>;

  virtual ~ServiceAdvertiser() = default;

  // Starts advertising `service`. Callable from any thread.
  virtual std::unique_ptr<Advertisement> advertise(const ServiceDescription& service, SerialQueue& queue,
                                                   StateHandler handler) = 0;
};

}  // namespace tarnwick
