#include "platform/linux/caret_blink.h"

#include <climits>

namespace ostrel::linux_backend {

namespace {

struct CaretBlink {
  GtkSettings* settings = nullptr;
  guint timer = 0;
  gint blink_time = 0;   // the desktop's blink period, while we hold the caret
  bool stopped = false;  // the caret held still by us, not by the user
};

CaretBlink& state() {
  static CaretBlink blink;
  return blink;
}

// The web engine follows a change of the blink period at once (a change of
// gtk-cursor-blink alone reaches it only at the caret's next move), so the
// caret is held still by a period longer than any session.
gboolean on_idle_timeout(gpointer) {
  CaretBlink& b = state();
  b.timer = 0;
  g_object_get(b.settings, "gtk-cursor-blink-time", &b.blink_time, nullptr);
  b.stopped = true;
  g_object_set(b.settings, "gtk-cursor-blink-time", INT_MAX, nullptr);
  return G_SOURCE_REMOVE;
}

void restart_timer() {
  CaretBlink& b = state();
  if (b.stopped) {
    b.stopped = false;
    g_object_set(b.settings, "gtk-cursor-blink-time", b.blink_time, nullptr);
  }
  if (b.timer) g_source_remove(b.timer);
  gint timeout = 10;
  g_object_get(b.settings, "gtk-cursor-blink-timeout", &timeout, nullptr);
  b.timer = g_timeout_add_seconds(timeout > 0 ? static_cast<guint>(timeout) : 10, on_idle_timeout, nullptr);
}

gboolean on_input(GtkWidget*, GdkEvent*, gpointer) {
  restart_timer();
  return FALSE;  // the event goes on as usual
}

}  // namespace

void settle_caret_blink(GtkWidget* window, GtkWidget* view) {
  CaretBlink& b = state();
  b.settings = gtk_widget_get_settings(window);
  gboolean blink = FALSE;
  g_object_get(b.settings, "gtk-cursor-blink", &blink, nullptr);
  if (!blink) return;  // the user's own choice: nothing to do
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_input), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_input), nullptr);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_input), nullptr);
  restart_timer();
}

}  // namespace ostrel::linux_backend
