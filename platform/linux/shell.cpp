// The GTK 3 + WebKitGTK backend of the shell: event loop, the window with
// its web view, the page's scheme, the tray and the single-instance lock.
#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <map>
#include <string>

#include "context/embedded.h"
#include "context/policy.h"
#include "context/serving.h"
#include "platform/linux/caret_blink.h"
#include "platform/linux/context_menu.h"
#include "platform/linux/downloads.h"
#include "platform/linux/icon_sizes.h"
#include "platform/crash_guard.h"
#include "platform/linux/drawing_path.h"
#include "platform/linux/file_chooser.h"
#include "platform/linux/language.h"
#include "platform/linux/page_background.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/test_hooks.h"
#include "platform/linux/tooltips.h"
#include "platform/linux/tray.h"
#include "platform/linux/webview.h"
#include "platform/linux/window_placement.h"
#include "platform/platform.h"

namespace ostrel::linux_backend {

namespace {

// Prints the text to stderr and aborts; used from inside the event loop, where a failure has no
// caller left to return a Result to.
[[noreturn]] void fatal(const std::string& text) {
  g_printerr("%s\n", text.c_str());
  abort();
}

// g_bytes_new copies the pixels, so `img` may go away afterwards; the pixbuf keeps the bytes alive
// once our reference is dropped. Rows are packed RGBA with 8 bits per channel: a 32×32 image gives
// a rowstride of 128 and needs 4096 bytes. The caller owns the returned pixbuf.
GdkPixbuf* to_pixbuf(const RgbaImage& img) {
  GBytes* bytes = g_bytes_new(img.rgba.data(), img.rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, img.width, img.height, img.width * 4);
  g_bytes_unref(bytes);
  return pb;
}

class LinuxApplication;

// Wraps the GtkWindow and its web view for the platform layer; every operation reports success,
// and showing or presenting first lets the placement helper act.
class LinuxWindow final : public platform::Window {
 public:
  LinuxWindow(GtkWindow* window, WebKitWebView* view, const WindowConfig& config)
      : window_(window), view_(view), placement_(window, config) {}
  platform::Result unminimize() override {
    gtk_window_deiconify(window_);
    return platform::Result::success();
  }
  platform::Result show() override {
    placement_.before_show();
    gtk_widget_show(GTK_WIDGET(window_));
    return platform::Result::success();
  }
  platform::Result focus() override {
    // On X11 a real server timestamp replaces GDK_CURRENT_TIME for the present request; other
    // displays keep GDK_CURRENT_TIME.
    guint32 time = GDK_CURRENT_TIME;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gw && GDK_IS_X11_WINDOW(gw)) time = gdk_x11_get_server_time(gw);
    placement_.before_show();  // presenting shows a hidden window
    gtk_window_present_with_time(window_, time);
    // Puts keyboard focus in the page rather than on the window itself.
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return platform::Result::success();
  }
  platform::Result hide() override {
    gtk_widget_hide(GTK_WIDGET(window_));
    return platform::Result::success();
  }
  platform::Result minimize() override {
    gtk_window_iconify(window_);
    return platform::Result::success();
  }
  // GTK visibility only: an iconified window still counts as shown, while a hidden one does not.
  bool shown() const override { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

 private:
  GtkWindow* window_;
  WebKitWebView* view_;
  WindowPlacement placement_;
};

// Serves both as the Application handed to hooks and as the Shell that runs. The order is
// build_shell → init → run, whose first idle pass calls on_loop_ready, which creates the main
// window, runs the setup hook and only then starts taking hand-overs.
class LinuxApplication final : public platform::Application, public platform::Shell {
 public:
  LinuxApplication(const AppContext& context, platform::Hooks hooks, std::vector<std::string> args)
      : context_(context), hooks_(std::move(hooks)), args_(std::move(args)) {}

