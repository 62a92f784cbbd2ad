// The client's queue of operations on a client without a server: where new
// entries go, which entry may run without a connection, the project and
// branch an entry requires, and the printing requests that run offline.
#include <gtest/gtest.h>

#include "app/Kiv_App.h"
#include "app/Kiv_Main_Loop.h"
#include "client/Kiv_Client.h"
#include "repo/Kiv_Project_Db.h"
#include "users/Kiv_User_Db.h"
#include "util/Kiv_Secret.h"

#include "client_fixture.h"
#include "test_support.h"

namespace {

using Q = Kiv_Queued_Request_Type;
using S = Kiv_Queued_Request_State;

// What the procedures of a test did, in order: the entry ids that ran.
Array<u64> ran;
// Entries a procedure creates the first time it runs, by type.
s64 to_create_inside = 0;
// What record() returns. While it is false, an entry run by record() stays in the queue as RUNNING
// and its procedure is called again on the next pass.
bool report_done = true;

// Default procedure of the entries made with add(). It leaves only the entry's id in ran, so
// comparing ran with a list of ids checks both which entries ran and in what order, and an id that
// appears twice means the procedure was called twice.
bool record(Kiv_Client *, Kiv_Queued_Request *q) {
    ran.push_back(q->id);
    return report_done;
}

// Stands for a request whose work sets off more work. The new entries are created while this one
// is being processed, and they get record() as their procedure, so they create nothing themselves.
// The counter drops to zero after the first run, so a later call makes no more entries. It reports
// done whatever report_done says.
bool record_and_create(Kiv_Client *c, Kiv_Queued_Request *q) {
    ran.push_back(q->id);
    for (s64 i = 0; i < to_create_inside; i++) {
        Kiv_Queued_Request *made = kiv_queued_request_create(c, Q::CHANGES, 0, 0);
        made->proc = &record;
        made->can_run_offline = true;
    }
    to_create_inside = 0;
    return true;
}

// Each test gets its own client in a fresh folder and drives the queue by hand, calling
// kiv_client_process_queued_requests() once per step it wants to look at. An entry normally takes
// two such calls: the first runs it and marks it FINISHED, the second removes it.
struct Client_Queue : ::testing::Test {
    std::string folder;
    Kiv_Client *c = nullptr;

    void SetUp() override {
        folder = make_test_folder();
        ASSERT_TRUE(use_test_app_data(folder));
        ASSERT_TRUE(make_directory_recursive(folder + "ws/"));
        c = kiv_client_create_from_workspace(folder + "ws/", Kiv_Logger_Output::NONE, false, true);
        ASSERT_NE(c, nullptr);
        // Every test here rests on this: with no connection, can_run_offline alone decides whether
        // an entry at the front may run.
        ASSERT_EQ(c->connection->state, Kiv_Connection_State::DISCONNECTED);
        // These three are globals that outlive the fixture, so a value left by one test would leak
        // into the next.
        ran.clear();
        to_create_inside = 0;
        report_done = true;
    }
    void TearDown() override { kiv_client_destroy(c, false); }

