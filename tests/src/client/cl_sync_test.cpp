// The committed changelist sync and the administration senders of a client
// without a server: answers are fed in as the server sends them, and the
// requests a sender makes are read back from what the client kept to send.
#include <gtest/gtest.h>

#include "Platform/Platform_Save_Writer.h"
#include "app/Kiv_App.h"
#include "app/Kiv_Main_Loop.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Answers.h"
#include "net/Kiv_Network.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Revision.h"
#include "util/Kiv_Secret.h"

#include "client_fixture.h"
#include "test_support.h"

namespace {

using S = Kiv_Stable_State;

// Project 1 "game" with branch 1 "dev" and committed changelists 1..n in a
// row, the workspace on that branch.
struct Cl_Sync : ::testing::Test {
    Kiv_Client *c = nullptr;

    // Builds the project by feeding in admin actions, as an admin log answer would, so no
    // connection is needed. The project has to come before the branch that names it.
    void SetUp() override {
        std::string folder = make_test_folder();
        ASSERT_TRUE(use_test_app_data(folder));
        ASSERT_TRUE(make_directory_recursive(folder + "ws/"));
        c = kiv_client_create_from_workspace(folder + "ws/", Kiv_Logger_Output::NONE, false, true);
        ASSERT_NE(c, nullptr);
        Array<Kiv_Admin_Action> actions(2);
        actions[0].type = Kiv_Admin_Action_Type::PROJECT_ADD;
        actions[0].data.project_add.id = 1;
        actions[0].data.project_add.name = "game";
        actions[1].type = Kiv_Admin_Action_Type::BRANCH_ADD;
        actions[1].data.branch_add.project_id = 1;
        actions[1].data.branch_add.branch_data.id = 1;
        actions[1].data.branch_add.branch_data.name = "dev";
        kiv_client_process_admin_actions(c, actions);
        // Query answers are taken for the workspace's project, so the workspace has to stand in
        // project 1 for them to count.
        kiv_workspace_set_place(c->workspace, 1, 1);
        ASSERT_NE(project(), nullptr);
    }
    void TearDown() override { kiv_client_destroy(c, false); }

    Kiv_Project *project() { return kiv_client_get_project(c, 1); }
    Kiv_Branch *branch() { return kiv_client_get_branch(c, 1, 1).branch; }

    // Ids start at 1, so changelist id takes states[id - 1]. Both the index entry and the full
    // changelist are added, since a sync changes both. An ASSERT that fails in here leaves just
    // this helper.
    void commit_chain(std::span<const S> states) {
        for (u32 id = 1; id <= states.size(); id++) {
            Kiv_Changelist_Entry e;
            e.cl_id = id;
            e.branch_id = 1;
            e.owner_id = 1;
            e.stable_state = states[id - 1];
            // Links back to the changelist before: 3 points to 2, and 1 gets 0, the end of the
            // chain. With a single branch, the branch's chain and the project's are the same.
            e.prev_committed_cl_id = id - 1;
            e.commit_id = id;
            e.project_prev_committed_cl_id = id - 1;
            e.project_commit_id = id;
            ASSERT_TRUE(kiv_project_add_cl_entry(project(), e));
            Kiv_Changelist cl;
            cl.id = id;
            cl.branch_id = 1;
            cl.owner = 1;
            cl.state = Kiv_Changelist_State::COMMITTED;
            cl.num_revisions = 1;
            cl.committed_revision.revision = 1;
            // A marker text: tests that expect nothing to be stored check that the comment is
            // still "old".
            cl.committed_revision.comment = "old";
            kiv_project_add_cl(project(), std::move(cl));
        }
    }

