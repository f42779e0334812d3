// Update check, download with signature verification, and the hand-over to
// the installer. libcurl is opened when the updater first runs, so that
// neither it nor its TLS libraries load at every start.
#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "platform/linux/services.h"
#include "platform/update_flow.h"
#include "platform/update_manifest.h"

namespace ostrel::linux_backend {

using platform::Result;

namespace {

// The file name of the written installer inside its private temporary folder.
constexpr const char* kInstallerName = "ostrel-installer";

// The libcurl functions the updater uses, from libcurl.so.4.
struct Curl {
    // Each pointer has the type of the curl.h function it stands for, so calls through it are
    // type-checked as direct calls would be.
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_url) url;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_free) free;
};

// Opens libcurl once; afterwards gives the same answer. The library stays
// loaded for the rest of the process.
Result open_curl(const Curl*& out) {
    // The outcome is kept in statics: a failed load is not retried, and every later call returns
    // the same error text.
    static Curl curl{};
    static std::string error;
    static std::once_flag once;
    std::call_once(once, [] {
        // RTLD_LOCAL keeps libcurl's symbols from serving libraries loaded later.
        void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* why = ::dlerror();
            error = std::string("update: cannot load libcurl.so.4, which the updater needs (") + (why ? why : "not found") + ")";
            return;
        }
        bool missing = false;
        // Only the first missing symbol is named in the error; the rest are still looked up, and
        // missing ones stay null.
        auto load = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
            if (!fn && !missing) {
                missing = true;
                error = std::string("update: libcurl.so.4 has no ") + name;
            }
        };
        load(curl.global_init, "curl_global_init");
        load(curl.easy_init, "curl_easy_init");
        load(curl.easy_setopt, "curl_easy_setopt");
        load(curl.easy_perform, "curl_easy_perform");
        load(curl.easy_cleanup, "curl_easy_cleanup");
        load(curl.easy_getinfo, "curl_easy_getinfo");
        load(curl.easy_strerror, "curl_easy_strerror");
        load(curl.url, "curl_url");
        load(curl.url_set, "curl_url_set");
        load(curl.url_get, "curl_url_get");
        load(curl.url_cleanup, "curl_url_cleanup");
        load(curl.free, "curl_free");
        if (missing) return;
        if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            error = "update: libcurl could not be initialised";
            return;
        }
    });
    // On failure, out is left unchanged.
    if (!error.empty()) return Result::failure(error);
    out = &curl;
    return Result::success();
}

