#pragma once
// The task store shared by the queue implementations: ready tasks in posting
// order, delayed tasks by due time (ties in posting order), the running mark
// and the close protocol. Each queue decides which thread calls runNext().

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "Base/SerialQueue.h"

namespace tarnwick {

class TaskSchedule : public std::enable_shared_from_this<TaskSchedule> {
 public:
  using Task = SerialQueue::Task;

  // `wake` (optional) is called, outside the lock, after each post; the strand
  // queue uses it to schedule a drain.
  explicit TaskSchedule(const SerialQueue& owner, UniqueFunction<void()> wake = {});

  // Both drop the task once closed. The schedule must be owned by a
  // shared_ptr: each keeps it alive until it returns, since the task it queued
  // may destroy the queue on another thread meanwhile.
  void post(Task task);
  DelayedTask postAt(TimePoint due, Task task);

  // Runs one task: delayed tasks due by `now` first join the ready tasks.
  // Returns false when there is none, when closed, or when a task is already
  // running (so a task cannot re-enter its own queue).
  bool runNext(TimePoint now);
  // Blocks until a task is ready by the steady clock and runs it; returns
  // false once closed. For a queue with its own thread.
  bool waitAndRunNext();
  // Due time of the earliest delayed task.
  std::optional<TimePoint> nextDue() const;

  // Discards every task not started, waits for a running one (unless it runs
  // on the calling thread) and drops everything posted later. Idempotent.
  void close();

  // The queue whose task the calling thread is running, if any.
  static const SerialQueue* current();

 private:
  using Key = std::pair<TimePoint, std::uint64_t>;
  void cancel(const Key& key);
  void promoteDue(TimePoint now);  // with mutex_ held
  void runTask(std::unique_lock<std::mutex>& lock);

  const SerialQueue& owner_;
  UniqueFunction<void()> wake_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task> ready_;
  std::map<Key, Task> delayed_;
  std::uint64_t nextSequence_ = 0;
  bool closed_ = false;
  bool running_ = false;
  std::thread::id runningThread_;
};

}  // namespace tarnwick
