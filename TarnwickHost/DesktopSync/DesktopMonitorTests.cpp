// The desktop monitor in virtual time against a settable pointer, cursor and
// clipboard: what is sent when, and what is held back.
#include <gtest/gtest.h>

#include "Base/ManualQueue.h"
#include "Platform/Cursor/Fake/FakeCursorSource.h"
#include "Platform/Network/Fake/FakeNetworkInterfaces.h"
#include "Platform/Pasteboard/Fake/MemoryPasteboard.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "RemoteCore/Testing/SentMessages.h"
#include "TarnwickHost/DesktopSync/DesktopMonitor.h"

namespace tarnwick {
namespace {

using testing::sent;

class DesktopMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override { restart(1000, true); }

  // A monitor on a display 1000 points wide at (100, 0), streamed `videoWidth` pixels wide.
  void restart(std::int64_t videoWidth, bool images) {
    // The old monitor is stopped before it is replaced, so only the new one works on the shared
    // main_ queue. The new connection holds no messages yet, so counts taken after a restart begin
    // at zero.
    if (monitor_) monitor_->stop();
    connection_ = std::make_shared<FakeConnection>();
    channel_ = MessageChannel::make(connection_, settings_, interfaces_, std::make_shared<ManualQueue>());
    monitor_ = std::make_shared<DesktopMonitor>(services_, channel_, 7, videoWidth, true, images);
    monitor_->lastChangeCount = pasteboard_.changeCount();
    monitor_->start();
  }
  // The extra microsecond keeps rounding in the sum from leaving the last timer just short of due.
  // It is far below one interval, so it adds no tick of its own.
  void ticks(int n) { main_.advance(seconds(DesktopMonitor::timerInterval * n + 1e-6)); }
  // Runs to the next clipboard check.
  void untilClipboardCheck() {
    // At least one tick runs before the test, so a call made at tick 30 goes on to tick 60 instead
    // of returning at once.
    do ticks(1);
    while (monitor_->ticks() % DesktopMonitor::clipboardCheckEvery != 0);
  }
  std::size_t logged(const std::string& line) const { return std::count(log_.begin(), log_.end(), line); }

  // Four bytes per pixel, all of the same shade, with the hot spot at (1, 2). Another shade or
  // side makes a different picture to the monitor.
  static CursorPicture arrow(std::int64_t side, std::uint8_t shade = 200) {
    return CursorPicture{side, side, 1, 2, std::vector<std::uint8_t>(std::size_t(side * side * 4), shade)};
  }

