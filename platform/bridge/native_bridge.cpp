/*
 * Receives the page's calls from the web view's message channel, checks each one and runs the
 * matching command. Each call is answered through a Reply that stays silent once the calling
 * document is gone. handle parses a message, compares its invoke key with the bridge's, asks the
 * allow list about the command, and then dispatches through a fixed table of member functions.
 * Slow commands run off the main thread through in_worker, or through in_order when they must not
 * overlap, and their results are posted back to the main thread. Bridge state such as listeners,
 * update offers and downloads lives on the main thread. Notification events and download progress
 * reach the page through channels tied to the document that made them.
 */
#include "platform/bridge/native_bridge.h"
#include "platform/bridge/call.h"
#include "platform/background.h"

#include <sodium.h>

#include <cstdio>
#include <deque>
#include <mutex>
#include <cstdlib>
#include <thread>
#include <vector>

namespace ostrel::bridge {

using nlohmann::json;
using platform::Result;

// Returns 32 random bytes from libsodium as 64 lowercase hex characters. If libsodium cannot
// start, the process aborts instead of running with no key.
std::string random_invoke_key() {
    if (sodium_init() < 0) {
        std::fprintf(stderr, "Ostrel: no randomness for the bridge key\n");
        std::abort();
    }
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    // Twice the byte count, plus the terminating zero that sodium_bin2hex writes.
    char hex[sizeof raw * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    return hex;
}

// Only the first placeholder is replaced. A source without a placeholder is returned as it is.
std::string with_invoke_key(std::string source, const std::string& key) {
    if (auto at = source.find(kInvokeKeyPlaceholder); at != std::string::npos)
        source.replace(at, kInvokeKeyPlaceholder.size(), key);
    return source;
}

namespace {

// Every byte is compared without stopping at the first difference, so the time taken depends only
// on the length, not on how many leading characters match.
bool same_key(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// A document's mark as the page's core script makes it: letters and
// digits, at most 64 (it goes back into the page with each event).
std::optional<std::string> document_mark(const json& message) {
    auto it = message.find("doc");
    if (it == message.end() || !it->is_string()) return std::nullopt;
    const std::string& mark = it->get_ref<const std::string&>();
    if (mark.empty() || mark.size() > 64) return std::nullopt;
    for (char c : mark)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
    return mark;
}

// A missing or non-string argument gives an empty text rather than an error, and callers judge the
// empty text themselves.
std::string text_arg(const json& args, const char* name) {
    auto it = args.find(name);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A list of ids, each a number or an object with a numeric "id".
std::optional<std::vector<std::int64_t>> notification_ids(const json& args) {
    // One entry that is neither an integer nor an object with an integer "id" makes the whole list
    // invalid. An empty array gives an empty list.
    auto list = args.find("notifications");
    if (list == args.end() || !list->is_array()) return std::nullopt;
    std::vector<std::int64_t> ids;
    for (const auto& n : *list) {
        const json* id = &n;
        if (n.is_object()) {
            auto it = n.find("id");
            if (it == n.end()) return std::nullopt;
            id = &*it;
        }
        if (!id->is_number_integer()) return std::nullopt;
        ids.push_back(id->get<std::int64_t>());
    }
    return ids;
}

}  // namespace

NativeBridge::NativeBridge(const AppContext& context, const AllowList& allow_list, platform::Services services,
                           Transport& transport, MainThreadPoster post_to_main, BridgeSettings settings)
    : context_(context),
      allow_list_(allow_list),
      services_(std::move(services)),
      transport_(transport),
      post_to_main_(std::move(post_to_main)),
      settings_(std::move(settings)),
      ordered_(std::make_shared<OrderedWork>()) {
    // These handlers capture this, so the destructor removes them again before the bridge goes.
    services_.notifier->set_closed_handler([this](std::int64_t id, platform::CloseReason reason) {
        static constexpr const char* names[] = {"expired", "dismissed", "closed", "undefined"};
        json event = {{"event", "closed"}, {"data", {{"id", id}, {"reason", names[static_cast<int>(reason)]}}}};
        // Each closing goes to every listener registered for "closed"; deliver drops those
        // registered by an earlier document.
        for (const auto& [id_, listener] : listeners_)
            if (listener.event == "closed") deliver(listener.channel, event);
    });
    // A click on a notification (the desktop has brought the window forward).
    services_.notifier->set_action_handler([this](std::int64_t id, const std::string& action) {
        json event = {{"event", "action"}, {"data", {{"id", id}, {"action", action}}}};
        // As for closings, but sent to the listeners of "action", with the action's name.
        for (const auto& [id_, listener] : listeners_)
            if (listener.event == "action") deliver(listener.channel, event);
    });
}

// Every Reply compares this counter with the value it saw when it was created, so replies still
// held by pending work answer nothing. The notifier's handlers are detached and any open voice
// rooms are closed.
NativeBridge::~NativeBridge() {
    ++*document_;  // nothing is answered any more
    if (services_.notifier) {
        services_.notifier->set_closed_handler(nullptr);
        services_.notifier->set_action_handler(nullptr);
    }
    if (services_.voice) services_.voice->close_all();
}

// Moving the counter on makes answers and events meant for the old document drop. Its listeners
// are cleared as well, because their channels belong to that document.
void NativeBridge::page_changed() {
    ++*document_;
    listeners_.clear();
    // A new document holds no voice room: the microphone is let go.
    if (services_.voice) services_.voice->close_all();
}

void NativeBridge::handle(std::string_view text, bool local, const std::string& page_url,
                          std::unique_ptr<CallReply> raw_reply) {
    // Parsing does not throw: text that is not JSON gives a discarded value, which is not an
    // object and is refused below.
    json message = json::parse(text, nullptr, false);
    const bool well_formed = message.is_object() && message.contains("cmd") && message["cmd"].is_string();
    // The arguments are taken before the checks so that a refusal is logged with them. Arguments
    // that are not an object are replaced by an empty object when the call is built.
    json args = message.is_object() && message.contains("args") ? message["args"] : json::object();
    std::string command = well_formed ? message["cmd"].get<std::string>() : std::string();
    // The Reply exists before any check, so every path, refusals included, answers the call at
    // most once. If nothing answers it, its destructor rejects it.
    auto reply = std::make_shared<Reply>(std::move(raw_reply), command, args, settings_.call_log, document_);
    if (!well_formed) return reply->refuse("malformed call");
    auto key = message.find("key");
    // A missing, non-string or unequal key refuses the call before the allow list is consulted.
    if (key == message.end() || !key->is_string() || !same_key(key->get<std::string>(), settings_.invoke_key))
        return reply->refuse("call refused: missing or wrong invoke key");
    // Access depends on the window and web view labels, on whether the page is local, and on its
    // URL.
    CallOrigin origin{settings_.window_label, settings_.webview_label, local, page_url};
    AccessResult access = check_access(allow_list_, command, origin);
    if (!access.allowed) return reply->refuse("call refused: " + access.error);

    Call call{command, args.is_object() ? args : json::object(), std::nullopt, access.scope, reply};
    // A channel is accepted only together with a valid document mark. It is stamped with the
    // current document counter, so deliver sends events on it only while that document is shown.
    if (auto c = message.find("channel"); c != message.end() && c->is_number_integer()) {
        auto mark = document_mark(message);
        if (!mark) return reply->refuse("malformed call: a channel without its document's mark");
        call.channel = Channel{c->get<std::int64_t>(), std::move(*mark), document_->load()};
    }
    auto handler = commands().find(command);
    // A command that passes the allow list but has no entry here fails rather than being refused.
    // This includes the voice commands when they are compiled out.
    if (handler == commands().end()) return reply->fail("command " + command + " is not provided by this shell");
    (this->*handler->second)(call);
}

const std::map<std::string, NativeBridge::Handler, std::less<>>& NativeBridge::commands() {
    // Built once, on first use. Several command names share a handler, which reads call.command
    // where the variants differ. Voice commands are present only when
    // OSTREL_WITHOUT_VOICE_TRANSPORT is not defined.
    static const std::map<std::string, Handler, std::less<>> table = {
        {std::string(cmd::app_version), &NativeBridge::app_version},
        {std::string(cmd::app_name), &NativeBridge::app_name},
        {std::string(cmd::app_identifier), &NativeBridge::app_identifier},
        {std::string(cmd::window_request_user_attention), &NativeBridge::request_attention},
        {std::string(cmd::notification_show), &NativeBridge::show_notifications},
        {std::string(cmd::notification_batch), &NativeBridge::show_notifications},
        {std::string(cmd::notification_get_active), &NativeBridge::active_notifications},
        {std::string(cmd::notification_remove_active), &NativeBridge::close_notifications},
        {std::string(cmd::notification_cancel), &NativeBridge::close_notifications},
        {std::string(cmd::notification_remove_all_active), &NativeBridge::close_all_notifications},
        {std::string(cmd::notification_cancel_all), &NativeBridge::close_all_notifications},
        {std::string(cmd::notification_get_pending), &NativeBridge::pending_notifications},
        {std::string(cmd::notification_register_listener), &NativeBridge::register_listener},
        {std::string(cmd::notification_remove_listener), &NativeBridge::remove_listener},
        {std::string(cmd::notification_is_permission_granted), &NativeBridge::permission_granted},
        {std::string(cmd::notification_request_permission), &NativeBridge::permission_state},
        {std::string(cmd::notification_permission_state), &NativeBridge::permission_state},
        {std::string(cmd::opener_open_url), &NativeBridge::open_url},
        {std::string(cmd::autostart_enable), &NativeBridge::autostart_enable},
        {std::string(cmd::autostart_disable), &NativeBridge::autostart_disable},
        {std::string(cmd::autostart_is_enabled), &NativeBridge::autostart_is_enabled},
        {std::string(cmd::process_restart), &NativeBridge::restart},
        {std::string(cmd::updater_check), &NativeBridge::update_check},
        {std::string(cmd::updater_download), &NativeBridge::update_download},
        {std::string(cmd::updater_download_and_install), &NativeBridge::update_download},
        {std::string(cmd::updater_install), &NativeBridge::update_install},
#ifndef OSTREL_WITHOUT_VOICE_TRANSPORT
        {std::string(cmd::voice_microphone_open), &NativeBridge::voice_microphone_open},
        {std::string(cmd::voice_microphone_close), &NativeBridge::voice_microphone_close},
        {std::string(cmd::voice_link_create), &NativeBridge::voice_link_create},
        {std::string(cmd::voice_link_add_microphone), &NativeBridge::voice_link_add_microphone},
        {std::string(cmd::voice_link_close), &NativeBridge::voice_link_close},
        {std::string(cmd::voice_link_create_offer), &NativeBridge::voice_link_create_description},
        {std::string(cmd::voice_link_create_answer), &NativeBridge::voice_link_create_description},
        {std::string(cmd::voice_link_set_local_description), &NativeBridge::voice_link_set_local_description},
        {std::string(cmd::voice_link_set_remote_description), &NativeBridge::voice_link_set_remote_description},
        {std::string(cmd::voice_link_add_ice_candidate), &NativeBridge::voice_link_add_ice_candidate},
        {std::string(cmd::voice_link_restart_ice), &NativeBridge::voice_link_restart_ice},
        {std::string(cmd::voice_mute), &NativeBridge::voice_mute},
        {std::string(cmd::voice_deafen), &NativeBridge::voice_deafen},
        {std::string(cmd::voice_levels), &NativeBridge::voice_levels},
#endif
    };
    return table;
}

template <class Work, class Done>
void NativeBridge::in_worker(Work work, Done done) {
    // Only a weak pointer to alive_ crosses threads. The work runs on its own thread, its result
    // is posted to the main thread, and done runs there only while the bridge still exists.
    std::weak_ptr<int> alive = alive_;
    platform::run_in_background([alive, post = post_to_main_, work = std::move(work), done = std::move(done)]() mutable {
        auto result = work();
        post([alive, done = std::move(done), result = std::move(result)]() mutable {
            if (!alive.expired()) done(result);
        });
    });
}

// The calls given to in_order(), run one at a time in the order they came.
struct NativeBridge::OrderedWork {
    std::mutex mu;
    std::deque<std::function<void()>> waiting;
    bool running = false;
};

template <class Work, class Done>
void NativeBridge::in_order(Work work, Done done) {
    std::weak_ptr<int> alive = alive_;
    // This is the same task as in_worker builds, but it is queued, and one runner thread at a time
    // works through the queue in the order the tasks were given.
    auto task = [alive, post = post_to_main_, work = std::move(work), done = std::move(done)]() mutable {
        auto result = work();
        post([alive, done = std::move(done), result = std::move(result)]() mutable {
            if (!alive.expired()) done(result);
        });
    };
    std::shared_ptr<OrderedWork> q = ordered_;
    std::lock_guard lock(q->mu);
    q->waiting.emplace_back(std::move(task));
    // A runner is already draining the queue and will reach this task.
    if (q->running) return;
    q->running = true;
    // The runner holds the queue by shared_ptr, so the queue outlives the bridge. It clears
    // running under the lock when it finds the queue empty, so a task added after that always
    // starts a new runner.
    platform::run_in_background([q] {
        while (true) {
            std::function<void()> next;
            {
                std::lock_guard lock(q->mu);
                if (q->waiting.empty()) {
                    q->running = false;
                    return;
                }
                next = std::move(q->waiting.front());
                q->waiting.pop_front();
            }
            // The task runs outside the lock, so new tasks can be queued while it runs.
            next();
        }
    });
}

void NativeBridge::deliver(const Channel& channel, const json& event) {
    // An event is dropped when its channel belongs to an earlier document or when the page shown
    // is not local.
    if (channel.document != document_->load() || !transport_.page_is_local()) return;
    // Unlike dump_json, this writes every non-ASCII character as an escape.
    transport_.emit(channel.id, channel.mark, event.dump(-1, ' ', true, json::error_handler_t::replace));
}

// ---- application information ----------------------------------------------

void NativeBridge::app_version(Call& c) { c.reply->ok(context_.package.version); }
void NativeBridge::app_name(Call& c) { c.reply->ok(context_.package.name); }
void NativeBridge::app_identifier(Call& c) { c.reply->ok(context_.config.identifier); }

// ---- window --------------------------------------------------------------------

void NativeBridge::request_attention(Call& c) {
    auto kind = c.args.find("kind");
    std::optional<platform::AttentionKind> k;
    // A missing or null kind asks for attention with no kind. Any text other than the two names
    // fails the call.
    if (kind == c.args.end() || kind->is_null()) k.reset();
    else if (*kind == "informational") k = platform::AttentionKind::Informational;
    else if (*kind == "critical") k = platform::AttentionKind::Critical;
    else return c.reply->fail("unknown attention kind");
    c.reply->finish(services_.attention->request(k));
}

// ---- notifications ---------------------------------------------------------------

// Shows one notification ({title, body, id?}) or a batch of them
// ({notifications: [...]}); answers with the id (or ids) they got.
void NativeBridge::show_notifications(Call& c) {
    // notification.show takes the call's own arguments as its one item and answers a single id.
    // The batch commands answer an array, and a batch entry that is not an object becomes an empty
    // notification.
    const bool one = c.command == cmd::notification_show;
    std::vector<json> items;
    if (one) {
        items.push_back(c.args);
    } else if (auto list = c.args.find("notifications"); list != c.args.end() && list->is_array()) {
        for (const auto& n : *list) items.push_back(n.is_object() ? n : json::object());
    } else {
        return c.reply->fail("notification: expected a list of notifications");
    }
    struct Item {
        std::int64_t id;
        std::string title, body;
    };
    std::vector<Item> shown;
    for (const auto& n : items) {
        // A schedule on any item fails the whole call before anything is shown.
        if (auto s = n.find("schedule"); s != n.end() && !s->is_null())
            return c.reply->fail("notification: scheduled notifications are not supported on this desktop");
        std::int64_t id;
        // An id from the page is used as it is; only a missing or null id is generated.
        if (auto given = n.find("id"); given != n.end() && !given->is_null()) {
            if (!given->is_number_integer()) return c.reply->fail("notification: the id must be an integer");
            id = given->get<std::int64_t>();
        } else {
            id = fresh_notification_id();
        }
        shown.push_back({id, text_arg(n, "title"), text_arg(n, "body")});
    }
    if (shown.empty()) return c.reply->ok(json::array());
    struct Batch {
        std::size_t left;
        Result result = Result::success();
    };
    // The answer waits until every show has reported. left counts down to zero, and the first
    // failure is kept: on failure only its message is sent, otherwise the ids are.
    auto batch = std::make_shared<Batch>(Batch{shown.size()});
    json ids = json::array();
    for (const auto& item : shown) ids.push_back(item.id);
    // notification.show answers its one id, not a list.
    json answer = one ? ids[0] : ids;
    for (const auto& item : shown)
        services_.notifier->show(item.id, item.title, item.body, [reply = c.reply, batch, answer](Result r) {
            if (!r && batch->result) batch->result = r;
            if (--batch->left == 0) reply->finish(batch->result, answer);
        });
}

// Counts up from next_notification_, skipping any id that an active notification holds, such as
// one the page chose itself. The counter keeps its place between calls.
std::int64_t NativeBridge::fresh_notification_id() {
    auto active = services_.notifier->active();
    for (;;) {
        std::int64_t id = next_notification_++;
        bool taken = false;
        for (const auto& n : active) taken = taken || n.id == id;
        if (!taken) return id;
    }
}

void NativeBridge::active_notifications(Call& c) {
    json list = json::array();
    for (const auto& n : services_.notifier->active())
        list.push_back({{"id", n.id}, {"title", n.title}, {"body", n.body}});
    c.reply->ok(list);
}

void NativeBridge::close_notifications(Call& c) {
    auto ids = notification_ids(c.args);
    if (!ids) return c.reply->fail("notification: expected a list of notification ids");
    services_.notifier->close(*ids, [reply = c.reply](Result r) { reply->finish(r); });
}

// Only the notifications active at this moment are closed, by their ids.
void NativeBridge::close_all_notifications(Call& c) {
    std::vector<std::int64_t> ids;
    for (const auto& n : services_.notifier->active()) ids.push_back(n.id);
    services_.notifier->close(ids, [reply = c.reply](Result r) { reply->finish(r); });
}

// Nothing is ever scheduled on this desktop (a notification with a schedule
// is refused), so none is ever waiting to be shown.
void NativeBridge::pending_notifications(Call& c) { c.reply->ok(json::array()); }

void NativeBridge::register_listener(Call& c) {
    // Only "closed" and "action" exist, and events reach the page only through a channel, so both
    // are required.
    std::string event = text_arg(c.args, "event");
    if (event != "closed" && event != "action")
        return c.reply->fail("notification: the events on this desktop are \"closed\" and \"action\"");
    if (!c.channel) return c.reply->fail("notification: a listener needs a channel");
    // Listener ids count up and are answered to the page, which names them again in
    // remove_listener.
    std::uint64_t id = next_listener_++;
    listeners_[id] = {event, *c.channel};
    c.reply->ok(id);
}

void NativeBridge::remove_listener(Call& c) {
    auto id = c.args.find("id");
    // The id must be an unsigned integer naming a registered listener; erase returns 0 otherwise.
    if (id == c.args.end() || !id->is_number_unsigned() || !listeners_.erase(id->get<std::uint64_t>()))
        return c.reply->fail("notification: no such listener");
    c.reply->ok(nullptr);
}

// Permission is always reported as granted, and a request for it changes nothing.
void NativeBridge::permission_granted(Call& c) { c.reply->ok(true); }
void NativeBridge::permission_state(Call& c) { c.reply->ok("granted"); }

// ---- URL opener, start at login, process ---------------------------------------

void NativeBridge::open_url(Call& c) {
    std::string url = text_arg(c.args, "url");
    // An address is opened only when the call's allow-list scope permits it; a call without a
    // scope is refused.
    if (!c.scope || !scope_allows_url(*c.scope, url)) return c.reply->refuse("open url: address not allowed");
    services_.opener->open(url, [reply = c.reply](Result r) { reply->finish(r); });
}

void NativeBridge::autostart_enable(Call& c) {
    // The autostart calls share the ordered queue, so an enable and a disable made back to back
    // take effect in that order.
    in_order([a = services_.autostart] { return a->enable(); },
              [reply = c.reply](const Result& r) { reply->finish(r); });
}

void NativeBridge::autostart_disable(Call& c) {
    in_order([a = services_.autostart] { return a->disable(); },
              [reply = c.reply](const Result& r) { reply->finish(r); });
}

void NativeBridge::autostart_is_enabled(Call& c) {
    in_order(
        [a = services_.autostart] {
            bool on = false;
            Result r = a->is_enabled(on);
            return std::make_pair(r, on);
        },
        [reply = c.reply](const std::pair<Result, bool>& r) { reply->finish(r.first, r.second); });
}

void NativeBridge::restart(Call& c) { c.reply->finish(services_.restarter->restart()); }

// ---- updater ---------------------------------------------------------------------

void NativeBridge::update_check(Call& c) {
    // The check runs on a worker. On the main thread, a found update is stored under a new numeric
    // id, which the download and install calls name later; no update answers null.
    in_worker(
        [u = services_.updater] {
            std::optional<platform::UpdateInfo> update;
            Result r = u->check(update);
            return std::make_pair(r, update);
        },
        [this, reply = c.reply](const std::pair<Result, std::optional<platform::UpdateInfo>>& r) {
            if (!r.first) return reply->fail(r.first.message());
            if (!r.second) return reply->ok(nullptr);
            std::string id = std::to_string(next_update_++);
            offers_[id] = *r.second;
            reply->ok({{"id", id},
                       {"version", r.second->version},
                       {"currentVersion", r.second->current_version},
                       {"notes", r.second->notes},
                       {"date", r.second->date}});
        });
}

void NativeBridge::update_download(Call& c) {
    // Only offers from an earlier check can be downloaded. updater.download_and_install also
    // installs once the bytes are there.
    auto offer = offers_.find(text_arg(c.args, "id"));
    if (offer == offers_.end()) return c.reply->fail("update: unknown update");
    download(offer->first, offer->second, c.channel, c.reply, c.command == cmd::updater_download_and_install);
}

void NativeBridge::update_install(Call& c) {
    auto found = downloaded_.find(text_arg(c.args, "id"));
    if (found == downloaded_.end()) return c.reply->fail("update: not downloaded");
    // The bytes are shared with the worker, so they stay alive even if downloaded_ changes
    // meanwhile.
    std::shared_ptr<const std::string> bytes = found->second;
    // Writing the file may take a while: not on the main thread.
    in_worker(
        [u = services_.updater, bytes] {
            std::string installer;
            Result r = u->prepare(*bytes, installer);
            return std::make_pair(r, installer);
        },
        [this, reply = c.reply](const std::pair<Result, std::string>& r) {
            if (!r.first) return reply->fail(r.first.message());
            // The installer is started on the main thread, after prepare has written it.
            const Result started = services_.updater->install(r.second);
            // The installer ends the program and starts it again: the call
            // does not return, so the page never starts the program itself
            // meanwhile (it would race the installer for the program's files).
            if (started) return reply->never();
            reply->fail(started.message());
        });
}

namespace {
// What the download worker hands to the main thread.
struct Downloaded {
    Result result;
    std::shared_ptr<std::string> bytes;  // verified
    std::string installer;               // prepared, when it is to be installed
};
}  // namespace

void NativeBridge::download(const std::string& id, const platform::UpdateInfo& info,
                            std::optional<Channel> channel, const ReplyPtr& reply, bool then_install) {
    // The worker runs the download, and its progress callbacks post events to the main thread for
    // the call's channel, if it has one.
    in_worker(
        [this, u = services_.updater, post_main = post_to_main_, alive = std::weak_ptr<int>(alive_), info, channel,
         then_install] {
            // Progress events are gathered into pieces of at least 256 KiB.
            struct Pending {
                std::uint64_t bytes = 0;
            };
            auto pending = std::make_shared<Pending>();
            // `this` is only used on the main thread, while the bridge exists.
            auto post = [this, post_main, alive, channel](json event) {
                // Without a channel no event is sent.
                if (!channel) return;
                post_main([this, alive, c = *channel, event = std::move(event)] {
                    if (!alive.expired()) deliver(c, event);
                });
            };
            platform::DownloadProgress progress;
            progress.started = [post](std::optional<std::uint64_t> length) {
                post({{"event", "Started"}, {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
            };
            progress.progress = [post, pending](std::uint64_t n) {
                pending->bytes += n;
                // For example, pieces of 100 KiB give one event after the third piece, with 300
                // KiB as its chunkLength.
                if (pending->bytes >= 256 * 1024) {
                    post({{"event", "Progress"}, {"data", {{"chunkLength", pending->bytes}}}});
                    pending->bytes = 0;
                }
            };
            progress.finished = [post, pending] {
                // What is left below the threshold is sent before Finished, so the chunk lengths
                // add up to every byte reported.
                if (pending->bytes) post({{"event", "Progress"}, {"data", {{"chunkLength", pending->bytes}}}});
                pending->bytes = 0;
                post({{"event", "Finished"}});
            };
            Downloaded d{Result::success(), std::make_shared<std::string>(), {}};
            d.result = u->download(info, progress, *d.bytes);
            // For updater.download_and_install the installer is prepared on the worker too,
            // leaving only its start to the main thread.
            if (d.result && then_install) d.result = u->prepare(*d.bytes, d.installer);
            return d;
        },
        [this, id, reply, then_install](const Downloaded& d) {
            if (!d.result) return reply->fail(d.result.message());
            if (!then_install) {
                // The bytes are kept under the offer's id for a later updater.install.
                downloaded_[id] = d.bytes;
                return reply->ok(nullptr);
            }
            const Result started = services_.updater->install(d.installer);
            if (started) return reply->never();  // as for updater.install
            reply->fail(started.message());
        });
}

}  // namespace ostrel::bridge
