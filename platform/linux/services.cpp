#include "platform/linux/services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/linux/autostart_entry.h"

namespace ostrel::linux_backend {

using platform::Result;

namespace {

Result gerror_status(const char* what, GError* error) {
    std::string msg = std::string(what) + ": " + (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return Result::failure(msg);
}

// ---- notifications --------------------------------------------------------

class DbusNotifier : public platform::Notifier {
public:
    explicit DbusNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

    Result show(const std::string& title, const std::string& body) override {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) return gerror_status("notification", error);
        // Servers may render markup in the body, and the text comes from
        // other people: escape it. Invalid UTF-8 is replaced, not sent.
        gchar* safe_title = g_utf8_make_valid(title.c_str(), static_cast<gssize>(title.size()));
        gchar* safe_body_text = g_utf8_make_valid(body.c_str(), static_cast<gssize>(body.size()));
        gchar* safe_body = g_markup_escape_text(safe_body_text, -1);
        GVariantBuilder actions, hints;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
            "Notify",
            g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, "", safe_title, safe_body, &actions, &hints, -1),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        g_free(safe_title);
        g_free(safe_body_text);
        g_free(safe_body);
        g_object_unref(bus);
        if (!reply) return gerror_status("notification", error);
        g_variant_unref(reply);
        return Result::success();
    }

private:
    std::string app_name_;
};

// ---- attention ------------------------------------------------------------

class UrgencyAttention : public platform::Attention {
public:
    explicit UrgencyAttention(GtkWindow* window) : window_(window) {
        g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
        // The hint lasts until the window gets the focus.
        g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                             gtk_window_set_urgency_hint(GTK_WINDOW(w), FALSE);
                             return FALSE;
                         }),
                         nullptr);
    }
    ~UrgencyAttention() override {
        if (window_) g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    }

    Result request(std::optional<platform::AttentionKind> kind) override {
        if (!window_) return Result::failure("attention: the window is gone");
        if (!kind) {
            gtk_window_set_urgency_hint(window_, FALSE);
            return Result::success();
        }
        if (gtk_window_is_active(window_)) return Result::success();
        gtk_window_set_urgency_hint(window_, TRUE);
        return Result::success();
    }

private:
    GtkWindow* window_;
};

// ---- default browser ------------------------------------------------------

class GioUrlOpener : public platform::UrlOpener {
public:
    void open(const std::string& url, std::function<void(Result)> done) override {
        // Only an absolute http(s) address with a host goes further.
        GError* error = nullptr;
        GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, &error);
        if (!uri) {
            done(gerror_status("open url", error));
            return;
        }
        std::string scheme = g_uri_get_scheme(uri);
        const char* host = g_uri_get_host(uri);
        bool ok = (scheme == "http" || scheme == "https") && host && *host;
        g_uri_unref(uri);
        if (!ok) {
            done(Result::failure("open url: only http and https addresses open"));
            return;
        }
        auto* cb = new std::function<void(Result)>(std::move(done));
        // The address is handed over as one argument; no shell is involved.
        g_app_info_launch_default_for_uri_async(
            url.c_str(), nullptr, nullptr,
            +[](GObject*, GAsyncResult* res, gpointer data) {
                auto* cb = static_cast<std::function<void(Result)>*>(data);
                GError* error = nullptr;
                if (g_app_info_launch_default_for_uri_finish(res, &error))
                    (*cb)(Result::success());
                else
                    (*cb)(gerror_status("open url", error));
                delete cb;
            },
            cb);
    }
};

// ---- start at login -------------------------------------------------------

class XdgAutostart : public platform::Autostart {
public:
    XdgAutostart(std::string executable, std::string folder)
        : executable_(std::move(executable)), folder_(std::move(folder)) {}

