/*
 * Checks the small value types an application exchanges with a session: when a cursor yields a
 * picture and in which byte order, and how inputs compare.
 */
#include <gtest/gtest.h>

#include "RemoteCore/RemoteCursor.h"
#include "RemoteCore/RemoteDesktopSession.h"
#include "RemoteCore/RemoteInput.h"

namespace tarnwick {
namespace {

TEST(RemoteCursor, ImageNeedsExactlyWidthTimesHeightPixels) {
  struct Case {
    std::int64_t width, height;
    std::size_t pixels;
    bool hasImage;
  };
  // 0 x 0 with no pixels does match its count, so only the rule of positive sides rejects it; 3
  // and 5 bracket the right count of 4.
  const Case cases[] = {{2, 2, 3, false}, {0, 0, 0, false}, {-1, 2, 2, false}, {2, 2, 5, false}, {2, 2, 4, true}};
  for (const auto& c : cases) {
    const RemoteCursor cursor{c.width, c.height, 0, 0, std::vector<std::uint32_t>(c.pixels, 0x80402010)};
    EXPECT_EQ(cursor.image().has_value(), c.hasImage) << c.width << "x" << c.height << " with " << c.pixels;
  }
}

TEST(RemoteCursor, ImageKeepsPremultipliedAlpha) {
  const RemoteCursor cursor{2, 1, 1, 0, {0x80402010, 0x00000000}};
  const auto image = cursor.image();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->format(), PixelFormat::bgra);
  const std::uint8_t* p = image->plane(0).data;
  // 0x80402010 comes out lowest byte first, alpha 0x80 last. Multiplying the alpha in a second
  // time would halve red from 0x40 to 0x20.
  EXPECT_EQ(std::vector(p, p + 8), (std::vector<std::uint8_t>{0x10, 0x20, 0x40, 0x80, 0, 0, 0, 0}));
}

TEST(RemoteInput, CasesCompareByKindAndFields) {
  const RemoteInput pointer = RemoteInput::Pointer{10, 20, PointerButtons::left};
  EXPECT_EQ(pointer, RemoteInput(RemoteInput::Pointer{10, 20, PointerButtons::left}));
  EXPECT_NE(pointer, RemoteInput(RemoteInput::Pointer{10, 20, PointerButtons::right}));
  // The point, phase and 0.5 are equal; the variant compares which alternative is held first, so
  // the kinds alone make these differ.
  EXPECT_NE(RemoteInput(RemoteInput::Scroll{1, 2, 0.5, 0, ScrollPhase::began, {}}),
            RemoteInput(RemoteInput::Magnify{1, 2, 0.5, ScrollPhase::began}));
  const RemoteInput image = RemoteInput::ClipboardImage{"public.png", ByteBuffer::copy(std::string_view("png"))};
  EXPECT_TRUE(std::holds_alternative<RemoteInput::ClipboardImage>(image.value));
  EXPECT_EQ(RemoteInput(RemoteInput::Key{KeySym::escape, true}), RemoteInput(RemoteInput::Key{KeySym{0xFF1B}, true}));
}

}  // namespace
}  // namespace tarnwick
