/*
 * Advertises and resolves DNS-SD services through the Avahi daemon. Core owns the client and the
 * poll thread on which Avahi's callbacks run; a public call takes a Guard, starts an entry group
 * or a resolver, and the callbacks turn later events into values that post() sends to the caller's
 * queue. Advertisements survive a loss of the daemon and are registered again, while resolutions
 * fail at once. Handles share ownership of Core, so they may outlive the discovery object, whose
 * destructor shuts Core down.
 */
#include "Platform/Discovery/Linux/AvahiServiceDiscovery.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <net/if.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "Base/Error.h"

namespace tarnwick {

namespace {

// Set while this thread runs an Avahi callback: the poll lock is then held
// already (it is not recursive).
thread_local int callbackDepth = 0;
// Every callback starts with one of these, so that a Guard made further down the same thread
// doesn't lock again. The destructor restores the depth on each return path.
struct InCallback {
  InCallback() { ++callbackDepth; }
  ~InCallback() { --callbackDepth; }
};

std::string avahiText(int error) { return avahi_strerror(error); }

DiscoveryError daemonMissing() { return DiscoveryError("The service discovery daemon (avahi-daemon) isn't running"); }

// Where reports go. Posted tasks hold only this, never the discovery core,
// so a task dropped by a retired queue releases nothing Avahi-related.
template <typename Handler>
struct Target {
  Target(SerialQueue& queue, Handler h) : anchor(queue.anchor()), handler(std::move(h)) {}
  std::shared_ptr<QueueAnchor> anchor;
  Handler handler;  // called on the queue only
  std::atomic<bool> active{true};
};

// The flag is read when the task runs, not when it is posted, so reports still queued at a
// withdrawal are dropped.
template <typename Handler, typename Value>
void post(const std::shared_ptr<Target<Handler>>& target, Value value) {
  target->anchor->post([target, value = std::move(value)]() mutable {
    if (target->active.load()) target->handler(std::move(value));
  });
}

NetworkEndpoint::Host hostOf(const AvahiAddress& address, AvahiIfIndex interface) {
  if (address.proto == AVAHI_PROTO_INET) {
    NetworkEndpoint::IPv4 v4;
    std::memcpy(v4.bytes.data(), &address.data.ipv4.address, 4);  // network order
    return v4;
  }
  NetworkEndpoint::IPv6 v6;
  std::memcpy(v6.bytes.data(), address.data.ipv6.address, 16);
  // Tests for fe80::/10, the first ten bits. 0xFE 0x80 up to 0xFE 0xBF match; 0xFE 0xC0 doesn't,
  // as 0xC0 & 0xC0 is 0xC0.
  const bool linkLocal = v6.bytes[0] == 0xFE && (v6.bytes[1] & 0xC0) == 0x80;
  char name[IF_NAMESIZE] = {};
  // A link-local address is only meaningful together with its interface. The sign test keeps
  // AVAHI_IF_UNSPEC (-1) from becoming a huge index, and a failed lookup leaves the name unset.
  if (linkLocal && interface >= 0 && if_indextoname(static_cast<unsigned>(interface), name)) v6.interfaceName = name;
  return v6;
}

}  // namespace

struct AvahiServiceDiscovery::Core {
  using AdvertTarget = Target<ServiceAdvertiser::StateHandler>;
  using ResolveTarget = Target<ServiceResolver::Handler>;

  struct Advert {
    Core* core;
    ServiceDescription service;
    std::string name;  // the name registered now; empty until first registered
    AvahiEntryGroup* group = nullptr;
    std::shared_ptr<AdvertTarget> target;
    // Final: registerService() skips a failed entry, even after the daemon comes back.
    bool failed = false;
    bool waiting = false;  // waiting was reported last
  };
  struct Resolve {
    Core* core;
    NetworkEndpoint::Service service;
    // Null once the answer was posted, the daemon was lost or no resolver could be created.
    AvahiServiceResolver* resolver = nullptr;
    std::shared_ptr<ResolveTarget> target;
  };

  // Holds the poll lock (unless already inside a callback); false once closed.
  class Guard {
   public:
    // `lifecycle` is locked before `closed` is read and before the poll lock is taken. No callback
    // here makes a Guard, which lets shutdown() wait for the poll thread while it holds
    // `lifecycle`.
    explicit Guard(Core& core) : core_(core), lifecycle_(core.lifecycle) {
      if (core_.closed) return;
      locked_ = callbackDepth == 0;
      if (locked_) avahi_threaded_poll_lock(core_.poll);
      open_ = true;
    }
    // The poll lock is released first; lifecycle_ follows when the members are destroyed, so
    // shutdown() can't free the poll object in between.
    ~Guard() {
      if (locked_) avahi_threaded_poll_unlock(core_.poll);
    }
    explicit operator bool() const { return open_; }

