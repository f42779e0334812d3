// The negotiation state of one native voice link, kept apart from the
// engine so that it can be tested: which description a bare "set local
// description" makes, what a remote description needs (an engine without
// rollback must rebuild the link when a polite side drops its own offer),
// and when the page is told that a negotiation is needed (only in the
// stable state, as the web platform does).
#pragma once

#include <string>

#include "platform/voice/signal_check.h"

namespace ostrel::voice {

enum class Signaling { Stable, HaveLocalOffer, HaveRemoteOffer, Closed };
const char* signaling_name(Signaling s);

// The engine's connection states, in its order.
enum class Connection { New, Connecting, Connected, Disconnected, Failed, Closed };
const char* connection_name(Connection c);

enum class LocalPlan { CreateOffer, CreateAnswer, Refuse };
enum class RemotePlan { Apply, RollBackThenApply, Refuse };

class LinkState {
public:
    Signaling signaling() const { return signaling_; }

    // What a "set local description" with no description makes.
    LocalPlan plan_local() const;
    // Whether the next offer must restart ICE (consumed when it is made).
    bool take_ice_restart();
    void local_applied(SdpType type);

    RemotePlan plan_remote(SdpType type) const;
    // The link was rebuilt to drop its own pending offer.
    void rolled_back();
    // A remote description is being applied: the engine's own requests for
    // a negotiation wait until it is done.
    void remote_started() { busy_ = true; }
    void remote_applied(SdpType type);
    void remote_failed() { busy_ = false; }

    // This side changed what it sends (the microphone was added, or the
    // link rebuilt): the next request for a negotiation is real. True when
    // the engine had already asked (it does not ask twice) and the page is
    // to be told now.
    bool local_change();
    // The engine asks for a negotiation: true when the page is to be told
    // now, otherwise it is told once the link is stable again. A request
    // with nothing changed since the last description is dropped (the
    // engine repeats it when an answer's direction differs from its own).
    bool negotiation_needed();
    // ICE restart asked: the next offer restarts ICE; true when the page is
    // to be told now that a negotiation is needed.
    bool restart_ice();
    // After a description was applied: true when a negotiation asked for
    // meanwhile is now to be told to the page.
    bool take_pending_negotiation();

    void close() { signaling_ = Signaling::Closed; }
    bool closed() const { return signaling_ == Signaling::Closed; }

private:
    Signaling signaling_ = Signaling::Stable;
    bool pending_ = false;
    bool restart_ = false;
    bool busy_ = false;
    bool changed_ = false;
    bool asked_ = false;  // the engine asked while nothing had changed
};

}  // namespace ostrel::voice
