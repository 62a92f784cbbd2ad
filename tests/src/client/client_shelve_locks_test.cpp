// Clients over their own workspace folders, with the server's answers to a
// shelve, a commit and lock requests, and its lock notifications, fed in as
// the server sends them.
#include <functional>
#include <gtest/gtest.h>
#include <optional>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Answers.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Lock_Db.h"
#include "util/Kiv_File_System.h"
#include "util/Kiv_Secret.h"

#include "client_fixture.h"
#include "test_support.h"
#include "ws_fixture.h"

namespace {

// Ids start above 1 because know_self() and the email test name user 1 as the one who adds the
// other users. An owner of 0 means that nobody holds the lock, so neither client may use it.
constexpr u32 USER_A = 2;
constexpr u32 USER_B = 3;

// One client on project 1, branch 1 (and an empty branch 2), logged in as
// user, with tracked files at revision 1 and its file tree built.
struct Ws_Client {
    std::string folder;
    // Held by this struct alone: the constructor creates it and the destructor destroys it.
    Kiv_Client *c = nullptr;
    File_Watcher no_watcher;  // stands for a watcher, so that reconciles are recorded

    explicit Ws_Client(u32 user_id) : folder(make_test_folder()) {
        EXPECT_TRUE(make_directory_recursive(folder + "ws/"));
        c = kiv_client_create_from_workspace(folder + "ws/", Kiv_Logger_Output::NONE, false, true);
        EXPECT_NE(c, nullptr);
        Array<Kiv_Admin_Action> setup = {project_add_action(1, "game"), branch_add_action(1, 1, "main"),
                                         branch_add_action(1, 2, "dev")};
        // The project and its two branches have to be known before the workspace is placed on
        // them: set_place names project 1 and branch 1 by id, and project() and branch() look them
        // up the same way.
        kiv_client_process_admin_actions(c, setup);
        kiv_workspace_set_place(c->workspace, 1, 1);
        c->workspace->current_cl_id = 1;
        // The branch keeps its own files in this folder. The two-client lock test reads the saved
        // locks back from here.
        EXPECT_TRUE(make_directory_recursive(kiv("1/1/")));
        // No login runs in these tests, so the user id is written by hand to the connection, the
        // workspace state and the file database. All three have to agree, since lock answers are
        // judged as "ours" or "somebody else's" by this id.
        c->connection->user_id = user_id;
        c->ws.user_id = user_id;
        c->workspace->ws_file_db.user_id = user_id;
        c->ws.root_file_watcher = &no_watcher;
        // The setup may itself queue requests or mark changelists. Both are emptied here so that
        // the first check in a test sees just what the answer under test caused.
        c->request_queue.requests.clear();
        forget_hand_overs();
    }
    ~Ws_Client() {
        // The watcher is a member of this struct and not the client's to release, so the pointer
        // is taken back before the client is destroyed.
        c->ws.root_file_watcher = nullptr;
        kiv_client_destroy(c, false);
    }
    // A copy would destroy the same client twice, and the client's watcher pointer would still
    // point into the first object.
    Ws_Client(const Ws_Client &) = delete;
    Ws_Client &operator=(const Ws_Client &) = delete;

    // The folder already ends in a slash, so the names are simply joined: kiv("1/1/") gives the
    // folder of project 1, branch 1 under ws/.kiv/.
    std::string kiv(const std::string &name) const { return folder + "ws/.kiv/" + name; }

    // What the answers handed over to the synchronisation, read from what it
    // did: the requests it keeps for the server (this connection is not up)
    // and the changelists it marked for the idle sync.
    std::string hand_overs() {
        // Reading takes nothing away, so a later call repeats what an earlier one returned: the
        // shelve test sees "end 4 " and afterwards "end 4 sync 5 commit ". Call
        // forget_hand_overs() to start afresh. Requests come first, in the order they were made,
        // then the marked changelists.
        std::string out;
        for (const Kiv_Command_Request &r : c->requests.entries) {
            switch (r.type) {
                case Kiv_Command_Type::SHELVE_END: out += sprint("end % ", r.data.shelve_end.shelve_id); break;
                case Kiv_Command_Type::SHELVE_SYNC:
                    // The "%0%" prints two values with nothing between them, so changelist 5 with
                    // a commit to follow gives "sync 5 commit " and without one "sync 5 ".
                    out += sprint("sync %0% ", r.data.shelve_sync.cl_id,
                                  r.data.shelve_sync.post_shelve_options.commit ? " commit" : "");
                    break;
                case Kiv_Command_Type::UNLOCK_ASSETS:
                    out += "unlock";
                    for (u32 id : r.data.unlock_assets.asset_ids)
                        out += sprint(" %", kiv_client_asset_path_norm(project(), id));
                    out += " ";
                    break;
                // A request of another type still leaves its type in the text, so one that a test
                // does not expect makes the comparison fail instead of passing unseen.
                default: out += sprint("% ", r.type);
            }
        }
        // The queue is read from first to last inclusive, so it counts as empty when last is below
        // first. The "1:" in the text is the project, as in "sync cl 1:3 " for changelist 3.
        const Kiv_Cl_Id_Queue &marked = project()->cl_db.cl_ids_need_sync;
        for (s64 i = marked.first; i <= marked.last; i++) out += sprint("sync cl 1:% ", marked.entries[(size_t)i]);
        return out;
    }
    void forget_hand_overs() {
        // Each request is reset before its entry goes, as answer() does for the ring. The index
        // then returns to 0, because it would otherwise point past the end of the emptied list.
        for (Kiv_Command_Request &r : c->requests.entries) kiv_command_reset(&r);
        c->requests.entries.clear();
        c->requests.current_index = 0;
        if (Kiv_Project *p = project()) p->cl_db.cl_ids_need_sync = Kiv_Cl_Id_Queue{};
    }
    // This user in the client's copy of the users, as the login brings it
    // (after the users made before it).
    void know_self() {
        Array<Kiv_Admin_Action> users;
        // Ids run from 1 up to this client's own, so for USER_A users 1 and 2 are added and the
        // client's own user comes last.
        for (u32 id = 1; id <= c->connection->user_id; id++) {
            Kiv_Admin_Action &add = users.emplace_back();
            add.type = Kiv_Admin_Action_Type::USER_ADD;
            add.user_id = 1;
            add.data.user_add = {id, Kiv_User_Role::NORMAL, sprint("user%@example.com", id), sprint("user%", id), 0};
        }
        kiv_client_process_admin_actions(c, users);
    }
    Kiv_Project *project() { return kiv_client_get_project(c, 1); }
    Kiv_Branch *branch() { return kiv_client_get_branch(c).branch; }
    Kiv_Workspace_File *file(std::string_view path) { return kiv_workspace_get_with_relative_path(c->workspace, path); }
    u32 asset(std::string_view path) { return kiv_project_get_asset_id(project(), path, false); }

