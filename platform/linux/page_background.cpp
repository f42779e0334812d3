/*
 * Keeps the window in the page's theme colour across starts. The colour kept in `file` paints the
 * web view and the window's CSS at once, and a Curtain of that colour covers the view until the
 * page has drawn. After that, each opaque theme-color change repaints both and writes the colour
 * back to `file` when it differs. A Keeper lives as long as the theme-color handler. A Curtain is
 * freed only by its widget's destroy handler.
 */
#include "platform/linux/page_background.h"

#include <cmath>
#include <optional>

#include "platform/page_background.h"

namespace ostrel::linux_backend {

namespace {

using platform::PageColour;

// Alpha is always 1, so the view and the window get an opaque background.
GdkRGBA to_rgba(PageColour c) { return GdkRGBA{c.red / 255.0, c.green / 255.0, c.blue / 255.0, 1.0}; }

PageColour from_rgba(const GdkRGBA& colour) {
    // Each channel is clamped to [0, 1] and rounded to the nearest byte: 0.5 gives lround(127.5) =
    // 128, and 1.2 gives 255.
    auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 255)); };
    return PageColour{byte(colour.red), byte(colour.green), byte(colour.blue)};
}

// `kept` is the colour last read from or written to `file`. `css` is made by the first paint and
// unreffed when the handler's closure goes.
struct Keeper {
    GtkWindow* window;
    std::string file;
    std::optional<PageColour> kept;
    GtkCssProvider* css = nullptr;
};

void paint(Keeper& k, WebKitWebView* view, PageColour colour) {
    const GdkRGBA rgba = to_rgba(colour);
    webkit_web_view_set_background_color(view, &rgba);
    // The provider is added once; later paints only reload its rule, so theme changes do not stack
    // providers.
    if (!k.css) {
        k.css = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(k.window)),
                                       GTK_STYLE_PROVIDER(k.css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    const std::string rule = "window { background-color: " + platform::format_page_background(colour) + "; }";
    gtk_css_provider_load_from_data(k.css, rule.c_str(), -1, nullptr);
}

void on_theme_color(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto& k = *static_cast<Keeper*>(data);
    GdkRGBA theme;
    // A page without a theme colour, or with any transparency in it, leaves everything as it is.
    if (!webkit_web_view_get_theme_color(view, &theme) || theme.alpha < 1.0) return;
    const PageColour colour = from_rgba(theme);
    paint(k, view, colour);
    // The file is rewritten only when the colour changes; an empty `kept` never compares equal.
    if (colour == k.kept) return;
    k.kept = colour;
    const std::string text = platform::format_page_background(colour);
    // Written whole or not at all; a failure only costs the next start its
    // first frame.
    g_file_set_contents_full(k.file.c_str(), text.c_str(), -1, G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr);
}

// A cover of the kept colour over the view, lifted once the page has drawn
// a frame in its theme: its load has finished (its script, which applies
// the theme, has run) and two animation frames have passed. Also lifted if
// the load fails or the page process ends, and after a few seconds in any
// case, so that nothing can keep the page out of sight.
struct Curtain {
    GtkWidget* widget;
    GdkRGBA colour;
    guint timer = 0;
    bool lifting = false;
};

// Destroying the widget runs the destroy handler set in hang_curtain. That handler disconnects the
// view's handlers and removes the timer, so no other path reaches the Curtain afterwards.
void lift(Curtain* c) {
    if (c->widget) gtk_widget_destroy(c->widget);  // frees `c` (below)
}

// If the curtain is destroyed while the script waits, the weak pointer is null and only its holder
// is freed. The script's result or error is dropped, so the curtain lifts either way.
void on_drawn(GObject* view, GAsyncResult* res, gpointer data) {
    // The weak pointer was cleared if the curtain is gone meanwhile.
    auto* widget = static_cast<GtkWidget**>(data);
    if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, nullptr))
        g_object_unref(v);
    if (GtkWidget* w = *widget) {
        g_object_remove_weak_pointer(G_OBJECT(w), reinterpret_cast<gpointer*>(widget));
        gtk_widget_destroy(w);
    }
    delete widget;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* c = static_cast<Curtain*>(data);
    // `lifting` stops a later finished load from starting a second wait while the first is
    // pending.
    if (event != WEBKIT_LOAD_FINISHED || c->lifting) return;
    c->lifting = true;
    auto* widget = new GtkWidget*(c->widget);
    g_object_add_weak_pointer(G_OBJECT(c->widget), reinterpret_cast<gpointer*>(widget));
    // The first callback runs before the next frame is painted, the second a frame later, so the
    // promise settles after a frame has been drawn.
    constexpr const char* kTwoFrames =
        "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));";
    // The script runs in a script world of its own, named "ostrel-curtain", apart from the page's
    // scripts.
    webkit_web_view_call_async_javascript_function(view, kTwoFrames, -1, nullptr, "ostrel-curtain", nullptr, nullptr,
                                                   on_drawn, widget);
}

