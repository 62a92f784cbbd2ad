// Shelve and commit of a whole client against a real kiv server: what the
// server stores after a commit is exactly the workspace's content, a stale
// shelf is shelved again before it is committed, and a dropped connection or
// a file changed during its upload ends the commit without committing a mix.
// A second workspace reads the committed changelist back from the server.
#include <functional>
#include <gtest/gtest.h>
#include <iostream>

#include "app/Kiv_App.h"
#include "app/Kiv_Main_Loop.h"
#include "client/Kiv_Client.h"
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Revision.h"
#include "src/server/server_world.h"
#include "util/Kiv_Secret.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_File_Tree.h"

#include "Kiv_Test_Server.h"
#include "Kiv_Test_Ws.h"
#include "client_fixture.h"
#include "test_support.h"
#include "two_workspaces.h"
#include "ws_fixture.h"

namespace {

struct Client_Commit : Two_Workspaces {
    // The content the server stores for each path at a shelf, decoded from
    // its chunks as a download delivers it.
    Table<std::string, std::string> stored(Kiv_Shelf_Id shelf, std::initializer_list<std::string_view> paths) {
        Kiv_Project *p = kiv_client_get_project(a.c);
        Array<u32> ids;
        for (std::string_view path : paths) ids.push_back(kiv_project_get_asset_id(p, path, false));
        Table<u32, std::string> by_id = world_download(ada, shelf, ids);
        Table<std::string, std::string> out;
        size_t i = 0;
        for (std::string_view path : paths) {
            Array<u8> content = world_decode(by_id[ids[i++]]);
            out[std::string(path)] = std::string(content.begin(), content.end());
        }
        return out;
    }
    // The committed changelist as the second workspace learns it from the server.
    Kiv_Changelist *seen_by_b(u32 cl_id) {
        kiv_client_queue_project_sync(b.c, 0);
        EXPECT_TRUE(b.step_until([&] {
            Kiv_Changelist *cl = kiv_project_get_cl(kiv_client_get_project(b.c), cl_id);
            return b.settled() && cl && cl->state == Kiv_Changelist_State::COMMITTED;
        })) << log.all();
        return kiv_project_get_cl(kiv_client_get_project(b.c), cl_id);
    }
    // The shelf a commit sends, caught when its COMMIT goes out.
    Kiv_Shelf_Id commit_and_catch_shelf(Ws &ws, std::string_view comment) {
        Kiv_Shelf_Id shelf;
        kiv_client_queue_commit(ws.c, 0, comment, true, 0, KIV_NO_TIME);
        EXPECT_TRUE(ws.step_until([&] {
            for (Kiv_Workspace_Changelist &cl : ws.c->workspace->ws_changelists)
                if (cl.state == Kiv_Workspace_Changelist_State::COMMITTING) shelf = cl.shelf_id;
            return ws.settled();
        })) << ws.why_not_settled();
        return shelf;
    }
};

std::string change_text(const Kiv_Changelist_Revision &rev) {
    std::string out;
    for (const Kiv_Asset_Change &ch : rev.changes) out += sprint("%:% ", ch.asset_id, ch.type);
    return out;
}

TEST_F(Client_Commit, AddModifyRenameAndDeleteCommitExactlyTheWorkspaceContent) {
    const std::string big = bytes_of(200000, 1), small = bytes_of(1000, 2), gone = bytes_of(10, 3);
    a.put("art/hero.png", big);
    a.put("readme.txt", small);
    a.put("old.txt", gone);
    a.put("empty.txt", "");
    ASSERT_TRUE(a.reconcile());
    Kiv_Shelf_Id first = commit_and_catch_shelf(a, "first");
    ASSERT_EQ(a.committed(), 1u) << log.all();
    ASSERT_NE(first.cl_id, 0u);
    Table<std::string, std::string> got = stored(first, {"art/hero.png", "readme.txt", "old.txt"});
    EXPECT_TRUE(got["art/hero.png"] == big);
    EXPECT_TRUE(got["readme.txt"] == small);
    EXPECT_TRUE(got["old.txt"] == gone);
    EXPECT_TRUE(a.no_file_busy());

    // The next changelist modifies, renames (old.txt to new.txt) and deletes.
    const std::string changed = bytes_of(70000, 4);
    a.put("readme.txt", changed);
    ASSERT_TRUE(move_file(a.path("old.txt"), a.path("new.txt"), false));
    ASSERT_TRUE(delete_file(a.path("empty.txt")));
    ASSERT_TRUE(a.reconcile());
    Kiv_Shelf_Id second = commit_and_catch_shelf(a, "second");
    ASSERT_EQ(a.committed(), 2u) << log.all();
    got = stored(second, {"readme.txt", "new.txt"});
    EXPECT_TRUE(got["readme.txt"] == changed);
    EXPECT_TRUE(got["new.txt"] == gone);

    Kiv_Project *p = kiv_client_get_project(a.c);
    const u32 readme = kiv_project_get_asset_id(p, "readme.txt", false);
    const u32 old_id = kiv_project_get_asset_id(p, "old.txt", false);
    const u32 new_id = kiv_project_get_asset_id(p, "new.txt", false);
    const u32 empty = kiv_project_get_asset_id(p, "empty.txt", false);
    Kiv_Changelist *cl = seen_by_b(a.committed());
    ASSERT_NE(cl, nullptr);
    // Exactly the four changes of the changelist, nothing of the first one.
    Table<u32, Kiv_Asset_Change_Type> want = {{readme, Kiv_Asset_Change_Type::MOD},
                                              {new_id, Kiv_Asset_Change_Type::ADD},
                                              {old_id, Kiv_Asset_Change_Type::DEL},
                                              {empty, Kiv_Asset_Change_Type::DEL}};
    Table<u32, Kiv_Asset_Change_Type> have;
    for (const Kiv_Asset_Change &ch : cl->committed_revision.changes) have[ch.asset_id] = ch.type;
    EXPECT_EQ(have, want) << change_text(cl->committed_revision);
    EXPECT_EQ(cl->committed_revision.comment, "second");
    // The committed files left every changelist.
    EXPECT_TRUE(a.no_file_busy());
    for (Kiv_Workspace_Changelist &left : a.c->workspace->ws_changelists)
        for (Flat_Array_Locator id : left.files)
            ADD_FAILURE() << left.id << " holds " << kiv_ws_file_get(a.c->workspace, id)->relative_path;
}

TEST_F(Client_Commit, AStaleShelfIsShelvedAgainAndOnlyTheChangelistsFilesAreCommitted) {
    a.put("kept.txt", "first words");
    a.put("moved_out.txt", "not for this commit");
    ASSERT_TRUE(a.reconcile());
    Kiv_Workspace_Changelist *cl = a.default_cl();
    ASSERT_NE(cl, nullptr);
    ASSERT_EQ(cl->files.size(), 4u);  // with the .kiv_config and .kiv_ignore the first sync put in place
    cl->comment = "both";
    kiv_client_shelve(a.c, cl, Array<Flat_Array_Locator>(cl->files), {}, Kiv_Post_Shelve_Options{});
    ASSERT_TRUE(a.step_until([&] { return a.settled(); })) << log.all();
    cl = a.default_cl();
    ASSERT_EQ(cl->shelf_id.cl_revision, 1u) << log.all();
    const Kiv_Shelf_Id first = cl->shelf_id;

    // The shelf still holds moved_out.txt and the old words of kept.txt.
    a.put("kept.txt", "second words, longer");
    ASSERT_TRUE(a.reconcile());
    Kiv_Workspace_Changelist *other = kiv_workspace_create_changelist(a.c->workspace, false);
    const s32 other_id = other->id;
    kiv_workspace_move_to_changelist(a.c->workspace, other, a.file("moved_out.txt"), true);

    Kiv_Shelf_Id committed = commit_and_catch_shelf(a, "");
    ASSERT_NE(a.committed(), 0u) << log.all();
    // Shelved again first: the new file left behind needs a shelf without it.
    EXPECT_FALSE(committed.cl_id == first.cl_id && committed.cl_revision == first.cl_revision);
    EXPECT_TRUE(stored(committed, {"kept.txt"})["kept.txt"] == "second words, longer");

    Kiv_Changelist *seen = seen_by_b(a.committed());
    ASSERT_NE(seen, nullptr);
    Kiv_Project *p = kiv_client_get_project(a.c);
    Table<u32, bool> have;
    for (const Kiv_Asset_Change &ch : seen->committed_revision.changes) have[ch.asset_id] = true;
    const Table<u32, bool> want = {{kiv_project_get_asset_id(p, "kept.txt", false), true},
                                   {kiv_project_get_asset_id(p, ".kiv_config", false), true},
                                   {kiv_project_get_asset_id(p, ".kiv_ignore", false), true}};
    EXPECT_EQ(have, want) << change_text(seen->committed_revision);
    EXPECT_EQ(seen->committed_revision.comment, "both");
    // The file moved out is still waiting in its own changelist.
    Kiv_Workspace_Changelist *left = kiv_workspace_find_changelist(a.c->workspace, other_id);
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->files.size(), 1u);
}

