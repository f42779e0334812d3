#include "platform/voice/link_state.h"

namespace ostrel::voice {

const char* signaling_name(Signaling s) {
    switch (s) {
        case Signaling::Stable: return "stable";
        case Signaling::HaveLocalOffer: return "have-local-offer";
        case Signaling::HaveRemoteOffer: return "have-remote-offer";
        case Signaling::Closed: return "closed";
    }
    return "closed";
}

const char* connection_name(Connection c) {
    static const char* names[] = {"new", "connecting", "connected", "disconnected", "failed", "closed"};
    return names[static_cast<int>(c)];
}

LocalPlan LinkState::plan_local() const {
    switch (signaling_) {
        case Signaling::Stable:
        case Signaling::HaveLocalOffer: return LocalPlan::CreateOffer;
        case Signaling::HaveRemoteOffer: return LocalPlan::CreateAnswer;
        case Signaling::Closed: return LocalPlan::Refuse;
    }
    return LocalPlan::Refuse;
}

bool LinkState::take_ice_restart() {
    bool r = restart_;
    restart_ = false;
    return r;
}

void LinkState::local_applied(SdpType type) {
    if (closed()) return;
    // The description now made holds every change asked for so far.
    pending_ = false;
    changed_ = false;
    asked_ = false;
    signaling_ = type == SdpType::Offer ? Signaling::HaveLocalOffer : Signaling::Stable;
}

RemotePlan LinkState::plan_remote(SdpType type) const {
    switch (signaling_) {
        case Signaling::Stable: return type == SdpType::Offer ? RemotePlan::Apply : RemotePlan::Refuse;
        case Signaling::HaveLocalOffer:
            return type == SdpType::Offer ? RemotePlan::RollBackThenApply : RemotePlan::Apply;
        case Signaling::HaveRemoteOffer: return type == SdpType::Offer ? RemotePlan::Apply : RemotePlan::Refuse;
        case Signaling::Closed: return RemotePlan::Refuse;
    }
    return RemotePlan::Refuse;
}

void LinkState::rolled_back() {
    if (closed()) return;
    signaling_ = Signaling::Stable;
    // The dropped offer's restart is made again by the next offer.
}

void LinkState::remote_applied(SdpType type) {
    busy_ = false;
    if (closed()) return;
    signaling_ = type == SdpType::Offer ? Signaling::HaveRemoteOffer : Signaling::Stable;
}

bool LinkState::local_change() {
    if (closed()) return false;
    changed_ = true;
    if (!asked_) return false;
    asked_ = false;
    return negotiation_needed();
}

bool LinkState::negotiation_needed() {
    if (closed()) return false;
    if (!changed_ && !restart_) {
        asked_ = true;
        return false;
    }
    if (signaling_ == Signaling::Stable && !busy_) {
        pending_ = false;
        return true;
    }
    pending_ = true;
    return false;
}

bool LinkState::restart_ice() {
    if (closed()) return false;
    restart_ = true;
    return negotiation_needed();
}

bool LinkState::take_pending_negotiation() {
    if (closed() || busy_ || signaling_ != Signaling::Stable || !pending_) return false;
    pending_ = false;
    return true;
}

}  // namespace ostrel::voice