    // Tracked at revision 1 with these bytes; on disk with the bytes given (none: deleted).
    u32 track(std::string_view path, std::string_view committed, const char *on_disk) {
        // Returns the asset id, which tests use to build locks and transfers. A path ending in a
        // slash is a folder: it has no bytes to compare, so it returns before the revision is
        // touched.
        u32 id = track_path(project(), branch(), c->workspace, path);
        if (path.ends_with("/")) return id;
        // The last revision gets the size and checksum of the committed bytes, so a reconcile
        // finds a change just where the disk differs. "int main;" is 9 bytes against 15 for "int
        // main(void);", hence edited; "hero" against "hero" is unchanged.
        Kiv_Asset_Revision &rev = kiv_asset_db_get(&branch()->asset_db, id)->revisions.back();
        rev.size = (s64)committed.size();
        rev.checksum = content_checksum(committed);
        if (on_disk) put(path, on_disk);
        return id;
    }
    void put(std::string_view path, std::string_view bytes) {
        std::string full = folder + "ws/" + std::string(path);
        // Everything up to and including the last slash is the parent folder, so "docs/New
        // Notes.TXT" creates docs/ first. The slash after "ws" means that one is found even for a
        // file at the top.
        EXPECT_TRUE(make_directory_recursive(full.substr(0, full.rfind('/') + 1)));
        write_file(full, bytes);
    }
    bool reconcile_full() {
        // The request is only recorded here; finish_reconcile() carries it out. Tests need this
        // after their track() and put() calls, since it is what puts changed files into a
        // changelist.
        kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Type::FULL, false, nullptr);
        return finish_reconcile(&c->ws);
    }

    // Puts a request in the connection's ring as if it had been sent, and
    // answers it; true when the request is finished.
    bool answer(Kiv_Command_Request request, Kiv_Command_Response response) {
        // The response is matched to its request by id, so both get the same fresh number. The
        // ring has to be empty on entry, otherwise the request at its front would be an older one.
        request.id = ++c->last_request_id;
        EXPECT_NE(push(&c->connection->requests, std::move(request)), nullptr);
        response.request_id = c->last_request_id;
        kiv_client_handle_response(c, &response);
        // Taken before the ring is drained, as an answered request leaves the ring by itself and
        // one that waits for more responses stays. Draining first would make every request look
        // finished.
        bool finished = c->connection->requests.count == 0;
        while (c->connection->requests.count > 0) {
            kiv_command_reset(front(&c->connection->requests));
            pop(&c->connection->requests);
        }
        return finished;
    }

    // Every file listed by a changelist knows it is there, once, and every
    // file that names a changelist is listed by it.
    std::string membership_faults() {
        std::string faults;
        // Counts how often each file is listed, keyed by its address. The addresses hold for the
        // length of this call because nothing here adds or removes files.
        Table<u64, s64> listed;
        for (Kiv_Workspace_Changelist &cl : c->workspace->ws_changelists) {
            for (Flat_Array_Locator id : cl.files) {
                Kiv_Workspace_File *f = kiv_ws_file_get(c->workspace, id);
                // A changelist stores locators, not pointers. One that no longer leads to a file
                // is skipped and not reported as a fault.
                if (!f) continue;
                listed[(u64)(uintptr_t)f] += 1;
                if (f->transient_data.ws_cl_id != cl.id)
                    faults +=
                        sprint("% listed by % but names %\n", f->relative_path, cl.id, f->transient_data.ws_cl_id);
            }
        }
        // A file listed twice under the changelist it names passes the check above, so duplicates
        // need this second look at the counts.
        for (auto &[f, n] : listed)
            if (n > 1) faults += sprint("% listed % times\n", ((Kiv_Workspace_File *)(uintptr_t)f)->relative_path, n);
        // The opposite direction is checked for these three paths alone. A test that tracks other
        // files has to add them here to have them covered. A path that the workspace does not have
        // is passed over.
        for (const char *path : {"art/hero.png", "code/main.c", "old.txt"}) {
            Kiv_Workspace_File *f = file(path);
            if (f && f->transient_data.ws_cl_id != 0 && !listed.contains((u64)(uintptr_t)f))
                faults += sprint("% names % but is not listed\n", path, f->transient_data.ws_cl_id);
        }
        return faults;
    }
};

// Fixture for all tests here. The app object is global and made once, then reused by later tests,
// while its mode, data folder and secret key path are set again for each test so that no state on
// disk carries over from the one before.
struct Shelve_Commit : ::testing::Test {
    void SetUp() override {
        if (!app) {
            app = new Kiv_App{};
            kiv_app_init(app, KIV_VERSION);
        }
        app->mode = Kiv_App_Mode::CLI;
        std::string data = make_test_folder() + "app/";
        app->app_data_path = data;
        ASSERT_TRUE(make_directory_recursive(data));
        kiv_secret_set_key_path(data + "kiv_secret.key");
    }
};

// Builds a lock as the server would send it. An owner of 0 describes a released lock. Users in
// waiting are queued in the order given, all with a manual request.
Kiv_Lock lock_of(u32 asset_id, u32 owner, Array<u32> waiting = {}) {
    Kiv_Lock l;
    l.asset_id = asset_id;
    l.owner = owner;
    for (u32 u : waiting) l.requests.push_back({u, Kiv_Lock_Request_Type::MANUAL});
    return l;
}

// Takes the asset ids from the locks that the answer will carry. A lock request stays open until
// as many locks have come back as it has ids, so equal numbers let one response finish it. Types
// other than lock and unlock get no ids.
Kiv_Command_Request lock_request(Kiv_Command_Type type, const Array<Kiv_Lock> &locks) {
    Kiv_Command_Request r;
    r.type = type;
    Array<u32> ids;
    for (const Kiv_Lock &l : locks) ids.push_back(l.asset_id);
    if (type == Kiv_Command_Type::LOCK_ASSETS) r.data.lock_assets.asset_ids = ids;
    if (type == Kiv_Command_Type::UNLOCK_ASSETS) r.data.unlock_assets.asset_ids = ids;
    return r;
}

// ---- Shelve -----------------------------------------------------------------------

