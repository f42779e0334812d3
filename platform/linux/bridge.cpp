// The native bridge: the page's calls arrive through a script message
// handler with reply; the engine tells us which web view sent them, and the
// web view's current address tells us which page. Every call carries the
// per-process invoke key that only the injected core script holds, and is
// checked against the allow-list before anything runs. Blocking work runs on
// worker threads; replies and window operations happen on the main thread.
#include <sys/random.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "context/allowlist.h"
#include "platform/linux/services.h"
#include "platform/linux/test_hooks.h"
#include "platform/linux/webview.h"

namespace ostrel::linux_backend {

using nlohmann::json;
using platform::Result;

namespace {

constexpr const char* kHandlerName = "ostrel";
constexpr std::string_view kKeyPlaceholder = "__OSTREL_INVOKE_KEY__";

const std::string& invoke_key() {
    static const std::string key = [] {
        if (!test_hooks().invoke_key.empty()) return test_hooks().invoke_key;
        unsigned char raw[32];
        std::size_t got = 0;
        while (got < sizeof raw) {
            ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
            if (n < 0) {
                std::fprintf(stderr, "Ostrel: no randomness for the bridge key\n");
                std::abort();
            }
            got += static_cast<std::size_t>(n);
        }
        static const char* hex = "0123456789abcdef";
        std::string k;
        for (unsigned char c : raw) {
            k += hex[c >> 4];
            k += hex[c & 15];
        }
        return k;
    }();
    return key;
}

bool same_key(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

void log_call(const json& entry) {
    const auto& path = test_hooks().call_log;
    if (path.empty()) return;
    static std::mutex mu;  // test build only
    std::lock_guard lock(mu);
    std::ofstream(path, std::ios::app) << entry.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
}

// One pending answer to the page.
class Reply {
public:
    Reply(WebKitScriptMessageReply* reply, JSCContext* context, std::string command, json args)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))),
          command_(std::move(command)),
          args_(std::move(args)) {}
    ~Reply() {
        if (reply_) fail("the call was dropped");
        g_object_unref(context_);
    }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    void ok(const json& value) {
        if (!reply_) return;
        log_call({{"cmd", command_}, {"args", args_}, {"outcome", "ok"}, {"result", value}});
        std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
        JSCValue* v = jsc_value_new_string(context_, text.c_str());
        webkit_script_message_reply_return_value(reply_, v);
        g_object_unref(v);
        release();
    }
    void fail(const std::string& message, const char* outcome = "error") {
        if (!reply_) return;
        log_call({{"cmd", command_}, {"args", args_}, {"outcome", outcome}, {"error", message}});
        webkit_script_message_reply_return_error_message(reply_, message.c_str());
        release();
    }
    void finish(const Result& r, const json& value = nullptr) {
        if (r) ok(value);
        else fail(r.message());
    }

private:
    void release() {
        webkit_script_message_reply_unref(reply_);
        reply_ = nullptr;
    }
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::string command_;
    json args_;
};

using ReplyPtr = std::shared_ptr<Reply>;

class Bridge {
public:
    explicit Bridge(const WebViewSetup& s)
        : view_(s.view),
          label_(s.label),
          context_(s.app_context),
          app_(s.application),
          notifier_(make_notifier(s.app_context.config.product_name)),
          attention_(make_attention(s.window)),
          opener_(make_url_opener()),
          autostart_(make_autostart(current_executable(), autostart_folder(), system_autostart_folders())),
          restarter_(make_restarter(s.application)),
          updater_(make_updater(s.application, update_settings(s.app_context), s.app_context.package.version)) {
        notifier_->set_closed_handler([this](std::int64_t id, platform::CloseReason reason) {
            static constexpr const char* names[] = {"expired", "dismissed", "closed", "undefined"};
            json event = {{"event", "closed"}, {"data", {{"id", id}, {"reason", names[static_cast<int>(reason)]}}}};
            for (const auto& [listener, channel] : listeners_) deliver(channel, event);
        });
    }

