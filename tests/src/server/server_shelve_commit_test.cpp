// The whole road over loopback: a client shelves files with their uploads,
// commits them, and another client gets them back byte for byte; a second
// commit of the same file must get the first one before it goes in.
#include <gtest/gtest.h>

#include "server_world.h"

namespace {

Array<u8> content(s64 size, u32 seed) { return world_content(size, seed); }

// Size and checksum are computed over the plain bytes, the same ones that shelve() uploads
// afterwards, so what is announced and what is sent agree.
Kiv_Asset_Change change_of(u32 asset_id, const Array<u8> &bytes, Kiv_Asset_Change_Type type) {
    Kiv_Asset_Change c;
    c.asset_id = asset_id;
    c.type = type;
    c.size = (s64)bytes.size();
    c.checksum = kiv_content_checksum(bytes.data(), (s64)bytes.size());
    return c;
}

// Shelves the files (new paths, or existing asset ids) as one revision of a
// new changelist; the changelist id, 0 when any step failed.
u32 shelve(Session &s, u64 shelve_id, const Array<std::string> &paths, Array<u32> *ids,
           const Array<const Array<u8> *> &files) {
    Kiv_Command_Request begin = world_request(Kiv_Command_Type::SHELVE_BEGIN);
    Kiv_Shelve_Begin_Request &b = begin.data.shelve_begin;
    b.shelve_id = shelve_id;
    b.project_id = 1;
    b.branch_id = 1;
    b.will_try_commit = true;
    b.comment = "road";
    // The begin announces the totals that later requests deliver: 2 renames and 2 changes for
    // Ada's shelf, 0 renames and 1 change for Bob's.
    b.num_renames = (s64)paths.size();
    b.num_changes = (s64)files.size();
    Kiv_Command_Response &began = s.send(begin);
    EXPECT_EQ(began.error, Kiv_Command_Error::NONE);
    u32 cl_id = began.data.shelve_begin.cl_id;
    Kiv_Asset_Change_Type type = Kiv_Asset_Change_Type::MOD;
    // New paths get their ids from the server, and these overwrite *ids. Without paths the caller
    // must have filled *ids already, one id per file in the same order, because the changes below
    // pair ids and files by position.
    if (!paths.empty()) {
        Kiv_Command_Request renames = world_request(Kiv_Command_Type::SHELVE_RENAMES);
        renames.data.shelve_renames.shelve_id = shelve_id;
        renames.data.shelve_renames.new_asset_paths = paths;
        Kiv_Command_Response &named = s.send(renames);
        EXPECT_EQ(named.error, Kiv_Command_Error::NONE);
        *ids = named.data.shelve_renames.new_asset_ids;
        type = Kiv_Asset_Change_Type::ADD;
    }
    Kiv_Command_Request shelve = world_request(Kiv_Command_Type::SHELVE);
    shelve.data.shelve.shelve_id = shelve_id;
    for (size_t i = 0; i < files.size(); i++)
        shelve.data.shelve.changes.push_back(change_of((*ids)[i], *files[i], type));
    Kiv_Command_Response &asked = s.send(shelve);
    EXPECT_EQ(asked.error, Kiv_Command_Error::NONE);
    Array<Kiv_Shelve_Required_Transfer> wanted = asked.data.shelve.required_transfers;
    EXPECT_EQ(wanted.size(), files.size());
    // Transfer i is taken to belong to file i, so this relies on the answer keeping the order of
    // the changes sent.
    for (size_t i = 0; i < wanted.size() && i < files.size(); i++) {
        const Array<u8> &bytes = *files[i];
        // Each request carries at most 60000 bytes of one file: 400000 bytes go out as six full
        // pieces and one of 40000, 3000 bytes as a single piece. An empty file would send no
        // upload at all.
        for (s64 at = 0; at < (s64)bytes.size(); at += 60000) {
            s64 n = std::min<s64>(60000, (s64)bytes.size() - at);
            Kiv_Command_Request up = world_request(Kiv_Command_Type::UPLOAD_ASSET);
            up.data.upload_asset.shelve_id = shelve_id;
            up.data.upload_asset.upload_transfers.push_back(Kiv_Transfer_Info{wanted[i].transfer_id, n});
            up.data.upload_asset.bytes.assign(bytes.begin() + at, bytes.begin() + at + n);
            if (s.send(up).error != Kiv_Command_Error::NONE) return 0;
        }
    }
    Kiv_Command_Request end = world_request(Kiv_Command_Type::SHELVE_END);
    end.data.shelve_end.shelve_id = shelve_id;
    Kiv_Command_Response &ended = s.send(end);
    EXPECT_EQ(ended.error, Kiv_Command_Error::NONE);
    // Other failures are recorded and the function goes on, but the id is returned only when the
    // end was accepted, so callers can test for 0.
    return ended.error == Kiv_Command_Error::NONE ? cl_id : 0;
}

// The revision is fixed at 1, which fits because shelve() makes a new changelist with a single
// revision each time.
Kiv_Command_Request commit_request(u32 cl_id) {
    Kiv_Command_Request r = world_request(Kiv_Command_Type::COMMIT);
    r.data.commit = {1, 1, cl_id, 1, 0, KIV_NO_TIME};
    return r;
}

TEST(Server_Shelve_Commit, WhatIsShelvedAndCommittedComesBackByGetByteForByte) {
    Test_Server server;
    server.folder = make_server_folder();
    ASSERT_TRUE(server.start()) << server.out;
    Session ada, bob;
    ASSERT_TRUE(world_login(&ada, server.port, "ada@example.com", 1, {1, 1, 0}));
    Kiv_Command_Request add = world_request(Kiv_Command_Type::USER_ADD);
    add.data.user_add.user_data.email = "bob@example.com";
    add.data.user_add.user_data.username = "bob";
    ASSERT_EQ(ada.send(add).error, Kiv_Command_Error::NONE);
    ASSERT_TRUE(world_login(&bob, server.port, "bob@example.com", 2, {1, 1, 0}));
    // Drops what Bob has heard so far, so that the search further down sees only notifications
    // from after this point.
    bob.take_notifications();

    Array<u8> level = content(400000, 1), notes = content(3000, 2);
    Array<u32> ids;
    u32 shelved = shelve(ada, 1, {"maps/level.map", "notes.txt"}, &ids, {&level, &notes});
    ASSERT_NE(shelved, 0u);
    ASSERT_EQ(ids.size(), 2u);
    Kiv_Command_Response &committed = ada.send(commit_request(shelved));
    ASSERT_EQ(committed.error, Kiv_Command_Error::NONE);
    const u32 first = committed.data.commit.cl_id;
    EXPECT_EQ(first, shelved);
    // Other notifications may arrive as well, so one match anywhere in the list is enough.
    bool heard = false;
    for (const Kiv_Notification &n : bob.take_notifications())
        heard = heard || (n.type == Kiv_Notification_Type::CL_COMMITTED && n.data.cl_committed.cl_id == first);
    EXPECT_TRUE(heard);

    // The download is keyed by asset id and has to be decoded before it can be compared with the
    // plain bytes.
    Table<u32, std::string> got = world_download(bob, {first, 1}, ids);
    EXPECT_TRUE(world_decode(got[ids[0]]) == level);
    EXPECT_TRUE(world_decode(got[ids[1]]) == notes);

    // Bob changes the same file from before that commit: he must get it first.
    Array<u8> level2 = content(390000, 3);
    // With no paths and an existing id, shelve() announces a MOD instead of an ADD.
    Array<u32> level_id = {ids[0]};
    u32 second = shelve(bob, 2, {}, &level_id, {&level2});
    ASSERT_NE(second, 0u);
    // Bob's session still stands at changelist 0 from his login. The same shelf goes in once the
    // session reports the first commit, so the refusal leaves the shelf usable.
    EXPECT_EQ(bob.send(commit_request(second)).error, Kiv_Command_Error::COMMIT_NEEDS_TO_GET_LATEST);
    bob.current_changelist({1, 1, first});
    Kiv_Command_Response &again = bob.send(commit_request(second));
    ASSERT_EQ(again.error, Kiv_Command_Error::NONE);
    got = world_download(ada, {again.data.commit.cl_id, 1}, level_id);
    EXPECT_TRUE(world_decode(got[ids[0]]) == level2);
    EXPECT_EQ(server.stop().exit_code, 0);
}

}  // namespace