TEST_F(Shelve_Commit, AShelveRunsFromBeginToEndThroughItsAnswers) {
    Ws_Client w(USER_A);
    w.track("art/hero.png", "old hero", "new hero!");
    w.track("code/main.c", "int main;", "int main(void);");
    // The folder is tracked but the file put into it is not, so the reconcile finds a new file
    // without an asset id. That is what makes the rename step necessary later on.
    u32 docs = w.track("docs/", "", nullptr);
    w.put("docs/New Notes.TXT", "notes");
    ASSERT_TRUE(w.reconcile_full());
    Kiv_Workspace_Changelist *ws_cl = kiv_workspace_get_default_changelist(w.c->workspace, false);
    ASSERT_NE(ws_cl, nullptr);
    // The id is kept because the changelist is looked up again after answers have been handled;
    // the pointer is not relied on that long.
    const s32 ws_cl_id = ws_cl->id;
    Kiv_Workspace_File *hero = w.file("art/hero.png");
    Kiv_Workspace_File *main_c = w.file("code/main.c");
    Kiv_Workspace_File *notes = w.file("docs/New Notes.TXT");
    ASSERT_TRUE(hero && main_c && notes);

    // The shelve is entered by hand as if it had just been started: local id 4, no server
    // changelist yet, and the files in the order hero, main.c, notes. The answers below find it by
    // the id 4 that each request carries.
    Kiv_Changelist_Shelve &s = w.c->shelves_in_progress.emplace_back();
    s.id = 4;
    s.ws_cl_id = ws_cl_id;
    s.ws_files = {hero, main_c, notes};
    s.post_shelve_options.commit = true;
    w.c->ws.state = Kiv_Client_State::SHELVING;

    // The server opens changelist 5, which this client has not heard of.
    Kiv_Command_Request begin;
    begin.type = Kiv_Command_Type::SHELVE_BEGIN;
    begin.data.shelve_begin.shelve_id = 4;
    // One path still needs an asset id, so the answer has to lead to REQUESTING_ASSET_IDS and not
    // straight on to the file batches.
    begin.data.shelve_begin.num_renames = 1;
    Kiv_Command_Response begun;
    begun.type = Kiv_Command_Type::SHELVE_BEGIN;
    begun.data.shelve_begin = {5, 1, 0, USER_A, Kiv_Changelist_State::CREATED, 1};
    ASSERT_TRUE(w.answer(std::move(begin), std::move(begun)));
    // This pointer is used up to the end of the shelve. The answer to SHELVE_END removes the
    // shelve from the list, so it must not be read after that.
    Kiv_Changelist_Shelve *shelve = kiv_client_find_shelve(w.c, 4);
    ASSERT_NE(shelve, nullptr);
    EXPECT_EQ(shelve->state, Kiv_Changelist_Shelve_State::REQUESTING_ASSET_IDS);
    EXPECT_EQ(shelve->cl_id, 5u);
    EXPECT_EQ(shelve->client_only.cl_revision, 1u);
    EXPECT_EQ(kiv_workspace_find_changelist(w.c->workspace, ws_cl_id)->shelf_id.cl_id, 5u);
    ASSERT_NE(kiv_project_get_cl_entry(w.project(), 5), nullptr);
    EXPECT_EQ(kiv_project_get_cl_entry(w.project(), 5)->owner_id, USER_A);

    // The new file gets its id under its folder, its name lower-cased.
    const u32 new_id = w.project()->asset_path_db.last_asset_id + 1;
    Kiv_Command_Request renames;
    renames.type = Kiv_Command_Type::SHELVE_RENAMES;
    renames.data.shelve_renames.shelve_id = 4;
    renames.data.shelve_renames.new_asset_paths = {"docs/New Notes.TXT"};
    Kiv_Command_Response renamed;
    renamed.type = Kiv_Command_Type::SHELVE_RENAMES;
    // Ids are matched to the requested paths by position, so there has to be one id per path.
    // index_ack then counts the paths answered: 1 of 1 here.
    renamed.data.shelve_renames.new_asset_ids = {new_id};
    ASSERT_TRUE(w.answer(std::move(renames), std::move(renamed)));
    EXPECT_EQ(notes->asset_id, new_id);
    EXPECT_EQ(kiv_project_get_parent_asset_id(w.project(), new_id), docs);
    EXPECT_EQ(kiv_client_asset_path_norm(w.project(), new_id), "docs/new notes.txt");
    EXPECT_EQ(shelve->index_ack, 1);

    // The batch of the other two files; the server wants both uploaded and
    // names an asset this workspace does not have.
    Kiv_Command_Request batch;
    batch.type = Kiv_Command_Type::SHELVE;
    batch.data.shelve.shelve_id = 4;
    batch.data.shelve.changes.resize(2);
    Kiv_Command_Response wanted;
    wanted.type = Kiv_Command_Type::SHELVE;
    // Each entry names an asset first and the transfer id last; the acknowledgements below refer
    // to 11 and 12. Asset 9999 has no file here and is dropped, which leaves two transfers of 9 +
    // 15 = 24 bytes.
    wanted.data.shelve.required_transfers = {{hero->asset_id, 2, 11}, {main_c->asset_id, 2, 12}, {9999, 1, 13}};
    ASSERT_TRUE(w.answer(std::move(batch), std::move(wanted)));
    EXPECT_EQ(shelve->state, Kiv_Changelist_Shelve_State::UPLOADING);
    ASSERT_EQ(shelve->transfers.size(), 2u);
    EXPECT_EQ(shelve->bytes_size, hero->fs_data.size + main_c->fs_data.size);
    EXPECT_EQ(hero->state, Kiv_Workspace_File_State::WAITING_UPLOAD);
    EXPECT_EQ(w.hand_overs(), "");  // uploads are due before the end

    // Half of the first file, then the rest of it and the whole second one.
    auto upload = [&](Array<Kiv_Transfer_Info> acks) {
        // Sends one acknowledgement response. Each pair is a transfer id and the number of bytes
        // that arrived, counted on top of earlier acknowledgements and not as a running total.
        Kiv_Command_Request r;
        r.type = Kiv_Command_Type::UPLOAD_ASSET;
        r.data.upload_asset.shelve_id = 4;
        r.data.upload_asset.upload_transfers = std::move(acks);
        Kiv_Command_Response done;
        done.type = Kiv_Command_Type::UPLOAD_ASSET;
        return w.answer(std::move(r), std::move(done));
    };
    const s64 hero_size = hero->fs_data.size;
    // 4 of the 9 bytes of hero.png have arrived, so its progress is 4/9, about 0.44, and it goes
    // on waiting for upload.
    ASSERT_TRUE(upload({{11, 4}}));
    EXPECT_FLOAT_EQ(hero->state_progress, 4.0f / (f32)hero_size);
    EXPECT_EQ(hero->state, Kiv_Workspace_File_State::WAITING_UPLOAD);
    EXPECT_EQ(w.hand_overs(), "");
    // The remaining 5 bytes complete transfer 11, and the same response completes 12. The first
    // transfer has to be full before the second may be acknowledged. With both done, the end of
    // the shelve is requested, once.
    ASSERT_TRUE(upload({{11, hero_size - 4}, {12, main_c->fs_data.size}}));
    EXPECT_EQ(hero->state, Kiv_Workspace_File_State::WAITING_SHELVING);
    EXPECT_EQ(main_c->state, Kiv_Workspace_File_State::WAITING_SHELVING);
    EXPECT_EQ(w.hand_overs(), "end 4 ");
    EXPECT_EQ(shelve->state, Kiv_Changelist_Shelve_State::END_SHELVING);

    Kiv_Command_Request end;
    end.type = Kiv_Command_Type::SHELVE_END;
    end.data.shelve_end.shelve_id = 4;
    Kiv_Command_Response ended;
    ended.type = Kiv_Command_Type::SHELVE_END;
    ended.data.shelve_end.cl_revision = 1;
    // Captures what is logged from here on, so it has to exist before the answer is handled.
    Log_Capture log;
    ASSERT_TRUE(w.answer(std::move(end), std::move(ended)));
    EXPECT_TRUE(log.contains("Finished shelving 5 in")) << log.all();
    // The commit asked for waits for the shelf to arrive.
    EXPECT_EQ(w.hand_overs(), "end 4 sync 5 commit ");
    EXPECT_TRUE(w.c->shelves_in_progress.empty());
    EXPECT_EQ(w.c->ws.state, Kiv_Client_State::IDLE);
    Kiv_Workspace_Changelist *after = kiv_workspace_find_changelist(w.c->workspace, ws_cl_id);
    EXPECT_EQ(after->shelf_id.cl_id, 5u);
    EXPECT_EQ(after->shelf_id.cl_revision, 1u);
    for (Kiv_Workspace_File *f : {hero, main_c, notes}) EXPECT_EQ(f->state, Kiv_Workspace_File_State::IDLE);
    ASSERT_NE(kiv_project_get_cl(w.project(), 5), nullptr);
    EXPECT_EQ(kiv_project_get_cl(w.project(), 5)->state, Kiv_Changelist_State::SHELVED);
    // The asset id given to the new file has to survive a restart, so the path database is
    // expected to be written to disk by the time the shelve ends.
    EXPECT_FALSE(w.project()->asset_path_db.is_dirty);
    EXPECT_TRUE(file_exists(w.kiv("1/asset_path.db")));
}

