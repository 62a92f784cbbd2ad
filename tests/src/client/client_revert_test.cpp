// Reverting local changes of a workspace whose committed content sits in its
// own chunk files: each kind of change comes back to the revision the
// workspace holds, its own commits included, byte for byte on disk.
#include <gtest/gtest.h>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Answers.h"
#include "repo/Kiv_Asset_Db.h"
#include "util/Kiv_Secret.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_File_Tree.h"

#include "chunk_fixture.h"
#include "client_fixture.h"
#include "test_support.h"
#include "ws_fixture.h"

namespace {

using Status = Kiv_Workspace_File_Status;

// Added to failure messages, so that a failed check shows everything the client logged.
std::string all_lines(const Log_Capture &log) {
    std::string out;
    for (const std::string &line : log.lines) out += line + "\n";
    return out;
}

Array<u8> bytes_of(std::string_view text) { return Array<u8>(text.begin(), text.end()); }

// A test first declares content with commit(), then calls store_commits() to write it to the
// chunks, then put() to lay down the local files, and then reconcile() so that the workspace
// notices the differences. Reverting before the reconcile would find no changed files. After a
// revert, reconcile_reported() brings the statuses up to date.
struct Revert : ::testing::Test {
    std::string folder;
    Kiv_Client *c = nullptr;
    File_Watcher no_watcher;  // stands for a watcher, so that reconciles are recorded
    // Content per changelist, stored in the workspace's chunks when the test starts.
    Table<u32, Array<Chunk_Asset>> committed;
    // The assets the client asked to have fetched, filled by the test that installs its own
    // get_assets.
    Array<Kiv_Shelve_Asset> fetched;

    void SetUp() override {
        folder = make_test_folder();
        ASSERT_TRUE(use_test_app_data(folder));
        ASSERT_TRUE(make_directory_recursive(folder + "ws/"));
        c = kiv_client_create_from_workspace(folder + "ws/", Kiv_Logger_Output::NONE, false, true);
        ASSERT_NE(c, nullptr);
        // The project and its branch must exist before the workspace is placed on them with ids 1
        // and 1.
        Array<Kiv_Admin_Action> setup = {project_add_action(), branch_add_action()};
        kiv_client_process_admin_actions(c, setup);
        kiv_workspace_set_place(c->workspace, 1, 1);
        // The workspace holds changelist 1. A higher changelist counts for it only when it is
        // listed in committed_cl_ids, which is how the tests model the workspace's own commits.
        c->workspace->current_cl_id = 1;
        ASSERT_TRUE(make_directory_recursive(folder + "ws/.kiv/1/1/"));
        c->ws.root_file_watcher = &no_watcher;
        // Drops whatever the setup left queued, so that the tests see only entries they added.
        c->request_queue.requests.clear();
    }
    void TearDown() override {
        // The watcher is a member of this fixture and the client merely points at it, so the
        // pointer is taken away before the client is destroyed.
        c->ws.root_file_watcher = nullptr;
        kiv_client_destroy(c, false);
    }

    Kiv_Project *project() { return kiv_client_get_project(c, 1); }
    Kiv_Branch *branch() { return kiv_client_get_branch(c).branch; }
    Kiv_Workspace_File *file(std::string_view path) { return kiv_workspace_get_with_relative_path(c->workspace, path); }
    std::string disk(std::string_view path) { return folder + "ws/" + std::string(path); }
    void put(std::string_view path, std::string_view bytes) {
        std::string full = disk(path);
        // Cuts the path after its last slash, so "new/added.txt" creates "ws/new/". The assertion
        // returns only from this helper; the calling test goes on.
        ASSERT_TRUE(make_directory_recursive(full.substr(0, full.rfind('/') + 1)));
        write_file(full, bytes);
    }

