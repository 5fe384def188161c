#include "TarnwickHost/Interface/MainLoopQueue.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "Base/TaskSchedule.h"

namespace tarnwick {

namespace {
// Depth of calls delivered by the loop to a queue's context object on this thread.
thread_local int deliveries = 0;

// Runs `call` on the state, if it still exists, as one delivery.
template <typename State, typename Call>
void deliver(const std::weak_ptr<State>& weak, Call call) {
  ++deliveries;
  if (auto state = weak.lock()) call(*state);
  --deliveries;
}
}  // namespace

// Shared with the calls queued on the loop, which may arrive after the queue
// is gone; `context` and `timer` are touched on the main thread only.
struct MainLoopQueue::State : std::enable_shared_from_this<State> {
  State() {
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
  }
  // A task that destroys the queue ends inside a call delivered to `context`,
  // which must then outlive that call; a post racing the destruction may
  // release the state on its own thread.
  ~State() {
    if (deliveries > 0 || QThread::currentThread() != context->thread())
      context->deleteLater();
    else
      delete context;
  }

  // Asks the loop for a drain unless one is already pending; any thread.
  void wake() {
    if (drainPending.exchange(true)) return;
    QMetaObject::invokeMethod(
        context, [weak = weak_from_this()] { deliver(weak, [](State& state) { state.drain(); }); },
        Qt::QueuedConnection);
  }

  // On the main thread: a bounded batch of ready tasks, so the loop's own
  // events (input, painting) get their turn, then the timer for the next due one.
  void drain() {
    drainPending = false;
    constexpr int batch = 64;
    int ran = 0;
    while (ran < batch && schedule->runNext(std::chrono::steady_clock::now())) ++ran;
    if (ran == batch)
      wake();
    else
      arm();
  }

  void arm() {
    const auto due = schedule->nextDue();
    if (!due) {
      timer->stop();
      return;
    }
    // Rounded up: a timer that fires early only arms again.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
    timer->start(std::max<std::chrono::milliseconds>(wait, std::chrono::milliseconds(0)));
  }

  QObject* context = new QObject;
  QTimer* timer = new QTimer(context);
  std::atomic<bool> drainPending{false};
  std::shared_ptr<TaskSchedule> schedule;
};

MainLoopQueue::MainLoopQueue(std::string label) : label_(std::move(label)), state_(std::make_shared<State>()) {
  state_->schedule = std::make_shared<TaskSchedule>(*this, [weak = std::weak_ptr<State>(state_)] {
    if (auto state = weak.lock()) state->wake();
  });
  QObject::connect(state_->timer, &QTimer::timeout, state_->context,
                   [weak = std::weak_ptr<State>(state_)] { deliver(weak, [](State& state) { state.drain(); }); });
}

MainLoopQueue::~MainLoopQueue() { close(); }

void MainLoopQueue::runUntilQuiet(Duration quiet, Duration limit) {
  const auto start = std::chrono::steady_clock::now();
  auto last = start;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now - start >= limit || now - last >= quiet) return;
    if (state_->schedule->runNext(now))
      last = std::chrono::steady_clock::now();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void MainLoopQueue::close() {
  retire();
  state_->schedule->close();
  state_->timer->stop();
}

void MainLoopQueue::post(Task task) { state_->schedule->post(std::move(task)); }

DelayedTask MainLoopQueue::postAfter(Duration delay, Task task) {
  return state_->schedule->postAt(std::chrono::steady_clock::now() + delay, std::move(task));
}

bool MainLoopQueue::isCurrent() const {
  if (TaskSchedule::current() == this) return true;
  const auto* app = QCoreApplication::instance();
  return TaskSchedule::current() == nullptr && app && QThread::currentThread() == app->thread();
}

}  // namespace tarnwick
