// The workspace's asset list (which committed changelist's revision of each
// asset the workspace holds) and the shelf cache of a shelved workspace
// changelist.
#include "repo/Kiv_Asset_Path.h"
#include "workspace/Kiv_Ws_Assets.h"
#include "workspace/Kiv_Ws_Shelf_Cache.h"

#include "repo_fixture.h"
#include "ws_fixture.h"

namespace {

using Change = Kiv_Asset_Change_Type;

// Project "game" on disk, branch "main": changelist 1 adds asset 1, asset 2
// is added in 5 and deleted in 9, asset 3 is added in 10, every other
// changelist modifies asset 1.
struct Assets_Fixture {
    Repo_Fixture repo{Repo_Role::CLIENT};
    Kiv_Project_Db db;
    Kiv_Project *project = nullptr;
    Kiv_Workspace ws;
    Kiv_Ws_Client client;

    Assets_Fixture() {
        project = repo.add_project(&db, "game");
        Kiv_Branch *branch = Repo_Fixture::add_branch(project, "main");
        for (u32 id : {1u, 2u, 3u})
            EXPECT_TRUE(kiv_project_set_asset_path(project, Kiv_Asset_Path{id, 0, sprint("f%.txt", id)}));
        for (u32 cl = 1; cl <= 10; cl++) {
            Test_Change change{1, cl == 1 ? Change::ADD : Change::MOD};
            if (cl == 5) change = {2, Change::ADD};
            if (cl == 9) change = {2, Change::DEL};
            if (cl == 10) change = {3, Change::ADD};
            Array<Test_Rename> names;
            if (change.type == Change::ADD) names.push_back({change.asset_id, sprint("f%.txt", change.asset_id)});
            Kiv_Changelist *committed = names.empty() ? commit_cl(project, branch, {}, {change})
                                                      : commit_cl(project, branch, {names[0]}, {change});
            EXPECT_TRUE(kiv_asset_db_update_from_cl(&branch->asset_db, *committed));
        }
        client.workspace = &ws;
        client.project_db = &db;
        ws.project_id = 1;
        ws.branch_id = 1;
    }
    Array<u32> held() { return ws.assets.asset_cl_ids; }
    // The list built from nothing for the same place, to hold the
    // incremental one against.
    Array<u32> from_scratch() {
        Kiv_Workspace_Assets kept = std::move(ws.assets);
        ws.assets = {};
        kiv_workspace_update_assets(&client, true);
        Array<u32> built = ws.assets.asset_cl_ids;
        ws.assets = std::move(kept);
        return built;
    }
};

TEST(Ws_Assets, EachStepMatchesABuildFromNothing) {
    Assets_Fixture f;
    const struct {
        u32 current_cl_id;
        Array<u32> committed;
        Array<u32> held;  // assets 1, 2, 3
    } steps[] = {
        {7, {}, {7, 5, 0}},    {9, {}, {8, 0, 0}},                       // the delete of 9 empties asset 2
        {9, {10}, {8, 0, 10}},                                           // committed from here: held as well
        {10, {}, {8, 0, 10}},  {6, {}, {6, 5, 0}},                       // back to an older changelist
        {6, {9}, {6, 0, 0}},   {7, {9}, {7, 0, 0}}, {4, {}, {4, 0, 0}},  // a committed one that leaves the list
        {0, {}, {0, 0, 0}},
    };
    for (const auto &s : steps) {
        f.ws.current_cl_id = s.current_cl_id;
        f.ws.committed_cl_ids = s.committed;
        kiv_workspace_update_assets(&f.client, false);
        EXPECT_EQ(f.held(), s.held) << "at " << s.current_cl_id;
        // Built from nothing at changelist 0 with nothing committed, the list stays empty.
        if (s.current_cl_id != 0) {
            EXPECT_EQ(f.held(), f.from_scratch()) << "at " << s.current_cl_id;
        }
        EXPECT_EQ(f.ws.assets.built_with_current_cl_id, s.current_cl_id);
        EXPECT_GE(f.ws.assets.asset_cl_ids.capacity(), 65536u);
    }
}

// A branch of many assets is read by a few threads, each a share of the
// table: every asset is still held, once, at its revision of the place.
TEST(Ws_Assets, ALargeBranchIsHeldWholeAtEveryAsset) {
    Assets_Fixture f;
    Kiv_Branch *branch = kiv_project_get_branch_by_id(f.project, 1);
    ASSERT_TRUE(branch);
    constexpr u32 FIRST = 4, LAST = 30000;
    for (u32 id = FIRST; id <= LAST; id++) {
        ASSERT_TRUE(kiv_project_set_asset_path(f.project, Kiv_Asset_Path{id, 0, sprint("many%.txt", id)}));
        Kiv_Asset asset;
        asset.id = id;
        asset.revisions.push_back(Kiv_Asset_Revision{.cl_id = id % 5 + 1, .change_type = Change::ADD});
        if (id % 4 == 0) asset.revisions.push_back(Kiv_Asset_Revision{.cl_id = 8, .change_type = Change::DEL});
        branch->asset_db.assets.emplace(id, std::move(asset));
    }
    for (u32 current : {7u, 9u}) {
        f.ws.current_cl_id = current;
        Array<u32> held = f.from_scratch();
        ASSERT_EQ(held.size(), (size_t)LAST) << current;
        for (u32 id = FIRST; id <= LAST; id++) {
            const u32 expected = current >= 8 && id % 4 == 0 ? 0 : id % 5 + 1;
            ASSERT_EQ(held[id - 1], expected) << "asset " << id << " at " << current;
        }
    }
}

TEST(Ws_Assets, ACommittedChangelistNotYetKnownIsTriedAgain) {
    Assets_Fixture f;
    f.ws.current_cl_id = 9;
    f.ws.committed_cl_ids = {11};  // beyond the client's index
    Log_Capture log;
    kiv_workspace_update_assets(&f.client, false);
    EXPECT_EQ(log.count(Kiv_Log_Level::ERROR), 1) << log.all();
    EXPECT_EQ(f.held(), (Array<u32>{8, 0, 0}));
    EXPECT_EQ(f.ws.assets.built_with_current_cl_id, 0u);  // built again at the next update
    f.ws.committed_cl_ids = {10};
    kiv_workspace_update_assets(&f.client, false);
    EXPECT_EQ(f.held(), (Array<u32>{8, 0, 10}));
}

TEST(Ws_Assets, NothingWithoutAProjectAndAForceEmptiesTheList) {
    Assets_Fixture f;
    f.ws.current_cl_id = 7;
    kiv_workspace_update_assets(&f.client, false);
    f.ws.branch_id = 2;  // no such branch
    kiv_workspace_update_assets(&f.client, false);
    EXPECT_EQ(f.held(), (Array<u32>{7, 5, 0}));
    kiv_workspace_update_assets(&f.client, true);
    EXPECT_TRUE(f.held().empty());
    EXPECT_EQ(f.ws.assets.built_with_current_cl_id, 0u);
}

// Changelist 3 of the workspace's project shelved assets 1, 2 and 3 as its
// revision 2; the workspace changelist holding that shelf still has b.txt
// (asset 2) and an untracked file.
struct Shelf_Fixture : Ws_Fixture {
    Kiv_Workspace_Changelist *cl = nullptr;
    Shelf_Fixture() {
        for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
            track_file(name, "old");
            put(name, "old");
        }
        put("b.txt", "new");
        put("d.txt", "untracked");
        EXPECT_TRUE(reconcile_full());
        project()->cl_db.cl_entries.resize(3);
        Kiv_Changelist shelved;
        shelved.id = 3;
        shelved.state = Kiv_Changelist_State::SHELVED;
        shelved.num_revisions = 2;
        Kiv_Changelist_Revision revision;
        revision.revision = 2;
        for (u32 asset : {3u, 1u, 2u}) revision.changes.push_back(Kiv_Asset_Change{asset, Change::MOD});
        shelved.revisions.push_back(std::move(revision));
        kiv_project_add_cl(project(), std::move(shelved));
        cl = kiv_workspace_get_default_changelist(&workspace, false);
        cl->shelf_id = {3, 2};
    }
};

