#pragma once
// What the user did on the device, as the application gives it to a client
// session. The session turns each case into its message when the negotiated
// features allow: scroll and magnify deltas are narrowed to 32-bit floats and
// the scroll's buttons are not sent; magnify needs magnifyGestures and a
// clipboard image needs clipboardImages and at most 24 MiB, else they are
// dropped. Input given to a closed session is dropped.

#include <cstdint>
#include <string>
#include <variant>

#include "Base/ByteBuffer.h"
#include "RemoteCore/KeySym.h"
#include "RemoteCore/PointerButtons.h"

namespace tarnwick {

struct RemoteInput {
  struct Pointer {
    std::int64_t x = 0;
    std::int64_t y = 0;
    PointerButtons buttons;
    friend bool operator==(const Pointer&, const Pointer&) = default;
  };
  struct Scroll {
    std::int64_t x = 0;
    std::int64_t y = 0;
    double deltaX = 0;
    double deltaY = 0;
    ScrollPhase phase = ScrollPhase::none;
    PointerButtons buttons;
    friend bool operator==(const Scroll&, const Scroll&) = default;
  };
  struct Key {
    KeySym keysym;
    bool isDown = false;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct Magnify {
    std::int64_t x = 0;
    std::int64_t y = 0;
    double delta = 0;
    ScrollPhase phase = ScrollPhase::none;
    friend bool operator==(const Magnify&, const Magnify&) = default;
  };
  struct Clipboard {
    std::string text;
    friend bool operator==(const Clipboard&, const Clipboard&) = default;
  };
  struct ClipboardImage {
    std::string type;  // uniform type identifier, for example "public.png"
    ByteBuffer data;
    friend bool operator==(const ClipboardImage&, const ClipboardImage&) = default;
  };

  using Value = std::variant<Pointer, Scroll, Key, Magnify, Clipboard, ClipboardImage>;
  Value value;

  template <typename Case>
  RemoteInput(Case c) : value(std::move(c)) {}

  friend bool operator==(const RemoteInput&, const RemoteInput&) = default;
};

}  // namespace tarnwick
