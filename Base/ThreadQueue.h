#pragma once
// A serial queue with a dedicated thread, named after the label (the first 15
// characters, the system's limit). Delayed tasks use the steady clock.
// Destruction discards tasks not started, waits for the running one and joins
// the thread; destroyed from one of its own tasks, the thread is detached and
// ends after that task.

#include <memory>
#include <string>
#include <thread>

#include "Base/SerialQueue.h"

namespace tarnwick {

class TaskSchedule;

class ThreadQueue final : public SerialQueue {
 public:
  explicit ThreadQueue(std::string label);
  ~ThreadQueue() override;

  void post(Task task) override;
  DelayedTask postAfter(Duration delay, Task task) override;
  bool isCurrent() const override;
  const Clock& clock() const override { return steadyClock(); }
  const std::string& label() const override { return label_; }

 private:
  std::string label_;
  std::shared_ptr<TaskSchedule> schedule_;
  std::thread thread_;
};

}  // namespace tarnwick
