#pragma once
// DNS-SD through avahi-daemon, over the Avahi client library on its own
// poll thread (AvahiThreadedPoll). Reports are posted to the callers'
// queues; no caller code runs on the poll thread.
//
// - The client is made with AVAHI_CLIENT_NO_FAIL: without a daemon, every
//   advertisement reports waiting and is registered once the daemon comes
//   (or comes back); resolutions fail at once.
// - A name collision (another host, or a host name change) picks Avahi's
//   alternative name and registers again, as Bonjour renames on its own.
// - Services are offered on every interface and protocol the daemon uses;
//   the daemon's own configuration decides which those are.
//
// Handles may outlive this object; they then do nothing.

#include <memory>

#include "Platform/Discovery/ServiceAdvertiser.h"
#include "Platform/Discovery/ServiceResolver.h"

namespace tarnwick {

class AvahiServiceDiscovery final : public ServiceAdvertiser, public ServiceResolver {
 public:
  // Throws Failure<DiscoveryError> when the poll thread cannot start.
  AvahiServiceDiscovery();
  ~AvahiServiceDiscovery() override;

  std::unique_ptr<Advertisement> advertise(const ServiceDescription& service, SerialQueue& queue,
                                           ServiceAdvertiser::StateHandler handler) override;
  std::unique_ptr<PendingResolution> resolve(const NetworkEndpoint::Service& service, SerialQueue& queue,
                                             ServiceResolver::Handler handler) override;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace tarnwick