TEST_F(Shelve_Commit, AnswersThatDoNotFitTheShelveAbortItOrAreDropped) {
    Ws_Client w(USER_A);
    w.track("a.txt", "a", "aa");
    ASSERT_TRUE(w.reconcile_full());
    Kiv_Workspace_File *a = w.file("a.txt");
    // An aborted shelve is removed from the list, so each case starts with a new shelve 8 that has
    // a single pending transfer, id 21, for a.txt. Leftover requests are forgotten for the same
    // reason.
    auto fresh_shelve = [&] {
        w.c->shelves_in_progress.clear();
        Kiv_Changelist_Shelve &s = w.c->shelves_in_progress.emplace_back();
        s.id = 8;
        s.cl_id = 3;
        s.ws_files = {a};
        s.state = Kiv_Changelist_Shelve_State::UPLOADING;
        s.transfers.push_back({21, 8, 1, 3, 1, a->asset_id, a->fs_data.size});
        w.forget_hand_overs();
    };
    // One answer that does not fit. The renames fields and the upload fields are used by their own
    // type of case only; the others stay empty.
    struct Case {
        const char *what;
        Kiv_Command_Type type;
        Array<u32> ids;    // renames: ids answered for the one path
        std::string path;  // renames: the path asked for
        Array<s64> acks;   // uploads: transfer ids acknowledged, one byte each
        s64 acked_before;  // uploads: transfers acknowledged already
        u64 shelve_id;
        bool aborts;  // shelve 8
        const char *line;
    };
    const Case cases[] = {
        {"fewer ids than paths",
         Kiv_Command_Type::SHELVE_RENAMES,
         {},
         "a.txt",
         {},
         0,
         8,
         true,
         "Received 0 asset ids, but had requested asset ids for 1 paths, aborting"},
        {"an id for a path without a file",
         Kiv_Command_Type::SHELVE_RENAMES,
         {50},
         "b.txt",
         {},
         0,
         8,
         true,
         "Received id 50 for asset path b.txt but there's no such workspace file, aborting"},
        {"a transfer out of order",
         Kiv_Command_Type::UPLOAD_ASSET,
         {},
         "",
         {22},
         0,
         8,
         true,
         "Expected transfer with id 21 but received 22 instead"},
        {"more acknowledgements than transfers",
         Kiv_Command_Type::UPLOAD_ASSET,
         {},
         "",
         {21},
         1,
         8,
         true,
         "Received transfer acknowledges but already out of transfers"},
        {"renames of a shelve that is gone",
         Kiv_Command_Type::SHELVE_RENAMES,
         {50},
         "a.txt",
         {},
         0,
         9,
         false,
         "Couldn't assign asset ids because there's no shelve in progress with id 9"},
    };
    for (const Case &k : cases) {
        fresh_shelve();
        // With a single transfer in the shelve, 1 means that everything has been acknowledged
        // already, so one more acknowledgement has nothing left to match. The renames cases leave
        // it at 0.
        w.c->shelves_in_progress[0].index_ack = k.acked_before;
        Kiv_Command_Request r;
        r.type = k.type;
        Kiv_Command_Response answer;
        answer.type = k.type;
        if (k.type == Kiv_Command_Type::SHELVE_RENAMES) {
            r.data.shelve_renames.shelve_id = k.shelve_id;
            r.data.shelve_renames.new_asset_paths = {k.path};
            answer.data.shelve_renames.new_asset_ids = k.ids;
        } else {
            r.data.upload_asset.shelve_id = k.shelve_id;
            for (s64 id : k.acks) r.data.upload_asset.upload_transfers.push_back({id, 1});
        }
        Log_Capture log;
        // The request counts as finished even when its shelve is aborted or unknown; otherwise it
        // would block the ring for the requests behind it.
        EXPECT_TRUE(w.answer(std::move(r), std::move(answer))) << k.what;
        // Both outcomes are checked with one comparison: shelve 8 has to be gone when the case
        // aborts, and still there when the answer was for shelve 9.
        EXPECT_EQ(kiv_client_find_shelve(w.c, 8) == nullptr, k.aborts) << k.what;
        EXPECT_EQ(log.contains("Shelve with id 8 aborted"), k.aborts) << k.what << "\n" << log.all();
        EXPECT_EQ(w.hand_overs(), "") << k.what;  // the server is told only when connected
        EXPECT_TRUE(log.contains(k.line)) << k.what << "\n" << log.all();
    }
    // No asset got an id it should not have.
    EXPECT_EQ(kiv_client_asset_path_norm(w.project(), 50), "");
}

TEST_F(Shelve_Commit, AShelveThatChangedNothingAppliesItsOptionsAtOnce) {
    Ws_Client w(USER_A);
    Kiv_Workspace_Changelist *cl = kiv_workspace_create_changelist(w.c->workspace, true);
    // The changelist already has a shelf at revision 2, and the answer below gives no new
    // revision. The client takes this as nothing changed and has to leave the 2 in place.
    cl->shelf_id = {6, 2};
    const s32 id = cl->id;
    Kiv_Changelist_Shelve &s = w.c->shelves_in_progress.emplace_back();
    s.id = 2;
    s.cl_id = 6;
    s.ws_cl_id = id;
    s.post_shelve_options.commit = true;
    Kiv_Command_Request end;
    end.type = Kiv_Command_Type::SHELVE_END;
    end.data.shelve_end.shelve_id = 2;
    Kiv_Command_Response ended;
    ended.type = Kiv_Command_Type::SHELVE_END;
    Log_Capture log;
    ASSERT_TRUE(w.answer(std::move(end), std::move(ended)));
    EXPECT_TRUE(log.contains("Finished shelving 6 in")) << log.all();
    EXPECT_TRUE(log.contains("(nothing changed)")) << log.all();
    // The commit asked for starts on that changelist at once; its shelf is
    // not known here, so it asks for the shelf's sync first.
    EXPECT_TRUE(log.contains("Aborting commit and requesting sync of the shelve")) << log.all();
    // The commit is put off, not started: just the sync of shelf 6 is requested, without " commit"
    // after it, unlike the shelve that did change something.
    EXPECT_EQ(w.hand_overs(), "sync 6 ");
    EXPECT_EQ(kiv_workspace_find_changelist(w.c->workspace, id)->shelf_id.cl_revision, 2u);
}

// ---- Commit -----------------------------------------------------------------------

