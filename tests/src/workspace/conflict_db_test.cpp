// The conflicts of a workspace's branch: recording them with the base both
// sides share, refreshing, resolving and clearing them.
#include <gtest/gtest.h>

#include "repo/Kiv_Changelist_Db.h"
#include "workspace/Kiv_Conflict_Db.h"

#include "ws_fixture.h"

namespace {

using State = Kiv_Conflict_State;

// The status stands for the local side of the conflict: a file with DEL gets its entry recorded as
// locally deleted, and one with the default MOD does not.
Kiv_Workspace_File file_of(u32 asset_id, Kiv_Workspace_File_Status status = Kiv_Workspace_File_Status::MOD) {
    Kiv_Workspace_File f;
    f.asset_id = asset_id;
    f.transient_data.status = status;
    return f;
}

TEST(Conflict_Db, RecordRefreshResolveClear) {
    Ws_Fixture w;
    Kiv_Ws_Client *c = &w.client;
    Kiv_Conflict_Db &db = w.workspace.conflict_db;
    // Asset id 0 marks a file the project does not track. Ids 5 and 6 are tracked ones, and 5 is
    // deleted locally.
    Kiv_Workspace_File untracked = file_of(0), deleted = file_of(5, Kiv_Workspace_File_Status::DEL), other = file_of(6);

    // A conflict is stored under its asset id, so a file with id 0 and a null file both leave the
    // database empty and has_changes false.
    kiv_client_add_conflict(c, &untracked, {3, 1}, false);
    kiv_client_add_conflict(c, nullptr, {3, 1}, false);
    EXPECT_TRUE(db.conflicts.empty());
    EXPECT_FALSE(db.has_changes);
    // Asked by file, the lookup returns a copy and reports a missing entry as state NONE. Asked by
    // id, it returns a pointer to the stored entry, or null when there is none.
    EXPECT_EQ(kiv_client_get_conflict(c, &untracked).state, State::NONE);

    {
        Log_Capture log;
        kiv_client_add_conflict(c, &deleted, {3, 1}, false);
        EXPECT_TRUE(log.contains("Adding conflict for [asset:5]. Remote: [cl:3#1], Base: [cl:0]")) << log.all();
    }
    // Being a copy, got does not follow later changes and is fetched again after the refresh
    // below.
    Kiv_Conflict got = kiv_client_get_conflict(c, &deleted);
    EXPECT_EQ(got.asset_id, 5u);
    EXPECT_EQ(got.state, State::NEEDS_RESOLVING);
    EXPECT_TRUE(got.deleted);
    EXPECT_FALSE(got.remote_deleted);
    EXPECT_TRUE(db.has_changes);

    // Resolved, then a later get brings a newer remote side: the base and
    // the local deletion stay, the conflict needs resolving again, silently.
    kiv_client_get_conflict(c, 5)->base_shelf_id = {2, 4};
    kiv_client_set_conflict(c, &deleted, State::RESOLVED_OURS);
    // The flag is lowered by hand so that the check after the refresh shows that the refresh
    // itself raised it.
    db.has_changes = false;
    // With the file now MOD, a deleted flag that is still true afterwards can come from the stored
    // entry alone.
    deleted.transient_data.status = Kiv_Workspace_File_Status::MOD;
    {
        Log_Capture log;
        // The last argument is the remote deletion. It is taken over from this call, unlike the
        // local deletion, which keeps its recorded value.
        kiv_client_add_conflict(c, &deleted, {8, 2}, true);
        EXPECT_EQ(log.lines.size(), 0u) << log.all();
    }
    got = kiv_client_get_conflict(c, &deleted);
    EXPECT_EQ(got.state, State::NEEDS_RESOLVING);
    EXPECT_EQ(got.base_shelf_id, (Kiv_Shelf_Id{2, 4}));
    EXPECT_EQ(got.remote_shelf_id, (Kiv_Shelf_Id{8, 2}));
    EXPECT_TRUE(got.deleted);
    EXPECT_TRUE(got.remote_deleted);
    EXPECT_TRUE(db.has_changes);

    // Setting the state it has, or the state of no entry, changes nothing.
    db.has_changes = false;
    // Entry 5 is at NEEDS_RESOLVING since the refresh, asset 6 has no entry yet and the untracked
    // file cannot have one, so none of the three calls may raise has_changes or create an entry.
    kiv_client_set_conflict(c, 5, State::NEEDS_RESOLVING);
    kiv_client_set_conflict(c, &other, State::RESOLVED_MANUAL);
    kiv_client_set_conflict(c, &untracked, State::RESOLVED_MANUAL);
    EXPECT_FALSE(db.has_changes);
    EXPECT_EQ(kiv_client_get_conflict(c, 6), nullptr);
    kiv_client_set_conflict(c, 5, State::RESOLVED_MANUAL);
    EXPECT_TRUE(db.has_changes);
    EXPECT_EQ(kiv_client_get_conflict(c, 5)->state, State::RESOLVED_MANUAL);

    // Clearing skips null files and files without an entry.
    kiv_client_add_conflict(c, &other, {3, 1}, false);
    db.has_changes = false;
    Array<Kiv_Workspace_File *> none = {nullptr, &untracked};
    kiv_client_clear_conflict(c, none);
    EXPECT_FALSE(db.has_changes);
    // One file with an entry among skipped ones is enough to raise has_changes. Entry 6 is not in
    // the list and has to survive.
    Array<Kiv_Workspace_File *> both = {&deleted, nullptr, &untracked};
    kiv_client_clear_conflict(c, both);
    EXPECT_TRUE(db.has_changes);
    EXPECT_EQ(kiv_client_get_conflict(c, 5), nullptr);
    EXPECT_NE(kiv_client_get_conflict(c, 6), nullptr);

    // Saved into the workspace's branch folder, and nowhere without a branch.
    ASSERT_TRUE(kiv_client_save_conflict_db(c));
    // A successful save lowers has_changes.
    EXPECT_FALSE(db.has_changes);
    // Loading into a second database checks what reached the file, not what is still in memory:
    // entry 6 alone, since 5 was cleared before the save.
    Kiv_Conflict_Db back;
    kiv_conflict_db_load(&back, w.workspace.branch_path);
    EXPECT_EQ(back.conflicts.size(), 1u);
    EXPECT_EQ(back.conflicts.count(6), 1u);
    // Branch id 0 means no branch. The earlier file is removed and has_changes raised, so a save
    // that still wrote would be seen by the file coming back. The call reports success all the
    // same.
    w.workspace.branch_id = 0;
    ASSERT_TRUE(delete_file(w.workspace.branch_path + "conflict.db"));
    db.has_changes = true;
    EXPECT_TRUE(kiv_client_save_conflict_db(c));
    EXPECT_FALSE(file_exists(w.workspace.branch_path + "conflict.db"));
}

// ---- The common base ---------------------------------------------------------------
//
// Changelists 1, 2, 3, 4 and 6 are on branch 1 (the workspace's); branch 2
// starts after changelist 4 (root 5) and holds 5 and 7. Changelist N's
// committed revision is 10 + N; the asset's revisions all carry revision 3.
//
//   branch 1:  1 --- 3 ------- 6
//   branch 2:  1 --- 3 -- 5 ------ 7
struct Base_World {
    Ws_Fixture w;
    static constexpr u32 ASSET = 1;