    // Puts a request in the connection's ring as if it had been sent.
    u64 waiting(Kiv_Command_Request r) {
        // An answer finds its request by this id, so it has to be unique and is returned for the
        // response to use. The request goes straight into the ring and nothing is sent.
        r.id = ++c->last_request_id;
        EXPECT_NE(push(&c->connection->requests, std::move(r)), nullptr);
        return c->last_request_id;
    }
    u64 waiting_sync(u32 cl_id) {
        Kiv_Command_Request r;
        r.type = Kiv_Command_Type::SYNC_COMMITTED_CL;
        r.data.sync_committed_cl.project_id = 1;
        r.data.sync_committed_cl.cl_id = cl_id;
        return waiting(std::move(r));
    }
    // Passes one answer to the client's handler. While finished is false the request stays in the
    // ring and further answers may follow under the same id; the last one has to set it.
    void answer_sync(u64 id, S state, bool finished, std::string comment = "", Array<Kiv_Build_Flag_Entry> flags = {}) {
        Kiv_Command_Response r;
        r.request_id = id;
        r.type = Kiv_Command_Type::SYNC_COMMITTED_CL;
        Kiv_Sync_Committed_Cl_Response &s = r.data.sync_committed_cl;
        // Fixed values that differ from what commit_chain stores, so that finding them later
        // proves they came from the answer. The same goes for user 7 below.
        s.edit_time = dideri_add_seconds(Dideri_Time{}, 1000);
        s.stable_state = state;
        s.edit_user_id = 7;
        s.finished = finished;
        s.comment = std::move(comment);
        s.build_flags = std::move(flags);
        kiv_client_handle_response(c, &r);
    }
    std::string branch_info() {
        // Reads the file anew on each call, so a head changed just in memory does not show up
        // here.
        return read_text_file(std::string(kiv_project_get_branch_path_talloc(project(), 1)) + "branch_info");
    }
};

TEST_F(Cl_Sync, TheStableHeadFollowsASyncedStableStateAndNeverNamesAnUnstableChangelist) {
    struct Case {
        Array<S> states;  // of changelists 1.. on the branch, before the sync
        // The head before the sync, written into the branch by hand and not worked out from
        // states.
        u32 head;
        u32 synced;
        S now;
        u32 expected_head;
    };
    // In the first case 4 loses its state, 3 is unstable and passed over, and 2 is the newest
    // stable one left. In the second, 3 becomes unknown, 2 is unknown as well, and the head falls
    // to 1.
    const Case cases[] = {
        {{S::STABLE, S::STABLE, S::UNSTABLE, S::STABLE}, 4, 4, S::UNSTABLE, 2},  // back past an unstable one
        {{S::STABLE, S::UNKNOWN, S::STABLE}, 3, 3, S::UNKNOWN, 1},
        {{S::UNKNOWN, S::UNSTABLE, S::STABLE}, 3, 3, S::UNSTABLE, 0},  // none left: no stable head at all
        {{S::STABLE, S::UNKNOWN, S::UNKNOWN}, 1, 3, S::STABLE, 3},     // up to a newer one
        {{S::UNKNOWN, S::UNKNOWN, S::STABLE}, 3, 1, S::STABLE, 3},     // an older one leaves it
        {{S::STABLE, S::STABLE, S::STABLE}, 3, 2, S::UNSTABLE, 3},     // not the head: stays
    };
    for (const Case &k : cases) {
        // Gives each case a new folder and client. The test framework's own SetUp comes before the
        // first round, and its TearDown after the last destroys the client made here.
        TearDown();
        SetUp();
        commit_chain(k.states);
        // A plain assignment that does not write branch_info. The file is read just after it, to
        // have something to compare with when the head is expected to stay.
        branch()->info.stable_head_cl_id = k.head;
        std::string info_before = branch_info();
        Log_Capture log;
        answer_sync(waiting_sync(k.synced), k.now, true);
        SCOPED_TRACE(log.all());
        EXPECT_EQ(kiv_project_get_cl_entry(project(), k.synced)->stable_state, k.now);
        EXPECT_EQ(branch()->info.stable_head_cl_id, k.expected_head);
        if (k.expected_head != k.head) {
            EXPECT_NE(branch_info().find(tprint("stable_head_cl_id = %\n", k.expected_head)), std::string::npos)
                << branch_info();
        } else {
            // When the head stays, the file has to be the same byte for byte, not merely name the
            // same changelist.
            EXPECT_EQ(branch_info(), info_before);
        }
        // The message is due when the head moves to another changelist, backwards as well as
        // forwards, but not when it drops to 0.
        EXPECT_EQ(log.contains("is now the latest stable for game:dev"),
                  k.expected_head != k.head && k.expected_head != 0);
        // The finished answer takes its request out of the ring.
        EXPECT_EQ(c->connection->requests.count, 0);
    }
}

TEST_F(Cl_Sync, ACommentAndFlagsInPiecesAreStoredWholeOnceTheLastAnswerCame) {
    commit_chain(std::array{S::UNKNOWN, S::UNKNOWN});
    u64 id = waiting_sync(2);
    // The three pieces carry one flag, none and one flag, and the comment is joined in the order
    // they arrive. The state of the last answer, STABLE, is the one that ends up in the index.
    answer_sync(id, S::UNKNOWN, false, "fixes the ", {{"linux ok", 1, Kiv_Build_Flag_State::OK}});
    answer_sync(id, S::UNKNOWN, false, "door ");
    EXPECT_EQ(c->connection->requests.count, 1);  // still waiting
    // Nothing of the two pieces is visible yet. A sync broken off here would leave the old
    // changelist as it was, not one with half a comment.
    EXPECT_EQ(kiv_project_get_cl(project(), 2)->committed_revision.comment, "old");
    answer_sync(id, S::STABLE, true, "hinge", {{"", 2, Kiv_Build_Flag_State::FAIL}});
    EXPECT_EQ(c->connection->requests.count, 0);

    (void)kiv_project_free_old_cls(project(), -1);
    Kiv_Changelist *cl = kiv_project_get_cl(project(), 2);  // from its file
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(cl->committed_revision.comment, "fixes the door hinge");
    // The second flag has an empty text and still counts: an entry is kept for its id and state.
    ASSERT_EQ(cl->committed_revision.build_flags.size(), 2u);
    EXPECT_EQ(cl->committed_revision.build_flags[0].data, "linux ok");
    EXPECT_EQ(cl->committed_revision.build_flags[1].id, 2);
    EXPECT_EQ(cl->edit_user_id, 7u);
    // Loads the index from disk again, so the two checks after it read what was written and not
    // what was left in memory.
    ASSERT_TRUE(kiv_project_load_cl_db(project()));
    EXPECT_EQ(kiv_project_get_cl_entry(project(), 2)->stable_state, S::STABLE);
    EXPECT_EQ(kiv_project_get_cl_entry(project(), 2)->edit_time, dideri_add_seconds(Dideri_Time{}, 1000));
}

TEST_F(Cl_Sync, ASyncOfWhatTheClientDoesNotHoldChangesNothing) {
    commit_chain(std::array{S::UNKNOWN});
    // The index still holds changelist 1, but the changelist itself no longer counts as committed.
    // That is what the third case needs.
    kiv_project_get_cl(project(), 1)->state = Kiv_Changelist_State::SHELVED;
    struct Case {
        u32 project_id, cl_id;
        const char *logged;
    };
    for (Case k : {Case{5, 1, "Failed to sync 1 from project with id 5, the project doesn't exist"},
                   Case{1, 9, "Failed to sync 9 from project game, the changelist doesn't exist"},
                   Case{1, 1, "Failed to sync 1 from project game, the changelist is not committed"}}) {
        Kiv_Command_Request r;
        r.type = Kiv_Command_Type::SYNC_COMMITTED_CL;
        r.data.sync_committed_cl.project_id = k.project_id;
        r.data.sync_committed_cl.cl_id = k.cl_id;
        Log_Capture log;
        // The answer carries a state and a comment that both differ from what is held, so a
        // wrongly applied one would show in either check below.
        answer_sync(waiting(std::move(r)), S::STABLE, true, "new");
        EXPECT_TRUE(log.contains(k.logged)) << log.all();
        EXPECT_EQ(kiv_project_get_cl_entry(project(), 1)->stable_state, S::UNKNOWN);
        EXPECT_EQ(kiv_project_get_cl(project(), 1)->committed_revision.comment, "old");
    }
}

TEST_F(Cl_Sync, AQueryStoresNewStatesAndQueuesTheEditedForASync) {
    commit_chain(std::array{S::UNKNOWN, S::UNKNOWN, S::STABLE});
    // Answers a query for the given project with the same four entries both times, so that only
    // the project id decides what happens.
    auto query = [&](u32 project_id) {
        Kiv_Command_Request r;
        r.type = Kiv_Command_Type::QUERY_CLS;
        r.data.query_cls.project_id = project_id;
        Kiv_Command_Response a;
        a.request_id = waiting(std::move(r));
        a.type = Kiv_Command_Type::QUERY_CLS;
        // The third value marks a changelist as edited. Changelist 2 has a new state and is
        // edited; 3 is edited with its state unchanged; 0 and 99 are not in the index and are
        // dropped.
        a.data.query_cls.entries = {
            {2, S::STABLE, true}, {3, S::STABLE, true}, {0, S::UNSTABLE, true}, {99, S::UNSTABLE, true}};
        kiv_client_handle_response(c, &a);
    };
    Log_Capture log;
    query(2);  // not the workspace's project
    // The answer names project 2, so neither the queue nor the state of project 1's changelists
    // may change.
    EXPECT_EQ(queue_count(&project()->cl_db.cl_ids_need_sync), 0);
    EXPECT_EQ(kiv_project_get_cl_entry(project(), 2)->stable_state, S::UNKNOWN);

    query(1);
    SCOPED_TRACE(log.all());
    // One line only: 3 was stable already and is queued for a sync without a message.
    EXPECT_EQ(log.at_level(Kiv_Log_Level::INFO),
              Array<std::string>{"Stable state of game:2 synced from unknown to stable"});
    u32 first = 0, second = 0;
    // The ids come out in the order of the answer, and the empty queue afterwards shows that 0 and
    // 99 were not put in.
    EXPECT_TRUE(pop(&project()->cl_db.cl_ids_need_sync, &first));
    EXPECT_TRUE(pop(&project()->cl_db.cl_ids_need_sync, &second));
    EXPECT_EQ((Array<u32>{first, second}), (Array<u32>{2, 3}));
    EXPECT_EQ(queue_count(&project()->cl_db.cl_ids_need_sync), 0);
    // The state is read back from disk, which shows that the query's answer was saved without
    // waiting for the full sync.
    ASSERT_TRUE(kiv_project_load_cl_db(project()));
    EXPECT_EQ(kiv_project_get_cl_entry(project(), 2)->stable_state, S::STABLE);
}

TEST_F(Cl_Sync, OfflineThePumpOnlyRebuildsContentFlagsAndKeepsTheIdsToAsk) {
    commit_chain(std::array{S::UNKNOWN, S::UNKNOWN});
    Kiv_Changelist_Db &db = project()->cl_db;
    // Emptied first, so that the counts below cover just the ids pushed in this test.
    init(&db.cl_ids_need_rebuild_content_flags, 0);
    push(&db.cl_ids_need_rebuild_content_flags, 1u);
    push(&db.cl_ids_need_rebuild_content_flags, 2u);
    push(&db.cl_ids_need_query, 1u);
    push(&db.cl_ids_need_sync, 2u);
    // The pump works until this deadline, so a minute ahead gives it time for everything. Setting
    // it back to 0 afterwards puts it in the past, which the last part of the test relies on.
    app->tick_deadline = kiv_tick_clock() + 60;
    kiv_client_handle_cls_ids_need_sync(c, project());
    app->tick_deadline = 0;
    // Rebuilding content flags needs no server, so that queue is drained. The ids to query and to
    // sync are kept for when a connection is there.
    EXPECT_EQ(queue_count(&db.cl_ids_need_rebuild_content_flags), 0);
    EXPECT_EQ(queue_count(&db.cl_ids_need_query), 1);
    EXPECT_EQ(queue_count(&db.cl_ids_need_sync), 1);
    EXPECT_TRUE(c->requests.entries.empty());
    // Without time left in the tick nothing at all is done.
    push(&db.cl_ids_need_rebuild_content_flags, 1u);
    kiv_client_handle_cls_ids_need_sync(c, project());
    // With the deadline at 0 the id pushed just before stays in the queue, although the work could
    // be done offline.
    EXPECT_EQ(queue_count(&db.cl_ids_need_rebuild_content_flags), 1);
}

TEST_F(Cl_Sync, ThePumpAsksInBatchesThatFitAFrameAndLeavesOutWhatTheIndexDoesNotHold) {
    commit_chain(std::array{S::UNKNOWN, S::UNKNOWN});
    Kiv_Changelist_Entry last;
    last.cl_id = 5990;  // the ids between are placeholders, never committed
    ASSERT_TRUE(kiv_project_add_cl_entry(project(), last));
    Kiv_Changelist_Db &db = project()->cl_db;
    init(&db.cl_ids_need_rebuild_content_flags, 0);
    // Changelist 3000 lies in the gap between 2 and 5990 and is a placeholder, so its sync is left
    // out and just 1 is asked for.
    push(&db.cl_ids_need_sync, 3000u);
    push(&db.cl_ids_need_sync, 1u);
    // Ids 0 to 5999. Neither 0 nor those above 5990 are in the index, which makes the first and
    // last batches smaller than the one in between.
    for (u32 id = 0; id < 6000; id++) push(&db.cl_ids_need_query, id);
    // A connection that has logged in, with room in its send ring.
    Kiv_Connection *conn = c->connection;
    // The test allocates this buffer and frees it at the end, where the state also goes back to
    // DISCONNECTED before TearDown destroys the client.
    conn->socket.outgoing_buffer = kiv_network_buffer_alloc(KIV_NETWORK_RING_SIZE);
    conn->state = Kiv_Connection_State::AUTHENTICATED;
    app->tick_deadline = kiv_tick_clock() + 60;
    kiv_client_handle_cls_ids_need_sync(c, project());
    push(&db.cl_ids_need_query, 7000u);  // a batch left empty goes nowhere
    kiv_client_handle_cls_ids_need_sync(c, project());
    app->tick_deadline = 0;

    Array<std::string> sent;
    // Drains the ring from the front, so the list keeps the order of sending. r points into the
    // ring, so the request is read and reset before pop gives up its slot.
    while (Kiv_Command_Request *r = front(&conn->requests)) {
        if (r->type == Kiv_Command_Type::QUERY_CLS) {
            const Array<Kiv_Query_Cls_Cl> &cls = r->data.query_cls.cls;
            sent.push_back(std::string(tprint("query % (% to %)", cls.size(), cls.front().cl_id, cls.back().cl_id)));
        } else {
            sent.push_back(std::string(tprint("% %", r->type, r->data.sync_committed_cl.cl_id)));
        }
        kiv_command_reset(r);
        pop(&conn->requests);
    }
    // The sync goes out before the queries. A batch takes 2720 ids: the first loses id 0 and keeps
    // 2719, the second is full, and the third takes 5440 to 5999 and drops the nine above 5990.
    // Placeholders are asked about here, unlike in a sync.
    EXPECT_EQ(sent, (Array<std::string>{"SYNC_COMMITTED_CL 1", "query 2719 (1 to 2719)", "query 2720 (2720 to 5439)",
                                        "query 551 (5440 to 5990)"}));
    EXPECT_EQ(queue_count(&db.cl_ids_need_query), 0);
    EXPECT_EQ(queue_count(&db.cl_ids_need_sync), 0);
    kiv_network_buffer_free(&conn->socket.outgoing_buffer);
    conn->state = Kiv_Connection_State::DISCONNECTED;
}

TEST_F(Cl_Sync, TheSyncSenderRefusesWhatItCannotAskFor) {
    commit_chain(std::array{S::UNKNOWN, S::UNKNOWN});
    // Changelist 2 is in the index and gets past the id check, so it reaches the refusal for one
    // that is not committed.
    kiv_project_get_cl(project(), 2)->state = Kiv_Changelist_State::SHELVED;
    struct Case {
        u32 project_id, cl_id;
        const char *refusal;  // null: sent
    };
    // The cases fail at successive checks: the project, then an id the index does not hold (0
    // below it, 3 past its end), then the state. The last one passes them all.
    for (Case k : {Case{4, 1, "Failed to sync 1 from project id 4, no project with this id"},
                   Case{1, 0, "Failed to sync game:0, no changelist with this id"},
                   Case{1, 3, "Failed to sync game:3, no changelist with this id"},
                   Case{1, 2, "Failed to sync game:2, the changelist is not committed"}, Case{1, 1, nullptr}}) {
        c->requests.entries.clear();
        Log_Capture log;
        // The client is not connected, so an accepted request is kept in c->requests, where the
        // test can read it.
        kiv_client_request_sync_committed_cl(c, k.project_id, k.cl_id);
        if (k.refusal) {
            EXPECT_TRUE(log.contains(k.refusal)) << log.all();
            EXPECT_TRUE(c->requests.entries.empty());
        } else {
            ASSERT_EQ(c->requests.entries.size(), 1u);
            EXPECT_EQ(c->requests.entries[0].type, Kiv_Command_Type::SYNC_COMMITTED_CL);
            EXPECT_EQ(c->requests.entries[0].data.sync_committed_cl.cl_id, 1u);
        }
    }
}

TEST_F(Cl_Sync, AShelfNeverSeenIsBuiltFromItsAnswersAndSavedOnceTheLastCame) {
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::SHELVE_SYNC;
    // Project 1 and changelist 5, which the client does not hold, so the shelf has to be put
    // together from the answers alone.
    r.data.shelve_sync = {1, 5, 0, 9};
    u64 id = waiting(std::move(r));
    auto answer = [&](Array<Kiv_Changelist_Revision> revisions, bool finished) {
        Kiv_Command_Response a;
        a.request_id = id;
        a.type = Kiv_Command_Type::SHELVE_SYNC;
        Kiv_Shelve_Sync_Response &s = a.data.shelve_sync;
        s.branch_id = 1;
        s.owner = 3;
        s.state = Kiv_Changelist_State::SHELVED;
        // The total for the whole shelf, repeated in both answers, and not the number of revisions
        // in this one.
        s.num_revisions = 2;
        s.cl_revisions = std::move(revisions);
        s.finished = finished;
        kiv_client_handle_response(c, &a);
    };
    // The changes are empty records; just their number is checked after loading.
    auto revision = [](u32 n, Array<Kiv_Asset_Rename> renames, s64 changes) {
        Kiv_Changelist_Revision v;
        v.revision = n;
        v.renames = std::move(renames);
        for (s64 i = 0; i < changes; i++) v.changes.push_back({});
        return v;
    };
    Log_Capture log;
    // Revision 1 comes with one rename and one change and is not complete. The shelf is kept among
    // the syncs in progress, and no file may exist until the last answer is in.
    answer({revision(1, {{10, "a.txt"}}, 1)}, false);
    EXPECT_EQ(c->connection->requests.count, 1);
    EXPECT_EQ(c->sync_cls_in_progress.size(), 1u);
    EXPECT_FALSE(file_exists(std::string(kiv_project_get_cl_path_talloc(project(), 5, KIV_CL_FILE))));
    // Revision 1 goes on where the first answer stopped.
    answer({revision(1, {{11, "b.txt"}}, 0), revision(2, {}, 2)}, true);
    EXPECT_TRUE(log.contains("Finished syncing changelist 5 (2 revisions)")) << log.all();
    EXPECT_EQ(c->connection->requests.count, 0);
    EXPECT_TRUE(c->sync_cls_in_progress.empty());

    (void)kiv_project_free_old_cls(project(), -1);
    Kiv_Changelist back{};
    // Loaded from disk into a local object that the test owns, so kiv_cl_free has to release it at
    // the end.
    ASSERT_TRUE(kiv_project_load_cl(project(), 5, &back));
    EXPECT_EQ(back.state, Kiv_Changelist_State::SHELVED);
    EXPECT_EQ(back.owner, 3u);
    EXPECT_EQ(back.num_revisions, 2u);
    Kiv_Changelist_Revision *first = kiv_project_get_cl_revision(project(), &back, 1);
    Kiv_Changelist_Revision *second = kiv_project_get_cl_revision(project(), &back, 2);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->renames.size(), 2u);
    EXPECT_EQ(first->changes.size(), 1u);
    EXPECT_EQ(second->changes.size(), 2u);
    kiv_cl_free(&back);
}