    // A new document in the web view: listeners of the old one are gone.
    void page_changed() { listeners_.clear(); }

    void on_message(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
        JSCContext* jsc = jsc_value_get_context(value);
        json message;
        if (jsc_value_is_string(value)) {
            gchar* text = jsc_value_to_string(value);
            message = json::parse(text, nullptr, false);
            g_free(text);
        }
        json args = message.is_object() && message.contains("args") ? message["args"] : json::object();
        std::string command = message.is_object() && message.value("cmd", json()).is_string()
                                  ? message["cmd"].get<std::string>() : std::string();
        auto reply = std::make_shared<Reply>(raw_reply, jsc, command, args);
        if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
            reply->fail("malformed call", "refused");
            return;
        }
        auto key = message.find("key");
        if (key == message.end() || !key->is_string() || !same_key(key->get<std::string>(), invoke_key())) {
            reply->fail("call refused: missing or wrong invoke key", "refused");
            return;
        }
        const char* uri = webkit_web_view_get_uri(view_);
        CallOrigin origin{label_, label_, is_local_page(uri), uri ? uri : ""};
        AccessResult access = check_access(app_allow_list(), command, origin);
        if (!access.allowed) {
            reply->fail("call refused: " + access.error, "refused");
            return;
        }
        if (!args.is_object()) args = json::object();
        std::optional<std::int64_t> channel;
        if (auto c = message.find("channel"); c != message.end() && c->is_number_integer())
            channel = c->get<std::int64_t>();
        dispatch(command, args, channel, access, reply);
    }