    Base_World() {
        Kiv_Project *p = w.project();
        // The feature branch has to be pushed right after the fixture's own branch: add_asset
        // finds a branch at index branch_id - 1, so branch 2 must sit at index 1.
        Kiv_Branch feature;
        feature.data.id = 2;
        feature.data.root_cl_id = 5;
        feature.load_state = Kiv_Branch_Load_State::LOADED;
        p->branch_db.branches.push_back(std::move(feature));
        w.branch()->load_state = Kiv_Branch_Load_State::LOADED;
        for (u32 id = 1; id <= 7; id++) {
            u32 branch_id = id == 5 || id == 7 ? 2 : 1;
            Kiv_Changelist_Entry entry{};
            entry.cl_id = id;
            entry.branch_id = branch_id;
            EXPECT_TRUE(kiv_project_add_cl_entry(p, entry));
            Kiv_Changelist cl{};
            cl.id = id;
            cl.branch_id = branch_id;
            cl.state = Kiv_Changelist_State::COMMITTED;
            // The two numberings show where a base was taken from. For changelist 3, the committed
            // revision gives {3, 13}, while the asset's own revision gives {3, 3}.
            cl.committed_revision.revision = 10 + id;
            kiv_project_add_cl(p, std::move(cl));
        }
        // Changelists 2 and 4 do not touch the asset. Branch 2's list also carries 1 and 3, from
        // before the branch began, which is what gives the two histories something in common.
        add_asset(1, {1, 3, 6});
        add_asset(2, {1, 3, 5, 7});
    }
    // Adds the asset to one branch's database with a revision for each changelist, oldest first.
    // The branch must already be in the list.
    void add_asset(u32 branch_id, std::initializer_list<u32> cl_ids) {
        Kiv_Asset asset;
        asset.id = ASSET;
        asset.names.push_back({1, "a.txt"});
        for (u32 cl_id : cl_ids)
            asset.revisions.push_back({cl_id, 3, 1, 1, Kiv_Asset_Change_Type::MOD, Kiv_Content_Type::TEXT});
        kiv_asset_db_add(&w.project()->branch_db.branches[branch_id - 1].asset_db, std::move(asset));
    }
    Kiv_Changelist *cl(u32 id) { return kiv_project_get_cl(w.project(), id); }
};

// One question about the base: what the workspace holds, which remote revision conflicts with it,
// at most one merge between the sides, and the base expected from that.
struct Base_Case {
    const char *what;
    u32 current_cl_id;
    // Changelists committed from this workspace, which count as held even when they are newer than
    // current_cl_id.
    Array<u32> committed_cl_ids;
    Kiv_Shelf_Id remote;
    u32 merging_cl_id;  // its committed revision merged merged_cl_id; 0: no merge
    u32 merged_cl_id;
    Kiv_Shelf_Id base;
    u32 asset_id = Base_World::ASSET;
};

// In the first case the local side has 6, 3, 1 and the remote side 7, 5, 3, 1, so they meet at 3
// and the base is {3, 13}. If 7 merged 6, the base moves up to {6, 16}. A merge of 7 into 6 does
// not help against remote 5, because 7 comes later, and the base is {3, 13} again. With the
// unknown remote 9 it is the revision the file rests on, {6, 3}.
const Base_Case BASE_CASES[] = {
    {"the walks meet in one changelist", 6, {}, {7, 1}, 0, 0, {3, 13}},
    {"held from before the remote branch began", 3, {}, {7, 1}, 0, 0, {3, 3}},
    {"committed here counts before the current changelist", 3, {6}, {7, 1}, 0, 0, {3, 13}},
    {"the remote side merged the local changelist", 6, {}, {7, 1}, 7, 6, {6, 16}},
    {"the local side merged the remote changelist", 6, {}, {7, 1}, 6, 5, {5, 15}},
    {"remote revisions after the remote changelist are not looked at", 6, {}, {5, 1}, 6, 7, {3, 13}},
    // A get meets the local side at the revision the file rests on.
    {"a get on the workspace's own branch", 3, {}, {6, 2}, 0, 0, {3, 3}},
    {"the workspace holds no revision", 0, {}, {7, 1}, 0, 0, {0, 0}},
    {"an unknown remote changelist", 6, {}, {9, 1}, 0, 0, {6, 3}},
    {"an asset the branch does not have", 6, {}, {7, 1}, 0, 0, {0, 0}, 99},
};

// A revision arriving in a get over the asset's file: what becomes of the
// asset's conflict, by the entry there and whether the get keeps the bytes.
TEST(Conflict_Db, ARevisionArrivingDecidesTheConflictItMeets) {
    using A = Kiv_Conflict_Arrival;
    // An entry whose remote side equals arriving has met this revision already; one that holds
    // before is being overtaken by a newer one.
    const Kiv_Shelf_Id before{3, 1}, arriving{5, 1};
    struct Case {
        const char *what;
        bool has_entry;
        State state;
        Kiv_Shelf_Id remote;
        bool keeps_local_work;
        A expected;
    };
    // The entry's state, the remote revision and the fate of the local bytes decide together. A
    // newer revision over kept work moves an open conflict along but raises a resolved one again.
    // DROP needs a resolved entry, a newer revision and a written file; an open conflict stays
    // even when the file is written.
    const Case cases[] = {
        {"no conflict, local work kept", false, State::NONE, {}, true, A::ADD},
        {"no conflict, file written", false, State::NONE, {}, false, A::KEEP},
        {"open, same revision again", true, State::NEEDS_RESOLVING, arriving, true, A::KEEP},
        {"open, newer revision", true, State::NEEDS_RESOLVING, before, true, A::MOVE_REMOTE},
        {"open, file written", true, State::NEEDS_RESOLVING, before, false, A::KEEP},
        {"ours, newer revision", true, State::RESOLVED_OURS, before, true, A::RAISE_AGAIN},
        {"theirs, newer revision", true, State::RESOLVED_THEIRS, before, true, A::RAISE_AGAIN},
        {"manual, newer revision", true, State::RESOLVED_MANUAL, before, true, A::RAISE_AGAIN},
        {"theirs, same revision again", true, State::RESOLVED_THEIRS, arriving, true, A::KEEP},
        {"theirs, newer revision written", true, State::RESOLVED_THEIRS, before, false, A::DROP},
        {"ours, same revision written", true, State::RESOLVED_OURS, arriving, false, A::KEEP},
    };
    for (const Case &k : cases) {
        Kiv_Conflict entry{};
        entry.asset_id = 7;
        entry.state = k.state;
        entry.remote_shelf_id = k.remote;
        EXPECT_EQ(kiv_conflict_arrival(k.has_entry ? &entry : nullptr, arriving, k.keeps_local_work), k.expected)
            << k.what;
    }
}

// Raised again, a conflict is a new one against what the workspace holds
// now, with the new remote side and the local deletion as it is now; a
// dropped one is gone; an open one keeps its base.
TEST(Conflict_Db, RaisedAgainOrMovedOrDroppedTheEntryFollowsTheArrival) {
    Ws_Fixture w;
    Kiv_Ws_Client *c = &w.client;
    Kiv_Conflict_Db &db = w.workspace.conflict_db;
    kiv_client_add_conflict(c, 4, false, {3, 1}, false);
    // A base that differs from what the workspace would yield makes it visible below whether the
    // base was worked out anew or kept.
    kiv_client_get_conflict(c, 4)->base_shelf_id = {2, 1};
    kiv_client_set_conflict(c, 4, State::RESOLVED_THEIRS);
    db.has_changes = false;
    {
        Log_Capture log;
        // The return value tells whether the database changed. Raising again replaces the whole
        // entry, base and both deletion flags included, and logs it like a new conflict.
        EXPECT_TRUE(kiv_client_conflict_arrives(c, 4, true, {5, 1}, true, Kiv_Conflict_Arrival::RAISE_AGAIN));
        EXPECT_TRUE(log.contains("Adding conflict for [asset:4]. Remote: [cl:5#1]")) << log.all();
    }
    Kiv_Conflict *got = kiv_client_get_conflict(c, 4);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->state, State::NEEDS_RESOLVING);
    EXPECT_EQ(got->remote_shelf_id, (Kiv_Shelf_Id{5, 1}));
    EXPECT_EQ(got->base_shelf_id, (Kiv_Shelf_Id{0, 0}));  // the fixture's workspace holds no revision of it
    EXPECT_TRUE(got->deleted);
    EXPECT_TRUE(got->remote_deleted);
    EXPECT_TRUE(db.has_changes);

