// The dump of a client's whole state to its log, against the lines expected
// for small states; durations that depend on the clock are masked.
#include <functional>
#include <gtest/gtest.h>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Answers.h"
#include "client/Kiv_Client_Get.h"
#include "util/Kiv_Secret.h"
#include "workspace/Kiv_Ws_File_Tree.h"

#include "client_fixture.h"
#include "test_support.h"

namespace {

// Each test gets its own client on an empty workspace, writes the state it wants straight into the
// client's fields and compares the dumped log with fixed text. No update loop runs, so nothing
// changes that state between the set-up and the dump.
struct Client_Dump : ::testing::Test {
    std::string folder;
    Kiv_Client *c = nullptr;

    void SetUp() override {
        folder = make_test_folder();
        ASSERT_TRUE(use_test_app_data(folder));
        ASSERT_TRUE(make_directory_recursive(folder + "ws/"));
        // Opened without connecting, so the network part of a dump stays at DISCONNECTED with
        // connection and user id 0.
        c = kiv_client_create_from_workspace(folder + "ws/", Kiv_Logger_Output::NONE, false, true);
        ASSERT_NE(c, nullptr);
        // Starts from an empty request, which the dump writes as "wants to reconcile? NONE". The
        // shelving test fills in only some of its fields and expects the others to read false.
        c->ws.reconcile_request = {};
    }
    void TearDown() override {
        // Nothing here was really sent or shelved.
        c->shelves_in_progress.clear();
        // The get test ends with a made-up get still in DOWNLOADING, so it is dropped before the
        // client is destroyed.
        kiv_client_get_drop(c);
        kiv_client_destroy(c, false);
    }

