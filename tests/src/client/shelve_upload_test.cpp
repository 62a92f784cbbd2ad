// The upload step of a shelve on a client without a server: how the files'
// bytes are packed into requests, and a file that grew or shrank since its
// change was sent ends the shelve instead of uploading a mix.
#include <gtest/gtest.h>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "repo/Kiv_Asset_Path.h"
#include "workspace/Kiv_Merge_Db.h"

#include "test_support.h"
#include "ws_fixture.h"

namespace {

// Runs the steps of a shelve by hand, without a network, and checks the requests they leave
// behind. The fixture builds a client on a fresh folder, and because its connection counts as
// full, what a step queues stays in `c->requests.entries`, where the tests read it back as short
// strings. The upload tests place a half-done shelve in `shelves_in_progress` and call the upload
// step until it is finished or gone. The last two tests enter elsewhere: one at the step that
// sends the changes, the other at the call that begins a shelve.
Kiv_Admin_Action admin_action(Kiv_Admin_Action_Type type) {
    Kiv_Admin_Action a;
    a.type = type;
    a.user_id = 1;
    return a;
}

struct Shelve_Upload : ::testing::Test {
    std::string folder = make_test_folder();
    Kiv_Client *c = nullptr;
    File_Watcher no_watcher;
    Log_Capture log;

    void SetUp() override {
        // `app` is global and `TearDown` leaves it alone, so the first test to get here creates it
        // and later ones share it.
        if (!app) {
            app = new Kiv_App{};
            kiv_app_init(app, KIV_VERSION);
        }
        ASSERT_TRUE(make_directory_recursive(folder + "ws/"));
        c = kiv_client_create_from_workspace(folder + "ws/", Kiv_Logger_Output::NONE, false, true);
        ASSERT_NE(c, nullptr);
        Kiv_Admin_Action project = admin_action(Kiv_Admin_Action_Type::PROJECT_ADD);
        project.data.project_add.id = 1;
        project.data.project_add.name = "game";
        Kiv_Admin_Action branch = admin_action(Kiv_Admin_Action_Type::BRANCH_ADD);
        branch.data.branch_add.project_id = 1;
        branch.data.branch_add.branch_data.id = 1;
        branch.data.branch_add.branch_data.name = "main";
        // The project and branch must exist before the workspace is placed on project 1, branch 1,
        // since `uploading` looks both up through the client.
        Array<Kiv_Admin_Action> setup = {project, branch};
        kiv_client_process_admin_actions(c, setup);
        kiv_workspace_set_place(c->workspace, 1, 1);
        c->workspace->current_cl_id = 1;
        c->ws.root_file_watcher = &no_watcher;
        // The connection takes nothing: every request stays with the client to be looked at.
        c->connection->requests.count = KIV_CONNECTION_MAX_REQUESTS;
    }
    void TearDown() override {
        // The count was raised by hand with no requests behind it, so it goes back to zero before
        // the client is destroyed.
        c->connection->requests.count = 0;
        // The watcher is a member of the fixture, so the client lets go of it first.
        c->ws.root_file_watcher = nullptr;
        kiv_client_destroy(c, false);
    }

    // A shelve in UPLOADING asked for these files, each with its size on disk.
    Kiv_Changelist_Shelve *uploading(std::initializer_list<std::pair<std::string, s64>> files) {
        Kiv_Project *p = kiv_client_get_project(c);
        Kiv_Branch *b = kiv_client_get_branch(c).branch;
        for (auto &[path, size] : files) {
            // Tracking comes before the reconcile so that the file found on disk has an asset id.
            // In a fresh client the first path gets asset 1, the id the expected messages name.
            track_path(p, b, c->workspace, path);
            write_file(folder + "ws/" + path, std::string((size_t)size, 'k'));
        }
        kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Type::FULL, false, nullptr);
        EXPECT_TRUE(finish_reconcile(&c->ws));
        c->ws.state = Kiv_Client_State::SHELVING;
        // `s` and the returned pointer refer to an element of `shelves_in_progress`: once the
        // shelve is aborted and removed, neither may be used.
        Kiv_Changelist_Shelve &s = c->shelves_in_progress.emplace_back();
        s.id = 1;
        s.project_id = 1;
        s.branch_id = 1;
        s.state = Kiv_Changelist_Shelve_State::UPLOADING;
        s64 transfer_id = 0;
        for (auto &[path, size] : files) {
            Kiv_Workspace_File *f = kiv_workspace_get_with_relative_path(c->workspace, path);
            EXPECT_NE(f, nullptr) << path;
            f->state = Kiv_Workspace_File_State::WAITING_UPLOAD;
            s.ws_files.push_back(f);
            Kiv_Asset_Transfer &t = s.transfers.emplace_back();
            // Ids count from 1 in the order of `files`, so "2:1000" in an expected string is 1000
            // bytes of the second file.
            t.transfer_id = ++transfer_id;
            t.asset_id = f->asset_id;
            t.size = size;
            s.bytes_size += size;
        }
        return &c->shelves_in_progress.back();
    }
    // Each kept request as its entries' sizes, "|" between requests.
    std::string requests_sent() {
        std::string out;
        for (const Kiv_Command_Request &r : c->requests.entries) {
            // Other kinds of request wait in the same list and are skipped.
            if (r.type != Kiv_Command_Type::UPLOAD_ASSET) continue;
            s64 sum = 0;
            if (!out.empty()) out += "|";
            for (const Kiv_Transfer_Info &i : r.data.upload_asset.upload_transfers) {
                out += sprint("%:% ", i.transfer_id, i.transfer_size);
                sum += i.transfer_size;
            }
            // The entries only describe the payload, so their sizes must add up to exactly the
            // bytes packed with them.
            EXPECT_EQ(sum, (s64)r.data.upload_asset.bytes.size());
        }
        return out;
    }
    void run_upload(s64 calls) {
        // The first shelve is looked up anew for each call, and the loop ends early when an abort
        // has emptied the list.
        for (s64 i = 0; i < calls && !c->shelves_in_progress.empty(); i++)
            kiv_client_shelve_upload(c, &c->shelves_in_progress[0]);
    }
};

