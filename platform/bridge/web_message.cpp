/*
 * Builds and reads the JSON messages of the plain message channel. read_posted_call accepts only a
 * well-formed numbered call. The answer, error and event builders wrap a result, an error or an
 * event with the call's number or the channel, plus the document's mark.
 */
#include "platform/bridge/web_message.h"

#include <nlohmann/json.hpp>

namespace ostrel::bridge {

using nlohmann::json;

namespace {
// Writes compact text (indent -1). Invalid UTF-8 inside a string is replaced instead of throwing,
// so a strange error text cannot stop the answer from being sent.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// `text` as JSON, or null when it is not (a result the bridge made is always
// JSON; this only guards the message's shape).
json parsed(const std::string& text) {
    // With exceptions turned off, bad text gives a discarded value instead of throwing. That value
    // then becomes null.
    json value = json::parse(text, nullptr, false);
    return value.is_discarded() ? json(nullptr) : value;
}

// The mark is left out when it is empty, so a call that gave no "doc" gets an answer without
// "doc".
json addressed(std::int64_t id, const std::string& document) {
    json message = {{"id", id}};
    if (!document.empty()) message["doc"] = document;
    return message;
}
}  // namespace

// Any other shape gives nothing. That includes id 0, id 1.5, a numeric "doc", or a "call" sent as
// an object instead of as text.
std::optional<PostedCall> read_posted_call(std::string_view message) {
    // Parsed without exceptions: malformed text comes back discarded and then fails is_object.
    json value = json::parse(message, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    auto id = value.find("id");
    auto call = value.find("call");
    auto document = value.find("doc");
    if (id == value.end() || !id->is_number_integer() || call == value.end() || !call->is_string())
        return std::nullopt;
    if (document != value.end() && !document->is_string()) return std::nullopt;
    const std::int64_t n = id->get<std::int64_t>();
    // Call numbers start at 1, so zero and negative ids are refused.
    if (n <= 0) return std::nullopt;
    return PostedCall{n, document == value.end() ? std::string() : document->get<std::string>(),
                      call->get<std::string>()};
}

std::string answer_message(std::int64_t id, const std::string& document, const std::string& result_json) {
    json message = addressed(id, document);
    message["ok"] = true;
    message["value"] = parsed(result_json);
    return dump(message);
}

std::string error_message(std::int64_t id, const std::string& document, const std::string& error) {
    json message = addressed(id, document);
    message["ok"] = false;
    message["error"] = error;
    return dump(message);
}

// Unlike an answer, an event always carries "doc", even when the mark is empty.
std::string event_message(std::int64_t channel, const std::string& document, const std::string& event_json) {
    return dump({{"channel", channel}, {"doc", document}, {"event", parsed(event_json)}});
}

}  // namespace ostrel::bridge