TEST_F(Shelve_Commit, ACommitEndsItsChangelistAndKeepsLockedFilesTogether) {
    for (bool unlock : {false, true}) {
        SCOPED_TRACE(unlock ? "unlocking" : "keeping the locks");
        Ws_Client w(USER_A);
        w.know_self();  // an unlock is asked for by a known user only
        // Three kinds of change go into one commit: an edited file that the user holds a lock on,
        // an edited file without a lock, and a tracked file missing from disk. Each has to end up
        // differently.
        u32 hero_id = w.track("art/hero.png", "old hero", "new hero!");
        w.track("code/main.c", "int main;", "int main(void);");
        w.track("old.txt", "gone", nullptr);
        ASSERT_TRUE(w.reconcile_full());
        // The lock has to be in place before the commit is answered, since that is when the client
        // decides whether the file may leave its changelist.
        Array<Kiv_Lock> mine = {lock_of(hero_id, USER_A)};
        kiv_client_set_locks(w.c, &mine, false, false, false, false);
        Kiv_Workspace_Changelist *committing = kiv_workspace_get_default_changelist(w.c->workspace, false);
        ASSERT_NE(committing, nullptr);
        ASSERT_EQ(committing->files.size(), 3u) << w.membership_faults();
        // The commit answer finds its workspace changelist through this shelf id, so the 5 has to
        // equal the cl_id in the request below.
        committing->shelf_id = {5, 1};
        const s32 committing_id = committing->id;

        Kiv_Command_Request commit;
        commit.type = Kiv_Command_Type::COMMIT;
        commit.data.commit.cl_id = 5;
        commit.data.commit.unlock_assets = unlock;
        Kiv_Command_Response done;
        done.type = Kiv_Command_Type::COMMIT;
        // The server may commit under a new number. Shelf 5 becomes changelist 7 here, and 7 is
        // the one recorded in committed_cl_ids, while 5 appears in the log line only.
        done.data.commit.cl_id = 7;
        Log_Capture log;
        ASSERT_TRUE(w.answer(std::move(commit), std::move(done)));
        EXPECT_TRUE(log.contains("Committed changelist 7 (previously 5)")) << log.all();
        EXPECT_EQ(w.c->workspace->committed_cl_ids, Array<u32>{7});
        EXPECT_EQ(w.c->ws.state, Kiv_Client_State::IDLE);
        // Only the deleted file is reconciled, as removed, and only after the
        // sync that tells the branch it was deleted.
        ASSERT_EQ(w.c->request_queue.requests.size(), 2u);
        EXPECT_EQ(w.c->request_queue.requests[0].type, Kiv_Queued_Request_Type::PROJECT_SYNC);
        EXPECT_EQ(w.c->request_queue.requests[1].type, Kiv_Queued_Request_Type::RECONCILE);
        const Array<Kiv_Reconcile_Path> &queued = w.c->request_queue.requests[1].data.reconcile.paths;
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0].full_path, w.folder + "ws/old.txt");
        EXPECT_EQ(queued[0].events, File_Change_Events::REMOVED);
        // The removed file travels in the queued request, so the workspace's own reconcile request
        // has to stay empty. If the path were there, it could be reconciled before the project
        // sync.
        EXPECT_EQ(w.c->ws.reconcile_request.type, Kiv_Reconcile_Type::NONE);

        for (const char *path : {"art/hero.png", "code/main.c", "old.txt"}) {
            EXPECT_EQ(w.file(path)->state, Kiv_Workspace_File_State::IDLE) << path;
            EXPECT_EQ(w.file(path)->transient_data.status, Kiv_Workspace_File_Status::NONE) << path;
        }
        EXPECT_EQ(w.file("code/main.c")->transient_data.ws_cl_id, 0);
        EXPECT_EQ(w.membership_faults(), "");
        Kiv_Workspace_File *hero = w.file("art/hero.png");
        // With the unlock asked for, hero.png goes back to no changelist and an unlock request is
        // handed over. Without it the user still holds the lock, so the file stays in a
        // changelist, but not in the one that was committed.
        if (unlock) {
            EXPECT_EQ(w.hand_overs(), "unlock art/hero.png ");
            EXPECT_EQ(hero->transient_data.ws_cl_id, 0);
        } else {
            EXPECT_EQ(w.hand_overs(), "");
            // The locked file sits in a changelist of its own, which it knows.
            ASSERT_NE(hero->transient_data.ws_cl_id, 0);
            EXPECT_NE(hero->transient_data.ws_cl_id, committing_id);
            Kiv_Workspace_Changelist *kept =
                kiv_workspace_find_changelist(w.c->workspace, hero->transient_data.ws_cl_id);
            ASSERT_NE(kept, nullptr);
            EXPECT_EQ(kept->files.size(), 1u);
            // Moving it elsewhere leaves it listed once.
            Kiv_Workspace_Changelist *other = kiv_workspace_create_changelist(w.c->workspace, false);
            kiv_workspace_move_to_changelist(w.c->workspace, other, hero, true);
            EXPECT_EQ(w.membership_faults(), "");
        }
        Kiv_Workspace_Changelist *left = kiv_workspace_find_changelist(w.c->workspace, committing_id);
        // Both outcomes are accepted: the committed changelist has been removed, or it remains
        // with no files and no shelf.
        EXPECT_TRUE(!left || (left->files.empty() && left->shelf_id.cl_id == 0));
    }
}

TEST_F(Shelve_Commit, ACommitWithoutItsChangelistStillRecordsTheId) {
    Ws_Client w(USER_A);
    Kiv_Command_Request commit;
    commit.type = Kiv_Command_Type::COMMIT;
    // No workspace changelist has a shelf with id 9, so there are no files to settle. The
    // committed id still has to be recorded, in memory and in workspace.cfg.
    commit.data.commit.cl_id = 9;
    Kiv_Command_Response done;
    done.type = Kiv_Command_Type::COMMIT;
    done.data.commit.cl_id = 9;
    Log_Capture log;
    ASSERT_TRUE(w.answer(std::move(commit), std::move(done)));
    EXPECT_TRUE(log.contains("Committed changelist 9")) << log.all();
    EXPECT_EQ(w.c->workspace->committed_cl_ids, Array<u32>{9});
    EXPECT_NE(file_text(w.kiv("workspace.cfg")).find("committed_cl_ids"), std::string::npos);
    // One request instead of the two seen after an ordinary commit, because there is no deleted
    // file to reconcile.
    EXPECT_EQ(w.c->request_queue.requests.size(), 1u);
    EXPECT_TRUE(w.c->ws.reconcile_request.paths.empty());
}

// ---- Locks seen by two clients -------------------------------------------------------

enum class Delivery : u8 { NONE, LOCK_ANSWER, UNLOCK_ANSWER, GIVE_ANSWER, ASK_GRANTED, NOTIFICATION };

// What one client receives in a row. The default is nothing at all. clear and from_give matter to
// notifications alone; branch_id is also used when a lock is asked for.
struct Sent {
    Delivery how = Delivery::NONE;
    Array<Kiv_Lock> locks;
    // The locks replace everything known of the branch instead of being added to it. In the
    // cleared row the count goes from 2 to 1, as main.c's lock disappears without being named.
    bool clear = false;
    // A lock that arrives by a give adds no notification of its own: B gets hero.png without a
    // "+hero.png", while A gets one when the same file is handed to it by a cleared branch.
    bool from_give = false;
    u32 branch_id = 1;
};

// One event on the server, what each client is sent because of it, and the text view() has to
// return for each afterwards.
struct Lock_Row {
    const char *event;
    Sent to_a, to_b;
    const char *a_sees, *b_sees;
};