    // The path's asset with these revisions (changelist, content); the
    // content goes into the changelist's chunks unless stored is false.
    u32 commit(std::string_view path, std::initializer_list<std::pair<u32, std::string_view>> revisions,
               bool stored = true) {
        u32 id = track_path(project(), branch(), c->workspace, path);
        Kiv_Asset *asset = kiv_asset_db_get(&branch()->asset_db, id);
        // Removes any revision the tracking set up, so the asset has exactly the revisions listed
        // by the caller.
        asset->revisions.clear();
        for (auto [cl_id, content] : revisions) {
            asset->revisions.push_back({cl_id, 1, (s64)content.size(), content_checksum(content),
                                        Kiv_Asset_Change_Type::ADD, Kiv_Content_Type::TEXT});
            // The asset has carried its name since its first revision, so the revisions must be
            // passed oldest first. For both.txt, with changelists 1 and 2, the name dates from 1.
            asset->names[0].cl_id = asset->revisions[0].cl_id;
            Chunk_Asset a{id, bytes_of(content)};
            committed[cl_id].push_back(a);
            // Marks the asset and not the single revision: none of its content is written to the
            // chunks, though its changelists still list it.
            if (!stored) unstored.push_back(id);
        }
        return id;
    }
    Array<u32> unstored;
    // Writes every committed changelist and its chunks, as a get would have.
    void store_commits() {
        u32 head = 0;
        for (auto &[cl_id, assets] : committed) head = std::max(head, cl_id);
        // Goes through every number up to the highest, without gaps. Indexing the table creates an
        // empty list for a changelist that no commit() named, so it is still written.
        for (u32 cl_id = 1; cl_id <= head; cl_id++) {
            Array<Chunk_Asset> all = committed[cl_id];
            // The changelist gets all assets, while the chunks below get only the kept ones. That
            // difference is what makes an asset known to the workspace but its content absent.
            ASSERT_NE(chunk_commit_cl(project(), cl_id, all), nullptr);
            Array<Chunk_Asset> kept;
            for (const Chunk_Asset &a : all)
                if (std::find(unstored.begin(), unstored.end(), a.asset_id) == unstored.end()) kept.push_back(a);
            chunk_store(project(), {cl_id, 1}, kept);
        }
        // commit() filled the asset database directly, so it has to be told which changelist it is
        // up to date with.
        branch()->asset_db.built_from_head_cl_id = head;
    }
    bool reconcile() {
        kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Type::FULL, false, nullptr);
        return finish_reconcile(&c->ws);
    }
    // The reverted paths come back to the reconcile.
    bool reconcile_reported() {
        // Unlike reconcile(), this asks for nothing itself: the revert must already have left a
        // request behind, or the statuses would remain those from before it.
        EXPECT_NE(c->ws.reconcile_request.type, Kiv_Reconcile_Type::NONE);
        return finish_reconcile(&c->ws);
    }
};

TEST_F(Revert, EveryKindOfLocalChangeComesBackToTheWorkspaceRevision) {
    struct Case {
        const char *kind;
        const char *path;
        const char *after;  // bytes on disk after the revert; null: no file
    };
    const Case cases[] = {
        {"modified", "mod.txt", "committed mod"},
        {"added", "new/added.txt", nullptr},
        {"deleted", "gone/del.txt", "committed del"},
        {"renamed from", "old/name.txt", "committed name"},
        {"renamed to", "moved/name.txt", nullptr},
        {"modified after the workspace's own commit", "both.txt", "own commit"},
        {"added by the workspace's own commit", "mine.bin", "first own"},
        {"unchanged", "same.txt", "same"},
    };
    commit("mod.txt", {{1, "committed mod"}});
    commit("gone/del.txt", {{1, "committed del"}});
    // Committed but never put on disk, so the reconcile sees a deletion. Its content turns up
    // under moved/name.txt, which makes the pair a rename: the revert restores the old path and
    // removes the new one.
    commit("old/name.txt", {{1, "committed name"}});
    commit("both.txt", {{1, "before own commit"}, {2, "own commit"}});
    // Has no revision in changelist 1, only in the workspace's own commit 2. It must return to
    // that content and not vanish like a file that was merely added.
    commit("mine.bin", {{2, "first own"}});
    commit("same.txt", {{1, "same"}});
    // Makes changelist 2 count although the workspace stands at 1. For both.txt the revert
    // therefore writes "own commit"; going by changelist 1 alone would bring back "before own
    // commit" and lose the committed work.
    c->workspace->committed_cl_ids = {2};
    store_commits();
    put("mod.txt", "local edit");
    put("new/added.txt", "brand new");
    put("moved/name.txt", "committed name");
    put("both.txt", "edited after commit");
    put("mine.bin", "edited mine");
    put("same.txt", "same");
    ASSERT_TRUE(reconcile());
    ASSERT_EQ(file("mod.txt")->transient_data.status, Status::MOD);
    ASSERT_EQ(file("new/added.txt")->transient_data.status, Status::ADD);
    ASSERT_EQ(file("gone/del.txt")->transient_data.status, Status::DEL);
    ASSERT_EQ(file("old/name.txt")->transient_data.status, Status::DEL);
    ASSERT_EQ(file("mine.bin")->transient_data.status, Status::MOD);

    Log_Capture log;
    kiv_client_revert_local_changes(c, -1, true);
    EXPECT_TRUE(log.contains("Reverting local changes..."));
    EXPECT_EQ(c->request_queue.num_failed, 0) << all_lines(log);
    ASSERT_TRUE(reconcile_reported());
    for (const Case &k : cases) {
        if (k.after) {
            EXPECT_EQ(read_text_file(disk(k.path)), k.after) << k.kind;
            ASSERT_NE(file(k.path), nullptr) << k.kind;
            EXPECT_EQ(file(k.path)->transient_data.status, Status::NONE) << k.kind;
        } else {
            EXPECT_FALSE(file_exists(disk(k.path))) << k.kind;
        }
    }
    EXPECT_FALSE(file_exists(disk("new/"))) << "an added folder goes with its files";

    // Empties the log so the check cannot match a line of the first revert. The second one finds
    // nothing, since the reconcile has set the files back to NONE.
    log.lines.clear();
    kiv_client_revert_local_changes(c, -1, true);
    EXPECT_TRUE(log.contains("Reverting local changes: Nothing to revert."));
}

