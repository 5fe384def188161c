#pragma once
// The desktop's clipboard as the host reads and writes it. Types are named
// as on the wire: "public.utf8-plain-text" for text and the image type
// identifiers "public.png", "public.jpeg" and "public.tiff"; other types
// keep the desktop's own names (MIME types on Linux), which is how items
// marked private ("org.nspasteboard.ConcealedType",
// "x-kde-passwordManagerHint", …) show. The change count moves with every
// change of the clipboard's contents, ours included. Main queue only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class Pasteboard {
 public:
  static constexpr std::string_view textType = "public.utf8-plain-text";
  static constexpr std::string_view pngType = "public.png";
  static constexpr std::string_view jpegType = "public.jpeg";
  static constexpr std::string_view tiffType = "public.tiff";

  virtual ~Pasteboard() = default;
  virtual std::int64_t changeCount() = 0;
  virtual std::vector<std::string> types() = 0;
  virtual std::optional<std::string> text() = 0;
  virtual std::optional<std::vector<std::uint8_t>> data(std::string_view type) = 0;
  // Replace the whole contents.
  virtual void setText(const std::string& text) = 0;
  virtual void setData(std::string_view type, const std::vector<std::uint8_t>& bytes) = 0;
};

}  // namespace tarnwick