// Turns a table entry into the message the client would receive. Answers need a matching request
// in the ring and go through answer(); a notification belongs to no request and goes straight to
// its handler.
void deliver(Ws_Client &w, const Sent &s) {
    switch (s.how) {
        case Delivery::NONE: break;
        case Delivery::LOCK_ANSWER: {
            Kiv_Command_Response r;
            r.type = Kiv_Command_Type::LOCK_ASSETS;
            r.data.lock_assets.locks = s.locks;
            EXPECT_TRUE(w.answer(lock_request(r.type, s.locks), std::move(r)));
            break;
        }
        case Delivery::UNLOCK_ANSWER: {
            Kiv_Command_Response r;
            r.type = Kiv_Command_Type::UNLOCK_ASSETS;
            r.data.unlock_assets.locks = s.locks;
            EXPECT_TRUE(w.answer(lock_request(r.type, s.locks), std::move(r)));
            break;
        }
        case Delivery::GIVE_ANSWER: {
            Kiv_Command_Request q;
            q.type = Kiv_Command_Type::GIVE_LOCK;
            Kiv_Command_Response r;
            r.type = q.type;
            // Just the first lock is used here and for a granted ask, so such rows need exactly
            // one.
            r.data.give_lock.lock = s.locks[0];
            EXPECT_TRUE(w.answer(std::move(q), std::move(r)));
            break;
        }
        case Delivery::ASK_GRANTED: {
            Kiv_Command_Request q;
            q.type = Kiv_Command_Type::ASK_LOCK;
            // The answer to an ask carries a result but no lock, so the client has to work out the
            // new lock from the asset id in its own request. The row for main.c shows it: B ends
            // with "main.c=5*" and two locks.
            q.data.ask_lock = {1, s.branch_id, s.locks[0].asset_id};
            Kiv_Command_Response r;
            r.type = q.type;
            r.data.ask_lock.result = Kiv_Ask_Lock_Result::OWNERSHIP_GRANTED;
            EXPECT_TRUE(w.answer(std::move(q), std::move(r)));
            break;
        }
        case Delivery::NOTIFICATION: {
            Kiv_Notification n;
            n.type = Kiv_Notification_Type::LOCK_CHANGES;
            n.data.lock_changes = {1, s.branch_id, s.clear, s.locks, s.from_give};
            kiv_client_handle_notification(w.c, &n);
            break;
        }
    }
}

// "path=flags" per file, "*" when it is in a changelist, the number of locks
// of the branch, then the notifications kept since the last look: "+path"
// for a lock that came, "-path" for one that went.
std::string view(Ws_Client &w) {
    // The flag values can be read off the rows: 0 for no lock, 2 for a lock held by somebody else,
    // 3 when this user also waits for it, 5 for the user's own lock and 7 when others wait for
    // that one.
    std::string out;
    for (const char *path : {"art/hero.png", "code/main.c"}) {
        Kiv_Workspace_File *f = w.file(path);
        out += sprint("%=%0% ", kiv_ws_file_name(*f), f->transient_data.lock_flags,
                      f->transient_data.ws_cl_id != 0 ? "*" : "");
    }
    // Counts every lock stored for the branch, including one for an asset that has no file here,
    // so it can be higher than the files printed suggest.
    out += sprint("locks:%", w.branch()->lock_db.locks.size());
    for (const Kiv_Actionable_Notification &n : w.c->new_actionable_notifications) {
        const Kiv_Notification_Lock_Response &r = n.notification.data.lock_response;
        out += sprint(" %0%", r.accepted ? "+" : "-",
                      kiv_path_split(kiv_client_asset_path_norm(w.project(), r.asset_id)).name);
    }
    // Emptied after each look so that a notification shows up in the row that caused it and not
    // again in the next.
    w.c->new_actionable_notifications.clear();
    return out;
}

TEST_F(Shelve_Commit, LockAnswersAndNotificationsAsTwoClientsSeeThem) {
    Ws_Client a(USER_A), b(USER_B);
    // Notifications are kept for the GUI's user only.
    for (Ws_Client *w : {&a, &b}) w->c->options = kiv_client_window_options();
    // One id per file serves both clients. That works because both track the same paths in the
    // same order on equally fresh projects and so get equal ids; the second pass just assigns the
    // same values again.
    u32 hero = 0, main_c = 0;
    for (Ws_Client *w : {&a, &b}) {
        // Disk and revision are equal, so neither file starts in a changelist. A "*" in the rows
        // therefore comes from holding or waiting for a lock, not from an edit.
        hero = w->track("art/hero.png", "hero", "hero");
        main_c = w->track("code/main.c", "main", "main");
        ASSERT_TRUE(w->reconcile_full());
    }
    // The rows are one continuous story: each starts from the state the row before left, so they
    // cannot be reordered or removed singly. For example, the lock of asset 9999 is stored while
    // the one with id 0 is dropped, taking the count from 1 to 2, and releasing hero then brings
    // it back to 1.
    const Delivery L = Delivery::LOCK_ANSWER, N = Delivery::NOTIFICATION;
    // clang-format off
    const Lock_Row rows[] = {
        {"A locks hero",
         {L, {lock_of(hero, USER_A)}}, {N, {lock_of(hero, USER_A)}},
         "hero.png=5* main.c=0 locks:1", "hero.png=2 main.c=0 locks:1"},
        {"B queues for hero",
         {N, {lock_of(hero, USER_A, {USER_B})}}, {L, {lock_of(hero, USER_A, {USER_B})}},
         "hero.png=7* main.c=0 locks:1", "hero.png=3* main.c=0 locks:1"},
        {"A gives hero to B: B was told by the give itself",
         {Delivery::GIVE_ANSWER, {lock_of(hero, USER_B)}}, {N, {lock_of(hero, USER_B)}, false, true},
         "hero.png=2 main.c=0 locks:1", "hero.png=5* main.c=0 locks:1"},
        {"B asks for main, which nobody holds",
         {N, {lock_of(main_c, USER_B)}}, {Delivery::ASK_GRANTED, {lock_of(main_c, USER_B)}},
         "hero.png=2 main.c=2 locks:2", "hero.png=5* main.c=5* locks:2"},
        {"A takes main from B",
         {L, {lock_of(main_c, USER_A)}}, {N, {lock_of(main_c, USER_A)}},
         "hero.png=2 main.c=5* locks:2", "hero.png=5* main.c=2 locks:2 -main.c"},
        {"A queues for hero",
         {L, {lock_of(hero, USER_B, {USER_A})}}, {N, {lock_of(hero, USER_B, {USER_A})}},
         "hero.png=3* main.c=5* locks:2", "hero.png=7* main.c=2 locks:2"},
        {"the branch is cleared and hero handed to A",
         {N, {lock_of(hero, USER_A)}, true}, {N, {lock_of(hero, USER_A)}, true},
         "hero.png=5* main.c=0 locks:1 +hero.png", "hero.png=2 main.c=0 locks:1 -hero.png"},
        {"B unlocks what it does not hold",
         {N, {lock_of(hero, USER_A)}}, {Delivery::UNLOCK_ANSWER, {lock_of(hero, USER_A)}},
         "hero.png=5* main.c=0 locks:1", "hero.png=2 main.c=0 locks:1"},
        {"a lock without asset id and one of an unknown asset",
         {N, {lock_of(0, USER_B), lock_of(9999, USER_B)}}, {N, {lock_of(0, USER_B), lock_of(9999, USER_B)}},
         "hero.png=5* main.c=0 locks:2", "hero.png=2 main.c=0 locks:2"},
        {"locks of another branch",
         {N, {lock_of(hero, USER_B)}, false, false, 2}, {N, {lock_of(hero, USER_B)}, false, false, 2},
         "hero.png=5* main.c=0 locks:2", "hero.png=2 main.c=0 locks:2"},
        {"hero released",
         {L, {lock_of(hero, 0)}}, {N, {lock_of(hero, 0)}},
         "hero.png=0 main.c=0 locks:1", "hero.png=0 main.c=0 locks:1"},
    };
    // clang-format on
    for (const Lock_Row &row : rows) {
        // Both clients get their message before either is looked at.
        deliver(a, row.to_a);
        deliver(b, row.to_b);
        EXPECT_EQ(view(a), row.a_sees) << row.event;
        EXPECT_EQ(view(b), row.b_sees) << row.event;
        EXPECT_EQ(a.membership_faults(), "") << row.event;
    }
    // Both copies were saved as applied.
    Kiv_Branch reread;
    ASSERT_TRUE(kiv_branch_load_locks(&reread, a.kiv("1/1/")));
    // What is left on disk is the lock of the unknown asset: hero's was released in the last row
    // and main.c's went when the branch was cleared.
    EXPECT_EQ(reread.lock_db.locks.size(), 1u);
    EXPECT_TRUE(reread.lock_db.locks.contains(9999));
}

