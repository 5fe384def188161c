/*
 * Checks which reports reach the handler and which are only recorded, using a ManualQueue so that
 * delivery happens at a chosen moment. The step numbers show exactly which reports were delivered
 * and which one was kept last.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Base/ManualQueue.h"
#include "Base/ReportedState.h"

namespace tarnwick {
namespace {

struct State {
  enum class Kind { setup, running, cancelled };
  Kind kind = Kind::setup;
  int step = 0;
  friend bool operator==(const State&, const State&) = default;
};

struct Reports {
  ReportedState<State> states;
  std::vector<State> seen;
  Reports() {
    // The handler captures this, so a Reports object must stay in place while a delivery can still
    // run.
    states.setHandler([this](const State& s) { seen.push_back(s); });
  }
};

TEST(ReportedState, DeliversOnTheStartQueueOnlyAndStopsAtCancelled) {
  Reports r;
  ManualQueue queue;
  r.states.report({State::Kind::setup, 1});  // before start: recorded, not delivered
  ASSERT_TRUE(r.states.start(queue));
  EXPECT_FALSE(r.states.start(queue));
  r.states.report({State::Kind::running, 2});
  r.states.report({State::Kind::cancelled, 3});
  // Ignored because step 3 has already cancelled the state, even though steps 2 and 3 still wait
  // in the queue.
  r.states.report({State::Kind::running, 4});
  EXPECT_TRUE(r.seen.empty());  // handlers run as tasks of the queue
  queue.runUntilIdle();
  EXPECT_EQ(r.seen, (std::vector<State>{{State::Kind::running, 2}, {State::Kind::cancelled, 3}}));
  EXPECT_EQ(r.states.current(), (State{State::Kind::cancelled, 3}));
  EXPECT_TRUE(r.states.isCancelled());
}

TEST(ReportedState, CancelledBeforeStartNeverStartsAndAGoneQueueDropsReports) {
  Reports cancelledFirst;
  ManualQueue queue;
  // Takes the state out of setup, so start() refuses and sets no anchor.
  cancelledFirst.states.report({State::Kind::cancelled, 1});
  EXPECT_FALSE(cancelledFirst.states.start(queue));
  EXPECT_EQ(cancelledFirst.states.anchor(), nullptr);

  Reports outlived;
  {
    // The anchor outlives this queue but is retired with it, so the later report is recorded
    // without being delivered.
    ManualQueue gone;
    ASSERT_TRUE(outlived.states.start(gone));
  }
  outlived.states.report({State::Kind::running, 2});  // dropped, not run on a freed queue
  EXPECT_TRUE(outlived.seen.empty());
  EXPECT_EQ(outlived.states.current(), (State{State::Kind::running, 2}));
}

}  // namespace
}  // namespace tarnwick
