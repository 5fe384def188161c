// The Qt clipboard backend on a private X server, against another program
// (xclip) owning and reading the clipboard selection.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "Platform/Pasteboard/Linux/QtPasteboard.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/PrivateXServer.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

class QtPasteboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing::PrivateXServer(testing::PrivateXServer::Kind::framebuffer);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "QtPasteboardTests";
    static char* argv[] = {name, nullptr};
    app_ = new QGuiApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    delete server_;
  }

  // Runs Qt's events until `condition` holds.
  static bool until(const std::function<bool()>& condition) {
    return testing::waitUntil(
        [&] {
          QCoreApplication::processEvents();
          return condition();
        },
        10s);
  }
  // Another program copies `bytes` as `mime`.
  void otherProgramCopies(const std::string& mime, const std::string& bytes) {
    const std::string file = folder_.path() + "/copy";
    std::ofstream(file, std::ios::binary) << bytes;
    // In the foreground, owning the selection until the next copy replaces it.
    owner_ = testing::ChildProcess({"xclip", "-quiet", "-selection", "clipboard", "-t", mime, "-i", file});
  }
  // What another program pastes as `mime`. Our side answers the selection
  // request through Qt's event loop, so it runs while the paste does.
  // Qt announces our ownership of the selection from its event loop, so a
  // paste that finds no owner yet (nothing pasted) is tried again.
  std::string otherProgramPastes(const std::string& mime) {
    std::string pasted;
    for (int attempt = 0; attempt < 5 && pasted.empty(); ++attempt) {
      QCoreApplication::processEvents();
      pasted = pasteOnce(mime);
    }
    return pasted;
  }
  std::string pasteOnce(const std::string& mime) {
    const std::string file = folder_.path() + "/paste";
    std::atomic<bool> done{false};
    std::thread paste([&] {
      testing::ChildProcess xclip(
          {"sh", "-c", "exec xclip -selection clipboard -t \"$1\" -o > \"$2\"", "sh", mime, file});
      testing::waitUntil([&] { return !xclip.running(); }, 10s);
      done = true;
    });
    until([&] { return done.load(); });
    paste.join();
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static testing::PrivateXServer* server_;
  static QGuiApplication* app_;
  testing::TemporaryFolder folder_{"QtPasteboard"};
  testing::ChildProcess owner_;
  QtPasteboard pasteboard_;
};

testing::PrivateXServer* QtPasteboardTest::server_ = nullptr;
QGuiApplication* QtPasteboardTest::app_ = nullptr;

TEST_F(QtPasteboardTest, AnotherProgramsCopyMovesTheCountAndReadsBackByWireType) {
  const auto before = pasteboard_.changeCount();
  otherProgramCopies("text/plain", "copied elsewhere");
  ASSERT_TRUE(until([&] { return pasteboard_.changeCount() != before; }));
  ASSERT_TRUE(until([&] { return pasteboard_.text() == std::optional<std::string>("copied elsewhere"); }));
  const auto types = pasteboard_.types();
  EXPECT_NE(std::find(types.begin(), types.end(), std::string(Pasteboard::textType)), types.end());

  const std::string png = "\x89PNG\r\n\x1a\n-not-really-an-image";
  otherProgramCopies("image/png", png);
  ASSERT_TRUE(until([&] { return pasteboard_.data(Pasteboard::pngType).has_value(); }));
  const auto bytes = *pasteboard_.data(Pasteboard::pngType);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), png);
  EXPECT_FALSE(pasteboard_.text());
}

TEST_F(QtPasteboardTest, WhatWeWriteIsPastedByOtherProgramsUnderItsMimeType) {
  pasteboard_.setText("from the device");
  EXPECT_EQ(otherProgramPastes("UTF8_STRING"), "from the device");
  pasteboard_.setData(Pasteboard::jpegType, {0xff, 0xd8, 'j', 'p', 'g'});
  EXPECT_EQ(otherProgramPastes("image/jpeg"), "\xff\xd8jpg");
}

}  // namespace
}  // namespace tarnwick
