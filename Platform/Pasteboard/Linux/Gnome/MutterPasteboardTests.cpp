// The GNOME clipboard backend on a private headless mutter, against Wayland
// clients (wl-copy, wl-paste) owning and reading the clipboard, and another
// remote-desktop client offering an item as a password manager marks it.
// The remote-desktop client gives the headless seat the keyboard that
// Wayland clients need for the clipboard.
#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "Platform/Pasteboard/Linux/Gnome/MutterPasteboard.h"
#include "tests/Support/MutterDesktopClient.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

class MutterPasteboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { desktop_ = new testing::PrivateGnomeDesktop(); }
  static void TearDownTestSuite() { delete desktop_; }
  void SetUp() override {
    std::string error;
    pasteboard_ = MutterPasteboard::open(error);
    ASSERT_TRUE(pasteboard_) << error;
    // The test before's owner may still be going: let that change come in.
    std::int64_t count = pasteboard_->changeCount();
    testing::waitUntil(
        [&] {
          std::this_thread::sleep_for(300ms);
          return std::exchange(count, pasteboard_->changeCount()) == count;
        },
        5s);
  }

  void waylandProgramCopies(const std::string& mime, const std::string& bytes) {
    owner_ = testing::waylandProgramCopies(folder_, mime, bytes);
  }
  std::string waylandProgramPastes(const std::string& mime) { return testing::waylandProgramPastes(folder_, mime); }
  bool seen(const std::string& wireType) {
    const auto types = pasteboard_->types();
    return std::find(types.begin(), types.end(), wireType) != types.end();
  }

  // Binary bytes behind the PNG signature, several pipe buffers long.
  static std::string pngBytes() {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    for (int i = 0; i < 300'000; ++i) bytes.push_back(char(i * 7 % 256));
    return bytes;
  }

  static testing::PrivateGnomeDesktop* desktop_;
  testing::TemporaryFolder folder_{"MutterPasteboard"};
  testing::ChildProcess owner_;
  std::unique_ptr<MutterPasteboard> pasteboard_;
};

testing::PrivateGnomeDesktop* MutterPasteboardTest::desktop_ = nullptr;

TEST_F(MutterPasteboardTest, AWaylandProgramsCopyMovesTheCountAndReadsBackByWireType) {
  const auto before = pasteboard_->changeCount();
  waylandProgramCopies("text/plain;charset=utf-8", "copied on the desktop ✓");
  ASSERT_TRUE(testing::waitUntil([&] { return pasteboard_->changeCount() != before; }, 10s));
  EXPECT_TRUE(seen(std::string(Pasteboard::textType)));
  EXPECT_EQ(pasteboard_->text(), std::optional<std::string>("copied on the desktop ✓"));

  const auto afterText = pasteboard_->changeCount();
  const std::string png = pngBytes();
  waylandProgramCopies("image/png", png);
  ASSERT_TRUE(testing::waitUntil([&] { return seen(std::string(Pasteboard::pngType)); }, 10s));
  EXPECT_GT(pasteboard_->changeCount(), afterText);
  const auto bytes = pasteboard_->data(Pasteboard::pngType);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), png);
  EXPECT_FALSE(pasteboard_->text());
  EXPECT_FALSE(pasteboard_->data(Pasteboard::jpegType));
}

// mutter refuses a read while it still ends the one before; reads one
// right after another (as a clipboard check and a paste may make) all succeed.
TEST_F(MutterPasteboardTest, ReadsOneAfterAnotherAllSucceed) {
  const auto before = pasteboard_->changeCount();
  waylandProgramCopies("text/plain;charset=utf-8", "read again and again");
  ASSERT_TRUE(testing::waitUntil([&] { return pasteboard_->changeCount() != before; }, 10s));
  for (int read = 0; read < 100; ++read)
    EXPECT_EQ(pasteboard_->text(), std::optional<std::string>("read again and again")) << read;
}

TEST_F(MutterPasteboardTest, WhatWeWriteIsPastedByWaylandProgramsAndMovesTheCountOnce) {
  const auto before = pasteboard_->changeCount();
  pasteboard_->setText("from the device ✓");
  const auto written = pasteboard_->changeCount();
  EXPECT_EQ(written, before + 1);
  EXPECT_EQ(waylandProgramPastes("text/plain;charset=utf-8"), "from the device ✓");
  EXPECT_EQ(waylandProgramPastes("text/plain"), "from the device ✓");
  EXPECT_EQ(pasteboard_->text(), std::optional<std::string>("from the device ✓"));

  const std::string png = pngBytes();
  pasteboard_->setData(Pasteboard::pngType, std::vector<std::uint8_t>(png.begin(), png.end()));
  EXPECT_EQ(waylandProgramPastes("image/png"), png);
  EXPECT_EQ(pasteboard_->types(), std::vector<std::string>{std::string(Pasteboard::pngType)});
  // mutter's word that we own the clipboard is no change of its own.
  EXPECT_EQ(pasteboard_->changeCount(), written + 1);
}

TEST_F(MutterPasteboardTest, AMarkedItemShowsItsMarkers) {
  const auto before = pasteboard_->changeCount();
  desktop_->client.offer({"text/plain;charset=utf-8", "x-kde-passwordManagerHint", "org.nspasteboard.ConcealedType"});
  const std::vector<std::string> expected{std::string(Pasteboard::textType), "x-kde-passwordManagerHint",
                                          "org.nspasteboard.ConcealedType"};
  ASSERT_TRUE(testing::waitUntil([&] { return pasteboard_->types() == expected; }, 10s)) << pasteboard_->types().size();
  EXPECT_GT(pasteboard_->changeCount(), before);
}

}  // namespace
}  // namespace tarnwick
