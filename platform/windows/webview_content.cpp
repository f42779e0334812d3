// The window `main` holds the WebView2 host: the shell's services behind
// its bridge, its tasks on the main thread, its failures fatal.
#include "context/allowlist.h"
#include "platform/windows/app.h"
#include "platform/windows/downloads.h"
#include "platform/windows/main_thread.h"
#include "platform/windows/services.h"
#include "platform/windows/test_hooks.h"
#include "platform/windows/webview_host.h"
#include "platform/windows/window_content.h"

namespace ostrel::windows_backend {

namespace {

// Forwards each window event to the web view host it owns, and destroying it destroys the host.
class WebViewContent final : public WindowContent {
public:
    explicit WebViewContent(std::unique_ptr<WebViewHost> host) : host_(std::move(host)) {}
    void resize(const RECT&) override { host_->resize(); }
    void focus() override { host_->focus(); }
    void moved() override { host_->moved(); }
    void shown(bool shown) override { host_->set_visible(shown); }
    void session_ending(bool ending) override { host_->session_ending(ending); }

private:
    std::unique_ptr<WebViewHost> host_;
};

}  // namespace

std::unique_ptr<WindowContent> create_window_content(const ContentSetup& setup, platform::Result& error) {
    platform::Application& app = setup.application;
    WebViewHostSetup host;
    host.window = setup.window;
    host.label = setup.label;
    host.context = &setup.context;
    host.allow_list = &app_allow_list();
    // Both lambdas hold app by reference, so app must outlive the host; services are built only
    // when the host calls this, and always for this window.
    host.make_services = [&app, window = setup.window] { return make_services(app, window); };
    host.post_to_main = post_to_main;
    host.reserve_download = reserve_download;
    host.background = setup.paint_background;
    host.exit = [&app](int status) {
        // When the application refuses to exit, WM_QUIT is posted with the same status instead.
        if (!app.exit(status).ok()) PostQuitMessage(status);
    };
    host.fail = [](const std::string& what) { fatal("impossible de créer la fenêtre: " + what); };
    // The call log is set only when test hooks are on and name a log; otherwise call_log stays
    // empty.
    if (test_hooks().enabled && !test_hooks().call_log.empty())
        host.call_log = [](const nlohmann::json& entry) {
            // Compact one-line JSON, where invalid UTF-8 becomes U+FFFD instead of throwing.
            record_call(entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        };
    std::unique_ptr<WebViewHost> started = WebViewHost::start(std::move(host), error);
    // A failed start leaves its reason in error and yields no content.
    if (!started) return nullptr;
    return std::make_unique<WebViewContent>(std::move(started));
}

}  // namespace ostrel::windows_backend