    // The dump's lines; those of durations that run with the clock end in
    // "*" instead of their value. The first and last are warnings, the rest
    // information.
    std::string dump() {
        Log_Capture log;
        kiv_client_log_internal_state(c);
        std::string text;
        for (size_t i = 0; i < log.lines.size(); i++) {
            Kiv_Log_Level expected = i == 0 || i + 1 == log.lines.size() ? Kiv_Log_Level::WARN : Kiv_Log_Level::INFO;
            // EXPECT rather than ASSERT: a fatal assertion cannot be used in a function that
            // returns a value, and this way the whole text is still built for the comparison.
            EXPECT_EQ(log.levels[i], expected) << log.lines[i];
            std::string line = log.lines[i];
            // The single leading space picks the lines one level deep in a section. " time
            // loading" is left alone because the reconcile test sets that duration itself, 0.25 s,
            // and so can expect "250ms".
            bool clocked = line.starts_with(" time") && !line.starts_with(" time loading");
            // Cuts just after the first ": ", so " time rebuilding: 3ms" becomes " time
            // rebuilding: *". A time that was never set reads "not started" on each run and is
            // kept, so that a test can tell it from a running one.
            if (clocked && !line.ends_with("not started")) line = line.substr(0, line.find(": ") + 2) + "*";
            text += line + "\n";
        }
        return text;
    }
};

// The end of a dump when the connection holds no request and no notification, closing line
// included. The shelving test spells out its own version, as it puts one of each there.
const char *const QUIET_NETWORK =
    "Network\n"
    " connection id: 0\n"
    " user id: 0\n"
    " state: DISCONNECTED\n"
    " can push net message: false\n"
    " requests: 0\n"
    "  is full: false\n"
    " notifications: 0\n"
    "---- Internal State End ----\n";

TEST_F(Client_Dump, AnIdleClientWithNothingToDoWritesSixteenLines) {
    // Seven lines here and nine in QUIET_NETWORK make the sixteen. The whole text is compared, so
    // a section for a get, a shelve or a reconcile that is not running would fail the test.
    EXPECT_EQ(dump(), std::string("---- Internal State Start ----\n"
                                  "state: IDLE\n"
                                  "Queued Requests\n"
                                  " current req id: 0\n"
                                  " num requests: 0\n"
                                  " num requests waiting add: 0\n"
                                  "wants to reconcile? NONE\n") +
                          QUIET_NETWORK);
}

TEST_F(Client_Dump, AShelvingClientShowsItsQueueReconcileRequestShelvesAndTraffic) {
    // The queue numbers these two 1 and 2. Nothing runs them, so the first is marked as the
    // running one by hand.
    kiv_client_queue_admin_log_sync(c, false, 0, "", 0);
    kiv_client_queue_admin_log_sync(c, true, 0, "game", 0);
    c->request_queue.requests[0].state = Kiv_Queued_Request_State::RUNNING;
    c->request_queue.current_request_id = c->request_queue.requests[0].id;
    // push_back stores a copy, so the id 9 given to it below leaves the queued request at id 2;
    // the dump has to show both.
    c->request_queue.requests_waiting_add.push_back(c->request_queue.requests[1]);
    c->request_queue.requests_waiting_add.back().id = 9;

    Kiv_Reconcile_Request &wanted = c->ws.reconcile_request;
    wanted.type = Kiv_Reconcile_Type::PATHS;
    wanted.reload_locks = true;
    // Two event bits in one value, which the dump writes by name as "(ADDED|MODIFIED)".
    wanted.paths.push_back({folder + "ws/art/hero.png", File_Change_Events::ADDED | File_Change_Events::MODIFIED});

    c->ws.state = Kiv_Client_State::SHELVING;
    // The start time is left unset, hence "time: not started" in the expected text. The counters
    // differ from each other so that a mix-up shows: "progress ack: 1 / 2" is index_ack over
    // index_sent, and "ack=1.00 KB / 2.00 KB" is bytes_ack over bytes_sent, with 1024 bytes to the
    // KB.
    Kiv_Changelist_Shelve shelve;
    shelve.id = 3;
    shelve.state = Kiv_Changelist_Shelve_State::UPLOADING;
    shelve.project_id = 1;
    shelve.branch_id = 2;
    // Long enough to show the grouping of digits: it is written as 1.234.567.
    shelve.cl_id = 1234567;
    shelve.client_request_id = 5;
    shelve.num_renames = 1;
    shelve.index_sent = 2;
    shelve.index_ack = 1;
    shelve.bytes_size = 3072;
    shelve.bytes_sent = 2048;
    shelve.bytes_ack = 1024;
    // One variable serves for both transfers, since push_back copies it: the first entry keeps
    // asset 17 when the fields are set again. The two sizes, 2048 and 1024, add up to the shelve's
    // bytes_size of 3072.
    Kiv_Asset_Transfer upload;
    upload.asset_id = 17;
    upload.size = 2048;
    upload.state = Kiv_Asset_Transfer_State::FINISHED;
    shelve.transfers.push_back(upload);
    upload.asset_id = 18;
    upload.size = 1024;
    upload.state = Kiv_Asset_Transfer_State::IN_PROGRESS;
    shelve.transfers.push_back(upload);
    c->shelves_in_progress.push_back(std::move(shelve));

    // A request the connection holds but has not written yet.
    Kiv_Command_Request waiting;
    waiting.id = 41;
    waiting.type = Kiv_Command_Type::UPLOAD_ASSET;
    waiting.client_request_id = 5;
    // Put directly into the connection's own list, which is how a request can be held there while
    // the dump says that no message can be pushed.
    ASSERT_NE(push(&c->connection->requests, std::move(waiting)), nullptr);
    Kiv_Notification held;
    held.type = Kiv_Notification_Type::HEARTBEAT;
    c->connection->notifications.entries.push_back(held);

    // Compares the whole dump, so the order of the sections counts too: queue, reconcile request,
    // shelves, network. The test folder is spliced in because the reconcile path is absolute.
    EXPECT_EQ(dump(),
              "---- Internal State Start ----\n"
              "state: SHELVING\n"
              "Queued Requests\n"
              " current req id: 1\n"
              " num requests: 2\n"
              "  0: id=1, type=ADMIN_LOG_SYNC, state: RUNNING\n"
              "  1: id=2, type=ADMIN_LOG_SYNC, state: NONE\n"
              " num requests waiting add: 1\n"
              "  0: id=9, type=ADMIN_LOG_SYNC, state: NONE\n"
              "wants to reconcile? PATHS\n"
              " revert changes: false\n"
              " reload locks: true\n"
              " ignore cache: false\n"
              " paths: 1\n"
              "  " +
                  folder +
                  "ws/art/hero.png (ADDED|MODIFIED)\n"
                  "Shelves In Progress: 1\n"
                  " id: 3\n"
                  " state: UPLOADING\n"
                  " project id: 1\n"
                  " branch id: 2\n"
                  " cl id: 1.234.567\n"
                  " c_req: 5\n"
                  " time: not started\n"
                  " num renames: 1\n"
                  " progress ack: 1 / 2\n"
                  " bytes: 3.00 KB, ack=1.00 KB / 2.00 KB\n"
                  " transfers: 2\n"
                  "  0: [asset:17], size=2.00 KB, state=FINISHED\n"
                  "  1: [asset:18], size=1.00 KB, state=IN_PROGRESS\n"
                  "Network\n"
                  " connection id: 0\n"
                  " user id: 0\n"
                  " state: DISCONNECTED\n"
                  " can push net message: false\n"
                  " requests: 1\n"
                  "  [41] UPLOAD_ASSET: c_req=5, t_creation=not started, t_processing=not started\n"
                  "  is full: false\n"
                  " notifications: 1\n"
                  "  type: HEARTBEAT; content: { is_debugging: false; }\n"
                  "---- Internal State End ----\n");
}

TEST_F(Client_Dump, AGetShowsItsAssetsTransfersAndTheProgressOfItsStage) {
    c->ws.state = Kiv_Client_State::GETTING;
    Kiv_Changelist_Get &get = c->get;
    get.id = 4;
    get.type = Kiv_Changelist_Get_Type::GET_CL;
    get.state = Kiv_Changelist_Get_State::DOWNLOADING;
    get.project_id = 1;
    get.branch_id = 1;
    // With revision 0 the shelf is written as [cl:1.500], without a "#" part; the assets below
    // have revisions 1 and 2 and read [cl:12#1] and [cl:12#2].
    get.shelf_id = {1500, 0};
    get.client_request_id = 8;
    // A start time that is set gives a running duration, masked as "*", where the shelve of the
    // test above reads "not started".
    get.start_time = seconds_since_init();
    get.assets.push_back({Kiv_Get_Asset_Action::CREATE, {12, 1, 7}});
    get.assets.push_back({Kiv_Get_Asset_Action::DELETE, {12, 2, 8}});
    Kiv_Asset_Transfer download;
    download.asset_id = 7;
    download.size = 100;
    get.transfers.push_back(download);
    // No acknowledged count is set, so the progress reads "0 / 1" and the bytes "0 B / 100 B".
    get.index_sent = 1;
    get.bytes_size = 100;
    std::string text = dump();
    // Only this section is compared. Ending the text with "Network" also proves that no further
    // line follows the bytes.
    EXPECT_NE(text.find("Get In Progress\n"
                        " id: 4\n"
                        " type: GET_CL\n"
                        " state: DOWNLOADING\n"
                        " project id: 1\n"
                        " branch id: 1\n"
                        " shelf id: [cl:1.500]\n"
                        " c_req: 8\n"
                        " time: *\n"
                        " assets: 2\n"
                        "  0: [asset:7] [cl:12#1] (CREATE)\n"
                        "  1: [asset:8] [cl:12#2] (DELETE)\n"
                        " transfers: 1\n"
                        "  0: [asset:7], size=100 B, state=NONE\n"
                        "  progress ack: 0 / 1\n"
                        "  bytes: 0 B / 100 B\n"
                        "Network\n"),
              std::string::npos)
        << text;
}

TEST_F(Client_Dump, AReconcileShowsTheTimesOfItsStagesAndOnlyFilesThatStillExist) {
    Kiv_Workspace_File_Create_Info info;
    info.relative_path = "Docs/Read me.txt";
    info.relative_path_norm = "docs/read me.txt";
    Kiv_Workspace_File *file = kiv_ws_file_db_create(c->workspace, info, nullptr, nullptr, nullptr);
    ASSERT_NE(file, nullptr);
    // An index 100 past the file just made, so the locator leads to no file.
    Flat_Array_Locator gone{file->id.index + 100, 1};

    c->ws.state = Kiv_Client_State::RECONCILING;
    Kiv_Client_Reconcile &r = c->ws.reconcile_in_progress;
    r.type = Kiv_Reconcile_Type::FULL;
    r.is_first_reconcile = true;
    r.time_started = seconds_since_init();
    r.time_started_checksums = r.time_started;
    r.time_loading_fs_data = 0.25;
    r.progress_index = 1;
    // The missing file comes first on purpose: the heading still counts 2, entry 0 is skipped and
    // the real file keeps its index, "  1: Docs/Read me.txt". The lock list holds just the missing
    // file and so shows its count with no line below.
    r.ws_files_need_checksums = {gone, file->id};
    r.ws_files_need_lock = {gone};
    r.checksum_bytes_size = 2048;

    // The time lines add up from stage to stage, while the progress line appears during the
    // checksums alone; there "1 / 2" is progress_index over the number of files to checksum.
    struct Case {
        Kiv_Client_Reconcile_State state;
        const char *times;
        const char *checksum_progress;
    } cases[] = {
        {Kiv_Client_Reconcile_State::REBUILDING_WS_FILES, " time rebuilding: *\n", ""},
        {Kiv_Client_Reconcile_State::COMPUTING_CHECKSUMS, " time rebuilding: *\n time computing checksums: *\n",
         "  progress: 1 / 2\n"},
        {Kiv_Client_Reconcile_State::RECONCILING,
         " time rebuilding: *\n time computing checksums: *\n time reconciling: *\n", ""},
    };
    for (const Case &k : cases) {
        r.state = k.state;
        // Set in each case, even for the stages before it, which expect no "time reconciling"
        // line: the state decides which times are shown, not whether a time has been set.
        r.time_started_reconciling = r.time_started;
        std::string expected = std::string(
                                   "Reconcile In Progress\n"
                                   " state: ") +
                               std::string(enum_name(k.state)) +
                               "\n"
                               " type: FULL\n"
                               " revert changes: false\n"
                               " is first: true\n" +
                               k.times +
                               " time loading fs data: 250ms\n"
                               " files need checksums: 2\n"
                               "  1: Docs/Read me.txt\n" +
                               k.checksum_progress +
                               " bytes to checksum: 0 B / 2.00 KB\n"
                               " files need locks: 1\n"
                               "Network\n";
        std::string text = dump();
        EXPECT_NE(text.find(expected), std::string::npos) << text;
    }
}

// A get or a shelve that has waited for the server's first answer more than
// 10 s asks for a report and writes the whole state to the log, once; one
// that has waited less writes nothing.
TEST_F(Client_Dump, AGetOrShelveTheServerLeavesWaitingDumpsTheStateOnce) {
    // begin puts the client into the waiting state as if it had started at the given time; step is
    // one pass of the handler that watches for the delay.
    struct Case {
        const char *what;
        std::function<void(f64 started)> begin;
        std::function<void()> step;
        const char *warning;
    };
    Kiv_Connection *conn = c->connection;
    const Case cases[] = {
        {"get",
         [&](f64 started) {
             c->get.state = Kiv_Changelist_Get_State::BEGIN_GETTING;
             c->get.start_time = started;
             // The client's single get is reused for both waits, so its mark is reset by hand; the
             // shelve is built anew each time.
             c->get.has_logged_internal_state = false;
         },
         [&] { kiv_client_handle_get_in_progress(c); }, "The server has not answered the start of this get"},
        {"shelve",
         [&](f64 started) {
             c->shelves_in_progress.clear();
             Kiv_Changelist_Shelve s;
             s.id = 6;
             s.state = Kiv_Changelist_Shelve_State::BEGIN_SHELVING;
             s.start_time = started;
             c->shelves_in_progress.push_back(std::move(s));
         },
         [&] { kiv_client_handle_shelves_in_progress(c); }, "Shelve 6 has waited more than 10 seconds"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // One wait on each side of the 10 s limit. The start is dated back, so the test itself
        // does not have to wait.
        for (f64 waited : {5.0, 11.0}) {
            k.begin(seconds_since_init() - waited);
            Log_Capture log;
            k.step();
            // The second pass finds the same overdue state and must not dump again, hence exactly
            // one start line below for 11 s and none for 5 s.
            k.step();
            const bool late = waited > 10.0;
            EXPECT_EQ(log.contains(k.warning), late) << log.all();
            s64 dumps = 0;
            for (const std::string &line : log.lines) dumps += line == "---- Internal State Start ----";
            EXPECT_EQ(dumps, late ? 1 : 0) << log.all();
        }
    }
    // The last round of the get case left it in BEGIN_GETTING.
    c->get.state = Kiv_Changelist_Get_State::NONE;
}

}  // namespace
