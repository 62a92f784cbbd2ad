// Switching a workspace between branches: each branch keeps its own
// changelists on disk and gets them back, and nothing of the old branch
// (cached data, statuses, locks, conflicts, merges) follows the workspace.
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Chunk.h"
#include "repo/Kiv_Repo_Files.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Merge_Db.h"
#include "workspace/Kiv_Ws_Assets.h"
#include "workspace/Kiv_Ws_Bases.h"
#include "workspace/Kiv_Ws_Branch_Switch.h"
#include "workspace/Kiv_Ws_Changelists.h"

#include "repo_fixture.h"
#include "ws_fixture.h"

namespace {

// The fixture's project 1 gets a second branch, and a second project with
// one branch exists too.
struct Switch_Fixture : Ws_Fixture {
    explicit Switch_Fixture(std::string folder = make_test_folder()) : Ws_Fixture(std::move(folder)) {
        project()->data.name = "game";
        branch()->data.name = "main";
        Kiv_Branch dev;
        dev.data.id = 2;
        dev.data.name = "dev";
        project()->branch_db.branches.push_back(std::move(dev));
        Kiv_Project tools;
        tools.data.id = 2;
        tools.data.name = "tools";
        Kiv_Branch trunk;
        trunk.data.id = 1;
        trunk.data.name = "trunk";
        tools.branch_db.branches.push_back(std::move(trunk));
        project_db.projects.push_back(std::move(tools));
        // The client makes a branch's folder when it learns of the branch.
        for (const char *folder : {".kiv/1/2/", ".kiv/2/1/"}) EXPECT_TRUE(make_directory_recursive(root + folder));
    }
    std::string changelists_file(u32 project_id, u32 branch_id) {
        return sprint("%0.kiv/%/%/ws_changelists.db", root, project_id, branch_id);
    }
    // "id comment: paths" per changelist in memory, files in list order.
    std::string memberships() {
        std::string out;
        for (Kiv_Workspace_Changelist &cl : workspace.ws_changelists) {
            out += sprint("% %:", cl.id, cl.comment);
            for (Flat_Array_Locator id : cl.files)
                if (Kiv_Workspace_File *file = kiv_ws_file_get(&workspace, id))
                    out += sprint(" %", file->relative_path);
            out += "\n";
        }
        return out;
    }
};

TEST(Ws_Branch_Switch, EachBranchKeepsItsOwnChangelistsByteForByte) {
    Switch_Fixture f;
    Kiv_Workspace &w = f.workspace;
    f.put("a_only.txt", "a");
    f.put("b_only.txt", "b");
    ASSERT_TRUE(f.reconcile_full());
    kiv_workspace_get_default_changelist(&w, false)->comment = "work on main";
    ASSERT_TRUE(kiv_workspace_save_changelists(&f.client));
    const std::string main_bytes = file_text(f.changelists_file(1, 1));

    ASSERT_TRUE(kiv_workspace_switch_branch(&f.client, 1, 2, false));
    EXPECT_EQ(f.memberships(), "");  // dev has none saved yet
    ASSERT_TRUE(f.finish_reconcile());
    Kiv_Workspace_Changelist *feature = kiv_workspace_create_changelist(&w, false);
    feature->comment = "feature on dev";
    kiv_workspace_move_to_changelist(&w, feature, f.node("b_only.txt"), false);
    ASSERT_TRUE(kiv_workspace_save_changelists(&f.client));
    const std::string dev_bytes = file_text(f.changelists_file(1, 2));
    EXPECT_EQ(file_text(f.changelists_file(1, 1)), main_bytes);

    // Back on main: its changelists hold the files the tree has at once, before any reconcile.
    ASSERT_TRUE(kiv_workspace_switch_branch(&f.client, 1, 1, false));
    EXPECT_EQ(f.memberships(), "1 work on main: a_only.txt b_only.txt\n");
    EXPECT_EQ(file_text(f.changelists_file(1, 2)), dev_bytes);
    ASSERT_TRUE(f.finish_reconcile());  // saves main's changelists
    EXPECT_EQ(f.memberships(), "1 work on main: a_only.txt b_only.txt\n");
    EXPECT_EQ(file_text(f.changelists_file(1, 1)), main_bytes);

    ASSERT_TRUE(kiv_workspace_switch_branch(&f.client, 1, 2, false));
    EXPECT_EQ(f.memberships(), "1 : a_only.txt\n2 feature on dev: b_only.txt\n");
    ASSERT_TRUE(f.finish_reconcile());
    EXPECT_EQ(file_text(f.changelists_file(1, 2)), dev_bytes);
    EXPECT_EQ(file_text(f.changelists_file(1, 1)), main_bytes);
}

TEST(Ws_Branch_Switch, NothingOfTheOldBranchFollowsTheWorkspace) {
    Switch_Fixture f;
    Kiv_Workspace &w = f.workspace;
    u32 asset = f.track_file("art/a.png", "old");
    f.put("art/a.png", "new");
    ASSERT_TRUE(f.reconcile_full());
    std::string fs_data = f.root + ".kiv/ws_files.db";
    ASSERT_TRUE(file_exists(fs_data));
    w.committed_cl_ids = {5};
    f.node("art/a.png")->transient_data.lock_flags =
        Kiv_Workspace_File_Lock_Flags::LOCK_LOCAL | Kiv_Workspace_File_Lock_Flags::LOCK_OWNER;
    w.conflict_db.conflicts[asset] = Kiv_Conflict{asset, {}, {4, 1}, Kiv_Conflict_State::NEEDS_RESOLVING};
    w.merge_db.merges[asset] = {Kiv_Merge{4, Kiv_Merge_Type::FULL}};
    w.ws_changelists[0].shelf_id = {3, 1};
    w.ws_changelists[0].ui.shelf_cache = std::make_unique<Kiv_Workspace_Changelist_Ui_Shelf_Cache>();
    f.client.reconcile_request.type = Kiv_Reconcile_Type::NONE;

    Log_Capture log;
    ASSERT_TRUE(kiv_workspace_switch_branch(&f.client, 2, 1, false));
    EXPECT_TRUE(log.contains("Switched branch. Current branch tools:trunk")) << log.all();
    EXPECT_FALSE(file_exists(fs_data));
    EXPECT_EQ(w.project_id, 2u);
    EXPECT_EQ(w.branch_id, 1u);
    EXPECT_EQ(w.branch_path, f.root + ".kiv/2/1/");
    EXPECT_EQ(w.temp_path, f.root + ".kiv/2/1/temp/");
    EXPECT_EQ(w.current_cl_id, 0u);  // another project: no closest changelist
    EXPECT_TRUE(w.committed_cl_ids.empty());
    EXPECT_TRUE(w.assets.asset_cl_ids.empty());
    EXPECT_TRUE(w.ws_changelists.empty());
    EXPECT_TRUE(w.conflict_db.conflicts.empty());
    EXPECT_TRUE(w.merge_db.merges.empty());
    EXPECT_TRUE(w.ws_file_db.cl_assets_data.empty());
    Kiv_Workspace_File *a = f.node("art/a.png");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->asset_id, 0u);  // the new branch has no such asset
    EXPECT_EQ(a->transient_data.status, Kiv_Workspace_File_Status::NONE);
    EXPECT_EQ(a->transient_data.lock_flags, 0);
    EXPECT_EQ(a->transient_data.ws_cl_id, 0);
    EXPECT_EQ(f.client.reconcile_request.type, Kiv_Reconcile_Type::FULL);
    EXPECT_FALSE(file_exists(f.changelists_file(2, 1)));
}