   private:
    Core& core_;
    std::lock_guard<std::mutex> lifecycle_;
    bool locked_ = false;
    bool open_ = false;
  };

  void start() {
    poll = avahi_threaded_poll_new();
    if (!poll) raise(DiscoveryError("Couldn't start the service discovery thread"));
    // The thread isn't running yet, so the client can be created without the poll lock.
    connectClient();
    if (avahi_threaded_poll_start(poll) < 0) {
      // The client works on the poll object and therefore has to be freed before it.
      if (client) avahi_client_free(client);
      avahi_threaded_poll_free(poll);
      raise(DiscoveryError("Couldn't start the service discovery thread"));
    }
  }

  // Must not run on the poll thread, because stopping joins that thread. For the same reason the
  // poll lock isn't taken here: the thread may need it to finish. Once stopped, no callback can
  // run while the pointers are cleared.
  void shutdown() {
    std::lock_guard lock(lifecycle);
    avahi_threaded_poll_stop(poll);
    for (auto& a : adverts) a->group = nullptr;  // freed with the client
    for (auto& r : resolves) r->resolver = nullptr;
    if (client) avahi_client_free(client);
    client = nullptr;
    avahi_threaded_poll_free(poll);
    poll = nullptr;
    closed = true;
  }

  // Poll lock held, or the poll thread not yet started.
  void connectClient() {
    int error = 0;
    // Avahi can call clientChanged() from inside avahi_client_new(). The flag tells it to leave a
    // failing client alone then, instead of freeing it and connecting again.
    connecting = true;
    // The result also overwrites the pointer clientChanged() may have stored meanwhile, so
    // `client` is null when creation failed.
    client = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, &Core::clientChanged, this, &error);
    connecting = false;
    // Without a bus at all even NO_FAIL gives up; advertisements then wait
    // for ever and resolutions fail.
  }

  void reportWaiting(Advert& a) {
    // Reports the wait once; a successful registration clears the flag, so a later loss of the
    // daemon is reported again.
    if (a.waiting) return;
    a.waiting = true;
    post(a.target, AdvertisementState{AdvertisementState::Kind::waiting, {}, daemonMissing()});
  }

  bool running() const { return client && avahi_client_get_state(client) == AVAHI_CLIENT_S_RUNNING; }

