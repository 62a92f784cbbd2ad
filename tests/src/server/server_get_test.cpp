// Gets over loopback: a revision whose content spans two chunk files comes
// back byte for byte, page by page; requests out of order or naming what is
// not there end with an error.
#include <gtest/gtest.h>

#include "server_world.h"

namespace {

TEST(Server_Get, DownloadsARevisionSpanningTwoChunkFilesByteForByte) {
    World world;
    World_Server w;
    ASSERT_TRUE(w.start(world, {{"bob@example.com", Kiv_User_Role::GUEST}})) << w.server.out;
    Session &bob = w.user(0);  // reading needs no more than a guest's rights
    s64 pages = 0;
    Table<u32, std::string> got = world_download(bob, {1, 1}, {2, 5, 4, 3}, &pages);
    for (u32 asset : {2u, 3u, 4u, 5u}) {
        const Stored_Asset &s = world.stored[(u64)1 << 32 | asset];
        EXPECT_EQ(got[asset].size(), s.stored.size()) << asset;
        EXPECT_TRUE(got[asset] == s.stored) << asset;
        EXPECT_EQ(world_decode(got[asset]), s.content) << asset;
    }
    EXPECT_EQ(world.stored[(u64)1 << 32 | 4].entry.chunk, 1);
    EXPECT_GE(pages, 3);  // 150 KiB and more do not fit two pages
    bob.sync();           // the download ended with its last page
    EXPECT_EQ(w.server.stop().exit_code, 0);
}

TEST(Server_Get, RequestsOutOfOrderOrNamingNothingStoredEndWithAnError) {
    World world;
    World_Server w;
    ASSERT_TRUE(w.start(world, {})) << w.server.out;
    Session &s = w.admin;
    using E = Kiv_Command_Error;
    EXPECT_EQ(s.send(world_request(Kiv_Command_Type::DOWNLOAD_ASSETS)).error, E::GET_NOT_IN_PROGRESS);
    Kiv_Command_Request update = world_request(Kiv_Command_Type::GET_UPDATE);
    update.data.get_update.transfer_ids = {1};
    update.data.get_update.shelve_assets = {Kiv_Shelve_Asset{1, 1, 2}};
    EXPECT_EQ(s.send(update).error, E::GET_NOT_IN_PROGRESS);

    Kiv_Command_Request begin = world_request(Kiv_Command_Type::GET_BEGIN);
    begin.data.get_begin = {1, 1, {1, 1}, 2};
    EXPECT_EQ(s.send(begin).error, E::NONE);
    // Still naming transfers: a download now would wait for the GET_UPDATE queued behind it.
    EXPECT_EQ(s.send(world_request(Kiv_Command_Type::DOWNLOAD_ASSETS)).error, E::GET_NOT_IN_PROGRESS);

    struct Case {
        const char *what;
        Array<s64> ids;
        Array<Kiv_Shelve_Asset> assets;
        E error;
    };
    const Case cases[] = {
        {"fewer assets than ids", {1, 2}, {{1, 1, 2}}, E::INTERNAL_ERROR},
        {"more than announced", {1, 2, 3}, {{1, 1, 2}, {1, 1, 3}, {1, 1, 4}}, E::INTERNAL_ERROR},
        {"a changelist outside the project", {1}, {{999, 1, 2}}, E::CHANGELIST_UNKNOWN_ID},
        {"a revision that does not exist", {1}, {{1, 5, 2}}, E::TRANSFER_NO_MANIFEST_ENTRY},
        {"an asset the revision does not store", {1}, {{1, 1, 1}}, E::TRANSFER_NO_MANIFEST_ENTRY},
    };
    for (const Case &c : cases) {
        Kiv_Command_Request r = world_request(Kiv_Command_Type::GET_UPDATE);
        r.data.get_update.transfer_ids = c.ids;
        r.data.get_update.shelve_assets = c.assets;
        Kiv_Command_Response &a = s.send(r);
        EXPECT_EQ(a.error, c.error) << c.what;
        EXPECT_TRUE(a.data.get_update.transfer_sizes.empty()) << c.what;
    }
    // After the refusals the connection still gets.
    Table<u32, std::string> got = world_download(s, {1, 1}, {3, 2});
    EXPECT_TRUE(got[3] == world.stored[(u64)1 << 32 | 3].stored);
    EXPECT_TRUE(got[2] == world.stored[(u64)1 << 32 | 2].stored);
    EXPECT_EQ(w.server.stop().exit_code, 0);
}

}  // namespace