bool is_loopback_host(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

// https always; plain http only to this machine, and only where allowed.
Result check_url(const Curl& c, const std::string& url, bool allow_loopback_http, bool& plain_http) {
    plain_http = false;
    CURLU* u = c.url();
    if (!u) return Result::failure("out of memory");
    char* scheme = nullptr;
    char* host = nullptr;
    Result r = Result::success();
    if (c.url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        c.url_get(u, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
        c.url_get(u, CURLUPART_HOST, &host, 0) != CURLUE_OK) {
        r = Result::failure("update: invalid address " + url);
    } else if (std::strcmp(scheme, "https") == 0) {
    } else if (std::strcmp(scheme, "http") == 0 && allow_loopback_http && is_loopback_host(host)) {
        plain_http = true;
    } else {
        r = Result::failure("update: refusing a non-https address " + url);
    }
    // scheme and host may still be null if parsing stopped early; curl_free accepts null.
    c.free(scheme);
    c.free(host);
    c.url_cleanup(u);
    return r;
}

// State shared by fetch() and on_data for one transfer. limit caps the body size, and started
// makes progress->started fire once, at the first data.
struct Fetch {
    std::string body;
    curl_off_t limit = 0;
    bool too_big = false;
    bool started = false;
    CURL* curl = nullptr;
    const Curl* api = nullptr;
    const platform::DownloadProgress* progress = nullptr;
};

// Returning fewer bytes than given makes libcurl abort with a write error; too_big lets fetch()
// report the size instead. For example, with limit 100, body 90 and a 20-byte chunk, 110 > 100
// stops the transfer.
size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* f = static_cast<Fetch*>(user);
    size_t n = size * count;
    if (static_cast<curl_off_t>(f->body.size() + n) > f->limit) {
        f->too_big = true;
        return 0;
    }
    if (f->progress && !f->started) {
        f->started = true;
        // -1 means the server gave no length, which is passed on as nullopt.
        curl_off_t length = -1;
        f->api->easy_getinfo(f->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (f->progress->started)
            f->progress->started(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
    }
    f->body.append(data, n);
    // Reports the size of this chunk, not the running total.
    if (f->progress && f->progress->progress) f->progress->progress(n);
    return n;
}

Result fetch(const std::string& url, bool allow_loopback_http, curl_off_t limit, Fetch& f) {
    const Curl* api = nullptr;
    if (Result r = open_curl(api); !r) return r;
    const Curl& c = *api;
    bool plain = false;
    if (Result r = check_url(c, url, allow_loopback_http, plain); !r) return r;
    CURL* curl = c.easy_init();
    if (!curl) return Result::failure("update: cannot start a download");
    f.curl = curl;
    f.api = api;
    f.limit = limit;
    char error[CURL_ERROR_SIZE] = {0};
    c.easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Allows only the one protocol that check_url approved for the first request.
    c.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, plain ? "http" : "https");
    // Redirects stay on https (a loopback test server gets none).
    c.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, plain ? 0L : 1L);
    c.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    c.easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    c.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    c.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // HTTP statuses of 400 and above become transfer errors instead of a stored error page.
    c.easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // No signals are used for timeouts, which matters when the transfer runs off the main thread.
    c.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    c.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // Aborts a transfer that stays below 1 byte per second for 60 seconds.
    c.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    c.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    c.easy_setopt(curl, CURLOPT_USERAGENT, "Ostrel");
    c.easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    c.easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    c.easy_setopt(curl, CURLOPT_WRITEDATA, &f);
    CURLcode rc = c.easy_perform(curl);
    c.easy_cleanup(curl);
    f.curl = nullptr;
    // Checked before rc because an oversized body also surfaces in rc as a write error.
    if (f.too_big) return Result::failure("update: " + url + " is too large");
    if (rc != CURLE_OK)
        return Result::failure("update: " + url + ": " + (error[0] ? std::string(error) : c.easy_strerror(rc)));
    return Result::success();
}

// The expected order is check, download, prepare, then install. prepare writes the verified bytes
// as an executable, and install starts it and ends the program.
class CurlUpdater : public platform::Updater {
public:
    CurlUpdater(platform::Application& app, UpdateSettings settings, std::string current)
        : app_(app), settings_(std::move(settings)), current_(std::move(current)) {}

    Result check(std::optional<platform::UpdateInfo>& update) override {
        return check_for_update(settings_, current_, kUpdatePlatform, fetch_whole(nullptr), update);
    }

    Result download(const platform::UpdateInfo& update, const platform::DownloadProgress& progress,
                    std::string& verified) override {
        return download_verified(settings_, update, fetch_whole(&progress), verified);
    }

    Result prepare(const std::string& verified, std::string& installer) override {
        installer.clear();
        if (verified.empty()) return Result::failure("update: nothing to install");
        GError* error = nullptr;
        gchar* dir = g_dir_make_tmp("ostrel-update-XXXXXX", &error);  // mode 0700
        if (!dir) {
            std::string msg = std::string("update: ") + error->message;
            g_error_free(error);
            return Result::failure(msg);
        }
        std::string folder = dir;
        g_free(dir);
        // An installer there could not be started: say so now, while the
        // program still holds its lock.
        struct statvfs fs {};
        // A failed statvfs does not stop the update; only a folder on a noexec mount does.
        if (::statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_NOEXEC)) {
            ::rmdir(folder.c_str());
            return Result::failure("update: " + folder + " does not allow starting programs");
        }
        std::string path = folder + "/" + kInstallerName;
        // On a write failure the partial file and its folder are removed.
        if (Result written = write_file(path, verified); !written) {
            discard(path);
            return written;
        }
        installer = std::move(path);
        return Result::success();
    }

    Result install(const std::string& installer) override {
        if (installer.empty()) return Result::failure("update: nothing to install");
        std::vector<std::string> argv{installer, "--passive"};
        for (auto& a : arguments_for_next_start(app_)) argv.push_back(std::move(a));
        // The installer starts the program again: the lock must be free.
        if (auto* lock = app_.single_instance()) lock->release();
        gchar* cwd = g_get_current_dir();
        Result started = spawn_detached(argv, cwd);
        g_free(cwd);
        if (!started) {
            discard(installer);
            return started;
        }
        // Reached only after the installer has started; on a spawn failure the program keeps
        // running with the installer removed.
        return app_.exit(0);
    }

    // rmdir removes the folder only once it is empty, so the file is unlinked first.
    static void discard(const std::string& installer) {
        ::unlink(installer.c_str());
        gchar* folder = g_path_get_dirname(installer.c_str());
        ::rmdir(folder);
        g_free(folder);
    }

private:
    // Downloads with libcurl, telling `progress` (when given) how it goes.
    UpdateFetch fetch_whole(const platform::DownloadProgress* progress) const {
        // The fetcher holds this and progress, so it must be used only while both exist.
        return [this, progress](const std::string& url, std::uint64_t limit, std::string& body) {
            Fetch f;
            f.progress = progress;
            Result r = fetch(url, settings_.allow_loopback_http, static_cast<curl_off_t>(limit), f);
            if (!r) return r;
            if (progress) {
                // An empty body never reaches on_data, so started is sent here with 0.
                if (!f.started && progress->started) progress->started(0);  // an empty file
                if (progress->finished) progress->finished();
            }
            body = std::move(f.body);
            return r;
        };
    }

    static Result write_file(const std::string& path, const std::string& bytes) {
        // O_EXCL and O_NOFOLLOW make the open fail if anything, including a symlink, already
        // exists at path. Mode 0700 lets only the owner run the file.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
        if (fd < 0) return Result::failure("update: " + path + ": " + std::strerror(errno));
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A zero-byte write also ends the loop, so the loop cannot spin forever.
            if (n <= 0) {
                int e = errno;
                ::close(fd);
                return Result::failure("update: " + path + ": " + std::strerror(e));
            }
            done += static_cast<std::size_t>(n);
        }
        bool synced = ::fsync(fd) == 0;
        // errno is saved before close() can change it. The error shown is close()'s when close
        // fails, otherwise fsync()'s.
        int e = errno;
        if (::close(fd) != 0 || !synced) return Result::failure("update: " + path + ": " + std::strerror(synced ? errno : e));
        return Result::success();
    }

    platform::Application& app_;
    UpdateSettings settings_;
    std::string current_;
};

}  // namespace

std::unique_ptr<platform::Updater> make_updater(platform::Application& app, UpdateSettings settings,
                                                std::string current_version) {
    return std::make_unique<CurlUpdater>(app, std::move(settings), std::move(current_version));
}

}  // namespace ostrel::linux_backend
