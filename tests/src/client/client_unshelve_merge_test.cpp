// Unshelving and merging of whole clients against a real kiv server: one
// workspace brings in another's shelf byte for byte, keeping its own edits
// as conflicts; an unshelve never starts over a shelve, a reconcile or a
// dropped connection; and a branch takes changelists of another by cherry
// pick and by full merge, with the merges recorded for the next commit.
#include <algorithm>
#include <gtest/gtest.h>
#include <iostream>

#include "client/Kiv_Client_Get.h"
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Cl_Expression.h"
#include "repo/Kiv_Revision.h"
#include "src/server/server_world.h"
#include "util/Kiv_Secret.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Merge_Db.h"
#include "workspace/Kiv_Watcher.h"
#include "workspace/Kiv_Ws_Db_Read.h"
#include "workspace/Kiv_Ws_File_Tree.h"

#include "Kiv_Test_Server.h"
#include "Kiv_Test_Ws.h"
#include "client_fixture.h"
#include "two_workspaces.h"

namespace {

struct Client_Unshelve_Merge : Two_Workspaces {
    std::string read(Ws &ws, std::string_view relative) { return file_text(ws.path(relative)); }
    u32 asset(Ws &ws, std::string_view path) {
        return kiv_project_get_asset_id(kiv_client_get_project(ws.c), path, false);
    }
    // The workspace's project brought up to date, and the changelist's
    // revisions held locally.
    bool learn(Ws &ws, u32 cl_id) {
        kiv_client_queue_project_sync(ws.c, 0);
        if (!ws.step_until([&] { return ws.settled(); })) return false;
        (void)kiv_client_shelve_sync(ws.c, cl_id, Kiv_Post_Shelve_Options{});
        return ws.step_until([&] {
            Kiv_Project *p = kiv_client_get_project(ws.c);
            Kiv_Changelist *cl = kiv_project_get_cl(p, cl_id);
            return ws.settled() && cl && cl->num_revisions > 0;
        });
    }
    bool get_latest(Ws &ws) {
        if (!ws.reconcile()) return false;  // the get plans against a scanned tree
        kiv_client_queue_project_sync(ws.c, 0);
        if (!ws.step_until([&] { return ws.settled(); })) return false;
        kiv_client_queue_get(ws.c, ws.c->workspace->project_id, ws.c->workspace->branch_id, "latest");
        return ws.step_until([&] { return ws.settled(); });
    }
    Array<Kiv_Merge> merges_of(Ws &ws, std::string_view path) {
        std::span<const Kiv_Merge> m = kiv_client_get_merges(&ws.c->ws, ws.file(path));
        return Array<Kiv_Merge>(m.begin(), m.end());
    }
};

std::string merges_text(const Array<Kiv_Merge> &merges) {
    std::string out;
    for (const Kiv_Merge &m : merges) out += sprint("{%,%} ", m.cl_id, m.type);
    return out;
}

TEST_F(Client_Unshelve_Merge, AnotherWorkspacesShelfArrivesByteForByteAndLocalEditsStay) {
    a.put("art/big.bin", bytes_of(300000, 1));
    a.put("small.txt", "small");
    a.put("notes.txt", "notes one");
    ASSERT_TRUE(a.reconcile());
    ASSERT_TRUE(a.commit("base"));
    ASSERT_EQ(a.committed(), 1u) << log.all();
    ASSERT_TRUE(get_latest(b)) << log.all();
    ASSERT_EQ(read(b, "notes.txt"), "notes one");

    // The shelf modifies, adds, empties and deletes.
    const std::string big = bytes_of(250000, 2), added = bytes_of(5000, 3);
    a.put("art/big.bin", big);
    a.put("new/added.bin", added);
    a.put("blank.txt", "");
    a.put("notes.txt", "notes from anna");
    ASSERT_TRUE(delete_file(a.path("small.txt")));
    ASSERT_TRUE(a.reconcile());
    Kiv_Workspace_Changelist *cl = a.default_cl();
    ASSERT_NE(cl, nullptr);
    cl->comment = "work in progress";
    kiv_client_shelve(a.c, cl, Array<Flat_Array_Locator>(cl->files), {}, Kiv_Post_Shelve_Options{});
    ASSERT_TRUE(a.step_until([&] { return a.settled(); })) << log.all();
    const Kiv_Shelf_Id shelf = a.default_cl()->shelf_id;
    ASSERT_EQ(shelf.cl_revision, 1u) << log.all();

    // Ben's client watches its folder as the program does: what the
    // unshelve writes reaches the reconcile as the file system reports it.
    b.c->ws.root_file_watcher = nullptr;
    ASSERT_TRUE(kiv_client_start_watchers(b.c));
    // Ben's own edit of a file the shelf changes too.
    b.put("notes.txt", "notes from ben");
    ASSERT_TRUE(b.reconcile());
    ASSERT_TRUE(learn(b, shelf.cl_id)) << log.all();
    kiv_client_unshelve(b.c, shelf, {}, {});
    EXPECT_EQ(b.c->ws.state, Kiv_Client_State::GETTING) << log.all();
    ASSERT_TRUE(b.step_until([&] { return b.settled(); })) << log.all();

    EXPECT_TRUE(read(b, "art/big.bin") == big);
    EXPECT_TRUE(read(b, "new/added.bin") == added);
    EXPECT_EQ(read(b, "blank.txt"), "");
    EXPECT_FALSE(file_exists(b.path("small.txt")));
    EXPECT_EQ(read(b, "notes.txt"), "notes from ben");
    Kiv_Workspace_File *notes = b.file("notes.txt");
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(kiv_client_get_conflict(&b.c->ws, notes).state, Kiv_Conflict_State::NEEDS_RESOLVING);
    EXPECT_NE(log.all().find(sprint("Unshelve % succeeded", kiv_shelf_id_tprint(shelf))), std::string::npos)
        << log.all();
    // The workspace changelist linked to the shelf takes its revision and comment.
    Kiv_Workspace_Changelist *linked = nullptr;
    for (Kiv_Workspace_Changelist &w : b.c->workspace->ws_changelists)
        if (w.shelf_id.cl_id == shelf.cl_id) linked = &w;
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->shelf_id.cl_revision, shelf.cl_revision);
    EXPECT_EQ(linked->comment, "work in progress");
    // The files the unshelve wrote are in that changelist, those it added and
    // emptied too, and stay there over later scans.
    const s32 linked_id = linked->id;
    for (int scan = 1; scan <= 2; scan++) {
        ASSERT_TRUE(b.reconcile());
        for (const char *path : {"art/big.bin", "new/added.bin", "blank.txt"}) {
            Kiv_Workspace_File *f = b.file(path);
            ASSERT_NE(f, nullptr) << path;
            EXPECT_EQ(f->transient_data.ws_cl_id, linked_id) << path << " after scan " << scan;
        }
    }

