// The door's share of the connections not logged in: the networks that
// addresses fall into, and what it answers a newcomer.
#include <gtest/gtest.h>

#include "Base/Base.h"
#include "server/Kiv_Server_Door.h"
#include "server/Kiv_Server_Handshakes.h"

namespace {

TEST(Server_Door, AddressesOfOneNetworkShareAPrefixAndOthersDoNot) {
    struct Case {
        const char *a;
        const char *b;
        bool same;
    };
    const Case cases[] = {
        {"10.1.2.3", "10.1.2.250", true},
        {"10.1.2.3", "10.1.3.3", false},
        {"::ffff:10.1.2.3", "10.1.2.9", true},  // a mapped address is its IPv4 one
        // One /64 gives millions of addresses: all of them are one network.
        {"2001:db8:1:2::5", "2001:db8:1:2:ffff:ffff:ffff:1", true},
        {"2001:db8:1:2::5", "2001:0DB8:0001:0002:0:0:0:6", true},
        {"2001:db8:1:2::5", "2001:db8:1:3::5", false},
        {"1.2.3.4", "::102:304", false},  // the families never meet
        {"not an address", "not an address", true},
        {"not an address", "not another", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kiv_address_prefix(c.a) == kiv_address_prefix(c.b), c.same) << c.a << " / " << c.b;
}

TEST(Server_Door, ANewcomerFromAnAddressHoldingNothingGetsInUnlessTheDoorClosedItsLastOneLately) {
    Kiv_Door_Limits limits;  // 16 an address, 128 a network, 512 in all, 64 kept for new addresses
    using A = Kiv_Door_Answer;
    struct Case {
        const char *name;
        Kiv_Door_Count count;  // total, of its address, of its network, of the busiest network, closed lately
        A answer;
    };
    const Case cases[] = {
        {"quiet server", {0, 0, 0}, A::ADMIT},
        {"address at its share", {20, 16, 16}, A::CLOSE},
        {"network at its share, known address", {200, 3, 128}, A::CLOSE},
        // A /64 crowd of fresh addresses churns inside its own share.
        {"network at its share, fresh address", {200, 0, 128}, A::EVICT_OWN_PREFIX},
        {"network at its share, fresh address, closed lately", {200, 0, 128, 128, true}, A::EVICT_OWN_PREFIX},
        {"known address in the kept room, its network the busiest", {448, 5, 40, 40}, A::CLOSE},
        // A user's dropped connection not yet noticed costs the crowd, not him.
        {"known address in the kept room, a smaller network", {500, 1, 1, 104}, A::EVICT_BUSIEST},
        {"known address below the kept room", {447, 5, 40, 40}, A::ADMIT},
        {"fresh address in the kept room", {500, 0, 40}, A::ADMIT},
        {"fresh address, all full", {512, 0, 0}, A::EVICT_BUSIEST},
        {"fresh address, all full, own network full", {512, 0, 128}, A::EVICT_OWN_PREFIX},
        // A crowd that comes back whenever the door closes it has the room
        // below the kept one, and never takes the newcomers' room from them.
        {"closed lately, below the kept room", {447, 0, 1, 1, true}, A::ADMIT},
        {"closed lately, in the kept room", {448, 0, 0, 1, true}, A::CLOSE},
        {"closed lately, all full", {512, 0, 0, 1, true}, A::CLOSE},
        {"closed lately, known address, a smaller network", {500, 1, 1, 104, true}, A::CLOSE},
    };
    for (const Case &c : cases) EXPECT_EQ(kiv_door_answer(limits, c.count), c.answer) << c.name;
}

// Whom the door closes for a newcomer: never one under way, one that never
// spoke before an overdue one, of the busiest network, the oldest first.
TEST(Server_Door, AConnectionUnderWayIsNeverClosedForANewcomer) {
    using P = Kiv_Door_Progress;
    struct Case {
        const char *name;
        Array<Kiv_Door_Seat> seats;  // the oldest first
        const char *prefix;          // empty: of the busiest networks
        s64 victim;
    };
    const Case cases[] = {
        {"nobody waits", {}, "", -1},
        {"all under way", {{"a", 2, P::UNDER_WAY}, {"b", 1, P::UNDER_WAY}}, "", -1},
        // The user's newer connection under way, the crowd's older idle one.
        {"the idle one, though younger", {{"u", 1, P::UNDER_WAY}, {"c", 1, P::SILENT}}, "", 1},
        {"the oldest of equals", {{"c", 1, P::SILENT}, {"d", 1, P::SILENT}, {"e", 1, P::SILENT}}, "", 0},
        {"the busiest network", {{"c", 1, P::SILENT}, {"d", 2, P::SILENT}, {"d", 2, P::SILENT}}, "", 1},
        {"never spoke before overdue", {{"c", 3, P::OVERDUE}, {"d", 1, P::SILENT}}, "", 1},
        {"overdue when none is idle", {{"c", 3, P::UNDER_WAY}, {"d", 1, P::OVERDUE}}, "", 1},
        {"its own network only", {{"c", 5, P::SILENT}, {"d", 2, P::UNDER_WAY}, {"d", 2, P::SILENT}}, "d", 2},
        {"its own network all under way", {{"c", 5, P::SILENT}, {"d", 1, P::UNDER_WAY}}, "d", -1},
    };
    for (const Case &c : cases) EXPECT_EQ(kiv_door_victim(c.seats, c.prefix), c.victim) << c.name;
}

// How far a waiting connection has come counts from its accept only: a
// peer that trickles a byte now and then is as overdue as a silent one.
TEST(Server_Door, AConnectionNotLoggedInWithinItsGraceTimeIsOverdueWhateverItSent) {
    Kiv_Door_Limits limits;  // 5 s of grace, nearly full from 448 of 512
    using P = Kiv_Door_Progress;
    struct Case {
        f64 seconds_since_accept;
        bool spoke;
        P progress;
        bool overdue;
    };
    const Case cases[] = {
        {0.0, false, P::SILENT, false},    {60.0, false, P::SILENT, true}, {0.0, true, P::UNDER_WAY, false},
        {4.99, true, P::UNDER_WAY, false}, {5.0, true, P::OVERDUE, true},  {59.0, true, P::OVERDUE, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kiv_door_progress(limits, c.seconds_since_accept, c.spoke), c.progress) << c.seconds_since_accept;
        EXPECT_EQ(kiv_door_overdue(limits, c.seconds_since_accept), c.overdue) << c.seconds_since_accept;
    }
    EXPECT_FALSE(kiv_door_nearly_full(limits, 447));
    EXPECT_TRUE(kiv_door_nearly_full(limits, 448));
    EXPECT_TRUE(kiv_door_nearly_full(limits, 512));
}

// The door remembers whom it closed: by address for IPv4, by /64 for IPv6,
// whose addresses a host picks at will; for a minute, and for a bounded
// number of sources.
TEST(Server_Door, ASourceTheDoorClosedIsRememberedForAWhile) {
    Kiv_Door_Closings closings{.seconds = 60.0, .last = {}};
    kiv_door_note_closing(&closings, "10.0.0.1", 100.0);
    kiv_door_note_closing(&closings, "2001:db8:1:2::5", 100.0);
    struct Case {
        const char *host;
        f64 at;
        bool closed_lately;
    };
    const Case cases[] = {
        {"10.0.0.1", 100.0, true},         {"10.0.0.1", 159.9, true},
        {"10.0.0.1", 160.0, false},        {"::ffff:10.0.0.1", 120.0, true},  // the same address, mapped
        {"10.0.0.2", 120.0, false},                                           // another address of its /24
        {"2001:db8:1:2::99", 120.0, true}, {"2001:db8:1:2:ffff::1", 120.0, true},
        {"2001:db8:1:3::5", 120.0, false}, {"not an address", 120.0, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kiv_door_closed_lately(closings, c.host, c.at), c.closed_lately) << c.host << " at " << c.at;

    // A flood from more sources than are kept still leaves the newest known.
    for (size_t i = 0; i <= KIV_DOOR_CLOSINGS_KEPT; i++)
        kiv_door_note_closing(&closings, sprint("10.%.%.%", i >> 16, (i >> 8) & 255, i & 255), 130.0 + (f64)i * 1e-4);
    EXPECT_LE(closings.last.size(), KIV_DOOR_CLOSINGS_KEPT);
    EXPECT_TRUE(kiv_door_closed_lately(closings, "10.1.0.0", 140.0));
}

// A network's handshakes: a second's worth at once, then the rate.
TEST(Server_Door, ANetworksHandshakesStartAtItsRate) {
    Kiv_Handshake_Bucket bucket;
    s64 started = 0;
    for (int i = 0; i < 50; i++) started += kiv_handshake_bucket_take(&bucket, 10.0, 20.0);
    EXPECT_EQ(started, 20);
    EXPECT_FALSE(kiv_handshake_bucket_take(&bucket, 10.04, 20.0));
    EXPECT_TRUE(kiv_handshake_bucket_take(&bucket, 10.06, 20.0));
    EXPECT_FALSE(kiv_handshake_bucket_take(&bucket, 10.06, 20.0));
    // A quiet hour gives no more than a second's worth.
    started = 0;
    for (int i = 0; i < 50; i++) started += kiv_handshake_bucket_take(&bucket, 3610.0, 20.0);
    EXPECT_EQ(started, 20);
}

}  // namespace
