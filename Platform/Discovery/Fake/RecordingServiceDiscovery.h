#pragma once
// Test double for DNS-SD: records what is advertised and withdrawn, lets a
// test report advertisement states, and answers resolutions from a table
// (unknown services fail). Reports are posted to the callers' queues, like
// the real backend's. Thread-safe.

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Discovery/ServiceAdvertiser.h"
#include "Platform/Discovery/ServiceResolver.h"

namespace tarnwick {

class RecordingServiceDiscovery final : public ServiceAdvertiser, public ServiceResolver {
 public:
  struct Advertised {
    ServiceDescription service;
    bool withdrawn = false;
  };

  std::unique_ptr<Advertisement> advertise(const ServiceDescription& service, SerialQueue& queue,
                                           ServiceAdvertiser::StateHandler handler) override;
  std::unique_ptr<PendingResolution> resolve(const NetworkEndpoint::Service& service, SerialQueue& queue,
                                             ServiceResolver::Handler handler) override;

  // Every advertisement so far, in call order.
  std::vector<Advertised> advertisements() const;
  // Reports `state` to the advertisement made `index`-th (ignored once withdrawn).
  void report(std::size_t index, AdvertisementState state);

  // The answer resolve() gives for `service` from now on.
  void setResolution(const NetworkEndpoint::Service& service, ServiceResolution resolution);
  // Every service asked for, in call order.
  std::vector<NetworkEndpoint::Service> resolved() const;

  struct Entry;

 private:
  struct Key {
    std::string name, type, domain;
    auto operator<=>(const Key&) const = default;
  };
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;     // guarded by mutex_
  std::map<Key, ServiceResolution> answers_;        // guarded by mutex_
  std::vector<NetworkEndpoint::Service> resolved_;  // guarded by mutex_
};

}  // namespace tarnwick