#ifdef KIV_TEST_COMMANDS
// The shelf a sync copies is the server's: its saves hold back no commit
// sent after them (a lost copy is synced again), while a save made before
// the copy, or after it, still does.
TEST_F(Cl_Sync, ACommitAfterAShelfSyncWaitsOnlyForTheSavesThatAreNotTheShelfsCopy) {
    const std::string folder = make_test_folder("cl_sync_saves");
    const std::string held = folder + "held";
    // While a file exists at this path the save writer holds back its flushes; creating and
    // deleting it lets the test choose what reaches the disk. The variable is set before the
    // writer starts.
    setenv("KIV_TEST_HELD_FLUSHES", held.c_str(), 1);
    // Stops the writer and clears the variable in its destructor, so that this also happens when
    // an ASSERT leaves the test early. Otherwise later tests would run with held flushes.
    struct Writer {
        bool started = save_writer_start();
        ~Writer() {
            if (started) {
                EXPECT_TRUE(save_writer_stop());
            }
            unsetenv("KIV_TEST_HELD_FLUSHES");
        }
    } writer;
    ASSERT_TRUE(writer.started);
    Kiv_Connection *conn = c->connection;
    conn->socket.outgoing_buffer = kiv_network_buffer_alloc(KIV_NETWORK_RING_SIZE);
    conn->state = Kiv_Connection_State::AUTHENTICATED;
    const struct {
        const char *name;
        // The first says whether the save made ahead of the shelf's answer is on disk by then, the
        // second whether another save follows the answer. Either kind of pending save makes the
        // commit wait; the copy's own saves do not.
        bool save_before_flushed, save_after;
        bool commit_waits;
    } cases[] = {
        {"only the copy unflushed", true, false, false},
        {"a save before the copy unflushed", false, false, true},
        {"a save after the copy", true, true, true},
    };
    // Goes up with each case, so every round syncs a shelf the client has not seen.
    u32 cl_id = 5;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // Held before it is let go when it must stay unflushed: the writer
        // could flush it before the marker came.
        if (!k.save_before_flushed) {
            ASSERT_TRUE(write_entire_file(held, ""));
        }
        ASSERT_TRUE(save_file_atomic(folder + "changelists.db", k.name));
        save_writer_go();
        if (k.save_before_flushed) {
            // Waits first and creates the marker after: this save is then on disk, and whatever is
            // issued from here on stays pending.
            save_writer_wait_all();
            ASSERT_TRUE(write_entire_file(held, ""));
        }
        Kiv_Command_Request r;
        r.type = Kiv_Command_Type::SHELVE_SYNC;
        r.data.shelve_sync = {1, cl_id, 0, 9};
        Kiv_Command_Response a;
        a.request_id = waiting(std::move(r));
        a.type = Kiv_Command_Type::SHELVE_SYNC;
        Kiv_Shelve_Sync_Response &s = a.data.shelve_sync;
        s.branch_id = 1;
        s.state = Kiv_Changelist_State::SHELVED;
        s.num_revisions = 1;
        s.cl_revisions.resize(1);
        s.cl_revisions[0].revision = 1;
        s.finished = true;
        const u64 before = save_writer_issued();
        kiv_client_handle_response(c, &a);
        // Without a save of the shelf there would be nothing to leave out, and the first case
        // would pass for the wrong reason.
        ASSERT_GT(save_writer_issued(), before) << "the shelf was not saved";
        if (k.save_after) {
            ASSERT_TRUE(save_file_atomic(folder + "changelists.db", "after"));
        }
        save_writer_go();
        Kiv_Command_Request commit;
        commit.id = ++c->last_request_id;
        commit.type = Kiv_Command_Type::COMMIT;
        commit.data.commit.project_id = 1;
        commit.data.commit.cl_id = cl_id;
        ASSERT_TRUE(kiv_connection_push_request(conn, &commit));
        // In the first case just the shelf's copy is pending and the commit may go. In the second
        // the save made ahead of it is still held, and in the third the one made after it is, so
        // both wait.
        EXPECT_EQ(kiv_connection_waits_for_saves(conn), k.commit_waits);
        // Shows that the result above was taken while saves were really pending. Had everything
        // been flushed, no commit would wait in any case.
        EXPECT_LT(save_writer_flushed(), save_writer_issued()) << "flushed while held";
        // Deleting the marker lets the writer go on. Once all saves are flushed, the commit that
        // had to wait no longer does.
        ASSERT_TRUE(delete_file(held));
        save_writer_wait_all();
        EXPECT_FALSE(kiv_connection_waits_for_saves(conn));
        pop(&conn->requests);  // the commit, never answered here
        cl_id += 1;
    }
}
#endif

