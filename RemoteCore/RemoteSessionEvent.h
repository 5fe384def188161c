#pragma once
// What the remote side did, delivered by a client session to the
// application in order.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Base/ByteBuffer.h"
#include "RemoteCore/PixelRect.h"
#include "RemoteCore/RemoteCursor.h"
#include "RemoteCore/VideoFrame.h"

namespace tarnwick {

struct RemoteSessionEvent {
  // These areas of the session's framebuffer changed.
  struct FramebufferUpdated {
    std::vector<PixelRect> rects;
  };
  // A new decoded picture of the remote screen.
  struct VideoFrame {
    ::tarnwick::VideoFrame frame;
  };
  // The remote picture has a new size in pixels.
  struct DesktopResized {
    std::int64_t width = 0;
    std::int64_t height = 0;
  };
  struct CursorChanged {
    RemoteCursor cursor;
  };
  // The remote cursor moved, in picture pixels.
  struct CursorMoved {
    std::int64_t x = 0;
    std::int64_t y = 0;
  };
  struct ClipboardChanged {
    std::string text;
  };
  // A complete clipboard image, after reassembly.
  struct ClipboardImageChanged {
    std::string type;
    ByteBuffer data;
  };
  // The session ended; a present reason is shown to the user.
  struct Disconnected {
    std::optional<std::string> reason;
  };
  struct Bell {};

  using Value = std::variant<FramebufferUpdated, VideoFrame, DesktopResized, CursorChanged, CursorMoved,
                             ClipboardChanged, ClipboardImageChanged, Disconnected, Bell>;
  Value value;

  template <typename Case>
  RemoteSessionEvent(Case c) : value(std::move(c)) {}
};

}  // namespace tarnwick
