#pragma once
// The program's view of the desktop: an application with its event loop,
// the window `main` with its web view, the tray icon and the single-instance
// lock. shell/ and context/ use only these interfaces; each desktop has its
// own backend (platform/linux/ for GTK 3 + WebKitGTK 4.1).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.h"
#include "platform/result.h"

namespace ostrel::platform {

class Window {
 public:
  virtual ~Window() = default;
  virtual Result unminimize() = 0;
  virtual Result show() = 0;
  // Gives the keyboard focus to the window and its web view.
  virtual Result focus() = 0;
  virtual Result hide() = 0;
  // Minimizes the window to the taskbar.
  virtual Result minimize() = 0;
  // Whether the window is shown (a minimized window counts as shown; one
  // closed to the notification area does not).
  virtual bool shown() const = 0;
};

enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

struct MenuEvent {
  std::string id;
};

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::string accelerator;  // empty: none
};

struct TrayIconSpec {
  std::string id;
  RgbaImage icon;
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = false;
  std::function<void(const MenuEvent&)> on_menu;
  std::function<void(const TrayIconEvent&)> on_event;
};

enum class WindowEventKind { CloseRequested, Other };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Other;
  // Set for CloseRequested: keeps the window from closing.
  std::function<void()> veto;
};

// The per-user lock that makes the first start the only running instance.
class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // Gives up the lock and stops listening, so that a process started next
  // (restart, installer) becomes the first instance. Safe to call twice.
  virtual Result release() = 0;
};

class Application {
 public:
  virtual ~Application() = default;
  // The web-view window with this label, or nullptr.
  virtual Window* window(std::string_view label) = 0;
  // Asks the event loop to end; the process then ends with `status`.
  virtual Result exit(int status) = 0;
  virtual Result create_tray(TrayIconSpec spec) = 0;
  // True while a panel (the notification area) shows the tray icon; false
  // before it is created and while it waits for one.
  virtual bool tray_shown() const = 0;
  // True where a minimized window can always be found again (Windows'
  // taskbar button): a window closed while no tray icon shows is minimized
  // there. False where it may have nowhere to go (a Linux desktop without
  // a panel): the program ends instead.
  virtual bool taskbar_keeps_minimized() const = 0;
  // The context's default window icon, or nullptr when it has none.
  virtual const RgbaImage* default_window_icon() const = 0;
  // The process's command-line arguments, program path first, as bytes.
  virtual const std::vector<std::string>& args() const = 0;
  virtual const AppContext& context() const = 0;
  virtual SingleInstance* single_instance() = 0;
};

// What the program hooks into the shell.
struct Hooks {
  // Runs once on the main thread when the loop is ready and the window
  // `main` exists (hidden). An error ends the program.
  std::function<Result(Application&)> setup;
  // Every event of every window.
  std::function<void(Application&, Window&, const WindowEvent&)> window_event;
  // A later start handed over its arguments and working folder.
  std::function<void(Application&, const std::vector<std::string>&, const std::string&)> second_instance;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs the event loop; returns the exit status asked for with exit().
  virtual int run() = 0;
};

// Builds the shell: creates the event loop and initialises the plug-ins
// (the single-instance check first). A later start hands over to the first
// and ends the process with status 0 inside this call. Errors are returned.
std::unique_ptr<Shell> build_shell(const AppContext& context, Hooks hooks,
                                   std::vector<std::string> args, Result& error);

}  // namespace ostrel::platform
