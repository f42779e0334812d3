// The negotiation state of a native voice link: which description a bare
// "set local description" makes, what a remote one needs, and when the
// page hears that a negotiation is needed.
#include <gtest/gtest.h>

#include "platform/voice/link_state.h"

namespace ostrel::voice {
namespace {

LinkState in(Signaling s) {
    LinkState l;
    if (s == Signaling::HaveLocalOffer) l.local_applied(SdpType::Offer);
    if (s == Signaling::HaveRemoteOffer) l.remote_applied(SdpType::Offer);
    if (s == Signaling::Closed) l.close();
    return l;
}

TEST(VoiceLinkState, PlansByState) {
    struct Case {
        Signaling state;
        LocalPlan local;
        RemotePlan offer, answer;
    };
    const Case cases[] = {
        {Signaling::Stable, LocalPlan::CreateOffer, RemotePlan::Apply, RemotePlan::Refuse},
        {Signaling::HaveLocalOffer, LocalPlan::CreateOffer, RemotePlan::RollBackThenApply, RemotePlan::Apply},
        {Signaling::HaveRemoteOffer, LocalPlan::CreateAnswer, RemotePlan::Apply, RemotePlan::Refuse},
        {Signaling::Closed, LocalPlan::Refuse, RemotePlan::Refuse, RemotePlan::Refuse},
    };
    for (const auto& c : cases) {
        LinkState l = in(c.state);
        EXPECT_EQ(l.signaling(), c.state);
        EXPECT_EQ(l.plan_local(), c.local) << signaling_name(c.state);
        EXPECT_EQ(l.plan_remote(SdpType::Offer), c.offer) << signaling_name(c.state);
        EXPECT_EQ(l.plan_remote(SdpType::Answer), c.answer) << signaling_name(c.state);
    }
}

TEST(VoiceLinkState, APoliteSideDropsItsOfferAndAnswers) {
    LinkState l;
    EXPECT_FALSE(l.local_change());
    ASSERT_TRUE(l.negotiation_needed());
    l.local_applied(SdpType::Offer);
    ASSERT_EQ(l.plan_remote(SdpType::Offer), RemotePlan::RollBackThenApply);
    l.rolled_back();
    l.local_change();  // the rebuilt link takes the microphone again
    l.remote_started();
    // The rebuilt engine asks for a negotiation of its own: held back.
    EXPECT_FALSE(l.negotiation_needed());
    l.remote_applied(SdpType::Offer);
    EXPECT_EQ(l.plan_local(), LocalPlan::CreateAnswer);
    l.local_applied(SdpType::Answer);
    EXPECT_EQ(l.signaling(), Signaling::Stable);
    // The answer held the microphone already: nothing more to tell.
    EXPECT_FALSE(l.take_pending_negotiation());
}

TEST(VoiceLinkState, ANegotiationIsToldOnlyWhenThisSideChanged) {
    LinkState l;
    EXPECT_FALSE(l.negotiation_needed());  // nothing to send yet...
    EXPECT_TRUE(l.local_change());         // ...told once there is (the engine does not ask twice)
    EXPECT_FALSE(l.local_change());
    l.local_applied(SdpType::Offer);
    l.remote_applied(SdpType::Answer);
    // The engine asks again after the answer: nothing changed, dropped.
    EXPECT_FALSE(l.negotiation_needed());
    EXPECT_FALSE(l.take_pending_negotiation());
}

TEST(VoiceLinkState, ANegotiationAskedWhileNotStableIsToldOnceStable) {
    LinkState l;
    l.local_applied(SdpType::Offer);
    l.local_change();
    EXPECT_FALSE(l.negotiation_needed());
    EXPECT_FALSE(l.take_pending_negotiation());  // not stable yet
    l.remote_started();
    l.remote_applied(SdpType::Answer);
    EXPECT_TRUE(l.take_pending_negotiation());
    EXPECT_FALSE(l.take_pending_negotiation());  // once
    // A failed remote description lets it through again as well.
    l.local_change();
    l.remote_started();
    EXPECT_FALSE(l.negotiation_needed());
    l.remote_failed();
    EXPECT_TRUE(l.take_pending_negotiation());
}

TEST(VoiceLinkState, IceRestartMarksTheNextOfferOnly) {
    LinkState l;
    EXPECT_TRUE(l.restart_ice());  // stable: told at once
    EXPECT_TRUE(l.take_ice_restart());
    EXPECT_FALSE(l.take_ice_restart());
    l.local_applied(SdpType::Offer);
    EXPECT_FALSE(l.restart_ice());  // waits for the answer
    l.remote_applied(SdpType::Answer);
    EXPECT_TRUE(l.take_pending_negotiation());
    EXPECT_TRUE(l.take_ice_restart());
}

TEST(VoiceLinkState, AClosedLinkAsksForNothing) {
    LinkState l;
    l.close();
    EXPECT_FALSE(l.negotiation_needed());
    EXPECT_FALSE(l.restart_ice());
    l.remote_applied(SdpType::Offer);
    l.local_applied(SdpType::Offer);
    EXPECT_TRUE(l.closed());
    EXPECT_STREQ(connection_name(Connection::Disconnected), "disconnected");
}

}  // namespace
}  // namespace ostrel::voice
