/*
 * Drives the bridge from a file of JSON lines for tests, recording each step through record_call.
 * start_test_driver reads the command file once, deletes it and posts the first step.
 * Driver::next() runs lines until one sends calls to the NativeBridge, then waits. Each
 * DriverReply posts answered() to the main thread, and the last answer of a line's batch runs the
 * next line, so the calls of one line may overlap but lines never do. A final {"done":true} entry
 * marks the end.
 */
#include "platform/windows/test_driver.h"

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "context/allowlist.h"
#include "platform/bridge/native_bridge.h"
#include "platform/windows/downloads.h"
#include "platform/windows/main_thread.h"
#include "platform/windows/services.h"
#include "platform/windows/test_hooks.h"
#include "platform/windows/utf.h"

namespace ostrel::windows_backend {

namespace {

using nlohmann::json;

// An indent of -1 gives a single line, and invalid UTF-8 is replaced instead of throwing.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// The mark of the one document the driver plays.
constexpr const char* kDocument = "driver";

class LoggingTransport final : public bridge::Transport {
public:
    bool page_is_local() const override { return true; }
    void emit(std::int64_t channel, const std::string& document, const std::string& event_json) override {
        // event_json is parsed without exceptions, so text that is not JSON is logged as a
        // discarded value.
        record_call(dump({{"channel", channel}, {"doc", document}, {"event", json::parse(event_json, nullptr, false)}}));
    }
};

class Driver;

class DriverReply final : public bridge::CallReply {
public:
    explicit DriverReply(Driver* d) : driver_(d) {}
    void resolve(const std::string&) override;
    void reject(const std::string&) override;

private:
    Driver* driver_;
};

class Driver {
public:
    // key_ and transport_ are declared before core_, so both are ready when core_ is built with
    // them; that field order must stay.
    Driver(platform::Application& app, HWND window, std::deque<std::string> lines)
        : app_(app),
          window_(window),
          key_(bridge::random_invoke_key()),
          core_(app.context(), app_allow_list(), make_services(app, window), transport_, post_to_main,
                bridge::BridgeSettings{key_, app.context().config.window.label, app.context().config.window.label,
                                       [](const json& entry) { record_call(dump(entry)); }}),
          lines_(std::move(lines)) {}

    void next() {
        while (!lines_.empty()) {
            std::string line = std::move(lines_.front());
            lines_.pop_front();
            json call = json::parse(line, nullptr, false);
            // Lines that are not JSON objects are skipped silently.
            if (!call.is_object()) continue;
            if (call.contains("save")) {
                save(call["save"].get<std::string>(), call.value("text", std::string()));
                continue;
            }
            if (call.contains("window")) {
                window_action(call["window"].get<std::string>());
                continue;
            }
            // A "batch" array sends all its calls together; any other line is a single call. An
            // empty batch moves straight on to the next line.
            json batch = call.contains("batch") && call["batch"].is_array() ? call["batch"] : json::array({call});
            waiting_ = batch.size();
            if (waiting_ == 0) continue;
            for (json& c : batch) {
                // As the page's core script does: the key, and its
                // document's mark on a call that names a channel.
                c["key"] = key_;
                if (c.contains("channel")) c["doc"] = kDocument;
                // Every call gets its own reply, and each reply counts waiting_ down by one.
                core_.handle(dump(c), true, "", std::make_unique<DriverReply>(this));
            }
            return;  // the last answer runs the next line
        }
        record_call(dump({{"done", true}}));
    }

private:
    static void save(const std::string& name, const std::string& text) {
        std::string error;
        auto file = reserve_download(name, error);
        if (!file) {
            record_call(dump({{"save", name}, {"error", error}}));
            return;
        }
        // The reserved file must already exist because of TRUNCATE_EXISTING.
        // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than what it points to.
        HANDLE h = CreateFileW(widen(file->path).c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        DWORD written = 0;
        bool ok = h != INVALID_HANDLE_VALUE &&
                  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        // ok reports only that the file opened and WriteFile succeeded.
        record_call(dump({{"save", name}, {"path", file->path}, {"ok", ok}}));
    }

    // "show": as the tray icon shows it; "close": as its close button does.
    void window_action(const std::string& action) {
        if (action == "show") {
            if (platform::Window* w = app_.window(app_.context().config.window.label)) (void)w->show();
        } else if (action == "close") {
            // Sent rather than posted, so the close has been handled before visibility is
            // recorded.
            SendMessageW(window_, WM_CLOSE, 0, 0);
        }
        // Any other action changes nothing and only records visibility.
        record_call(dump({{"window", action}, {"visible", IsWindowVisible(window_) != FALSE}}));
    }

    platform::Application& app_;
    HWND window_;
    std::string key_;
    LoggingTransport transport_;
    bridge::NativeBridge core_;
    std::deque<std::string> lines_;
    std::size_t waiting_ = 0;

public:
    void answered() {
        // Answers beyond the expected count are ignored rather than wrapping the counter.
        if (waiting_ > 0 && --waiting_ == 0) next();
    }
};

void DriverReply::resolve(const std::string&) {
    // Posted, so the next line starts from the message loop and not from inside the bridge's
    // reply.
    post_to_main([d = driver_] { d->answered(); });
}
void DriverReply::reject(const std::string&) {
    post_to_main([d = driver_] { d->answered(); });
}

}  // namespace

void start_test_driver(platform::Application& app, HWND window) {
    // Recorded even when there is no command file.
    record_call(dump({{"started", app.args()}}));
    const std::string& path = test_hooks().commands;
    if (path.empty()) return;
    std::deque<std::string> lines;
    {
        std::ifstream in(std::filesystem::path(widen(path)), std::ios::binary);
        // Empty lines are dropped. A missing file yields no lines, and next() then records done at
        // once.
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(line);
    }
    // Taken once: a program started again (restart, installer) finds none.
    DeleteFileW(widen(path).c_str());
    // Lives as long as the program.
    auto* driver = new Driver(app, window, std::move(lines));
    // Posted so that the first step runs from the message loop after start_test_driver returns.
    post_to_main([driver] { driver->next(); });
}

}  // namespace ostrel::windows_backend
