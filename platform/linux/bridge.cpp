// The WebKitGTK side of the native bridge (platform/bridge/): the page's
// calls arrive through a script message handler with reply; the engine
// tells us which web view sent them, and the web view's current address
// tells us which page. Each answer goes back through the engine's reply to
// the very document that called (one that is gone takes none). Events go
// back to the page as a script call, into whichever document is current:
// the bridge drops those owed to an earlier one once it has seen the new
// document come (page_changed), and the page drops those marked for
// another document (sent before the bridge saw it).
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>

#include "platform/bridge/native_bridge.h"
#include "platform/linux/services.h"
#include "platform/linux/test_hooks.h"
#include "platform/linux/webview.h"

namespace ostrel::linux_backend {

namespace {

constexpr const char* kHandlerName = "ostrel";

// One per process; the test build may fix it.
const std::string& invoke_key() {
    static const std::string key =
        test_hooks().invoke_key.empty() ? bridge::random_invoke_key() : test_hooks().invoke_key;
    return key;
}

void log_call(const nlohmann::json& entry) {
    static std::mutex mu;  // test build only
    std::lock_guard lock(mu);
    std::ofstream(test_hooks().call_log, std::ios::app)
        << entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

void post_to_main(std::function<void()> task) {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)), +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

class WebKitReply final : public bridge::CallReply {
public:
    WebKitReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    ~WebKitReply() override {
        webkit_script_message_reply_unref(reply_);
        g_object_unref(context_);
    }
    void resolve(const std::string& json) override {
        JSCValue* v = jsc_value_new_string(context_, json.c_str());
        webkit_script_message_reply_return_value(reply_, v);
        g_object_unref(v);
    }
    void reject(const std::string& message) override {
        webkit_script_message_reply_return_error_message(reply_, message.c_str());
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

class WebKitTransport final : public bridge::Transport {
public:
    explicit WebKitTransport(WebKitWebView* view) : view_(view) {}
    bool page_is_local() const override { return is_local_page(webkit_web_view_get_uri(view_)); }
    void emit(std::int64_t channel, const std::string& document, const std::string& event_json) override {
        std::string script = "window.__ostrelDeliver && window.__ostrelDeliver(" + nlohmann::json(document).dump() +
                             ", " + std::to_string(channel) + ", " + event_json + ");";
        webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

private:
    WebKitWebView* view_;
};

// The bridge of one web view, and what it sends through.
struct ViewBridge {
    ViewBridge(const WebViewSetup& s)
        : transport(s.view),
          core(s.app_context, app_allow_list(), make_services(s.application, s.window), transport, post_to_main,
               bridge::BridgeSettings{invoke_key(), std::string(s.label), std::string(s.label),
                                      test_hooks().call_log.empty() ? nullptr : log_call}),
          view(s.view) {}
    WebKitTransport transport;
    bridge::NativeBridge core;
    WebKitWebView* view;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* b = static_cast<ViewBridge*>(data);
    std::string text;
    if (jsc_value_is_string(value)) {
        gchar* s = jsc_value_to_string(value);
        text = s;
        g_free(s);
    }
    const char* uri = webkit_web_view_get_uri(b->view);
    b->core.handle(text, is_local_page(uri), uri ? uri : "",
                   std::make_unique<WebKitReply>(reply, jsc_value_get_context(value)));
    return TRUE;
}

void add_script(WebKitUserContentManager* manager, const std::string& source, bool our_pages_only,
                WebKitUserScriptInjectionTime when) {
    const std::string ours = std::string(kPageScheme) + "://" + kPageHost + "/*";
    const char* allow[] = {ours.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when,
                                                      our_pages_only ? allow : nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

void load_test_url_once_ours_loaded(WebKitWebView* view) {
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                         static bool done = false;
                         if (event != WEBKIT_LOAD_FINISHED || done || !is_local_page(webkit_web_view_get_uri(v)))
                             return;
                         done = true;
                         // Test build only: let the window leave our pages once.
                         guint id = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
                         while (gulong h = g_signal_handler_find(v, G_SIGNAL_MATCH_ID, id, 0, nullptr, nullptr, nullptr))
                             g_signal_handler_disconnect(v, h);
                         webkit_web_view_load_uri(v, test_hooks().load_url.c_str());
                     }),
                     nullptr);
}

}  // namespace

void attach_bridge(const WebViewSetup& setup) {
    // The shell's page scripts, at document start, top frame only, and only
    // in our own pages; the core script gets the invoke key.
    for (const PageScript& s : setup.app_context.page_scripts)
        add_script(setup.content_manager, bridge::with_invoke_key(std::string(s.source), invoke_key()), true,
                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    const TestHooks& hooks = test_hooks();
    if (hooks.enabled && !hooks.page_script.empty())
        add_script(setup.content_manager, hooks.page_script, false, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
    if (hooks.enabled && !hooks.load_url.empty()) load_test_url_once_ours_loaded(setup.view);

    auto* b = new ViewBridge(setup);  // lives as long as the web view
    g_object_set_data_full(G_OBJECT(setup.view), "ostrel-bridge", b,
                           +[](gpointer p) { delete static_cast<ViewBridge*>(p); });
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(setup.content_manager, kHandlerName,
                                                                                nullptr)) {
        std::fprintf(stderr, "Ostrel: the page bridge could not be set up\n");
        std::abort();
    }
    g_signal_connect(setup.content_manager, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                     G_CALLBACK(on_script_message), b);
    g_signal_connect(setup.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_COMMITTED) static_cast<ViewBridge*>(data)->core.page_changed();
                     }),
                     b);
}

}  // namespace ostrel::linux_backend
