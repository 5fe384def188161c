#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "Base/ManualQueue.h"
#include "Base/StrandQueue.h"
#include "Base/ThreadQueue.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// An io_context run by two threads, so the strand really serializes.
struct IoThreads {
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
  std::vector<std::thread> threads;
  IoThreads() {
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { context.run(); });
  }
  ~IoThreads() {
    work.reset();
    for (auto& t : threads) t.join();
  }
};

// Posts `count` tasks, each appending its number, and waits until the last ran.
std::vector<int> runInOrder(SerialQueue& queue, int count, const std::function<void()>& drive) {
  std::vector<int> seen;
  std::atomic<bool> overlap{false};
  std::atomic<int> inside{0};
  std::promise<void> last;
  for (int i = 0; i < count; ++i) {
    queue.post([&, i] {
      if (inside.fetch_add(1) != 0) overlap = true;
      EXPECT_TRUE(queue.isCurrent());
      seen.push_back(i);
      inside.fetch_sub(1);
      if (i == count - 1) last.set_value();
    });
  }
  drive();
  last.get_future().wait();
  EXPECT_FALSE(overlap.load());
  return seen;
}

std::vector<int> iota(int count) {
  std::vector<int> v(count);
  for (int i = 0; i < count; ++i) v[i] = i;
  return v;
}

TEST(SerialQueueTest, EveryKindRunsTasksOneAtATimeInPostingOrder) {
  constexpr int count = 2000;
  {
    ManualQueue queue;
    EXPECT_EQ(runInOrder(queue, count, [&] { queue.runUntilIdle(); }), iota(count));
    EXPECT_FALSE(queue.isCurrent());
  }
  {
    ThreadQueue queue("test.thread");
    EXPECT_EQ(runInOrder(queue, count, [] {}), iota(count));
    EXPECT_FALSE(queue.isCurrent());
  }
  {
    IoThreads io;
    StrandQueue queue(io.context, "test.strand");
    EXPECT_EQ(runInOrder(queue, count, [] {}), iota(count));
    EXPECT_FALSE(queue.isCurrent());
  }
}

TEST(ManualQueueTest, DelayedTasksRunAtTheirTimeInTimeOrder) {
  ManualQueue queue;
  const TimePoint start = queue.clock().now();
  std::vector<std::pair<int, Duration>> ran;
  auto note = [&](int id) { return [&, id] { ran.emplace_back(id, queue.clock().now() - start); }; };
  queue.postAfter(30s, note(3));
  queue.postAfter(10s, note(1));
  queue.postAfter(10s, note(2));  // same due time: posting order
  queue.postAfter(10s, [&] { queue.postAfter(5s, note(4)); });
  queue.post(note(0));

  EXPECT_EQ(queue.runUntilIdle(), 1u);
  EXPECT_EQ(queue.advance(9s), 0u);
  EXPECT_EQ(queue.advance(6s), 4u);  // 1, 2, the re-posting task, then 4 at 15 s
  EXPECT_EQ(queue.advance(120s), 1u);
  EXPECT_EQ(queue.clock().now() - start, 135s);
  const std::vector<std::pair<int, Duration>> expected{{0, 0s}, {1, 10s}, {2, 10s}, {4, 15s}, {3, 30s}};
  EXPECT_EQ(ran, expected);
}

TEST(ManualQueueTest, CancelledDelayedTaskNeverRunsAndCancelOutlivesTheQueue) {
  DelayedTask kept;
  bool ran = false;
  {
    ManualQueue queue;
    auto cancelled = queue.postAfter(1s, [&] { ran = true; });
    kept = queue.postAfter(2s, [&] { ran = true; });
    cancelled.cancel();
    cancelled.cancel();
    queue.advance(1500ms);
  }
  kept.cancel();  // the queue is gone
  EXPECT_FALSE(ran);
}

TEST(ManualQueueTest, ATaskCannotReenterItsQueue) {
  ManualQueue queue;
  int inner = 0;
  queue.post([&] { inner = static_cast<int>(queue.runUntilIdle()); });
  queue.post([] {});
  EXPECT_EQ(queue.runUntilIdle(), 2u);
  EXPECT_EQ(inner, 0);
}

