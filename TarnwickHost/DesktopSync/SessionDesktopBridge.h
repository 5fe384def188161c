#pragma once
// What a session asks of the desktop, over the monitor and the receiving:
// each session's monitor is a DesktopMonitor, the device's clipboard goes
// onto the pasteboard and its files into Downloads through SessionReceiving.

#include "TarnwickHost/Control/Services/Desktop.h"
#include "TarnwickHost/DesktopSync/DesktopMonitor.h"
#include "TarnwickHost/DesktopSync/SessionReceiving.h"

namespace tarnwick {

class SessionDesktopBridge final : public control::SessionDesktop {
 public:
  SessionDesktopBridge(DesktopMonitor::Services& monitors, SessionReceiving::FileServices& files)
      : monitors_(monitors), files_(files) {}

  std::shared_ptr<control::DesktopWatch> startMonitor(std::shared_ptr<MessageChannel> channel, std::uint32_t displayID,
                                                      std::int64_t videoWidth, bool syncsClipboard,
                                                      bool syncsImages) override;
  void writeClipboardText(const std::string& text, control::DesktopWatch* monitor) override;
  void writeClipboardImage(std::string_view type, const std::vector<std::uint8_t>& bytes,
                           control::DesktopWatch* monitor) override;
  void receiveFileChunk(bool allowed, const FileChunk& chunk, FileReceiver& files, MessageChannel& channel,
                        const std::string& deviceName) override;

 private:
  DesktopMonitor::Services& monitors_;
  SessionReceiving::FileServices& files_;
};

}  // namespace tarnwick
