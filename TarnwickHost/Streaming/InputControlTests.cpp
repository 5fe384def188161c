// The injector as the session's control sees it, owning its sink: the
// target the session sets is the one input maps to, and releaseAll lifts
// held keys.

#include <gtest/gtest.h>

#include "Platform/Input/Fake/FakeWindowList.h"
#include "Platform/Input/Fake/RecordingInputEventSink.h"
#include "TarnwickHost/Streaming/InputInjector.h"

namespace tarnwick {
namespace {

TEST(InputControl, MapsToTheTargetAndReleasesWhatIsHeld) {
  auto owned = std::make_unique<RecordingInputEventSink>();
  RecordingInputEventSink& sink = *owned;
  FakeWindowList windows;
  InputInjector injector(std::move(owned), windows, [](std::uint32_t id) {
    return id == 7 ? GlobalRect{100, 0, 1000, 800} : GlobalRect{};
  });
  control::InputControl& input = injector;
  input.setTarget(7, 2000);  // two video pixels a point
  input.pointer(400, 200, {});
  const auto moves = sink.only<MouseEvent>();
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].location.x, 300);
  EXPECT_EQ(moves[0].location.y, 100);

  input.key(0x61, true);
  input.releaseAll();
  const auto keys = sink.only<KeyEvent>();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_TRUE(keys[0].isDown);
  EXPECT_FALSE(keys[1].isDown);
}

}  // namespace
}  // namespace tarnwick