// Conflicts and merges are saved per branch: a switch brings back those of
// the branch it goes to.
TEST(Ws_Branch_Switch, EachBranchGetsBackItsOwnConflictsAndMerges) {
    Switch_Fixture f;
    Kiv_Workspace &w = f.workspace;
    const u32 a = f.track_file("a.txt", "a"), b = f.track_file("b.txt", "b");
    ASSERT_TRUE(f.reconcile_full());
    auto record = [&](u32 asset, u32 cl_id, Kiv_Merge_Type type) {
        w.conflict_db.conflicts[asset] = Kiv_Conflict{asset, {}, {cl_id, 1}, Kiv_Conflict_State::NEEDS_RESOLVING};
        w.conflict_db.has_changes = true;
        w.merge_db.merges[asset] = {Kiv_Merge{cl_id, type}};
        w.merge_db.has_changes = true;
        ASSERT_TRUE(kiv_client_save_conflict_db(&f.client));
        ASSERT_TRUE(kiv_client_save_merge_db(&f.client));
    };
    // "asset:remote cl" per conflict and "asset:merged cl" per merge.
    auto tables = [&] {
        std::string out;
        for (u32 asset : {a, b}) {
            if (auto k = w.conflict_db.conflicts.find(asset); k != w.conflict_db.conflicts.end())
                out += sprint("conflict %:% ", asset, k->second.remote_shelf_id.cl_id);
            if (auto m = w.merge_db.merges.find(asset); m != w.merge_db.merges.end())
                for (const Kiv_Merge &merge : m->second) out += sprint("merge %:% ", asset, merge.cl_id);
        }
        return out;
    };
    record(a, 4, Kiv_Merge_Type::FULL);
    const std::string on_main = tables();

    ASSERT_TRUE(kiv_workspace_switch_branch(&f.client, 1, 2, false));
    EXPECT_EQ(tables(), "");  // dev has none saved yet
    ASSERT_TRUE(f.finish_reconcile());
    record(b, 7, Kiv_Merge_Type::CHERRY_PICK);
    const std::string on_dev = tables();
    EXPECT_EQ(on_dev, sprint("conflict %:7 merge %:7 ", b, b));

    ASSERT_TRUE(kiv_workspace_switch_branch(&f.client, 1, 1, false));
    EXPECT_EQ(tables(), on_main);
    EXPECT_EQ(w.merge_db.merges[a][0].type, Kiv_Merge_Type::FULL);
    ASSERT_TRUE(f.finish_reconcile());
    ASSERT_TRUE(kiv_workspace_switch_branch(&f.client, 1, 2, false));
    EXPECT_EQ(tables(), on_dev);
    EXPECT_EQ(w.merge_db.merges[b][0].type, Kiv_Merge_Type::CHERRY_PICK);
}

