// The desktop monitor over the GNOME clipboard on a private headless mutter:
// what Wayland programs copy reaches the device, an item a password manager
// marks does not, and what the device wrote is pasted on the desktop but not
// sent back. The monitor runs in virtual time; the clipboard is real.
#include <gtest/gtest.h>

#include "Base/ManualQueue.h"
#include "Platform/Cursor/Fake/FakeCursorSource.h"
#include "Platform/Network/Fake/FakeNetworkInterfaces.h"
#include "Platform/Pasteboard/Linux/Gnome/MutterPasteboard.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "RemoteCore/Testing/SentMessages.h"
#include "TarnwickHost/DesktopSync/DesktopMonitor.h"
#include "tests/Support/MutterDesktopClient.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::sent;

class DesktopMonitorGnomeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { desktop_ = new testing::PrivateGnomeDesktop(); }
  static void TearDownTestSuite() { delete desktop_; }
  void SetUp() override {
    std::string error;
    pasteboard_ = MutterPasteboard::open(error);
    ASSERT_TRUE(pasteboard_) << error;
    services_ = std::make_unique<DesktopMonitor::Services>(DesktopMonitor::Services{
        main_, images_, *pasteboard_, cursor_, settings_,
        [](std::uint32_t) {
          return GlobalRect{0, 0, 1280, 720};
        },
        [](const std::vector<std::uint8_t>&) { return std::optional<std::vector<std::uint8_t>>(); },
        [this](std::string_view line) { log_.emplace_back(line); }});
    channel_ = MessageChannel::make(connection_, settings_, interfaces_, std::make_shared<ManualQueue>());
    monitor_ = std::make_shared<DesktopMonitor>(*services_, channel_, 1, 1280, true, true);
    monitor_->lastChangeCount = pasteboard_->changeCount();
    monitor_->start();
  }
  void TearDown() override {
    if (monitor_) monitor_->stop();
  }

  bool shows(const std::string& wireType) {
    const auto types = pasteboard_->types();
    return std::find(types.begin(), types.end(), wireType) != types.end();
  }
  std::size_t loggedAsPrivate() const {
    return std::size_t(
        std::count(log_.begin(), log_.end(), "Not syncing a clipboard item marked as private (e.g. a password)"));
  }
  // Waits for the clipboard to hold the new item, then runs the monitor's
  // clipboard checks until `handled` holds, for at most ten seconds: a busy
  // machine may show the item before the last of its owner's changes.
  void afterTheClipboardHolds(const std::function<bool()>& item, const std::function<bool()>& handled) {
    ASSERT_TRUE(testing::waitUntil(item, 10s));
    testing::waitUntil(
        [&] {
          main_.advance(seconds(DesktopMonitor::timerInterval * DesktopMonitor::clipboardCheckEvery + 1e-6));
          images_.runUntilIdle();
          return handled();
        },
        10s);
  }

  static testing::PrivateGnomeDesktop* desktop_;
  ManualQueue main_;
  ManualQueue images_{main_.manualClock(), "images"};
  std::unique_ptr<MutterPasteboard> pasteboard_;
  FakeCursorSource cursor_;
  MemorySettingsStore settings_;
  FakeNetworkInterfaces interfaces_;
  std::vector<std::string> log_;
  std::unique_ptr<DesktopMonitor::Services> services_;
  std::shared_ptr<FakeConnection> connection_ = std::make_shared<FakeConnection>();
  std::shared_ptr<MessageChannel> channel_;
  std::shared_ptr<DesktopMonitor> monitor_;
  testing::TemporaryFolder folder_{"DesktopMonitorGnome"};
  testing::ChildProcess owner_;
};

testing::PrivateGnomeDesktop* DesktopMonitorGnomeTest::desktop_ = nullptr;

TEST_F(DesktopMonitorGnomeTest, CopiedTextAndImagesAreSentAndAMarkedItemIsNot) {
  owner_ = testing::waylandProgramCopies(folder_, "text/plain;charset=utf-8", "copied on the desktop");
  afterTheClipboardHolds([&] { return pasteboard_->text() == std::optional<std::string>("copied on the desktop"); },
                         [&] { return !sent<HostMessage::Clipboard>(*connection_).empty(); });
  const auto texts = sent<HostMessage::Clipboard>(*connection_);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].text, "copied on the desktop");

  desktop_->client.offer({"text/plain;charset=utf-8", "x-kde-passwordManagerHint"});
  afterTheClipboardHolds([&] { return shows("x-kde-passwordManagerHint"); }, [&] { return loggedAsPrivate() > 0; });
  EXPECT_EQ(sent<HostMessage::Clipboard>(*connection_).size(), 1u);
  EXPECT_EQ(loggedAsPrivate(), 1u);

  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(100'000, '\x07');
  owner_ = testing::waylandProgramCopies(folder_, "image/png", png);
  afterTheClipboardHolds([&] { return shows(std::string(Pasteboard::pngType)); },
                         [&] { return !sent<HostMessage::ClipboardImage>(*connection_).empty(); });
  const auto chunks = sent<HostMessage::ClipboardImage>(*connection_);
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks[0].chunk.type, "public.png");
  EXPECT_EQ(chunks[0].chunk.totalBytes, std::int64_t(png.size()));
}

TEST_F(DesktopMonitorGnomeTest, WhatTheDeviceWroteIsPastedOnTheDesktopAndNotSentBack) {
  // As the clipboard writers do: write, then tell the monitor the count.
  pasteboard_->setText("from the device");
  monitor_->lastChangeCount = pasteboard_->changeCount();
  EXPECT_EQ(testing::waylandProgramPastes(folder_, "text/plain;charset=utf-8"), "from the device");
  main_.advance(seconds(DesktopMonitor::timerInterval * DesktopMonitor::clipboardCheckEvery * 3));
  EXPECT_TRUE(sent<HostMessage::Clipboard>(*connection_).empty());
}

}  // namespace
}  // namespace tarnwick
