// The compiled-in allow-list of native commands the page may call, and the
// access check the bridge runs before any command is dispatched.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

enum class ExecutionContext { Local, Remote };

// The grant of one command to a set of windows (or web views) and pages.
struct CommandGrant {
    ExecutionContext context = ExecutionContext::Local;
    std::string remote_url_pattern;  // only for Remote grants
    std::vector<std::string> windows;   // label patterns (glob)
    std::vector<std::string> webviews;  // label patterns (glob)
    std::optional<std::uint64_t> scope;
};

// Entries the command that uses the scope interprets (URL patterns for the
// open-URL command).
struct CommandScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct AllowList {
    std::map<std::string, std::vector<CommandGrant>, std::less<>> grants;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> refusals;
    std::map<std::uint64_t, CommandScope> scopes;
};

// Who made a call, as the bridge learned it from the engine.
struct CallOrigin {
    std::string window_label;
    std::string webview_label;
    bool local = false;  // the page is one of ours, served by our scheme
    std::string url;     // the page's address
};

struct AccessResult {
    bool allowed = false;
    std::string error;                  // why the call was refused
    const CommandScope* scope = nullptr;  // the scope of the first matching grant, if any
};

// Command identifiers, as the injected scripts send them.
namespace cmd {
inline constexpr std::string_view app_version = "app.version";
inline constexpr std::string_view app_name = "app.name";
inline constexpr std::string_view app_identifier = "app.identifier";
inline constexpr std::string_view autostart_enable = "autostart.enable";
inline constexpr std::string_view autostart_disable = "autostart.disable";
inline constexpr std::string_view autostart_is_enabled = "autostart.is_enabled";
inline constexpr std::string_view notification_show = "notification.show";
inline constexpr std::string_view notification_batch = "notification.batch";
inline constexpr std::string_view notification_cancel = "notification.cancel";
inline constexpr std::string_view notification_cancel_all = "notification.cancel_all";
inline constexpr std::string_view notification_get_pending = "notification.get_pending";
inline constexpr std::string_view notification_get_active = "notification.get_active";
inline constexpr std::string_view notification_remove_active = "notification.remove_active";
inline constexpr std::string_view notification_remove_all_active = "notification.remove_all_active";
inline constexpr std::string_view notification_register_listener = "notification.register_listener";
inline constexpr std::string_view notification_remove_listener = "notification.remove_listener";
inline constexpr std::string_view notification_is_permission_granted = "notification.is_permission_granted";
inline constexpr std::string_view notification_request_permission = "notification.request_permission";
inline constexpr std::string_view notification_permission_state = "notification.permission_state";
inline constexpr std::string_view opener_open_url = "opener.open_url";
inline constexpr std::string_view process_restart = "process.restart";
inline constexpr std::string_view updater_check = "updater.check";
inline constexpr std::string_view updater_download = "updater.download";
inline constexpr std::string_view updater_install = "updater.install";
inline constexpr std::string_view updater_download_and_install = "updater.download_and_install";
inline constexpr std::string_view window_request_user_attention = "window.request_user_attention";
// The Linux program's voice transport (context/allowlist_voice.inc).
inline constexpr std::string_view voice_microphone_open = "voice.microphone_open";
inline constexpr std::string_view voice_microphone_close = "voice.microphone_close";
inline constexpr std::string_view voice_link_create = "voice.link_create";
inline constexpr std::string_view voice_link_add_microphone = "voice.link_add_microphone";
inline constexpr std::string_view voice_link_close = "voice.link_close";
inline constexpr std::string_view voice_link_create_offer = "voice.link_create_offer";
inline constexpr std::string_view voice_link_create_answer = "voice.link_create_answer";
inline constexpr std::string_view voice_link_set_local_description = "voice.link_set_local_description";
inline constexpr std::string_view voice_link_set_remote_description = "voice.link_set_remote_description";
inline constexpr std::string_view voice_link_add_ice_candidate = "voice.link_add_ice_candidate";
inline constexpr std::string_view voice_link_restart_ice = "voice.link_restart_ice";
inline constexpr std::string_view voice_mute = "voice.mute";
inline constexpr std::string_view voice_deafen = "voice.deafen";
inline constexpr std::string_view voice_levels = "voice.levels";
}  // namespace cmd

// The one allow-list of the program: 119 commands of the shell and its
// plug-ins, plus the 14 of the voice transport, all local, all for the
// window "main", one scoped (the open-URL command, scope 1).
const AllowList& app_allow_list();
AllowList build_allow_list();

// Glob match: '*' stands for any run of characters (also none), '?' for one.
// Case-sensitive, byte for byte.
bool glob_match(std::string_view pattern, std::string_view text);

// The access check: exact identifier, then a grant whose execution context
// fits the page and whose window (or web-view) label patterns match.
AccessResult check_access(const AllowList& list, std::string_view command, const CallOrigin& origin);

// A URL is allowed by a scope when it matches one allow pattern and no deny
// pattern.
bool scope_allows_url(const CommandScope& scope, std::string_view url);

}  // namespace ostrel
