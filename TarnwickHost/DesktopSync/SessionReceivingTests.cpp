// The device's clipboard and files arriving on this computer.
#include <gtest/gtest.h>

#include <fstream>

#include "Base/ManualQueue.h"
#include "Platform/Cursor/Fake/FakeCursorSource.h"
#include "Platform/Desktop/Fake/RecordingDownloadMarking.h"
#include "Platform/Desktop/Fake/RecordingNotificationCenter.h"
#include "Platform/Network/Fake/FakeNetworkInterfaces.h"
#include "Platform/Pasteboard/Fake/MemoryPasteboard.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "RemoteCore/Testing/SentMessages.h"
#include "TarnwickHost/DesktopSync/SessionReceiving.h"
#include "tests/Support/ChildProcess.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::sent;

// The fixture calls receiveFileChunk directly on the test's thread, so each answer, log line and
// notification is there to read as soon as receive() returns. The receiver writes real files into
// a temporary folder, while messages end up in the fake connection. Members are built from top to
// bottom, so those passed to services_, files_ and channel_ must stay declared above them.
class SessionReceivingTest : public ::testing::Test {
 protected:
  // `total` is the size of the whole file and `size` only that of this piece; a transfer is
  // complete once offset plus size reaches total.
  FileChunk chunk(std::uint32_t transfer, std::string name, std::uint64_t total, std::uint64_t offset,
                  std::size_t size) {
    return FileChunk{transfer, std::move(name), total, offset, ByteBuffer(std::vector<std::uint8_t>(size, 'x'))};
  }
  void receive(const FileChunk& c, bool allowed = true) {
    SessionReceiving::receiveFileChunk(allowed, c, files_, *channel_, "Anna's iPad", services_);
  }
  // Names starting with a dot are left out, and the rest are sorted because a directory iterator
  // gives its entries in no particular order.
  std::vector<std::string> downloads() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.path()))
      if (!entry.path().filename().string().starts_with(".")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TemporaryFolder folder_{"SessionReceiving"};
  MemorySettingsStore settings_;
  FakeNetworkInterfaces interfaces_;
  RecordingNotificationCenter notifications_;
  RecordingDownloadMarking marking_;
  std::vector<std::string> log_;
  // Holds references to the three fakes above. The log callback gets a view that need not outlive
  // the call, so it stores a copy of the text.
  SessionReceiving::FileServices services_{settings_, notifications_, marking_,
                                           [this](std::string_view l) { log_.emplace_back(l); }};
  FileReceiver files_{folder_.path()};
  std::shared_ptr<FakeConnection> connection_ = std::make_shared<FakeConnection>();
  // The channel gets a queue of its own that no test holds or advances.
  std::shared_ptr<MessageChannel> channel_ =
      MessageChannel::make(connection_, settings_, interfaces_, std::make_shared<ManualQueue>());
};

TEST_F(SessionReceivingTest, ASavedFileIsAnsweredMarkedLoggedAndNotifiedUnderItsFinalName) {
  std::ofstream(fs::path(folder_.path()) / "photo.jpg") << "already here";
  receive(chunk(5, "photo.jpg", 1'000'000, 0, 600'000));
  EXPECT_TRUE(sent<HostMessage::FileSaved>(*connection_).empty());
  receive(chunk(5, "photo.jpg", 1'000'000, 600'000, 400'000));
  EXPECT_EQ(sent<HostMessage::FileSaved>(*connection_), (std::vector<HostMessage::FileSaved>{{5, "photo 2.jpg"}}));
  EXPECT_EQ(log_.back(), "Saved photo 2.jpg from Anna's iPad (976 KB)");
  ASSERT_EQ(notifications_.posted().size(), 1u);
  EXPECT_EQ(notifications_.posted()[0].title, "Received \u201Cphoto 2.jpg\u201D");
  EXPECT_EQ(notifications_.posted()[0].body, "From Anna's iPad, in Downloads.");
  ASSERT_EQ(marking_.marked.size(), 1u);
  EXPECT_EQ(marking_.marked[0].first.filename(), "photo 2.jpg");
  EXPECT_EQ(marking_.marked[0].second, "Tarnwick Host");

  receive(chunk(6, "small.txt", 1023, 0, 1023));
  EXPECT_EQ(log_.back(), "Saved small.txt from Anna's iPad (0 KB)");

  // The notification names the folder as the file manager shows it.
  services_.downloadsName = "T\u00E9l\u00E9chargements";
  receive(chunk(7, "notes.txt", 10, 0, 10));
  EXPECT_EQ(notifications_.posted().back().body, "From Anna's iPad, in T\u00E9l\u00E9chargements.");
}

TEST_F(SessionReceivingTest, SwitchedOffMidTransferRemovesThePartAndAnswersOnce) {
  receive(chunk(1, "big.bin", 300, 0, 100));
  // The setting changes while 100 of 300 bytes are stored, so it has to be looked at again for
  // each chunk and not only at the start of a transfer.
  settings_.set("receivesFiles", false);
  receive(chunk(1, "big.bin", 300, 100, 100));
  // A later chunk of a transfer already refused gets no second answer, hence the single refusal
  // expected below.
  receive(chunk(1, "big.bin", 300, 200, 100));
  const auto refused = sent<HostMessage::FileRefused>(*connection_);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].reason, "Receiving files is switched off on this Mac.");
  EXPECT_TRUE(downloads().empty());
  EXPECT_FALSE(files_.currentTransfer());

  // Every first chunk of a new transfer gets its own answer, and drops another open one.
  receive(chunk(2, "a", 10, 0, 5));
  // Here the transfer is refused by the negotiated flag as well as by the setting. With the
  // earlier refusal of transfer 1, those of 2 and 3 make three.
  receive(chunk(3, "b", 10, 0, 5), false);
  EXPECT_EQ(sent<HostMessage::FileRefused>(*connection_).size(), 3u);
}

