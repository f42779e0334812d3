// The Linux stand-ins of the desktop services: notifications over the
// freedesktop notification service, the window's urgency hint, the default
// browser through GIO, an XDG autostart entry, and restarting or handing
// over to an installer with a detached process.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/services.h"
#include "platform/linux/test_hooks.h"

namespace ostrel::linux_backend {

// The name of the program's desktop entry, as desktops look it up (its
// autostart entry is "ostrel.desktop").
inline constexpr std::string_view kDesktopEntryName = "ostrel";

struct NotifierSettings {
    std::string app_name;
    std::string desktop_entry;  // the "desktop-entry" hint; empty: none
    RgbaImage icon;             // sent with each notification; empty: none
    // Brings the program's window forward when a notification is clicked.
    std::function<void()> reveal;
};

std::unique_ptr<platform::Notifier> make_notifier(NotifierSettings settings);
// The program's name, icon and desktop entry, as every notification of the
// program carries them (no reveal).
NotifierSettings notifier_settings(const AppContext& context);
// The program's icon at the size a notification shows it.
RgbaImage notification_icon(const AppContext& context);
std::unique_ptr<platform::Attention> make_attention(GtkWindow* window);
std::unique_ptr<platform::UrlOpener> make_url_opener();
// `executable`: the program to start at login; `folder`: the user's
// autostart folder ($XDG_CONFIG_HOME/autostart); `system_folders`: those
// of all users, most important first.
std::unique_ptr<platform::Autostart> make_autostart(std::string executable, std::string folder,
                                                    std::vector<std::string> system_folders);
std::unique_ptr<platform::Restarter> make_restarter(platform::Application& app);
std::unique_ptr<platform::Updater> make_updater(platform::Application& app, UpdateSettings settings,
                                                std::string current_version);

// Every service of the bridge for the window `window`.
platform::Services make_services(platform::Application& app, GtkWindow* window);

// The running executable (/proc/self/exe), or empty.
std::string current_executable();
// The program's arguments for its next start (a restart, an update), the
// program path left out: its own, with "--minimized" exactly when the
// program's window is hidden now. On the main thread.
std::vector<std::string> arguments_for_next_start(platform::Application& app);
// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
std::string autostart_folder();
// $XDG_CONFIG_DIRS/*/autostart, or /etc/xdg/autostart.
std::vector<std::string> system_autostart_folders();
// Starts `argv` detached in `folder`, in a session of its own, in the
// user's own language; the program's own descriptors are not inherited.
platform::Result spawn_detached(const std::vector<std::string>& argv, const std::string& folder);

}  // namespace ostrel::linux_backend