TEST(Ws_Branch_Switch, RefusedSwitchesChangeNothing) {
    const struct {
        u32 project_id, branch_id;
        const char *line;
    } cases[] = {
        {0, 1, "Trying to switch to project 0 and branch 1"},
        {1, 0, "Trying to switch to project 1 and branch 0"},
        {1, 1, "Trying to switch to branch main from project game, but we're already on it."},
    };
    for (const auto &c : cases) {
        Switch_Fixture f(make_test_folder(sprint("refused_%_%", c.project_id, c.branch_id)));
        f.put("a.txt", "a");
        ASSERT_TRUE(f.reconcile_full());
        Log_Capture log;
        EXPECT_FALSE(kiv_workspace_switch_branch(&f.client, c.project_id, c.branch_id, false));
        EXPECT_TRUE(log.contains(c.line)) << log.all();
        EXPECT_EQ(f.workspace.project_id, 1u);
        EXPECT_EQ(f.workspace.branch_id, 1u);
        EXPECT_EQ(f.workspace.current_cl_id, 1u);
        EXPECT_EQ(f.memberships(), "1 : a.txt\n");
        EXPECT_TRUE(file_exists(f.root + ".kiv/ws_files.db"));
    }
}

// A branch the client does not know yet is taken as it is; the old branch's
// changelists do not go along to be saved in its folder later.
TEST(Ws_Branch_Switch, AnUnknownBranchIsTakenWithNothingOfTheOld) {
    Switch_Fixture f;
    f.put("a.txt", "a");
    ASSERT_TRUE(f.reconcile_full());
    EXPECT_FALSE(kiv_workspace_switch_branch(&f.client, 1, 9, false));
    EXPECT_EQ(f.workspace.branch_id, 9u);
    EXPECT_EQ(f.workspace.branch_path, f.root + ".kiv/1/9/");
    EXPECT_TRUE(f.workspace.ws_changelists.empty());
    EXPECT_EQ(f.node("a.txt")->transient_data.ws_cl_id, 0);
}