TEST_F(Client_Commit, AChangeOfAKnownAssetLeftInTheShelfIsTakenOutBeforeTheCommit) {
    a.put("x.txt", "x one");
    a.put("y.txt", "y one");
    ASSERT_TRUE(a.reconcile());
    ASSERT_TRUE(a.commit("base"));
    ASSERT_EQ(a.committed(), 1u) << log.all();

    a.put("x.txt", "x two");
    a.put("y.txt", "y two");
    ASSERT_TRUE(a.reconcile());
    Kiv_Workspace_Changelist *cl = a.default_cl();
    ASSERT_NE(cl, nullptr);
    kiv_client_shelve(a.c, cl, Array<Flat_Array_Locator>(cl->files), {}, Kiv_Post_Shelve_Options{});
    ASSERT_TRUE(a.step_until([&] { return a.settled(); })) << log.all();
    const Kiv_Shelf_Id first = a.default_cl()->shelf_id;
    ASSERT_EQ(first.cl_revision, 1u) << log.all();
    Kiv_Workspace_Changelist *other = kiv_workspace_create_changelist(a.c->workspace, false);
    kiv_workspace_move_to_changelist(a.c->workspace, other, a.file("y.txt"), true);

    Kiv_Shelf_Id committed = commit_and_catch_shelf(a, "only x");
    ASSERT_EQ(a.committed(), 2u) << log.all();
    EXPECT_EQ(committed.cl_id, first.cl_id);
    EXPECT_EQ(committed.cl_revision, 2u);  // the same changelist, shelved again without y.txt
    Kiv_Changelist *seen = seen_by_b(a.committed());
    ASSERT_NE(seen, nullptr);
    Kiv_Project *p = kiv_client_get_project(a.c);
    ASSERT_EQ(seen->committed_revision.changes.size(), 1u) << change_text(seen->committed_revision);
    EXPECT_EQ(seen->committed_revision.changes[0].asset_id, kiv_project_get_asset_id(p, "x.txt", false));
    EXPECT_TRUE(stored(committed, {"x.txt"})["x.txt"] == "x two");
}

