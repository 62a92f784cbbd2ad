// The workspace in the client's update, on a client without a server and on
// a clock of the test's own: what the watchers saw is reconciled before
// anything queued runs, and a reconcile that is not due yet holds the queue.
// Also the queued reconcile of given paths.
#include <gtest/gtest.h>

#include "Platform/Platform_Sleep.h"
#include "app/Kiv_App.h"
#include "app/Kiv_Main_Loop.h"
#include "client/Kiv_Client.h"
#include "util/Kiv_Secret.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Watcher.h"
#include "workspace/Kiv_Ws_File_Tree.h"

#include "client_fixture.h"
#include "test_support.h"

namespace {

using Q = Kiv_Queued_Request_Type;

f64 test_now = 0;
// Per entry that ran: whether the files the test named were in the tree then.
Array<bool> ran_with_files;
Array<std::string> files_to_see;

bool record_tree(Kiv_Client *c, Kiv_Queued_Request *) {
    bool all = c->ws.state == Kiv_Client_State::IDLE;
    for (const std::string &f : files_to_see)
        all = all && kiv_workspace_get_with_full_path(c->workspace, c->workspace->path + f) != nullptr;
    ran_with_files.push_back(all);
    return true;
}

struct Client_Workspace_Update : ::testing::Test {
    std::string folder;
    std::string ws;
    Kiv_Client *c = nullptr;
    Kiv_App_Mode mode = Kiv_App_Mode::CLI;

    void SetUp() override {
        folder = make_test_folder();
        ws = folder + "ws/";
        ASSERT_TRUE(use_test_app_data(folder, mode));
        ASSERT_TRUE(make_directory_recursive(ws + "art/"));
        c = kiv_client_create_from_workspace(ws, Kiv_Logger_Output::NONE, false, true, false, test_client_options());
        ASSERT_NE(c, nullptr);
        test_now = 1000;
        c->ws.procs.now = [](void *) { return test_now; };
        ran_with_files.clear();
        files_to_see.clear();
    }
    void TearDown() override {
        kiv_client_destroy(c, false);
        app->mode = Kiv_App_Mode::CLI;
    }

    void queue_offline() {
        Kiv_Queued_Request *q = kiv_queued_request_create(c, Q::CHANGES, 0, 0);
        q->proc = &record_tree;
        q->can_run_offline = true;
    }
    void update(s64 times) {
        for (s64 i = 0; i < times; i++) (void)kiv_client_update(c, 1.0f / 60);
    }
    // Updates until the queue ran dry or the client stopped having work.
    void update_until_ran(size_t count) {
        for (s64 i = 0; i < 10000 && ran_with_files.size() < count; i++) (void)kiv_client_update(c, 1.0f / 60);
    }
};

// The GUI waits for a burst of saves to end before it reconciles.
struct Gui_Workspace_Update : Client_Workspace_Update {
    Gui_Workspace_Update() { mode = Kiv_App_Mode::GUI; }
};

TEST_F(Gui_Workspace_Update, WhatIsOnDiskIsReconciledBeforeTheQueueRuns) {
    ASSERT_TRUE(write_entire_file(ws + "art/hero.png", "hero"));
    ASSERT_TRUE(kiv_client_start_watchers(c));
    EXPECT_EQ(c->ws.reconcile_request.type, Kiv_Reconcile_Type::FULL);
    files_to_see = {"art/hero.png"};
    queue_offline();

    // Not due yet: the queue waits and the run is not over.
    update(5);
    EXPECT_TRUE(ran_with_files.empty());
    EXPECT_FALSE(kiv_client_has_nothing_left(c));
    EXPECT_EQ(kiv_workspace_get_with_full_path(c->workspace, ws + "art/hero.png"), nullptr);

    test_now += 1;
    update_until_ran(1);
    EXPECT_EQ(ran_with_files, Array<bool>{true});
    EXPECT_EQ(c->ws.reconcile_request.type, Kiv_Reconcile_Type::NONE);
    update(1);  // the finished entry leaves the queue
    EXPECT_TRUE(kiv_client_has_nothing_left(c));

    // A file written now reaches the tree through the watchers, again ahead
    // of what is queued after it.
    ASSERT_TRUE(write_entire_file(ws + "art/villain.png", "villain"));
    files_to_see = {"art/hero.png", "art/villain.png"};
    queue_offline();
    update(5);
    EXPECT_EQ(ran_with_files.size(), 1u);
    EXPECT_NE(c->ws.reconcile_request.type, Kiv_Reconcile_Type::NONE);
    test_now += 1;
    update_until_ran(2);
    EXPECT_EQ(ran_with_files, (Array<bool>{true, true}));
}

// Nothing else edits the folder during a command: its reconciles, the first
// one and those of paths it changed itself, start without waiting.
TEST_F(Client_Workspace_Update, ACommandLineRunReconcilesAtOnce) {
    ASSERT_TRUE(write_entire_file(ws + "art/hero.png", "hero"));
    ASSERT_TRUE(kiv_client_start_watchers(c));
    files_to_see = {"art/hero.png"};
    queue_offline();
    update_until_ran(1);  // the test's clock stands still
    EXPECT_EQ(ran_with_files, Array<bool>{true});

    ASSERT_TRUE(write_entire_file(ws + "art/villain.png", "villain"));
    files_to_see = {"art/hero.png", "art/villain.png"};
    kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Path{ws + "art/villain.png", File_Change_Events::ADDED});
    queue_offline();
    update_until_ran(2);
    EXPECT_EQ(ran_with_files, (Array<bool>{true, true}));
}

