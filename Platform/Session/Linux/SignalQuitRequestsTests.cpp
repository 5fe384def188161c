// Real SIGTERM and SIGINT reach the observer as quit requests on its queue;
// the signals' previous handling comes back afterwards.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>

#include "Base/ThreadQueue.h"
#include "Platform/Session/Linux/SignalQuitRequests.h"
#include "tests/Support/ChildProcess.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;

TEST(SignalQuitRequests, TermAndIntBecomeQuitRequestsOnTheQueue) {
  ::signal(SIGTERM, SIG_IGN);
  {
    ThreadQueue queue("quit");
    SignalQuitRequests requests;
    EXPECT_THROW(SignalQuitRequests(), std::logic_error);
    std::atomic<int> quits{0};
    std::atomic<bool> onQueue{true};
    requests.observe(queue, [&] {
      onQueue = onQueue && queue.isCurrent();
      ++quits;
    });
    for (const int signal : {SIGTERM, SIGINT}) {
      const int before = quits;
      ASSERT_EQ(::kill(::getpid(), signal), 0);
      EXPECT_TRUE(waitUntil([&] { return quits > before; }, 5s)) << strsignal(signal);
    }
    EXPECT_TRUE(onQueue);
  }
  struct sigaction restored {};
  ::sigaction(SIGTERM, nullptr, &restored);
  EXPECT_EQ(restored.sa_handler, SIG_IGN);
  ::signal(SIGTERM, SIG_DFL);
}

}  // namespace
}  // namespace tarnwick
