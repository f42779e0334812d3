/*
 * Holds the shell's reactions to desktop events. on_setup builds a tray icon with an open item and
 * a quit item and routes its menu and click callbacks to the tray handlers here, then shows the
 * main window unless an argument asks to start minimized. Tray clicks, the open item and a later
 * start of the program all end in show_main_window, which looks the window up by kMainLabel on
 * each call. A close request is handled by whether the tray icon is on show: the window is hidden
 * while it is, and otherwise minimized or the program ends.
 */
#include "shell/handlers.h"

#include <cstdio>
#include <cstdlib>

namespace ostrel::shell {

void fatal(std::string_view diagnostic) {
  // The view need not end in a NUL, so its length bounds the print; the flush makes sure the line
  // is written before the process ends without any clean-up.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(diagnostic.size()), diagnostic.data());
  std::fflush(stderr);
#ifdef _WIN32
  // Windows' fast-fail: the process ends at once, without unwinding or
  // clean-up, and Windows reports 0xC0000409 (FAST_FAIL_FATAL_APP_EXIT).
  __asm__ volatile("int $0x29" : : "c"(7));
  __builtin_unreachable();
#else
  std::abort();
#endif
}

bool started_minimized(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--minimized") return true;
  }
  return false;
}

void show_main_window(platform::Application& app) {
  platform::Window* w = app.window(kMainLabel);
  // No window under that label means there is nothing to show, so a tray click or a second start
  // then does nothing.
  if (!w) return;
  // Each step runs whatever became of the one before; failures are ignored.
  (void)w->unminimize();
  (void)w->show();
  (void)w->focus();
}

void handle_tray_menu(platform::Application& app, const platform::MenuEvent& event) {
  if (event.id == "open") {
    show_main_window(app);
  } else if (event.id == "quit") {
    // If the event loop cannot be asked to exit, the process ends directly with status 0.
    if (!app.exit(0).ok()) std::exit(0);
  }
}

void handle_tray_click(platform::Application& app, const platform::TrayIconEvent& event) {
  // Only the release of a plain left click opens the window; the press, other buttons and other
  // kinds of tray event are ignored, so one click acts once.
  if (event.kind == platform::TrayEventKind::Click && event.button == platform::MouseButton::Left &&
      event.state == platform::ButtonState::Up) {
    show_main_window(app);
  }
}

void hide_on_close(platform::Window& window, const platform::WindowEvent& event) {
  if (event.kind != platform::WindowEventKind::CloseRequested) return;
  // The veto keeps the window alive; hide() then takes it off screen, and the tray icon brings it
  // back.
  if (event.veto) event.veto();
  (void)window.hide();
}

void on_window_event(platform::Application& app, platform::Window& window, const platform::WindowEvent& event) {
  // Without a tray icon a hidden window could not be reached again, so the close is vetoed here
  // and becomes a minimize or a quit instead.
  if (event.kind == platform::WindowEventKind::CloseRequested && !app.tray_shown()) {
    if (event.veto) event.veto();
    if (app.taskbar_keeps_minimized()) {
      (void)window.minimize();
    } else {
      // Goes through the tray's quit path, so the same std::exit fallback applies when exit fails.
      handle_tray_menu(app, {"quit"});
    }
    return;
  }
  hide_on_close(window, event);
}

void on_second_instance(platform::Application& app, const std::vector<std::string>&,
                        const std::string&) {
  show_main_window(app);
}

platform::Result on_setup(platform::Application& app) {
  std::vector<platform::MenuItem> menu = {
      {"open", "Ouvrir Ostrel", true, ""},
      {"quit", "Quitter Ostrel", true, ""},
  };
  const RgbaImage* icon = app.default_window_icon();
  // fatal does not return, so the dereference of icon below only runs when there is one.
  if (!icon) fatal("icône de l'appli");
  platform::TrayIconSpec tray;
  tray.id = std::string(kMainLabel);
  tray.icon = *icon;
  tray.tooltip = "Ostrel";
  tray.menu = std::move(menu);
  // The menu opens on a right click; a left click reaches on_event and shows the window.
  tray.menu_on_left_click = false;
  // Both lambdas hold app by reference, so the application must outlive the tray that calls them.
  tray.on_menu = [&app](const platform::MenuEvent& e) { handle_tray_menu(app, e); };
  tray.on_event = [&app](const platform::TrayIconEvent& e) { handle_tray_click(app, e); };
  if (platform::Result s = app.create_tray(std::move(tray)); !s.ok()) return s;
  if (!started_minimized(app.args())) show_main_window(app);
  return platform::Result::success();
}

}  // namespace ostrel::shell
