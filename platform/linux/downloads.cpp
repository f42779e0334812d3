// Saving attachments. The page decrypts a file into a "blob:" address and
// clicks a link to it that carries `download` with the sender's file name;
// the navigation policy turns that into a download, and this file decides
// where it lands.
//
// The name is made safe by safe_file_name and must not replace any existing
// file. To make "check that the name is free" and "take it" one step, the
// name is reserved by creating an empty file with O_CREAT | O_EXCL (which
// fails when anything, a dangling link included, has that name; see
// reserve_file): the first free name of "a.txt", "a (1).txt", ... is ours
// alone, even against another save or program choosing at the same moment.
// The web view then writes the download beside it ("….wkdownload") and
// moves it over that placeholder, which is why overwriting is allowed for
// that one path. A failed or cancelled save removes the placeholder when it
// is still the empty file we made.
//
// Nothing is shown to the user on failure: the page does not wait for an
// answer. A line goes to standard error.
#include "platform/linux/downloads.h"

#include <cerrno>
#include <optional>
#include <string>

#include "context/serving.h"
#include "platform/download_name.h"
#include "platform/linux/webview.h"

namespace ostrel::linux_backend {

namespace {

bool is_our_blob(const char* uri) { return uri && is_page_blob(uri, page_origin()); }

// The user's download folder, created when missing; empty on failure.
std::string download_folder() {
    const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::string dir = special && *special ? special : std::string(g_get_home_dir()) + "/Downloads";
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
        g_printerr("Ostrel: dossier de téléchargement %s inaccessible: %s\n", dir.c_str(), g_strerror(errno));
        return {};
    }
    return dir;
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
    const std::string dir = download_folder();
    std::string error;
    std::optional<downloads::ReservedFile> file;
    if (!dir.empty()) file = downloads::reserve_file(dir, downloads::safe_file_name(suggested ? suggested : ""), error);
    if (!file) {
        if (!error.empty()) g_printerr("Ostrel: enregistrement impossible: %s\n", error.c_str());
        webkit_download_cancel(download);
        return TRUE;
    }
    auto* r = new downloads::ReservedFile(std::move(*file));
    g_object_set_data_full(G_OBJECT(download), "ostrel-reservation", r,
                           +[](gpointer p) { delete static_cast<downloads::ReservedFile*>(p); });
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, r->path.c_str());
    return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
    auto* r = static_cast<downloads::ReservedFile*>(g_object_get_data(G_OBJECT(download), "ostrel-reservation"));
    if (!r) return;
    g_printerr("Ostrel: enregistrement de %s impossible: %s\n", r->path.c_str(), error ? error->message : "?");
    downloads::release_file(*r);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    WebKitWebView* view = webkit_download_get_web_view(download);
    const bool ours = request && is_our_blob(webkit_uri_request_get_uri(request)) && view &&
                      is_local_page(webkit_web_view_get_uri(view));
    if (!ours) {
        // Anything that did not come from our page is not saved; a handler
        // still answers the destination so that nothing else picks one.
        g_signal_connect(download, "decide-destination", G_CALLBACK(+[](WebKitDownload* d, gchar*, gpointer) {
                             webkit_download_cancel(d);
                             return TRUE;
                         }),
                         nullptr);
        webkit_download_cancel(download);
        return;
    }
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

}  // namespace

void attach_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

bool download_if_ours(WebKitPolicyDecision* decision, const char* uri) {
    if (!is_our_blob(uri)) return false;
    webkit_policy_decision_download(decision);
    return true;
}

}  // namespace ostrel::linux_backend