    // A filter naming only files outside the shelf fetches nothing.
    const u64 requests = b.c->last_request_id;
    const u32 outside = asset(b, ".kiv_config");
    kiv_client_unshelve(b.c, shelf, {}, std::span<const u32>(&outside, 1));
    EXPECT_EQ(b.c->last_request_id, requests);
    EXPECT_NE(log.all().find("but not of them belong to this shelf"), std::string::npos) << log.all();
    kiv_ws_client_stop_watchers(&b.c->ws);
}

TEST_F(Client_Unshelve_Merge, UnshelveStartsOnlyWhereAGetMay) {
    a.put("shared.txt", "from anna");
    ASSERT_TRUE(a.reconcile());
    Kiv_Workspace_Changelist *cl = a.default_cl();
    ASSERT_NE(cl, nullptr);
    kiv_client_shelve(a.c, cl, Array<Flat_Array_Locator>(cl->files), {}, Kiv_Post_Shelve_Options{});
    ASSERT_TRUE(a.step_until([&] { return a.settled(); })) << log.all();
    const Kiv_Shelf_Id shelf = a.default_cl()->shelf_id;
    ASSERT_EQ(shelf.cl_revision, 1u) << log.all();
    ASSERT_TRUE(learn(b, shelf.cl_id)) << log.all();

    struct Case {
        const char *name;
        std::function<void(Ws &)> start;  // puts the client where it is refused
        Kiv_Client_State state;
    };
    const Case cases[] = {
        {"shelving",
         [](Ws &w) {
             w.put("mine.txt", "ben's file");
             ASSERT_TRUE(w.reconcile());
             Kiv_Workspace_Changelist *own = w.default_cl();
             ASSERT_NE(own, nullptr);
             kiv_client_shelve(w.c, own, Array<Flat_Array_Locator>(own->files), {}, Kiv_Post_Shelve_Options{});
         },
         Kiv_Client_State::SHELVING},
        {"reconciling",
         [](Ws &w) {
             w.c->ws.reconcile_request.type = Kiv_Reconcile_Type::FULL;
             kiv_client_reconcile(&w.c->ws);
         },
         Kiv_Client_State::RECONCILING},
        {"disconnected", [](Ws &w) { kiv_client_disconnect(w.c); }, Kiv_Client_State::IDLE},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        k.start(b);
        ASSERT_EQ(b.c->ws.state, k.state) << log.all();
        const u64 requests = b.c->last_request_id;
        kiv_client_unshelve(b.c, shelf, {}, {});
        EXPECT_EQ(b.c->ws.state, k.state);
        EXPECT_EQ(b.c->get.state, Kiv_Changelist_Get_State::NONE);
        EXPECT_EQ(b.c->last_request_id, requests);
        if (k.state == Kiv_Client_State::RECONCILING) {
            app->tick_deadline = 0;  // outside a tick: the reconcile runs to its end
            ASSERT_TRUE(finish_reconcile(&b.c->ws));
        }
        if (b.c->connection->state != Kiv_Connection_State::AUTHENTICATED) {
            kiv_client_connect(b.c);
            ASSERT_TRUE(b.log_in()) << log.all();
        }
        ASSERT_TRUE(b.step_until([&] { return b.settled(); })) << b.why_not_settled() << log.all();
    }
    EXPECT_FALSE(file_exists(b.path("shared.txt")));
    // Once idle again it goes ahead.
    kiv_client_unshelve(b.c, shelf, {}, {});
    ASSERT_TRUE(b.step_until([&] { return b.settled(); })) << log.all();
    EXPECT_EQ(read(b, "shared.txt"), "from anna");
}

