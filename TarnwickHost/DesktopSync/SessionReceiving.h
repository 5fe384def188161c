#pragma once
// What the device puts on this computer: clipboard text and images written
// to the clipboard (main queue), and files stored in Downloads through the
// file receiver (the session's files queue), each finished or refused file
// answered, marked as downloaded, logged and notified.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "HostCore/FileReceiver.h"
#include "Platform/Desktop/DownloadMarking.h"
#include "Platform/Desktop/Notifications.h"
#include "Platform/Pasteboard/Pasteboard.h"
#include "Platform/Settings/SettingsStore.h"
#include "RemoteCore/MessageChannel.h"
#include "TarnwickHost/DesktopSync/DesktopMonitor.h"

namespace tarnwick::SessionReceiving {

// Main queue. Each replaces the clipboard's contents and tells the monitor
// (if the session has one) the new change count, so it is not echoed back.
void writeClipboardText(Pasteboard& pasteboard, const std::string& text, DesktopMonitor* monitor);
void writeClipboardImage(Pasteboard& pasteboard, std::string_view type, const std::vector<std::uint8_t>& bytes,
                         DesktopMonitor* monitor);
void noteClipboardWritten(Pasteboard& pasteboard, DesktopMonitor* monitor);

inline constexpr std::string_view receivingOffReason = "Receiving files is switched off on this Mac.";

struct FileServices {
  const SettingsStore& settings;
  NotificationCenter& notifications;
  DownloadMarking& marking;
  std::function<void(std::string_view)> log;
  // The received files' folder, named as the file manager shows it.
  std::string downloadsName = "Downloads";
};

// The session's files queue only. `allowed`: file transfer was negotiated.
void receiveFileChunk(bool allowed, const FileChunk& chunk, FileReceiver& files, MessageChannel& channel,
                      const std::string& deviceName, FileServices& services);

}  // namespace tarnwick::SessionReceiving
