/*
 * Runs the main-thread queue against a real Qt application whose event loop the tests turn by
 * hand, since nothing here calls exec(). A posted task therefore stays pending until a test spins
 * the loop or calls runUntilQuiet, which lets a test set up its posts first and then watch them
 * run. Checks that something never happens spin for a fixed time before looking. Timing checks
 * leave wide upper bounds, because a busy machine can delay a task but must not run it early.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "Base/Coroutines.h"
#include "Base/TaskHandle.h"
#include "TarnwickHost/Interface/MainLoopQueue.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// Qt allows one application object per process, so the tests share this one, built on first use.
// It keeps references to argc and argv, which are static for that reason.
QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "MainLoopQueueTests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Runs the loop until `done` holds or five seconds pass.
template <typename Done>
bool spinUntil(Done done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // Asks once more after the loop, so a condition met by the very last events still counts as
  // success.
  return done();
}

// Keeps the loop turning for the whole time, to give a task that should not run the chance to do
// so.
void spinFor(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class MainLoopQueueTest : public ::testing::Test {
 protected:
  // The application has to exist before a test body creates its queue.
  void SetUp() override { application(); }
};

TEST_F(MainLoopQueueTest, TasksFromAnyThreadRunOnTheMainThreadInPostingOrder) {
  MainLoopQueue queue("TarnwickHost.main");
  EXPECT_EQ(queue.label(), "TarnwickHost.main");
  std::vector<int> seen;
  std::atomic<bool> offMainThread{false};
  const auto mainThread = std::this_thread::get_id();
  // Nothing runs yet, as the loop is not turning. These 100 are queued before the second thread
  // starts, which fixes the order for all 300.
  for (int i = 0; i < 100; ++i) queue.post([&, i] { seen.push_back(i); });
  std::thread poster([&] {
    EXPECT_FALSE(queue.isCurrent());  // another thread is never the main loop
    for (int i = 100; i < 300; ++i)
      queue.post([&, i] {
        // Recorded in an atomic flag and checked at the end, as a task on the wrong thread would
        // write it from there.
        if (std::this_thread::get_id() != mainThread || !queue.isCurrent()) offMainThread = true;
        seen.push_back(i);
      });
  });
  poster.join();
  // The queue runs at most 64 tasks per drain, so 300 tasks need at least five, and the order has
  // to survive the breaks between them.
  ASSERT_TRUE(spinUntil([&] { return seen.size() == 300; }));
  for (int i = 0; i < 300; ++i) ASSERT_EQ(seen[i], i);
  EXPECT_FALSE(offMainThread.load());
  EXPECT_TRUE(queue.isCurrent());  // main-thread code outside a task counts as on the queue
}

TEST_F(MainLoopQueueTest, DelayedTasksWaitOnTheSteadyClockAndCancelledOnesNeverRun) {
  MainLoopQueue queue("TarnwickHost.main");
  std::vector<int> order;
  std::vector<std::chrono::steady_clock::duration> waited;
  const auto start = std::chrono::steady_clock::now();
  // The id is copied into the inner lambda because the parameter is gone once note returns; the
  // vectors and the start time outlive the tasks and are captured by reference.
  auto note = [&](int id) {
    return [&, id] {
      order.push_back(id);
      waited.push_back(std::chrono::steady_clock::now() - start);
    };
  };
  // Posted in the reverse of the expected order, so the due time has to decide and not the order
  // of posting.
  queue.postAfter(120ms, note(3));
  queue.postAfter(40ms, note(2));
  auto cancelled = queue.postAfter(60ms, note(99));
  queue.post(note(1));
  cancelled.cancel();
  ASSERT_TRUE(spinUntil([&] { return order.size() == 3; }));
  spinFor(100);  // the cancelled task's time passes
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  // Entries follow the order of running, so index 1 belongs to the 40 ms task and index 2 to the
  // 120 ms one.
  EXPECT_GE(waited[1], 40ms);
  EXPECT_GE(waited[2], 120ms);
}

TEST_F(MainLoopQueueTest, CoroutinesSleepOnItAndResumeOnTheMainThread) {
  MainLoopQueue queue("TarnwickHost.main");
  const auto mainThread = std::this_thread::get_id();
  // The lambda captures nothing and takes what it needs as parameters: the lambda object is
  // destroyed at the end of this statement, while the coroutine frame keeps its parameters across
  // the sleep.
  auto task = spawn(queue, [](const MainLoopQueue& on, std::thread::id expected) -> asio::awaitable<int> {
    const auto start = std::chrono::steady_clock::now();
    const auto slept = co_await sleepFor(30ms);
    const bool onMain = on.isCurrent() && std::this_thread::get_id() == expected;
    // The conditional binds last, so the result is 1 only if the sleep ran its course, resumed on
    // the queue's thread and lasted the full 30 ms.
    co_return slept == SleepResult::elapsed&& onMain&& std::chrono::steady_clock::now() - start >= 30ms ? 1 : 0;
  }(queue, mainThread));
  ASSERT_TRUE(spinUntil([&] { return task.isDone(); }));
  EXPECT_EQ(task.result(), 1);
}

TEST_F(MainLoopQueueTest, DestroyedQueueDropsPendingAndLaterTasksAndItsAnchorStopsPosting) {
  bool ran = false;
  std::shared_ptr<QueueAnchor> anchor;
  {
    MainLoopQueue queue("TarnwickHost.main");
    anchor = queue.anchor();
    queue.post([&] { ran = true; });
    queue.postAfter(1ms, [&] { ran = true; });
  }
  // The anchor outlives the queue and must refuse the task by returning false.
  EXPECT_FALSE(anchor->post([&] { ran = true; }));
  spinFor(50);
  EXPECT_FALSE(ran);
}

TEST_F(MainLoopQueueTest, AfterTheLoopTasksRunUntilAQuietSpellOrTheLimit) {
  MainLoopQueue queue("TarnwickHost.main");
  std::atomic<int> ran{0};
  // Work ending on another thread posts back twice, 50 ms apart.
  std::thread worker([&] {
    std::this_thread::sleep_for(20ms);
    queue.post([&] { ++ran; });
    std::this_thread::sleep_for(50ms);
    queue.post([&] { ++ran; });
  });
  const auto start = std::chrono::steady_clock::now();
  // The posts arrive after about 20 and 70 ms. The 50 ms gap is shorter than the quiet time of 200
  // ms, so the wait spans both and ends near 270 ms, far from the 5 s limit.
  queue.runUntilQuiet(200ms, 5s);
  worker.join();
  EXPECT_EQ(ran.load(), 2);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  // A task that keeps coming back ends at the limit.
  std::function<void()> again = [&] { queue.postAfter(10ms, again); };
  // Comes back every 10 ms, so 200 ms of quiet never occur and only the 300 ms limit can end the
  // call.
  queue.post(again);
  const auto busy = std::chrono::steady_clock::now();
  queue.runUntilQuiet(200ms, 300ms);
  const auto took = std::chrono::steady_clock::now() - busy;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 2s);
  // One more repeat is still waiting; it is dropped here while the function it refers to still
  // exists.
  queue.close();
}

TEST_F(MainLoopQueueTest, ClosingDestroysPendingTasksAtOnceAndDropsLaterOnes) {
  MainLoopQueue queue("TarnwickHost.main");
  auto held = std::make_shared<int>(0);
  bool ran = false;
  // Each task holds its own copy of the pointer, so the use count shows whether the task still
  // exists: three before closing, one after.
  queue.post([held, &ran] { ran = true; });
  queue.postAfter(1h, [held, &ran] { ran = true; });
  queue.close();
  EXPECT_EQ(held.use_count(), 1);  // both tasks are gone, not just waiting
  queue.post([held, &ran] { ran = true; });
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_FALSE(queue.anchor()->post([&] { ran = true; }));
  spinFor(50);
  EXPECT_FALSE(ran);
}

TEST_F(MainLoopQueueTest, ATaskMayDestroyItsOwnQueue) {
  auto queue = std::make_unique<MainLoopQueue>("TarnwickHost.main");
  bool after = false;
  // The queue is destroyed from inside its own drain. The delivery in progress keeps the state
  // alive until the call returns, and the context object is then deleted later, not under the
  // running call. The second task was already due and must still be dropped.
  queue->post([&] { queue.reset(); });
  queue->post([&] { after = true; });
  ASSERT_TRUE(spinUntil([&] { return queue == nullptr; }));
  spinFor(50);
  EXPECT_FALSE(after);
}

}  // namespace
}  // namespace tarnwick
