/*
 * Ties a service advertisement to the life of a wrapped listener. The constructor hands the
 * listener a handler that owns the shared state, and each report passes through changed, which
 * starts or ends the advertisement under the mutex and then forwards the report to the user's
 * handler. Both cancel and the destructor end the advertisement first and cancel the listener
 * second. Ending is final: once ended is set, a later ready report advertises nothing.
 */
#include "Platform/Transport/AdvertisedListener.h"

#include <mutex>

namespace tarnwick {

// What the wrapped listener's state handler needs. It holds no reference to
// the wrapped listener, so a cancelled listener's last report still arrives
// after its owner has let go of it.
struct AdvertisedListener::Shared {
  Shared(ServiceAdvertiser& a, ServiceDescription s) : advertiser(a), service(std::move(s)) {}

  void changed(const ListenerState& state) {
    std::shared_ptr<StateHandler> forward;
    {
      std::lock_guard lock(mutex);
      if (state.kind == ListenerState::Kind::ready) {
        advertise();
      } else if (state.kind == ListenerState::Kind::failed || state.kind == ListenerState::Kind::cancelled) {
        endLocked();
      }
      // Copied under the lock and called after it is released, so the handler may itself call
      // cancel or setStateHandler, which take the same mutex.
      forward = stateHandler;
    }
    if (forward && *forward) (*forward)(state);
  }

  // Runs on the listener's queue (from its ready report).
  void advertise() {
    if (ended || advertisement || !queue) return;
    // The handler is captured as it is now, so one installed later does not reach an advertisement
    // that is already running.
    advertisement = advertiser.advertise(service, *queue, [h = advertisementHandler](const AdvertisementState& s) {
      if (h && *h) (*h)(s);
    });
  }

  void endLocked() {
    ended = true;
    advertisement.reset();
  }
  void end() {
    // Declared outside the locked block, so the advertisement is destroyed only after the mutex is
    // released.
    std::unique_ptr<Advertisement> old;
    {
      std::lock_guard lock(mutex);
      ended = true;
      old = std::move(advertisement);
    }
  }

  ServiceAdvertiser& advertiser;
  const ServiceDescription service;

  std::mutex mutex;
  std::shared_ptr<StateHandler> stateHandler;                             // guarded by mutex
  std::shared_ptr<ServiceAdvertiser::StateHandler> advertisementHandler;  // guarded by mutex
  SerialQueue* queue = nullptr;                                           // guarded by mutex; set at start
  std::unique_ptr<Advertisement> advertisement;                           // guarded by mutex
  bool ended = false;                                                     // guarded by mutex
};

// The port is read once, here, and through listener_, because the parameter has already been moved
// from; listener_ is declared before shared_ and so is initialised first.
AdvertisedListener::AdvertisedListener(std::shared_ptr<Listener> listener, ServiceAdvertiser& advertiser,
                                       std::string name, std::string type)
    : listener_(std::move(listener)),
      shared_(std::make_shared<Shared>(advertiser,
                                       ServiceDescription{std::move(name), std::move(type), listener_->port()})) {
  // Captures the shared state and not this, so a report that runs after the destructor touches
  // nothing that is gone.
  listener_->setStateHandler([shared = shared_](const ListenerState& state) { shared->changed(state); });
}

AdvertisedListener::~AdvertisedListener() {
  shared_->end();
  listener_->cancel();
}

void AdvertisedListener::setAdvertisementHandler(ServiceAdvertiser::StateHandler handler) {
  std::lock_guard lock(shared_->mutex);
  shared_->advertisementHandler = std::make_shared<ServiceAdvertiser::StateHandler>(std::move(handler));
}

void AdvertisedListener::setStateHandler(StateHandler handler) {
  std::lock_guard lock(shared_->mutex);
  shared_->stateHandler = std::make_shared<StateHandler>(std::move(handler));
}

void AdvertisedListener::setNewConnectionHandler(ConnectionHandler handler) {
  listener_->setNewConnectionHandler(std::move(handler));
}

void AdvertisedListener::start(SerialQueue& queue) {
  {
    std::lock_guard lock(shared_->mutex);
    // Set before the wrapped listener starts, because a ready report that finds no queue
    // advertises nothing. The first queue is kept if start is called again.
    if (!shared_->queue) shared_->queue = &queue;
  }
  listener_->start(queue);
}

void AdvertisedListener::cancel() {
  shared_->end();
  listener_->cancel();
}

void AdvertisedListener::setKeys(std::vector<PreSharedKey> keys) { listener_->setKeys(std::move(keys)); }

std::uint16_t AdvertisedListener::port() const { return listener_->port(); }

}  // namespace tarnwick
