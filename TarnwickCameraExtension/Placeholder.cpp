/*
 * Builds one sentence from the application's name and paints it, over a plain background, straight
 * into the memory of a new shared image. The drawing runs inside the callback handed to
 * SharedImage::make, and that callback returns false when the row stride is too small, the surface
 * can't be made or Cairo reports a drawing error. Cairo and Pango objects are released by hand on
 * the paths that created them.
 */
#include "TarnwickCameraExtension/Placeholder.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include "TarnwickCameraExtension/CameraIdentity.h"

namespace tarnwick {

namespace {
constexpr double fontPoints = 36;
// Points are pixels: the picture is drawn at 72 dots an inch.
constexpr double resolution = 72;
}  // namespace

std::string placeholderText(std::string_view appName) {
  return "Turn on the camera in " + std::string(appName) + " on your iPad or iPhone";
}

std::optional<SharedImage> makePlaceholder(std::string_view appName) {
  const std::string text = placeholderText(appName);
  return SharedImage::make(PixelFormat::bgra, cameraWidth, cameraHeight, [&](const ImageBuffer& canvas) {
    const ImagePlane plane = canvas.plane(0);
    const int width = static_cast<int>(plane.width);
    const int height = static_cast<int>(plane.height);
    // Cairo's ARGB32 is premultiplied alpha-first in a native-endian word: BGRA in memory here.
    if (static_cast<int>(plane.bytesPerRow) < cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width)) return false;
    // The surface borrows the plane's memory, so the drawing needs no copy afterwards. The plane's
    // own stride is passed because rows may be padded.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(plane.data, CAIRO_FORMAT_ARGB32, width, height,
                                                                   static_cast<int>(plane.bytesPerRow));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface);
      return false;
    }
    cairo_t* context = cairo_create(surface);
    cairo_set_source_rgba(context, 0.08, 0.12, 0.10, 1.0);
    cairo_rectangle(context, 0, 0, width, height);
    cairo_fill(context);

    PangoLayout* layout = pango_cairo_create_layout(context);
    pango_cairo_context_set_resolution(pango_layout_get_context(layout), resolution);
    // A layout caches its measurements, so it must be told that the resolution of its context
    // changed.
    pango_layout_context_changed(layout);
    PangoFontDescription* font = pango_font_description_from_string("system-ui, sans-serif");
    // Pango counts in 1/1024 point: 36 * 1024 = 36864.
    pango_font_description_set_size(font, static_cast<int>(fontPoints * PANGO_SCALE));
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));

    // Centred by the text's ink bounds, as drawn.
    PangoRectangle ink{};
    pango_layout_get_pixel_extents(layout, &ink, nullptr);
    // With ink.x = 2 and ink.width = 800, x is 240 - 2 = 238, so the ink covers 240 to 1040.
    const double x = (width - ink.width) * 0.5 - ink.x;
    const double y = (height - ink.height) * 0.5 - ink.y;
    cairo_set_source_rgba(context, 0.85, 0.85, 0.85, 1.0);
    cairo_move_to(context, x, y);
    pango_cairo_show_layout(context, layout);

    g_object_unref(layout);
    // Cairo errors stick to the context, so one check before it is destroyed covers the calls
    // above.
    const bool drawn = cairo_status(context) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(context);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return drawn;
  });
}

}  // namespace tarnwick
