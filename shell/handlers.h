#pragma once
// The program's own reactions to the desktop: the setup step, the tray
// handlers, hiding on close and the hand-over from a later start.
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace ostrel::shell {

inline constexpr std::string_view kMainLabel = "main";

// Ends the process at once after one diagnostic on standard error.
[[noreturn]] void fatal(std::string_view diagnostic);

// True when one argument is exactly "--minimized" (byte for byte).
bool started_minimized(const std::vector<std::string>& args);

void show_main_window(platform::Application& app);
void handle_tray_menu(platform::Application& app, const platform::MenuEvent& event);
void handle_tray_click(platform::Application& app, const platform::TrayIconEvent& event);
void hide_on_close(platform::Window& window, const platform::WindowEvent& event);
// Every window event: a close hides the window while a panel shows the tray
// icon; with no icon to come back through, it minimizes the window where the
// taskbar keeps it, and otherwise ends the program as the tray's "quit" does.
void on_window_event(platform::Application& app, platform::Window& window, const platform::WindowEvent& event);
void on_second_instance(platform::Application& app, const std::vector<std::string>& args,
                        const std::string& working_folder);
platform::Result on_setup(platform::Application& app);

}  // namespace ostrel::shell