    Result enable() override {
        if (executable_.empty()) return Result::failure("autostart: the program's path is unknown");
        if (folder_.empty()) return Result::failure("autostart: no configuration folder");
        auto text = autostart_entry(executable_, {"--minimized"});
        if (!text) return Result::failure("autostart: the program's path cannot be written in an entry");
        if (g_mkdir_with_parents(folder_.c_str(), 0700) != 0)
            return Result::failure("autostart: " + folder_ + ": " + std::strerror(errno));
        GError* error = nullptr;
        // Written to a temporary file and renamed into place.
        if (!g_file_set_contents_full(path().c_str(), text->data(), static_cast<gssize>(text->size()),
                                      G_FILE_SET_CONTENTS_CONSISTENT, 0644, &error))
            return gerror_status("autostart", error);
        return Result::success();
    }

    Result disable() override {
        if (folder_.empty()) return Result::failure("autostart: no configuration folder");
        if (::unlink(path().c_str()) != 0 && errno != ENOENT)
            return Result::failure("autostart: " + path() + ": " + std::strerror(errno));
        return Result::success();
    }

    Result is_enabled(bool& enabled) override {
        enabled = false;
        if (folder_.empty()) return Result::failure("autostart: no configuration folder");
        gchar* contents = nullptr;
        gsize length = 0;
        GError* error = nullptr;
        if (!g_file_get_contents(path().c_str(), &contents, &length, &error)) {
            if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
                g_error_free(error);
                return Result::success();
            }
            return gerror_status("autostart", error);
        }
        enabled = autostart_entry_enabled(std::string_view(contents, length));
        g_free(contents);
        return Result::success();
    }

private:
    std::string path() const { return folder_ + "/" + std::string(kAutostartFileName); }
    std::string executable_;
    std::string folder_;
};

// ---- restart --------------------------------------------------------------

class ProcessRestarter : public platform::Restarter {
public:
    explicit ProcessRestarter(platform::Application& app) : app_(app) {
        gchar* cwd = g_get_current_dir();
        folder_ = cwd;
        g_free(cwd);
    }

    Result restart() override {
        std::vector<std::string> argv = app_.args();
        std::string exe = current_executable();
        if (exe.empty()) return Result::failure("restart: the program's path is unknown");
        if (argv.empty()) argv.push_back(exe);
        else argv[0] = exe;
        // The next process must find the lock free.
        if (auto* lock = app_.single_instance()) lock->release();
        if (auto s = spawn_detached(argv, folder_); !s) return s;
        return app_.exit(0);
    }

private:
    platform::Application& app_;
    std::string folder_;
};

}  // namespace

std::string current_executable() {
    gchar* path = g_file_read_link("/proc/self/exe", nullptr);
    if (!path) return {};
    std::string p = path;
    g_free(path);
    return p;
}

std::string autostart_folder() {
    // Honours XDG_CONFIG_HOME (read at the call, so tests can point it elsewhere).
    const char* config = g_getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config && g_path_is_absolute(config)) base = config;
    else if (const char* home = g_get_home_dir(); home && *home) base = std::string(home) + "/.config";
    return base.empty() ? std::string() : base + "/autostart";
}

Result spawn_detached(const std::vector<std::string>& argv, const std::string& folder) {
    std::vector<gchar*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<gchar*>(a.c_str()));
    cargv.push_back(nullptr);
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the child itself (through an
    // intermediate process), so nothing is left behind when we end.
    gboolean ok = g_spawn_async(folder.empty() ? nullptr : folder.c_str(), cargv.data(), nullptr,
                                G_SPAWN_DEFAULT, +[](gpointer) { setsid(); }, nullptr, nullptr, &error);
    if (!ok) return gerror_status("start", error);
    return Result::success();
}

std::unique_ptr<platform::Notifier> make_notifier(std::string app_name) {
    return std::make_unique<DbusNotifier>(std::move(app_name));
}
std::unique_ptr<platform::Attention> make_attention(GtkWindow* window) {
    return std::make_unique<UrgencyAttention>(window);
}
std::unique_ptr<platform::UrlOpener> make_url_opener() { return std::make_unique<GioUrlOpener>(); }
std::unique_ptr<platform::Autostart> make_autostart(std::string executable, std::string folder) {
    return std::make_unique<XdgAutostart>(std::move(executable), std::move(folder));
}
std::unique_ptr<platform::Restarter> make_restarter(platform::Application& app) {
    return std::make_unique<ProcessRestarter>(app);
}

}  // namespace ostrel::linux_backend
