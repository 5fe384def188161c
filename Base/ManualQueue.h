#pragma once
// A serial queue for tests: nothing runs until the test calls runUntilIdle()
// or advance(), and then tasks run on the calling thread. Delayed tasks use a
// ManualClock, so a 120-second wait takes no real time. Posting is safe from
// any thread; running is for one thread at a time.

#include <memory>
#include <string>

#include "Base/ManualClock.h"
#include "Base/SerialQueue.h"

namespace tarnwick {

class TaskSchedule;

class ManualQueue final : public SerialQueue {
 public:
  // With its own clock.
  explicit ManualQueue(std::string label = "ManualQueue");
  // Sharing a clock with other queues (advance() then runs only this queue's tasks).
  ManualQueue(ManualClock& clock, std::string label);
  ~ManualQueue() override;

  void post(Task task) override;
  DelayedTask postAfter(Duration delay, Task task) override;
  bool isCurrent() const override;
  const Clock& clock() const override { return *clock_; }
  const std::string& label() const override { return label_; }

  ManualClock& manualClock() { return *clock_; }

  // Runs tasks until none is ready at the current time, including tasks that
  // those tasks post. Returns how many ran.
  std::size_t runUntilIdle();
  // Moves the clock forward by `by`, running each delayed task at its due
  // time (in time order) with everything it posts, then runs until idle.
  std::size_t advance(Duration by);

 private:
  std::string label_;
  std::unique_ptr<ManualClock> ownClock_;
  ManualClock* clock_;
  std::shared_ptr<TaskSchedule> schedule_;
};

}  // namespace tarnwick
