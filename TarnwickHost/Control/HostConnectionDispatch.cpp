// What a streaming session does with each kind of message the device sends:
// one handler per kind, found by the kind's type code. A new kind is one
// handler and one entry in the table; every kind without an entry is not
// the device's to send during a session and is dropped.

#include <array>
#include <string>

#include "RemoteCore/AudioJitterBuffer.h"
#include "TarnwickHost/Control/HostConnection.h"
#include "TarnwickHost/Control/HostPreferences.h"
#include "TarnwickHost/Control/Log.h"
#include "TarnwickHost/Control/SessionServices.h"

namespace tarnwick {

// Lives on dispatch()'s stack for a single message, so plain references are enough. Work that
// outlasts the call must hold the connection itself, as the file handler does. `streamer` may be
// null.
struct HostConnection::Incoming {
  HostConnection& self;
  const SessionServices& services;
  control::StreamControl* streamer;

  // Made anew at each use, so no preference is held between messages.
  HostPreferences preferences() const { return HostPreferences(services.settings); }

  void on(const HostMessage::Pointer& pointer) {
    if (self.injector_) self.injector_->pointer(pointer.x, pointer.y, pointer.buttons);
  }
  void on(const HostMessage::Scroll& scroll) {
    if (self.injector_) {
      self.injector_->scroll(scroll.x, scroll.y, static_cast<double>(scroll.deltaX), static_cast<double>(scroll.deltaY),
                             scroll.phase);
    }
  }
  void on(const HostMessage::Key& key) {
    if (self.injector_) self.injector_->key(key.keysym, key.isDown);
  }
  void on(const HostMessage::Magnify& magnify) {
    if (self.injector_) self.injector_->magnify(magnify.x, magnify.y, magnify.delta, magnify.phase);
  }
  void on(const HostMessage::Ping& ping) {
    self.channel_->send(HostMessage::Pong{ping.clientTime});
    // The device reports microseconds and the host keeps seconds: 25'000 is stored as 0.025. A
    // zero is not recorded as a round trip.
    if (ping.lastRoundTrip != 0) self.roundTrips.set(static_cast<double>(ping.lastRoundTrip) / 1'000'000.0);
  }
  void on(const HostMessage::RequestKeyframe&) {
    if (streamer) streamer->requestKeyframe();
  }
  void on(const HostMessage::CameraVideo& camera) {
    if (preferences().sharesCamera()) services.cameraFeed.receiveCamera(camera.packet, self.channel_);
  }
  // Unlike the video, a stop is passed on whatever the preference says, so switching sharing off
  // midway does not keep it from the feed.
  void on(const HostMessage::CameraStopped&) { services.cameraFeed.receiveCameraStop(self.channel_); }
  void on(const HostMessage::MicrophoneAudio& microphone) {
    if (services.macAudio.wantsMicrophone(self.channel_)) services.macAudio.microphone().push(microphone.packet);
  }
  void on(const HostMessage::FileChunk& file) {
    const bool allowed = self.features_.contains(HostFeatures::fileTransfer);
    // Posted because `files` may be used only on this queue. The message may be gone when the work
    // runs, so the chunk is captured by value and the shared pointer keeps the connection alive.
    // The feature check is made here, before the hop.
    self.filesQueue().post([connection = self.shared_from_this(), allowed, chunk = file.chunk] {
      connection->session_->desktop.receiveFileChunk(allowed, chunk, connection->files, *connection->channel_,
                                                     connection->deviceName_);
    });
  }
  void on(const HostMessage::Clipboard& clipboard) {
    if (!self.features_.contains(HostFeatures::clipboardText) || !preferences().syncsClipboard()) return;
    services.desktop.writeClipboardText(clipboard.text, self.monitor.get());
  }
  void on(const HostMessage::ClipboardImage& image) {
    if (!self.features_.contains(HostFeatures::clipboardText | HostFeatures::clipboardImages) ||
        !preferences().syncsClipboard()) {
      return;
    }
    auto complete = self.clipboardImage.add(image.chunk);
    // Until a chunk completes the image there is nothing to write. The type comes from the device,
    // so anything that isn't an image is dropped here.
    if (!complete || !isImageType(complete->first)) return;
    // Whole kilobytes, rounded down: 1,500 bytes are logged as 1 KB.
    log("Clipboard: an image from the client (" + std::to_string(complete->second.size() / 1024) + " KB)");
    services.desktop.writeClipboardImage(complete->first, complete->second.toVector(), self.monitor.get());
  }

  using Handler = void (*)(Incoming&, const HostMessage&);
  using Table = std::array<Handler, 256>;  // by type code

  // Gives each kind a plain function of the same signature, so that all fit in one table. The
  // result of as() is not checked: the entry must be reached through the kind's own type code.
  template <typename Kind>
  static void handle(Incoming& incoming, const HostMessage& message) {
    incoming.on(*message.as<Kind>());
  }
  template <typename... Kinds>
  static Table tableOf() {
    // Starts with null in each place, which is how dispatch() recognises a kind that has no
    // handler.
    Table table{};
    ((table[Kinds::typeCode] = &handle<Kinds>), ...);
    return table;
  }
  static const Table& table() {
    static const Table handlers =
        tableOf<HostMessage::Pointer, HostMessage::Scroll, HostMessage::Key, HostMessage::Magnify, HostMessage::Ping,
                HostMessage::RequestKeyframe, HostMessage::CameraVideo, HostMessage::CameraStopped,
                HostMessage::MicrophoneAudio, HostMessage::FileChunk, HostMessage::Clipboard,
                HostMessage::ClipboardImage>();
    return handlers;
  }
};

void HostConnection::dispatch(const HostMessage& message, control::StreamControl* streamer) {
  // Incoming holds a reference to the services, so without them no message can be handled.
  if (!session_) return;
  // The index is not range-checked; it relies on type codes staying below the table's 256 entries.
  const Incoming::Handler handler = Incoming::table()[message.typeCode()];
  if (!handler) return;
  Incoming incoming{*this, *session_, streamer};
  handler(incoming, message);
}

}  // namespace tarnwick
