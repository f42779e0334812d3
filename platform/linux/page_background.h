#pragma once
// The window shows the page's own background from its first frame: the
// page reports its background as its theme colour (the "theme-color" meta
// element, which follows its light or dark theme); the shell keeps the last
// one in a file and gives it to the window and the web view at the next
// start, before the page has painted anything in its theme. Without it a
// dark page opens on a light frame.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::linux_backend {

// "#rrggbb" from the text of the file, or nothing when it is not exactly
// that (an opaque colour; nothing else is read from the file).
std::optional<GdkRGBA> parse_page_background(std::string_view text);
std::string format_page_background(const GdkRGBA& colour);

// Paints `window` and `view` with the colour kept in `file` (when there is
// one), and keeps the page's theme colour there from now on. Returns the
// widget to put in the window: the view, under a curtain of that colour
// until the page has loaded and drawn a frame in its own theme (before
// its script runs, the page draws in its light default).
GtkWidget* keep_page_background(GtkWindow* window, WebKitWebView* view, std::string file);

}  // namespace ostrel::linux_backend