TEST_F(Shelve_Upload, FilesArePackedIntoRequestsOfAtMostOneBudgetEach) {
    struct Case {
        std::initializer_list<std::pair<std::string, s64>> files;
        std::string requests;
    };
    // A request holds up to 65276 file bytes here, so 100000 splits into 65276 + 34724. The tail
    // leaves room, so the next file's 1000 bytes join it. A file of exactly 65276 fills its
    // request and the next file opens a new one, with no empty entry between.
    const Case cases[] = {
        {{{"big.bin", 100000}}, "1:65276 |1:34724 "},
        {{{"a0", 1000}, {"a1", 1000}, {"a2", 1000}, {"a3", 1000}, {"a4", 1000}}, "1:1000 2:1000 3:1000 4:1000 5:1000 "},
        {{{"big.bin", 100000}, {"small.txt", 1000}}, "1:65276 |1:34724 2:1000 "},
        {{{"exact.bin", 65276}, {"next.txt", 10}}, "1:65276 |2:10 "},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.requests);
        // gtest has already run `SetUp` once. The old client is destroyed before its folder is
        // replaced, and each case starts with asset and transfer ids at 1 again.
        TearDown();
        folder = make_test_folder();
        SetUp();
        Kiv_Changelist_Shelve *s = uploading(k.files);
        // A finished shelve stays in the list, so all ten calls run; the expected string also
        // shows that the surplus calls send nothing.
        run_upload(10);
        EXPECT_EQ(requests_sent(), k.requests);
        // Must stop the test here on failure, because the lines below read through `s`.
        ASSERT_EQ(c->shelves_in_progress.size(), 1u) << log.all();
        EXPECT_EQ(s->bytes_sent, s->bytes_size);
        EXPECT_EQ(s->index_sent, (s64)s->transfers.size());
        EXPECT_FALSE(file_is_open(s->file));
    }
}

TEST_F(Shelve_Upload, AFileThatGrewOrShrankSinceItsChangeEndsTheShelve) {
    struct Case {
        s64 announced, on_disk;
        const char *message;
    };
    // The sizes above 65276 need more than one request, so the count of bytes read has to carry
    // over: 70000 is 65276 + 4724, and the message gives the total, not the last read. One extra
    // byte is enough to end the shelve, even when everything announced could be read.
    const Case cases[] = {
        {1000, 1001, "[asset:1] was changed since shelving started, read more bytes than expected"},
        {100000, 100001, "[asset:1] was changed since shelving started, read more bytes than expected"},
        {100000, 70000,
         "[asset:1] was changed since shelving started, expected to read 100000 bytes but instead read 70000 bytes"},
        {10, 0, "[asset:1] was changed since shelving started, expected to read 10 bytes but instead read 0 bytes"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.message);
        TearDown();
        folder = make_test_folder();
        SetUp();
        Kiv_Changelist_Shelve *s = uploading({{"f.bin", k.on_disk}});
        // Only the announced size changes, the file keeps its own; the total must follow, as it is
        // the sum of the transfers.
        s->transfers[0].size = k.announced;
        s->bytes_size = k.announced;
        run_upload(10);
        EXPECT_TRUE(log.contains(k.message)) << log.all();
        EXPECT_TRUE(c->shelves_in_progress.empty());
        EXPECT_EQ(c->ws.state, Kiv_Client_State::IDLE);
        EXPECT_TRUE(log.contains("Shelve with id 1 aborted"));
        // The log outlives `TearDown` and `SetUp`. Without clearing it, the second case would pass
        // on the first one's identical message.
        log.lines.clear();
    }
}

