// The client's administration requests against a real kiv server: each one
// is sent by its procedure, answered, and followed by the admin log sync that
// brings the change into the client's copies. A changelist edited from
// another session is picked up by the idle-time changelist sync.
#include <functional>
#include <gtest/gtest.h>

#include "app/Kiv_App.h"
#include "app/Kiv_Main_Loop.h"
#include "client/Kiv_Client.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Tag_Db.h"
#include "util/Kiv_Secret.h"

#include "Kiv_Test_Session.h"
#include "client_fixture.h"
#include "test_support.h"

namespace {

// Just the type is set, so callers fill in the member of data that goes with it and leave the
// other fields at their defaults.
Kiv_Command_Request request_of(Kiv_Command_Type type) {
    Kiv_Command_Request r;
    r.type = type;
    return r;
}

// One file shelved and committed as a new changelist of project 1, branch 1.
u32 commit_file(Test_Session &s, u64 shelve_id, const std::string &path, const std::string &comment) {
    // Shelving runs as begin, renames, changes, upload and end under one shelve_id, and the steps
    // feed each other: the asset id answered by renames goes into the change, and the transfer id
    // answered by changes goes into the upload. The order can't be altered.
    Kiv_Command_Response began = s.begin(shelve_id, 0, 1, 1, 0, true, comment);
    EXPECT_EQ(began.error, Kiv_Command_Error::NONE);
    Kiv_Command_Response named = s.renames(shelve_id, {path});
    EXPECT_EQ(named.data.shelve_renames.new_asset_ids.size(), 1u);
    // EXPECT does not leave the function, and ASSERT can't be used in one that returns a value, so
    // the size is tested again before element 0 is read. The 0 returned here fails the caller's
    // check, which expects 1 or 2.
    if (named.data.shelve_renames.new_asset_ids.size() != 1) return 0;
    Array<u8> bytes = uploaded_content(300, (u32)shelve_id);
    Kiv_Command_Response asked = s.changes(shelve_id, {test_change(named.data.shelve_renames.new_asset_ids[0], bytes)});
    EXPECT_EQ(asked.data.shelve.required_transfers.size(), 1u);
    if (asked.data.shelve.required_transfers.size() != 1) return 0;
    s64 transfer = asked.data.shelve.required_transfers[0].transfer_id;
    EXPECT_EQ(s.upload(shelve_id, {Kiv_Transfer_Info{transfer, (s64)bytes.size()}}, bytes).error,
              Kiv_Command_Error::NONE);
    EXPECT_EQ(s.end(shelve_id).error, Kiv_Command_Error::NONE);
    // A commit is refused to a session that is not in the project.
    Kiv_Notification at;
    at.type = Kiv_Notification_Type::CURRENT_CHANGELIST;
    // The session is placed one id below the shelved changelist, so a shelf with id 2 puts it at
    // 1. The notification has to be pushed before the commit request.
    at.data.current_changelist.full_cl_id = {1, 1, began.data.shelve_begin.cl_id - 1};
    kiv_connection_push_notification(s.client.c, &at);
    Kiv_Command_Request commit = request_of(Kiv_Command_Type::COMMIT);
    commit.data.commit = {1, 1, began.data.shelve_begin.cl_id, 1, 0, KIV_NO_TIME};
    Kiv_Command_Response committed = s.send(commit);
    EXPECT_EQ(committed.error, Kiv_Command_Error::NONE);
    // The id the server gave at commit. SetUp checks that it is 1 and then 2, since the tests name
    // both changelists by number.
    return committed.data.commit.cl_id;
}

// Two values matter to the tests: id 1 is what the build flag requests name, and affects_stable
// lets an OK flag turn changelist 1 stable on the server in the "set build flag" row.
Kiv_Build_Flag ci_flag() {
    Kiv_Build_Flag f;
    f.name = "ci";
    f.icon = "server";
    f.id = 1;
    f.affects_stable = true;
    return f;
}

// A server with its default project renamed "game" (branch "dev"), two committed changelists and
// a build flag "ci" that decides stability, set up by the admin ada; the
// client under test logs in as bob, a second admin.
struct Admin_Requests : ::testing::Test {
    // Declared before ada, so it is destroyed after her: members go in reverse order of
    // declaration, and her session ends while the server object still exists.
    Test_Server server;
    Test_Session ada;
    // Owned by the fixture. It stays null when SetUp stops at an ASSERT before creating the
    // client, which is why TearDown tests it.
    Kiv_Client *c = nullptr;
    // Collects lines over the whole test. To look at a single step, the tests remember
    // lines.size() first and read from there on.
    Log_Capture log;

