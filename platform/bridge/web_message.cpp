#include "platform/bridge/web_message.h"

#include <nlohmann/json.hpp>

namespace ostrel::bridge {

using nlohmann::json;

namespace {
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// `text` as JSON, or null when it is not (a result the bridge made is always
// JSON; this only guards the message's shape).
json parsed(const std::string& text) {
    json value = json::parse(text, nullptr, false);
    return value.is_discarded() ? json(nullptr) : value;
}
}  // namespace

std::optional<PostedCall> read_posted_call(std::string_view message) {
    json value = json::parse(message, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    auto id = value.find("id");
    auto call = value.find("call");
    if (id == value.end() || !id->is_number_integer() || call == value.end() || !call->is_string())
        return std::nullopt;
    const std::int64_t n = id->get<std::int64_t>();
    if (n <= 0) return std::nullopt;
    return PostedCall{n, call->get<std::string>()};
}

std::string answer_message(std::int64_t id, const std::string& result_json) {
    return dump({{"id", id}, {"ok", true}, {"value", parsed(result_json)}});
}

std::string error_message(std::int64_t id, const std::string& error) {
    return dump({{"id", id}, {"ok", false}, {"error", error}});
}

std::string event_message(std::int64_t channel, const std::string& event_json) {
    return dump({{"channel", channel}, {"event", parsed(event_json)}});
}

}  // namespace ostrel::bridge
