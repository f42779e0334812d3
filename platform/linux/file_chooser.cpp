#include "platform/linux/file_chooser.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/linux/test_hooks.h"

namespace ostrel::linux_backend {

namespace {

// GTK's chooser moves the focus to its location field as soon as a key
// asks for it (typing a name, Ctrl+L), before that field is realized; the
// next key event (that key's release, or the next letter typed quickly)
// then goes to the unrealized field, which GTK reports as
// "gtk_widget_event: assertion 'WIDGET_REALIZED_FOR_EVENT…' failed" on the
// terminal, and the letter is lost. The field is realized first, so the
// event reaches it.
gboolean on_key(GtkWidget* dialog, GdkEventKey*, gpointer) {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
    if (focus && !gtk_widget_get_realized(focus) && gtk_widget_get_realized(dialog) &&
        gtk_widget_get_toplevel(focus) == dialog)
        gtk_widget_realize(focus);
    return FALSE;
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* request = static_cast<WebKitFileChooserRequest*>(data);
    std::vector<gchar*> files;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* chosen = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* l = chosen; l; l = l->next) files.push_back(static_cast<gchar*>(l->data));
        g_slist_free(chosen);
    }
    if (files.empty()) {
        webkit_file_chooser_request_cancel(request);
    } else {
        files.push_back(nullptr);
        webkit_file_chooser_request_select_files(request, files.data());
        for (gchar* f : files) g_free(f);
    }
    g_object_unref(request);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The test build tells the texts the chooser shows once it is drawn (its
// places are listed by then), in the order of its widgets.
void tell_texts(GtkWidget* widget, std::string& out) {
    const char* text = GTK_IS_LABEL(widget) ? gtk_label_get_text(GTK_LABEL(widget)) : nullptr;
    if (text && *text) out += (out.empty() ? "" : "|") + std::string(text);
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(
            GTK_CONTAINER(widget), +[](GtkWidget* w, gpointer p) { tell_texts(w, *static_cast<std::string*>(p)); },
            &out);
}

gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GtkWindow* parent = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
    const bool several = webkit_file_chooser_request_get_select_multiple(request);
    GtkWidget* dialog = gtk_file_chooser_dialog_new(several ? "Choisir des fichiers" : "Choisir un fichier", parent,
                                                    GTK_FILE_CHOOSER_ACTION_OPEN, "_Annuler", GTK_RESPONSE_CANCEL,
                                                    "_Ouvrir", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), several);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
        gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog), filter);
    g_signal_connect(dialog, "key-press-event", G_CALLBACK(on_key), nullptr);
    g_signal_connect(dialog, "key-release-event", G_CALLBACK(on_key), nullptr);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), g_object_ref(request));
    if (test_hooks().enabled)
        g_signal_connect_after(dialog, "draw", G_CALLBACK(+[](GtkWidget* d, cairo_t*, gpointer) -> gboolean {
                                   if (g_object_get_data(G_OBJECT(d), "ostrel-told")) return FALSE;
                                   g_object_set_data(G_OBJECT(d), "ostrel-told", d);
                                   std::string texts;
                                   tell_texts(d, texts);
                                   // As they are: g_printerr would write them in the locale's charset.
                                   std::fprintf(stderr, "ostrel-test: chooser texts [%s]\n", texts.c_str());
                                   return FALSE;
                               }),
                               nullptr);
    gtk_window_present(GTK_WINDOW(dialog));
    return TRUE;
}

}  // namespace

void handle_file_chooser(WebKitWebView* view) {
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), nullptr);
}

}  // namespace ostrel::linux_backend