// A command that watches registers the watches while the workspace opens;
// what changes after that is seen, through the watches or by the first
// scan, before the first operation runs.
TEST_F(Client_Workspace_Update, WhatChangesWhileTheWorkspaceOpensIsSeenByTheFirstReconcile) {
    ASSERT_TRUE(write_entire_file(ws + "art/hero.png", "hero"));
    kiv_client_destroy(c, false);
    c = kiv_client_create_from_workspace(ws, Kiv_Logger_Output::NONE, false, true, true);
    ASSERT_NE(c, nullptr);
    kiv_ws_client_join_watchers_ahead(&c->ws);
    ASSERT_NE(c->ws.root_directories_file_watcher, nullptr);
    ASSERT_TRUE(delete_file(ws + "art/hero.png"));
    ASSERT_TRUE(write_entire_file(ws + "art/villain.png", "villain"));

    ASSERT_TRUE(kiv_client_start_watchers(c));
    files_to_see = {"art/villain.png"};
    queue_offline();
    update_until_ran(1);
    EXPECT_EQ(ran_with_files, Array<bool>{true});
    EXPECT_EQ(kiv_workspace_get_with_full_path(c->workspace, ws + "art/hero.png"), nullptr);
}

// A command that only reports opens with no watch at all, and its first
// reconcile sees the folder as it is.
TEST_F(Client_Workspace_Update, ACommandThatLooksOnceWatchesNothing) {
    ASSERT_TRUE(write_entire_file(ws + "art/hero.png", "hero"));
    kiv_client_destroy(c, false);
    Kiv_Client_Options options;
    options.looks_once = true;
    c = kiv_client_create_from_workspace(ws, Kiv_Logger_Output::NONE, false, true, true, options);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(kiv_client_start_watchers(c));
    ASSERT_NE(c->ws.root_file_watcher, nullptr);
    EXPECT_TRUE(c->ws.root_file_watcher->watches.empty());
    EXPECT_TRUE(c->ws.root_directories_file_watcher->watches.empty());
    files_to_see = {"art/hero.png"};
    queue_offline();
    update_until_ran(1);
    EXPECT_EQ(ran_with_files, Array<bool>{true});
    EXPECT_TRUE(c->ws.root_directories_file_watcher->watches.empty());
}

// An entry that lets go of the reconcile's hold once it may, as the git
// import's checkout does once git has ended, and waits for that reconcile.
bool may_let_go = false;
bool let_go_and_wait(Kiv_Client *c, Kiv_Queued_Request *) {
    if (may_let_go) c->ws.reconcile_held = false;
    return !c->ws.reconcile_held && c->ws.state == Kiv_Client_State::IDLE &&
           c->ws.reconcile_request.type == Kiv_Reconcile_Type::NONE;
}

// A reconcile held back runs in the very update that lets it go: the hold
// let go is the pass's news, not a reason to wait for the next tick.
TEST_F(Client_Workspace_Update, AReconcileHeldBackRunsInTheUpdateThatLetsItGo) {
    ASSERT_TRUE(kiv_client_start_watchers(c));
    for (s64 i = 0; i < 100 && c->ws.reconcile_request.type != Kiv_Reconcile_Type::NONE; i++) update(1);
    ASSERT_EQ(c->ws.state, Kiv_Client_State::IDLE);
    ASSERT_TRUE(write_entire_file(ws + "art/held.png", "held"));
    c->ws.reconcile_held = true;
    kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Path{ws + "art/held.png", File_Change_Events::ADDED});
    update(3);
    EXPECT_EQ(kiv_workspace_get_with_full_path(c->workspace, ws + "art/held.png"), nullptr);
    Kiv_Queued_Request *q = kiv_queued_request_create(c, Q::CHANGES, 0, 0);
    q->proc = &let_go_and_wait;
    q->can_run_offline = true;
    may_let_go = false;
    update(2);  // the entry joins the queue and waits
    EXPECT_TRUE(c->ws.reconcile_held);
    may_let_go = true;
    // One update with a tick's time to spend, as the loop gives it.
    const f64 deadline = app->tick_deadline;
    app->tick_deadline = kiv_tick_clock() + 10;
    update(1);
    app->tick_deadline = deadline;
    EXPECT_NE(kiv_workspace_get_with_full_path(c->workspace, ws + "art/held.png"), nullptr);
    EXPECT_EQ(c->ws.reconcile_request.type, Kiv_Reconcile_Type::NONE);
}

