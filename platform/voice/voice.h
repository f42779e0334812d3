// The native voice transport: one microphone capture shared by every link,
// and one WebRTC link per other participant, carrying Opus audio both
// ways. Each desktop has its own engine (platform/linux/voice_gst.cpp over
// GStreamer). Every call is made on the main thread and never blocks;
// answers and events arrive on the main thread too.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/result.h"
#include "platform/voice/ice_servers.h"
#include "platform/voice/signal_check.h"

namespace ostrel::platform {

struct VoiceLinkEvents {
    std::function<void()> negotiation_needed;
    // A local ICE candidate ("candidate:…") of the media section `mline`.
    std::function<void(const std::string& candidate, unsigned mline, const std::string& mid)> candidate;
    std::function<void(const char* state)> connection_state;
    std::function<void(const char* state)> signaling_state;
    // The other side's audio has started to play.
    std::function<void()> track;
    // The other side's sound level: root mean square, 0 to 1, every 100 ms.
    std::function<void(double rms)> level;
};

struct MicrophoneEvents {
    std::function<void(double rms)> level;  // before the mute gate
    // The capture stopped for good (the device or the sound server went
    // away); every link then fails.
    std::function<void(const std::string& why)> ended;
};

using DescriptionDone = std::function<void(Result, const voice::Description&)>;
using Done = std::function<void(Result)>;

class Voice {
public:
    virtual ~Voice() = default;

    // Starts the capture; `done` tells whether a microphone is delivering.
    virtual void open_microphone(MicrophoneEvents events, Done done) = 0;
    // Stops the capture and closes every link.
    virtual void close_microphone() = 0;

    // A new link configured with `ice` only; its id is returned in `id`.
    virtual Result create_link(const voice::IceUris& ice, VoiceLinkEvents events, std::int64_t& id) = 0;
    // Sends the shared microphone on the link.
    virtual Result add_microphone(std::int64_t id) = 0;
    virtual void close_link(std::int64_t id) = 0;

    virtual void create_description(std::int64_t id, voice::SdpType type, DescriptionDone done) = 0;
    // Makes and applies the description the state calls for: an offer when
    // stable, the answer when a remote offer is applied.
    virtual void set_local_description(std::int64_t id, DescriptionDone done) = 0;
    // A remote offer that meets a pending offer of this side replaces it.
    virtual void set_remote_description(std::int64_t id, const voice::Description& d, Done done) = 0;
    virtual Result add_candidate(std::int64_t id, const voice::Candidate& c) = 0;
    virtual Result restart_ice(std::int64_t id) = 0;

    // The gate on the shared capture: silence is sent while muted.
    virtual void set_muted(bool muted) = 0;
    // Volume 0 on every remote stream, present and future.
    virtual void set_deafened(bool deafened) = 0;
    // The last levels: the microphone's, and each link's remote audio.
    virtual double microphone_level() const = 0;
    virtual std::map<std::int64_t, double> link_levels() const = 0;

    // Closes every link and the capture (a new page, or the end).
    virtual void close_all() = 0;
};

}  // namespace ostrel::platform
