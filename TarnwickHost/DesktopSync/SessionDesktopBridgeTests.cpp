// The session's desktop as its session sees it: what the device copies reaches the
// clipboard and is not sent back, while the user's own copies are; what the
// clipboard held before the session is not sent.

#include <gtest/gtest.h>

#include "Base/ManualQueue.h"
#include "Platform/Cursor/Fake/FakeCursorSource.h"
#include "Platform/Desktop/Fake/RecordingDownloadMarking.h"
#include "Platform/Desktop/Fake/RecordingNotificationCenter.h"
#include "Platform/Network/Fake/FakeNetworkInterfaces.h"
#include "Platform/Pasteboard/Fake/MemoryPasteboard.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/Transport/Fake/FakeConnection.h"
#include "RemoteCore/Testing/SentMessages.h"
#include "TarnwickHost/DesktopSync/SessionDesktopBridge.h"

namespace tarnwick {
namespace {

using testing::sent;

TEST(SessionDesktopBridge, TheDevicesClipboardIsWrittenButNeverEchoed) {
  ManualQueue main;
  ManualQueue images{main.manualClock(), "images"};
  MemoryPasteboard pasteboard;
  FakeCursorSource cursor;
  MemorySettingsStore settings;
  FakeNetworkInterfaces interfaces;
  RecordingNotificationCenter notifications;
  RecordingDownloadMarking marking;
  DesktopMonitor::Services monitors{
      main,
      images,
      pasteboard,
      cursor,
      settings,
      [](std::uint32_t) {
        return GlobalRect{0, 0, 1000, 800};
      },
      [](const std::vector<std::uint8_t>&) { return std::optional<std::vector<std::uint8_t>>(); },
      [](std::string_view) {}};
  SessionReceiving::FileServices files{settings, notifications, marking, [](std::string_view) {}};
  SessionDesktopBridge bridge(monitors, files);

  pasteboard.copyText("before the session");
  auto connection = std::make_shared<FakeConnection>();
  auto channel = MessageChannel::make(connection, settings, interfaces, std::make_shared<ManualQueue>());
  auto monitor = bridge.startMonitor(channel, 1, 1000, true, true);
  const auto clipboardCheck = seconds(DesktopMonitor::timerInterval * DesktopMonitor::clipboardCheckEvery + 1e-3);

  bridge.writeClipboardText("from the device", monitor.get());
  EXPECT_EQ(pasteboard.text(), "from the device");
  main.advance(clipboardCheck);
  EXPECT_TRUE(sent<HostMessage::Clipboard>(*connection).empty());

  pasteboard.copyText("the user's own");
  main.advance(clipboardCheck);
  EXPECT_EQ(sent<HostMessage::Clipboard>(*connection), std::vector<HostMessage::Clipboard>{{"the user's own"}});

  // Without the monitor being told, the write would come straight back.
  bridge.writeClipboardText("unannounced", nullptr);
  main.advance(clipboardCheck);
  EXPECT_EQ(sent<HostMessage::Clipboard>(*connection).size(), 2u);
  monitor->stop();
}

}  // namespace
}  // namespace tarnwick
