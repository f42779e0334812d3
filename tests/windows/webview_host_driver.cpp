// A test program for the WebView2 host: a plain window holding the host
// (platform/windows/webview_host.cpp) with the real page, the real bridge
// and allow-list, and desktop services that only record what they are
// asked (OSTREL_TEST_SERVICES_LOG, one line each). Under Wine it runs
// against the stand-in runtime (tests/windows/webview2_standin/).
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "context/allowlist.h"
#include "context/app_context.h"
#include "context/embedded.h"
#include "platform/download_name.h"
#include "platform/services.h"
#include "platform/windows/webview_host.h"

namespace {

using namespace ostrel;
using platform::Result;

// Builds the app context from the embedded configuration, opens a plain window sized and titled
// from it, and starts the WebView2 host in that window with stub services that log each request.
// The host reaches the window thread through `post_to_main`, which posts `kRunTask` with a
// heap-held task that `window_proc` runs and frees. Size, DPI and move messages are passed to the
// host through `g_host` once it is set. The message loop runs until a `WM_QUIT` from closing the
// window or from the host's `exit`, whose status becomes the process exit code.
constexpr UINT kRunTask = WM_APP + 1;

// Returns empty when the variable is unset or holds 1024 characters or more, since
// GetEnvironmentVariableA then returns the size it needs, which is not below `sizeof buf`.
std::string env(const char* name) {
  char buf[1024];
  const DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// The path is read again on every call and each line opens, appends and closes the file; with the
// variable unset nothing is written. The lock keeps concurrent lines from interleaving.
void record(const std::string& line) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  const std::string path = env("OSTREL_TEST_SERVICES_LOG");
  if (!path.empty()) std::ofstream(path, std::ios::app | std::ios::binary) << line << "\n";
}

[[noreturn]] void fatal(const std::string& diagnostic) {
  // Flushed by hand because the fast-fail below ends the process without the usual stdio cleanup.
  std::fprintf(stderr, "%s\n", diagnostic.c_str());
  std::fflush(stderr);
  // Windows' fast-fail (the intrinsic mingw-w64 lacks): ends the process
  // at once with 0xC0000409.
  __asm__ __volatile__("int $0x29" : : "c"(FAST_FAIL_FATAL_APP_EXIT) : "memory");
  __builtin_unreachable();
}

// Each notification is logged and reported shown at once, inside `show`; nothing is kept, so
// `active` is always empty and the handlers are dropped.
struct Notifier : platform::Notifier {
  void show(std::int64_t id, const std::string& title, const std::string& body,
            std::function<void(Result)> done) override {
    record("notify " + std::to_string(id) + " " + title + " / " + body);
    done(Result::success());
  }
  std::vector<platform::ShownNotification> active() const override { return {}; }
  void close(const std::vector<std::int64_t>&, std::function<void(Result)> done) override { done(Result::success()); }
  void set_closed_handler(std::function<void(std::int64_t, platform::CloseReason)>) override {}
  void set_action_handler(std::function<void(std::int64_t, const std::string&)>) override {}
};
struct Attention : platform::Attention {
  Result request(std::optional<platform::AttentionKind> kind) override {
    // An empty `kind` is logged as a cancellation.
    record(kind ? "attention" : "attention cancelled");
    return Result::success();
  }
};
struct Opener : platform::UrlOpener {
  void open(const std::string& url, std::function<void(Result)> done) override {
    record("open " + url);
    done(Result::success());
  }
};
struct Autostart : platform::Autostart {
  Result enable() override { return record("autostart enable"), Result::success(); }
  Result disable() override { return record("autostart disable"), Result::success(); }
  Result is_enabled(bool& on) override {
    record("autostart query");
    // Always reports autostart as on.
    on = true;
    return Result::success();
  }
};
struct Restarter : platform::Restarter {
  Result restart() override { return record("restart"), Result::failure("not in this test"); }
};
// Offers an update whose download starts, then fails: an event on the
// page's channel, then the answer.
struct Updater : platform::Updater {
  Result check(std::optional<platform::UpdateInfo>& update) override {
    record("update check");
    update = platform::UpdateInfo{"9.0.0", "0.1.0", "", "", "https://example.org/setup.exe", "-"};
    return Result::success();
  }
  Result download(const platform::UpdateInfo&, const platform::DownloadProgress& progress, std::string&) override {
    progress.started(7);
    return Result::failure("not in this test");
  }
  Result prepare(const std::string&, std::string&) override { return Result::failure("not in this test"); }
  Result install(const std::string&) override { return Result::failure("not in this test"); }
};

// Passed as `make_services`, so each call builds a fresh set of stubs.
platform::Services services() {
  platform::Services s;
  s.notifier = std::make_unique<Notifier>();
  s.attention = std::make_unique<Attention>();
  s.opener = std::make_unique<Opener>();
  s.autostart = std::make_shared<Autostart>();
  s.restarter = std::make_unique<Restarter>();
  s.updater = std::make_shared<Updater>();
  return s;
}

// Null before the host starts and again after the loop, so `window_proc` leaves size and move
// messages alone at those times.
windows_backend::WebViewHost* g_host = nullptr;

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kRunTask: {
      // `lp` is the task `post_to_main` allocated; it is owned from here and deleted once run.
      auto* task = reinterpret_cast<std::function<void()>*>(lp);
      (*task)();
      delete task;
      return 0;
    }
    case WM_SIZE:
    case WM_DPICHANGED:
      if (g_host) g_host->resize();
      break;
    case WM_MOVE:
      if (g_host) g_host->moved();
      break;
    case WM_CLOSE:
      // Posting quit instead of letting DefWindowProcW destroy the window keeps the window alive
      // until the host is reset after the loop.
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

int main() {
  // Static because the host keeps a pointer to it through `setup.context`.
  static const AppContext context = build_app_context(embedded_table(), page_scripts(), 0, 0);
  // Widens each byte to one wchar_t, with no UTF-8 decoding; `user_data_folder` below is widened
  // the same way.
  const std::wstring title(context.config.window.title.begin(), context.config.window.title.end());

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.lpszClassName = L"OstrelWebViewTest";
  RegisterClassExW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                context.config.window.width, context.config.window.height, nullptr, nullptr,
                                wc.hInstance, nullptr);
  if (!window) fatal("impossible de créer la fenêtre: CreateWindowExW");

