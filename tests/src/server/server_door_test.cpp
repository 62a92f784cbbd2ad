// The door's share of the connections not logged in: the networks that
// addresses fall into, and what it answers a newcomer.
#include <gtest/gtest.h>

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

TEST(Server_Door, ANewcomerFromAnAddressHoldingNothingIsNeverTheOneClosed) {
    Kiv_Door_Limits limits;  // 16 an address, 128 a network, 512 in all, 64 kept for new addresses
    using A = Kiv_Door_Answer;
    struct Case {
        const char *name;
        Kiv_Door_Count count;
        A answer;
    };
    const Case cases[] = {
        {"quiet server", {0, 0, 0}, A::ADMIT},
        {"address at its share", {20, 16, 16}, A::CLOSE},
        {"network at its share, known address", {200, 3, 128}, A::CLOSE},
        // A /64 crowd of fresh addresses churns inside its own share.
        {"network at its share, fresh address", {200, 0, 128}, A::EVICT_OWN_PREFIX},
        {"known address in the kept room, its network the busiest", {448, 5, 40, 40}, A::CLOSE},
        // A user's dropped connection not yet noticed costs the crowd, not him.
        {"known address in the kept room, a smaller network", {500, 1, 1, 104}, A::EVICT_BUSIEST},
        {"known address below the kept room", {447, 5, 40, 40}, A::ADMIT},
        {"fresh address in the kept room", {500, 0, 40}, A::ADMIT},
        {"fresh address, all full", {512, 0, 0}, A::EVICT_BUSIEST},
        {"fresh address, all full, own network full", {512, 0, 128}, A::EVICT_OWN_PREFIX},
    };
    for (const Case &c : cases) EXPECT_EQ(kiv_door_answer(limits, c.count), c.answer) << c.name;
}

// Whom the door closes for a newcomer: never one under way, one that never
// spoke before one that stalled, of the busiest network, the oldest first.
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
        {"all under way", {{"a", 2, P::MOVING}, {"b", 1, P::MOVING}}, "", -1},
        // The user's newer connection under way, the crowd's older idle one.
        {"the idle one, though younger", {{"u", 1, P::MOVING}, {"c", 1, P::SILENT}}, "", 1},
        {"the oldest of equals", {{"c", 1, P::SILENT}, {"d", 1, P::SILENT}, {"e", 1, P::SILENT}}, "", 0},
        {"the busiest network", {{"c", 1, P::SILENT}, {"d", 2, P::SILENT}, {"d", 2, P::SILENT}}, "", 1},
        {"never spoke before stalled", {{"c", 3, P::STALLED}, {"d", 1, P::SILENT}}, "", 1},
        {"stalled when none is idle", {{"c", 3, P::MOVING}, {"d", 1, P::STALLED}}, "", 1},
        {"its own network only", {{"c", 5, P::SILENT}, {"d", 2, P::MOVING}, {"d", 2, P::SILENT}}, "d", 2},
        {"its own network all under way", {{"c", 5, P::SILENT}, {"d", 1, P::MOVING}}, "d", -1},
    };
    for (const Case &c : cases) EXPECT_EQ(kiv_door_victim(c.seats, c.prefix), c.victim) << c.name;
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
