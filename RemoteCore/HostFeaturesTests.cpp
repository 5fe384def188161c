#include <gtest/gtest.h>

#include "RemoteCore/HostFeatures.h"
#include "RemoteCore/HostProtocol.h"

namespace tarnwick {
namespace {

TEST(HostProtocol, AcceptsMinimumAndNewerVersions) {
  for (std::uint16_t v : {0, 1, 2}) EXPECT_FALSE(HostProtocol::isCompatible(v)) << v;
  for (std::uint16_t v : {3, 4, 65535}) EXPECT_TRUE(HostProtocol::isCompatible(v)) << v;
}

TEST(HostFeatures, RawValueKeepsUnnamedBits) {
  HostFeatures all(0xFFFFFFFFu);
  EXPECT_EQ(all.rawValue, 0xFFFFFFFFu);
  EXPECT_TRUE(all.contains(HostFeatures::macSetupItems));
}

TEST(HostFeatures, NegotiationIsTheIntersection) {
  const HostFeatures offer{HostFeatures::magnifyGestures, HostFeatures::notices, HostFeatures::macSetupItems};
  // A hello without a feature field counts as the empty set.
  EXPECT_TRUE(HostFeatures::negotiated(offer, HostFeatures{}).isEmpty());
  // Every bit requested: exactly the offer, unnamed bits dropped.
  EXPECT_EQ(HostFeatures::negotiated(offer, HostFeatures(0xFFFFFFFFu)), offer);
  // Asking for Opus alone negotiates Opus alone when it is offered.
  const HostFeatures withSound = offer | HostFeatures::macSound | HostFeatures::opusAudio;
  EXPECT_EQ(HostFeatures::negotiated(withSound, HostFeatures::opusAudio), HostFeatures::opusAudio);
}

TEST(HostFeatures, SetOperations) {
  HostFeatures s{HostFeatures::camera, HostFeatures::hevc};
  s.insert(HostFeatures::notices);
  s.remove(HostFeatures::camera);
  EXPECT_EQ(s.rawValue, 0x404u);
  EXPECT_TRUE(HostFeatures::hevc.isSubset(s));
  EXPECT_TRUE(s.isDisjoint(HostFeatures::camera));
  EXPECT_EQ((s ^ HostFeatures::hevc), HostFeatures::notices);
  EXPECT_EQ((s - HostFeatures::notices), HostFeatures::hevc);
}

}  // namespace
}  // namespace tarnwick