  windows_backend::WebViewHostSetup setup;
  setup.window = window;
  setup.label = context.config.window.label;
  setup.context = &context;
  setup.allow_list = &app_allow_list();
  setup.make_services = services;
  setup.post_to_main = [window](std::function<void()> task) {
    auto* heap = new std::function<void()>(std::move(task));
    // If the post fails the task is freed and never runs.
    if (!PostMessageW(window, kRunTask, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
  };
  // The status reaches `msg.wParam` and so the value `main` returns.
  setup.exit = [](int status) { PostQuitMessage(status); };
  setup.fail = [](const std::string& error) { fatal("impossible de créer la fenêtre: " + error); };
  // Saved attachments go to the folder the test names.
  setup.reserve_download = [](std::string_view suggested, std::string& error) {
    return downloads::reserve_file(env("OSTREL_TEST_DOWNLOADS"), downloads::safe_file_name(suggested), error);
  };
  if (const std::string folder = env("OSTREL_TEST_DATA"); !folder.empty())
    setup.user_data_folder = std::wstring(folder.begin(), folder.end());
  // How long an unresponsive page is given, shortened for the test.
  if (const std::string ms = env("OSTREL_TEST_UNRESPONSIVE_MS"); !ms.empty())
    setup.unresponsive_patience = std::chrono::milliseconds(std::atoi(ms.c_str()));
  Result error;
  std::unique_ptr<windows_backend::WebViewHost> host = windows_backend::WebViewHost::start(std::move(setup), error);
  // On failure `start` returns null and leaves its reason in `error`.
  if (!host) fatal("impossible de créer la fenêtre: " + error.message());
  g_host = host.get();
  ShowWindow(window, SW_SHOW);

  MSG msg;
  // Stops on `WM_QUIT`, when GetMessageW returns 0, and also on its -1 error return.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // Cleared before the reset so that messages dispatched while the host is destroyed do not reach
  // it.
  g_host = nullptr;
  host.reset();
  // Zero after a window close, otherwise the status given to `exit`.
  return static_cast<int>(msg.wParam);
}