TEST_F(Shelve_Upload, EveryChangeRequestCarriesAtLeastOneChangeHoweverManyMergesItHas) {
    Kiv_Changelist_Shelve *s = uploading({{"merged.txt", 5}, {"plain.txt", 6}, {"third.txt", 7}});
    // More merges than one request's budget holds.
    for (u32 cl = 1; cl <= 9000; cl++) kiv_client_add_merge(&c->ws, s->ws_files[0], Kiv_Merge{cl, (Kiv_Merge_Type)0});
    // Moves the prepared shelve to the step that sends changes, where `index_sent` counts files
    // instead of transfers; the prepared transfers do not belong there.
    s->state = Kiv_Changelist_Shelve_State::SHELVING;
    s->ws_cl_id = s->ws_files[0]->transient_data.ws_cl_id;
    ASSERT_NE(s->ws_cl_id, 0);
    s->transfers.clear();
    // The limit turns a change that never fits, and so never advances `index_sent`, into a failed
    // test instead of an endless loop.
    for (s64 i = 0; i < 5 && s->index_sent < (s64)s->ws_files.size(); i++) kiv_client_shelve_update(c, s);
    std::string sent;
    for (const Kiv_Command_Request &r : c->requests.entries) {
        if (r.type != Kiv_Command_Type::SHELVE) continue;
        sent += "[";
        for (const Kiv_Asset_Change &ch : r.data.shelve.changes) sent += sprint("%/% ", ch.asset_id, ch.merges.size());
        sent += "]";
    }
    const u32 merged = s->ws_files[0]->asset_id, plain = s->ws_files[1]->asset_id, third = s->ws_files[2]->asset_id;
    // The oversized change travels alone with all its merges, and the two small ones share the
    // next request.
    EXPECT_EQ(sent, sprint("[%/9000 ][%/0 %/0 ]", merged, plain, third));
    EXPECT_EQ(s->index_sent, 3);
}

TEST_F(Shelve_Upload, AShelveTakesTheNewFoldersAboveAnAddedFileAndEverythingBelowADeletedFolder) {
    Kiv_Project *p = kiv_client_get_project(c);
    Kiv_Branch *b = kiv_client_get_branch(c).branch;
    // These paths are tracked but never written to disk, so the reconcile finds them deleted.
    for (const char *path : {"gone/", "gone/x.txt", "gone/y.txt"}) track_path(p, b, c->workspace, path);
    ASSERT_TRUE(make_directory_recursive(folder + "ws/a/b/"));
    write_file(folder + "ws/a/b/new.txt", "new");
    kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Type::FULL, false, nullptr);
    ASSERT_TRUE(finish_reconcile(&c->ws));
    Kiv_Workspace *ws = c->workspace;
    auto file = [&](std::string_view path) { return kiv_workspace_get_with_relative_path(ws, path); };
    for (const char *path : {"a/", "a/b/", "a/b/new.txt", "gone/", "gone/x.txt"})
        ASSERT_NE(file(path), nullptr) << path;
    // The folders and one deleted file sit in another changelist.
    const s32 other = kiv_workspace_create_changelist(ws, false)->id;
    for (const char *path : {"a/", "a/b/", "gone/x.txt"})
        kiv_workspace_move_to_changelist(ws, kiv_workspace_find_changelist(ws, other), file(path), true);
    const s32 mine = kiv_workspace_create_changelist(ws, false)->id;
    for (const char *path : {"a/b/new.txt", "gone/"})
        kiv_workspace_move_to_changelist(ws, kiv_workspace_find_changelist(ws, mine), file(path), true);

    // Logged in just for this one call, and set back before an ASSERT can leave the test, so that
    // `TearDown` meets a disconnected client.
    c->connection->state = Kiv_Connection_State::AUTHENTICATED;
    Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(ws, mine);
    // Only two files are asked for; the other four must be pulled in, including those that sit in
    // the other changelist.
    kiv_client_shelve(c, cl, {file("a/b/new.txt")->id, file("gone/")->id}, {}, Kiv_Post_Shelve_Options{});
    c->connection->state = Kiv_Connection_State::DISCONNECTED;
    ASSERT_EQ(c->shelves_in_progress.size(), 1u) << log.all();
    std::string shelved;
    for (Kiv_Workspace_File *f : c->shelves_in_progress[0].ws_files) {
        shelved += sprint("% ", f->relative_path);
        EXPECT_EQ(f->transient_data.ws_cl_id, mine) << f->relative_path;
        EXPECT_EQ(f->state, Kiv_Workspace_File_State::WAITING_SHELVING) << f->relative_path;
    }
    // A folder comes before what it contains, for added and deleted paths alike.
    EXPECT_EQ(shelved, "a/ a/b/ a/b/new.txt gone/ gone/x.txt gone/y.txt ");
    ASSERT_EQ(c->requests.entries.size(), 1u);
    const Kiv_Shelve_Begin_Request &begin = c->requests.entries[0].data.shelve_begin;
    // Three added and three deleted paths.
    EXPECT_EQ(begin.num_changes, 6);
    EXPECT_EQ(begin.num_renames, 3);  // the three new paths
    EXPECT_EQ(c->ws.state, Kiv_Client_State::SHELVING);
}

}  // namespace