    // The order fixes the ids the tests rely on: ada is user 1 as the first to log in, and bob,
    // added next, is user 2, so the first user a test adds becomes 3. The client is created last
    // and therefore has the rename, both commits and the flag to fetch.
    void SetUp() override {
        std::string folder = make_test_folder();
        ASSERT_TRUE(use_test_app_data(folder, Kiv_App_Mode::GUI));  // errors do not end a run

        server.folder = make_server_folder();
        ASSERT_TRUE(server.start()) << server.out;
        ASSERT_TRUE(ada.login(server.port, "ada@example.com", 11));
        // The first login made the default project 1 with its branch "dev".
        Kiv_Command_Request flags = request_of(Kiv_Command_Type::PROJECT_EDIT);
        flags.data.project_edit.project.id = 1;
        flags.data.project_edit.project.name = "game";
        flags.data.project_edit.project.build_flags = {ci_flag()};
        ASSERT_EQ(ada.send(flags).error, Kiv_Command_Error::NONE);
        // Commit order decides the ids: "first" becomes changelist 1 and "second" changelist 2.
        // The stable head, tag and integrity checks below depend on it.
        ASSERT_EQ(commit_file(ada, 1, "a.txt", "first"), 1u);
        ASSERT_EQ(commit_file(ada, 2, "b.txt", "second"), 2u);
        Kiv_Command_Request bob = request_of(Kiv_Command_Type::USER_ADD);
        // The user id is passed as 0 and chosen by the server; the last check in SetUp confirms
        // that it came out as 2.
        bob.data.user_add.user_data = {0, Kiv_User_Role::ADMIN, "bob@example.com", "bob", 0};
        ASSERT_EQ(ada.send(bob).error, Kiv_Command_Error::NONE);

        ASSERT_TRUE(make_directory_recursive(folder + "ws/"));
        c = kiv_client_create_from_workspace(folder + "ws/", Kiv_Logger_Output::NONE, false, true, false,
                                             test_client_options());
        ASSERT_NE(c, nullptr);
        c->host = "127.0.0.1";
        c->port = server.port;
        c->email = "bob@example.com";
        kiv_client_connect(c);
        // The login call has to wait until the connection has moved login_state away from NONE.
        ASSERT_TRUE(run_until([&] { return c->login_state != Kiv_Login_State::NONE; })) << log.all();
        kiv_client_login(c, "bob's password");
        // The login syncs the admin log, which takes the only branch and syncs the project.
        ASSERT_TRUE(run_until([&] {
            // The project is tested for null before its entries are read, because it does not
            // exist on the client until the admin log arrives. Waiting for settled() alone would
            // not do, as that also holds while there is no project.
            return c->connection->state == Kiv_Connection_State::AUTHENTICATED && project_game() &&
                   project_game()->cl_db.cl_entries.size() == 2 && settled();
        })) << log.all();
        // Later checks on who edited a changelist compare with this id.
        ASSERT_EQ(c->connection->user_id, 2u);
    }
    // The client goes first, while the server member is still alive. The app object is shared by
    // all tests in the process, so its mode is put back to CLI and its logins are dropped before
    // the next test starts.
    void TearDown() override {
        if (c) kiv_client_destroy(c, false);
        app->mode = Kiv_App_Mode::CLI;
        kiv_app_forget_logins(app);
    }

