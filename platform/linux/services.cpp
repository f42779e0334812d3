/*
 * Builds the Linux desktop services the shell hands to the application: desktop notifications over
 * D-Bus, a window urgency hint, opening web addresses in the default browser, start-at-login
 * entries and restarting the program, with make_services wiring them from the application's
 * context. The notifier is the involved part. It connects to the session bus only when first
 * needed and asks the notification service's capabilities before its first Notify. It lets only
 * one Notify per caller id be in flight and maps the service's ids back to the caller's ids for
 * closes and clicks. All its state sits in one shared State that every pending D-Bus call and
 * signal subscription holds, so a late answer finds `gone` set instead of a freed object.
 * Autostart reads and writes XDG autostart entries, and restart starts a detached copy of the
 * program with the arguments for the next start, then exits.
 */
#include "platform/linux/services.h"

#ifdef OSTREL_HAVE_VOICE
#include "platform/linux/voice_gst.h"
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <set>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/linux/autostart_entry.h"
#include "platform/linux/icon_sizes.h"
#include "platform/linux/language.h"
#include "platform/start_arguments.h"

namespace ostrel::linux_backend {

using platform::Result;

namespace {

// Takes ownership of `error` and frees it, so callers must not touch it afterwards; a null error
// reads "unknown error". For example, "open url" with the message "bad" gives the failure "open
// url: bad".
Result gerror_status(const char* what, GError* error) {
    std::string msg = std::string(what) + ": " + (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return Result::failure(msg);
}

// ---- notifications --------------------------------------------------------

constexpr const char* kNotifyName = "org.freedesktop.Notifications";
constexpr const char* kNotifyPath = "/org/freedesktop/Notifications";

// All calls and D-Bus callbacks run on the main thread. The state is shared
// with the pending D-Bus calls, so that an answer that comes in after the
// notifier is gone finds it marked as such.
//
// The service's capabilities are asked once, before the first notification:
// the body is sent as escaped markup only to a service that reads markup
// (plain text elsewhere, where escaping would show), and a click is asked
// for only where the service offers actions. One notification per id is on
// its way at a time: what is shown meanwhile under that id waits, the last
// one replacing the others, and goes out as one update of it.
class DbusNotifier : public platform::Notifier {
public:
    // Only stores the settings: nothing touches the bus until the first show or close needs it.
    explicit DbusNotifier(NotifierSettings settings) : st_(std::make_shared<State>()) {
        st_->settings = std::move(settings);
    }
    // `gone` is set first because D-Bus answers and signals still in flight hold their own
    // reference to State. They check it and stop there, and the handlers are cleared so nothing
    // calls back into a destroyed owner. Unsubscribing and unwatching also release the references
    // those subscriptions hold.
    ~DbusNotifier() override {
        st_->gone = true;
        st_->on_closed = nullptr;
        st_->on_action = nullptr;
        if (st_->bus) {
            if (st_->closed_sub) g_dbus_connection_signal_unsubscribe(st_->bus, st_->closed_sub);
            if (st_->action_sub) g_dbus_connection_signal_unsubscribe(st_->bus, st_->action_sub);
            if (st_->watch) g_bus_unwatch_name(st_->watch);
            g_object_unref(st_->bus);
            st_->bus = nullptr;
        }
    }

    // Three shows for one id in a row: the first is sent at once. The second and third arrive
    // while it is pending, so the third's text overwrites the second's in waiting_shows and both
    // callbacks queue. One follow-up Notify then carries the third text and answers both.
    void show(std::int64_t id, const std::string& title, const std::string& body,
              std::function<void(Result)> done) override {
        // Invalid UTF-8 is replaced, not sent.
        gchar* t = g_utf8_make_valid(title.c_str(), static_cast<gssize>(title.size()));
        gchar* b = g_utf8_make_valid(body.c_str(), static_cast<gssize>(body.size()));
        // The callback list starts empty and gets only this call's callback on the next lines.
        Waiting next{t, b, {}};
        g_free(t);
        g_free(b);
        next.done.push_back(std::move(done));
        if (st_->sending.count(id)) {
            // The one on its way is updated with this text once it is shown.
            auto& waiting = st_->waiting_shows[id];
            waiting.title = std::move(next.title);
            waiting.body = std::move(next.body);
            for (auto& d : next.done) waiting.done.push_back(std::move(d));
            return;
        }
        send(st_, id, std::move(next));
    }

    // Lists only notifications whose Notify was answered and which have not closed since, oldest
    // first, as copies taken from `shown`.
    std::vector<platform::ShownNotification> active() const override {
        std::vector<platform::ShownNotification> out;
        for (const auto& e : st_->shown) out.push_back({e.id, e.title, e.body});
        return out;
    }

    // Ids that are not in `shown` are skipped silently. If none remain, `done` runs at once with
    // success; otherwise a CloseBatch waits for one answer per service id.
    void close(const std::vector<std::int64_t>& ids, std::function<void(Result)> done) override {
        std::vector<std::uint32_t> targets;
        for (auto id : ids)
            if (const Entry* e = st_->find(id)) targets.push_back(e->server_id);
        if (targets.empty()) return done(Result::success());
        auto batch = std::make_shared<CloseBatch>();
        batch->left = targets.size();
        batch->done = std::move(done);
        // Without a bus, each target still counts the batch down, so `done` runs once, with the
        // connection failure.
        with_bus(st_, [st = st_, targets, batch](GDBusConnection* bus, const std::string& why) {
            for (auto server_id : targets) {
                if (!bus) {
                    batch->finish(Result::failure("notification: " + why));
                    continue;
                }
                // The CloseCall keeps State and the batch alive until on_closed_reply takes it
                // back.
                g_dbus_connection_call(bus, kNotifyName, kNotifyPath, kNotifyName, "CloseNotification",
                                       g_variant_new("(u)", server_id), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
                                       nullptr, on_closed_reply, new CloseCall{st, server_id, batch});
            }
        });
    }

    // Called through State::closed with the caller's id, whether the close came from a signal, a
    // successful close reply or the service leaving the bus.
    void set_closed_handler(std::function<void(std::int64_t, platform::CloseReason)> handler) override {
        st_->on_closed = std::move(handler);
    }

    // Called only for the "default" action of a notification in `shown`, after settings.reveal has
    // run.
    void set_action_handler(std::function<void(std::int64_t, const std::string&)> handler) override {
        st_->on_action = std::move(handler);
    }

private:
    // Ties the caller's id to the id the service returned from Notify; `shown` has at most one
    // entry per id, because on_shown removes an id's old entry before adding a new one.
    struct Entry {
        std::int64_t id;
        std::uint32_t server_id;
        std::string title, body;
    };
    // A notification to show, with everyone waiting for it.
    struct Waiting {
        std::string title, body;
        std::vector<std::function<void(Result)>> done;
    };
    // Shared through shared_ptr by the notifier, every in-flight call and every signal or
    // name-watch subscription; everything runs on the main thread, so there is no locking.
    struct State {
        NotifierSettings settings;
        GDBusConnection* bus = nullptr;
        // True while a g_bus_get is in flight; later with_bus callers queue in `waiting` instead
        // of starting a second one.
        bool connecting = false;
        bool gone = false;
        guint closed_sub = 0;
        guint action_sub = 0;
        guint watch = 0;
        // Callbacks waiting for the bus; each receives the connection, or null and the reason it
        // failed.
        std::vector<std::function<void(GDBusConnection*, const std::string&)>> waiting;
        // What the service can do, once asked.
        bool capabilities_known = false;
        bool asking_capabilities = false;
        bool markup = false;
        bool actions = false;
        std::vector<std::function<void()>> waiting_capabilities;
        // Ids with a Notify on its way, and what is to follow it.
        std::set<std::int64_t> sending;
        std::map<std::int64_t, Waiting> waiting_shows;
        std::vector<Entry> shown;  // oldest first
        // Closings whose notification we did not know yet (its Notify answer
        // was still on the way); kept short.
        std::deque<std::pair<std::uint32_t, platform::CloseReason>> closed_early;
        std::function<void(std::int64_t, platform::CloseReason)> on_closed;
        std::function<void(std::int64_t, const std::string&)> on_action;

        // Linear search over `shown`; returns a pointer into the vector, which any later change to
        // `shown` invalidates.
        const Entry* find(std::int64_t id) const {
            for (const auto& e : shown)
                if (e.id == id) return &e;
            return nullptr;
        }
        const Entry* find_server(std::uint32_t server_id) const {
            for (const auto& e : shown)
                if (e.server_id == server_id) return &e;
            return nullptr;
        }
        // Forgets the notification the server knows as `server_id`.
        void closed(std::uint32_t server_id, platform::CloseReason reason, bool remember_unknown) {
            for (auto it = shown.begin(); it != shown.end(); ++it) {
                if (it->server_id != server_id) continue;
                std::int64_t id = it->id;
                shown.erase(it);
                if (on_closed) on_closed(id, reason);
                return;
            }
            if (!remember_unknown) return;
            closed_early.emplace_back(server_id, reason);
            if (closed_early.size() > 64) closed_early.pop_front();
        }
    };
    // Allocated raw in send, passed through the D-Bus call as user data and taken back by a
    // unique_ptr in on_shown, or directly in finish_show when there is no bus.
    struct ShowCall {
        std::shared_ptr<State> st;
        std::int64_t id;
        Waiting what;
    };
    // Counts down one answer per target. `result` keeps the first failure, since later failures do
    // not overwrite it. `done` runs when `left` reaches zero.
    struct CloseBatch {
        std::size_t left = 0;
        Result result = Result::success();
        std::function<void(Result)> done;
        void finish(Result r) {
            if (!r && result) result = r;
            if (--left == 0 && done) done(result);
        }
    };
    struct CloseCall {
        std::shared_ptr<State> st;
        std::uint32_t server_id;
        std::shared_ptr<CloseBatch> batch;
    };

    // Sends one notification for `id`; what is shown under the same id
    // before its answer waits in `waiting_shows`.
    static void send(const std::shared_ptr<State>& st, std::int64_t id, Waiting what) {
        // Marking the id before the asynchronous steps makes shows that arrive meanwhile queue in
        // waiting_shows instead of sending a second Notify.
        st->sending.insert(id);
        auto* call = new ShowCall{st, id, std::move(what)};
        with_capabilities(st, [call](GDBusConnection* bus, const std::string& why) {
            if (!bus) return finish_show(std::unique_ptr<ShowCall>(call), Result::failure("notification: " + why));
            State& st = *call->st;
            // When the id already has a shown notification, its service id goes out as the id to
            // replace, so the service updates it in place; 0 asks for a new one.
            std::uint32_t replaces = 0;
            if (const Entry* e = st.find(call->id)) replaces = e->server_id;
            GVariantBuilder actions, hints;
            g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
            // The click action is offered only when GetCapabilities listed "actions"; when
            // capabilities could not be read, this stays false.
            if (st.actions) {
                // A click on the notification; the label is for services
                // that show the default action as a button.
                g_variant_builder_add(&actions, "s", "default");
                g_variant_builder_add(&actions, "s", "Ouvrir");
            }
            g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
            if (!st.settings.desktop_entry.empty())
                g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                                      g_variant_new_string(st.settings.desktop_entry.c_str()));
            // The image goes out only when its buffer matches width × height × 4 bytes: a 64×64
            // image needs 16384, with a row stride of 256, alpha, 8 bits per sample and 4
            // channels. A zero width or a short buffer leaves the hint out.
            if (const RgbaImage& icon = st.settings.icon; icon.width && icon.rgba.size() == icon.width * icon.height * 4)
                g_variant_builder_add(
                    &hints, "{sv}", "image-data",
                    g_variant_new("(iiibii@ay)", static_cast<gint32>(icon.width), static_cast<gint32>(icon.height),
                                  static_cast<gint32>(icon.width * 4), TRUE, 8, 4,
                                  g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.rgba.data(), icon.rgba.size(),
                                                            1)));
            // The text comes from other people: a service that reads
            // markup gets it escaped, the others get it as it is.
            gchar* markup = st.markup ? g_markup_escape_text(call->what.body.c_str(), -1) : nullptr;
            // The expiry of -1 leaves the timeout to the service. The reply must be one unsigned
            // id, and ownership of `call` passes to on_shown.
            g_dbus_connection_call(
                bus, kNotifyName, kNotifyPath, kNotifyName, "Notify",
                g_variant_new("(susssasa{sv}i)", st.settings.app_name.c_str(), replaces, "",
                              call->what.title.c_str(), markup ? markup : call->what.body.c_str(), &actions, &hints,
                              -1),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, on_shown, call);
            g_free(markup);
        });
    }

