#include "platform/linux/caret_blink.h"

namespace ostrel::linux_backend {

namespace {

struct CaretBlink {
  GtkSettings* settings = nullptr;
  guint timer = 0;
  bool stopped = false;  // blinking switched off by us, not by the user
};

CaretBlink& state() {
  static CaretBlink blink;
  return blink;
}

gboolean on_idle_timeout(gpointer) {
  CaretBlink& b = state();
  b.timer = 0;
  gboolean blink = FALSE;
  g_object_get(b.settings, "gtk-cursor-blink", &blink, nullptr);
  if (blink) {
    b.stopped = true;
    g_object_set(b.settings, "gtk-cursor-blink", FALSE, nullptr);
  }
  return G_SOURCE_REMOVE;
}

void restart_timer() {
  CaretBlink& b = state();
  if (b.stopped) {
    b.stopped = false;
    g_object_set(b.settings, "gtk-cursor-blink", TRUE, nullptr);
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