  ManualQueue main_;
  // Shares main_'s clock but runs its own tasks, so a test can act between the queuing of an image
  // send and its start.
  ManualQueue images_{main_.manualClock(), "images"};
  MemoryPasteboard pasteboard_;
  FakeCursorSource cursor_;
  MemorySettingsStore settings_;
  FakeNetworkInterfaces interfaces_;
  std::vector<std::string> log_;
  DesktopMonitor::Services services_{main_,
                                     images_,
                                     pasteboard_,
                                     cursor_,
                                     settings_,
                                     [](std::uint32_t) {
                                       return GlobalRect{100, 0, 1000, 800};
                                     },
                                     [](const std::vector<std::uint8_t>& tiff) {
                                       auto png = tiff;
                                       png.insert(png.begin(), 'P');
                                       return std::optional(png);
                                     },
                                     [this](std::string_view l) { log_.emplace_back(l); }};
  std::shared_ptr<FakeConnection> connection_;
  std::shared_ptr<MessageChannel> channel_;
  // Declared last, so it is released first: the monitor keeps a reference to services_, which must
  // outlive it.
  std::shared_ptr<DesktopMonitor> monitor_;
};

// With 1000 points shown in 1000 pixels, x = 600.2 is 500.2 from the display's left edge and gives
// pixel 500; 600.4 gives 500 again and sends nothing, and 601 gives 501.
TEST_F(DesktopMonitorTest, ThePositionIsSentWhenItReachesAnotherVideoPixelClampedAtZero) {
  cursor_.location = CursorSource::Point{600.2, 300};
  ticks(1);
  cursor_.location = CursorSource::Point{600.4, 300.3};  // the same pixel
  ticks(1);
  cursor_.location = CursorSource::Point{601, 300};
  ticks(1);
  cursor_.location = CursorSource::Point{90, 10};  // left of the display
  ticks(1);
  // Both points left of the display are sent as 0, yet the second is sent too: a move is judged by
  // the position before clamping, here -10 and then -20.
  cursor_.location = CursorSource::Point{80, 10};
  ticks(1);
  const auto positions = sent<HostMessage::CursorPosition>(*connection_);
  EXPECT_EQ(positions, (std::vector<HostMessage::CursorPosition>{{500, 300}, {501, 300}, {0, 10}, {0, 10}}));
}

TEST_F(DesktopMonitorTest, CursorPicturesAreScaledSentOnceAndRefusedAbove256Pixels) {
  cursor_.cursor = arrow(130);
  // Four ticks hold exactly one look at the cursor's picture (cursorImageEvery).
  ticks(4);
  ASSERT_EQ(sent<HostMessage::CursorImage>(*connection_).size(), 1u);  // 130 × 130 at scale 1
  cursor_.cursor->hotspotX = 9;                                        // only the hot spot changed: not sent again
  ticks(4);
  EXPECT_EQ(sent<HostMessage::CursorImage>(*connection_).size(), 1u);

  // cursor_ still holds the 130-pixel arrow, which the new monitor has not sent, so only its
  // scaled size keeps it back.
  restart(2000, true);  // scale 2: 260 × 260 is too large
  ticks(8);
  EXPECT_TRUE(sent<HostMessage::CursorImage>(*connection_).empty());
  // At scale 2 the side of 32 becomes 64 and the hot spot (1, 2) becomes (2, 4). This also shows
  // that a refused picture doesn't stop the next one.
  cursor_.cursor = arrow(32, 90);
  ticks(4);
  const auto images = sent<HostMessage::CursorImage>(*connection_);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].width, 64);
  EXPECT_EQ(images[0].hotspotX, 2);
  EXPECT_EQ(images[0].hotspotY, 4);
  EXPECT_EQ(images[0].pixels.size(), 64u * 64 * 4);
}

TEST_F(DesktopMonitorTest, ClipboardTextUpToTheLimitIsSentAndWhatWasThereAtStartIsNot) {
  // Two clipboard checks pass without a send, because restart recorded the change count before
  // starting the monitor.
  ticks(60);
  EXPECT_TRUE(sent<HostMessage::Clipboard>(*connection_).empty());
  pasteboard_.copyText(std::string(DesktopMonitor::largestClipboardText, 'a'));
  untilClipboardCheck();
  // All three copies fall between two checks, so the monitor finds only the last one. The item
  // with a picture is replaced before it is looked at, and the final text is one byte over the
  // limit.
  pasteboard_.copyText(std::string(DesktopMonitor::largestClipboardText + 1, 'b'));
  pasteboard_.copy({{std::string(Pasteboard::textType), {'b'}}, {std::string(Pasteboard::pngType), {1, 2}}});
  pasteboard_.copyText(std::string(DesktopMonitor::largestClipboardText + 1, 'b'));
  untilClipboardCheck();
  ticks(30);
  // Both queues are emptied first, so an image send still waiting would show up in the
  // expectations below.
  main_.runUntilIdle();
  images_.runUntilIdle();
  const auto texts = sent<HostMessage::Clipboard>(*connection_);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].text.size(), DesktopMonitor::largestClipboardText);
  EXPECT_TRUE(sent<HostMessage::ClipboardImage>(*connection_).empty());
}