TEST_F(Client_Commit, ACommentLongerThanAShelveSendsIsCommittedCutAndTheCommitEnds) {
    a.put("notes.txt", "long story");
    ASSERT_TRUE(a.reconcile());
    const std::string comment(40000, 'c');
    ASSERT_TRUE(a.commit(comment)) << a.why_not_settled();
    ASSERT_EQ(a.committed(), 1u) << log.all();
    Kiv_Changelist *seen = seen_by_b(a.committed());
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->committed_revision.comment, comment.substr(0, 32768));
}

TEST_F(Client_Commit, ADroppedConnectionEndsTheCommitWithAnErrorAndARetryCommits) {
    const std::string big = bytes_of(1000000, 7);
    a.put("big.bin", big);
    ASSERT_TRUE(a.reconcile());
    kiv_client_queue_commit(a.c, 0, "big", true, 0, KIV_NO_TIME);
    ASSERT_TRUE(a.step_until([&] {
        Array<Kiv_Changelist_Shelve> &s = a.c->shelves_in_progress;
        return !s.empty() && s[0].state == Kiv_Changelist_Shelve_State::UPLOADING && s[0].bytes_sent > 0;
    })) << log.all();
    ASSERT_LT(a.c->shelves_in_progress[0].bytes_sent, (s64)big.size());
    const s64 failed_before = a.c->request_queue.num_failed;
    kiv_client_disconnect(a.c);
    a.step();
    EXPECT_TRUE(a.no_file_busy());
    EXPECT_GT(a.c->request_queue.num_failed, failed_before);
    EXPECT_EQ(a.committed(), 0u);
    EXPECT_NE(log.all().find("The connection was lost while shelving workspace changelist"), std::string::npos)
        << log.all();

    kiv_client_connect(a.c);
    ASSERT_TRUE(a.log_in()) << log.all();
    Kiv_Shelf_Id shelf = commit_and_catch_shelf(a, "");
    ASSERT_EQ(a.committed(), 1u) << log.all();
    EXPECT_TRUE(stored(shelf, {"big.bin"})["big.bin"] == big);
}

TEST_F(Client_Commit, AFileChangedDuringItsUploadAbortsTheShelveAndNothingIsCommitted) {
    a.put("song.wav", bytes_of(600000, 9));
    ASSERT_TRUE(a.reconcile());
    kiv_client_queue_commit(a.c, 0, "song", true, 0, KIV_NO_TIME);
    ASSERT_TRUE(a.step_until([&] {
        Kiv_Workspace_File *f = a.file("song.wav");
        return f && f->state == File_State::UPLOADING;
    })) << log.all();
    const std::string edited = bytes_of(600000, 10);
    a.put("song.wav", edited);
    kiv_client_request_reconcile(&a.c->ws, Kiv_Reconcile_Path{a.path("song.wav"), File_Change_Events::MODIFIED});
    EXPECT_TRUE(a.no_file_busy());
    EXPECT_NE(log.all().find("song.wav was being shelved and was changed, will abort shelve"), std::string::npos)
        << log.all();
    ASSERT_TRUE(a.step_until([&] { return a.settled(); })) << log.all();
    EXPECT_EQ(a.committed(), 0u);

    // Once the change is reconciled the commit sends the new content whole.
    ASSERT_TRUE(a.reconcile());
    Kiv_Shelf_Id shelf = commit_and_catch_shelf(a, "");
    ASSERT_EQ(a.committed(), 1u) << log.all();
    EXPECT_TRUE(stored(shelf, {"song.wav"})["song.wav"] == edited);
}