    // Null until the first admin log sync has brought project 1, so code that runs during login
    // has to test the result.
    Kiv_Project *project_game() { return kiv_client_get_project(c, 1); }
    // Two conditions: the client has nothing left to do, and the project has no changelist ids
    // waiting for a sync. A project not yet there counts as settled.
    bool settled() {
        Kiv_Project *p = project_game();
        return kiv_client_has_nothing_left(c) && (!p || !kiv_project_has_cl_ids_to_sync(p));
    }
    // The client moves forward only while this polls it; between calls no answer is handled. The
    // tick deadline is renewed on each poll, 10 ms ahead, because the changelist pump does nothing
    // once the tick's time is used up. The condition is tested after the update, so at least one
    // update runs.
    bool run_until(const std::function<bool()> &done) {
        return wait_until([&] {
            app->tick_deadline = kiv_tick_clock() + 0.01;
            kiv_client_update(c, 0.01f);
            return done();
        });
    }
    bool run_until_settled() {
        // A request just pushed is waiting, so settling means it was answered.
        return run_until([&] { return settled(); });
    }
};

// One step of the table: send is run, the client settles, and then the log lines, the admin log
// sync and holds are checked in that order.
struct Admin_Row {
    const char *what;
    std::function<void(Admin_Requests &)> send;
    Array<std::string> logged;  // lines expected, as substrings
    // True demands the sync's closing line in the log. False just leaves it unchecked and does not
    // demand its absence.
    bool syncs_admin_log;       // the answer started an admin log sync
    // Reads the client's own copies, not the server's files. Rows whose request leaves nothing to
    // compare there return true and rest on their log lines.
    std::function<bool(Admin_Requests &)> holds;
};

// The rows share one client and server and build on one another: user 3, project 2 and branch 2
// are added by one row and edited by the next, and tag v1 is put on changelist 1, moved to 2 and
// then removed. Taking out or reordering a row changes what the later ones find.
TEST_F(Admin_Requests, EachRequestIsAnsweredAndTheAdminLogBringsItsChange) {
    using R = Admin_Requests;
    const Admin_Row rows[] = {
        {"add user",
         [](R &t) {
             // A result of 0 would mean that the client refused the request itself and sent
             // nothing.
             EXPECT_NE(kiv_client_add_user(t.c, {0, Kiv_User_Role::NORMAL, "carol@example.com", "carol", 0}), 0u);
         },
         {"Added [user:3] = {carol@example.com, carol, Normal}"},
         true,
         [](R &t) { return t.c->user_db.users.size() == 3 && t.c->user_db.users[2].data.username == "carol"; }},
        {"edit user",
         [](R &t) {
             kiv_client_edit_user(t.c, {3, Kiv_User_Role::MANAGER, "carol@example.com", "Caroline", 0});
         },
         {"Edited user to [user:3] = {carol@example.com, Caroline, Manager}"},
         true,
         [](R &t) {
             // The count is still 3, which shows that the edit replaced carol's record and did not
             // add a second one.
             return t.c->user_db.users.size() == 3 && t.c->user_db.users[2].data.role == Kiv_User_Role::MANAGER &&
                    t.c->user_db.users[2].data.username == "Caroline";
         }},
        {"reset one password",
         [](R &t) { kiv_client_reset_user_passwords(t.c, Array<u32>{1}); },
         {"Reset password for [user:1]"},
         true,
         [](R &) { return true; }},
        {"reset with a failure",
         [](R &t) {
             // User 1 exists and 99 does not. With more than one id asked for, the messages give
             // counts where the single reset above names the user, and the one reset that went
             // through is enough to start the admin log sync.
             kiv_client_reset_user_passwords(t.c, Array<u32>{1, 99});
         },
         {"Reset password for 1 users", "Failed to reset password for 1 users ([user:99])."},
         true,
         [](R &) { return true; }},
        {"reset a missing user",
         [](R &t) { kiv_client_reset_user_passwords(t.c, Array<u32>{99}); },
         {"Failed to reset password for [user:99], user doesn't seem to exist"},
         false,
         [](R &) { return true; }},
        {"add project",
         [](R &t) {
             // The id is left unset, and the next check finds the project under id 2. It arrives
             // with a branch of its own, although none is asked for here.
             Kiv_Project_Data d;
             d.name = "tools";
             kiv_client_add_project(t.c, d);
         },
         {},
         true,
         [](R &t) {
             Kiv_Project *p = kiv_client_get_project(t.c, 2);
             return p && p->data.name == "tools" && p->branch_db.branches.size() == 1;
         }},
        {"edit project",
         [](R &t) {
             Kiv_Project *p = kiv_client_get_project(t.c, 2);
             // ASSERT inside a lambda leaves just the lambda. The failure is recorded and nothing
             // is sent, but the loop still goes on to settle and check this row.
             ASSERT_NE(p, nullptr);
             // The edit starts from a copy of the current record, so the id and the fields not
             // touched here go back as they were.
             Kiv_Project_Data d = p->data;
             d.name = "tools2";
             kiv_client_edit_project(t.c, d);
         },
         {},
         true,
         [](R &t) { return kiv_client_get_project(t.c, 2) && kiv_client_get_project(t.c, 2)->data.name == "tools2"; }},
        {"add branch",
         [](R &t) { kiv_client_add_branch(t.c, 1, "feature", 1, Kiv_Branch_State::ACTIVE, false); },
         {"Branch feature created from {dev:1}"},
         true,
         [](R &t) {
             // Dev is branch 1, so the new one gets id 2. Its root is the changelist passed in the
             // request, which the log shows as {dev:1}.
             Kiv_Client_Branch b = kiv_client_get_branch(t.c, 1, 2);
             return b.branch && b.branch->data.name == "feature" && b.branch->data.root_cl_id == 1;
         }},
        {"edit branch",
         [](R &t) {
             // Depends on the row before, which created branch 2. As with the project, a full copy
             // of the record is sent with just the name changed.
             Kiv_Branch *b = kiv_client_get_branch(t.c, 1, 2).branch;
             ASSERT_NE(b, nullptr);
             Kiv_Branch_Data d = b->data;
             d.name = "feature2";
             kiv_client_edit_branch(t.c, 1, d);
         },
         {"Branch feature from project game from edited successfully"},
         true,
         [](R &t) {
             Kiv_Branch *b = kiv_client_get_branch(t.c, 1, 2).branch;
             return b && b->data.name == "feature2";
         }},
        {"add tag",
         [](R &t) { kiv_client_request_tag_add(t.c, t.project_game(), 1, "v1", false); },
         {"Tag v1 added to 1"},
         true,
         [](R &t) { return kiv_project_get_cl_tags(t.project_game(), 1).size() == 1; }},
        {"move tag",
         [](R &t) { kiv_client_request_tag_add(t.c, t.project_game(), 2, "v1", true); },
         {"Tag v1 added to 2 (moved from 1)"},
         true,
         [](R &t) {
             // Both changelists are looked at, since a move has to take the tag off 1 as well as
             // put it on 2.
             return kiv_project_get_cl_tags(t.project_game(), 1).empty() &&
                    kiv_project_get_cl_tags(t.project_game(), 2).size() == 1;
         }},
        {"remove tag",
         [](R &t) { kiv_client_request_tag_remove(t.c, t.project_game(), "v1"); },
         {"Tag v1 removed from 2"},
         true,
         [](R &t) { return t.project_game()->tag_db.tags.empty(); }},
        {"mark stable",
         [](R &t) { kiv_client_request_set_cl_stable_state(t.c, t.project_game(), 2, Kiv_Stable_State::STABLE); },
         {"game:dev changelist 2 stability changed from unknown to stable (current stable head changelist)"},
         false,
         [](R &t) {
             // The head has to change in memory and in the branch_info file, so that it is still
             // known after a restart. The path comes from a temporary allocation and is copied
             // into a std::string before the file name is appended.
             return kiv_client_get_branch(t.c, 1, 1).branch->info.stable_head_cl_id == 2 &&
                    read_text_file(std::string(kiv_project_get_branch_path_talloc(t.project_game(), 1)) + "branch_info")
                            .find("stable_head_cl_id = 2") != std::string::npos;
         }},
        {"set build flag",
         [](R &t) {
             // Flag id 1 is "ci" from SetUp, and {1, 0} names changelist 1. With false as the last
             // argument the text "all green" travels along; true would send the flag without it.
             kiv_client_request_set_build_flag(t.c, t.project_game(), {1, 0},
                                               {"all green", 1, Kiv_Build_Flag_State::OK}, false);
         },
         {"Finished syncing game:1"},
         false,
         [](R &t) {
             // The full changelist carries the flags and the editor, the index entry the stable
             // state, so both are looked up. The editor is 2 because bob's client sent the
             // request.
             Kiv_Changelist *cl = kiv_project_get_cl(t.project_game(), 1);
             const Kiv_Changelist_Entry *e = kiv_project_get_cl_entry(t.project_game(), 1);
             // The flag made changelist 1 STABLE on the server; the head stays on the newer 2.
             return cl && cl->committed_revision.build_flags.size() == 1 &&
                    cl->committed_revision.build_flags[0].data == "all green" && cl->edit_user_id == 2 &&
                    e->stable_state == Kiv_Stable_State::STABLE &&
                    kiv_client_get_branch(t.c, 1, 1).branch->info.stable_head_cl_id == 2;
         }},
    };
    for (const Admin_Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Marks where this row's lines begin, so text logged by an earlier row can't satisfy this
        // one.
        size_t seen = log.lines.size();
        row.send(*this);
        // An ASSERT, because the following rows need this one's result; going on without an answer
        // would just fail them as well.
        ASSERT_TRUE(run_until_settled()) << log.all();
        std::string lines;
        for (size_t i = seen; i < log.lines.size(); i++) lines += log.lines[i] + "\n";
        for (const std::string &line : row.logged)
            EXPECT_NE(lines.find(line), std::string::npos) << line << "\n" << lines;
        // The search is for the bracketed mark with its capitals, so the expected "Failed to
        // reset" lines do not trip it.
        EXPECT_EQ(lines.find("[FAIL]"), std::string::npos) << lines;
        // The change came through the admin log: a sync ran after the answer.
        if (row.syncs_admin_log) {
            EXPECT_NE(lines.find("Finished syncing admin log"), std::string::npos) << lines;
        }
        EXPECT_TRUE(row.holds(*this)) << lines;
    }
}

TEST_F(Admin_Requests, AChangelistEditedElsewhereIsQueriedAndSyncedWhenLoadedAgain) {
    Kiv_Project *p = project_game();
    // Copied by value. The sync updates the entry held in the index, and a pointer kept from here
    // would compare the edit time with itself further down.
    Kiv_Changelist_Entry before = *kiv_project_get_cl_entry(p, 2);
    // Ada's build flag, set from her own session.
    std::string report = "nightly build failed";
    Kiv_Command_Request flag = request_of(Kiv_Command_Type::BUILD_FLAG_CHANGE);
    flag.data.build_flag_change.project_id = 1;
    // Changelist 2, named with the project id set above. The request leaves from ada's session, so
    // bob's client has sent nothing whose answer could tell it of the change.
    flag.data.build_flag_change.shelf_id = {2, 0};
    flag.data.build_flag_change.build_flag = {report, 1, Kiv_Build_Flag_State::FAIL};
    ASSERT_EQ(ada.send(flag).error, Kiv_Command_Error::NONE);

    // Loading the changelist again queues the query that finds the edit.
    (void)kiv_project_free_old_cls(p, -1);
    // The load is what counts here, and the pointer is only tested for null. After the sync the
    // changelist is dropped again and fetched anew.
    ASSERT_NE(kiv_project_get_cl(p, 2), nullptr);
    // Both parts are needed: the log line shows that changelist 2 itself was synced, and settled()
    // that no further work is pending.
    ASSERT_TRUE(run_until([&] { return log.contains("Finished syncing game:2") && settled(); })) << log.all();

    const Kiv_Changelist_Entry *after = kiv_project_get_cl_entry(p, 2);
    EXPECT_NE(after->edit_time, before.edit_time);
    (void)kiv_project_free_old_cls(p, -1);
    Kiv_Changelist *cl = kiv_project_get_cl(p, 2);  // read back from its file
    ASSERT_NE(cl, nullptr);
    ASSERT_EQ(cl->committed_revision.build_flags.size(), 1u);
    EXPECT_EQ(cl->committed_revision.build_flags[0].data, report);
    EXPECT_EQ(cl->committed_revision.build_flags[0].state, Kiv_Build_Flag_State::FAIL);
    // The sync rewrites the changelist, so the untouched comment is checked too. The editor is now
    // ada, user 1, whose session set the flag.
    EXPECT_EQ(cl->committed_revision.comment, "second");
    EXPECT_EQ(cl->edit_user_id, 1u);
}

// A queued user edit that names permissions sends them even when nothing
// else changes; one that does not name them keeps them, as the server stores
// the record whole.
TEST_F(Admin_Requests, AQueuedUserEditSendsPermissionsAloneAndKeepsThoseItDoesNotName) {
    // The server's user.db, and the copy the admin log brings.
    const std::string ada_with_permissions = "email = 15:ada@example.com\n username = 3:ada\n permissions = 768\n";
    // The user is found by name. Of the last two arguments the first says whether the role is
    // named and the second whether the permissions are. NORMAL is therefore ignored and ada stays
    // Admin, while 0x300 is stored, which the file shows as 768.
    kiv_client_queue_user_edit(c, "ada", {0, Kiv_User_Role::NORMAL, "", "", 0x300}, false, true);
    ASSERT_TRUE(run_until_settled()) << log.all();
    EXPECT_TRUE(log.contains("Edited user to [user:1] = {ada@example.com, ada, Admin}")) << log.all();
    // The server's own file is read, as the client's copy alone would not show what was stored.
    // The expected text spans neighbouring lines, so role, email, name and permissions have to
    // belong to the same record.
    std::string users = file_text(server.folder + "user.db");
    EXPECT_NE(users.find(" role = 5\n " + ada_with_permissions), std::string::npos) << users;
    EXPECT_EQ(c->user_db.users[0].data.permissions, 0x300u);

    // Found by email this time, in a different case. Now the role is named and the permissions are
    // not, so the 0 passed for them is ignored: the file shows role 4 in place of 5 and still 768.
    kiv_client_queue_user_edit(c, "ADA@example.com", {0, Kiv_User_Role::MANAGER, "", "", 0}, true);
    ASSERT_TRUE(run_until_settled()) << log.all();
    EXPECT_EQ(c->user_db.users[0].data.role, Kiv_User_Role::MANAGER);
    users = file_text(server.folder + "user.db");
    EXPECT_NE(users.find(" role = 4\n " + ada_with_permissions), std::string::npos) << users;
    EXPECT_EQ(c->request_queue.num_failed, 0);
}

// What the server administration requests refuse on the client's side is
// logged, counted and never sent; what passes is answered.
TEST_F(Admin_Requests, QueuedServerAdministrationRefusesWhatTheCopiesDoNotHold) {
    struct Row {
        const char *what;
        std::function<void(Admin_Requests &)> queue;
        // A substring looked for among the lines this row adds.
        const char *logged;
        // How much the queue's failure counter has to grow during the row, not its total.
        s64 failures;
    };
    const Row rows[] = {
        {"integrity without a project",
         [](Admin_Requests &t) { EXPECT_EQ(kiv_client_queue_check_integrity(t.c, "", 1, 10), 0u); },
         "No project id or name passed.", 1},
        {"integrity from 0",
         [](Admin_Requests &t) { EXPECT_NE(kiv_client_queue_check_integrity(t.c, "GAME", 0, 10), 0u); },
         "Project game does not have a changelist with id 0 (last id is 2)", 1},
        {"integrity runs", [](Admin_Requests &t) { kiv_client_queue_check_integrity(t.c, "1", 1, 10); },
         "Integrity check finished: 2/2 passed", 0},
        // 0 is no id: it is looked for as a name.
        {"maintenance of 0", [](Admin_Requests &t) { kiv_client_queue_maintenance(t.c, "0", true, true); },
         "No project with name 0", 1},
        {"maintenance runs", [](Admin_Requests &t) { kiv_client_queue_maintenance(t.c, "game", true, false); },
         "Freed ", 0},
        {"hook of an unknown project", [](Admin_Requests &t) { kiv_client_queue_force_trigger_hook(t.c, 7, 1, 0); },
         "Failed to force trigger hook, there is no project with id 7", 1},
        {"hook of an unknown changelist", [](Admin_Requests &t) { kiv_client_queue_force_trigger_hook(t.c, 1, 3, 0); },
         "Failed to force trigger hook on project game, there is no changelist 3", 1},
        {"server configuration", [](Admin_Requests &t) { kiv_client_queue_get_server_config(t.c); },
         "Server config:", 0},
        // 0 is no id, and the bot's id written out is the bot: two warnings, one reset.
        {"reset passwords",
         [](Admin_Requests &t) {
             // Entries are judged one by one: "0" and "nobody" add a failure each, and the
             // remaining id is still sent.
             Array<std::string_view> users = {"0", "4294967295", "nobody"};
             kiv_client_queue_user_reset_password(t.c, users);
         },
         "Reset password for [user:bot]", 2},
        {"switch to branch 0", [](Admin_Requests &t) { kiv_client_queue_switch_branch(t.c, "game", "0"); },
         "No branch with name 0 in project game", 1},
        {"switch to branch 7", [](Admin_Requests &t) { kiv_client_queue_switch_branch(t.c, "1", "7"); },
         "No branch with id 7 in project game", 1},
        {"switch in an unknown project", [](Admin_Requests &t) { kiv_client_queue_switch_branch(t.c, "9", "dev"); },
         "No project with id 9", 1},
        {"branch from changelist 0",
         [](Admin_Requests &t) { kiv_client_queue_branch_add(t.c, "game", "x", Kiv_Branch_State::ACTIVE, 0, false); },
         "No changelist with id 0", 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        size_t seen = log.lines.size();
        // The counter runs on over all rows, so its value is kept here and the difference is
        // compared.
        s64 failed = c->request_queue.num_failed;
        row.queue(*this);
        ASSERT_TRUE(run_until_settled()) << log.all();
        std::string lines;
        for (size_t i = seen; i < log.lines.size(); i++) lines += log.lines[i] + "\n";
        EXPECT_NE(lines.find(row.logged), std::string::npos) << lines;
        EXPECT_EQ(c->request_queue.num_failed - failed, row.failures) << lines;
        if (row.failures > 0) {
            EXPECT_EQ(lines.find("[FAIL]"), std::string::npos) << lines;
        }
    }

    // A second firewall read while one waits in the queue is dropped.
    kiv_client_queue_firewall_get(c);
    // No update runs between the two calls, so the first is still waiting in the queue when the
    // second arrives. That leaves exactly one request.
    kiv_client_queue_firewall_get(c);
    EXPECT_TRUE(log.contains("Request to get firewall already queued, ignoring"));
    ASSERT_EQ(c->request_queue.requests.size(), 1u);
    // The firewall object exists as soon as the read is queued, before an answer has come.
    ASSERT_NE(c->firewall, nullptr);
    ASSERT_TRUE(run_until_settled()) << log.all();
    kiv_client_queue_firewall_edit(c, "10.1.2.3", true, false);
    ASSERT_TRUE(run_until_settled()) << log.all();
    // The edit shows up in the client's copy without the test queuing another read.
    ASSERT_EQ(c->firewall->blacklist.size(), 1u);
    EXPECT_EQ(c->firewall->blacklist[0].ip, "10.1.2.3");
}

}  // namespace