TEST_F(DesktopMonitorTest, PrivateItemsAreSkippedWithOneLine) {
  for (const char* marker : {"org.nspasteboard.ConcealedType", "x-kde-passwordManagerHint"}) {
    pasteboard_.copyText("hunter2", {marker});
    untilClipboardCheck();
    // A second check meets the same item and must stay silent: two markers over four checks give
    // two log lines, not four.
    ticks(30);
  }
  EXPECT_TRUE(sent<HostMessage::Clipboard>(*connection_).empty());
  EXPECT_EQ(logged("Not syncing a clipboard item marked as private (e.g. a password)"), 2u);
}

TEST_F(DesktopMonitorTest, ImagesGoAsPngOrJpegTiffIsConvertedAndLargeOnesAreRefused) {
  // PNG wins when TIFF is offered as well: the transfer has 2048 bytes, while the converted TIFF
  // would have two.
  pasteboard_.copy({{std::string(Pasteboard::pngType), std::vector<std::uint8_t>(2048, 7)},
                    {std::string(Pasteboard::tiffType), {9}}});
  untilClipboardCheck();
  images_.runUntilIdle();
  EXPECT_EQ(logged("Clipboard: sending an image (2 KB)"), 1u);
  pasteboard_.copy({{std::string(Pasteboard::tiffType), {1, 2, 3}}});
  ticks(30);
  images_.runUntilIdle();
  // 30,000,000 bytes are about 28.6 MB of 1,048,576 bytes each, logged as the whole number 28.
  pasteboard_.copy({{std::string(Pasteboard::jpegType), std::vector<std::uint8_t>(30'000'000)}});
  ticks(30);
  images_.runUntilIdle();
  EXPECT_EQ(logged("Clipboard: not sending an image of 28 MB, over the limit"), 1u);
  const auto chunks = sent<HostMessage::ClipboardImage>(*connection_);
  // Each of the first two images fits in one chunk, and the refused one sends none.
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].chunk.type, "public.png");
  EXPECT_EQ(chunks[0].chunk.transfer, 1u);
  EXPECT_EQ(chunks[0].chunk.totalBytes, 2048);
  EXPECT_EQ(chunks[1].chunk.type, "public.png");  // converted from TIFF
  EXPECT_EQ(chunks[1].chunk.transfer, 2u);
  EXPECT_EQ(chunks[1].chunk.data.size(), 4u);
}

TEST_F(DesktopMonitorTest, ANewerCopyCancelsTheImageStillBeingSent) {
  pasteboard_.copy({{std::string(Pasteboard::pngType), std::vector<std::uint8_t>(1 << 20, 1)}});
  untilClipboardCheck();  // the send is queued on the image queue, not yet run
  pasteboard_.copyText("newer");
  // The check finds the text and cancels the transfer while its send is still waiting; when
  // images_ runs afterwards, the send sees the flag and sends nothing.
  ticks(30);
  images_.runUntilIdle();
  EXPECT_TRUE(sent<HostMessage::ClipboardImage>(*connection_).empty());
  EXPECT_EQ(sent<HostMessage::Clipboard>(*connection_).size(), 1u);
  // The cancelled transfer keeps its number, so the count is 1 although no chunk was sent.
  EXPECT_EQ(monitor_->imageTransfers(), 1u);
}

TEST_F(DesktopMonitorTest, WithTheSwitchOffNothingIsReadAndTheItemGoesWhenItComesBack) {
  settings_.set("syncsClipboard", false);
  pasteboard_.copyText("while off");
  // Three checks pass with the switch off. They must not record the item's change count as seen,
  // or the copy would no longer count as new once the switch is back on.
  ticks(90);
  EXPECT_TRUE(sent<HostMessage::Clipboard>(*connection_).empty());
  settings_.set("syncsClipboard", true);
  ticks(30);
  EXPECT_EQ(sent<HostMessage::Clipboard>(*connection_).size(), 1u);
}

TEST_F(DesktopMonitorTest, StopEndsTheTimer) {
  monitor_->stop();
  // Virtual time goes on for ten intervals after the stop, so a timer still pending would raise
  // the count.
  const auto before = monitor_->ticks();
  ticks(10);
  EXPECT_EQ(monitor_->ticks(), before);
}

}  // namespace
}  // namespace tarnwick
