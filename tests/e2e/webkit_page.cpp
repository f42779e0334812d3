// A page for the end-to-end tests in WebKitGTK, the program's own engine:
// one window holding a WebKitGTK 4.1 web view that takes the program's
// drawing path, driven through standard input, one JSON command a line:
//
//   {"id":N,"op":"load","url":U}      loads U, answers once it has loaded
//   {"id":N,"op":"reload"}            the same for the page shown
//   {"id":N,"op":"call","body":B}     runs B as the body of an async
//                                     function in the page, answers with
//                                     the value it gives (as JSON)
//   {"id":N,"op":"resize","width":W,"height":H}
//   {"id":N,"op":"key","key":K,"modifiers":["Shift",...]}
//                                     presses and releases key K (a GDK
//                                     key name, or one character) with the
//                                     modifiers held
//   {"id":N,"op":"pointer","type":"move"|"down"|"up","x":X,"y":Y}
//                                     the mouse (its first button) at X, Y
//                                     in the page's CSS pixels
//   {"id":N,"op":"activate"}          makes the window the active one (the
//                                     one that has the keyboard), answers
//                                     once it is
//
// Keys and the mouse go in as the window system's own events would: GDK
// events of the window's keyboard and pointer, handed to GTK's main loop,
// so that GTK and the engine route them (a key to the focused widget, the
// engine's own focus and key handling) as they route a user's. A key is
// sent as the hardware key that makes it, translated with the modifiers
// held as X does (Shift+Tab comes as ISO_Left_Tab). The answer comes once
// the events are handed on; the page sees them a moment later.
//
// Answers go to standard output as @@{"id":N,"ok":true,"value":V} or
// @@{"id":N,"ok":false,"error":E}; the page's console goes there too, on
// lines of its own. The program ends when its standard input closes.
//
//   ostrel-webkit-page WIDTH HEIGHT
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/linux/drawing_path.h"

namespace {

using nlohmann::json;

GtkWidget* window = nullptr;
WebKitWebView* view = nullptr;
// the command waiting for the page to load, if any
long long loading = -1;
// the commands waiting for the window to become active
std::vector<long long> activating;

void answer(long long id, bool ok, const json& payload) {
  json out = {{"id", id}, {"ok", ok}};
  out[ok ? "value" : "error"] = payload;
  std::printf("@@%s\n", out.dump().c_str());
  std::fflush(stdout);
}

void on_called(GObject* object, GAsyncResult* result, gpointer data) {
  const long long id = GPOINTER_TO_INT(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
  if (!value) {
    answer(id, false, error ? error->message : "no value");
    if (error) g_error_free(error);
    return;
  }
  gchar* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
  json parsed = text ? json::parse(text, nullptr, false) : json();
  answer(id, true, parsed.is_discarded() ? json() : parsed);
  g_free(text);
  g_object_unref(value);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || loading < 0) return;
  answer(loading, true, json());
  loading = -1;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  if (loading >= 0) answer(loading, false, std::string(uri) + ": " + error->message);
  loading = -1;
  return FALSE;
}

// The time of the next event: at least a second after the last one, so
// that two presses never count as a double click.
guint32 event_time() {
  static guint32 last = 0;
  last = std::max(static_cast<guint32>(g_get_monotonic_time() / 1000), last + 1000);
  return last;
}

GdkSeat* seat() { return gdk_display_get_default_seat(gtk_widget_get_display(window)); }

void dispatch(GdkEvent* event, GdkDevice* device) {
  gdk_event_set_device(event, device);
  gdk_event_set_source_device(event, device);
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// One key going down or up, with `state` the modifiers held before it.
void send_key(GdkEventType type, guint keyval, GdkModifierType state, bool modifier) {
  GdkKeymap* keymap = gdk_keymap_get_for_display(gtk_widget_get_display(window));
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  guint16 code = 0;
  guint8 group = 0;
  if (gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &count) && count > 0) {
    code = static_cast<guint16>(keys[0].keycode);
    group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  guint produced = keyval;
  if (code) gdk_keymap_translate_keyboard_state(keymap, code, state, group, &produced, nullptr, nullptr, nullptr);
  GdkEvent* event = gdk_event_new(type);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->key.time = event_time();
  event->key.state = state;
  event->key.keyval = produced;
  event->key.hardware_keycode = code;
  event->key.group = group;
  event->key.is_modifier = modifier ? 1 : 0;
  dispatch(event, gdk_seat_get_keyboard(seat()));
}

struct Modifier {
  const char* name;
  guint keyval;
  GdkModifierType mask;
};
constexpr Modifier kModifiers[] = {
    {"Shift", GDK_KEY_Shift_L, GDK_SHIFT_MASK},
    {"Control", GDK_KEY_Control_L, GDK_CONTROL_MASK},
    {"Alt", GDK_KEY_Alt_L, GDK_MOD1_MASK},
};

// The modifiers go down in order, then the key goes down and up, then the
// modifiers come up in the reverse order.
std::string press(const json& command) {
  const std::string name = command.value("key", "");
  guint keyval = gdk_keyval_from_name(name.c_str());
  if (keyval == GDK_KEY_VoidSymbol && g_utf8_strlen(name.c_str(), -1) == 1) {
    keyval = gdk_unicode_to_keyval(g_utf8_get_char(name.c_str()));
  }
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return "unknown key: " + name;
  std::vector<const Modifier*> held;
  for (const auto& m : command.value("modifiers", json::array())) {
    const auto it = std::find_if(std::begin(kModifiers), std::end(kModifiers),
                                 [&](const Modifier& k) { return m.is_string() && m.get<std::string>() == k.name; });
    if (it == std::end(kModifiers)) return "unknown modifier: " + m.dump();
    held.push_back(&*it);
  }
  int state = 0;
  for (const Modifier* m : held) {
    send_key(GDK_KEY_PRESS, m->keyval, static_cast<GdkModifierType>(state), true);
    state |= m->mask;
  }
  send_key(GDK_KEY_PRESS, keyval, static_cast<GdkModifierType>(state), false);
  send_key(GDK_KEY_RELEASE, keyval, static_cast<GdkModifierType>(state), false);
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    send_key(GDK_KEY_RELEASE, (*it)->keyval, static_cast<GdkModifierType>(state), true);
    state &= ~(*it)->mask;
  }
  return "";
}

// Where a pointer event happens: at X, Y in the web view's window.
template <typename Event>
void aim(Event& event, GdkWindow* target, double x, double y, guint state) {
  gint left = 0;
  gint top = 0;
  gdk_window_get_origin(target, &left, &top);
  event.window = GDK_WINDOW(g_object_ref(target));
  event.time = event_time();
  event.x = x;
  event.y = y;
  event.x_root = left + x;
  event.y_root = top + y;
  event.state = static_cast<GdkModifierType>(state);
}

// The mouse: moves, and its first button going down or up.
std::string point(const json& command) {
  static bool down = false;
  const std::string type = command.value("type", "");
  const double x = command.value("x", 0.0);
  const double y = command.value("y", 0.0);
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view));
  const guint state = down ? GDK_BUTTON1_MASK : 0;
  GdkEvent* event = nullptr;
  if (type == "move") {
    event = gdk_event_new(GDK_MOTION_NOTIFY);
    aim(event->motion, target, x, y, state);
  } else if (type == "down" || type == "up") {
    event = gdk_event_new(type == "down" ? GDK_BUTTON_PRESS : GDK_BUTTON_RELEASE);
    aim(event->button, target, x, y, state);
    event->button.button = GDK_BUTTON_PRIMARY;
    down = type == "down";
  } else {
    return "unknown pointer event: " + type;
  }
  dispatch(event, gdk_seat_get_pointer(seat()));
  return "";
}

