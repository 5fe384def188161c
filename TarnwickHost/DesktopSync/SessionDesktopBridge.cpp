#include "TarnwickHost/DesktopSync/SessionDesktopBridge.h"

namespace tarnwick {

namespace {

class RunningMonitor final : public control::DesktopMonitor {
 public:
  explicit RunningMonitor(std::shared_ptr<tarnwick::DesktopMonitor> monitor) : monitor(std::move(monitor)) {}
  void stop() override { monitor->stop(); }
  std::shared_ptr<tarnwick::DesktopMonitor> monitor;
};

tarnwick::DesktopMonitor* concrete(control::DesktopMonitor* monitor) {
  auto* running = dynamic_cast<RunningMonitor*>(monitor);
  return running ? running->monitor.get() : nullptr;
}

}  // namespace

std::shared_ptr<control::DesktopMonitor> SessionDesktopBridge::startMonitor(std::shared_ptr<MessageChannel> channel,
                                                                            std::uint32_t displayID,
                                                                            std::int64_t videoWidth,
                                                                            bool syncsClipboard, bool syncsImages) {
  auto monitor = std::make_shared<tarnwick::DesktopMonitor>(monitors_, std::move(channel), displayID, videoWidth,
                                                            syncsClipboard, syncsImages);
  // What the clipboard holds as the session starts is not sent.
  monitor->lastChangeCount = monitors_.pasteboard.changeCount();
  monitor->start();
  return std::make_shared<RunningMonitor>(std::move(monitor));
}

void SessionDesktopBridge::writeClipboardText(const std::string& text, control::DesktopMonitor* monitor) {
  SessionReceiving::writeClipboardText(monitors_.pasteboard, text, concrete(monitor));
}

void SessionDesktopBridge::writeClipboardImage(std::string_view type, const std::vector<std::uint8_t>& bytes,
                                               control::DesktopMonitor* monitor) {
  SessionReceiving::writeClipboardImage(monitors_.pasteboard, type, bytes, concrete(monitor));
}

void SessionDesktopBridge::receiveFileChunk(bool allowed, const FileChunk& chunk, FileReceiver& files,
                                            MessageChannel& channel, const std::string& deviceName) {
  SessionReceiving::receiveFileChunk(allowed, chunk, files, channel, deviceName, files_);
}

}  // namespace tarnwick
