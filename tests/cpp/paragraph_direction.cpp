/*
 * Lays a text out in a fresh Pango layout, with no direction set, and reports its first line's
 * resolved direction; each call makes and frees its own font map, context and layout.
 */
#include "tests/cpp/paragraph_direction.h"

#include <pango/pangocairo.h>

namespace ostrel::testing {

std::string paragraph_direction(const std::string& utf8) {
    PangoFontMap* fonts = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(fonts);
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    const PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
    // Stays when there is no first line or its direction is neither RTL nor LTR.
    std::string direction = "neutral";
    if (line && line->resolved_dir == PANGO_DIRECTION_RTL) direction = "rtl";
    if (line && line->resolved_dir == PANGO_DIRECTION_LTR) direction = "ltr";
    g_object_unref(layout);
    g_object_unref(context);
    g_object_unref(fonts);
    return direction;
}

}  // namespace ostrel::testing