TEST_F(Client_Unshelve_Merge, ACherryPickAndAFullMergeBringTheOtherBranchAndRecordTheMerges) {
    a.put("a.txt", "a1");
    a.put("b.txt", "b1");
    a.put("c.txt", "c1");
    a.put("e.txt", "e1");
    ASSERT_TRUE(a.reconcile());
    ASSERT_TRUE(a.commit("base"));
    const u32 base = a.committed();
    ASSERT_NE(base, 0u) << log.all();

    // Ben works on feature, made from the base.
    Kiv_Command_Request add = world_request(Kiv_Command_Type::BRANCH_ADD);
    add.data.branch_add.project_id = b.c->workspace->project_id;
    add.data.branch_add.name = "feature";
    add.data.branch_add.root_cl_id = base;
    ASSERT_EQ(ada.send(add).error, Kiv_Command_Error::NONE);
    ASSERT_TRUE(b.step_until([&] {
        return b.settled() && kiv_project_get_branch(kiv_client_get_project(b.c), "feature");
    })) << log.all();
    kiv_client_queue_switch_branch(b.c, "1", "feature");
    ASSERT_TRUE(b.step_until([&] { return b.settled(); })) << log.all();
    ASSERT_EQ(kiv_client_get_branch(b.c).branch->data.name, "feature");
    ASSERT_TRUE(get_latest(b)) << log.all();
    ASSERT_EQ(read(b, "a.txt"), "a1");

    // Main goes on: 2 changes a and e, 3 changes a and b and adds d, 4 changes c.
    a.put("a.txt", "a2");
    a.put("e.txt", "e2");
    ASSERT_TRUE(a.reconcile());
    ASSERT_TRUE(a.commit("two"));
    const u32 two = a.committed();
    a.put("a.txt", "a3");
    a.put("b.txt", "b3");
    a.put("d.txt", "d3");
    ASSERT_TRUE(a.reconcile());
    ASSERT_TRUE(a.commit("three"));
    const u32 three = a.committed();
    a.put("c.txt", "c4");
    ASSERT_TRUE(a.reconcile());
    ASSERT_TRUE(a.commit("four"));
    const u32 four = a.committed();
    ASSERT_TRUE(four > three && three > two && two > base) << log.all();
    ASSERT_TRUE(learn(b, four)) << log.all();

    // Not mergeable: no id or an unknown one.
    EXPECT_FALSE(kiv_client_can_merge(b.c, 0));
    EXPECT_FALSE(kiv_client_can_merge(b.c, 999));
    EXPECT_TRUE(kiv_client_can_merge(b.c, three));

    kiv_client_merge(b.c, three, true);
    ASSERT_TRUE(b.step_until([&] { return b.settled(); })) << log.all();
    EXPECT_NE(log.all().find("Merge (Cherry Picked) succeeded"), std::string::npos) << log.all();
    EXPECT_EQ(read(b, "a.txt"), "a3");
    EXPECT_EQ(read(b, "b.txt"), "b3");
    EXPECT_EQ(read(b, "d.txt"), "d3");
    EXPECT_EQ(read(b, "c.txt"), "c1");
    EXPECT_EQ(read(b, "e.txt"), "e1");
    ASSERT_TRUE(b.reconcile());
    for (const char *path : {"a.txt", "b.txt", "d.txt"}) {
        Array<Kiv_Merge> m = merges_of(b, path);
        ASSERT_EQ(m.size(), 1u) << path << ": " << merges_text(m);
        EXPECT_EQ(m[0].cl_id, three);
        EXPECT_EQ(m[0].type, Kiv_Merge_Type::CHERRY_PICK);
    }
    EXPECT_TRUE(merges_of(b, "c.txt").empty());

    // The cherry pick is committed on feature with its merge, and feature brought to it.
    ASSERT_TRUE(b.commit("picked three"));
    const u32 picked = b.committed();
    ASSERT_GT(picked, four) << log.all();
    ASSERT_TRUE(get_latest(b)) << log.all();
    ASSERT_EQ(b.c->workspace->current_cl_id, picked);
    Kiv_Changelist *picked_cl = kiv_project_get_cl(kiv_client_get_project(b.c), picked);
    ASSERT_NE(picked_cl, nullptr);
    ASSERT_EQ(picked_cl->committed_revision.merges.size(), 1u);
    EXPECT_EQ(picked_cl->committed_revision.merges[0].cl_id, three);

    // A full merge up to four: four and two, not the picked three, and no
    // older revision of what three brought. A file edited here waits as a
    // conflict with the incoming revision; one only main changed since the
    // branches parted is written.
    b.put("e.txt", "e by ben");
    ASSERT_TRUE(b.reconcile());
    kiv_client_merge(b.c, four, false);
    ASSERT_TRUE(b.step_until([&] { return b.settled(); })) << log.all();
    EXPECT_NE(log.all().find("Merge succeeded"), std::string::npos) << log.all();
    EXPECT_EQ(read(b, "a.txt"), "a3");
    EXPECT_EQ(read(b, "b.txt"), "b3");
    EXPECT_EQ(read(b, "c.txt"), "c4");
    EXPECT_EQ(read(b, "e.txt"), "e by ben");
    ASSERT_TRUE(b.reconcile());
    for (const char *path : {"a.txt", "c.txt"})
        EXPECT_EQ(kiv_client_get_conflict(&b.c->ws, b.file(path)).state, Kiv_Conflict_State::NONE) << path;
    Kiv_Conflict edited = kiv_client_get_conflict(&b.c->ws, b.file("e.txt"));
    EXPECT_EQ(edited.state, Kiv_Conflict_State::NEEDS_RESOLVING);
    EXPECT_EQ(edited.remote_shelf_id.cl_id, two);
    const struct {
        const char *path;
        u32 cl_id;
    } want[] = {{"c.txt", four}, {"e.txt", two}};
    for (const auto &w : want) {
        Array<Kiv_Merge> m = merges_of(b, w.path);
        ASSERT_EQ(m.size(), 1u) << w.path << ": " << merges_text(m);
        EXPECT_EQ(m[0].cl_id, w.cl_id) << w.path;
        EXPECT_EQ(m[0].type, Kiv_Merge_Type::FULL) << w.path;
    }
    EXPECT_TRUE(merges_of(b, "a.txt").empty()) << merges_text(merges_of(b, "a.txt"));
    // The records are on disk for the next shelve.
    Kiv_Merge_Db reread;
    kiv_merge_db_load(&reread, kiv_ws_db_folder(b.c->workspace));
    EXPECT_FALSE(reread.load_failed);
    EXPECT_EQ(reread.merges.size(), 2u);
}