    // Returns the id and not the entry, because the tests compare ids after entries have been
    // moved or removed. With the default 0 and 0 the entry requires no project or branch and runs
    // wherever the workspace is.
    u64 add(bool offline, Kiv_Queued_Request_Proc proc = &record, u32 project_id = 0, u32 branch_id = 0) {
        Kiv_Queued_Request *q = kiv_queued_request_create(c, Q::CHANGES, project_id, branch_id);
        q->proc = proc;
        q->can_run_offline = offline;
        return q->id;
    }
    // The ids from front to back. Entries still held in requests_waiting_add are not in this list.
    Array<u64> order() const {
        Array<u64> ids;
        for (const Kiv_Queued_Request &q : c->request_queue.requests) ids.push_back(q.id);
        return ids;
    }
    // Processes until nothing at the front may run. The limit of 50 passes ends the loop even if
    // an entry never finishes; at two passes an entry it is enough for 25 entries, far more than a
    // test adds.
    void drain() {
        for (int i = 0; i < 50 && kiv_client_can_process_request_queue(c); i++) kiv_client_process_queued_requests(c);
    }
    // Projects 1 "game" (branches 1 "main", 2 "dev") and 2 "tools" (branch 1 "main").
    void add_projects() {
        for (const char *name : {"game", "tools"}) {
            Kiv_Project p;
            // Ids follow the position, so the project with id 1 is projects[0]. Calling this twice
            // on one client would add the same names again under new ids.
            p.data.id = (u32)c->project_db.projects.size() + 1;
            p.data.name = name;
            c->project_db.projects.push_back(std::move(p));
        }
        auto branch = [](Kiv_Project &p, const char *name) {
            Kiv_Branch b;
            // Numbered per project: "main" is branch 1 in both projects, so a branch id means
            // something only together with its project.
            b.data.id = (u32)p.branch_db.branches.size() + 1;
            b.data.name = name;
            p.branch_db.branches.push_back(std::move(b));
        };
        branch(c->project_db.projects[0], "main");
        branch(c->project_db.projects[0], "dev");
        branch(c->project_db.projects[1], "main");
    }
};

TEST_F(Client_Queue, WithoutAConnectionOnlyOfflineEntriesRunAndAFinishedFrontWaitsToo) {
    u64 offline = add(true);
    u64 online = add(false);
    u64 behind = add(true);

    kiv_client_process_queued_requests(c);  // runs
    EXPECT_EQ(ran, Array<u64>{offline});
    EXPECT_EQ(c->request_queue.requests[0].state, S::FINISHED);
    kiv_client_process_queued_requests(c);  // removes
    EXPECT_EQ(order(), (Array<u64>{online, behind}));

    // The front one needs the connection, so nothing behind it moves.
    EXPECT_FALSE(kiv_client_can_process_request_queue(c));
    kiv_client_process_queued_requests(c);
    EXPECT_EQ(c->request_queue.requests[0].state, S::NONE);
    // Forced by hand, since this entry cannot run. Even a finished entry is not taken out while it
    // needs the connection, so the order below stays the same.
    c->request_queue.requests[0].state = S::FINISHED;
    kiv_client_process_queued_requests(c);
    EXPECT_EQ(order(), (Array<u64>{online, behind}));
    EXPECT_EQ(ran, Array<u64>{offline});
}

// A client's update goes on from one entry to the next while its tick has
// time: an entry that ended is no reason to wait for the next tick.
TEST_F(Client_Queue, EntriesThatEndOneAfterAnotherAllRunInOneUpdate) {
    c->ws.reconcile_request.type = Kiv_Reconcile_Type::NONE;  // nothing of the folder's own before them
    Array<u64> added;
    for (int i = 0; i < 3; i++) added.push_back(add(true));
    const f64 saved_deadline = app->tick_deadline;
    // Moves the end of the tick well ahead, so that time cannot be what stops the update after one
    // entry. The app object is shared with other tests, hence the saved value is put back right
    // after the update.
    app->tick_deadline = kiv_tick_clock() + 60;
    (void)kiv_client_update(c, (f32)app->tick);
    app->tick_deadline = saved_deadline;
    EXPECT_EQ(ran, added);
    EXPECT_TRUE(kiv_client_queue_is_empty(c));
}

// Each case queues first and later, runs first once and checks where the entries made meanwhile
// stand. New work goes directly before the current request, because that request may depend on it;
// when the current request is no longer in the queue, new work goes to the back.
TEST_F(Client_Queue, WorkSetOffByARequestGoesInFrontOfIt) {
    struct Case {
        const char *what;
        s64 created_inside;      // by the procedure, while it runs
        bool created_by_answer;  // while its answer is handled
        bool current_gone;       // the request named as current has left the queue
    };
    const Case cases[] = {
        {"two made by the procedure", 2, false, false},
        {"one made while its answer is handled", 0, true, false},
        {"one made for a request that already left", 0, true, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        while (!c->request_queue.requests.empty()) c->request_queue.requests.erase(c->request_queue.requests.begin());
        ran.clear();
        to_create_inside = k.created_inside;
        // Only the front entry creates others. In the opening case the ids are first 1 and later
        // 2, then 3 and 4 made by the procedure, and the queue afterwards reads 3, 4, 1, 2.
        u64 first = add(true, &record_and_create);
        u64 later = add(true);
        kiv_client_process_queued_requests(c);
        ASSERT_EQ(ran, Array<u64>{first});
        Array<u64> expected;
        // Ids are handed out in sequence, so the entries made inside the procedure are later + 1,
        // later + 2 and so on, and they keep that order among themselves.
        for (s64 i = 1; i <= k.created_inside; i++) expected.push_back(later + (u64)i);
        expected.push_back(first);
        expected.push_back(later);
        EXPECT_EQ(order(), expected);
        // Both must be clean once the call returns: entries made during the procedure have been
        // moved into the queue, and 0 says that no request is current. A stale current id would
        // make the next unrelated entry jump the queue.
        EXPECT_TRUE(c->request_queue.requests_waiting_add.empty());
        EXPECT_EQ(c->request_queue.current_request_id, 0u);

        if (k.created_by_answer) {
            // Sets the current request by hand, as it would be while an answer to it is handled.
            // Adding 1000 gives an id that no entry in the queue has, which plays the request that
            // already left.
            c->request_queue.current_request_id = k.current_gone ? first + 1000 : first;
            u64 made = add(true);
            c->request_queue.current_request_id = 0;
            expected = k.current_gone ? Array<u64>{first, later, made} : Array<u64>{made, first, later};
            EXPECT_EQ(order(), expected);
        }
        // The finished front leaves; the rest run in the order they stand.
        Array<u64> run_order = {first};
        // first ran before drain() and is FINISHED, so it must not run again, wherever it stands.
        // For the order 3, 4, 1, 2 the whole record is 1, 3, 4, 2.
        for (u64 id : expected)
            if (id != first) run_order.push_back(id);
        drain();
        EXPECT_TRUE(kiv_client_queue_is_empty(c));
        EXPECT_EQ(ran, run_order);
    }
}

// Work that the waiting entries must find done goes in front of them, in
// the order it was made; an entry that has started keeps its place.
TEST_F(Client_Queue, EntriesMovedAheadGoBeforeTheOlderOnesNotYetStarted) {
    for (const bool front_started : {false, true}) {
        SCOPED_TRACE(front_started ? "the front has started" : "nothing started");
        while (!c->request_queue.requests.empty()) c->request_queue.requests.erase(c->request_queue.requests.begin());
        // These entries cannot run offline and are never processed; only their places matter here.
        const u64 front = add(false), waiting = add(false);
        if (front_started) c->request_queue.requests[0].state = S::RUNNING;
        // The mark that separates old from new: entries with a higher id are the ones to move.
        // With front 1 and waiting 2 the mark is 2, and the later entries 3 and 4 move, giving 3,
        // 4, 1, 2, or 1, 3, 4, 2 when the front has started.
        const u64 last = c->request_queue.last_request_id;
        const u64 first_made = add(false), second_made = add(false);
        kiv_client_queue_move_ahead(c, last);
        const Array<u64> expected = front_started ? Array<u64>{front, first_made, second_made, waiting}
                                                  : Array<u64>{first_made, second_made, front, waiting};
        EXPECT_EQ(order(), expected);
        // Nothing made since: nothing moves.
        kiv_client_queue_move_ahead(c, c->request_queue.last_request_id);
        EXPECT_EQ(order(), expected);
    }
}

// A required id of 0 means no requirement. The project is compared before the branch, so a
// workspace on no project at all gets the message about the project even when a branch is required
// too. Ids that match nothing known are printed as a number in brackets.
TEST_F(Client_Queue, AnEntryRunsOnlyOnTheProjectAndBranchItRequires) {
    add_projects();
    struct Case {
        u32 project_id, branch_id;        // required
        u32 ws_project_id, ws_branch_id;  // where the workspace is
        const char *refusal;              // nullptr: it runs
    };
    const Case cases[] = {
        {0, 0, 1, 1, nullptr},
        {0, 2, 1, 1, nullptr},  // a branch alone is never checked
        {1, 0, 1, 2, nullptr},  // the project alone
        {1, 2, 1, 2, nullptr},
        {2, 0, 1, 1, "Queued request CHANGES requires being on project tools, aborting."},
        {1, 1, 0, 0, "Queued request CHANGES requires being on project game, aborting."},
        {1, 2, 1, 1, "Queued request CHANGES requires being on branch dev, aborting."},
        {7, 0, 1, 1, "Queued request CHANGES requires being on project [project:7], aborting."},
        {1, 9, 1, 1, "Queued request CHANGES requires being on branch [branch:9], aborting."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.project_id << "/" << k.branch_id << " on " << k.ws_project_id << "/"
                                        << k.ws_branch_id);
        ran.clear();
        kiv_workspace_set_place(c->workspace, k.ws_project_id, k.ws_branch_id);
        Log_Capture log;
        add(true, &record, k.project_id, k.branch_id);
        kiv_client_process_queued_requests(c);
        // A refusal ends the entry just as a run does. If it stayed unfinished it would block
        // everything behind it, and the next case would not start with an empty queue.
        EXPECT_EQ(c->request_queue.requests[0].state, S::FINISHED);
        EXPECT_EQ(ran.size(), k.refusal ? 0u : 1u);
        if (k.refusal) {
            // Compares the whole list of errors, so a second error line would fail the case as
            // well.
            EXPECT_EQ(log.at_level(Kiv_Log_Level::ERROR), Array<std::string>{k.refusal}) << log.all();
            EXPECT_TRUE(log.contains("Cannot process queued request CHANGES"));
        }
        kiv_client_process_queued_requests(c);
        EXPECT_TRUE(kiv_client_queue_is_empty(c));
    }
}

TEST_F(Client_Queue, ARequestNotDoneStaysAtTheFrontUntilTheWorkspaceLeavesItsProject) {
    add_projects();
    kiv_workspace_set_place(c->workspace, 1, 1);
    report_done = false;
    Log_Capture log;
    u64 id = add(true, &record, 1, 0);
    // A second entry that could run at once. It never shows up in ran, because a request that is
    // not done holds the front.
    add(true);
    kiv_client_process_queued_requests(c);
    kiv_client_process_queued_requests(c);
    EXPECT_EQ(ran, (Array<u64>{id, id}));
    EXPECT_EQ(c->request_queue.requests[0].id, id);
    EXPECT_EQ(c->request_queue.requests[0].state, S::RUNNING);
    // Adds up comparisons, each 0 or 1. The procedure was called twice, yet the start is logged
    // once, when the entry goes from NONE to RUNNING. The id in the text is 1 because this is the
    // client's first entry.
    s64 started = 0;
    for (const std::string &line : log.lines) started += line == "Started processing queued request CHANGES (id: 1)";
    EXPECT_EQ(started, 1);

    // The requirement is checked on every pass and not only at the start. After the move to
    // project 2 the entry is aborted before its procedure is called, so ran keeps its two ids.
    kiv_workspace_set_place(c->workspace, 2, 1);
    kiv_client_process_queued_requests(c);
    EXPECT_EQ(ran.size(), 2u);
    EXPECT_EQ(c->request_queue.requests[0].state, S::FINISHED);
    EXPECT_TRUE(log.contains("Queued request CHANGES requires being on project game, aborting."));
    kiv_client_process_queued_requests(c);
    EXPECT_TRUE(log.contains("Finished processing queued request CHANGES (id: 1)"));
    EXPECT_EQ(c->request_queue.requests.size(), 1u);
}

TEST_F(Client_Queue, PrintUserFindsByIdNameOrEmailAndCountsARefusal) {
    for (const char *email : {"ada@example.com", "bob@example.com"}) {
        Kiv_User u;
        u.data.id = (u32)c->user_db.users.size() + 1;
        u.data.email = email;
        // Takes the characters before the '@', so the usernames are "ada" and "bob" and differ
        // from the emails the lookup also accepts.
        u.data.username = std::string(email, strchr(email, '@'));
        u.data.role = u.data.id == 1 ? Kiv_User_Role::ADMIN : Kiv_User_Role::NORMAL;
        kiv_user_db_add(&c->user_db, std::move(u));
    }
    struct Case {
        const char *text;
        const char *printed;  // the INFO text, or the ERROR line
        bool refused;
    };
    const Case cases[] = {
        {"2", "User 2:\nUsername: bob\nEmail: bob@example.com\nRole: Normal\n----", false},
        {"ADA", "User 1:\nUsername: ada\nEmail: ada@example.com\nRole: Admin\n----", false},
        {"bob@example.com", "User 2:\nUsername: bob\nEmail: bob@example.com\nRole: Normal\n----", false},
        {"3", "There is no user with id 3. The valid user ids are in the range [1,2]", true},
        // 0 is no id: it is looked up as a name.
        {"0", "There is no user with username or email '0'. The valid user ids are in the range [1,2]", true},
    };
    // Never set back between the cases, since num_failed on the client keeps adding up too; it
    // reaches 2 after the last one.
    s64 refusals = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        Log_Capture log;
        {
            // The entry keeps its own copy of the text.
            std::string text = k.text;
            kiv_client_queue_print_user(c, text, true);
            // Overwrites the characters in place and keeps the length. An entry that only pointed
            // at this string would look up a name made of x's.
            text.assign(text.size(), 'x');
        }
        drain();
        EXPECT_TRUE(kiv_client_queue_is_empty(c));
        refusals += k.refused;
        EXPECT_EQ(c->request_queue.num_failed, refusals);
        std::string expected = std::string(k.printed) + "\n";
        std::string lines;
        // Joins all lines of the level, so an extra line at that level fails the comparison and
        // not just a missing one.
        for (const std::string &line : log.at_level(k.refused ? Kiv_Log_Level::ERROR : Kiv_Log_Level::INFO))
            lines += line + "\n";
        EXPECT_EQ(lines, expected) << log.all();
    }
}

TEST_F(Client_Queue, PrintRequestsWithoutAProjectRefuseAndTheListWaitsForTheConnection) {
    Log_Capture log;
    kiv_client_queue_print_cl(c, "1", false, true);
    kiv_client_queue_print_asset(c, "1", true);
    drain();
    EXPECT_EQ(log.at_level(Kiv_Log_Level::ERROR),
              (Array<std::string>{"Cannot print changelist, there is no project set in this workspace.",
                                  "Cannot print asset, there is no branch set in this workspace."}));
    // Each refusal counts as a failure, although both entries finished and left the queue.
    EXPECT_EQ(c->request_queue.num_failed, 2);

    kiv_client_queue_cl_list(c, "game", 0, 0, false, folder + "out.txt");
    kiv_client_queue_print_user(c, "1", false);
    // The list needs the connection, so it stays in front untouched, writes no file, and holds
    // back the user entry behind it.
    kiv_client_process_queued_requests(c);
    EXPECT_EQ(c->request_queue.requests.size(), 2u);
    EXPECT_EQ(c->request_queue.requests[0].state, S::NONE);
    EXPECT_FALSE(file_exists(folder + "out.txt"));
}

TEST_F(Client_Queue, AProjectSyncIsQueuedOnceWhileOneProcedureRunsAndNotWithoutAProject) {
    Log_Capture log;
    to_create_inside = 0;
    Kiv_Queued_Request *q = kiv_queued_request_create(c, Q::CHANGES, 0, 0);
    q->can_run_offline = true;
    q->proc = [](Kiv_Client *client, Kiv_Queued_Request *) {
        // The cast picks the overload that takes an id; the next call names the same project as
        // text. Both happen while the procedure runs, so the check for duplicates must also see an
        // entry made a moment ago.
        kiv_client_queue_project_sync(client, (u32)3);
        kiv_client_queue_project_sync(client, "3");
        return true;
    };
    kiv_client_process_queued_requests(c);
    // The two are the single sync, placed in front, and the finished entry whose procedure asked
    // for it.
    ASSERT_EQ(c->request_queue.requests.size(), 2u);
    EXPECT_EQ(c->request_queue.requests[0].type, Q::PROJECT_SYNC);
    EXPECT_TRUE(log.contains("Discarding project sync for 3, there'a already one queued up"));
    // With no project at all, nothing is queued for "the workspace's".
    kiv_client_queue_project_sync(c, (u32)0);
    EXPECT_EQ(c->request_queue.requests.size(), 2u);
}

}  // namespace
