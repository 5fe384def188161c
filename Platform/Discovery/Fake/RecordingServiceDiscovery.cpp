/*
 * Keeps advertisements and resolution requests in memory and answers them on the caller's queue,
 * without any network. Each Entry is shared by the list, its handle and the reports under way, so
 * none of them depends on the others' lifetime. Withdrawing only sets a flag: entries are never
 * removed, which keeps the indexes that report() takes stable.
 */
#include "Platform/Discovery/Fake/RecordingServiceDiscovery.h"

#include <atomic>

namespace tarnwick {

// `withdrawn` is atomic because handles set it, and queued reports read it, without holding
// mutex_.
struct RecordingServiceDiscovery::Entry {
  ServiceDescription service;
  std::shared_ptr<QueueAnchor> anchor;
  std::shared_ptr<ServiceAdvertiser::StateHandler> handler;
  std::atomic<bool> withdrawn{false};
};

namespace {

class RecordedAdvertisement final : public Advertisement {
 public:
  explicit RecordedAdvertisement(std::shared_ptr<RecordingServiceDiscovery::Entry> entry) : entry_(std::move(entry)) {}
  ~RecordedAdvertisement() override { withdraw(); }
  void withdraw() override { entry_->withdrawn = true; }

 private:
  std::shared_ptr<RecordingServiceDiscovery::Entry> entry_;
};

// Dropping the handle cancels the resolution through a flag shared with the posted task.
class RecordedResolution final : public PendingResolution {
 public:
  explicit RecordedResolution(std::shared_ptr<std::atomic<bool>> active) : active_(std::move(active)) {}
  ~RecordedResolution() override { *active_ = false; }

 private:
  std::shared_ptr<std::atomic<bool>> active_;
};

}  // namespace

std::unique_ptr<Advertisement> RecordingServiceDiscovery::advertise(const ServiceDescription& service,
                                                                    SerialQueue& queue,
                                                                    ServiceAdvertiser::StateHandler handler) {
  auto entry = std::make_shared<Entry>();
  entry->service = service;
  entry->anchor = queue.anchor();
  entry->handler = std::make_shared<ServiceAdvertiser::StateHandler>(std::move(handler));
  std::lock_guard lock(mutex_);
  entries_.push_back(entry);
  return std::make_unique<RecordedAdvertisement>(entry);
}

std::vector<RecordingServiceDiscovery::Advertised> RecordingServiceDiscovery::advertisements() const {
  std::lock_guard lock(mutex_);
  std::vector<Advertised> list;
  for (const auto& e : entries_) list.push_back({e->service, e->withdrawn.load()});
  return list;
}

void RecordingServiceDiscovery::report(std::size_t index, AdvertisementState state) {
  // The entry is copied out so that mutex_ is free again before anything is posted.
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    if (index >= entries_.size()) return;
    entry = entries_[index];
  }
  entry->anchor->post([entry, state] {
    // Checked when the task runs, so a withdrawal made after report() but before the queue gets
    // here still suppresses the report.
    if (!entry->withdrawn) (*entry->handler)(state);
  });
}

void RecordingServiceDiscovery::setResolution(const NetworkEndpoint::Service& service, ServiceResolution resolution) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier answer. Resolutions already requested keep theirs, because resolve()
  // copies the answer when it is called.
  answers_.insert_or_assign(Key{service.name, service.type, service.domain}, std::move(resolution));
}

std::unique_ptr<PendingResolution> RecordingServiceDiscovery::resolve(const NetworkEndpoint::Service& service,
                                                                      SerialQueue& queue,
                                                                      ServiceResolver::Handler handler) {
  // Stands unless the table has an entry with the same name, type and domain.
  ServiceResolution answer = DiscoveryError("No such service: " + service.name);
  {
    std::lock_guard lock(mutex_);
    resolved_.push_back(service);
    if (auto it = answers_.find(Key{service.name, service.type, service.domain}); it != answers_.end())
      answer = it->second;
  }
  auto active = std::make_shared<std::atomic<bool>>(true);
  // The handler is never called from within resolve() itself but through the queue. The lambda is
  // mutable so that the answer can be moved into the handler.
  queue.anchor()->post([active, h = std::move(handler), answer = std::move(answer)]() mutable {
    if (*active) h(std::move(answer));
  });
  return std::make_unique<RecordedResolution>(active);
}

std::vector<NetworkEndpoint::Service> RecordingServiceDiscovery::resolved() const {
  std::lock_guard lock(mutex_);
  return resolved_;
}

}  // namespace tarnwick