// A merged file this workspace has not changed: written when the merged
// history reaches the revision held here (the branches' common ancestor, or a
// changelist that merged it before), a conflict when the histories never meet
// and the contents differ.
TEST_F(Client_Unshelve_Merge, AnUnchangedFileMergesWhenTheHistoriesMeetAndConflictsWhenTheyDoNot) {
    a.put("c.txt", "c1");
    a.put("m.txt", "m1");
    ASSERT_TRUE(a.reconcile());
    ASSERT_TRUE(a.commit("base"));
    const u32 base = a.committed();
    ASSERT_NE(base, 0u) << log.all();

    Kiv_Command_Request add = world_request(Kiv_Command_Type::BRANCH_ADD);
    add.data.branch_add.project_id = b.c->workspace->project_id;
    add.data.branch_add.name = "feature";
    add.data.branch_add.root_cl_id = base;
    ASSERT_EQ(ada.send(add).error, Kiv_Command_Error::NONE);
    ASSERT_TRUE(b.step_until([&] {
        return b.settled() && kiv_project_get_branch(kiv_client_get_project(b.c), "feature");
    })) << log.all();
    kiv_client_queue_switch_branch(b.c, "1", "feature");
    ASSERT_TRUE(b.step_until([&] { return b.settled(); })) << log.all();
    ASSERT_TRUE(get_latest(b)) << log.all();

    // Feature edits m and adds its own g.
    b.put("m.txt", "m from feature");
    ASSERT_TRUE(b.reconcile());
    ASSERT_TRUE(b.commit("feature m"));
    const u32 feature_m = b.committed();
    b.put("g.txt", "g from feature");
    ASSERT_TRUE(b.reconcile());
    ASSERT_TRUE(b.commit("feature g"));
    ASSERT_GT(b.committed(), feature_m) << log.all();

    // Main takes feature's m (the branches' base is the common ancestor),
    // then changes m again, adds its own g twice over and changes c.
    ASSERT_TRUE(learn(a, feature_m)) << log.all();
    kiv_client_merge(a.c, feature_m, true);
    ASSERT_TRUE(a.step_until([&] { return a.settled(); })) << log.all();
    EXPECT_EQ(read(a, "m.txt"), "m from feature");
    EXPECT_TRUE(
        log.contains(sprint("Merging m.txt there's no conflict, found common ancestor in %", kiv_cl_id_tprint(base))))
        << log.all();
    ASSERT_TRUE(a.reconcile());
    ASSERT_TRUE(a.commit("took feature m"));
    u32 g_two = 0;
    for (auto [path, text] : {std::pair{"m.txt", "m from main"}, std::pair{"g.txt", "g one"},
                              std::pair{"g.txt", "g two"}, std::pair{"c.txt", "c2"}}) {
        a.put(path, text);
        ASSERT_TRUE(a.reconcile());
        ASSERT_TRUE(a.commit(text)) << log.all();
        if (std::string_view(text) == "g two") g_two = a.committed();
    }
    const u32 last = a.committed();
    ASSERT_EQ(asset(a, "g.txt"), asset(b, "g.txt"));

    ASSERT_TRUE(learn(b, last)) << log.all();
    kiv_client_merge(b.c, last, false);
    ASSERT_TRUE(b.step_until([&] { return b.settled(); })) << log.all();
    ASSERT_TRUE(b.reconcile());
    const struct {
        const char *path, *text;
        Kiv_Conflict_State conflict;
        std::string logged;
    } want[] = {
        {"c.txt", "c2", Kiv_Conflict_State::NONE,
         sprint("Merging c.txt there's no conflict, found common ancestor in %", kiv_cl_id_tprint(base))},
        {"m.txt", "m from main", Kiv_Conflict_State::NONE,
         sprint("Merging m.txt there's no conflict, it was already merged in %", kiv_cl_id_tprint(feature_m))},
        {"g.txt", "g from feature", Kiv_Conflict_State::NEEDS_RESOLVING, "Merging g.txt has conflict!"},
    };
    for (const auto &w : want) {
        SCOPED_TRACE(w.path);
        EXPECT_EQ(read(b, w.path), w.text);
        Kiv_Conflict k = kiv_client_get_conflict(&b.c->ws, b.file(w.path));
        EXPECT_EQ(k.state, w.conflict);
        if (w.conflict != Kiv_Conflict_State::NONE) {
            EXPECT_EQ(k.remote_shelf_id.cl_id, g_two);
        }
        EXPECT_TRUE(log.contains(w.logged)) << log.all();
    }
}