void hang_curtain(GtkOverlay* overlay, WebKitWebView* view, const GdkRGBA& colour) {
    auto* c = new Curtain{gtk_drawing_area_new(), colour};
    g_signal_connect(c->widget, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
                         const GdkRGBA& rgba = static_cast<Curtain*>(data)->colour;
                         cairo_set_source_rgb(cr, rgba.red, rgba.green, rgba.blue);
                         cairo_paint(cr);
                         return TRUE;
                     }),
                     c);
    const gulong loads = g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), c);
    const gulong failures = g_signal_connect_swapped(view, "load-failed", G_CALLBACK(+[](Curtain* c) -> gboolean {
                                                         lift(c);
                                                         return FALSE;
                                                     }),
                                                     c);
    const gulong ends = g_signal_connect_swapped(view, "web-process-terminated", G_CALLBACK(lift), c);
    // The curtain lifts after 5 seconds whatever else happens.
    c->timer = g_timeout_add_seconds(5, +[](gpointer data) -> gboolean {
        auto* c = static_cast<Curtain*>(data);
        c->timer = 0;
        lift(c);
        return G_SOURCE_REMOVE;
    }, c);
    // `view` is a weak pointer, so the handlers are disconnected only while the view still exists.
    struct Gone {
        Curtain* curtain;
        WebKitWebView* view;
        gulong handlers[3];
    };
    auto* gone = new Gone{c, view, {loads, failures, ends}};
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&gone->view));
    g_signal_connect_swapped(c->widget, "destroy", G_CALLBACK(+[](Gone* g) {
                                 if (g->view) {
                                     for (gulong h : g->handlers) g_signal_handler_disconnect(g->view, h);
                                     g_object_remove_weak_pointer(G_OBJECT(g->view), reinterpret_cast<gpointer*>(&g->view));
                                 }
                                 if (g->curtain->timer) g_source_remove(g->curtain->timer);
                                 g->curtain->widget = nullptr;
                                 delete g->curtain;
                                 delete g;
                             }),
                             gone);
    gtk_overlay_add_overlay(overlay, c->widget);
    gtk_widget_show(c->widget);
}

}  // namespace

// Without a readable, parsable `file`, the view is left unpainted and no curtain is hung. The
// caller places the returned overlay, which holds the view.
GtkWidget* keep_page_background(GtkWindow* window, WebKitWebView* view, std::string file) {
    auto* k = new Keeper{window, std::move(file), {}};
    gchar* contents = nullptr;
    gsize length = 0;
    if (g_file_get_contents(k->file.c_str(), &contents, &length, nullptr)) {
        k->kept = platform::parse_page_background(std::string_view(contents, length));
        g_free(contents);
    }
    if (k->kept) paint(*k, view, *k->kept);
    // The closure's destroy notify frees the Keeper when this handler is disconnected or the view
    // is finalized.
    g_signal_connect_data(view, "notify::theme-color", G_CALLBACK(on_theme_color), k,
                          +[](gpointer data, GClosure*) {
                              auto* k = static_cast<Keeper*>(data);
                              if (k->css) g_object_unref(k->css);
                              delete k;
                          },
                          G_CONNECT_DEFAULT);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
    if (k->kept) hang_curtain(GTK_OVERLAY(overlay), view, to_rgba(*k->kept));
    gtk_widget_show(overlay);
    return overlay;
}

}  // namespace ostrel::linux_backend
