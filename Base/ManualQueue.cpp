/*
 * Drives a TaskSchedule by hand: post() and postAfter() put tasks in, and runUntilIdle() and
 * advance() run them on the calling thread at the manual clock's time.
 */
#include "Base/ManualQueue.h"

#include "Base/TaskSchedule.h"

namespace tarnwick {

ManualQueue::ManualQueue(std::string label)
    : label_(std::move(label)),
      ownClock_(std::make_unique<ManualClock>()),
      clock_(ownClock_.get()),
      schedule_(std::make_shared<TaskSchedule>(*this)) {}

ManualQueue::ManualQueue(ManualClock& clock, std::string label)
    : label_(std::move(label)), clock_(&clock), schedule_(std::make_shared<TaskSchedule>(*this)) {}

ManualQueue::~ManualQueue() {
  // Retiring first cuts off posts through the anchor before the schedule closes.
  retire();
  schedule_->close();
}

void ManualQueue::post(Task task) { schedule_->post(std::move(task)); }

DelayedTask ManualQueue::postAfter(Duration delay, Task task) {
  return schedule_->postAt(clock_->now() + delay, std::move(task));
}

bool ManualQueue::isCurrent() const { return TaskSchedule::current() == this; }

std::size_t ManualQueue::runUntilIdle() {
  std::size_t count = 0;
  while (schedule_->runNext(clock_->now())) ++count;
  return count;
}

std::size_t ManualQueue::advance(Duration by) {
  const TimePoint target = clock_->now() + by;
  std::size_t count = runUntilIdle();
  // The next due time is read again each round because a task may add another: from 9 s,
  // advance(6s) runs a task due at 10 s and its 5 s follow-up, due exactly at the 15 s target.
  for (auto due = schedule_->nextDue(); due && *due <= target; due = schedule_->nextDue()) {
    clock_->advanceTo(*due);
    count += runUntilIdle();
  }
  clock_->advanceTo(target);
  return count + runUntilIdle();
}

}  // namespace tarnwick
