// The native bridge, the same on every desktop: reads the page's calls,
// checks the invoke key and the allow-list, checks each command's
// arguments, and serves it from the desktop services. Only the web engine's
// side (platform/<desktop>/bridge.cpp) differs between desktops.
//
// A call is a JSON object {key, cmd, args?, channel?, doc?}: `key` is the
// per-process invoke key that only the injected core script holds, `cmd` a
// command identifier of the allow-list, `channel` the page's channel for
// events and `doc` the mark of the document that made it (required with a
// channel: every event on it carries the mark back). Blocking work runs on
// worker threads; everything else, and every answer, on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "context/allowlist.h"
#include "context/app_context.h"
#include "platform/bridge/transport.h"
#include "platform/services.h"

namespace ostrel::bridge {

// The placeholder in the core page script that the invoke key replaces.
inline constexpr std::string_view kInvokeKeyPlaceholder = "__OSTREL_INVOKE_KEY__";

// A fresh random key: 64 hexadecimal digits.
std::string random_invoke_key();
// `source` with the placeholder replaced by `key` (once, where it stands).
std::string with_invoke_key(std::string source, const std::string& key);

struct BridgeSettings {
    std::string invoke_key;
    // Where the call comes from: the window's and the web view's label.
    std::string window_label;
    std::string webview_label;
    // Test builds only: told every call with its outcome.
    std::function<void(const nlohmann::json& entry)> call_log;
};

class NativeBridge {
public:
    NativeBridge(const AppContext& context, const AllowList& allow_list, platform::Services services,
                 Transport& transport, MainThreadPoster post_to_main, BridgeSettings settings);
    ~NativeBridge();
    NativeBridge(const NativeBridge&) = delete;
    NativeBridge& operator=(const NativeBridge&) = delete;

    // One call of the page, as the text it posted; `page_url` is the
    // calling web view's address and `local` whether it is one of our
    // own pages. `reply` is answered exactly once (a dropped call fails).
    void handle(std::string_view message, bool local, const std::string& page_url,
                std::unique_ptr<CallReply> reply);

    // A new document in the web view: listeners of the old one are gone,
    // and answers and events still owed to it are dropped.
    void page_changed();

private:
    struct Call;
    class Reply;
    // A channel of the page for events: its number, and the document that
    // made it (each document numbers its channels afresh), as the page
    // marked it and as the bridge counts it.
    struct Channel {
        std::int64_t id;
        std::string mark;
        std::uint64_t document;
    };
    // The number of the document in the web view. It moves on with every
    // new document and when the bridge goes, so that an answer or an event
    // meant for an earlier document never reaches a later one.
    using DocumentCounter = std::shared_ptr<std::atomic<std::uint64_t>>;
    using ReplyPtr = std::shared_ptr<Reply>;
    using Handler = void (NativeBridge::*)(Call&);

    static const std::map<std::string, Handler, std::less<>>& commands();

    // Runs `work` on a thread of its own, then `done` on the main thread if
    // the bridge still exists. `work` must hold what it uses itself.
    template <class Work, class Done>
    void in_worker(Work work, Done done);
    // As in_worker, but each call starts only once the one given before it
    // has finished: switching start at login on and off quickly ends in
    // the state asked last.
    template <class Work, class Done>
    void in_order(Work work, Done done);
    struct OrderedWork;
    void deliver(const Channel& channel, const nlohmann::json& event);
    std::int64_t fresh_notification_id();

    void app_version(Call&);
    void app_name(Call&);
    void app_identifier(Call&);
    void request_attention(Call&);
    void show_notifications(Call&);
    void active_notifications(Call&);
    void close_notifications(Call&);
    void close_all_notifications(Call&);
    void pending_notifications(Call&);
    void register_listener(Call&);
    void remove_listener(Call&);
    void permission_granted(Call&);
    void permission_state(Call&);
    void open_url(Call&);
    void autostart_enable(Call&);
    void autostart_disable(Call&);
    void autostart_is_enabled(Call&);
    void restart(Call&);
    void update_check(Call&);
    void update_download(Call&);
    void update_install(Call&);
    // The voice transport (voice_commands.cpp).
    void voice_microphone_open(Call&);
    void voice_microphone_close(Call&);
    void voice_link_create(Call&);
    void voice_link_add_microphone(Call&);
    void voice_link_close(Call&);
    void voice_link_create_description(Call&);
    void voice_link_set_local_description(Call&);
    void voice_link_set_remote_description(Call&);
    void voice_link_add_ice_candidate(Call&);
    void voice_link_restart_ice(Call&);
    void voice_mute(Call&);
    void voice_deafen(Call&);
    void voice_levels(Call&);
    bool voice_ready(Call&);
    void download(const std::string& id, const platform::UpdateInfo& info, std::optional<Channel> channel,
                  const ReplyPtr& reply, bool then_install);

    const AppContext& context_;
    const AllowList& allow_list_;
    platform::Services services_;
    Transport& transport_;
    MainThreadPoster post_to_main_;
    BridgeSettings settings_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // expires with the bridge
    DocumentCounter document_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<OrderedWork> ordered_;
    // Touched on the main thread only.
    std::map<std::string, platform::UpdateInfo> offers_;
    std::map<std::string, std::shared_ptr<const std::string>> downloaded_;
    unsigned next_update_ = 1;
    struct Listener {
        std::string event;  // "closed" or "action"
        Channel channel;
    };
    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t next_listener_ = 1;
    std::int64_t next_notification_ = 1;
};

}  // namespace ostrel::bridge
