#include "platform/linux/tooltips.h"

#include <string>

#include "dialog_watch_script.h"

namespace ostrel::linux_backend {

namespace {

constexpr const char* kHandlerName = "ostrelDialogOpened";

// Set when a dialog opened and the pointer has not moved since: the
// engine's tooltip text is still the one of the element under the dialog.
struct Stale {
    bool tooltip = false;
};

gboolean on_query_tooltip(GtkWidget* view, gint, gint, gboolean, GtkTooltip*, gpointer data) {
    if (!static_cast<Stale*>(data)->tooltip) return FALSE;
    // The engine's own handler would answer with its old text.
    g_signal_stop_emission_by_name(view, "query-tooltip");
    return FALSE;
}

gboolean on_pointer(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Stale*>(data)->tooltip = false;
    return FALSE;
}

}  // namespace

void drop_tooltips_under_dialogs(WebKitWebView* view) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    if (!webkit_user_content_manager_register_script_message_handler(content, kHandlerName)) return;
    WebKitUserScript* script = webkit_user_script_new(kDialogWatchScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    auto* stale = new Stale;
    g_object_set_data_full(G_OBJECT(view), "ostrel-stale-tooltip", stale,
                           +[](gpointer p) { delete static_cast<Stale*>(p); });
    g_signal_connect(view, "query-tooltip", G_CALLBACK(on_query_tooltip), stale);
    for (const char* signal : {"motion-notify-event", "enter-notify-event", "leave-notify-event"})
        g_signal_connect(view, signal, G_CALLBACK(on_pointer), stale);
    g_signal_connect_object(content, (std::string("script-message-received::") + kHandlerName).c_str(),
                            G_CALLBACK(+[](WebKitUserContentManager*, gpointer, GtkWidget* view) {
                                auto* s = static_cast<Stale*>(g_object_get_data(G_OBJECT(view), "ostrel-stale-tooltip"));
                                s->tooltip = true;
                                // Asks again at once: with no answer, the shown tooltip goes.
                                gtk_widget_trigger_tooltip_query(view);
                            }),
                            view, G_CONNECT_DEFAULT);
}

}  // namespace ostrel::linux_backend