// A shelve asked to revert afterwards takes back only the files that are
// still as they were shelved: an edit made since the shelve stays.
TEST_F(Revert, AShelveThatRevertsTakesBackOnlyFilesStillAsShelved) {
    const u32 a = commit("a.txt", {{1, "a committed"}});
    const u32 b = commit("b.txt", {{1, "b committed"}});
    store_commits();
    Kiv_Changelist_Entry entry{};
    entry.cl_id = 2;
    entry.branch_id = 1;
    ASSERT_TRUE(kiv_project_add_cl_entry(project(), entry));
    Kiv_Changelist shelf;
    shelf.id = 2;
    shelf.branch_id = 1;
    shelf.state = Kiv_Changelist_State::SHELVED;
    shelf.num_revisions = 1;
    Kiv_Changelist_Revision rev;
    rev.revision = 1;
    // Both files are shelved with content that differs from the committed one. On disk a.txt
    // equals its shelved content and b.txt does not, so only a.txt can be reverted without losing
    // work.
    for (auto [id, text] : {std::pair{a, "a shelved"}, std::pair{b, "b shelved"}})
        rev.changes.push_back(chunk_change(Chunk_Asset{id, bytes_of(text)}));
    shelf.revisions.push_back(rev);
    ASSERT_NE(kiv_project_add_cl(project(), std::move(shelf)), nullptr);

    put("a.txt", "a shelved");
    put("b.txt", "b edited after the shelve");
    ASSERT_TRUE(reconcile());
    Kiv_Workspace_Changelist *cl = kiv_workspace_get_default_changelist(c->workspace, false);
    ASSERT_NE(cl, nullptr);
    ASSERT_EQ(cl->files.size(), 2u);
    // Ties the local changelist to changelist 2, revision 1, the shelved content its files are
    // compared with.
    cl->shelf_id = {2, 1};

    Kiv_Post_Shelve_Options options;
    options.revert = true;
    kiv_client_handle_post_shelve_options(c, cl, options);
    ASSERT_TRUE(reconcile_reported());
    EXPECT_EQ(read_text_file(disk("a.txt")), "a committed");
    EXPECT_EQ(file("a.txt")->transient_data.status, Status::NONE);
    EXPECT_EQ(read_text_file(disk("b.txt")), "b edited after the shelve");
    EXPECT_EQ(file("b.txt")->transient_data.status, Status::MOD);
}

