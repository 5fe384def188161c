/*
 * Joins a session's requests to the desktop monitor and to the functions of SessionReceiving. The
 * session gets its monitor from startMonitor and hands it back with each clipboard write, so that
 * the write can be recorded there as already seen. The bridge holds only references to the two
 * sets of services, which must outlive it and the monitors it starts.
 */
#include "TarnwickHost/DesktopSync/SessionDesktopBridge.h"

namespace tarnwick {

namespace {

// The session's monitor, when this bridge made it.
DesktopMonitor* concrete(control::DesktopWatch* monitor) { return dynamic_cast<DesktopMonitor*>(monitor); }

}  // namespace

std::shared_ptr<control::DesktopWatch> SessionDesktopBridge::startMonitor(std::shared_ptr<MessageChannel> channel,
                                                                          std::uint32_t displayID,
                                                                          std::int64_t videoWidth, bool syncsClipboard,
                                                                          bool syncsImages) {
  auto monitor = std::make_shared<DesktopMonitor>(monitors_, std::move(channel), displayID, videoWidth, syncsClipboard,
                                                  syncsImages);
  // What the clipboard holds as the session starts is not sent.
  monitor->lastChangeCount = monitors_.pasteboard.changeCount();
  // Started only once the count is set: it begins at 0, so an earlier check could take old
  // contents for a new copy.
  monitor->start();
  return monitor;
}

// With a null monitor, or one of another type, the text is still written but no monitor is told.
void SessionDesktopBridge::writeClipboardText(const std::string& text, control::DesktopWatch* monitor) {
  SessionReceiving::writeClipboardText(monitors_.pasteboard, text, concrete(monitor));
}

void SessionDesktopBridge::writeClipboardImage(std::string_view type, const std::vector<std::uint8_t>& bytes,
                                               control::DesktopWatch* monitor) {
  SessionReceiving::writeClipboardImage(monitors_.pasteboard, type, bytes, concrete(monitor));
}

void SessionDesktopBridge::receiveFileChunk(bool allowed, const FileChunk& chunk, FileReceiver& files,
                                            MessageChannel& channel, const std::string& deviceName) {
  SessionReceiving::receiveFileChunk(allowed, chunk, files, channel, deviceName, files_);
}

}  // namespace tarnwick
