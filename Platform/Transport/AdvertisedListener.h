#pragma once
// A listener advertised over DNS-SD: it wraps a listener and advertises a
// service (name, type, the listener's port; default domain, no TXT record)
// while that listener is ready. The advertisement starts when the wrapped
// listener reports ready and is withdrawn when it fails or is cancelled, or
// when this object is released. The host composes it from a transport's
// listener and the platform's advertiser; callers see a plain Listener.
//
// Advertising problems (no daemon, a failed registration) never fail the
// listener: devices that know the address still connect. They reach the
// optional advertisement handler, on the listener's queue, like the
// advertiser's other reports (the name in use after a collision, say).
//
// The advertiser must outlive this listener and its queued reports.

#include <memory>
#include <string>

#include "Platform/Discovery/ServiceAdvertiser.h"
#include "Platform/Transport/Listener.h"

namespace tarnwick {

class AdvertisedListener final : public Listener {
 public:
  // `name` empty: the system's default service name.
  AdvertisedListener(std::shared_ptr<Listener> listener, ServiceAdvertiser& advertiser, std::string name,
                     std::string type);
  ~AdvertisedListener() override;

  // Installed before start; replaces any earlier handler.
  void setAdvertisementHandler(ServiceAdvertiser::StateHandler handler);

  void setStateHandler(StateHandler handler) override;
  void setNewConnectionHandler(ConnectionHandler handler) override;
  void start(SerialQueue& queue) override;
  void cancel() override;
  void setKeys(std::vector<PreSharedKey> keys) override;
  std::uint16_t port() const override;

  struct Shared;

 private:
  std::shared_ptr<Listener> listener_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tarnwick
