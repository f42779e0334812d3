#pragma once
// The text caret stops blinking after the desktop's blink timeout without
// input, as GTK's own text fields do (gtk-cursor-blink-timeout), and
// blinks again at the next key or button press. A caret that blinks on for
// ever in an idle window makes the web view redraw twice a second.
#include <gtk/gtk.h>

namespace ostrel::linux_backend {

// Watches `window` and the web view inside it; a user who turned blinking
// off keeps it off.
void settle_caret_blink(GtkWidget* window, GtkWidget* view);

}  // namespace ostrel::linux_backend
