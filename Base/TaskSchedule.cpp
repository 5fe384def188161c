#include "Base/TaskSchedule.h"

namespace tarnwick {

namespace {
thread_local const SerialQueue* currentQueue = nullptr;

struct DelayedKey {
  std::weak_ptr<TaskSchedule> schedule;
  std::pair<TimePoint, std::uint64_t> key;
};
}  // namespace

TaskSchedule::TaskSchedule(const SerialQueue& owner, UniqueFunction<void()> wake)
    : owner_(owner), wake_(std::move(wake)) {}

const SerialQueue* TaskSchedule::current() { return currentQueue; }

void TaskSchedule::post(Task task) {
  // Once queued, the task can run on the queue's thread and destroy the queue
  // and this schedule with it; the notifications below need it to stay.
  const auto self = shared_from_this();
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;  // `task` is destroyed outside the lock
    ready_.push_back(std::move(task));
  }
  changed_.notify_one();
  if (wake_) wake_();
}

DelayedTask TaskSchedule::postAt(TimePoint due, Task task) {
  const auto self = shared_from_this();  // as in post()
  auto handle = std::make_shared<DelayedKey>();
  handle->schedule = self;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return {};
    handle->key = {due, nextSequence_++};
    delayed_.emplace(handle->key, std::move(task));
  }
  changed_.notify_one();
  if (wake_) wake_();
  return DelayedTask(handle, [](void* state) {
    auto* delayed = static_cast<DelayedKey*>(state);
    if (auto schedule = delayed->schedule.lock()) schedule->cancel(delayed->key);
  });
}

void TaskSchedule::cancel(const Key& key) {
  Task discarded;
  {
    std::lock_guard lock(mutex_);
    auto found = delayed_.find(key);
    if (found == delayed_.end()) return;
    discarded = std::move(found->second);
    delayed_.erase(found);
  }
  changed_.notify_one();
}

void TaskSchedule::promoteDue(TimePoint now) {
  while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
    ready_.push_back(std::move(delayed_.begin()->second));
    delayed_.erase(delayed_.begin());
  }
}

void TaskSchedule::runTask(std::unique_lock<std::mutex>& lock) {
  Task task = std::move(ready_.front());
  ready_.pop_front();
  running_ = true;
  runningThread_ = std::this_thread::get_id();
  lock.unlock();
  struct Finish {
    TaskSchedule& schedule;
    const SerialQueue* previous = currentQueue;
    Task& task;
    ~Finish() {
      task = nullptr;  // captured state goes while the task still counts as running
      currentQueue = previous;
      {
        std::lock_guard relock(schedule.mutex_);
        schedule.running_ = false;
      }
      schedule.changed_.notify_all();
    }
  } finish{*this, currentQueue, task};
  currentQueue = &owner_;
  task();
}

bool TaskSchedule::runNext(TimePoint now) {
  std::unique_lock lock(mutex_);
  if (closed_ || running_) return false;
  promoteDue(now);
  if (ready_.empty()) return false;
  runTask(lock);
  return true;
}

bool TaskSchedule::waitAndRunNext() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (closed_) return false;
    promoteDue(std::chrono::steady_clock::now());
    if (!ready_.empty()) break;
    if (delayed_.empty()) {
      changed_.wait(lock);
    } else {
      // A copy: close() may free the node while this thread waits.
      const TimePoint due = delayed_.begin()->first.first;
      changed_.wait_until(lock, due);
    }
  }
  runTask(lock);
  return true;
}

std::optional<TimePoint> TaskSchedule::nextDue() const {
  std::lock_guard lock(mutex_);
  if (delayed_.empty()) return std::nullopt;
  return delayed_.begin()->first.first;
}

void TaskSchedule::close() {
  std::deque<Task> ready;
  std::map<Key, Task> delayed;
  {
    std::unique_lock lock(mutex_);
    closed_ = true;
    ready.swap(ready_);
    delayed.swap(delayed_);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !running_ || runningThread_ == std::this_thread::get_id(); });
  }
  // `ready` and `delayed` are destroyed here, outside the lock: their captured
  // state may post again, which a closed schedule drops.
}

}  // namespace tarnwick