TEST_F(Revert, ContentNotInTheChunksIsFetchedAndAFileOfAnUnsyncedOwnCommitIsNeverDeleted) {
    u32 far = commit("far.bin", {{1, "only on the server"}}, false);
    commit("near.txt", {{1, "near"}});
    // Committed here as changelist 2, which the branch's copy does not hold yet.
    u32 mine = track_path(project(), branch(), c->workspace, "mine.txt");
    // Leaves the asset known but without revisions, so the branch has no content to offer for it.
    // Together with committed_cl_ids naming 2, the file could look like a local addition, and
    // reverting an addition deletes the file.
    kiv_asset_db_get(&branch()->asset_db, mine)->revisions.clear();
    store_commits();
    c->workspace->committed_cl_ids = {2};
    put("far.bin", "local far");
    put("near.txt", "local near");
    put("mine.txt", "my committed bytes");
    ASSERT_TRUE(reconcile());
    // Sets the state the test is about by hand, whatever the reconcile made of the file. It must
    // also be in a changelist, and the check below avoids adding it twice.
    file("mine.txt")->transient_data.status = Status::MOD;
    if (file("mine.txt")->transient_data.ws_cl_id == 0)
        kiv_workspace_add_file_to_changelist(c->workspace, file("mine.txt"), 0);

    // The callback captures nothing, so it reaches the fixture through this static pointer, which
    // is set anew on every run of the test.
    static Array<Kiv_Shelve_Asset> *asked;
    asked = &fetched;
    c->get_assets = [](Kiv_Client *, std::span<const Kiv_Shelve_Asset> assets, Kiv_Changelist_Get_Type type) -> u64 {
        EXPECT_EQ(type, Kiv_Changelist_Get_Type::GET_ASSETS);
        // Copies the list, because a span only refers to memory of the caller.
        asked->assign(assets.begin(), assets.end());
        return 1;
    };
    Log_Capture log;
    kiv_client_revert_local_changes(c, -1, true);
    // near.txt is restored from the chunks at once; only the asset whose content is absent is
    // asked for, in the revision the workspace holds.
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].asset_id, far);
    EXPECT_EQ(fetched[0].cl_id, 1u);
    EXPECT_EQ(read_text_file(disk("near.txt")), "near");
    EXPECT_EQ(read_text_file(disk("mine.txt")), "my committed bytes");
    EXPECT_TRUE(log.contains("Cannot revert mine.txt, this workspace committed changelists that are not synced yet"));
    // The single failure is the refused mine.txt. Content that is still being fetched does not
    // count as one.
    EXPECT_EQ(c->request_queue.num_failed, 1) << all_lines(log);

    // Without a way to fetch, the revert says so and fails the run.
    c->get_assets = nullptr;
    put("far.bin", "local far");
    ASSERT_TRUE(reconcile());
    // Cleared so that the count below belongs to the second revert alone.
    c->request_queue.num_failed = 0;
    log.lines.clear();
    kiv_client_revert(c, {file("far.bin")->id}, true);
    EXPECT_TRUE(log.contains("is not in this workspace and cannot be fetched now")) << all_lines(log);
    EXPECT_EQ(c->request_queue.num_failed, 1);
    // With nothing to put in its place, the local version is kept.
    EXPECT_EQ(read_text_file(disk("far.bin")), "local far");
}

TEST_F(Revert, TheQueuedRevertChecksItsWorkspaceChangelist) {
    commit("mod.txt", {{1, "committed"}});
    store_commits();
    put("mod.txt", "local");
    ASSERT_TRUE(reconcile());
    s32 ws_cl_id = file("mod.txt")->transient_data.ws_cl_id;
    // The queue runs it as it would once logged in.
    auto queue_revert = [&](s64 id, bool keep_locks) {
        kiv_client_queue_revert(c, id, keep_locks);
        // The entry just queued is the last one, because no request is current at this point.
        // Without the flag it would wait at the front for a connection.
        c->request_queue.requests.back().can_run_offline = true;
    };
    Log_Capture log;
    // No workspace changelist has this id. The entry reports that, changes no file and still
    // finishes.
    queue_revert(ws_cl_id + 5, false);
    kiv_client_process_queued_requests(c);
    EXPECT_TRUE(log.contains(sprint("Workspace changelist with id % doesn't exist, ignoring revert", ws_cl_id + 5)));
    EXPECT_EQ(read_text_file(disk("mod.txt")), "local");
    // Without this pass the next call would only remove the old entry, and the second revert would
    // not have run when its result is checked.
    kiv_client_process_queued_requests(c);  // the finished entry leaves
    queue_revert(ws_cl_id, true);
    kiv_client_process_queued_requests(c);
    EXPECT_EQ(read_text_file(disk("mod.txt")), "committed");
}

TEST_F(Revert, AReconcileAskedToRevertLeavesTheWorkspaceAtItsRevision) {
    commit("mod.txt", {{1, "committed"}});
    store_commits();
    put("mod.txt", "local");
    put("added.txt", "new");
    // The true argument asks for the revert as part of the reconcile, so no separate call to
    // revert follows: the modified file is restored and the added one is removed.
    kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Type::FULL, true, nullptr);
    ASSERT_TRUE(finish_reconcile(&c->ws));
    EXPECT_EQ(read_text_file(disk("mod.txt")), "committed");
    EXPECT_FALSE(file_exists(disk("added.txt")));
}

