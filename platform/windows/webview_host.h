#pragma once
// The window `main`'s web view on Windows: WebView2 (through
// WebView2Loader.dll) showing the embedded page, with the native bridge over
// WebView2's web messages. Every decision (what is served with which
// headers, which calls are allowed, which permissions are granted) is the
// shared code's; this only connects WebView2's events to it.
//
// The page lives at https://ostrel.localhost/: requests to that origin are
// answered from the embedded files through a WebResourceRequested filter
// (the https form of the page's address makes it a secure context, with its
// storage kept under that origin between runs; the ".localhost" name never
// reaches the network, and a filter works with every runtime, where a
// registered custom scheme needs a newer one and would not be https).
#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "context/allowlist.h"
#include "context/app_context.h"
#include "platform/download_name.h"
#include "platform/bridge/native_bridge.h"
#include "platform/platform.h"
#include "platform/services.h"

namespace ostrel::windows_backend {

inline constexpr const char* kPageOrigin = "https://ostrel.localhost";
// The oldest runtime that has everything the host uses (the last to come
// was the context menu's event, ICoreWebView2_11).
inline constexpr const wchar_t* kMinimumRuntime = L"101.0.1185.39";

struct WebViewHostSetup {
  HWND window = nullptr;  // the window `main`; the web view fills its client area
  std::string label = "main";
  const AppContext* context = nullptr;
  const AllowList* allow_list = nullptr;
  // Builds the services behind the page's commands, once, for this window.
  std::function<platform::Services()> make_services;
  bridge::MainThreadPoster post_to_main;
  // Ends the program with this status (the crash question's « Quitter »).
  std::function<void(int)> exit;
  // A failure after start() returned (the environment or the controller
  // could not be created): the program cannot go on.
  std::function<void(const std::string&)> fail;
  // Takes a free, safe name in the Downloads folder for a saved
  // attachment's suggested name (unset: downloads are all cancelled).
  std::function<std::optional<downloads::ReservedFile>(std::string_view suggested, std::string& error)>
      reserve_download;
  // Empty: <local application data>\<application identifier>.
  std::wstring user_data_folder;
  // Told the page's background (kept in the data folder from the last
  // run, at start; then each new one the page reports): the window shows
  // it where the web view has drawn nothing yet.
  std::function<void(COLORREF)> background;
  // How long the page may go on not answering before it is loaded again
  // (as after a crash): a busy page, or a loaded machine, gets time.
  std::chrono::steady_clock::duration unresponsive_patience = std::chrono::minutes(2);
  // Test builds only: told every bridge call with its outcome.
  std::function<void(const nlohmann::json&)> call_log;
};

class WebViewHost {
 public:
  // Checks for a usable WebView2 runtime and starts creating the web view;
  // an error when there is none (missing or too old). The page loads once
  // the web view exists.
  static std::unique_ptr<WebViewHost> start(WebViewHostSetup setup, platform::Result& error);
  ~WebViewHost();
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // The window's client area changed (size, DPI) or the window moved.
  void resize();
  void moved();
  // The window got the keyboard focus.
  void focus();
  // The window was shown or restored (true), hidden or minimized (false):
  // the page sees itself shown or hidden, and is throttled while hidden.
  void set_visible(bool shown);
  // Windows asks whether the session may end (true; the runtime ends its
  // processes then), or calls that end off (false).
  void session_ending(bool ending);

  struct Impl;

 private:
  explicit WebViewHost(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace ostrel::windows_backend
