#pragma once
// The clipboard through Qt's QClipboard, which speaks the X11 selections
// (with large transfers) for us. The change count counts QClipboard's
// dataChanged signals for the clipboard mode, so it needs the Qt event loop
// (the host's main queue). Wire types map to MIME types: text to
// "text/plain", "public.png" to "image/png", "public.jpeg" to "image/jpeg",
// "public.tiff" to "image/tiff"; other MIME types are reported as they are.

#include <memory>

#include "Platform/Pasteboard/Pasteboard.h"

namespace tarnwick {

class QtPasteboard final : public Pasteboard {
 public:
  // Needs a QGuiApplication.
  QtPasteboard();
  ~QtPasteboard() override;

  std::int64_t changeCount() override;
  std::vector<std::string> types() override;
  std::optional<std::string> text() override;
  std::optional<std::vector<std::uint8_t>> data(std::string_view type) override;
  void setText(const std::string& text) override;
  void setData(std::string_view type, const std::vector<std::uint8_t>& bytes) override;

 private:
  struct Watcher;
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace tarnwick
