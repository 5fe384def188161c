/*
 * Tests how coroutines on serial queues sleep, hop, time out, end when cancelled and share a
 * one-shot result. Most tests spawn a task on a ManualQueue, drive it with advance() or
 * runUntilIdle(), and then examine the TaskHandle, whose result() gives the value or rethrows the
 * task's error. Real threads come in where a hop or a race needs them.
 */
#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
#include <atomic>
#include <barrier>
#include <future>
#include <thread>
#include <vector>

#include "Base/Coroutines.h"
#include "Base/ManualQueue.h"
#include "Base/OnceCompletion.h"
#include "Base/StrandQueue.h"
#include "Base/TaskHandle.h"
#include "Base/ThreadQueue.h"
#include "Base/TimeLimit.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// An exception_ptr cannot be inspected directly, so it is rethrown and sorted by type. The pointer
// must not be null, as rethrow_exception requires.
bool isAborted(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

// Runs a coroutine lambda with the closure kept in the frame: a lambda's
// captures live in the closure object, which must outlive its coroutine.
template <typename F>
auto run(F body) -> decltype(body()) {
  co_return co_await body();
}

// Turns what result() throws into a pointer the tests can examine; null means that the task
// returned normally.
template <typename T>
std::exception_ptr errorOf(const TaskHandle<T>& task) {
  try {
    task.result();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(CoroutineTest, SleepRunsInVirtualTime) {
  ManualQueue queue;
  const TimePoint start = queue.clock().now();
  auto task = spawn(queue, run([&]() -> asio::awaitable<Duration> {
                      EXPECT_TRUE(queue.isCurrent());
                      EXPECT_EQ(co_await sleepFor(120s), SleepResult::elapsed);
                      co_return queue.clock().now() - start;
                    }));
  // Stops one second short of the deadline, so the task must still be asleep; the next second
  // completes the 120.
  queue.advance(119s);
  EXPECT_FALSE(task.isDone());
  queue.advance(1s);
  ASSERT_TRUE(task.isDone());
  EXPECT_EQ(task.result(), 120s);
}

TEST(CoroutineTest, CancellingASleepingTaskEndsTheSleepAsCancelled) {
  ManualQueue queue;
  std::vector<SleepResult> results;
  auto task = spawn(queue, run([&]() -> asio::awaitable<void> {
                      // The first sleep reports the cancellation as a value, which is recorded;
                      // the second co_await throws, and that error ends the task.
                      results.push_back(co_await sleepFor(60s));
                      // Asio's rule: once cancelled, the next co_await throws.
                      co_await sleepFor(1s);
                      ADD_FAILURE() << "continued after cancellation";
                    }));
  queue.advance(10s);
  task.cancel();
  // The cancelled sleep resumes through a task posted to the queue, so the queue has to be drained
  // before the coroutine can end.
  queue.runUntilIdle();
  ASSERT_TRUE(task.isDone());
  EXPECT_EQ(results, std::vector<SleepResult>{SleepResult::cancelled});
  EXPECT_TRUE(isAborted(errorOf(task)));
  task.cancel();  // after the end: nothing happens
  // Goes past the old 60 s deadline, which must not wake the finished task.
  queue.advance(100s);
}

TEST(CoroutineTest, ACancelledSleepCanCountAsDone) {
  ManualQueue queue;
  int stepsAfter = 0;
  auto task = spawn(queue, run([&]() -> asio::awaitable<void> {
                      // With throwing off, the coroutine can go on awaiting after it is cancelled.
                      // Otherwise hopTo would throw and stepsAfter would stay at 1.
                      co_await asio::this_coro::throw_if_cancelled(false);
                      if (co_await sleepFor(60s) == SleepResult::cancelled) ++stepsAfter;
                      co_await hopTo(queue);
                      ++stepsAfter;
                    }));
  queue.advance(1s);
  task.cancel();
  queue.runUntilIdle();
  ASSERT_TRUE(task.isDone());
  EXPECT_NO_THROW(task.result());
  EXPECT_EQ(stepsAfter, 2);
}

TEST(CoroutineTest, TimeLimitFiresOrNot) {
  struct Case {
    Duration work, limit;
    bool expired;
  };
  // Against the same 12 s limit, 5 s of work finishes and returns 7, while 20 s of work is cut
  // off.
  for (const Case& c : {Case{5s, 12s, false}, Case{20s, 12s, true}}) {
    ManualQueue queue;
    const TimePoint start = queue.clock().now();
    auto task = spawn(queue, run([&]() -> asio::awaitable<int> {
                        // The temporary closure lives until this whole co_await expression ends,
                        // so its captures are still there when the work resumes from its sleep.
                        co_return co_await withTimeout(c.limit, [&]() -> asio::awaitable<int> {
                          co_await sleepFor(c.work);
                          co_return 7;
                        }());
                      }));
    // One hour exceeds both the work and the limit, so whichever is shorter has decided the
    // outcome by now.
    queue.advance(1h);
    ASSERT_TRUE(task.isDone());
    if (c.expired) {
      EXPECT_THROW(task.result(), Failure<TimeLimitExceeded>);
      EXPECT_EQ(errorOf(task) ? 1 : 0, 1);
    } else {
      EXPECT_EQ(task.result(), 7);
    }
    EXPECT_EQ(queue.advance(0s), 0u);  // no timer left behind
    EXPECT_EQ(queue.clock().now() - start, 1h);
  }
}

// A value type without a default constructor (a message, say) can be the
// result of a task and of a time-limited operation.
struct NoDefault {
  explicit NoDefault(int v) : value(v) {}
  int value;
};

TEST(CoroutineTest, ResultsNeedNoDefaultConstructor) {
  ManualQueue queue;
  auto quick = spawn(queue, run([]() -> asio::awaitable<NoDefault> {
                       co_return co_await withTimeout(12s, []() -> asio::awaitable<NoDefault> {
                         co_await sleepFor(1s);
                         co_return NoDefault(3);
                       }());
                     }));
  // This task never makes a NoDefault, so its result must be able to hold an error without any
  // value.
  auto failing = spawn(queue, run([]() -> asio::awaitable<NoDefault> {
                         co_await sleepFor(1s);
                         throw std::runtime_error("no message");
                       }));
  queue.advance(2s);
  ASSERT_TRUE(quick.isDone());
  EXPECT_EQ(quick.result().value, 3);
  EXPECT_THROW(failing.result(), std::runtime_error);
}

TEST(CoroutineTest, DroppingTheHandleLeavesTheTaskRunning) {
  ManualQueue queue;
  int steps = 0;
  // The returned handle is discarded at once, yet all three one-second sleeps must finish within
  // the 5 s that follow.
  spawn(queue, run([&]() -> asio::awaitable<void> {
          for (int i = 0; i < 3; ++i) {
            co_await sleepFor(1s);
            ++steps;
          }
        }));
  queue.advance(5s);
  EXPECT_EQ(steps, 3);
}

TEST(CoroutineTest, CancellingAWaiterCancelsTheTaskItAwaits) {
  ManualQueue queue;
  auto inner = spawn(queue, run([]() -> asio::awaitable<SleepResult> { co_return co_await sleepFor(1h); }));
  auto outer = spawn(queue, run([inner]() -> asio::awaitable<SleepResult> { co_return co_await inner.wait(); }));
  queue.advance(1s);
  // Only one second of the inner hour has passed, so inner can be done below only if this
  // cancellation travels through wait() to it.
  outer.cancel();
  queue.runUntilIdle();
  ASSERT_TRUE(inner.isDone());
  EXPECT_EQ(inner.result(), SleepResult::cancelled);
  ASSERT_TRUE(outer.isDone());
}

// A real io_context thread for the strand.
struct IoThread {
  asio::io_context context;
  // Keeps run() from returning while the context has nothing to do. Members are initialised in
  // order, so the context and this guard exist before the thread starts.
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
  std::thread thread{[this] { context.run(); }};
  ~IoThread() {
    // The guard must go first: with it in place run() would not return and the join would block.
    work.reset();
    thread.join();
  }
};

TEST(CoroutineTest, HopsBetweenQueuesAndCancellationFollows) {
  // Declared before the strand, so the context outlives the strand built on it.
  IoThread io;
  ThreadQueue worker("test.worker");
  StrandQueue strand(io.context, "test.strand");
  ManualQueue home;
  // Written by one coroutine step at a time, whichever queue that step is on, and read by the test
  // only once the task is done.
  std::vector<std::string> visited;
  std::promise<void> onStrand;
  auto task = spawn(home, run([&]() -> asio::awaitable<std::string> {
                      co_await hopTo(worker);
                      visited.push_back(worker.isCurrent() ? "worker" : "?");
                      co_await sleepFor(1ms);  // on the worker's clock; the location stays on the worker
                      visited.push_back(worker.isCurrent() ? "worker" : "?");
                      co_await hopTo(strand);
                      visited.push_back(strand.isCurrent() ? "strand" : "?");
                      // Tells the test that the coroutine has reached the strand. Cancelling
                      // without this wait could hit an earlier hop or sleep and shorten the
                      // visited path.
                      onStrand.set_value();
                      SleepResult slept = co_await sleepFor(1h);  // cancelled on the strand
                      // The task is cancelled by now, so throwing must be off before the hop home,
                      // which would otherwise throw.
                      co_await asio::this_coro::throw_if_cancelled(false);
                      co_await hopTo(home);
                      visited.push_back(home.isCurrent() ? "home" : "?");
                      co_return slept == SleepResult::cancelled ? "cancelled" : "slept";
                    }));
  home.runUntilIdle();
  onStrand.get_future().wait();
  task.cancel();
  // The home queue is run by this thread, so it must be drained repeatedly until the hop back from
  // the strand has arrived. The pause keeps the loop from spinning.
  while (!task.isDone()) {
    home.runUntilIdle();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(task.result(), "cancelled");
  EXPECT_EQ(visited, (std::vector<std::string>{"worker", "worker", "strand", "home"}));
}

TEST(CoroutineTest, ATaskWhoseQueueIsDestroyedNeverResumesAndEndsAborted) {
  auto queue = std::make_unique<ManualQueue>();
  bool resumed = false;
  auto task = spawn(*queue, run([&]() -> asio::awaitable<void> {
    co_await sleepFor(1s);
    resumed = true;
  }));
  // Lets the coroutine reach its sleep, so the queue is destroyed with a timer still pending.
  queue->runUntilIdle();
  queue.reset();
  EXPECT_FALSE(resumed);
  ASSERT_TRUE(task.isDone());
  EXPECT_TRUE(isAborted(errorOf(task)));
  // The handle outlives both the task's end and its queue, and cancelling then must have no
  // effect.
  task.cancel();
}

TEST(CoroutineTest, CompletionForADestroyedQueueIsDropped) {
  // The completion and the handle outlive the queue, which is destroyed at the end of the inner
  // block while the coroutine still waits.
  OnceCompletion<int> completion;
  bool resumed = false;
  TaskHandle<void> task;
  {
    ManualQueue queue;
    task = spawn(queue, run([&]() -> asio::awaitable<void> {
                   co_await completion.wait();
                   resumed = true;
                 }));
    queue.runUntilIdle();
  }
  // Still the first result, so it is accepted even though its waiter is gone.
  EXPECT_TRUE(completion.complete(1));
  EXPECT_FALSE(resumed);
  EXPECT_TRUE(task.isDone());
}

TEST(OnceCompletionTest, FirstOfManyRacingThreadsDecides) {
  constexpr int parties = 8;
  for (int round = 0; round < 50; ++round) {
    OnceCompletion<int> completion;
    // Holds the threads until all eight have arrived, so their calls come as close together as
    // possible.
    std::barrier start(parties);
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < parties; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        // Odd threads offer a value and even ones an error, so both kinds compete for the single
        // win.
        bool won = i % 2 ? completion.complete(i) : completion.fail(std::make_exception_ptr(std::runtime_error("x")));
        if (won) ++winners;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners, 1);
    EXPECT_TRUE(completion.isDone());
  }
}

TEST(OnceCompletionTest, WaitersOnSeveralQueuesAllSeeTheFirstResult) {
  ManualQueue a("a"), b("b");
  OnceCompletion<int> completion;
  auto onA = spawn(a, completion.wait());
  auto onB = spawn(b, completion.wait());
  a.runUntilIdle();
  b.runUntilIdle();
  // onA and onB are already waiting when the result arrives, early's queue has not been drained
  // since its spawn, and late is spawned afterwards. All four must see 5, not the 6 that follows
  // it.
  auto early = spawn(a, completion.wait());
  std::thread([&] {
    completion.complete(5);
    completion.complete(6);
  }).join();
  auto late = spawn(b, completion.wait());
  a.runUntilIdle();
  b.runUntilIdle();
  for (const auto* task : {&onA, &onB, &early, &late}) {
    ASSERT_TRUE(task->isDone());
    EXPECT_EQ(task->result(), 5);
  }
}

TEST(OnceCompletionTest, CancelledWaitLeavesTheCompletionOpen) {
  ManualQueue queue;
  OnceCompletion<void> completion;
  auto waiter = spawn(queue, completion.wait());
  queue.runUntilIdle();
  waiter.cancel();
  queue.runUntilIdle();
  ASSERT_TRUE(waiter.isDone());
  // Unlike sleepFor, a cancelled wait() throws. It ends only this waiter, so the complete() below
  // still counts as the first.
  EXPECT_TRUE(isAborted(errorOf(waiter)));
  EXPECT_FALSE(completion.isDone());
  EXPECT_TRUE(completion.complete());
}

}  // namespace
}  // namespace tarnwick
