// The desktop services behind the page's native commands. Each desktop has
// its own implementation (platform/linux/ for the freedesktop stand-ins).
// Calls marked "worker" may block and run on a bridge worker thread; calls
// marked "main" run on the main thread and must not block.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/app_context.h"
#include "platform/result.h"
#include "platform/voice/voice.h"

namespace ostrel::platform {

class Application;

// Desktop notifications: shows them, keeps track of the ones still on
// screen and closes them. Every call is made on the main thread, never
// blocks, and answers through `done` on the main thread.
struct ShownNotification {
    std::int64_t id = 0;  // the caller's number for it
    std::string title;
    std::string body;
};
enum class CloseReason { Expired, Dismissed, Closed, Undefined };
class Notifier {
public:
    virtual ~Notifier() = default;
    // Shows a notification with a title and a plain-text body under `id`;
    // one still shown under the same id is replaced (several shown in a
    // row under one id may end as one showing the last).
    virtual void show(std::int64_t id, const std::string& title, const std::string& body,
                      std::function<void(Result)> done) = 0;
    // The notifications shown and not closed yet, oldest first.
    virtual std::vector<ShownNotification> active() const = 0;
    // Closes the listed notifications (ids not shown are skipped).
    virtual void close(const std::vector<std::int64_t>& ids, std::function<void(Result)> done) = 0;
    // Called whenever one of ours goes away (closed by the user, expired,
    // closed by us, or the notification service went away).
    virtual void set_closed_handler(std::function<void(std::int64_t id, CloseReason reason)> handler) = 0;
    // Called when the user acts on one of ours: "default" for a click on
    // it (the desktop has already brought the program's window forward).
    virtual void set_action_handler(std::function<void(std::int64_t id, const std::string& action)> handler) = 0;
};

// Asks for the user's attention for a window until it gets the focus; does
// nothing when the window is already active. (main)
enum class AttentionKind { Informational, Critical };
class Attention {
public:
    virtual ~Attention() = default;
    virtual Result request(std::optional<AttentionKind> kind) = 0;  // nothing: cancel
};

// Opens an http(s) address in the user's default browser. (main; `done`
// is called on the main thread)
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual void open(const std::string& url, std::function<void(Result)> done) = 0;
};

// Starts the program at login with "--minimized". (worker)
class Autostart {
public:
    virtual ~Autostart() = default;
    virtual Result enable() = 0;
    virtual Result disable() = 0;
    virtual Result is_enabled(bool& enabled) = 0;
};

// Ends the program and starts it again with its arguments and working
// folder. (main)
class Restarter {
public:
    virtual ~Restarter() = default;
    virtual Result restart() = 0;
};

struct UpdateInfo {
    std::string version;
    std::string current_version;
    std::string notes;
    std::string date;
    std::string url;
    std::string signature;
};

struct DownloadProgress {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::uint64_t chunk_length)> progress;
    std::function<void()> finished;
};

// Checks for, downloads and installs signed updates.
class Updater {
public:
    virtual ~Updater() = default;
    // (worker) Nothing when no newer version is offered.
    virtual Result check(std::optional<UpdateInfo>& update) = 0;
    // (worker) Downloads the installer and verifies its signature; only
    // verified bytes are returned.
    virtual Result download(const UpdateInfo& update, const DownloadProgress& progress, std::string& verified) = 0;
    // (worker) Writes verified bytes under a fixed name into a fresh
    // private folder; gives the installer's path.
    virtual Result prepare(const std::string& verified, std::string& installer) = 0;
    // (main) Starts a prepared installer in passive mode with the program's
    // arguments, then ends the program with status 0. When it cannot be
    // started, the prepared file is removed and the program goes on.
    virtual Result install(const std::string& installer) = 0;
};

// Every service behind the page's native commands. Each backend has its
// own make_services() that builds them (platform/linux/services.h).
struct Services {
    std::unique_ptr<Notifier> notifier;
    std::unique_ptr<Attention> attention;
    std::unique_ptr<UrlOpener> opener;
    std::shared_ptr<Autostart> autostart;  // shared with worker threads
    std::unique_ptr<Restarter> restarter;
    std::shared_ptr<Updater> updater;  // shared with worker threads
    std::unique_ptr<Voice> voice;       // none in builds without the voice transport
};

}  // namespace ostrel::platform