TEST_F(Cl_Sync, AShelfSyncThatSkipsARevisionIsDroppedUnsaved) {
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::SHELVE_SYNC;
    r.data.shelve_sync = {1, 5, 0, 9};
    Kiv_Command_Response a;
    a.request_id = waiting(std::move(r));
    a.type = Kiv_Command_Type::SHELVE_SYNC;
    a.data.shelve_sync.num_revisions = 3;
    a.data.shelve_sync.cl_revisions.resize(1);
    // The first revision to arrive is 3, where 1 is due. Although the answer is marked as
    // finished, the shelf is dropped from the syncs in progress and no file is written.
    a.data.shelve_sync.cl_revisions[0].revision = 3;
    a.data.shelve_sync.finished = true;
    Log_Capture log;
    kiv_client_handle_response(c, &a);
    EXPECT_TRUE(log.contains("Shelve sync of changelist 5 sent revision 3 after revision 0")) << log.all();
    EXPECT_TRUE(c->sync_cls_in_progress.empty());
    EXPECT_FALSE(file_exists(std::string(kiv_project_get_cl_path_talloc(project(), 5, KIV_CL_FILE))));
}

// ---------------------------------------------------------------- senders

struct Admin_Senders : Cl_Sync {
    // Ids are given from 1 in the order of the roles, so the position in the list is the user id
    // that the cases use.
    void users(std::initializer_list<Kiv_User_Role> roles) {
        u32 id = 1;
        for (Kiv_User_Role role : roles) {
            Kiv_User u;
            u.data = {id++, role, "u@example.com", "u", 0};
            kiv_user_db_add(&c->user_db, std::move(u));
        }
    }
};