TEST(Ws_Shelf_Cache, HoldsTheShelvedAssetsTheChangelistNoLongerHas) {
    Shelf_Fixture f;
    EXPECT_EQ(f.changes(), "1: b.txt MOD\n1: d.txt ADD\n");
    Flat_Array_Locator stale = f.cl->files[0];
    stale.generation += 1;
    f.cl->files.push_back(stale);
    Log_Capture log;
    kiv_workspace_rebuild_shelf_cache(&f.client, f.cl);
    ASSERT_NE(f.cl->ui.shelf_cache, nullptr);
    EXPECT_EQ(f.cl->ui.shelf_cache->missing_asset_ids, (Array<u32>{1, 3}));
    EXPECT_TRUE(log.contains("Rebuilding [cl:3#2] shelf cache"));

    // A revision the project does not have leaves it empty, not stale.
    f.cl->shelf_id = {3, 9};
    kiv_workspace_rebuild_shelf_cache(&f.client, f.cl);
    ASSERT_NE(f.cl->ui.shelf_cache, nullptr);
    EXPECT_TRUE(f.cl->ui.shelf_cache->missing_asset_ids.empty());
}

TEST(Ws_Shelf_Cache, TheReconcileBuildsItAndItGoesWhenNotNeeded) {
    Shelf_Fixture f;
    ASSERT_TRUE(f.reconcile_full());
    f.cl = kiv_workspace_get_default_changelist(&f.workspace, false);
    ASSERT_NE(f.cl->ui.shelf_cache, nullptr);
    EXPECT_EQ(f.cl->ui.shelf_cache->missing_asset_ids, (Array<u32>{1, 3}));

    f.cl->shelf_id = {};  // unshelved: nothing to show
    kiv_workspace_rebuild_shelf_cache(&f.client, f.cl);
    EXPECT_EQ(f.cl->ui.shelf_cache, nullptr);

    f.cl->shelf_id = {3, 2};
    kiv_workspace_rebuild_shelf_cache(&f.client, f.cl);
    ASSERT_NE(f.cl->ui.shelf_cache, nullptr);
    kiv_ws_cl_reset(f.cl);
    EXPECT_EQ(f.cl->ui.shelf_cache, nullptr);
}

}  // namespace