// Once the client learns of the branch the workspace switched to, the
// branch's saved changelists and conflicts are taken, once however often.
TEST(Ws_Branch_Switch, ABranchLearntAfterTheSwitchBringsItsOwnTables) {
    Switch_Fixture f;
    f.put("a.txt", "a");
    f.put("b.txt", "b");
    ASSERT_TRUE(f.reconcile_full());
    const std::string late = f.root + ".kiv/1/3/";
    ASSERT_TRUE(make_directory_recursive(late));
    Kiv_Workspace_Changelist_Save saved;
    saved.id = 1;
    saved.comment = "work on late";
    saved.file_paths = {"b.txt"};
    ASSERT_TRUE(kiv_ws_cl_db_save({saved}, late));
    Kiv_Conflict_Db conflicts;
    conflicts.conflicts[7] = Kiv_Conflict{7, {}, {5, 1}, Kiv_Conflict_State::NEEDS_RESOLVING};
    conflicts.has_changes = true;
    ASSERT_TRUE(kiv_conflict_db_save(&conflicts, late));

    EXPECT_FALSE(kiv_workspace_switch_branch(&f.client, 1, 3, false));
    EXPECT_FALSE(kiv_workspace_take_learnt_branch(&f.client));  // still unknown
    EXPECT_EQ(f.memberships(), "");

    Kiv_Branch branch;
    branch.data.id = 3;
    branch.data.name = "late";
    f.project()->branch_db.branches.push_back(std::move(branch));
    for (int taken = 0; taken < 2; taken++) {
        Log_Capture log;
        ASSERT_TRUE(kiv_workspace_take_learnt_branch(&f.client)) << taken;
        EXPECT_TRUE(log.contains("Branch game:late is known now, loading its changelists")) << log.all();
        EXPECT_EQ(f.memberships(), "1 work on late: b.txt\n") << taken;
        EXPECT_EQ(f.workspace.conflict_db.conflicts.size(), 1u) << taken;
        EXPECT_EQ(f.client.reconcile_request.type, Kiv_Reconcile_Type::FULL) << taken;
    }
    ASSERT_TRUE(f.finish_reconcile());  // the local add joins the default changelist
    EXPECT_EQ(f.memberships(), "1 work on late: a.txt b.txt\n");
}

// Main holds changelists 1 (adds asset 1), 2 (adds asset 2) and 3 (modifies
// asset 1); dev grew from changelist 2. A workspace at 3 on main moves to 2
// on dev, and its asset list with it; the project's copy is the client's, on
// disk in the workspace's .kiv/ folder.
TEST(Ws_Branch_Switch, WithinAProjectTheClosestChangelistIsKept) {
    std::string folder = make_test_folder();
    Repo_Fixture repo{Repo_Role::CLIENT};
    repo.root = folder + ".kiv/";
    Kiv_Project_Db db;
    Kiv_Project *project = repo.add_project(&db, "game");
    Kiv_Branch *main = Repo_Fixture::add_branch(project, "main");
    for (u32 id : {1u, 2u})
        ASSERT_TRUE(kiv_project_set_asset_path(project, Kiv_Asset_Path{id, 0, sprint("f%.txt", id)}));
    for (Kiv_Changelist *cl : {commit_cl(project, main, {{1, "f1.txt"}}, {{1, Kiv_Asset_Change_Type::ADD}}),
                               commit_cl(project, main, {{2, "f2.txt"}}, {{2, Kiv_Asset_Change_Type::ADD}}),
                               commit_cl(project, main, {}, {{1, Kiv_Asset_Change_Type::MOD}})})
        ASSERT_TRUE(kiv_asset_db_update_from_cl(&main->asset_db, *cl));
    Repo_Fixture::add_branch(project, "dev", 2);

    String_Cache strings;
    string_cache_init(&strings, 64);
    Kiv_Workspace ws;
    ws.path = folder;
    Kiv_Ws_Client client;
    kiv_ws_client_init(&client, &ws, &db, &strings);
    kiv_workspace_set_place(&ws, 1, 1);
    ws.current_cl_id = 3;
    kiv_workspace_update_assets(&client, false);
    EXPECT_EQ(ws.assets.asset_cl_ids, (Array<u32>{3, 2}));

    EXPECT_TRUE(kiv_workspace_switch_branch(&client, 1, 2, false));
    EXPECT_EQ(ws.current_cl_id, 2u);
    EXPECT_EQ(ws.assets.asset_cl_ids, (Array<u32>{1, 2}));
    EXPECT_EQ(ws.assets.built_with_current_cl_id, 2u);
    kiv_ws_client_deinit(&client);
    string_cache_deinit(&strings);
}

