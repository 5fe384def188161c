// The camera extension's state through its requests and their answers.
#include <gtest/gtest.h>

#include "Base/ManualQueue.h"
#include "Platform/Extensions/Fake/ScriptedExtensionRequests.h"
#include "TarnwickHost/Bridging/CameraExtension.h"

namespace tarnwick {
namespace {

using Kind = CameraExtension::State::Kind;
using State = CameraExtension::State;

// Drives the extension against scripted requests: a test submits through onMain, then plays the
// system by calling the newest delegate itself. The queue runs by hand, so each step is complete
// before the next expectation.
class CameraExtensionTest : public ::testing::Test {
 protected:
  // Each extension made here shares the fixture's requests_ and log_, which keep growing across
  // instances. Tests that make several therefore look at the last entry, not the first.
  std::unique_ptr<CameraExtension> make() {
    return std::make_unique<CameraExtension>(main_, requests_, "org.tarnwick.host",
                                             [this](std::string_view line) { log_.emplace_back(line); });
  }
  // Runs `step` on the main queue, as every call to the manager is made.
  void onMain(const std::function<void()>& step) {
    main_.post([&] { step(); });
    // Draining the queue before returning matters twice: the posted lambda refers to `step`, and
    // the caller checks results straight away.
    main_.runUntilIdle();
  }

  ManualQueue main_;
  ScriptedExtensionRequests requests_;
  std::vector<std::string> log_;
};

// Construction alone submits nothing. The identifier expected below shows the suffix added to the
// application's: "org.tarnwick.host" becomes "org.tarnwick.host.camera".
TEST_F(CameraExtensionTest, StartsOffUntilAnActivationIsSubmitted) {
  auto camera = make();
  EXPECT_EQ(camera->state(), State::of(Kind::off));
  EXPECT_FALSE(camera->setupHint());
  onMain([&] { camera->activate(); });
  EXPECT_EQ(camera->state(), State::of(Kind::activating));
  ASSERT_EQ(requests_.submissions.size(), 1u);
  EXPECT_TRUE(requests_.submissions[0].activation);
  EXPECT_EQ(requests_.submissions[0].identifier, "org.tarnwick.host.camera");
}

// Each row pairs a direction with one answer, because the same answer means different things:
// requestDidFinish(true) gives a failure with a restart message when installing, but off when
// removing. Likewise notFound fails an installation and completes a removal, though both log the
// failure line.
TEST_F(CameraExtensionTest, AnswersMoveTheStateAndAreLogged) {
  struct Case {
    const char* name;
    bool removing;
    std::function<void(ExtensionRequestDelegate&)> answer;
    State state;
    std::string logLine;
  };
  const std::vector<Case> cases = {
      {"installed", false, [](auto& d) { d.requestDidFinish(false); }, State::of(Kind::active),
       "Camera extension active"},
      {"installs after restart", false, [](auto& d) { d.requestDidFinish(true); },
       State::failed("Restart this Mac to finish installing the camera."), "Camera extension installs after a restart"},
      {"needs approval", false, [](auto& d) { d.requestNeedsUserApproval(); }, State::of(Kind::needsApproval),
       "Camera extension needs approval in System Settings"},
      {"install failed", false, [](auto& d) { d.requestDidFail(ExtensionRequestError::notFound, "Gone"); },
       State::failed("Gone"), "Camera extension request failed: Gone"},
      {"removed", true, [](auto& d) { d.requestDidFinish(false); }, State::of(Kind::off), "Camera extension removed"},
      {"removed after restart", true, [](auto& d) { d.requestDidFinish(true); }, State::of(Kind::off),
       "Camera extension is removed after a restart"},
      {"removing what is not there", true,
       [](auto& d) { d.requestDidFail(ExtensionRequestError::notFound, "Not installed"); }, State::of(Kind::off),
       "Camera extension request failed: Not installed"},
      {"removal failed", true, [](auto& d) { d.requestDidFail(ExtensionRequestError::failed, "Busy"); },
       State::failed("Busy"), "Camera extension request failed: Busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto camera = make();
    onMain([&] { c.removing ? camera->deactivate() : camera->activate(); });
    // Checked before the answer is played, since this flag is what the answer handlers branch on.
    EXPECT_EQ(camera->isRemoving(), c.removing);
    onMain([&] { c.answer(*requests_.last()); });
    EXPECT_EQ(camera->state(), c.state);
    EXPECT_EQ(log_.back(), c.logLine);
  }
}

TEST_F(CameraExtensionTest, OnlyTheNewestRequestsAnswersCount) {
  auto camera = make();
  onMain([&] { camera->activate(); });
  auto first = requests_.submissions[0].delegate;
  onMain([&] { camera->deactivate(); });
  // The extension held the only lasting reference to the first delegate, so submitting the removal
  // destroyed it and no late answer can arrive through it.
  EXPECT_TRUE(first.expired());
  onMain([&] { requests_.last()->requestDidFinish(false); });
  EXPECT_EQ(camera->state(), State::of(Kind::off));
}

// Follows one request through several answers; its delegate stays connected after a failure, so
// the final success still counts.
TEST_F(CameraExtensionTest, SetupHintsAndQuietRepeats) {
  auto camera = make();
  int changes = 0;
  auto token = camera->observe([&] { ++changes; });
  onMain([&] { camera->activate(); });
  onMain([&] { requests_.last()->requestNeedsUserApproval(); });
  EXPECT_EQ(camera->setupHint(),
            "On the Mac, turn on Tarnwick Host in System Settings › General › Login Items & Extensions › Camera "
            "Extensions.");
  onMain([&] { requests_.last()->requestDidFail(ExtensionRequestError::failed, "No"); });
  // Three changes so far: activating, needsApproval and failed. The second identical failure
  // equals the stored state, message included, so the count must stay at 3.
  const int before = changes;
  onMain([&] { requests_.last()->requestDidFail(ExtensionRequestError::failed, "No"); });
  EXPECT_EQ(changes, before);
  EXPECT_EQ(camera->setupHint(), "The Mac couldn't install the camera: No");
  onMain([&] { requests_.last()->requestDidFinish(false); });
  // Active has no hint, and the earlier failure's message must not linger.
  EXPECT_FALSE(camera->setupHint());
}

}  // namespace
}  // namespace tarnwick