TEST_F(Client_Commit, ACommitWithNothingChangedEndsAtOnceAndAFailedCommitFreesItsFiles) {
    a.put("same.txt", "unchanged");
    ASSERT_TRUE(a.reconcile());
    ASSERT_TRUE(a.commit("one"));
    ASSERT_EQ(a.committed(), 1u) << log.all();

    // A changelist holding only an unchanged file has nothing to send.
    Kiv_Workspace_Changelist *cl = kiv_workspace_create_changelist(a.c->workspace, true);
    kiv_workspace_move_to_changelist(a.c->workspace, cl, a.file("same.txt"), true);
    const s64 failed_before = a.c->request_queue.num_failed;
    ASSERT_TRUE(a.commit("nothing"));
    EXPECT_EQ(a.committed(), 1u);
    EXPECT_GT(a.c->request_queue.num_failed, failed_before);
    EXPECT_NE(log.all().find("no file has changed"), std::string::npos) << log.all();
    EXPECT_TRUE(a.no_file_busy());

    // A commit the server refuses puts the changelist and its files back.
    a.put("same.txt", "changed now");
    ASSERT_TRUE(a.reconcile());
    cl = a.default_cl();
    ASSERT_NE(cl, nullptr);
    kiv_client_shelve(a.c, cl, Array<Flat_Array_Locator>(cl->files), {}, Kiv_Post_Shelve_Options{});
    ASSERT_TRUE(a.step_until([&] { return a.settled(); })) << log.all();
    cl = a.default_cl();
    ASSERT_EQ(cl->shelf_id.cl_revision, 1u);
    Kiv_Shelf_Id wrong = cl->shelf_id;
    wrong.cl_revision = 7;  // a revision the server does not have
    cl->shelf_id = wrong;
    kiv_client_commit(a.c, cl, true, 0, KIV_NO_TIME);
    EXPECT_EQ(a.default_cl()->state, Kiv_Workspace_Changelist_State::COMMITTING);
    ASSERT_TRUE(a.step_until([&] { return a.settled(); })) << log.all();
    EXPECT_NE(log.all().find("Cancelled commit of changelist"), std::string::npos) << log.all();
    EXPECT_TRUE(a.no_file_busy());
    EXPECT_EQ(a.committed(), 1u);
}

// An empty changelist (its files moved out, or dropped once they were
// unchanged again) says so and fails the run instead of ending as done.
TEST_F(Client_Commit, ACommitOfAnEmptyChangelistSaysSoAndFails) {
    kiv_workspace_create_changelist(a.c->workspace, true);
    ASSERT_TRUE(a.default_cl()->files.empty());
    const s64 failed_before = a.c->request_queue.num_failed;
    ASSERT_TRUE(a.commit("nothing"));
    EXPECT_EQ(a.c->request_queue.num_failed, failed_before + 1);
    EXPECT_NE(log.all().find("no file has changed"), std::string::npos) << log.all();
    EXPECT_EQ(a.committed(), 0u);
}

// Another client's new files take ids this one has not learned yet: its own
// new file's id lies ahead of the ids it knows, and the commit still
// uploads it.
TEST_F(Client_Commit, ANewFileCommitsWhileAnotherClientsNewIdsAreUnknownYet) {
    b.put("ben/first.txt", "ben's words");
    ASSERT_TRUE(b.reconcile());
    ASSERT_TRUE(b.commit("ben first"));
    ASSERT_EQ(b.committed(), 1u) << log.all();

    // Ben committed the default files both workspaces were given.
    ASSERT_TRUE(delete_file(a.path(".kiv_config")));
    ASSERT_TRUE(delete_file(a.path(".kiv_ignore")));
    const std::string mine = bytes_of(3000, 9);
    a.put("anna/mine.txt", mine);
    ASSERT_TRUE(a.reconcile());
    Kiv_Shelf_Id shelf = commit_and_catch_shelf(a, "anna first");
    EXPECT_EQ(log.all().find("does not exist, ignoring"), std::string::npos) << log.all();
    ASSERT_EQ(a.committed(), 2u) << log.all();
    EXPECT_TRUE(stored(shelf, {"anna/mine.txt"})["anna/mine.txt"] == mine);
    EXPECT_TRUE(a.no_file_busy());
}

}  // namespace
