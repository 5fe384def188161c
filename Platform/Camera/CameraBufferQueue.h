#pragma once
// The queue of samples between a client and a camera stream: for a sink
// stream the client enqueues and the extension consumes; for a source stream
// the runtime enqueues what the extension sends and the client dequeues.
// Bounded: an enqueue into a full queue fails and the sample is dropped, so a
// producer never waits. Safe from any thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "Base/Clock.h"
#include "Platform/Camera/SampleBuffer.h"

namespace tarnwick {

class CameraBufferQueue {
 public:
  // Capacity of a source stream's queue: a reader a few frames behind still
  // sees every frame; one further behind loses the newest.
  static constexpr std::size_t sourceCapacity = 4;

  explicit CameraBufferQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  std::size_t capacity() const { return capacity_; }
  std::size_t count() const {
    std::lock_guard guard(mutex_);
    return samples_.size();
  }
  // False when the queue is full.
  bool enqueue(SampleBuffer sample) {
    {
      std::lock_guard guard(mutex_);
      if (samples_.size() >= capacity_) return false;
      samples_.push_back(std::move(sample));
    }
    ready_.notify_one();
    return true;
  }
  std::optional<SampleBuffer> dequeue() {
    std::lock_guard guard(mutex_);
    return takeLocked();
  }
  // Waits up to `timeout` (real time) for a sample; for readers on their own thread.
  std::optional<SampleBuffer> waitDequeue(Duration timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return !samples_.empty(); });
    return takeLocked();
  }

 private:
  std::optional<SampleBuffer> takeLocked() {
    if (samples_.empty()) return std::nullopt;
    auto sample = std::move(samples_.front());
    samples_.pop_front();
    return sample;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<SampleBuffer> samples_;
};

}  // namespace tarnwick
