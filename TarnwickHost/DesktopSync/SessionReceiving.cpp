/*
 * Carries out what the device asks for: clipboard writes, which are followed by an update of the
 * monitor's change count, and file chunks, which are stored and answered over the channel. A file
 * transfer gets its answer when it is saved or refused, not for each chunk.
 */
#include "TarnwickHost/DesktopSync/SessionReceiving.h"

#include "RemoteCore/Branding.h"
#include "TarnwickHost/Control/HostPreferences.h"
#include "TarnwickHost/Control/Log.h"
#include "TarnwickHost/Control/Notifications.h"

namespace tarnwick::SessionReceiving {

// Must come after the write, since the count read here has to include it.
void noteClipboardWritten(Pasteboard& pasteboard, DesktopMonitor* monitor) {
  if (monitor) monitor->lastChangeCount = pasteboard.changeCount();
}

void writeClipboardText(Pasteboard& pasteboard, const std::string& text, DesktopMonitor* monitor) {
  pasteboard.setText(text);
  noteClipboardWritten(pasteboard, monitor);
}

void writeClipboardImage(Pasteboard& pasteboard, std::string_view type, const std::vector<std::uint8_t>& bytes,
                         DesktopMonitor* monitor) {
  pasteboard.setData(type, bytes);
  noteClipboardWritten(pasteboard, monitor);
}

void receiveFileChunk(bool allowed, const FileChunk& chunk, FileReceiver& files, MessageChannel& channel,
                      const std::string& deviceName, FileServices& services) {
  // The setting is looked up for each chunk, so switching it off takes effect in the middle of a
  // transfer.
  if (allowed && HostPreferences(services.settings).receivesFiles()) {
    const auto outcome = files.receive(chunk);
    // No outcome means there is nothing to answer yet.
    if (!outcome) return;
    if (outcome->kind() == FileReceiver::Outcome::Kind::refused) {
      services.log("Couldn't save " + escapedForLog(chunk.name) + " from " + escapedForLog(deviceName) + ": " +
                   outcome->reason());
      channel.send(HostMessage::FileRefused{chunk.transfer, outcome->reason()});
      return;
    }
    services.marking.markDownloaded(outcome->location(), Branding::hostAppName);
    // Taken from the stored file, not from the chunk, so the log, the notification and the answer
    // agree with the name on disk.
    const std::string name = outcome->location().filename().string();
    services.log("Saved " + escapedForLog(name) + " from " + escapedForLog(deviceName) + " (" +
                 std::to_string(chunk.totalBytes / 1024) + " KB)");
    notify(services.notifications, "Received \u201C" + name + "\u201D",
           "From " + deviceName + ", in " + services.downloadsName + ".");
    channel.send(HostMessage::FileSaved{chunk.transfer, name});
    return;
  }
  // Receiving is off: a later chunk of a transfer not open here was already answered.
  if (chunk.offset != 0 && files.currentTransfer() != chunk.transfer) return;
  // Reached by a transfer's first chunk or by the next chunk of the open one, whose partial file
  // is given up here.
  files.abandon();
  channel.send(HostMessage::FileRefused{chunk.transfer, std::string(receivingOffReason)});
}

}  // namespace tarnwick::SessionReceiving
