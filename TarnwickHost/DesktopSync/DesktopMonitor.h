#pragma once
// The host's outgoing side of the desktop for one session: on a 60 Hz timer
// it sends the pointer's position whenever it moves to another video pixel,
// the cursor's picture whenever it changes, and the clipboard whenever the
// user copies something new that is not marked private. Main queue only,
// except the clipboard-image send, which runs on the image queue and holds
// only its own copies and the channel.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Base/SerialQueue.h"
#include "Base/TaskHandle.h"
#include "HostCore/DisplayMapping.h"
#include "Platform/Cursor/CursorSource.h"
#include "Platform/Pasteboard/Pasteboard.h"
#include "Platform/Settings/SettingsStore.h"
#include "RemoteCore/MessageChannel.h"
#include "TarnwickHost/Control/Services/Desktop.h"

namespace tarnwick {

class DesktopMonitor final : public control::DesktopWatch, public std::enable_shared_from_this<DesktopMonitor> {
 public:
  static constexpr double timerInterval = 1.0 / 60;
  static constexpr std::int64_t cursorImageEvery = 4;
  static constexpr std::int64_t clipboardCheckEvery = 30;
  static constexpr std::int64_t largestCursorSide = 256;
  static constexpr std::size_t largestClipboardText = 1'048'576;

  // What the monitor reads and where it sends from, shared by the sessions.
  struct Services {
    SerialQueue& main;
    SerialQueue& images;  // clipboard images are sent from here
    Pasteboard& pasteboard;
    CursorSource& cursor;
    const SettingsStore& settings;
    std::function<GlobalRect(std::uint32_t displayID)> displayBounds;
    // Converts TIFF data to PNG; none when it can't.
    std::function<std::optional<std::vector<std::uint8_t>>(const std::vector<std::uint8_t>&)> tiffToPng;
    std::function<void(std::string_view)> log;
  };

  // The clipboard types that mark an item as private: the four markers that
  // password managers and clipboard tools set, and the KDE password
  // managers' hint as Linux desktops know it.
  static const std::set<std::string, std::less<>>& privateTypes();

  DesktopMonitor(Services& services, std::shared_ptr<MessageChannel> channel, std::uint32_t displayID,
                 std::int64_t videoWidth, bool syncsClipboard, bool syncsImages);
  ~DesktopMonitor() override;

  void start();
  void stop() override;
  void tick();

  // The clipboard's change count last seen; the clipboard writers set it
  // after writing what the device sent, so it is not echoed back.
  std::int64_t lastChangeCount = 0;
  std::int64_t ticks() const { return ticks_; }
  std::uint32_t imageTransfers() const { return imageTransfers_; }

 private:
  void schedule();
  DisplayMapping mapping() const;
  void sendCursorPosition();
  void sendCursorImage();
  void checkClipboard();
  void cancelImageTransfer();
  static asio::awaitable<void> sendImage(
      std::shared_ptr<MessageChannel> channel, std::optional<std::vector<std::uint8_t>> png,
      std::optional<std::vector<std::uint8_t>> jpeg, std::optional<std::vector<std::uint8_t>> tiff,
      std::uint32_t transfer, std::shared_ptr<std::atomic<bool>> cancelled,
      std::function<std::optional<std::vector<std::uint8_t>>(const std::vector<std::uint8_t>&)> tiffToPng,
      std::function<void(std::string_view)> log);

  Services& services_;
  std::shared_ptr<MessageChannel> channel_;
  std::uint32_t displayID_;
  std::int64_t videoWidth_;
  bool syncsClipboard_;
  bool syncsImages_;
  DelayedTask timer_;
  bool running_ = false;
  std::int64_t ticks_ = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> lastPosition_;
  std::optional<std::vector<std::uint8_t>> lastCursorPixels_;
  std::optional<TaskHandle<void>> imageTransfer_;
  // Set on the main queue when the send is cancelled, so a send that has
  // not started yet sees it too.
  std::shared_ptr<std::atomic<bool>> imageCancelled_;
  std::uint32_t imageTransfers_ = 0;
};

}  // namespace tarnwick
