#pragma once
// Resolves an advertised DNS-SD service (name, type, domain) to the host
// that offers it, its addresses and its port. The result arrives once, as a
// task of the queue given to resolve(); dropping the handle first cancels
// the resolution and nothing is reported.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "Base/SerialQueue.h"
#include "Base/UniqueFunction.h"
#include "Platform/Discovery/DiscoveryError.h"
#include "Platform/Network/NetworkEndpoint.h"

namespace tarnwick {

struct ResolvedService {
  std::string hostName;                          // "tarnwick-mac.local"
  std::vector<NetworkEndpoint::Host> addresses;  // at least one; link-local IPv6 carries its interface
  std::uint16_t port = 0;

  friend bool operator==(const ResolvedService&, const ResolvedService&) = default;
};

using ServiceResolution = std::variant<ResolvedService, DiscoveryError>;

class PendingResolution {
 public:
  // Cancels the resolution if it has not reported yet.
  virtual ~PendingResolution() = default;
};

class ServiceResolver {
 public:
  using Handler = UniqueFunction<void(ServiceResolution)>;

  virtual ~ServiceResolver() = default;

  // An empty domain means the default one ("local."). Callable from any thread.
  virtual std::unique_ptr<PendingResolution> resolve(const NetworkEndpoint::Service& service, SerialQueue& queue,
                                                     Handler handler) = 0;
};

}  // namespace tarnwick