TEST_F(Admin_Senders, UserRecordsAreSentByManagersOrByTheUserHimself) {
    // User 1 is the admin, 2 the normal user and 3 the manager.
    users({Kiv_User_Role::ADMIN, Kiv_User_Role::NORMAL, Kiv_User_Role::MANAGER});
    struct Case {
        u32 own_id;
        u32 edited_id;
        bool adding;
        bool sent;
    };
    // User 2 may edit his own record but not another's, and may not add one. The manager may add,
    // and may edit even the admin's record. Ids 0, 9 and the bot have no record here and are
    // refused, 9 even for his own id.
    for (Case k : {Case{2, 2, false, true}, Case{2, 1, false, false}, Case{2, 0, true, false}, Case{3, 0, true, true},
                   Case{3, 1, false, true}, Case{0, 2, false, false}, Case{9, 9, false, false},
                   Case{KIV_BOT_USER_ID, 2, false, false}}) {
        c->requests.entries.clear();
        // Set directly, as a login would have done; the sender looks up the role under this id.
        c->connection->user_id = k.own_id;
        Kiv_User_Data d{k.edited_id, Kiv_User_Role::NORMAL, "x@example.com", "x", 0};
        u64 id = k.adding ? kiv_client_add_user(c, d) : kiv_client_edit_user(c, d);
        // The returned id and the kept requests have to agree: 0 goes with nothing kept, another
        // id with exactly one request.
        EXPECT_EQ(id != 0, k.sent) << k.own_id << " " << k.edited_id;
        EXPECT_EQ(c->requests.entries.size(), k.sent ? 1u : 0u);
    }
}

