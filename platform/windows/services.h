#pragma once
// The desktop services behind the page's native commands, on Windows:
// balloons of the notification-area icon, FlashWindowEx, the default
// browser through ShellExecuteW, the Run key, restarting, and updates over
// WinHTTP handed to the installer.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/services.h"
#include "platform/windows/test_hooks.h"

namespace ostrel::windows_backend {

// The platform key of Windows builds in the update manifest.
inline constexpr std::string_view kWindowsUpdatePlatform = "windows-x86_64";

std::unique_ptr<platform::Notifier> make_notifier(platform::Application& app);
std::unique_ptr<platform::Attention> make_attention(HWND window);
std::unique_ptr<platform::UrlOpener> make_url_opener();
// `value_name`: the Run value's name; `executable`: the program to start.
std::unique_ptr<platform::Autostart> make_autostart(std::wstring value_name, std::wstring executable);
std::unique_ptr<platform::Restarter> make_restarter(platform::Application& app);
std::unique_ptr<platform::Updater> make_updater(platform::Application& app, UpdateSettings settings,
                                                std::string current_version);

// Every service of the bridge for the window `window`.
platform::Services make_services(platform::Application& app, HWND window);

// Removes the installers earlier updates downloaded into the temporary
// folder (the program that ran them could not, since they were running).
// Blocks for a while: meant for a thread of its own.
void remove_update_leftovers();

// The program's arguments for its next start (program path left out): its
// own, with "--minimized" exactly when the program's window is hidden now.
// On the main thread.
std::vector<std::wstring> arguments_for_next_start(platform::Application& app);

// Starts `executable` with `args` in `folder`, without a console of its
// own. `before_running` is called once the process exists and before it
// runs a single instruction (to give up the instance marker only when the
// start cannot fail any more).
platform::Result start_program(const std::wstring& executable, const std::vector<std::wstring>& args,
                               const std::wstring& folder, const std::function<void()>& before_running);

// The Run key, for the tests and the installer's uninstall.
inline constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* kStartupApprovedKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

}  // namespace ostrel::windows_backend