// Between ticks the loop sleeps until there is work: a file changed on disk
// ends the wait at once, while a tick with nothing to see waits out its time.
Kiv_Client *looped_client;
Array<f64> looped_deltas;
std::string looped_file;

TEST_F(Client_Workspace_Update, AChangeTheWatchersSeeEndsTheLoopsWait) {
    ASSERT_TRUE(kiv_client_start_watchers(c));
    update(200);  // the first full reconcile
    ASSERT_EQ(c->ws.reconcile_request.type, Kiv_Reconcile_Type::NONE);
    looped_client = c;
    looped_deltas.clear();
    looped_file = ws + "art/hero.png";
    const f64 rate = app->tick_rate, tick = app->tick;
    kiv_app_set_frame_rate(2);  // ticks of half a second
    (void)wake_signal_clear(process_wake_signal());
    kiv_run_loop([](f32) {
        looped_deltas.push_back(app->delta_time);
        (void)kiv_client_update(looped_client, 1.0f / 60);
        // After a tick that waited out its time, a file is written.
        if (looped_deltas.size() == 2) {
            EXPECT_TRUE(write_entire_file(looped_file, "hero"));
        }
        Kiv_Role_Update_Result r;
        r.quit = looped_deltas.size() == 3;
        return r;
    });
    app->tick_rate = rate;
    app->tick = tick;
    ASSERT_EQ(looped_deltas.size(), 3u);
    EXPECT_DOUBLE_EQ(looped_deltas[1], 0.5);  // nothing woke it
    EXPECT_LT(looped_deltas[2], 0.5);
}

TEST_F(Client_Workspace_Update, WithoutWatchersNothingIsReconciledAndTheQueueRunsAtOnce) {
    ASSERT_TRUE(write_entire_file(ws + "art/hero.png", "hero"));
    queue_offline();
    update(1);
    EXPECT_EQ(ran_with_files, Array<bool>{true});
    EXPECT_EQ(c->ws.reconcile_request.type, Kiv_Reconcile_Type::NONE);
}

TEST_F(Client_Workspace_Update, AQueuedReconcileOwnsItsPathsAndAnEmptyOneQueuesNothing) {
    kiv_client_queue_reconcile(c, {});
    EXPECT_TRUE(kiv_client_queue_is_empty(c));

    ASSERT_TRUE(kiv_client_start_watchers(c));
    test_now += 1;
    update(200);  // the first full reconcile
    ASSERT_EQ(c->ws.reconcile_request.type, Kiv_Reconcile_Type::NONE);

    Array<Kiv_Reconcile_Path> paths = {{ws + "art/a.txt", File_Change_Events::ADDED},
                                       {ws + "art/b.txt", File_Change_Events::MODIFIED}};
    kiv_client_queue_reconcile(c, paths);
    paths.clear();  // the entry keeps its own copies
    ASSERT_EQ(c->request_queue.requests.size(), 1u);
    const Kiv_Queued_Request &q = c->request_queue.requests[0];
    EXPECT_EQ(q.type, Q::RECONCILE);
    EXPECT_EQ(q.project_id, c->workspace->project_id);
    EXPECT_EQ(q.data.reconcile.type, Kiv_Reconcile_Type::PATHS);
    ASSERT_EQ(q.data.reconcile.paths.size(), 2u);
    EXPECT_EQ(q.data.reconcile.paths[1].full_path, ws + "art/b.txt");

    // It runs once connected; its procedure asks for the paths in order.
    q.proc(c, &c->request_queue.requests[0]);
    const Kiv_Reconcile_Request &asked = c->ws.reconcile_request;
    EXPECT_EQ(asked.type, Kiv_Reconcile_Type::PATHS);
    ASSERT_EQ(asked.paths.size(), 2u);
    EXPECT_EQ(asked.paths[0].full_path, ws + "art/a.txt");
    EXPECT_EQ(asked.paths[1].full_path, ws + "art/b.txt");
}

}  // namespace