  static void clientChanged(AvahiClient* c, AvahiClientState state, void* userdata) {
    InCallback in;
    auto* self = static_cast<Core*>(userdata);
    // Without this, running() would still see no client during that first report and the services
    // would not be registered.
    if (!self->client) self->client = c;  // the first report comes from inside avahi_client_new
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        for (auto& a : self->adverts) self->registerService(*a);
        break;
      case AVAHI_CLIENT_S_REGISTERING:
      case AVAHI_CLIENT_S_COLLISION:
        // The host name is being (re)registered: services follow once it runs.
        for (auto& a : self->adverts) {
          // A reset empties the group but keeps the object, so registerService() later finds it
          // empty and adds the service again.
          if (a->group) avahi_entry_group_reset(a->group);
        }
        break;
      case AVAHI_CLIENT_CONNECTING:
        for (auto& a : self->adverts) self->reportWaiting(*a);
        break;
      case AVAHI_CLIENT_FAILURE:
        if (self->connecting) break;  // avahi_client_new cleans up and returns nothing
        // The daemon went away: drop everything it held and wait for it anew.
        for (auto& a : self->adverts) {
          // Freeing the client below frees its groups and resolvers too. The pointers are cleared
          // so that a later withdraw() or cancel() doesn't free them a second time.
          a->group = nullptr;
          self->reportWaiting(*a);
        }
        for (auto& r : self->resolves) {
          if (!r->resolver) continue;
          r->resolver = nullptr;
          post(r->target, ServiceResolution{daemonMissing()});
        }
        avahi_client_free(c);
        // Has to be null before reconnecting, or clientChanged() would keep the freed client when
        // the new one reports from inside avahi_client_new().
        self->client = nullptr;
        self->connectClient();
        break;
    }
  }

  // ---- Advertising -------------------------------------------------------

  void registerService(Advert& a) {
    // May be called repeatedly: failed entries, a client that isn't running and a group that
    // already holds the service all end it early.
    if (a.failed || !running()) return;
    if (!a.group) {
      a.group = avahi_entry_group_new(client, &Core::groupChanged, &a);
      if (!a.group) return fail(a, avahi_client_errno(client));
    } else if (!avahi_entry_group_is_empty(a.group)) {
      return;  // registered or being registered
    }
    // A service without a name takes the host's. The chosen name is kept across reconnections, so
    // a service renamed after a collision comes back under its new name.
    if (a.name.empty()) {
      const char* host = avahi_client_get_host_name(client);
      a.name = a.service.name.empty() ? (host ? host : "") : a.service.name;
    }
    for (;;) {
      // The null domain and host stand for the default domain and this machine. A local name clash
      // shows up here at once; one with another machine arrives later in groupChanged().
      const int result = avahi_entry_group_add_service(a.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                       AvahiPublishFlags(0), a.name.c_str(), a.service.type.c_str(),
                                                       nullptr, nullptr, a.service.port, nullptr);
      if (result == AVAHI_ERR_COLLISION) {  // taken by another service of this machine
        renamed(a);
        continue;
      }
      if (result < 0) return fail(a, result);
      break;
    }
    // Nothing is announced before the commit; groupChanged() then hears how it went.
    if (const int result = avahi_entry_group_commit(a.group); result < 0) return fail(a, result);
    a.waiting = false;
    post(a.target, AdvertisementState{AdvertisementState::Kind::registering, a.name, {}});
  }

  void renamed(Advert& a) {
    // The collision is reported with the name that was taken, before the next one is chosen:
    // “Office” is reported, then “Office #2” is tried.
    post(a.target, AdvertisementState{AdvertisementState::Kind::collision, a.name, {}});
    char* next = avahi_alternative_service_name(a.name.c_str());
    a.name = next;
    avahi_free(next);
  }

  void fail(Advert& a, int error) {
    a.failed = true;
    post(a.target,
         AdvertisementState{AdvertisementState::Kind::failed,
                            {},
                            DiscoveryError("Couldn't advertise the service “" + a.name + "”: " + avahiText(error))});
  }

  static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
    InCallback in;
    auto& a = *static_cast<Advert*>(userdata);
    // The first event can arrive from inside avahi_entry_group_new(), when a.group is still null;
    // it is accepted. Events of any other group are ignored.
    if (a.group != group && a.group) return;
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        post(a.target, AdvertisementState{AdvertisementState::Kind::established, a.name, {}});
        break;
      case AVAHI_ENTRY_GROUP_COLLISION:
        a.core->renamed(a);
        // Must come before registerService(), which would take the group for registered and return
        // if it weren't empty.
        avahi_entry_group_reset(group);
        a.core->registerService(a);
        break;
      case AVAHI_ENTRY_GROUP_FAILURE: a.core->fail(a, avahi_client_errno(avahi_entry_group_get_client(group))); break;
      case AVAHI_ENTRY_GROUP_UNCOMMITED:
      case AVAHI_ENTRY_GROUP_REGISTERING: break;
    }
  }

  // An entry stays in its list (even after shutdown) until its own handle
  // removes it here.
  void withdraw(Advert* a) {
    Guard guard(*this);
    // Done before the closed check, so that a handle dropped after shutdown still silences its
    // handler. A handler already running on the queue isn't waited for.
    a->target->active = false;
    if (!guard) return;
    // The group holds the entry's address as its user data, so it is freed before the entry is.
    if (a->group) avahi_entry_group_free(a->group);
    std::erase_if(adverts, [a](const auto& p) { return p.get() == a; });
  }

  // ---- Resolving ---------------------------------------------------------

  static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                       const char*, const char*, const char*, const char* hostName, const AvahiAddress* address,
                       std::uint16_t port, AvahiStringList*, AvahiLookupResultFlags, void* userdata) {
    InCallback in;
    auto& r = *static_cast<Resolve*>(userdata);
    if (r.resolver != resolver) return;
    // The first event settles the resolution: one address at most is reported, and the resolver is
    // freed below.
    if (event == AVAHI_RESOLVER_FOUND && address) {
      post(r.target, ServiceResolution{ResolvedService{hostName ? hostName : "", {hostOf(*address, interface)}, port}});
    } else {
      const int error = avahi_client_errno(avahi_service_resolver_get_client(resolver));
      post(r.target, ServiceResolution{
                         DiscoveryError("Couldn't find the service “" + r.service.name + "”: " + avahiText(error))});
    }
    // Comes last, since the error text is read through the resolver's client. Clearing the pointer
    // keeps cancel() from freeing it again.
    avahi_service_resolver_free(resolver);
    r.resolver = nullptr;
  }

  void cancel(Resolve* r) {
    Guard guard(*this);
    r->target->active = false;
    if (!guard) return;
    if (r->resolver) avahi_service_resolver_free(r->resolver);
    std::erase_if(resolves, [r](const auto& p) { return p.get() == r; });
  }

  std::mutex lifecycle;  // held by every Guard and by shutdown
  bool closed = false;   // guarded by lifecycle
  AvahiThreadedPoll* poll = nullptr;
  bool connecting = false;  // inside avahi_client_new
  // Guarded by the poll lock.
  AvahiClient* client = nullptr;
  // Held by pointer so that addresses stay fixed while the list grows or shrinks: Avahi's
  // callbacks and the handles both refer to entries by address.
  std::vector<std::unique_ptr<Advert>> adverts;
  std::vector<std::unique_ptr<Resolve>> resolves;
};

