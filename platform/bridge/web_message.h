// The bridge over a web engine's plain message channel (one text each way,
// no reply of its own): the page's transport script wraps each call with a
// number, and every answer and event goes back as one JSON message.
//
//   page -> shell: {"id": n, "call": "<the call's JSON text>"}
//   shell -> page: {"id": n, "ok": true, "value": <result>}
//                  {"id": n, "ok": false, "error": "<text>"}
//                  {"channel": c, "event": <event>}
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bridge/transport.h"

namespace ostrel::bridge {

struct PostedCall {
    std::int64_t id = 0;  // > 0
    std::string call;     // handed to NativeBridge::handle as it is
};

// Reads one message of the page; nothing when it is not a numbered call.
std::optional<PostedCall> read_posted_call(std::string_view message);

std::string answer_message(std::int64_t id, const std::string& result_json);
std::string error_message(std::int64_t id, const std::string& error);
std::string event_message(std::int64_t channel, const std::string& event_json);

// Answers one numbered call through `post` (which sends a JSON message to
// the page that made it).
class PostedReply final : public CallReply {
public:
    PostedReply(std::int64_t id, std::function<void(const std::string&)> post) : id_(id), post_(std::move(post)) {}
    void resolve(const std::string& json) override { post_(answer_message(id_, json)); }
    void reject(const std::string& message) override { post_(error_message(id_, message)); }

private:
    std::int64_t id_;
    std::function<void(const std::string&)> post_;
};

}  // namespace ostrel::bridge
