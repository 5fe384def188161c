#pragma once
// Blocks a test's or a benchmark's own thread until a task spawned on
// another queue has finished, for at most `limit`: its result, or what it
// threw. A task that overstays is cancelled, waited for, and reported.

#include <chrono>
#include <stdexcept>
#include <thread>

#include "Base/TaskHandle.h"

namespace tarnwick::testing {

template <typename T>
T finishedWithin(const TaskHandle<T>& task, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!task.isDone() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!task.isDone()) {
    task.cancel();
    while (!task.isDone()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    throw std::runtime_error("The client's operation did not finish in time");
  }
  return task.result();
}

}  // namespace tarnwick::testing