private:
    static std::string text_arg(const json& args, const char* name) {
        auto it = args.find(name);
        return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
    }

    // Runs `task` on the main thread, from any thread, without touching
    // the application object (which may be gone when a worker finishes).
    static void on_main(std::function<void()> task) {
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            +[](gpointer p) -> gboolean {
                (*static_cast<std::function<void()>*>(p))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(task)), +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    }

    // Runs `work` on a thread of its own, then `done` on the main thread if
    // the bridge still exists. `work` must hold what it uses itself.
    template <class Work, class Done>
    void in_worker(Work work, Done done) {
        std::weak_ptr<int> alive = alive_;
        std::thread([alive, work = std::move(work), done = std::move(done)]() mutable {
            auto result = work();
            on_main([alive, done = std::move(done), result = std::move(result)]() mutable {
                if (!alive.expired()) done(result);
            });
        }).detach();
    }

    // A list of ids, each a number or an object with a numeric "id".
    static std::optional<std::vector<std::int64_t>> notification_ids(const json& args) {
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

    // Shows one notification ({title, body, id?}) or a batch of them
    // ({notifications: [...]}); answers with the id (or ids) they got.
    void show_notifications(const std::string& cmd, const json& args, const ReplyPtr& reply) {
        std::vector<json> items;
        if (cmd == cmd::notification_show) {
            items.push_back(args);
        } else if (auto list = args.find("notifications"); list != args.end() && list->is_array()) {
            for (const auto& n : *list) items.push_back(n.is_object() ? n : json::object());
        } else {
            return reply->fail("notification: expected a list of notifications");
        }
        struct Item {
            std::int64_t id;
            std::string title, body;
        };
        std::vector<Item> shown;
        for (const auto& n : items) {
            if (auto s = n.find("schedule"); s != n.end() && !s->is_null())
                return reply->fail("notification: scheduled notifications are not supported on this desktop");
            std::int64_t id;
            if (auto given = n.find("id"); given != n.end() && !given->is_null()) {
                if (!given->is_number_integer()) return reply->fail("notification: the id must be an integer");
                id = given->get<std::int64_t>();
            } else {
                id = fresh_notification_id();
            }
            shown.push_back({id, text_arg(n, "title"), text_arg(n, "body")});
        }
        struct Batch {
            std::size_t left;
            Result result = Result::success();
        };
        if (shown.empty()) return reply->ok(json::array());
        auto batch = std::make_shared<Batch>(Batch{shown.size()});
        json ids = json::array();
        for (const auto& item : shown) ids.push_back(item.id);
        json answer = cmd == cmd::notification_show ? ids[0] : ids;
        for (const auto& item : shown)
            notifier_->show(item.id, item.title, item.body, [reply, batch, answer](Result r) {
                if (!r && batch->result) batch->result = r;
                if (--batch->left == 0) reply->finish(batch->result, answer);
            });
    }

    std::int64_t fresh_notification_id() {
        auto active = notifier_->active();
        for (;;) {
            std::int64_t id = next_notification_++;
            bool taken = false;
            for (const auto& n : active) taken = taken || n.id == id;
            if (!taken) return id;
        }
    }

    void deliver(std::int64_t channel, const json& event) {
        if (!is_local_page(webkit_web_view_get_uri(view_))) return;
        std::string script = "window.__ostrelDeliver && window.__ostrelDeliver(" + std::to_string(channel) + ", " +
                             event.dump(-1, ' ', true, json::error_handler_t::replace) + ");";
        webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    void dispatch(const std::string& cmd, const json& args, std::optional<std::int64_t> channel,
                  const AccessResult& access, const ReplyPtr& reply) {
        if (cmd == cmd::app_version) return reply->ok(context_.package.version);
        if (cmd == cmd::app_name) return reply->ok(context_.package.name);
        if (cmd == cmd::app_identifier) return reply->ok(context_.config.identifier);

        if (cmd == cmd::window_request_user_attention) {
            auto kind = args.find("kind");
            std::optional<platform::AttentionKind> k;
            if (kind == args.end() || kind->is_null()) k.reset();
            else if (*kind == "informational") k = platform::AttentionKind::Informational;
            else if (*kind == "critical") k = platform::AttentionKind::Critical;
            else return reply->fail("unknown attention kind");
            return reply->finish(attention_->request(k));
        }

        if (cmd == cmd::notification_show || cmd == cmd::notification_batch) return show_notifications(cmd, args, reply);
        if (cmd == cmd::notification_get_active) {
            json list = json::array();
            for (const auto& n : notifier_->active()) list.push_back({{"id", n.id}, {"title", n.title}, {"body", n.body}});
            return reply->ok(list);
        }
        if (cmd == cmd::notification_remove_active || cmd == cmd::notification_cancel) {
            auto ids = notification_ids(args);
            if (!ids) return reply->fail("notification: expected a list of notification ids");
            return notifier_->close(*ids, [reply](Result r) { reply->finish(r); });
        }
        if (cmd == cmd::notification_remove_all_active || cmd == cmd::notification_cancel_all) {
            std::vector<std::int64_t> ids;
            for (const auto& n : notifier_->active()) ids.push_back(n.id);
            return notifier_->close(ids, [reply](Result r) { reply->finish(r); });
        }
        // Nothing is ever scheduled on this desktop (a notification with a
        // schedule is refused), so none is ever waiting to be shown.
        if (cmd == cmd::notification_get_pending) return reply->ok(json::array());
        if (cmd == cmd::notification_register_listener) {
            if (text_arg(args, "event") != "closed")
                return reply->fail("notification: the only event on this desktop is \"closed\"");
            if (!channel) return reply->fail("notification: a listener needs a channel");
            std::uint64_t id = next_listener_++;
            listeners_[id] = *channel;
            return reply->ok(id);
        }
        if (cmd == cmd::notification_remove_listener) {
            auto id = args.find("id");
            if (id == args.end() || !id->is_number_unsigned() || !listeners_.erase(id->get<std::uint64_t>()))
                return reply->fail("notification: no such listener");
            return reply->ok(nullptr);
        }
        if (cmd == cmd::notification_is_permission_granted) return reply->ok(true);
        if (cmd == cmd::notification_request_permission || cmd == cmd::notification_permission_state)
            return reply->ok("granted");

        if (cmd == cmd::opener_open_url) {
            std::string url = text_arg(args, "url");
            if (!access.scope || !scope_allows_url(*access.scope, url))
                return reply->fail("open url: address not allowed", "refused");
            return opener_->open(url, [reply](Result r) { reply->finish(r); });
        }

        if (cmd == cmd::autostart_enable)
            return in_worker([a = autostart_] { return a->enable(); }, [reply](const Result& r) { reply->finish(r); });
        if (cmd == cmd::autostart_disable)
            return in_worker([a = autostart_] { return a->disable(); }, [reply](const Result& r) { reply->finish(r); });
        if (cmd == cmd::autostart_is_enabled)
            return in_worker(
                [a = autostart_] {
                    bool on = false;
                    Result r = a->is_enabled(on);
                    return std::make_pair(r, on);
                },
                [reply](const std::pair<Result, bool>& r) { reply->finish(r.first, r.second); });

        if (cmd == cmd::process_restart) return reply->finish(restarter_->restart());

        if (cmd == cmd::updater_check) {
            return in_worker(
                [u = updater_] {
                    std::optional<platform::UpdateInfo> update;
                    Result r = u->check(update);
                    return std::make_pair(r, update);
                },
                [this, reply](const std::pair<Result, std::optional<platform::UpdateInfo>>& r) {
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
        if (cmd == cmd::updater_download || cmd == cmd::updater_download_and_install) {
            auto offer = offers_.find(text_arg(args, "id"));
            if (offer == offers_.end()) return reply->fail("update: unknown update");
            bool then_install = cmd == cmd::updater_download_and_install;
            return download(offer->first, offer->second, channel, reply, then_install);
        }
        if (cmd == cmd::updater_install) {
            auto found = downloaded_.find(text_arg(args, "id"));
            if (found == downloaded_.end()) return reply->fail("update: not downloaded");
            std::shared_ptr<const std::string> bytes = found->second;
            // Writing the file may take a while: not on the main thread.
            return in_worker(
                [u = updater_, bytes] {
                    std::string installer;
                    Result r = u->prepare(*bytes, installer);
                    return std::make_pair(r, installer);
                },
                [this, reply](const std::pair<Result, std::string>& r) {
                    reply->finish(r.first ? updater_->install(r.second) : r.first);
                });
        }

        reply->fail("command " + cmd + " is not provided by this shell");
    }

    struct Downloaded {
        Result result;
        std::shared_ptr<std::string> bytes;  // verified
        std::string installer;               // prepared, when it is to be installed
    };

    void download(const std::string& id, const platform::UpdateInfo& info, std::optional<std::int64_t> channel,
                  const ReplyPtr& reply, bool then_install) {
        in_worker(
            [this, u = updater_, alive = std::weak_ptr<int>(alive_), info, channel, then_install] {
                // Progress events are gathered into pieces of at least 256 KiB.
                struct Pending {
                    std::uint64_t bytes = 0;
                };
                auto pending = std::make_shared<Pending>();
                // `this` is only used on the main thread, while the bridge exists.
                auto post = [this, alive, channel](json event) {
                    if (!channel) return;
                    on_main([this, alive, c = *channel, event = std::move(event)] {
                        if (!alive.expired()) deliver(c, event);
                    });
                };
                platform::DownloadProgress progress;
                progress.started = [post](std::optional<std::uint64_t> length) {
                    post({{"event", "Started"},
                          {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
                };
                progress.progress = [post, pending](std::uint64_t n) {
                    pending->bytes += n;
                    if (pending->bytes >= 256 * 1024) {
                        post({{"event", "Progress"}, {"data", {{"chunkLength", pending->bytes}}}});
                        pending->bytes = 0;
                    }
                };
                progress.finished = [post, pending] {
                    if (pending->bytes) post({{"event", "Progress"}, {"data", {{"chunkLength", pending->bytes}}}});
                    pending->bytes = 0;
                    post({{"event", "Finished"}});
                };
                Downloaded d{Result::success(), std::make_shared<std::string>(), {}};
                d.result = u->download(info, progress, *d.bytes);
                if (d.result && then_install) d.result = u->prepare(*d.bytes, d.installer);
                return d;
            },
            [this, id, reply, then_install](const Downloaded& d) {
                if (!d.result) return reply->fail(d.result.message());
                if (!then_install) {
                    downloaded_[id] = d.bytes;
                    return reply->ok(nullptr);
                }
                reply->finish(updater_->install(d.installer));
            });
    }

    WebKitWebView* view_;
    std::string label_;
    const AppContext& context_;
    platform::Application& app_;
    std::unique_ptr<platform::Notifier> notifier_;
    std::unique_ptr<platform::Attention> attention_;
    std::unique_ptr<platform::UrlOpener> opener_;
    // Shared with the worker threads that use them.
    std::shared_ptr<platform::Autostart> autostart_;
    std::unique_ptr<platform::Restarter> restarter_;
    std::shared_ptr<platform::Updater> updater_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // expires with the bridge
    // Touched on the main thread only.
    std::map<std::string, platform::UpdateInfo> offers_;
    std::map<std::string, std::shared_ptr<const std::string>> downloaded_;
    unsigned next_update_ = 1;
    std::map<std::uint64_t, std::int64_t> listeners_;  // listener id -> channel
    std::uint64_t next_listener_ = 1;
    std::int64_t next_notification_ = 1;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    static_cast<Bridge*>(data)->on_message(value, reply);
    return TRUE;
}

void add_script(WebKitUserContentManager* manager, const std::string& source, bool our_pages_only,
                WebKitUserScriptInjectionTime when) {
    const std::string ours = std::string(kPageScheme) + "://" + kPageHost + "/*";
    const char* allow[] = {ours.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when,
                                                      our_pages_only ? allow : nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

void load_test_url_once_ours_loaded(WebKitWebView* view) {
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                         static bool done = false;
                         if (event != WEBKIT_LOAD_FINISHED || done || !is_local_page(webkit_web_view_get_uri(v)))
                             return;
                         done = true;
                         // Test build only: let the window leave our pages once.
                         guint id = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
                         while (gulong h = g_signal_handler_find(v, G_SIGNAL_MATCH_ID, id, 0, nullptr, nullptr, nullptr))
                             g_signal_handler_disconnect(v, h);
                         webkit_web_view_load_uri(v, test_hooks().load_url.c_str());
                     }),
                     nullptr);
}

}  // namespace

void attach_bridge_to_context(WebKitWebContext*, const AppContext&, platform::Application&) {}

void attach_bridge(const WebViewSetup& setup) {
    // The shell's page scripts, at document start, top frame only, and only
    // in our own pages; the core script gets the invoke key.
    for (const PageScript& s : setup.app_context.page_scripts) {
        std::string source(s.source);
        if (auto at = source.find(kKeyPlaceholder); at != std::string::npos)
            source.replace(at, kKeyPlaceholder.size(), invoke_key());
        add_script(setup.content_manager, source, true, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    }
    const TestHooks& hooks = test_hooks();
    if (hooks.enabled && !hooks.page_script.empty())
        add_script(setup.content_manager, hooks.page_script, false, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
    if (hooks.enabled && !hooks.load_url.empty()) load_test_url_once_ours_loaded(setup.view);

    auto* bridge = new Bridge(setup);  // lives as long as the web view
    g_object_set_data_full(G_OBJECT(setup.view), "ostrel-bridge", bridge,
                           +[](gpointer p) { delete static_cast<Bridge*>(p); });
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(setup.content_manager, kHandlerName,
                                                                                nullptr)) {
        std::fprintf(stderr, "Ostrel: the page bridge could not be set up\n");
        std::abort();
    }
    g_signal_connect(setup.content_manager, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                     G_CALLBACK(on_script_message), bridge);
    g_signal_connect(setup.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_COMMITTED) static_cast<Bridge*>(data)->page_changed();
                     }),
                     bridge);
}

}  // namespace ostrel::linux_backend
