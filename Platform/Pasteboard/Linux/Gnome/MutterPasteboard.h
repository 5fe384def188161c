#pragma once
// The clipboard of a GNOME Wayland session through mutter's remote-desktop
// clipboard, where Qt's clipboard cannot serve other clients without the
// keyboard focus. It keeps a remote-desktop session of its own on its own
// bus connection and never starts it: the clipboard needs no screen cast and
// no input devices, and an unstarted session shows no sharing indicator.
//
// Other programs' copies arrive as SelectionOwnerChanged (the offered MIME
// types; each one moves the change count) and are read on demand through
// SelectionRead. What we write is offered with SetSelection, kept here, and
// handed out on each SelectionTransfer by a thread of this object, so a paste
// elsewhere never waits for the host's main loop. Wire types map to MIME
// types as in the Qt backend: text to "text/plain;charset=utf-8" (with
// "text/plain" and "UTF8_STRING"), "public.png" to "image/png",
// "public.jpeg" to "image/jpeg", "public.tiff" to "image/tiff"; other MIME
// types, the private-item markers among them, are reported as they are.
// Main queue only, like every pasteboard.

#include <memory>
#include <string>

#include "Platform/Pasteboard/Pasteboard.h"

namespace tarnwick {

class MutterPasteboard final : public Pasteboard {
 public:
  // None, with the reason in `error`, when mutter's remote desktop cannot be
  // reached or refuses the clipboard.
  static std::unique_ptr<MutterPasteboard> open(std::string& error);
  ~MutterPasteboard() override;
  MutterPasteboard(const MutterPasteboard&) = delete;
  MutterPasteboard& operator=(const MutterPasteboard&) = delete;

  std::int64_t changeCount() override;
  std::vector<std::string> types() override;
  std::optional<std::string> text() override;
  std::optional<std::vector<std::uint8_t>> data(std::string_view type) override;
  void setText(const std::string& text) override;
  void setData(std::string_view type, const std::vector<std::uint8_t>& bytes) override;

 private:
  struct Session;
  explicit MutterPasteboard(std::unique_ptr<Session> session);
  std::unique_ptr<Session> session_;
};

}  // namespace tarnwick
