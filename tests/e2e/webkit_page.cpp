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
//
// Answers go to standard output as @@{"id":N,"ok":true,"value":V} or
// @@{"id":N,"ok":false,"error":E}; the page's console goes there too, on
// lines of its own. The program ends when its standard input closes.
//
//   ostrel-webkit-page WIDTH HEIGHT
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/linux/drawing_path.h"

namespace {

using nlohmann::json;

GtkWidget* window = nullptr;
WebKitWebView* view = nullptr;
// the command waiting for the page to load, if any
long long loading = -1;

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
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