TEST_F(SessionReceivingTest, ARefusedFileIsLoggedWithTheReason) {
  // Downloads can't be made: a plain file stands where its parent should be.
  std::ofstream(fs::path(folder_.path()) / "plain") << "x";
  // A folder can't be created beneath a plain file, so saving fails whichever user runs the test.
  FileReceiver blocked(fs::path(folder_.path()) / "plain" / "Downloads");
  // Passes the blocked receiver in place of the fixture's; the single chunk carries the whole
  // file, 10 of 10 bytes.
  SessionReceiving::receiveFileChunk(true, chunk(9, "x.bin", 10, 0, 10), blocked, *channel_, "Anna's iPad", services_);
  const auto refused = sent<HostMessage::FileRefused>(*connection_);
  ASSERT_EQ(refused.size(), 1u);
  // Compares with the reason actually sent, so the device and the log must tell the same story
  // without the test fixing the system's wording.
  EXPECT_EQ(log_.back(), "Couldn't save x.bin from Anna's iPad: " + refused[0].reason);
}

TEST(SessionClipboard, WhatTheDeviceWroteIsNotSentBack) {
  ManualQueue main;
  MemoryPasteboard pasteboard;
  FakeCursorSource cursor;
  MemorySettingsStore settings;
  FakeNetworkInterfaces interfaces;
  // One manual queue serves as both of the monitor's queues, so advancing it drives everything the
  // monitor does.
  DesktopMonitor::Services services{main,       main,
                                    pasteboard, cursor,
                                    settings,   [](std::uint32_t) { return GlobalRect{0, 0, 100, 100}; },
                                    nullptr,    [](std::string_view) {}};
  auto connection = std::make_shared<FakeConnection>();
  auto channel = MessageChannel::make(connection, settings, interfaces, std::make_shared<ManualQueue>());
  auto monitor = std::make_shared<DesktopMonitor>(services, channel, 1, 100, true, true);
  // Takes the present count as already seen; otherwise what was on the pasteboard before the start
  // could count as a change.
  monitor->lastChangeCount = pasteboard.changeCount();
  monitor->start();
  SessionReceiving::writeClipboardText(pasteboard, "from the device", monitor.get());
  SessionReceiving::writeClipboardImage(pasteboard, Pasteboard::pngType, {1, 2, 3}, monitor.get());
  // Gives the running monitor two virtual seconds to notice the writes. Both raised the change
  // count, so it is the count passed on by each write that keeps the monitor from sending them.
  main.advance(seconds(2));
  EXPECT_TRUE(sent<HostMessage::Clipboard>(*connection).empty());
  EXPECT_TRUE(sent<HostMessage::ClipboardImage>(*connection).empty());
  EXPECT_EQ(pasteboard.data(Pasteboard::pngType), (std::vector<std::uint8_t>{1, 2, 3}));
  monitor->stop();
}

}  // namespace
}  // namespace tarnwick
