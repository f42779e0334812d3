// One call of the page inside the bridge, and its pending answer: shared
// by the bridge's command files (native_bridge.cpp, voice_commands.cpp).
#pragma once

#include "platform/bridge/native_bridge.h"

namespace ostrel::bridge {

using nlohmann::json;
using platform::Result;

inline std::string dump_json(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// One pending answer to the document that made the call; dropped when that
// document is gone (a later one numbers its calls afresh).
class NativeBridge::Reply {
public:
    Reply(std::unique_ptr<CallReply> reply, std::string command, json args,
          const std::function<void(const json&)>& log, DocumentCounter current)
        : reply_(std::move(reply)),
          command_(std::move(command)),
          args_(std::move(args)),
          log_(log),
          current_(std::move(current)),
          document_(current_->load()) {}
    ~Reply() {
        if (reply_) fail("the call was dropped");
    }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    void ok(const json& value) {
        if (!reply_ || dropped()) return;
        if (log_) log_({{"cmd", command_}, {"args", args_}, {"outcome", "ok"}, {"result", value}});
        auto reply = std::move(reply_);
        reply->resolve(dump_json(value));
    }
    void fail(const std::string& message, const char* outcome = "error") {
        if (!reply_ || dropped()) return;
        if (log_) log_({{"cmd", command_}, {"args", args_}, {"outcome", outcome}, {"error", message}});
        auto reply = std::move(reply_);
        reply->reject(message);
    }
    void refuse(const std::string& message) { fail(message, "refused"); }
    // The program ends with this call (an installer took over): it never
    // returns, as the page expects of it.
    void never() {
        if (log_) log_({{"cmd", command_}, {"args", args_}, {"outcome", "ending"}});
        reply_.reset();
    }
    void finish(const Result& r, const json& value = nullptr) {
        if (r) ok(value);
        else fail(r.message());
    }

private:
    // The calling document is gone: nothing is answered.
    bool dropped() {
        if (current_->load() == document_) return false;
        if (log_) log_({{"cmd", command_}, {"args", args_}, {"outcome", "dropped"}});
        reply_.reset();
        return true;
    }

    std::unique_ptr<CallReply> reply_;
    std::string command_;
    json args_;
    std::function<void(const json&)> log_;
    DocumentCounter current_;
    std::uint64_t document_;
};

struct NativeBridge::Call {
    std::string command;
    json args;  // always an object
    std::optional<Channel> channel;
    const CommandScope* scope = nullptr;
    ReplyPtr reply;
};

}  // namespace ostrel::bridge