TEST_F(Shelve_Commit, LockAnswersSpreadOverSeveralResponsesWaitForTheLast) {
    Ws_Client w(USER_A);
    u32 x = w.track("x.bin", "x", "x"), y = w.track("y.bin", "y", "y"), z = w.track("z.bin", "z", "z");
    ASSERT_TRUE(w.reconcile_full());
    // lock_request() reads just the asset ids, so the owner 0 in these locks has no effect.
    Kiv_Command_Request q = lock_request(Kiv_Command_Type::LOCK_ASSETS, {lock_of(x, 0), lock_of(y, 0), lock_of(z, 0)});
    q.data.lock_assets.lock_request_type = Kiv_Lock_Request_Type::AUTOMATIC;
    q.id = ++w.c->last_request_id;
    // Pushed by hand because Ws_Client::answer() empties the ring after a single response, and
    // this request has to stay there for a second one.
    ASSERT_NE(push(&w.c->connection->requests, std::move(q)), nullptr);
    auto answer = [&](Array<Kiv_Lock> locks) {
        Kiv_Command_Response r;
        r.request_id = w.c->last_request_id;
        r.type = Kiv_Command_Type::LOCK_ASSETS;
        r.data.lock_assets.locks = std::move(locks);
        kiv_client_handle_response(w.c, &r);
    };
    answer({lock_of(x, USER_A), lock_of(y, USER_B)});
    ASSERT_EQ(w.c->connection->requests.count, 1);
    // Refers to the request inside the ring. The next answer finishes and removes that request, so
    // these checks have to come before it.
    const Kiv_Lock_Assets_Request &waiting = front(&w.c->connection->requests)->data.lock_assets;
    // Two of the three ids are answered. x went to this user and y to USER_B, so one lock is
    // counted as not owned and y is the asset remembered for it.
    EXPECT_EQ(waiting.current_index, 2);
    EXPECT_EQ(waiting.num_locks_not_owned, 1);
    EXPECT_EQ(waiting.asset_id_lock_not_owned, y);
    // The third lock completes the count, 2 + 1 = 3, and the request leaves the ring even though z
    // went to somebody else.
    answer({lock_of(z, USER_B)});
    EXPECT_EQ(w.c->connection->requests.count, 0);
    // All three locks are stored, whoever owns them.
    EXPECT_EQ(w.branch()->lock_db.locks.size(), 3u);
}

TEST_F(Shelve_Commit, DismissingTakesOneNotificationOutOfEitherList) {
    Ws_Client w(USER_A);
    w.c->options = kiv_client_window_options();
    Kiv_Notification n;
    n.type = Kiv_Notification_Type::LOCK_REQUEST;
    // The three get the ids 1, 2 and 3 in this order, all in the list of new ones.
    for (int i = 0; i < 3; i++) kiv_client_push_actionable_notification(w.c, n);
    // Moves the first one by hand to the list of notifications already seen, so that both lists
    // have something to dismiss. It is copied before it is erased, which gives "1|23|".
    w.c->actionable_notifications.push_back(w.c->new_actionable_notifications[0]);
    w.c->new_actionable_notifications.erase(w.c->new_actionable_notifications.begin());
    auto ids = [&] {
        std::string out;
        for (auto *list : {&w.c->actionable_notifications, &w.c->new_actionable_notifications}) {
            for (const Kiv_Actionable_Notification &a : *list) out += sprint("%", a.id);
            out += "|";
        }
        return out;
    };
    EXPECT_EQ(ids(), "1|23|");
    // Neither 0 nor 7 is in a list, so both calls have to leave everything as it was.
    kiv_client_dismiss_actionable_notification(w.c, 0);
    kiv_client_dismiss_actionable_notification(w.c, 7);
    EXPECT_EQ(ids(), "1|23|");
    // Id 2 is in the new list and id 1 in the seen one, so the two calls show that both lists are
    // searched.
    kiv_client_dismiss_actionable_notification(w.c, 2);
    kiv_client_dismiss_actionable_notification(w.c, 1);
    EXPECT_EQ(ids(), "|3|");
    kiv_client_push_actionable_notification(w.c, n);
    EXPECT_EQ(ids(), "|34|");  // ids are never given twice
}