TEST_F(Admin_Senders, PasswordResetsGoInRequestsOfAtMostTheMostIdsOneCarries) {
    // An empty list makes no request at all, rather than one without ids.
    EXPECT_EQ(kiv_client_reset_user_passwords(c, {}), 0u);
    EXPECT_TRUE(c->requests.entries.empty());
    Array<u32> ids(40000);
    for (size_t i = 0; i < ids.size(); i++) ids[i] = (u32)i + 1;
    u64 last = kiv_client_reset_user_passwords(c, ids);
    // 40000 ids split into 16313, 16313 and 7374. The returned id is that of the last request, so
    // waiting for it covers the ones sent before.
    ASSERT_EQ(c->requests.entries.size(), 3u);
    EXPECT_EQ(last, c->requests.entries[2].id);
    Array<u32> sent;
    for (const Kiv_Command_Request &r : c->requests.entries)
        sent.insert(sent.end(), r.data.user_reset_password.user_ids.begin(), r.data.user_reset_password.user_ids.end());
    EXPECT_EQ(c->requests.entries[0].data.user_reset_password.user_ids.size(), 16313u);
    EXPECT_EQ(c->requests.entries[2].data.user_reset_password.user_ids.size(), 7374u);
    // Joined in order, the parts have to give the original list, which rules out ids lost,
    // repeated or swapped at the borders between requests.
    EXPECT_EQ(sent, ids);
}