// Shelf removal shares the fixture: a project whose changelist 1 is
// committed and 2 only shelved.
struct Shelf_Remove : Revert {
    void add_entries() {
        for (u32 id : {1u, 2u}) {
            Kiv_Changelist_Entry e{};
            e.cl_id = id;
            e.branch_id = 1;
            // A commit id marks changelist 1 as committed; 0 leaves changelist 2 merely shelved,
            // the only state in which changes may be removed.
            e.commit_id = id == 1 ? 1 : 0;
            ASSERT_TRUE(kiv_project_add_cl_entry(project(), e));
        }
    }
    // Runs what was queued; the requests it sent, as "uid total ids", then forgotten.
    std::string run() {
        // Lets entries that need a login run here. The loop below has no limit on its passes and
        // relies on every entry finishing.
        for (Kiv_Queued_Request &q : c->request_queue.requests) q.can_run_offline = true;
        while (!c->request_queue.requests.empty()) kiv_client_process_queued_requests(c);
        std::string out;
        for (const Kiv_Command_Request &r : c->requests.entries) {
            const Kiv_Shelf_Remove_Request &d = r.data.shelf_remove;
            if (!out.empty()) out += "; ";
            out += sprint("% % %", d.uid, d.total_num_asset_ids, d.asset_ids.size());
        }
        // Forgets the requests, so the next case reports only what it sent itself.
        c->requests.entries.clear();
        return out;
    }
};

TEST_F(Shelf_Remove, RemovalsGoOutInBatchesOnlyForAShelvedChangelist) {
    add_entries();
    auto ids = [](u32 n) {
        Array<u32> out(n);
        for (u32 i = 0; i < n; i++) out[i] = i + 1;
        return out;
    };
    struct Case {
        const char *project;
        u32 cl_id;
        u32 num_ids;
        std::string sent;
        const char *line;
    };
    // One request carries up to 16267 ids. With 16268 there are two, holding 16267 and 1, and both
    // carry the same uid 2 and the full total, which ties the parts together. An empty project
    // means the workspace's own; otherwise the text may be a name or an id. An empty list sends
    // nothing and logs no complaint that is checked.
    const Case cases[] = {
        {"", 2, 16267, "1 16267 16267", ""},
        {"game", 2, 16268, "2 16268 16267; 2 16268 1", ""},
        {"1", 1, 3, "", "Failed to remove changes from shelf 1 since it is already committed"},
        {"", 99, 3, "", "Failed to remove changes from shelf 99, it does not exist"},
        {"nope", 2, 3, "", "Failed to remove changes from shelf 2, couldn't find project with id or name 'nope'"},
        {"", 2, 0, "", ""},
    };
    for (const Case &k : cases) {
        Log_Capture log;
        kiv_client_queue_shelf_remove(c, k.project, k.cl_id, ids(k.num_ids));
        EXPECT_EQ(run(), k.sent) << k.cl_id << " " << k.num_ids;
        if (*k.line) {
            EXPECT_TRUE(log.contains(k.line)) << all_lines(log);
        }
    }
    // Only the first two cases sent anything, and no answer ever comes. The second went out in two
    // requests but counts once, so removals are tracked by uid and not by request.
    EXPECT_EQ(c->shelf_removes_in_progress.size(), 2u);
}

TEST_F(Shelf_Remove, PathsAreMatchedLowerCased) {
    add_entries();
    // Tracked with capitals, while the first path below is all upper case; they match because both
    // sides are compared in lower case.
    u32 hero = track_path(project(), branch(), c->workspace, "Art/Hero.png");
    Log_Capture log;
    // No separator conversion here: the "\\" path names nothing.
    std::string_view paths[] = {"ART/HERO.PNG", "art\\hero.png", "missing.txt"};
    // The explicit span selects the overload that takes paths. Each path that cannot be found is
    // logged and left out, and the rest go on.
    kiv_client_queue_shelf_remove(c, "", 2, std::span<const std::string_view>(paths));
    EXPECT_TRUE(log.contains("Tried to remove change from shelf 2 for 'missing.txt' but couldn't find its asset id"));
    ASSERT_EQ(c->request_queue.requests.size(), 1u);
    EXPECT_EQ(c->request_queue.requests[0].data.shelf_remove.asset_ids, Array<u32>{hero});
    // Empties the queue, so that the last check shows the following call added nothing.
    run();
    // When no path at all leads to an asset, no entry is queued, instead of one with an empty
    // list.
    std::string_view none[] = {"missing.txt"};
    kiv_client_queue_shelf_remove(c, "", 2, std::span<const std::string_view>(none));
    EXPECT_TRUE(
        log.contains("Failed to remove changes from shelf 2, couldn't figure out any of the relative paths passed"));
    EXPECT_TRUE(c->request_queue.requests.empty());
}

}  // namespace
