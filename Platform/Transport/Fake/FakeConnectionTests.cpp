/*
 * Runs one pair of fake connections through a whole exchange on a manual queue: start, a batched
 * send with held completions, a receive on the other end, then cancel. Callbacks run when the test
 * drains the queue, so each drain comes before the checks that depend on it.
 */
#include <gtest/gtest.h>

#include "Base/ManualQueue.h"
#include "Platform/Transport/Fake/FakeConnection.h"

namespace tarnwick {
namespace {

TEST(FakeConnectionTest, PairCarriesBytesHoldsCompletionsAndEndsThePeerStream) {
  ManualQueue queue;
  auto [a, b] = FakeConnection::makePair();
  a->start(queue);
  b->start(queue);
  queue.runUntilIdle();
  ASSERT_EQ(a->state().kind, ConnectionState::Kind::ready);

  a->holdCompletions(true);
  int completed = 0;
  // Named capture: clang 14 cannot capture a structured binding.
  a->batch([&, &a = a] {
    // Asks for no completion, so just the second send is held.
    a->send(ByteBuffer::copy("head"), SendContext::defaultMessage, nullptr);
    a->send(ByteBuffer::copy("body"), SendContext::defaultMessage, [&](std::optional<TransportError> e) {
      EXPECT_FALSE(e);
      ++completed;
    });
  });
  std::optional<ReceivedData> got;
  // Needs both 4-byte sends: 4 + 4 = 8.
  b->receive(8, 8, [&](ReceivedData r) { got = std::move(r); });
  queue.runUntilIdle();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, ByteBuffer::copy("headbody"));
  EXPECT_EQ(completed, 0);
  EXPECT_EQ(a->heldCompletionCount(), 1u);
  a->releaseCompletions();
  queue.runUntilIdle();
  EXPECT_EQ(completed, 1);
  ASSERT_EQ(a->sent().size(), 2u);
  EXPECT_EQ(a->sent()[0].batch, 1);
  EXPECT_EQ(a->sent()[1].batch, 1);

  EXPECT_EQ(*a->exportKeyingMaterial("x", 32), *b->exportKeyingMaterial("x", 32));

  a->cancel();
  std::optional<ReceivedData> end;
  // No bytes are left, but the ended stream completes it below its minimum of 4.
  b->receive(4, 4, [&](ReceivedData r) { end = std::move(r); });
  queue.runUntilIdle();
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->endOfStream);
  EXPECT_EQ(a->state().kind, ConnectionState::Kind::cancelled);
}

}  // namespace
}  // namespace tarnwick
