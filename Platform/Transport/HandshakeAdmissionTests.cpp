#include <gtest/gtest.h>

#include <set>

#include "Platform/Transport/HandshakeAdmission.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using Ticket = HandshakeAdmission::Ticket;

class HandshakeAdmissionTest : public ::testing::Test {
 protected:
  // Admits from `source`; the connections in `spoken` have sent something.
  HandshakeAdmission::Decision admit(const std::string& source) {
    return admission.admit(source, [this](Ticket t) { return !spoken.contains(t); });
  }

  HandshakeAdmission admission{{6, 3, 1min}};
  std::set<Ticket> spoken;
  const TimePoint start = TimePoint() + 1h;
};

TEST_F(HandshakeAdmissionTest, OneSourceGetsNoMoreThanItsShareAndOthersStillGetIn) {
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(admit("10.0.0.9").admitted);
  const auto refused = admit("10.0.0.9");
  EXPECT_FALSE(refused.admitted);
  EXPECT_FALSE(refused.dropped);
  EXPECT_EQ(admission.handshaking("10.0.0.9"), 3u);
  EXPECT_TRUE(admit("10.0.0.2").admitted);
  EXPECT_EQ(admission.handshaking(), 4u);
}

TEST_F(HandshakeAdmissionTest, AFullTableDropsTheOldestSilentConnectionForTheNewcomer) {
  std::vector<Ticket> tickets;
  for (const char* source : {"a", "a", "b", "b", "c", "c"}) tickets.push_back(*admit(source).admitted);
  spoken = {tickets[0], tickets[2]};  // two have begun their handshake

  const auto first = admit("d");
  ASSERT_TRUE(first.admitted);
  EXPECT_EQ(first.dropped, tickets[1]);  // the oldest that has said nothing
  EXPECT_EQ(admission.handshaking(), 6u);
  EXPECT_EQ(admission.handshaking("a"), 1u);
  EXPECT_EQ(admit("d").dropped, tickets[3]);

  // With every place held by a connection that spoke, the newcomer is refused.
  spoken.insert(tickets.begin(), tickets.end());
  spoken.insert({*first.admitted, *first.admitted + 1});
  const auto last = admit("e");
  EXPECT_FALSE(last.admitted);
  EXPECT_FALSE(last.dropped);

  // A place freed (handshake done or closed) admits again; a dropped
  // ticket's later release changes nothing.
  admission.release(tickets[1]);
  EXPECT_EQ(admission.handshaking(), 6u);
  admission.release(tickets[0]);
  EXPECT_TRUE(admit("e").admitted);
}

TEST_F(HandshakeAdmissionTest, RefusalsAndDropsAreSummarisedAtOnceThenAtMostOncePerInterval) {
  EXPECT_EQ(admission.summary(start), std::nullopt);  // nothing to report
  EXPECT_EQ(admission.summaryDue(), std::nullopt);
  for (int i = 0; i < 5; ++i) admit("10.0.0.9");
  admit("10.0.0.8");
  admit("10.0.0.8");
  admit("10.0.0.8");
  admit("10.0.0.8");
  EXPECT_EQ(admission.summary(start),
            "Connections waiting for their handshake: refused 3 from addresses with 3 waiting already (2 from "
            "10.0.0.9)");
  for (int i = 0; i < 3; ++i) admit("x");  // full: the oldest silent ones go
  EXPECT_EQ(admission.summaryDue(), start + 1min);
  EXPECT_EQ(admission.summary(start + 59s), std::nullopt);
  EXPECT_EQ(admission.summary(start + 1min),
            "Connections waiting for their handshake: closed 3 that had sent nothing, for newer ones");
  EXPECT_EQ(admission.summary(start + 5min), std::nullopt);
  for (std::uint64_t t = 1; t < 20; ++t) spoken.insert(t);
  admit("y");
  admit("x");
  EXPECT_EQ(admission.summary(start + 5min),
            "Connections waiting for their handshake: refused 1 from addresses with 3 waiting already (1 from x); "
            "refused 1 with 6 waiting that had all sent something");
}

}  // namespace
}  // namespace tarnwick