    // Answers everyone waiting for one notification, then sends what
    // waited behind it.
    static void finish_show(std::unique_ptr<ShowCall> call, const Result& r) {
        std::shared_ptr<State> st = call->st;
        const std::int64_t id = call->id;
        // `sending` is cleared before the callbacks run. Callbacks are answered even when the
        // notifier is gone; only the follow-up send is skipped then.
        st->sending.erase(id);
        for (auto& d : call->what.done) d(r);
        if (st->gone) return;
        auto next = st->waiting_shows.find(id);
        if (next == st->waiting_shows.end()) return;
        Waiting what = std::move(next->second);
        st->waiting_shows.erase(next);
        // The queued text becomes a new send, which marks the id as sending again and replaces the
        // notification just shown.
        send(st, id, std::move(what));
    }

    // Runs `fn` with the session bus, connecting to it first if needed.
    static void with_bus(const std::shared_ptr<State>& st,
                         std::function<void(GDBusConnection*, const std::string&)> fn) {
        // An existing connection runs `fn` synchronously, with an empty reason.
        if (st->bus) return fn(st->bus, {});
        st->waiting.push_back(std::move(fn));
        if (st->connecting) return;
        st->connecting = true;
        // The heap copy of the shared_ptr keeps State alive until on_bus frees it.
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new std::shared_ptr<State>(st));
    }

