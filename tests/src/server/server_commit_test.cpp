// Commits over loopback: in place, under a new id with its chunk files
// copied, refused by state, rights, freshness and locks, and undone when its
// content cannot be stored. What comes in comes back out by get.
#include <gtest/gtest.h>

#include "repo/Kiv_Changelist_Db.h"

#include "server_world.h"

namespace {

Kiv_Command_Request commit_request(u32 cl_id, u32 revision, u32 override_user = 0,
                                   Dideri_Time override_time = KIV_NO_TIME) {
    Kiv_Command_Request r = world_request(Kiv_Command_Type::COMMIT);
    r.data.commit = {1, 1, cl_id, revision, override_user, override_time};
    return r;
}

Kiv_Command_Request lock_request(u32 asset, bool lock) {
    Kiv_Command_Request r = world_request(lock ? Kiv_Command_Type::LOCK_ASSETS : Kiv_Command_Type::UNLOCK_ASSETS);
    if (lock) {
        r.data.lock_assets.project_id = 1;
        r.data.lock_assets.branch_id = 1;
        r.data.lock_assets.asset_ids = {asset};
    } else {
        r.data.unlock_assets.project_id = 1;
        r.data.unlock_assets.branch_id = 1;
        r.data.unlock_assets.asset_ids = {asset};
    }
    return r;
}

Array<World_Asset> assets_of(std::initializer_list<World_Asset> list) { return Array<World_Asset>(list); }

TEST(Server_Commit, InPlaceUnderANewIdRefusedAndUndoneWithTheContentComingBackByGet) {
    World world;
    u32 bobs_b = world.shelve(2, assets_of({{3, world_content(7000, 43), 0}}));   // 2
    u32 carls_b = world.shelve(3, assets_of({{3, world_content(9000, 53), 0}}));  // 3
    u32 bobs_two =
        world.shelve(2, assets_of({{2, world_content(250000, 42), 0}, {4, world_content(90000, 44), 1}}));  // 4
    u32 carls_notes = world.shelve(3, assets_of({{5, world_content(100, 55), 0}}));                         // 5
    u32 broken = world.shelve(2, assets_of({{4, world_content(3000, 64), 0}}));                             // 6
    ASSERT_TRUE(delete_file(std::string(kiv_project_get_manifest_chunk_path_talloc(world.project, broken, 1, 0))));
    Repo_Fixture::add_branch(world.project, "dev", 1);
    World_Server w;
    ASSERT_TRUE(w.start(world, {{"bob@example.com", Kiv_User_Role::NORMAL},
                                {"carl@example.com", Kiv_User_Role::NORMAL},
                                {"gus@example.com", Kiv_User_Role::GUEST},
                                {"bert@example.com", Kiv_User_Role::BOT}}))
        << w.server.out;
    Session &bob = w.user(0), &carl = w.user(1), &gus = w.user(2), &bert = w.user(3);
    using E = Kiv_Command_Error;

    // Refusals before anything changes.
    EXPECT_EQ(gus.send(commit_request(bobs_b, 1)).error, E::INSUFICIENT_PERMISSIONS_MANAGER);
    EXPECT_EQ(carl.send(commit_request(bobs_b, 1)).error, E::INSUFICIENT_PERMISSIONS_MANAGER);  // not his changelist
    EXPECT_EQ(bob.send(commit_request(bobs_b, 1, 3)).error,
              E::INSUFICIENT_PERMISSIONS_MANAGER);  // no overrides for him
    EXPECT_EQ(bert.send(commit_request(bobs_b, 1, 77)).error, E::USER_UNKNOWN);
    EXPECT_EQ(bob.send(commit_request(bobs_b, 0)).error, E::CHANGELIST_UNKNOWN_REVISION);
    EXPECT_EQ(bob.send(commit_request(bobs_b, 2)).error, E::CHANGELIST_UNKNOWN_REVISION);
    EXPECT_EQ(w.admin.send(commit_request(1, 1)).error, E::CHANGELIST_ALREADY_COMMITTED);
    bob.current_changelist({2, 1, 1});
    EXPECT_EQ(bob.send(commit_request(bobs_b, 1)).error, E::COMMIT_NEEDS_TO_BE_IN_PROJECT);
    bob.current_changelist({1, 2, 1});
    Kiv_Command_Request elsewhere = commit_request(bobs_b, 1);
    elsewhere.data.commit.branch_id = 2;  // a changelist of main named as one of dev
    EXPECT_EQ(bob.send(elsewhere).error, E::COMMIT_NEEDS_TO_BE_IN_BRANCH);
    bob.current_changelist({1, 1, 1});
    bob.take_notifications();  // the lock lists of the branches it reported

    // The bot commits carl's changelist in place, for carl and at a time of its choosing.
    Dideri_Time when = {12345, 6789};
    Kiv_Command_Response &in_place = bert.send(commit_request(carls_notes, 1, 3, when));
    ASSERT_EQ(in_place.error, E::NONE);
    EXPECT_EQ(in_place.data.commit.cl_id, carls_notes);
    for (Session *s : {&bob, &carl}) {
        Array<Kiv_Notification> heard = s->take_notifications();
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].type, Kiv_Notification_Type::CL_COMMITTED);
        EXPECT_EQ(heard[0].data.cl_committed.cl_id, carls_notes);
        EXPECT_EQ(heard[0].data.cl_committed.user_id, 5u);
    }
    EXPECT_TRUE(bert.take_notifications().empty());

    // A lock of another user holds the commit back until it is released.
    EXPECT_EQ(carl.send(lock_request(2, true)).error, E::NONE);
    EXPECT_EQ(bob.send(commit_request(bobs_two, 1)).error, E::COMMIT_LOCKED_BY_ANOTHER);
    EXPECT_EQ(carl.send(lock_request(2, false)).error, E::NONE);
    // A later changelist came first: this one goes under the next free id, its chunks copied.
    Kiv_Command_Response &moved = bob.send(commit_request(bobs_two, 1));
    ASSERT_EQ(moved.error, E::NONE);
    const u32 bobs_two_id = moved.data.commit.cl_id;
    EXPECT_EQ(bobs_two_id, 7u);
    for (s64 chunk : {0, 1})
        EXPECT_EQ(
            read_text_file(
                std::string(kiv_project_get_manifest_chunk_path_talloc(world.project, bobs_two_id, 1, chunk))),
            read_text_file(std::string(kiv_project_get_manifest_chunk_path_talloc(world.project, bobs_two, 1, chunk))))
            << chunk;
    Table<u32, std::string> got = world_download(carl, {bobs_two_id, 1}, {2, 4});
    EXPECT_EQ(world_decode(got[2]), world.stored[(u64)bobs_two << 32 | 2].content);
    EXPECT_EQ(world_decode(got[4]), world.stored[(u64)bobs_two << 32 | 4].content);

    // Two users change the same file: the second must get the first one's commit first.
    Kiv_Command_Response &first = bob.send(commit_request(bobs_b, 1));
    ASSERT_EQ(first.error, E::NONE);
    const u32 first_id = first.data.commit.cl_id;
    EXPECT_EQ(carl.send(commit_request(carls_b, 1)).error, E::COMMIT_NEEDS_TO_GET_LATEST);
    carl.current_changelist({1, 1, first_id});
    Kiv_Command_Response &second = carl.send(commit_request(carls_b, 1));
    ASSERT_EQ(second.error, E::NONE);
    const u32 second_id = second.data.commit.cl_id;
    EXPECT_EQ(carl.send(commit_request(carls_b, 1)).error, E::CHANGELIST_ALREADY_COMMITTED);

    // Content that cannot be copied: the commit is undone and says so, every time.
    bob.current_changelist({1, 1, second_id});
    EXPECT_EQ(bob.send(commit_request(broken, 1)).error, E::INTERNAL_ERROR);
    EXPECT_EQ(bob.send(commit_request(broken, 1)).error, E::INTERNAL_ERROR);
    EXPECT_EQ(w.server.stop().exit_code, 0);

    // What the server saved reads back as one consistent state.
    Kiv_Project_Db fresh;
    ASSERT_TRUE(kiv_project_db_load(&fresh, world.root));
    Kiv_Project *p = &fresh.projects[0];
    Kiv_Branch *main = &p->branch_db.branches[0];
    EXPECT_EQ(main->info.head_cl_id, second_id);
    EXPECT_EQ(p->cl_db.head_cl_id, second_id);
    Kiv_Changelist *notes = kiv_project_get_cl(p, carls_notes);
    EXPECT_EQ(notes->state, Kiv_Changelist_State::COMMITTED);
    EXPECT_EQ(notes->owner, 3u);
    EXPECT_TRUE(notes->commit_time == when);
    Kiv_Changelist *two = kiv_project_get_cl(p, bobs_two), *seven = kiv_project_get_cl(p, bobs_two_id);
    EXPECT_EQ(two->state, Kiv_Changelist_State::COMMITTED_LATER);
    EXPECT_EQ(two->linked_id, bobs_two_id);
    EXPECT_EQ(seven->state, Kiv_Changelist_State::COMMITTED);
    EXPECT_EQ(seven->linked_id, bobs_two);
    EXPECT_EQ(seven->owner, 2u);
    EXPECT_EQ(seven->committed_revision.changes.size(), 2u);
    EXPECT_EQ(kiv_project_get_cl(p, broken)->state, Kiv_Changelist_State::SHELVED);
    for (u32 id = second_id + 1; id <= (u32)p->cl_db.cl_entries.size(); id++) {
        EXPECT_EQ(kiv_project_get_cl(p, id)->state, Kiv_Changelist_State::CREATED)
            << id;  // the ids the undone commits took
        EXPECT_FALSE(file_exists(std::string(kiv_project_get_cl_revision_path_talloc(p, id, 1, "0")))) << id;
    }
    // The asset history names every commit of asset 3, a new changelist's as revision 1.
    ASSERT_TRUE(kiv_branch_init(main, p, kiv_project_get_branch_path_talloc(p, 1)));
    const Kiv_Asset *b = kiv_asset_db_get(&main->asset_db, 3);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->revisions.size(), 3u);
    EXPECT_EQ(b->revisions[1].cl_id, first_id);
    EXPECT_EQ(b->revisions[1].cl_revision, 1u);
    EXPECT_EQ(b->revisions[2].cl_id, second_id);
}

