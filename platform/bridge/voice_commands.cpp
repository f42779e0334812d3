// The voice transport's commands: the page's media layer for voice rooms
// where the web engine has no WebRTC of its own. Every argument that a peer
// can have written (descriptions, candidates) and the ICE servers are
// checked here before the engine sees them; the engine only links what the
// page asks for, and the page only asks for the participants of its room.
#include "platform/bridge/call.h"
#include "platform/bridge/native_bridge.h"
#include "platform/voice/ice_servers.h"
#include "platform/voice/signal_check.h"

namespace ostrel::bridge {

using nlohmann::json;
using platform::Result;

namespace {

// Returns the link's number from "link", or nothing when it is absent or not an integer. A JSON
// 2.0 parses as a float, so it is refused too.
std::optional<std::int64_t> link_arg(const json& args) {
    auto it = args.find("link");
    if (it == args.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

// Returns the named flag only when it is a real boolean. A 0, a 1 or the string "true" give
// nothing, so the caller fails the call instead of guessing.
std::optional<bool> flag_arg(const json& args, const char* name) {
    auto it = args.find(name);
    if (it == args.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// Gives the page's shape of a description, {"type": name from voice::type_name, "sdp": text}. Both
// description commands answer with this shape.
json description_json(const voice::Description& d) { return {{"type", voice::type_name(d.type)}, {"sdp", d.sdp}}; }

}  // namespace

// Every voice command runs this first. When it returns false the call has already been failed, so
// the handler must return without touching the reply again.
bool NativeBridge::voice_ready(Call& c) {
    if (services_.voice) return true;
    c.reply->fail("voice: this build has no voice transport");
    return false;
}

// Shared opening of the per-link commands. It returns from the handler after failing when voice is
// missing or "link" is not an integer; otherwise `id` holds the number. The last statement has no
// semicolon, so the use site supplies it.
#define VOICE_LINK(c, id)                                                      \
    if (!voice_ready(c)) return;                                               \
    auto id = link_arg(c.args);                                                \
    if (!id) return c.reply->fail("voice: expected the link's id as \"link\"")

// The microphone's level and end events go to the calling channel, so a call without a channel is
// refused before anything opens.
void NativeBridge::voice_microphone_open(Call& c) {
    if (!voice_ready(c)) return;
    if (!c.channel) return c.reply->fail("voice: the microphone needs a channel for its events");
    Channel channel = *c.channel;
    // The callbacks can fire later, after the bridge is gone. The weak copy of alive_ expires with
    // the bridge and is checked before `this` is used.
    std::weak_ptr<int> alive = alive_;
    platform::MicrophoneEvents events;
    events.level = [this, alive, channel](double rms) {
        if (!alive.expired()) deliver(channel, {{"event", "level"}, {"data", {{"level", rms}}}});
    };
    events.ended = [this, alive, channel](const std::string& why) {
        if (!alive.expired()) deliver(channel, {{"event", "ended"}, {"data", {{"reason", why}}}});
    };
    // The call is answered only when the service reports how the open went, through finish with
    // its Result.
    services_.voice->open_microphone(std::move(events), [reply = c.reply](Result r) { reply->finish(r); });
}

// Answers null at once; no outcome of closing is awaited.
void NativeBridge::voice_microphone_close(Call& c) {
    if (!voice_ready(c)) return;
    services_.voice->close_microphone();
    c.reply->ok(nullptr);
}

void NativeBridge::voice_link_create(Call& c) {
    if (!voice_ready(c)) return;
    if (!c.channel) return c.reply->fail("voice: a link needs a channel for its events");
    // A missing "iceServers" is checked as an empty list. voice::ice_uris keeps the URIs it
    // accepts and records the dropped ones in `skipped`, which the answer reports back to the
    // page.
    auto servers = c.args.find("iceServers");
    voice::IceUris ice = voice::ice_uris(servers == c.args.end() ? json::array() : *servers);
    Channel channel = *c.channel;
    std::weak_ptr<int> alive = alive_;
    // Every link event goes through this one sender. It drops the event once the bridge is gone,
    // and otherwise delivers {"event": name, "data"?: ...} on the calling channel.
    auto send = [this, alive, channel](json event) {
        if (!alive.expired()) deliver(channel, event);
    };
    platform::VoiceLinkEvents events;
    events.negotiation_needed = [send] { send({{"event", "negotiationneeded"}}); };
    // The candidate's fields use the page's names: candidate, sdpMid and sdpMLineIndex.
    events.candidate = [send](const std::string& line, unsigned mline, const std::string& mid) {
        send({{"event", "icecandidate"}, {"data", {{"candidate", line}, {"sdpMid", mid}, {"sdpMLineIndex", mline}}}});
    };
    events.connection_state = [send](const char* state) {
        send({{"event", "connectionstatechange"}, {"data", {{"state", state}}}});
    };
    events.signaling_state = [send](const char* state) {
        send({{"event", "signalingstatechange"}, {"data", {{"state", state}}}});
    };
    events.track = [send] { send({{"event", "track"}}); };
    events.level = [send](double rms) { send({{"event", "level"}, {"data", {{"level", rms}}}}); };
    // The new link's number comes back through `id`. On failure the call fails with the service's
    // message and no link is reported.
    std::int64_t id = 0;
    Result r = services_.voice->create_link(ice, std::move(events), id);
    if (!r) return c.reply->fail("voice: " + r.message());
    c.reply->ok({{"link", id}, {"skippedIceServers", ice.skipped}});
}

void NativeBridge::voice_link_add_microphone(Call& c) {
    VOICE_LINK(c, id);
    c.reply->finish(services_.voice->add_microphone(*id));
}

void NativeBridge::voice_link_close(Call& c) {
    VOICE_LINK(c, id);
    services_.voice->close_link(*id);
    c.reply->ok(nullptr);
}

// One handler serves two commands: cmd::voice_link_create_offer asks for an offer, and any other
// command routed here asks for an answer.
void NativeBridge::voice_link_create_description(Call& c) {
    VOICE_LINK(c, id);
    auto type = c.command == cmd::voice_link_create_offer ? voice::SdpType::Offer : voice::SdpType::Answer;
    services_.voice->create_description(*id, type, [reply = c.reply](Result r, const voice::Description& d) {
        if (!r) return reply->fail("voice: " + r.message());
        reply->ok(description_json(d));
    });
}

// The page passes no description. The service's callback gives the one it set, which is sent back
// in description_json's shape.
void NativeBridge::voice_link_set_local_description(Call& c) {
    VOICE_LINK(c, id);
    services_.voice->set_local_description(*id, [reply = c.reply](Result r, const voice::Description& d) {
        if (!r) return reply->fail("voice: " + r.message());
        reply->ok(description_json(d));
    });
}

// The peer-written description goes through voice::check_description before the engine sees it.
// contains is tested first, so operator[] never adds a key to args; a missing description is
// checked as null and fails with the checker's error.
void NativeBridge::voice_link_set_remote_description(Call& c) {
    VOICE_LINK(c, id);
    std::string error;
    auto d = voice::check_description(c.args.contains("description") ? c.args["description"] : json(), error);
    if (!d) return c.reply->fail("voice: " + error);
    services_.voice->set_remote_description(*id, *d, [reply = c.reply](Result r) {
        if (!r) return reply->fail("voice: " + r.message());
        reply->ok(nullptr);
    });
}

void NativeBridge::voice_link_add_ice_candidate(Call& c) {
    VOICE_LINK(c, id);
    std::string error;
    // The peer's candidate gets the same checking. Unlike the descriptions, add_candidate answers
    // at once instead of through a callback.
    auto candidate = voice::check_candidate(c.args.contains("candidate") ? c.args["candidate"] : json(), error);
    if (!candidate) return c.reply->fail("voice: " + error);
    Result r = services_.voice->add_candidate(*id, *candidate);
    if (!r) return c.reply->fail("voice: " + r.message());
    c.reply->ok(nullptr);
}

void NativeBridge::voice_link_restart_ice(Call& c) {
    VOICE_LINK(c, id);
    c.reply->finish(services_.voice->restart_ice(*id));
}

void NativeBridge::voice_mute(Call& c) {
    if (!voice_ready(c)) return;
    // Only a real boolean "muted" is accepted; the reply is null once the service has the flag.
    auto on = flag_arg(c.args, "muted");
    if (!on) return c.reply->fail("voice: expected \"muted\" true or false");
    services_.voice->set_muted(*on);
    c.reply->ok(nullptr);
}

void NativeBridge::voice_deafen(Call& c) {
    if (!voice_ready(c)) return;
    auto on = flag_arg(c.args, "deafened");
    if (!on) return c.reply->fail("voice: expected \"deafened\" true or false");
    services_.voice->set_deafened(*on);
    c.reply->ok(nullptr);
}

// JSON object keys are strings, so links are keyed by their number as text. For example, link 3 at
// level 0.2 gives {"microphone": m, "links": {"3": 0.2}}.
void NativeBridge::voice_levels(Call& c) {
    if (!voice_ready(c)) return;
    json links = json::object();
    for (const auto& [id, level] : services_.voice->link_levels()) links[std::to_string(id)] = level;
    c.reply->ok({{"microphone", services_.voice->microphone_level()}, {"links", links}});
}

#undef VOICE_LINK

}  // namespace ostrel::bridge