TEST_F(Admin_Senders, ABuildFlagWhoseDataIsIgnoredGoesWithoutItsText) {
    for (bool ignore : {false, true}) {
        c->requests.entries.clear();
        // The same text is passed both times. When the flag data is to be ignored the sender drops
        // the text, but the flag id still goes along.
        kiv_client_request_set_build_flag(c, project(), {3, 0}, {"log text", 2, Kiv_Build_Flag_State::RUNNING}, ignore);
        ASSERT_EQ(c->requests.entries.size(), 1u);
        const Kiv_Build_Flag_Change_Request &r = c->requests.entries[0].data.build_flag_change;
        EXPECT_EQ(r.project_id, 1u);
        EXPECT_EQ(r.build_flag.data, ignore ? "" : "log text");
        EXPECT_EQ(r.build_flag.id, 2);
        EXPECT_EQ(r.ignore_flag_data, ignore);
    }
}

// ---------------------------------------------------------------- answers

TEST_F(Admin_Senders, PasswordResetAnswersSayWhatFailedAndSyncOnlyWhenOneWentThrough) {
    // User 1 is the admin, 2 the manager who is logged in, and 3 a normal user, so a failure for
    // user 1 can be put down to the roles.
    users({Kiv_User_Role::ADMIN, Kiv_User_Role::MANAGER, Kiv_User_Role::NORMAL});
    c->connection->user_id = 2;  // a manager
    struct Case {
        Array<u32> asked, failed;
        Array<std::string> errors;
        const char *success;  // null: none
        bool syncs;
    };
    // One id asked for gets a message with a reason: no such user, a higher role, or unknown.
    // Several ids get a count: in the fifth case 5 are asked for and 2 fail, so 3 went through.
    // When all fail there is no success line and no sync.
    const Case cases[] = {
        {{3}, {}, {}, "Reset password for [user:3]", true},
        {{9}, {9}, {"Failed to reset password for [user:9], user doesn't seem to exist"}, nullptr, false},
        {{1},
         {1},
         {"Failed to reset password for [user:1], we have don't have enough permissions (our role is Manager and the "
          "other user is Admin)"},
         nullptr,
         false},
        {{3}, {3}, {"Failed to reset password for [user:3] for unknown reason..."}, nullptr, false},
        {{1, 2, 3, 0, KIV_BOT_USER_ID},
         {0, KIV_BOT_USER_ID},
         {"Failed to reset password for 2 users ([user:unkown], [user:bot]). Maybe not enough permissions to do so? "
          "Only an Admin can reset a password of another Admin."},
         "Reset password for 3 users",
         true},
        {{1, 3},
         {1, 3},
         {"Failed to reset password for all users. Maybe not enough permissions to do so? Only an Admin can reset a "
          "password of another Admin."},
         nullptr,
         false},
        {{1, 3}, {}, {}, "Reset password for 2 users", true},
    };
    for (const Case &k : cases) {
        c->request_queue.requests.clear();
        Kiv_Command_Request r;
        r.type = Kiv_Command_Type::USER_RESET_PASSWORD;
        // The answer carries just the ids that failed. The number that went through comes from the
        // waiting request, so the list asked for has to be kept with it.
        r.data.user_reset_password.user_ids = k.asked;
        Kiv_Command_Response a;
        a.request_id = waiting(std::move(r));
        a.type = Kiv_Command_Type::USER_RESET_PASSWORD;
        a.data.user_reset_password.failed_user_ids = k.failed;
        Log_Capture log;
        kiv_client_handle_response(c, &a);
        EXPECT_EQ(log.at_level(Kiv_Log_Level::ERROR), k.errors) << log.all();
        Array<std::string> infos = log.at_level(Kiv_Log_Level::INFO);
        EXPECT_EQ(infos.size(), k.success ? 1u : 0u) << log.all();
        if (k.success && !infos.empty()) {
            EXPECT_EQ(infos[0], k.success);
        }
        EXPECT_EQ(c->request_queue.requests.size(), k.syncs ? 1u : 0u);
        if (k.syncs && !c->request_queue.requests.empty()) {
            // The sync is put in the client's queue and not sent by the handler itself.
            EXPECT_EQ(c->request_queue.requests[0].type, Kiv_Queued_Request_Type::ADMIN_LOG_SYNC);
            EXPECT_TRUE(c->request_queue.requests[0].data.admin_log_sync.sync_project);
        }
    }
}