// The new branch's file is there but does not parse: what it holds is not
// replaced by what the workspace has now.
TEST(Ws_Branch_Switch, ADamagedChangelistsFileOfTheNewBranchIsNeverWrittenOver) {
    Switch_Fixture f;
    f.put("a.txt", "a");
    ASSERT_TRUE(f.reconcile_full());
    const std::string damaged = "dv = 9\nws_cls = 1\n id = 1\n comment = 99:cut short\n";
    write_file(f.changelists_file(1, 2), damaged);
    Log_Capture log;
    ASSERT_TRUE(kiv_workspace_switch_branch(&f.client, 1, 2, false));
    EXPECT_TRUE(log.contains("Failed to load workspace changelists"));
    ASSERT_TRUE(f.finish_reconcile());
    EXPECT_EQ(file_text(f.changelists_file(1, 2)), damaged);
    EXPECT_FALSE(kiv_workspace_save_changelists(&f.client));

    ASSERT_TRUE(kiv_workspace_switch_branch(&f.client, 1, 1, false));  // a readable branch saves again
    ASSERT_TRUE(f.finish_reconcile());
    EXPECT_TRUE(kiv_workspace_save_changelists(&f.client));
}

}  // namespace

namespace {

// A file resting on another branch's revision (a switch left it there) is no
// edit while it holds that revision's bytes, and is out of date: named as
// what a get replaces. An edit over it is the user's, which a commit refuses
// until a get has met it; the old bytes back again are no edit once more.
// Even the branch's own bytes are an edit of what the file rests on until a
// get finds them and records the branch's revision.
TEST(Ws_Branch_Switch, BytesOfAnotherBranchsRevisionAreNoEditUntilTheyChange) {
    Switch_Fixture f;
    Kiv_Workspace &w = f.workspace;
    u32 asset = f.track_file("code/main.cpp", "new branch");
    const std::string old_bytes = "old branch";
    f.put("code/main.cpp", old_bytes);
    // Changelist 9 is another branch's: this one's list holds changelist 1.
    kiv_ws_base_set(&w, {asset, 0, {9, 1}, (s64)old_bytes.size(), content_checksum(old_bytes)});
    auto status = [&] { return f.node("code/main.cpp")->transient_data.status; };

    ASSERT_TRUE(f.reconcile_full());
    EXPECT_EQ(status(), Kiv_Workspace_File_Status::NONE);
    EXPECT_TRUE(kiv_ws_base_out_of_date(&w, asset));
    Kiv_Ws_Out_Of_Date o = kiv_ws_out_of_date(&f.client, 10);
    EXPECT_EQ(o.replaced, 1);
    EXPECT_EQ(o.replaced_names, (Array<std::string>{"code/main.cpp"}));
    EXPECT_EQ(o.changed, 0);

    f.put("code/main.cpp", "edited here");
    ASSERT_TRUE(f.reconcile_paths({{"code/main.cpp", File_Change_Events::MODIFIED}}));
    EXPECT_EQ(status(), Kiv_Workspace_File_Status::MOD);
    EXPECT_EQ(kiv_ws_commit_check(&w, f.branch(), f.node("code/main.cpp")), Kiv_Ws_Commit_Check::OTHER_BYTES);
    o = kiv_ws_out_of_date(&f.client, 10);
    EXPECT_EQ(o.replaced, 0);
    EXPECT_EQ(o.changed_names, (Array<std::string>{"code/main.cpp"}));

    f.put("code/main.cpp", old_bytes);
    ASSERT_TRUE(f.reconcile_paths({{"code/main.cpp", File_Change_Events::MODIFIED}}));
    EXPECT_EQ(status(), Kiv_Workspace_File_Status::NONE);

    f.put("code/main.cpp", "new branch");
    ASSERT_TRUE(f.reconcile_paths({{"code/main.cpp", File_Change_Events::MODIFIED}}));
    EXPECT_EQ(status(), Kiv_Workspace_File_Status::MOD);
    EXPECT_EQ(kiv_ws_base(&w, asset)->revision.cl_id, 9u);
}

}  // namespace