// A server killed inside a commit after the changelist's file said
// committed, before the branch and the index named it: the retry commits it
// instead of refusing it as done while no head or list has it.
TEST(Server_Commit, ACommitCutOffBeforeTheIndexNamedItIsCommittedByTheRetry) {
    World world;
    u32 cl_id = world.shelve(2, assets_of({{3, world_content(7000, 43), 0}}));
    Kiv_Changelist *cl = kiv_project_get_cl(world.project, cl_id);
    ASSERT_TRUE(cl);
    cl->committed_revision = *kiv_project_get_cl_revision(world.project, cl, 1);
    cl->state = Kiv_Changelist_State::COMMITTED;
    cl->commit_time = {777, 0};
    ASSERT_TRUE(kiv_project_save_cl(world.project, *cl));
    World_Server w;
    ASSERT_TRUE(w.start(world, {{"bob@example.com", Kiv_User_Role::NORMAL}})) << w.server.out;
    Kiv_Command_Response &done = w.user(0).send(commit_request(cl_id, 1));
    ASSERT_EQ(done.error, Kiv_Command_Error::NONE);
    EXPECT_EQ(done.data.commit.cl_id, cl_id);
    EXPECT_EQ(w.user(0).send(commit_request(cl_id, 1)).error, Kiv_Command_Error::CHANGELIST_ALREADY_COMMITTED);
    EXPECT_EQ(w.server.stop().exit_code, 0);

    Kiv_Project_Db fresh;
    ASSERT_TRUE(kiv_project_db_load(&fresh, world.root));
    Kiv_Project *p = &fresh.projects[0];
    EXPECT_EQ(p->branch_db.branches[0].info.head_cl_id, cl_id);
    EXPECT_EQ(p->cl_db.head_cl_id, cl_id);
    EXPECT_NE(kiv_project_get_cl_entry(p, cl_id)->commit_id, 0u);
    EXPECT_EQ(kiv_project_get_cl(p, cl_id)->state, Kiv_Changelist_State::COMMITTED);
}

}  // namespace