TEST_F(Admin_Senders, AStableStateAnswerAppliesTheStateAndAsksForWhatElseChanged) {
    commit_chain(std::array{S::UNKNOWN, S::UNKNOWN});
    const Dideri_Time same = kiv_project_get_cl_entry(project(), 2)->edit_time;
    // The answer's edit time is compared with the one in the index: the same time means that the
    // state is all that changed, and five seconds more stands for another edit in between.
    const Dideri_Time other = dideri_add_seconds(same, 5);
    struct Case {
        u32 project_id, cl_id;
        Dideri_Time edit_time;
        bool project_synced, cl_synced;
        S state_of_2;
    };
    const Case cases[] = {
        {1, 2, same, false, false, S::STABLE},   // nothing else changed
        {1, 2, other, false, true, S::STABLE},   // edited meanwhile: synced whole
        {1, 7, other, true, false, S::STABLE},   // not in the index yet
        {3, 2, other, false, false, S::STABLE},  // a project the client does not hold
    };
    // The cases share one client. The first makes changelist 2 stable and the branch head, and the
    // later ones have to leave both as they are.
    for (const Case &k : cases) {
        c->request_queue.requests.clear();
        // Empties the queue, so that the count at the end of the round belongs to this case.
        init(&project()->cl_db.cl_ids_need_sync, 0);
        Kiv_Command_Request r;
        r.type = Kiv_Command_Type::STABLE_STATE_CHANGE;
        r.data.stable_state_change = {k.project_id, k.cl_id, S::STABLE};
        Kiv_Command_Response a;
        a.request_id = waiting(std::move(r));
        a.type = Kiv_Command_Type::STABLE_STATE_CHANGE;
        a.data.stable_state_change = {k.edit_time, S::STABLE};
        kiv_client_handle_response(c, &a);
        EXPECT_EQ(kiv_project_get_cl_entry(project(), 2)->stable_state, k.state_of_2);
        EXPECT_EQ(branch()->info.stable_head_cl_id, 2u);
        // Two ways to catch up: a changelist that the index does not hold, like 7, needs the
        // project synced through the request queue, while one it holds with another edit time goes
        // into the project's own sync queue. For an unknown project neither happens.
        EXPECT_EQ(c->request_queue.requests.size(), k.project_synced ? 1u : 0u);
        EXPECT_EQ(queue_count(&project()->cl_db.cl_ids_need_sync), k.cl_synced ? 1 : 0);
    }
}

}  // namespace