    // The same, once the service's capabilities are known (asked once; a
    // service that could not be asked is asked again next time).
    static void with_capabilities(const std::shared_ptr<State>& st,
                                  std::function<void(GDBusConnection*, const std::string&)> fn) {
        // A failed bus skips the capability query and passes the failure on. Known capabilities
        // run `fn` at once; otherwise `fn` queues behind a single GetCapabilities call.
        with_bus(st, [st, fn = std::move(fn)](GDBusConnection* bus, const std::string& why) mutable {
            if (!bus || st->capabilities_known) return fn(bus, why);
            // When the answer comes, `fn` gets the current bus. That is null only after the
            // destructor dropped it, hence that reason.
            st->waiting_capabilities.push_back([st, fn = std::move(fn)] { fn(st->bus, "the notifier is gone"); });
            if (st->asking_capabilities) return;
            st->asking_capabilities = true;
            g_dbus_connection_call(bus, kNotifyName, kNotifyPath, kNotifyName, "GetCapabilities", nullptr,
                                   G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, on_capabilities,
                                   new std::shared_ptr<State>(st));
        });
    }

    // Flags are only ever raised here. A failed query leaves capabilities_known false and still
    // releases the waiting shows, which then go out as plain text without actions; the next show
    // asks again.
    static void on_capabilities(GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<State>> holder(static_cast<std::shared_ptr<State>*>(data));
        std::shared_ptr<State> st = *holder;
        st->asking_capabilities = false;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
        if (reply) {
            GVariantIter* iter = nullptr;
            const gchar* cap = nullptr;
            g_variant_get(reply, "(as)", &iter);
            while (g_variant_iter_loop(iter, "&s", &cap)) {
                if (g_strcmp0(cap, "body-markup") == 0) st->markup = true;
                if (g_strcmp0(cap, "actions") == 0) st->actions = true;
            }
            g_variant_iter_free(iter);
            g_variant_unref(reply);
            st->capabilities_known = true;
        } else {
            g_error_free(error);
        }
        // The list is moved out and cleared before running, so callbacks that queue new work
        // during the loop land in a fresh list.
        auto waiting = std::move(st->waiting_capabilities);
        st->waiting_capabilities.clear();
        for (auto& f : waiting) f();
    }

