#pragma once
// What a session calls on the desktop: the cursor and clipboard monitor and
// the receiving of the device's clipboard and files. The concrete side
// (TarnwickHost/DesktopSync) implements these.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {
class MessageChannel;
class FileReceiver;
struct FileChunk;
}  // namespace tarnwick

namespace tarnwick::control {

// One session's cursor and clipboard monitor as its session sees it (main queue).
class DesktopWatch {
 public:
  virtual ~DesktopWatch() = default;
  virtual void stop() = 0;
};

class SessionDesktop {
 public:
  virtual ~SessionDesktop() = default;

  // Main queue: makes and starts the session's monitor. The clipboard's
  // contents at this moment are not sent.
  virtual std::shared_ptr<DesktopWatch> startMonitor(std::shared_ptr<MessageChannel> channel, std::uint32_t displayID,
                                                     std::int64_t videoWidth, bool syncsClipboard,
                                                     bool syncsImages) = 0;
  // Main queue: replace the clipboard's contents and tell the monitor (if
  // any), so the device's own clipboard is not sent back.
  virtual void writeClipboardText(const std::string& text, DesktopWatch* monitor) = 0;
  virtual void writeClipboardImage(std::string_view type, const std::vector<std::uint8_t>& bytes,
                                   DesktopWatch* monitor) = 0;
  // The session's files queue: one chunk of an incoming file.
  virtual void receiveFileChunk(bool allowed, const FileChunk& chunk, FileReceiver& files, MessageChannel& channel,
                                const std::string& deviceName) = 0;
};

}  // namespace tarnwick::control
