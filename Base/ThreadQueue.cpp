/*
 * Runs a TaskSchedule on one thread, which loops in waitAndRunNext() until the schedule is closed;
 * posting from elsewhere only stores a task and wakes that loop.
 */
#include "Base/ThreadQueue.h"

#include <pthread.h>

#include "Base/TaskSchedule.h"

namespace tarnwick {

ThreadQueue::ThreadQueue(std::string label)
    : label_(std::move(label)), schedule_(std::make_shared<TaskSchedule>(*this)) {
  // Captures the schedule and a copy of the name, not `this`, since a detached loop outlives the
  // queue.
  thread_ = std::thread([schedule = schedule_, name = label_.substr(0, 15)] {
    pthread_setname_np(pthread_self(), name.c_str());
    while (schedule->waitAndRunNext()) {
    }
  });
}

ThreadQueue::~ThreadQueue() {
  retire();
  // Must precede the join: closing is what makes waitAndRunNext() return false and end the loop.
  schedule_->close();
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // the loop holds the schedule and ends after this task
  } else {
    thread_.join();
  }
}

void ThreadQueue::post(Task task) { schedule_->post(std::move(task)); }

DelayedTask ThreadQueue::postAfter(Duration delay, Task task) {
  return schedule_->postAt(std::chrono::steady_clock::now() + delay, std::move(task));
}

bool ThreadQueue::isCurrent() const { return TaskSchedule::current() == this; }

}  // namespace tarnwick
