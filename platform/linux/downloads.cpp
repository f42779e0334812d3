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
// The web view shows nothing of a save, and the page does not wait for an
// answer: a desktop notification says where the file went (its name may
// have got a number) or that it could not be saved, the name and the folder
// each isolated from the sentence (platform/save_notice.h). A click on the first
// shows the folder in the file manager. A line goes to standard error on
// failure.
#include "platform/linux/downloads.h"

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "context/serving.h"
#include "platform/download_name.h"
#include "platform/save_notice.h"
#include "platform/linux/language.h"
#include "platform/linux/services.h"
#include "platform/linux/webview.h"

namespace ostrel::linux_backend {

namespace {

bool is_our_blob(const char* uri) { return uri && is_page_blob(uri, page_origin()); }

// The user's download folder.
std::string download_folder() {
    const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return special && *special ? special : std::string(g_get_home_dir()) + "/Downloads";
}

// Creates `dir` when missing; false (and a line on standard error) when it
// cannot be made.
bool make_folder(const std::string& dir) {
    if (g_mkdir_with_parents(dir.c_str(), 0700) == 0) return true;
    g_printerr("Ostrel: dossier de téléchargement %s inaccessible: %s\n", dir.c_str(), g_strerror(errno));
    return false;
}

// A path as the user reads it: the home folder as "~", bytes that are not
// UTF-8 replaced.
std::string shown_path(const std::string& path) {
    std::string p = path;
    const std::string home = g_get_home_dir();
    if (!home.empty() && home != "/" && p.compare(0, home.size(), home) == 0 &&
        (p.size() == home.size() || p[home.size()] == '/'))
        p = "~" + p.substr(home.size());
    gchar* shown = g_filename_display_name(p.c_str());
    std::string out = shown;
    g_free(shown);
    return out;
}

// Opens a folder with its default program (the file manager), in the
// user's own language.
void open_folder(const std::string& folder) {
    GError* error = nullptr;
    GAppLaunchContext* launch = user_launch_context();
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
    if (!uri || !g_app_info_launch_default_for_uri(uri, launch, &error)) {
        g_printerr("Ostrel: impossible d'ouvrir le dossier %s: %s\n", folder.c_str(), error ? error->message : "?");
        g_clear_error(&error);
    }
    g_free(uri);
    g_object_unref(launch);
}

// Shows `file` in its folder: the file manager's own call where one answers
// on the session bus (org.freedesktop.FileManager1), else the folder opened
// with its default program. Both take an address, never a command line.
void show_in_folder(const std::string& file) {
    gchar* folder = g_path_get_dirname(file.c_str());
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    GDBusConnection* bus = uri ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr) : nullptr;
    if (!bus) {
        open_folder(folder);
        g_free(folder);
        g_free(uri);
        return;
    }
    const char* uris[] = {uri, nullptr};
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        +[](GObject* bus, GAsyncResult* res, gpointer data) {
            gchar* folder = static_cast<gchar*>(data);
            GError* error = nullptr;
            if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, &error)) {
                g_variant_unref(reply);
            } else {
                g_error_free(error);
                open_folder(folder);
            }
            g_free(folder);
        },
        folder);
    g_object_unref(bus);
    g_free(uri);
}

// The notifications of saves; lives as long as the web context.
class SaveNotices {
public:
    explicit SaveNotices(NotifierSettings settings) : notifier_(make_notifier(std::move(settings))) {
        // A click on a saved file's notification (where the desktop offers
        // clicks) shows it; the window stays where it is.
        notifier_->set_action_handler([this](std::int64_t id, const std::string&) {
            if (auto it = files_.find(id); it != files_.end()) show_in_folder(it->second);
        });
        notifier_->set_closed_handler([this](std::int64_t id, platform::CloseReason) { files_.erase(id); });
    }

    void saved(const std::string& path) {
        gchar* name = g_path_get_basename(path.c_str());
        gchar* folder = g_path_get_dirname(path.c_str());
        const std::int64_t id = next_++;
        files_[id] = path;
        const downloads::NoticeText text = downloads::saved_notice(shown_path(name), shown_path(folder));
        notifier_->show(id, text.title, text.body, [](platform::Result) {});
        g_free(name);
        g_free(folder);
    }

    void failed(const std::string& name, const std::string& folder) {
        const downloads::NoticeText text = downloads::failed_notice(shown_path(name), shown_path(folder));
        notifier_->show(next_++, text.title, text.body, [](platform::Result) {});
    }

private:
    std::map<std::int64_t, std::string> files_;  // notification id -> saved file
    std::int64_t next_ = 1;
    std::unique_ptr<platform::Notifier> notifier_;  // first to go: its handlers use the rest
};

downloads::ReservedFile* reservation(WebKitDownload* download) {
    return static_cast<downloads::ReservedFile*>(g_object_get_data(G_OBJECT(download), "ostrel-reservation"));
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
    const std::string dir = download_folder();
    const std::string name = downloads::safe_file_name(suggested ? suggested : "");
    std::string error;
    std::optional<downloads::ReservedFile> file;
    if (make_folder(dir)) file = downloads::reserve_file(dir, name, error);
    if (!file) {
        if (!error.empty()) g_printerr("Ostrel: enregistrement impossible: %s\n", error.c_str());
        static_cast<SaveNotices*>(data)->failed(name, dir);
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

void on_failed(WebKitDownload* download, GError* error, gpointer data) {
    downloads::ReservedFile* r = reservation(download);
    if (!r) return;
    g_printerr("Ostrel: enregistrement de %s impossible: %s\n", r->path.c_str(), error ? error->message : "?");
    downloads::release_file(*r);
    gchar* name = g_path_get_basename(r->path.c_str());
    gchar* folder = g_path_get_dirname(r->path.c_str());
    static_cast<SaveNotices*>(data)->failed(name, folder);
    g_free(name);
    g_free(folder);
    // "finished" follows: nothing more to say then.
    g_object_set_data(G_OBJECT(download), "ostrel-reservation", nullptr);
}

void on_finished(WebKitDownload* download, gpointer data) {
    if (downloads::ReservedFile* r = reservation(download)) static_cast<SaveNotices*>(data)->saved(r->path);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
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
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), data);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), data);
}

}  // namespace

void attach_downloads(WebKitWebContext* context, const AppContext& app) {
    auto* notices = new SaveNotices(notifier_settings(app));
    g_object_set_data_full(G_OBJECT(context), "ostrel-save-notices", notices,
                           +[](gpointer p) { delete static_cast<SaveNotices*>(p); });
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), notices);
}

bool download_if_ours(WebKitPolicyDecision* decision, const char* uri) {
    if (!is_our_blob(uri)) return false;
    webkit_policy_decision_download(decision);
    return true;
}

}  // namespace ostrel::linux_backend
