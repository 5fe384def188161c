#pragma once
// The serial queue of the application's main thread, run by the Qt event
// loop. Tasks run between the loop's events, in posting order; delayed tasks
// use the steady clock and a single-shot timer armed for the earliest one.
//
// Everything on the main thread is serialised with these tasks (the loop
// runs one event at a time), so isCurrent() is true for any code on the
// main thread, in a task or in an event handler, unless another queue's
// task runs there. Tasks must not spin a nested event loop.
//
// Create and destroy it on the main thread, after the QCoreApplication.

#include <memory>
#include <string>

#include "Base/SerialQueue.h"

namespace tarnwick {

class MainLoopQueue final : public SerialQueue {
 public:
  explicit MainLoopQueue(std::string label);
  ~MainLoopQueue() override;

  void post(Task task) override;
  DelayedTask postAfter(Duration delay, Task task) override;
  bool isCurrent() const override;
  const Clock& clock() const override { return steadyClock(); }
  const std::string& label() const override { return label_; }

  // On the main thread, once the loop has ended: runs the tasks that come
  // due (work finishing on other queues posts back here) until `quiet`
  // passes without one, or `limit` in all.
  void runUntilQuiet(Duration quiet, Duration limit);
  // Drops every pending task now, and every task posted later, as the
  // destructor does. Call it once the loop has ended, while what those tasks
  // hold (connections, coroutine frames) can still be destroyed safely.
  void close();

 private:
  struct State;
  std::string label_;
  std::shared_ptr<State> state_;
};

}  // namespace tarnwick