// A queued get goes on for the queued request that started it: its record
// and every request its stages send carry that request's id.
TEST_F(Client_Unshelve_Merge, AQueuedGetsRequestsCarryTheIdOfTheRequestThatStartedIt) {
    a.put("one.bin", bytes_of(40000, 5));
    a.put("two.bin", bytes_of(30000, 6));
    ASSERT_TRUE(a.reconcile());
    ASSERT_TRUE(a.commit("two files"));
    ASSERT_TRUE(b.reconcile());
    kiv_client_queue_project_sync(b.c, 0);
    ASSERT_TRUE(b.step_until([&] { return b.settled(); })) << log.all();

    kiv_client_queue_get(b.c, b.c->workspace->project_id, b.c->workspace->branch_id, "latest");
    const u64 queued = b.c->request_queue.requests.back().id;
    Array<Kiv_Command_Type> seen;
    s64 get_steps = 0;
    ASSERT_TRUE(b.step_until([&] {
        Queue<Kiv_Command_Request> &ring = b.c->connection->requests;
        for (s64 i = 0; i < ring.count; i++) {
            const Kiv_Command_Request &r = *get(&ring, i);
            if (r.type != Kiv_Command_Type::GET_BEGIN && r.type != Kiv_Command_Type::GET_UPDATE &&
                r.type != Kiv_Command_Type::DOWNLOAD_ASSETS)
                continue;
            EXPECT_EQ(r.client_request_id, queued) << enum_name(r.type);
            if (std::find(seen.begin(), seen.end(), r.type) == seen.end()) seen.push_back(r.type);
        }
        // A request answered inside one step is never seen in the ring: the
        // ring shows those still waiting, the record the get's own id.
        const Kiv_Changelist_Get &g = b.c->get;
        if (g.state != Kiv_Changelist_Get_State::NONE) {
            EXPECT_EQ(g.client_request_id, queued);
            get_steps++;
        }
        return b.settled();
    })) << log.all();
    EXPECT_EQ(read(b, "one.bin"), bytes_of(40000, 5));
    EXPECT_GT(get_steps, 0);
    EXPECT_FALSE(seen.empty());
}