namespace {

class AvahiAdvertisement final : public Advertisement {
 public:
  AvahiAdvertisement(std::shared_ptr<AvahiServiceDiscovery::Core> core, void* advert)
      : core_(std::move(core)), advert_(advert) {}
  ~AvahiAdvertisement() override { withdraw(); }
  void withdraw() override {
    if (!advert_) return;
    core_->withdraw(static_cast<AvahiServiceDiscovery::Core::Advert*>(advert_));
    // Core has destroyed the entry or is closed, so a second withdrawal, such as the destructor's,
    // must do nothing.
    advert_ = nullptr;
  }

 private:
  std::shared_ptr<AvahiServiceDiscovery::Core> core_;
  void* advert_;
};

class AvahiResolution final : public PendingResolution {
 public:
  AvahiResolution(std::shared_ptr<AvahiServiceDiscovery::Core> core, void* resolve)
      : core_(std::move(core)), resolve_(resolve) {}
  ~AvahiResolution() override {
    // Needed after an answer too: the entry stays in Core's list until its handle goes.
    if (resolve_) core_->cancel(static_cast<AvahiServiceDiscovery::Core::Resolve*>(resolve_));
  }

 private:
  std::shared_ptr<AvahiServiceDiscovery::Core> core_;
  void* resolve_;
};

}  // namespace

AvahiServiceDiscovery::AvahiServiceDiscovery() : core_(std::make_shared<Core>()) { core_->start(); }

// Ends all Avahi activity now; Core's memory stays until the last handle is gone.
AvahiServiceDiscovery::~AvahiServiceDiscovery() { core_->shutdown(); }

std::unique_ptr<Advertisement> AvahiServiceDiscovery::advertise(const ServiceDescription& service, SerialQueue& queue,
                                                                ServiceAdvertiser::StateHandler handler) {
  auto advert = std::make_unique<Core::Advert>();
  advert->core = core_.get();
  advert->service = service;
  advert->target = std::make_shared<Core::AdvertTarget>(queue, std::move(handler));
  Core::Advert* raw = advert.get();
  Core::Guard guard(*core_);
  if (!guard) return std::make_unique<AvahiAdvertisement>(core_, nullptr);
  // Listed whether or not the client runs, because clientChanged() registers everything in the
  // list once it does.
  core_->adverts.push_back(std::move(advert));
  if (core_->running()) {
    core_->registerService(*raw);
  } else {
    core_->reportWaiting(*raw);
  }
  return std::make_unique<AvahiAdvertisement>(core_, raw);
}

std::unique_ptr<PendingResolution> AvahiServiceDiscovery::resolve(const NetworkEndpoint::Service& service,
                                                                  SerialQueue& queue,
                                                                  ServiceResolver::Handler handler) {
  auto entry = std::make_unique<Core::Resolve>();
  entry->core = core_.get();
  entry->service = service;
  entry->target = std::make_shared<Core::ResolveTarget>(queue, std::move(handler));
  Core::Resolve* raw = entry.get();
  Core::Guard guard(*core_);
  // Unlike an advertisement, a resolution doesn't wait for the daemon: it fails at once, though
  // still through the queue.
  if (!guard || !core_->running()) {
    post(raw->target, ServiceResolution{daemonMissing()});
  } else {
    const char* domain = service.domain.empty() ? nullptr : service.domain.c_str();
    raw->resolver = avahi_service_resolver_new(core_->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, service.name.c_str(),
                                               service.type.c_str(), domain, AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0),
                                               &Core::resolved, raw);
    if (!raw->resolver) {
      post(raw->target, ServiceResolution{DiscoveryError("Couldn't find the service “" + service.name +
                                                         "”: " + avahiText(avahi_client_errno(core_->client)))});
    }
  }
  // Adding the entry this late is fine because the Guard holds the poll lock, so the poll thread
  // can't deliver an answer before. Without a Guard the entry dies here, but the posted task
  // shares the target and still delivers the error.
  if (guard) core_->resolves.push_back(std::move(entry));
  return std::make_unique<AvahiResolution>(core_, guard ? raw : nullptr);
}

}  // namespace tarnwick