    // The known base is put back, so the move to {6, 1} can show that it changes the remote side
    // and leaves the base alone.
    got->base_shelf_id = {2, 1};
    EXPECT_TRUE(kiv_client_conflict_arrives(c, 4, false, {6, 1}, false, Kiv_Conflict_Arrival::MOVE_REMOTE));
    EXPECT_EQ(kiv_client_get_conflict(c, 4)->base_shelf_id, (Kiv_Shelf_Id{2, 1}));
    EXPECT_EQ(kiv_client_get_conflict(c, 4)->remote_shelf_id, (Kiv_Shelf_Id{6, 1}));

    db.has_changes = false;
    // KEEP on an existing entry and DROP on an asset without one both report no change and leave
    // has_changes down.
    EXPECT_FALSE(kiv_client_conflict_arrives(c, 4, false, {6, 1}, false, Kiv_Conflict_Arrival::KEEP));
    EXPECT_FALSE(kiv_client_conflict_arrives(c, 9, false, {6, 1}, false, Kiv_Conflict_Arrival::DROP));
    EXPECT_FALSE(db.has_changes);
    EXPECT_TRUE(kiv_client_conflict_arrives(c, 4, false, {7, 1}, false, Kiv_Conflict_Arrival::DROP));
    EXPECT_EQ(kiv_client_get_conflict(c, 4), nullptr);
    EXPECT_TRUE(db.has_changes);
}