// A workspace that has never been scanned scans itself before its first
// queued get plans, to the end, however short the ticks it runs in.
TEST_F(Client_Unshelve_Merge, AFirstQueuedGetOfANeverScannedWorkspaceScansAndGetsUnderShortTicks) {
    a.put("art/one.bin", bytes_of(20000, 8));
    ASSERT_TRUE(a.reconcile());
    ASSERT_TRUE(a.commit("one"));
    b.put("local.txt", "ben's own file");
    ASSERT_FALSE(kiv_ws_file_db_has_tree(&b.c->workspace->ws_file_db));
    kiv_client_queue_project_sync(b.c, 0);
    kiv_client_queue_get(b.c, b.c->workspace->project_id, b.c->workspace->branch_id, "latest");
    ASSERT_TRUE(b.step_until([&] { return b.settled(); })) << b.why_not_settled() << log.all();
    EXPECT_FALSE(log.contains("Cannot Get, state: RECONCILING")) << log.all();
    EXPECT_EQ(b.c->request_queue.num_failed, 0) << log.all();
    EXPECT_EQ(read(b, "art/one.bin"), bytes_of(20000, 8));
    EXPECT_EQ(read(b, "local.txt"), "ben's own file");
    EXPECT_EQ(b.c->workspace->current_cl_id, a.committed());
}

}  // namespace