// What a notification or a one-answer request leads to: the line logged,
// the operation queued and what was handed over to the synchronisation.
TEST_F(Shelve_Commit, NotificationsAndAnswersAreCheckedAgainstTheClientsCopies) {
    Ws_Client w(USER_A);
    // The cases rest on two things set up here: a workspace changelist with shelf 5 on branch 1,
    // and an index entry for changelist 3 last edited at {1, 0}. Everything else that the
    // notifications name is unknown to this client.
    Kiv_Workspace_Changelist *mine = kiv_workspace_create_changelist(w.c->workspace, true);
    mine->shelf_id = {5, 1};
    Kiv_Changelist_Entry entry{};
    entry.cl_id = 3;
    entry.branch_id = 1;
    entry.edit_time = {1, 0};
    ASSERT_TRUE(kiv_project_add_cl_entry(w.project(), entry));
    // Returns a function and sends nothing yet, so that delivery happens in the loop, after the
    // queues are emptied and the log is being captured. type and fill are copied because they are
    // needed after notify() has returned.
    auto notify = [&](Kiv_Notification_Type type, auto fill) {
        return [&w, type, fill] {
            Kiv_Notification n;
            n.type = type;
            fill(n.data);
            kiv_client_handle_notification(w.c, &n);
        };
    };
    using NT = Kiv_Notification_Type;
    using QT = Kiv_Queued_Request_Type;
    // One message and its three visible effects. deliver is a plain function so that notifications
    // and answered requests fit in the same table.
    struct Case {
        const char *what;
        std::function<void()> deliver;
        const char *line;          // "" for none expected
        std::optional<QT> queued;  // nothing queued when empty
        const char *hand_overs;
    };
    // The order matters for the two cases about changelist 3: the first sets it to stable, and the
    // second expects to find it so when it logs "from stable to unstable".
    const Case cases[] = {
        {"admin log changed by nobody known",
         notify(NT::ADMIN_LOG_CHANGED, [](auto &d) { d.admin_log_changed.user_id = 0; }),
         "Admin log changed by [user:unkown]", QT::ADMIN_LOG_SYNC, ""},
        {"admin log changed by the bot",
         notify(NT::ADMIN_LOG_CHANGED, [](auto &d) { d.admin_log_changed.user_id = KIV_BOT_USER_ID; }),
         "Admin log changed by [user:bot]", QT::ADMIN_LOG_SYNC, ""},
        {"our own shelf was shelved elsewhere",
         notify(NT::CL_SHELVED,
                [](auto &d) {
                    // Project, branch, changelist and the user who shelved it. All of the first
                    // three match the shelf of the changelist made above, so just that shelf is
                    // synced.
                    d.cl_shelved = {1, 1, 5, 3};
                }),
         "Changelist 5 was shelved by user User id 3 (unknown)", std::nullopt, "sync 5 "},
        {"another changelist was shelved",
         notify(NT::CL_SHELVED,
                [](auto &d) {
                    d.cl_shelved = {1, 1, 6, 3};
                }),
         "", QT::PROJECT_SYNC, ""},
        {"our shelf's id on another branch",
         notify(NT::CL_SHELVED,
                [](auto &d) {
                    // Differs from the shelf in the branch alone. The id 5 is not enough to make
                    // it ours, so it leads to an ordinary project sync.
                    d.cl_shelved = {1, 2, 5, 3};
                }),
         "", QT::PROJECT_SYNC, ""},
        {"a shelve in another project",
         notify(NT::CL_SHELVED,
                [](auto &d) {
                    // Project 2 is not the one this client works in, so not even a project sync is
                    // queued.
                    d.cl_shelved = {2, 1, 5, 3};
                }),
         "", std::nullopt, ""},
        {"a commit",
         notify(NT::CL_COMMITTED,
                [](auto &d) {
                    d.cl_committed = {1, 1, 8, 3};
                }),
         "Changelist 8 was committed by user User id 3 (unknown)", QT::PROJECT_SYNC, ""},
        {"a change to a changelist beyond our index",
         notify(NT::COMMITTED_CL_CHANGED,
                [](auto &d) { d.committed_cl_changed.project_id = 1, d.committed_cl_changed.cl_id = 40; }),
         "", QT::PROJECT_SYNC, ""},
        {"a changelist edited since we synced it",
         notify(NT::COMMITTED_CL_CHANGED,
                [](auto &d) {
                    // The edit time {2, 0} is later than the {1, 0} in the index, so besides the
                    // new stable state the changelist itself is marked for a sync.
                    d.committed_cl_changed = {1, 3, {2, 0}, 3, Kiv_Stable_State::STABLE};
                }),
         "changelist 3 stability changed from unknown to stable", std::nullopt, "sync cl 1:3 "},
        {"a stable state change only",
         notify(NT::COMMITTED_CL_CHANGED,
                [](auto &d) {
                    // The edit time equals the one in the index, so the state is changed and
                    // logged but nothing is fetched.
                    d.committed_cl_changed = {1, 3, {1, 0}, 3, Kiv_Stable_State::UNSTABLE};
                }),
         "changelist 3 stability changed from stable to unstable", std::nullopt, ""},
        {"lock changes of another project", notify(NT::LOCK_CHANGES, [](auto &d) { d.lock_changes.project_id = 7; }),
         "Received asset locks for branch 7:0 but we're not in that branch, ignoring", std::nullopt, ""},
        {"an owner and an asset nobody knows",
         [&w] {
             Kiv_Command_Request q;
             q.type = Kiv_Command_Type::ASK_LOCK;
             // Neither asset 9999 nor owner 77 is known here, so the message has to be put
             // together from the bare ids with "(unknown)" added.
             q.data.ask_lock = {1, 1, 9999};
             Kiv_Command_Response r;
             r.type = q.type;
             r.data.ask_lock = {Kiv_Ask_Lock_Result::OWNER_OFFLINE, 77};
             EXPECT_TRUE(w.answer(std::move(q), std::move(r)));
         },
         "Lock ownership for asset id 9999 (unknown) requested, user Id 77 (unknown) is offline", std::nullopt, ""},
        {"a hook run again for a project we do not know",
         [&w] {
             Kiv_Command_Request q;
             q.type = Kiv_Command_Type::HOOK_FORCE_TRIGGER;
             // Project 9 does not exist for this client, so the log falls back to the id where a
             // name would stand.
             q.data.hook_force_trigger = {9, 4, 0};
             Kiv_Command_Response r;
             r.type = q.type;
             r.data.hook_force_trigger.success = true;
             EXPECT_TRUE(w.answer(std::move(q), std::move(r)));
         },
         "Hook force trigger for changelist 4 on project with id 9: OK", std::nullopt, ""},
    };
    for (const Case &k : cases) {
        // All cases share one client. What the previous case queued or handed over is dropped
        // here, while the changes it made to the changelist index stay.
        w.c->request_queue.requests.clear();
        w.forget_hand_overs();
        Log_Capture log;
        k.deliver();
        // An empty line skips the check of the log; it does not require that nothing was logged.
        if (*k.line) {
            EXPECT_TRUE(log.contains(k.line)) << k.what << "\n" << log.all();
        }
        if (!k.queued) {
            EXPECT_TRUE(w.c->request_queue.requests.empty()) << k.what;
        } else {
            ASSERT_EQ(w.c->request_queue.requests.size(), 1u) << k.what;
            EXPECT_EQ(w.c->request_queue.requests[0].type, k.queued) << k.what;
            // An admin change may touch the project too.
            if (k.queued == QT::ADMIN_LOG_SYNC) {
                EXPECT_TRUE(w.c->request_queue.requests[0].data.admin_log_sync.sync_project) << k.what;
            }
        }
        EXPECT_EQ(w.hand_overs(), k.hand_overs) << k.what;
    }
}

TEST_F(Shelve_Commit, BeforeLoginTheSavedEmailNamesWhoseLocksAreOurs) {
    // Both rounds open the same folder, so the second one starts with the users that the first has
    // saved.
    std::string folder = make_test_folder() + "ws/";
    ASSERT_TRUE(make_directory_recursive(folder));
    // The saved address is in upper case here and in lower case in the user list, so it is found
    // only if the comparison ignores case.
    for (const char *email : {"ADA@example.com", ""}) {
        SCOPED_TRACE(email);
        Kiv_Client *c = kiv_client_create_from_workspace(folder, Kiv_Logger_Output::NONE, false, true);
        ASSERT_NE(c, nullptr);
        Kiv_Admin_Action add;
        add.type = Kiv_Admin_Action_Type::USER_ADD;
        add.user_id = 1;
        add.data.user_add = {1, Kiv_User_Role::ADMIN, "root@example.com", "root", 0};
        Kiv_Admin_Action ada = add;
        ada.data.user_add = {2, Kiv_User_Role::NORMAL, "ada@example.com", "ada", 0};
        Array<Kiv_Admin_Action> users = {add, ada};
        // In the second round the users are loaded from disk already. Adding them again is
        // skipped, and the count of 2 checked below holds for both rounds.
        if (c->user_db.users.empty()) kiv_client_process_admin_actions(c, users);
        c->email = email;
        // The email has to be on disk before the client is destroyed, because the check is made on
        // a second client opened from the folder.
        ASSERT_TRUE(kiv_client_save_workspace(c));
        kiv_client_destroy(c, false);

        c = kiv_client_create_from_workspace(folder, Kiv_Logger_Output::NONE, false, true);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->user_db.users.size(), 2u);
        // No login has taken place on the reopened client, so the id can come from nothing but the
        // saved email looked up in the saved users. A match gives user 2.
        const u32 expected = *email ? 2 : 0;
        EXPECT_EQ(c->ws.user_id, expected);
        // The file database keeps its own copy of the user id, and the two have to agree for locks
        // to be recognised as ours before the login.
        EXPECT_EQ(c->workspace->ws_file_db.user_id, expected);
        kiv_client_destroy(c, false);
    }
}

}  // namespace