TEST(Conflict_Db, BaseBothSidesShare) {
    Base_World world;
    for (const Base_Case &c : BASE_CASES) {
        SCOPED_TRACE(c.what);
        // The world is shared by all cases, so merges, conflicts and bases are reset for each. An
        // entry left over would keep the base of the case before, since adding to an existing
        // conflict only refreshes it.
        for (u32 id = 1; id <= 7; id++) world.cl(id)->committed_revision.merges.clear();
        if (c.merging_cl_id)
            world.cl(c.merging_cl_id)
                ->committed_revision.merges.push_back({c.merged_cl_id, Kiv_Merge_Type::CHERRY_PICK});
        world.w.workspace.current_cl_id = c.current_cl_id;
        world.w.workspace.committed_cl_ids = c.committed_cl_ids;
        world.w.workspace.conflict_db.conflicts.clear();
        // The file rests on what the workspace's changelist holds, as a get left it.
        world.w.workspace.bases = Kiv_Ws_Bases{};
        // Asset 99 is not on the branch, and with current changelist 0 no revision is held. In
        // both cases no base is set for the file, and the expected result is {0, 0}.
        if (const Kiv_Asset *local = kiv_asset_db_get(&world.w.branch()->asset_db, c.asset_id))
            if (const Kiv_Asset_Revision *h =
                    kiv_asset_get_revision_for_workspace(*local, c.committed_cl_ids, c.current_cl_id).revision)
                kiv_ws_base_set(&world.w.workspace, kiv_ws_base_of_revision(c.asset_id, *h, false));

        Kiv_Workspace_File f = file_of(c.asset_id);
        kiv_client_add_conflict(&world.w.client, &f, c.remote, false);
        Kiv_Conflict got = kiv_client_get_conflict(&world.w.client, &f);
        // A conflict is recorded as open even when no common base is found.
        EXPECT_EQ(got.state, State::NEEDS_RESOLVING);
        EXPECT_EQ(got.remote_shelf_id, c.remote);
        EXPECT_EQ(sprint("%", got.base_shelf_id), sprint("%", c.base));
    }
}

}  // namespace