// Destroys the queue while its first task runs: the destructor waits for it,
// and neither the waiting tasks nor ones posted during teardown run.
void checkDestructionWaitsAndDiscards(std::unique_ptr<SerialQueue> queue) {
  std::promise<void> started;
  std::atomic<bool> release{false};
  std::atomic<bool> firstDone{false};
  std::atomic<int> laterRan{0};
  queue->post([&] {
    started.set_value();
    while (!release) std::this_thread::sleep_for(1ms);
    firstDone = true;
  });
  for (int i = 0; i < 10; ++i) queue->post([&] { ++laterRan; });
  queue->postAfter(1ms, [&] { ++laterRan; });
  started.get_future().wait();
  auto anchor = queue->anchor();
  std::thread releaser([&] {
    std::this_thread::sleep_for(20ms);
    release = true;
  });
  queue.reset();
  EXPECT_TRUE(firstDone);
  EXPECT_FALSE(anchor->post([&] { ++laterRan; }));
  releaser.join();
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(laterRan, 0);
}

TEST(SerialQueueTest, DestructionWaitsForTheRunningTaskAndDiscardsTheRest) {
  checkDestructionWaitsAndDiscards(std::make_unique<ThreadQueue>("test.teardown"));
  IoThreads io;
  checkDestructionWaitsAndDiscards(std::make_unique<StrandQueue>(io.context, "test.teardown"));
}

TEST(SerialQueueTest, DiscardedTasksAreDestroyedWithTheQueue) {
  auto captured = std::make_shared<int>(0);
  {
    ManualQueue queue;
    queue.post([captured] {});
    queue.postAfter(1h, [captured] {});
    EXPECT_EQ(captured.use_count(), 3);
  }
  EXPECT_EQ(captured.use_count(), 1);
}

TEST(StrandQueueTest, DelayedTasksFireOnTheSteadyClockAndIdleContextReturns) {
  asio::io_context context;
  std::vector<int> order;
  {
    StrandQueue queue(context, "test.strand");
    queue.postAfter(20ms, [&] { order.push_back(2); });
    queue.postAfter(5ms, [&] { order.push_back(1); });
    auto cancelled = queue.postAfter(10ms, [&] { order.push_back(99); });
    cancelled.cancel();
    queue.post([&] { order.push_back(0); });
    context.run_for(200ms);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    queue.postAfter(1h, [&] { order.push_back(3); });
  }
  context.restart();
  context.run();  // the hour-long timer was cancelled with the queue
  EXPECT_EQ(order.size(), 3u);
}

TEST(ThreadQueueTest, DestroyedFromItsOwnTask) {
  auto queue = std::make_unique<ThreadQueue>("test.self");
  std::promise<void> done;
  queue->post([&] {
    queue->post([] { ADD_FAILURE() << "ran after its queue was destroyed"; });
    queue.reset();
    done.set_value();
  });
  done.get_future().wait();
  EXPECT_EQ(queue, nullptr);
}

// A task posted directly from another thread destroys its queue while the
// poster may still be inside post(): the poster must not touch the queue's
// task store once the task is queued (ThreadSanitizer reports it at once,
// AddressSanitizer when the timing hits).
TEST(SerialQueueTest, DestroyedByATaskWhilePostIsReturning) {
  IoThreads io;
  const std::vector<std::function<std::unique_ptr<SerialQueue>()>> kinds{
      [] { return std::make_unique<ThreadQueue>("test.race"); },
      [&] { return std::make_unique<StrandQueue>(io.context, "test.race"); }};
  for (const auto& make : kinds) {
    for (bool delayed : {false, true}) {
      for (int i = 0; i < 100; ++i) {
        auto queue = make();
        std::promise<void> done;
        auto destroy = [&] {
          queue.reset();
          done.set_value();
        };
        if (delayed) {
          queue->postAfter(0ms, destroy);
        } else {
          queue->post(destroy);
        }
        done.get_future().wait();
      }
    }
  }
}

// The queue's thread sleeps until its earliest delayed task; destroying the
// queue then frees that task while the thread still waits on its due time
// (caught by AddressSanitizer when the wait reads the freed time).
TEST(ThreadQueueTest, DestroyedWhileItsThreadWaitsForADelayedTask) {
  for (int i = 0; i < 20; ++i) {
    auto queue = std::make_unique<ThreadQueue>("test.delayed");
    queue->postAfter(std::chrono::hours(1), [] { ADD_FAILURE() << "ran after its queue was destroyed"; });
    std::promise<void> waiting;
    queue->post([&] { waiting.set_value(); });
    waiting.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the thread goes back to its wait
    queue.reset();
  }
}

}  // namespace
}  // namespace tarnwick
