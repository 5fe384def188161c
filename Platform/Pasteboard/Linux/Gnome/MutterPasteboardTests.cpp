// The GNOME clipboard backend on a private headless mutter, against Wayland
// clients (wl-copy, wl-paste) owning and reading the clipboard, and another
// remote-desktop client offering an item as a password manager marks it.
// A Wayland client only gets the clipboard with the keyboard focus, and a
// headless mutter has no keyboard until a virtual one types: the suite's
// own remote-desktop session presses a modifier once to make one.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "Platform/Mutter/Linux/MutterBus.h"
#include "Platform/Pasteboard/Linux/Gnome/MutterPasteboard.h"
#include "tests/Support/PrivateMutter.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

constexpr const char* service = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* sessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";

// A remote-desktop session of the test's own: the virtual keyboard, and
// another desktop program's clipboard offer.
class DesktopClient {
 public:
  DesktopClient() : bus_(MutterBus::open()) {
    if (!bus_) throw std::runtime_error("no session bus");
    bus_->call(service, "/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr,
               [&](sd_bus_message* reply) {
                 const char* text = nullptr;
                 const int r = sd_bus_message_read(reply, "o", &text);
                 if (r >= 0) path_ = text;
                 return r;
               });
    if (!call("Start", nullptr)) throw std::runtime_error("the test's remote-desktop session did not start");
    for (const int pressed : {1, 0})
      call("NotifyKeyboardKeycode",
           [&](sd_bus_message* m) { return sd_bus_message_append(m, "ub", std::uint32_t(KEY_LEFTSHIFT), pressed); });
    call("EnableClipboard", [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 0); });
  }
  ~DesktopClient() { call("Stop", nullptr); }

  // Offers an item of these types, whose contents it never hands out.
  void offer(const std::vector<std::string>& mimes) {
    call("SetSelection", [&](sd_bus_message* m) {
      int r = sd_bus_message_open_container(m, 'a', "{sv}");
      if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
      if (r >= 0) r = sd_bus_message_append(m, "s", "mime-types");
      if (r >= 0) r = sd_bus_message_open_container(m, 'v', "as");
      if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
      for (const auto& mime : mimes)
        if (r >= 0) r = sd_bus_message_append(m, "s", mime.c_str());
      for (int i = 0; i < 4 && r >= 0; ++i) r = sd_bus_message_close_container(m);
      return r;
    });
  }

 private:
  bool call(const char* member, const MutterBus::Writer& append) {
    return bus_->call(service, path_.c_str(), sessionInterface, member, append, nullptr);
  }
  std::unique_ptr<MutterBus> bus_;
  std::string path_;
};

class MutterPasteboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mutter_ = new testing::PrivateMutter(1280, 720);
    desktop_ = new DesktopClient();
  }
  static void TearDownTestSuite() {
    delete desktop_;
    delete mutter_;
  }
  void SetUp() override {
    std::string error;
    pasteboard_ = MutterPasteboard::open(error);
    ASSERT_TRUE(pasteboard_) << error;
  }

  // A Wayland program copies `bytes` as `mime` and owns the clipboard until
  // the next copy replaces it.
  void waylandProgramCopies(const std::string& mime, const std::string& bytes) {
    const std::string file = folder_.path() + "/copy";
    std::ofstream(file, std::ios::binary) << bytes;
    owner_ = testing::ChildProcess({"sh", "-c", "exec wl-copy --foreground --type \"$1\" < \"$2\"", "sh", mime, file});
  }
  // What a Wayland program pastes as `mime`; our side answers from its own
  // thread, so the test just waits for the program.
  std::string waylandProgramPastes(const std::string& mime) {
    const std::string file = folder_.path() + "/paste";
    const std::string command = "timeout 10 wl-paste --no-newline --type '" + mime + "' > '" + file + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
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

  static testing::PrivateMutter* mutter_;
  static DesktopClient* desktop_;
  testing::TemporaryFolder folder_{"MutterPasteboard"};
  testing::ChildProcess owner_;
  std::unique_ptr<MutterPasteboard> pasteboard_;
};

testing::PrivateMutter* MutterPasteboardTest::mutter_ = nullptr;
DesktopClient* MutterPasteboardTest::desktop_ = nullptr;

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
  desktop_->offer({"text/plain;charset=utf-8", "x-kde-passwordManagerHint", "org.nspasteboard.ConcealedType"});
  ASSERT_TRUE(testing::waitUntil([&] { return pasteboard_->changeCount() != before; }, 10s));
  EXPECT_EQ(pasteboard_->types(),
            (std::vector<std::string>{std::string(Pasteboard::textType), "x-kde-passwordManagerHint",
                                      "org.nspasteboard.ConcealedType"}));
}

}  // namespace
}  // namespace tarnwick
