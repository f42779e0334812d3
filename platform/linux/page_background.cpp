#include "platform/linux/page_background.h"

#include <cmath>
#include <cstdio>

namespace ostrel::linux_backend {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct Keeper {
    GtkWindow* window;
    std::string file;
    std::string kept;
    GtkCssProvider* css = nullptr;
};

void paint(Keeper& k, WebKitWebView* view, const GdkRGBA& colour) {
    webkit_web_view_set_background_color(view, &colour);
    if (!k.css) {
        k.css = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(k.window)),
                                       GTK_STYLE_PROVIDER(k.css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    const std::string rule = "window { background-color: " + format_page_background(colour) + "; }";
    gtk_css_provider_load_from_data(k.css, rule.c_str(), -1, nullptr);
}

void on_theme_color(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto& k = *static_cast<Keeper*>(data);
    GdkRGBA colour;
    if (!webkit_web_view_get_theme_color(view, &colour) || colour.alpha < 1.0) return;
    const std::string text = format_page_background(colour);
    paint(k, view, colour);
    if (text == k.kept) return;
    k.kept = text;
    // Written whole or not at all; a failure only costs the next start its
    // first frame.
    g_file_set_contents_full(k.file.c_str(), text.c_str(), -1, G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr);
}

}  // namespace

std::optional<GdkRGBA> parse_page_background(std::string_view text) {
    if (text.size() == 8 && text.back() == '\n') text.remove_suffix(1);
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    double channel[3];
    for (int i = 0; i < 3; ++i) {
        const int hi = hex_digit(text[1 + 2 * i]), lo = hex_digit(text[2 + 2 * i]);
        if (hi < 0 || lo < 0) return std::nullopt;
        channel[i] = (hi * 16 + lo) / 255.0;
    }
    return GdkRGBA{channel[0], channel[1], channel[2], 1.0};
}

std::string format_page_background(const GdkRGBA& colour) {
    auto byte = [](double v) { return static_cast<unsigned>(std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 255)); };
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", byte(colour.red), byte(colour.green), byte(colour.blue));
    return text;
}

void keep_page_background(GtkWindow* window, WebKitWebView* view, std::string file) {
    auto* k = new Keeper{window, std::move(file), {}};
    gchar* contents = nullptr;
    gsize length = 0;
    if (g_file_get_contents(k->file.c_str(), &contents, &length, nullptr)) {
        if (auto colour = parse_page_background(std::string_view(contents, length))) {
            k->kept = format_page_background(*colour);
            paint(*k, view, *colour);
        }
        g_free(contents);
    }
    g_signal_connect_data(view, "notify::theme-color", G_CALLBACK(on_theme_color), k,
                          +[](gpointer data, GClosure*) {
                              auto* k = static_cast<Keeper*>(data);
                              if (k->css) g_object_unref(k->css);
                              delete k;
                          },
                          G_CONNECT_DEFAULT);
}

}  // namespace ostrel::linux_backend
