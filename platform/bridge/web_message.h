// The bridge over a web engine's plain message channel (one text each way,
// no reply of its own): the page's transport script wraps each call with a
// number and its document's own random mark, and every answer and event
// goes back as one JSON message. The answer carries the mark back, so that
// a later document (which numbers its calls from 1 again) never takes an
// answer meant for an earlier one; an event carries the mark the core
// script gave the call that named its channel, for the same reason.
//
//   page -> shell: {"id": n, "doc": "<mark>", "call": "<the call's JSON text>"}
//   shell -> page: {"id": n, "doc": "<mark>", "ok": true, "value": <result>}
//                  {"id": n, "doc": "<mark>", "ok": false, "error": "<text>"}
//                  {"channel": c, "doc": "<the channel's mark>", "event": <event>}
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bridge/transport.h"

namespace ostrel::bridge {

struct PostedCall {
    std::int64_t id = 0;   // > 0
    std::string document;  // the calling document's mark ("" when it gave none)
    std::string call;      // handed to NativeBridge::handle as it is
};

// Reads one message of the page; nothing when it is not a numbered call.
std::optional<PostedCall> read_posted_call(std::string_view message);

// The answer to call `id` of the document marked `document`.
std::string answer_message(std::int64_t id, const std::string& document, const std::string& result_json);
std::string error_message(std::int64_t id, const std::string& document, const std::string& error);
std::string event_message(std::int64_t channel, const std::string& document, const std::string& event_json);

// Answers one numbered call through `post` (which sends a JSON message to
// the page that made it).
class PostedReply final : public CallReply {
public:
    PostedReply(const PostedCall& call, std::function<void(const std::string&)> post)
        : id_(call.id), document_(call.document), post_(std::move(post)) {}
    void resolve(const std::string& json) override { post_(answer_message(id_, document_, json)); }
    void reject(const std::string& message) override { post_(error_message(id_, document_, message)); }

private:
    std::int64_t id_;
    std::string document_;
    std::function<void(const std::string&)> post_;
};

}  // namespace ostrel::bridge