void on_active(GObject*, GParamSpec*, gpointer) {
  if (!gtk_window_is_active(GTK_WINDOW(window))) return;
  for (const long long id : activating) answer(id, true, json());
  activating.clear();
}

void activate(long long id) {
  if (gtk_window_is_active(GTK_WINDOW(window))) {
    answer(id, true, json());
    return;
  }
  activating.push_back(id);
  gtk_window_present(GTK_WINDOW(window));
}

void run(const std::string& line) {
  const json command = json::parse(line, nullptr, false);
  if (command.is_discarded() || !command.is_object()) return;
  const long long id = command.value("id", 0LL);
  const std::string op = command.value("op", "");
  if (op == "load" || op == "reload") {
    loading = id;
    if (op == "load") webkit_web_view_load_uri(view, command.value("url", "about:blank").c_str());
    else webkit_web_view_reload(view);
  } else if (op == "call") {
    const std::string body = command.value("body", "");
    // (ids stay small: a test sends a few thousand commands at most)
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_called, GINT_TO_POINTER(static_cast<int>(id)));
  } else if (op == "resize") {
    gtk_window_resize(GTK_WINDOW(window), command.value("width", 800), command.value("height", 600));
    answer(id, true, json());
  } else if (op == "activate") {
    activate(id);
  } else if (op == "key" || op == "pointer") {
    const std::string error = op == "key" ? press(command) : point(command);
    answer(id, error.empty(), error.empty() ? json() : json(error));
  } else {
    answer(id, false, "unknown command: " + op);
  }
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_NORMAL && line) run(std::string(line, length));
  g_free(line);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    gtk_main_quit();
    return FALSE;
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  ostrel::linux_backend::apply_drawing_path();
  if (!gtk_init_check(&argc, &argv) || argc != 3) {
    std::fprintf(stderr, "usage: %s WIDTH HEIGHT (needs a display)\n", argv[0]);
    return 2;
  }
  view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  // the web view has the window's keyboard focus
  gtk_widget_grab_focus(GTK_WIDGET(view));
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active), nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