  // platform::Application
  platform::Window* window(std::string_view label) override {
    // Only the main window is ever registered, under its configured label; any other label gives
    // null.
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  // The status is stored even when the loop is not running, and run() returns it. The failure
  // tells callers they must end the process themselves, as on_crash_response does.
  platform::Result exit(int status) override {
    exit_status_ = status;
    if (!running_) return platform::Result::failure("the event loop is not running");
    gtk_main_quit();
    return platform::Result::success();
  }
  platform::Result create_tray(platform::TrayIconSpec spec) override {
    platform::Result error;
    std::vector<RgbaImage> pixmaps;
    // Icons from the file whose width matches the spec's icon are left out, so the spec's icon
    // takes their place. With file sizes 16, 24, 32 and 48 and a 24-pixel spec icon, the list
    // becomes 16, 32, 48, 24.
    for (RgbaImage& img : icon_sizes(context_.icon_file, false)) {
      if (img.width != spec.icon.width) pixmaps.push_back(std::move(img));
    }
    pixmaps.push_back(spec.icon);
    tray_ = linux_backend::create_tray(std::move(spec), std::move(pixmaps), error);
    // On failure create_tray has filled `error`, which is returned as it is.
    return tray_ ? platform::Result::success() : error;
  }
  // A tray object alone is not enough: it also needs a host present to display it.
  bool tray_shown() const override { return tray_ && tray_->host_present(); }
  // A desktop without a panel for the icon may have no taskbar either.
  bool taskbar_keeps_minimized() const override { return false; }
  const RgbaImage* default_window_icon() const override {
    // Points into the AppContext, so the pointer is valid as long as the context is.
    return context_.default_icon ? &*context_.default_icon : nullptr;
  }
  const std::vector<std::string>& args() const override { return args_; }
  const AppContext& context() const override { return context_; }
  platform::SingleInstance* single_instance() override { return instance_.get(); }

  // platform::Shell
  int run() override {
    // A one-shot source at high idle priority, so window creation and the setup hook run from
    // inside gtk_main, as its first work.
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer p) -> gboolean {
          static_cast<LinuxApplication*>(p)->on_loop_ready();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    // exit() reads this flag to tell whether gtk_main_quit can take effect.
    running_ = true;
    gtk_main();
    running_ = false;
    // Stays 0 unless exit() gave another status.
    return exit_status_;
  }

  // The steps run in a fixed order: claim the instance, set the drawing path and language, then
  // open the display. claim does not return when another instance holds the lock, because it hands
  // over and exits. Only the display check can fail after the claim.
  platform::Result init() {
    // The instance marker lives in a private folder named after the
    // application identifier. A later start hands over here, before it
    // spends anything on the display or the engine.
    const std::string folder = std::string(g_get_user_runtime_dir()) + "/" + context_.config.identifier;
    platform::Result error;
    instance_ = LinuxSingleInstance::claim(folder, args_, error);
    if (!instance_) return error;
    // Before GTK or the engine start any thread: it may set the engine's
    // environment.
    apply_drawing_path();
    speak_french();
    // gtk_init_check reports a missing display instead of ending the process the way gtk_init
    // would.
    if (!gtk_init_check(nullptr, nullptr)) return platform::Result::failure("cannot open the display");
    return platform::Result::success();
  }

 private:
  void on_loop_ready() {
    // Neither failure can be returned from the loop, so both end the program.
    if (platform::Result s = create_main_window(); !s.ok()) fatal("impossible de créer la fenêtre: " + s.message());
    if (hooks_.setup) {
      if (platform::Result s = hooks_.setup(*this); !s.ok()) fatal("échec de la mise en place: " + s.message());
    }
    // Hand-overs from later starts wait in the socket's queue until the
    // window exists, so that one arriving early still brings it forward.
    instance_->listen([this](const std::vector<std::string>& args, const std::string& cwd) {
      // The test build tells what a later start handed over.
      if (test_hooks().enabled) {
        std::string list;
        // Arguments are joined with '|': ["a", "b"] prints as "a|b".
        for (const auto& a : args) list += (list.empty() ? "" : "|") + a;
        g_printerr("ostrel-test: hand-over [%s] from %s\n", list.c_str(), cwd.c_str());
      }
      if (hooks_.second_instance) hooks_.second_instance(*this, args, cwd);
    });
  }

  // Creates per-program data and cache folders, mode 0700, under the user's data and cache
  // directories. The web context keeps the data manager, so our reference is dropped straight
  // away.
  platform::Result create_web_context() {
    const std::string data = std::string(g_get_user_data_dir()) + "/" + context_.config.identifier;
    const std::string cache = std::string(g_get_user_cache_dir()) + "/" + context_.config.identifier;
    g_mkdir_with_parents(data.c_str(), 0700);
    g_mkdir_with_parents(cache.c_str(), 0700);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    if (!web_context_) return platform::Result::failure("web context");
    // A model with an in-memory cache: without one (the document-viewer
    // model) the engine fetches what it preloaded a second time.
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    // The page scheme is served by on_page_request. It is also registered as secure and
    // CORS-enabled, so the page counts as a secure origin and cross-origin requests to it are
    // allowed.
    webkit_web_context_register_uri_scheme(web_context_, kPageScheme, on_page_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
    attach_downloads(web_context_, context_);
    return platform::Result::success();
  }

  // Builds the window in a set order: the web context first, then the default icons, the window
  // and view, the signal handlers, the window's registration, the bridge, realization and finally
  // the first load.
  platform::Result create_main_window() {
    const WindowConfig& wc = context_.config.window;
    if (platform::Result s = create_web_context(); !s.ok()) return s;

    // Every size of the icon for windows and task switchers.
    GList* icons = nullptr;
    for (const RgbaImage& img : icon_sizes(context_.icon_file, true)) icons = g_list_append(icons, to_pixbuf(img));
    // When the icon file yields no sizes, the default icon is used; if there is none either, the
    // list stays empty.
    if (!icons && context_.default_icon) icons = g_list_append(icons, to_pixbuf(*context_.default_icon));
    gtk_window_set_default_icon_list(icons);
    // GTK keeps its own copy of the list and the pixbufs, so ours are released here.
    g_list_free_full(icons, g_object_unref);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) return platform::Result::failure("window");
    gtk_window_set_title(GTK_WINDOW(window), wc.title.c_str());
    gtk_window_set_role(GTK_WINDOW(window), wc.label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), wc.width, wc.height);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The view shares the one web context; it holds the content manager, so our reference is
    // dropped.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    // Scripts cannot open windows on their own, and the inspector is off.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    // Together with the new-window branch of on_decide_policy, this keeps the page from opening
    // any second view.
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    limit_context_menu(WEBKIT_WEB_VIEW(view));
    handle_file_chooser(WEBKIT_WEB_VIEW(view));
    drop_tooltips_under_dialogs(WEBKIT_WEB_VIEW(view));
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    // The window's child is whatever keep_page_background returns, given the view and a file under
    // the program's data folder.
    gtk_container_add(GTK_CONTAINER(window),
                      keep_page_background(GTK_WINDOW(window), WEBKIT_WEB_VIEW(view),
                                           std::string(g_get_user_data_dir()) + "/" + context_.config.identifier +
                                               "/page-background"));
    gtk_widget_show(view);
    settle_caret_blink(window, view);

    auto win = std::make_unique<LinuxWindow>(GTK_WINDOW(window), WEBKIT_WEB_VIEW(view), wc);
    // Lets the static on_delete find the LinuxWindow from the GtkWidget. The pointer stays valid
    // after the move into windows_, because only the unique_ptr moves, not the object.
    g_object_set_data(G_OBJECT(window), "ostrel-window", win.get());
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    WebViewSetup setup{webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view)),
                       WEBKIT_WEB_VIEW(view), GTK_WINDOW(window), wc.label, context_, *this};
    // Registered before attach_bridge runs, so lookups by label made from then on find this
    // window.
    windows_[wc.label] = std::move(win);
    attach_bridge(setup);