    // Hands every waiting caller the outcome. When the connection fails, they get null and the
    // error message. When the notifier died during the connect, the connection is dropped and they
    // get null with "the notifier is gone". Otherwise the connection is kept and the signal
    // subscriptions and the name watch are set up before anyone uses it.
    static void on_bus(GObject*, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<State>> holder(static_cast<std::shared_ptr<State>*>(data));
        std::shared_ptr<State> st = *holder;
        st->connecting = false;
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(res, &error);
        std::string why;
        if (!bus) {
            why = error ? error->message : "no session bus";
            if (error) g_error_free(error);
        } else if (st->gone) {
            g_object_unref(bus);
            bus = nullptr;
            why = "the notifier is gone";
        } else {
            st->bus = bus;
            // Each subscription gets its own heap shared_ptr, which `drop` deletes when GIO
            // removes that subscription, so State lives as long as any of them.
            auto holder_of = [](const std::shared_ptr<State>& s) { return new std::shared_ptr<State>(s); };
            auto drop = +[](gpointer p) { delete static_cast<std::shared_ptr<State>*>(p); };
            // Only the notification service's own signals count.
            st->closed_sub = g_dbus_connection_signal_subscribe(bus, kNotifyName, kNotifyName, "NotificationClosed",
                                                                kNotifyPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                on_closed_signal, holder_of(st), drop);
            st->action_sub = g_dbus_connection_signal_subscribe(bus, kNotifyName, kNotifyName, "ActionInvoked",
                                                                kNotifyPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                on_action_signal, holder_of(st), drop);
            // A service that goes away takes its notifications with it; the
            // next one may do other things.
            st->watch = g_bus_watch_name_on_connection(
                bus, kNotifyName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                +[](GDBusConnection*, const gchar*, gpointer p) {
                    auto& st = *static_cast<std::shared_ptr<State>*>(p);
                    // A new owner of the name may have other capabilities, so they are read again
                    // unless a query is already on its way. Every shown notification is then
                    // reported closed as Undefined, not remembered, and the loop stops early if a
                    // handler destroyed the notifier.
                    if (!st->asking_capabilities) st->capabilities_known = false;
                    while (!st->shown.empty() && !st->gone)
                        st->closed(st->shown.front().server_id, platform::CloseReason::Undefined, false);
                },
                holder_of(st), drop);
        }
        auto waiting = std::move(st->waiting);
        st->waiting.clear();
        for (auto& f : waiting) f(bus, why);
    }

