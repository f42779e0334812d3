#pragma once
// The window shows the page's own background from its first frame
// (platform/page_background.h): the shell keeps the page's last theme
// colour in a file and gives it to the window and the web view at the next
// start, before the page has painted anything in its theme. Without it a
// dark page opens on a light frame.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace ostrel::linux_backend {

// Paints `window` and `view` with the colour kept in `file` (when there is
// one), and keeps the page's theme colour there from now on. Returns the
// widget to put in the window: the view, under a curtain of that colour
// until the page has loaded and drawn a frame in its own theme (before
// its script runs, the page draws in its light default).
GtkWidget* keep_page_background(GtkWindow* window, WebKitWebView* view, std::string file);

}  // namespace ostrel::linux_backend
