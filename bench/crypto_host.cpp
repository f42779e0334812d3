// A bench-only GTK + WebKitGTK host for the encryption-core and message-list
// benchmarks: the same web view as the program, its page served from a
// custom scheme that is registered as secure (WebCrypto needs a secure
// context), like the shell's.
//
//   ostrel-crypto-bench-host FOLDER [WIDTH HEIGHT]
//
// It takes the program's drawing path (CPU or GPU, see
// platform/drawing_path.h), so that its figures are the program's.
//
// Serves the files of FOLDER at ostrel-bench://bench/NAME (any path is
// served by its last segment: /fonts/NAME is FOLDER/NAME), loads index.html
// in a window of WIDTH by HEIGHT (default 400 by 300),
// and prints to standard output the one text the page posts to the "bench"
// message handler, then exits (status 0; 1 when the page reports an error
// by posting a text that starts with "error:"). Texts that start with
// "progress:" go to standard error and the host goes on.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/drawing_path.h"

namespace {

constexpr const char* kScheme = "ostrel-bench";
std::string folder;
int status = 1;

const char* type_of(const std::string& name) {
  auto ends = [&](const char* s) { return name.size() >= strlen(s) && name.compare(name.size() - strlen(s), std::string::npos, s) == 0; };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  std::string name = path.substr(path.find_last_of('/') + 1);
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  // Only plain names inside the folder are served.
  if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos) {
    error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  } else {
    gchar* file = g_build_filename(folder.c_str(), name.c_str(), nullptr);
    g_file_get_contents(file, &contents, &length, &error);
    g_free(file);
  }
  if (error) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, length, g_free);
  webkit_uri_scheme_request_finish(request, stream, length, type_of(name));
  g_object_unref(stream);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = jsc_value_to_string(value);
  // "progress: ..." lines tell where a long run stands, on standard error
  if (g_str_has_prefix(text, "progress:")) {
    fprintf(stderr, "%s\n", text);
    g_free(text);
    return;
  }
  status = g_str_has_prefix(text, "error:") ? 1 : 0;
  fputs(text, stdout);
  fputc('\n', stdout);
  fflush(stdout);
  g_free(text);
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  ostrel::linux_backend::apply_drawing_path();
  if (!gtk_init_check(&argc, &argv) || (argc != 2 && argc != 4)) {
    fprintf(stderr, "usage: %s FOLDER [WIDTH HEIGHT] (needs a display)\n", argv[0]);
    return 2;
  }
  folder = argv[1];
  const int width = argc == 4 ? atoi(argv[2]) : 400;
  const int height = argc == 4 ? atoi(argv[3]) : 300;
  if (width <= 0 || height <= 0) {
    fprintf(stderr, "%s: bad window size\n", argv[0]);
    return 2;
  }
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kScheme, on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  // the page's console (errors included) goes to standard output
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), TRUE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bench");
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "ostrel-bench://bench/index.html");
  gtk_main();
  return status;
}