    // Maps the signal's reason code: 1 becomes Expired, 2 Dismissed and 3 Closed, while 0 or
    // anything above 3 becomes Undefined.
    static platform::CloseReason reason_of(std::uint32_t code) {
        switch (code) {
            case 1: return platform::CloseReason::Expired;
            case 2: return platform::CloseReason::Dismissed;
            case 3: return platform::CloseReason::Closed;
            default: return platform::CloseReason::Undefined;
        }
    }

    static void on_closed_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* params, gpointer data) {
        auto& st = *static_cast<std::shared_ptr<State>*>(data);
        // Parameters of another shape are ignored rather than read.
        if (st->gone || !g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) return;
        guint32 server_id = 0, reason = 0;
        g_variant_get(params, "(uu)", &server_id, &reason);
        // remember_unknown is true here: the service may announce the close before the Notify
        // answer has told us its id.
        st->closed(server_id, reason_of(reason), true);
    }

    static void on_action_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* params, gpointer data) {
        auto& st = *static_cast<std::shared_ptr<State>*>(data);
        if (st->gone || !g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
        guint32 server_id = 0;
        const gchar* action = nullptr;
        g_variant_get(params, "(u&s)", &server_id, &action);
        // Only ours, and only the action we offered.
        const Entry* e = st->find_server(server_id);
        // Signals for ids not in `shown` and any action other than "default", the only one send
        // offers, are ignored.
        if (!e || g_strcmp0(action, "default") != 0) return;
        // The id is copied first, because reveal and the handler may change `shown` and invalidate
        // `e`.
        const std::int64_t id = e->id;
        if (st->settings.reveal) st->settings.reveal();
        if (st->on_action) st->on_action(id, action);
    }

    static void on_shown(GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<ShowCall> call(static_cast<ShowCall*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
        // On failure, `shown` is untouched and everyone waiting gets "notification: <message>".
        if (!reply) {
            Result r = gerror_status("notification", error);
            return finish_show(std::move(call), r);
        }
        guint32 server_id = 0;
        g_variant_get(reply, "(u)", &server_id);
        g_variant_unref(reply);
        State& st = *call->st;
        if (!st.gone) {
            // What this id showed before is replaced (or went away meanwhile).
            for (auto it = st.shown.begin(); it != st.shown.end(); ++it) {
                if (it->id != call->id) continue;
                if (it->server_id != server_id)
                    g_dbus_connection_call(G_DBUS_CONNECTION(source), kNotifyName, kNotifyPath, kNotifyName,
                                           "CloseNotification", g_variant_new("(u)", it->server_id), nullptr,
                                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
                st.shown.erase(it);
                break;
            }
            auto early = std::find_if(st.closed_early.begin(), st.closed_early.end(),
                                      [&](const auto& c) { return c.first == server_id; });
            // When a close signal for this new id came in before this answer, the close is
            // reported at once and the notification is never added to `shown`.
            if (early != st.closed_early.end()) {
                auto reason = early->second;
                st.closed_early.erase(early);
                if (st.on_closed) st.on_closed(call->id, reason);
            } else {
                st.shown.push_back({call->id, server_id, call->what.title, call->what.body});
            }
        }
        // Runs even when the notifier is gone, so every show callback gets an answer.
        finish_show(std::move(call), Result::success());
    }

    static void on_closed_reply(GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<CloseCall> call(static_cast<CloseCall*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
        Result r = Result::success();
        if (reply) {
            g_variant_unref(reply);
        } else {
            // The service answers an error for a notification that is
            // already gone: that is what was asked. Not reaching the
            // service is a failure.
            bool unreachable = !g_dbus_error_is_remote_error(error) ||
                               g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                               g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                               g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                               g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
            if (unreachable) r = gerror_status("notification", error);
            else g_error_free(error);
        }
        // Only on success is the entry forgotten and reported as Closed. If a signal already
        // removed it, `closed` finds nothing and, not remembering unknown ids, does nothing.
        if (!call->st->gone && r) call->st->closed(call->server_id, platform::CloseReason::Closed, false);
        call->batch->finish(r);
    }

    std::shared_ptr<State> st_;
};

// ---- attention ------------------------------------------------------------

class UrgencyAttention : public platform::Attention {
public:
    // The weak pointer sets window_ to null when the window is destroyed. The focus handler
    // returns FALSE, so other focus-in handlers still run.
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
        // The weak pointer is removed only while the window still exists.
        if (window_) g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    }

    // No kind clears the hint. Any kind sets it, all kinds alike, and only when the window is not
    // active, since an active window would get no focus-in to clear it.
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
    // A scheme other than http or https (mailto, file) or an empty host is refused before anything
    // is launched. The heap callback belongs to the completion lambda, which deletes it after
    // calling it once.
    void open(const std::string& url, std::function<void(Result)> done) override {
        // Only an absolute http(s) address with a host goes further.
        GError* error = nullptr;
        // Parsed as leniently as a browser reads an address ("50%-off").
        GUri* uri = g_uri_parse(url.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), &error);
        if (!uri) {
            done(gerror_status("open url", error));
            return;
        }
        std::string scheme = g_uri_get_scheme(uri);
        const char* host = g_uri_get_host(uri);
        // g_uri_get_host returns null for an address without an authority, hence the null check as
        // well as the empty one.
        bool ok = (scheme == "http" || scheme == "https") && host && *host;
        g_uri_unref(uri);
        if (!ok) {
            done(Result::failure("open url: only http and https addresses open"));
            return;
        }
        auto* cb = new std::function<void(Result)>(std::move(done));
        // The address is handed over as one argument; no shell is involved.
        GAppLaunchContext* launch = user_launch_context();
        g_app_info_launch_default_for_uri_async(
            url.c_str(), launch, nullptr,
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
        g_object_unref(launch);
    }
};

// ---- start at login -------------------------------------------------------

// The user's entry ($XDG_CONFIG_HOME/autostart) takes the place of an entry
// of the same name in a system folder ($XDG_CONFIG_DIRS/*/autostart), as
// the session starts them; a system entry is switched off for the user by a
// hidden user entry.
class XdgAutostart : public platform::Autostart {
public:
    // `folder` is the user's autostart folder, and `system_folders` are in the order the session
    // consults them, most important first.
    XdgAutostart(std::string executable, std::string folder, std::vector<std::string> system_folders)
        : executable_(std::move(executable)), folder_(std::move(folder)), system_(std::move(system_folders)) {}

    // Writes a visible user entry that starts the program with --minimized.
    Result enable() override { return write(false); }

    // When a system entry turns the program on, a hidden user entry masks it. Otherwise the user
    // entry is removed, and a file that is already missing counts as success.
    Result disable() override {
        if (folder_.empty()) return Result::failure("autostart: no configuration folder");
        bool system_on = false;
        if (Result r = system_entry_enabled(system_on); !r) return r;
        if (system_on) return write(true);
        if (::unlink(path().c_str()) != 0 && errno != ENOENT)
            return Result::failure("autostart: " + path() + ": " + std::strerror(errno));
        return Result::success();
    }

    // A user entry, when present, decides alone. Otherwise the first system entry found decides,
    // and with no entry anywhere the answer is false.
    Result is_enabled(bool& enabled) override {
        enabled = false;
        if (folder_.empty()) return Result::failure("autostart: no configuration folder");
        bool found = false;
        // Returns here on a read failure, or when the user entry exists (enabled was set from it).
        if (Result r = read_entry(path(), found, enabled); !r || found) return r;
        return system_entry_enabled(enabled);
    }

private:
    std::string path() const { return folder_ + "/" + std::string(kAutostartFileName); }

    // The folder is created with mode 0700. Writing is consistent, so a reader sees either the old
    // or the new entry, and the file gets mode 0644. autostart_entry yields nothing when the path
    // cannot be put in an entry.
    Result write(bool hidden) {
        if (executable_.empty()) return Result::failure("autostart: the program's path is unknown");
        if (folder_.empty()) return Result::failure("autostart: no configuration folder");
        auto text = autostart_entry(executable_, {"--minimized"}, hidden);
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

    // The first system entry decides, as for the session.
    Result system_entry_enabled(bool& enabled) const {
        enabled = false;
        for (const auto& dir : system_) {
            bool found = false;
            if (Result r = read_entry(dir + "/" + std::string(kAutostartFileName), found, enabled); !r || found)
                return r;
        }
        return Result::success();
    }

    // A missing file is not an error: it returns success with found false. Any other read error
    // fails, and found is set only once the contents are in hand.
    static Result read_entry(const std::string& file, bool& found, bool& enabled) {
        found = enabled = false;
        gchar* contents = nullptr;
        gsize length = 0;
        GError* error = nullptr;
        if (!g_file_get_contents(file.c_str(), &contents, &length, &error)) {
            if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
                g_error_free(error);
                return Result::success();
            }
            return gerror_status("autostart", error);
        }
        found = true;
        enabled = autostart_entry_enabled(std::string_view(contents, length));
        g_free(contents);
        return Result::success();
    }

    std::string executable_;
    std::string folder_;
    std::vector<std::string> system_;
};

// ---- restart --------------------------------------------------------------

class ProcessRestarter : public platform::Restarter {
public:
    // The working folder is captured when the restarter is made, and the new process starts there.
    explicit ProcessRestarter(platform::Application& app) : app_(app) {
        gchar* cwd = g_get_current_dir();
        folder_ = cwd;
        g_free(cwd);
    }

    // The lock is released only after the path, the executable check and the arguments are ready.
    // The new process is then started, and this one exits with status 0 through the application.
    Result restart() override {
        std::string exe = current_executable();
        if (exe.empty()) return Result::failure("restart: the program's path is unknown");
        // Checked while the lock is still ours (a replaced or removed program).
        if (::access(exe.c_str(), X_OK) != 0)
            return Result::failure("restart: " + exe + ": " + std::strerror(errno));
        std::vector<std::string> argv{exe};
        for (auto& a : arguments_for_next_start(app_)) argv.push_back(std::move(a));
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

// Drops argv[0] (an empty list stays empty), then lets next_start_arguments adjust the rest for
// whether the window is shown now.
std::vector<std::string> arguments_for_next_start(platform::Application& app) {
    const std::vector<std::string>& args = app.args();
    std::vector<std::string> own(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
    return platform::next_start_arguments(std::move(own), platform::window_shown_now(app));
}

// Reading the link fails, for example where /proc is not mounted, and gives an empty string. A
// trailing " (deleted)" is cut only when something precedes it: "/opt/x/bin (deleted)" becomes
// "/opt/x/bin".
std::string current_executable() {
    gchar* path = g_file_read_link("/proc/self/exe", nullptr);
    if (!path) return {};
    std::string p = path;
    g_free(path);
    // A program replaced on disk while it runs (an upgrade) reads
    // "<path> (deleted)": the path now names the new one.
    constexpr std::string_view kDeleted = " (deleted)";
    if (p.size() > kDeleted.size() && std::string_view(p).ends_with(kDeleted)) p.resize(p.size() - kDeleted.size());
    return p;
}

// A relative XDG_CONFIG_HOME is ignored, falling back to the home folder's .config. With neither,
// the result is empty, and the autostart methods then fail with "no configuration folder".
std::string autostart_folder() {
    // Honours XDG_CONFIG_HOME (read at the call, so tests can point it elsewhere).
    const char* config = g_getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config && g_path_is_absolute(config)) base = config;
    else if (const char* home = g_get_home_dir(); home && *home) base = std::string(home) + "/.config";
    return base.empty() ? std::string() : base + "/autostart";
}

// The pointer array borrows the strings in `argv`, which outlive the synchronous g_spawn_async
// call. An empty `folder` lets the child inherit the current working folder.
Result spawn_detached(const std::vector<std::string>& argv, const std::string& folder) {
    std::vector<gchar*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<gchar*>(a.c_str()));
    cargv.push_back(nullptr);
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the child itself (through an
    // intermediate process), so nothing is left behind when we end.
    gchar** env = user_environment();
    // The child-setup function runs in the child before exec; setsid puts it in its own session,
    // detached from this process's terminal and process group.
    gboolean ok = g_spawn_async(folder.empty() ? nullptr : folder.c_str(), cargv.data(), env, G_SPAWN_DEFAULT,
                                +[](gpointer) { setsid(); }, nullptr, nullptr, &error);
    g_strfreev(env);
    if (!ok) return gerror_status("start", error);
    return Result::success();
}

// The reveal callback captures `app` by reference, so the application must outlive the notifier.
// The window label is copied. Voice exists only in builds with OSTREL_HAVE_VOICE.
platform::Services make_services(platform::Application& app, GtkWindow* window) {
    const AppContext& context = app.context();
    platform::Services s;
    NotifierSettings notifications = notifier_settings(context);
    // A click on a notification brings the window forward, as the tray does.
    notifications.reveal = [&app, label = context.config.window.label] {
        // The window is looked up at click time; if it no longer exists, the click does nothing.
        // The three steps ignore their results, so each is tried even if an earlier one fails.
        if (platform::Window* w = app.window(label)) {
            (void)w->unminimize();
            (void)w->show();
            (void)w->focus();
        }
    };
    s.notifier = make_notifier(std::move(notifications));
    s.attention = make_attention(window);
    s.opener = make_url_opener();
    s.autostart = make_autostart(current_executable(), autostart_folder(), system_autostart_folders());
    s.restarter = make_restarter(app);
    s.updater = make_updater(app, update_settings(context), context.package.version);
#ifdef OSTREL_HAVE_VOICE
    s.voice = make_voice();
#endif
    return s;
}

NotifierSettings notifier_settings(const AppContext& context) {
    NotifierSettings settings;
    settings.app_name = context.config.product_name;
    settings.desktop_entry = std::string(kDesktopEntryName);
    settings.icon = notification_icon(context);
    return settings;
}

// Takes the first image, in icon_sizes' order, that is at least 64 wide, else the last one, else
// the context's default icon. With none of these, the empty image has width 0, which send leaves
// out of the hints.
RgbaImage notification_icon(const AppContext& context) {
    // The smallest image of at least 64 pixels, else the largest.
    std::vector<RgbaImage> sizes = icon_sizes(context.icon_file, true);
    for (RgbaImage& img : sizes)
        if (img.width >= 64) return std::move(img);
    if (!sizes.empty()) return std::move(sizes.back());
    return context.default_icon ? *context.default_icon : RgbaImage{};
}

std::unique_ptr<platform::Notifier> make_notifier(NotifierSettings settings) {
    return std::make_unique<DbusNotifier>(std::move(settings));
}
std::unique_ptr<platform::Attention> make_attention(GtkWindow* window) {
    return std::make_unique<UrgencyAttention>(window);
}
std::unique_ptr<platform::UrlOpener> make_url_opener() { return std::make_unique<GioUrlOpener>(); }
std::unique_ptr<platform::Autostart> make_autostart(std::string executable, std::string folder,
                                                    std::vector<std::string> system_folders) {
    return std::make_unique<XdgAutostart>(std::move(executable), std::move(folder), std::move(system_folders));
}

// Relative entries are skipped, and the order of g_get_system_config_dirs is kept.
std::vector<std::string> system_autostart_folders() {
    // $XDG_CONFIG_DIRS (or /etc/xdg), most important first.
    std::vector<std::string> out;
    for (const gchar* const* d = g_get_system_config_dirs(); d && *d; ++d)
        if (g_path_is_absolute(*d)) out.push_back(std::string(*d) + "/autostart");
    return out;
}
std::unique_ptr<platform::Restarter> make_restarter(platform::Application& app) {
    return std::make_unique<ProcessRestarter>(app);
}

}  // namespace ostrel::linux_backend