    // Realizing creates the GdkWindow before the page starts loading.
    gtk_widget_realize(window);
    load_page(WEBKIT_WEB_VIEW(view));
    return platform::Result::success();
  }

  // Loads the window's page from its start, as a new start of the program
  // does: the page opens the device's vault again, so a signed-in user stays
  // signed in.
  void load_page(WebKitWebView* view) {
    // For a configured url "index.html", the result is "<scheme>://<host>/index.html", the same
    // form that page_origin() builds.
    const std::string uri = std::string(kPageScheme) + "://" + kPageHost + "/" + context_.config.window.url;
    webkit_web_view_load_uri(view, uri.c_str());
  }

  // The page's web process died (killed, out of memory, an engine crash):
  // the view would keep its last picture and then turn grey. Load the page
  // again in a new process, unless it keeps dying; then ask the user.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
    auto* self = static_cast<LinuxApplication*>(data);
    // A termination requested through the API is not a crash, so no reload follows.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    // When record returns true the user is asked what to do; otherwise the page reloads at once in
    // a new process.
    if (self->crashes_.record(platform::CrashGuard::Clock::now())) {
      self->ask_after_crashes(view);
    } else {
      self->load_page(view);
    }
  }

  // Positive ids, unlike GTK's built-in negative responses, so closing the dialog in any other way
  // falls through to the retry branch.
  enum CrashResponse { kRetry = 1, kQuit = 2 };

  void ask_after_crashes(WebKitWebView* view) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // The dialog gets the view's toplevel as its parent only if that window is visible; otherwise
    // it has no parent and is centered on the screen.
    GtkWindow* parent = GTK_IS_WINDOW(top) && gtk_widget_get_visible(top) ? GTK_WINDOW(top) : nullptr;
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_NONE, "%s", platform::kCrashQuestion);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", platform::kCrashDetail);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), platform::kCrashRetry, kRetry, platform::kCrashQuit, kQuit, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kQuit);
    gtk_window_set_title(GTK_WINDOW(dialog), context_.config.window.title.c_str());
    gtk_window_set_role(GTK_WINDOW(dialog), "crash");
    if (!parent) gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    // The response handler reads the view back from the dialog.
    g_object_set_data(G_OBJECT(dialog), "ostrel-view", view);
    g_signal_connect(dialog, "response", G_CALLBACK(on_crash_response), this);
    gtk_window_present(GTK_WINDOW(dialog));
  }

  static void on_crash_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* self = static_cast<LinuxApplication*>(data);
    auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(dialog), "ostrel-view"));
    // The view pointer was read before the dialog that held it is destroyed.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (response == kQuit) {
      // exit() fails when the loop is not running; the process then ends directly.
      if (!self->exit(0).ok()) ::exit(0);
      return;
    }
    // "Réessayer", or the dialog closed another way: one more try, counted afresh.
    self->crashes_.reset();
    self->load_page(view);
  }

  // Returning TRUE keeps the window open; that happens only when the window_event hook calls the
  // veto. Without the hook, or without a LinuxWindow, GTK goes on and destroys the window.
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<LinuxApplication*>(data);
    auto* win = static_cast<LinuxWindow*>(g_object_get_data(G_OBJECT(widget), "ostrel-window"));
    bool vetoed = false;
    platform::WindowEvent event{platform::WindowEventKind::CloseRequested, [&vetoed] { vetoed = true; }};
    if (win && self->hooks_.window_event) self->hooks_.window_event(*self, *win, event);
    return vetoed ? TRUE : FALSE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // New-window requests are dropped silently.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      // A download handled here has already been decided on by download_if_ours.
      if (download_if_ours(decision, webkit_uri_request_get_uri(request))) return TRUE;
      // The window shows our page only: the main frame never leaves it.
      if (!is_local_page(webkit_uri_request_get_uri(request))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    // FALSE leaves the decision, including responses, to the engine's default handling.
    return FALSE;
  }

  // Returning null refuses every request for a new web view.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // Answers each request of the page scheme from respond_to_page_request, passing the
  // If-None-Match tag. A 200 or 304 becomes a response; any other status becomes a not-found
  // error.
  static void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<LinuxApplication*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
    // Requests without headers, or without the header, pass an empty tag.
    const char* tag = asked ? soup_message_headers_get_one(asked, "If-None-Match") : nullptr;
    const PageResponse answer = respond_to_page_request(self->context_, uri ? uri : "", page_origin(), tag ? tag : "");
    // With G_MESSAGES_DEBUG=ostrel-page, one line per request of the page.
    const std::string path(page_request_path(uri ? uri : "", page_origin()));
    g_log("ostrel-page", G_LOG_LEVEL_DEBUG, "request %s %d", path.c_str(), answer.status);
    if (answer.status != 200 && answer.status != 304) {
      GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, e);
      g_error_free(e);
      return;
    }
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream's length is taken from the bytes, so a 304 with an empty body gets length 0.
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
    webkit_uri_scheme_response_set_status(response, answer.status, answer.reason.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
      // Content-Type is also set through its own call, besides being kept among the headers.
      if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Our references are dropped once the request has been finished.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // A reference: the AppContext given to build_shell must outlive the shell.
  const AppContext& context_;
  platform::Hooks hooks_;
  std::vector<std::string> args_;
  // Destroying it releases the lock and the socket file.
  std::unique_ptr<LinuxSingleInstance> instance_;
  std::map<std::string, std::unique_ptr<LinuxWindow>> windows_;
  std::unique_ptr<Tray> tray_;
  WebKitWebContext* web_context_ = nullptr;
  platform::CrashGuard crashes_;
  int exit_status_ = 0;
  bool running_ = false;
};

}  // namespace

// Built once, with no trailing slash: "<scheme>://<host>".
const std::string& page_origin() {
  static const std::string origin = std::string(kPageScheme) + "://" + kPageHost;
  return origin;
}

// A null URI is never local.
bool is_local_page(const char* uri) { return uri && is_page_address(uri, page_origin()); }

}  // namespace ostrel::linux_backend

namespace ostrel::platform {

// Returns null and copies init's Result into `error` when init fails. On success the shell has
// claimed the instance and opened the display, but its loop has not started.
std::unique_ptr<Shell> build_shell(const AppContext& context, Hooks hooks, std::vector<std::string> args,
                                   Result& error) {
  auto app = std::make_unique<linux_backend::LinuxApplication>(context, std::move(hooks), std::move(args));
  if (Result s = app->init(); !s.ok()) {
    error = s;
    return nullptr;
  }
  return app;
}

}  // namespace ostrel::platform
