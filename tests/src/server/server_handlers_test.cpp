// The administration handlers called directly on a server state in memory:
// a change whose admin-log append fails is refused and leaves memory and
// files as they were, and the firewall fetch pages by its budget.
#include <algorithm>
#include <gtest/gtest.h>

#include "app/Kiv_App.h"
#include "server/Kiv_Server.h"

#include "client_fixture.h"
#include "test_support.h"

namespace {

// Holds the starting state that the tests count on: user 1 is the administrator and sits at index
// 0, user 2 is a normal user at index 1, and one address is whitelisted. Usernames stay empty and
// there are no projects or blacklist entries, so a check can compare against these values
// directly. A change here shifts the expectations of several tests.
struct Bare_Server {
    Kiv_Server server;
    Kiv_Connection connection;

    Bare_Server() {
        server.path = make_test_folder();
        Kiv_User admin;
        admin.data.id = 1;
        admin.data.role = Kiv_User_Role::ADMIN;
        admin.data.email = "ada@example.com";
        (void)kiv_user_db_add(&server.user_db, admin);
        Kiv_User other = admin;
        other.data.id = 2;
        other.data.role = Kiv_User_Role::NORMAL;
        other.data.email = "nia@example.com";
        (void)kiv_user_db_add(&server.user_db, other);
        // Only user 2 gets a vault entry, so the tests that read or set a password hash do it for
        // that user.
        kiv_vault_add(&server.vault, 2);
        kiv_vault_index(&server.vault);
        Kiv_Whitelist_Entry listed;
        listed.ip = "10.0.0.9";
        server.firewall.whitelist.push_back(listed);
        // The handlers are called with this connection as their caller, and its user_id makes that
        // caller the administrator. No login has taken place on it.
        connection.id = 1;
        connection.user_id = 1;
    }
};

bool has(const std::string &path) { return file_exists(path); }

}  // namespace

// The admin log is not open, so every append fails.
TEST(Server_Handlers, AChangeTheAdminLogCannotRecordIsRefusedAndNotMade) {
    // One refused change: run performs it on a server of its own and returns the handler's error.
    // The lambdas capture nothing, which is what lets them convert to this plain function pointer.
    struct Row {
        const char *name;
        Kiv_Command_Error (*run)(Bare_Server *);
    };
    const Row rows[] = {
        {"whitelist add",
         [](Bare_Server *b) {
             // After the address, the first flag chooses between adding and removing, the second
             // between the whitelist and the blacklist: {true, true} adds to the whitelist,
             // {false, true} removes from it, {true, false} adds to the blacklist.
             Kiv_Firewall_Edit_Request r{"10.1.2.3", true, true};
             return kiv_server_edit_firewall(&b->server, &b->connection, r);
         }},
        {"whitelist remove",
         [](Bare_Server *b) {
             // This is the address the constructor listed, so there is something to remove. The
             // shared check that the whitelist still has one entry shows that the removal was not
             // made.
             Kiv_Firewall_Edit_Request r{"10.0.0.9", false, true};
             return kiv_server_edit_firewall(&b->server, &b->connection, r);
         }},
        {"blacklist add",
         [](Bare_Server *b) {
             Kiv_Firewall_Edit_Request r{"10.1.2.3", true, false};
             return kiv_server_edit_firewall(&b->server, &b->connection, r);
         }},
        {"user add",
         [](Bare_Server *b) {
             Kiv_User_Add_Request r;
             r.user_data.email = "new@example.com";
             Kiv_User_Add_Response out;
             // Starts as NONE, so a handler that returned without reporting its failure would fail
             // the INTERNAL_ERROR check of the loop below.
             Kiv_Command_Error e = Kiv_Command_Error::NONE;
             kiv_server_add_user(&b->server, &b->connection, r, &out, &e);
             return e;
         }},
        {"user edit",
         [](Bare_Server *b) {
             Kiv_User_Edit_Request r;
             // Starting from the stored data of user 2 keeps the id, role and email as they are,
             // so the username is the only difference the edit asks for.
             r.user_data = b->server.user_db.users[1].data;
             r.user_data.username = "renamed";
             Kiv_Command_Error e = Kiv_Command_Error::NONE;
             kiv_server_edit_user(&b->server, &b->connection, r, &e);
             return e;
         }},
        {"password reset",
         [](Bare_Server *b) {
             // A known hash is stored first, so that an unchanged one can be told from a reset
             // one. The comparison is made in here because the checks shared by all rows do not
             // look at the vault.
             kiv_vault_get(&b->server.vault, 2)->password_hash = Kiv_Auth_Hash{1, 2, 3, 4};
             Kiv_User_Reset_Password_Request r;
             r.user_ids = {2};
             Kiv_User_Reset_Password_Response out;
             Kiv_Command_Error e = Kiv_Command_Error::NONE;
             kiv_server_reset_user_passwords(&b->server, &b->connection, r, &out, &e);
             EXPECT_EQ(kiv_vault_get(&b->server.vault, 2)->password_hash, (Kiv_Auth_Hash{1, 2, 3, 4}));
             return e;
         }},
        {"project add",
         [](Bare_Server *b) {
             Kiv_Project_Add_Request r;
             r.project.name = "beta";
             Kiv_Project_Add_Response out;
             return kiv_server_add_project(&b->server, &b->connection, r, &out);
         }},
    };
    for (const Row &row : rows) {
        // Each row gets a new server, so a change that slipped through in one row cannot alter the
        // counts another row is checked against.
        Bare_Server b;
        EXPECT_EQ(row.run(&b), Kiv_Command_Error::INTERNAL_ERROR) << row.name;
        EXPECT_EQ(b.server.user_db.users.size(), 2u) << row.name;
        EXPECT_EQ(b.server.user_db.users[1].data.username, "") << row.name;
        EXPECT_EQ(b.server.firewall.whitelist.size(), 1u) << row.name;
        EXPECT_TRUE(b.server.firewall.blacklist.empty()) << row.name;
        EXPECT_TRUE(b.server.project_db.projects.empty()) << row.name;
        // The test itself saves none of the starting state, so a file found here could only come
        // from the handler that was meant to refuse.
        for (const char *file : {"user.db", "vault.db", "firewall.db", "project.db"})
            EXPECT_FALSE(has(b.server.path + file)) << row.name << " wrote " << file;
    }
}

TEST(Server_Handlers, TheFirewallFetchFillsEachPageUpToItsBudget) {
    Bare_Server b;
    // The constructor's entry has an address of 8 characters. Left in, it would change how many
    // entries fit the first page, and with that the exact counts below.
    b.server.firewall.whitelist.clear();
    for (int i = 0; i < 3000; i++) {
        Kiv_Whitelist_Entry e;
        e.ip = sprint("100.%.%.%", 100 + i / 10000, 100 + i / 100 % 100, 100 + i % 100);  // 15 characters
        ASSERT_EQ(e.ip.size(), 15u);
        b.server.firewall.whitelist.push_back(e);
    }
    for (int i = 0; i < 3; i++) {
        Kiv_Blacklist_Entry e;
        e.ip = sprint("10.9.9.%", i);
        b.server.firewall.blacklist.push_back(e);
    }
    Kiv_Firewall_Get_Request request;
    Kiv_Firewall_Get_Response first, second;
    Kiv_Command_Error error = Kiv_Command_Error::NONE;
    // The return value agrees with the finished field: false while pages are still to come, true
    // with the last one. The same request object is handed in again for the next page.
    EXPECT_FALSE(kiv_server_get_firewall(&b.server, &b.connection, &request, &first, &error));
    EXPECT_EQ(first.whitelist.size(), 2106u);
    EXPECT_TRUE(first.blacklist.empty());
    EXPECT_FALSE(first.finished);
    b.server.firewall.whitelist.clear();  // later edits do not reach a fetch under way
    EXPECT_TRUE(kiv_server_get_firewall(&b.server, &b.connection, &request, &second, &error));
    EXPECT_EQ(error, Kiv_Command_Error::NONE);
    // The rest of the 3000 after the first page's 2106, although the server's whitelist is empty
    // by now. The blacklist follows in the same page because the whitelist ends with room to
    // spare.
    EXPECT_EQ(second.whitelist.size(), 894u);
    EXPECT_EQ(second.blacklist.size(), 3u);
    EXPECT_TRUE(second.finished);
}

TEST(Server_Handlers, MaintenanceLeavesChangelistsThatAreBeingShelvedOrCommitted) {
    Bare_Server b;
    Kiv_Project project;
    project.data.id = 1;
    project.data.name = "alpha";
    Kiv_Project *p = kiv_project_db_add(&b.server.project_db, std::move(project));
    // Indexed by id - 1 below: changelist 1 is idle, 2 is being shelved and 3 is being committed.
    const Kiv_Changelist_Transient_State states[] = {Kiv_Changelist_Transient_State::IDLE,
                                                     Kiv_Changelist_Transient_State::BEING_SHELVED,
                                                     Kiv_Changelist_Transient_State::BEING_COMMITTED};
    for (u32 id = 1; id <= 3; id++) {
        Kiv_Changelist cl;
        cl.id = id;
        cl.transient_state = states[id - 1];
        p->cl_db.cls_loaded[id] = std::move(cl);
    }
    Kiv_Maintenance_Request request;
    request.project_id = 1;
    Kiv_Maintenance_Response response;
    // Starts as a failure, so the NONE expected after the call shows that the handler set it
    // itself.
    Kiv_Command_Error error = Kiv_Command_Error::INTERNAL_ERROR;
    kiv_server_maintenance(&b.server, &b.connection, request, &response, &error);
    EXPECT_EQ(error, Kiv_Command_Error::NONE);
    EXPECT_EQ(response.num_freed_cls, 0);  // not asked to
    request.free_cls = true;
    kiv_server_maintenance(&b.server, &b.connection, request, &response, &error);
    // Only the idle changelist 1 goes. Changelists 2 and 3 stay loaded, which the remaining size
    // of 2 and the missing key 1 confirm together.
    EXPECT_EQ(response.num_freed_cls, 1);
    EXPECT_EQ(p->cl_db.cls_loaded.size(), 2u);
    EXPECT_EQ(p->cl_db.cls_loaded.count(1), 0u);
}

// The application's log-level change in the server role: the logger's
// filter always, the configuration file only when the level is new to it,
// and a failed save keeps the new level in force.
TEST(Server_Log_Level, TheFilterFollowsAndTheConfigurationIsSavedOnlyWhenItsLevelChanges) {
    Bare_Server b;
    Kiv_Server &s = b.server;
    const std::string config_path = s.path + std::string(KIV_SERVER_CONFIG_FILE);
    // The configuration and the filter start at different levels, so that the first change to INFO
    // moves the filter while the configuration has nothing new to save.
    s.config.log_level = Kiv_Log_Level::INFO;
    s.logger_data.filter_level = Kiv_Log_Level::DEBUG;
    Kiv_App role;  // the server role as its start leaves it
    role.server = &s;
    // The application reaches the server through this callback. It finds the server by way of the
    // application it is given, as a function without captures has no other way to it.
    role.set_role_log_level = [](Kiv_App *a, Kiv_Log_Level level) { kiv_server_set_log_level(a->server, level); };

    kiv_app_set_log_level(&role, Kiv_Log_Level::INFO);
    EXPECT_EQ(s.logger_data.filter_level, Kiv_Log_Level::INFO);
    EXPECT_FALSE(has(config_path));  // the level it holds already: nothing saved

    kiv_app_set_log_level(&role, Kiv_Log_Level::WARN);
    EXPECT_EQ(s.logger_data.filter_level, Kiv_Log_Level::WARN);
    EXPECT_EQ(s.config.log_level, Kiv_Log_Level::WARN);
    ASSERT_TRUE(has(config_path));
    EXPECT_EQ(file_text(config_path), kiv_server_config_text(s.config));

    // A folder that was not created makes the next save fail. config_path was built earlier and
    // still names the file in the real folder.
    s.path += "gone/";
    Log_Capture log;
    kiv_app_set_log_level(&role, Kiv_Log_Level::ERROR);
    EXPECT_EQ(s.logger_data.filter_level, Kiv_Log_Level::ERROR);
    EXPECT_EQ(s.config.log_level, Kiv_Log_Level::ERROR);
    EXPECT_TRUE(log.contains("Failed to save server config after changing the log level.")) << log.all();
}

// A ban for a corrupt frame lasts as long as a manual one, one for failed
// logins ends after its span, and the save a ban causes takes the bans that
// already ended out of firewall.db.
TEST(Server_Handlers, EachBanLastsTheSpanOfItsReasonAndTheEndedOnesLeaveTheFile) {
    Bare_Server b;
    Dideri_Time now = current_time();
    // Expired a minute ago but still in memory, so the first automatic ban's save already has an
    // ended entry to leave out.
    Kiv_Blacklist_Entry ended{"10.0.0.1", dideri_add_seconds(now, -60), Kiv_Blacklist_Reason::MESSAGE_SIZE_INVALID};
    Kiv_Blacklist_Entry manual{"10.0.0.2", dideri_add_seconds(now, KIV_BLACKLIST_LONG_SECONDS),
                               Kiv_Blacklist_Reason::MANUALLY_ADDED};
    b.server.firewall.blacklist.push_back(ended);
    b.server.firewall.blacklist.push_back(manual);
    const struct {
        Kiv_Blacklist_Reason reason;
        // The span is written out in days here instead of being taken from the server's constants,
        // so a changed constant fails the test. 30 days come to 2,592,000 seconds.
        f64 days;
    } automatic[] = {{Kiv_Blacklist_Reason::MESSAGE_SIZE_INVALID, 3650000},
                     {Kiv_Blacklist_Reason::MESSAGE_TYPE_INVALID, 3650000},
                     {Kiv_Blacklist_Reason::LOGIN_FAILED, 30}};
    for (size_t i = 0; i < std::size(automatic); i++) {
        std::string ip = sprint("10.0.1.%", i);
        Kiv_Command_Error error = Kiv_Command_Error::INTERNAL_ERROR;
        // The handler reads the clock itself at some moment between this reading and the one taken
        // after the call. The expiry must therefore lie between these two times plus the span,
        // with no tolerance to choose.
        Dideri_Time before = current_time();
        // Unlike the administrator's edits in the first test, this ban goes through on a server
        // whose admin log is not open.
        kiv_server_add_blacklist(&b.server, &b.connection, ip, automatic[i].reason, &error);
        EXPECT_EQ(error, Kiv_Command_Error::NONE) << (int)automatic[i].reason;
        // The new ban is expected at the end of the list. The reference is taken anew in each
        // round, since the next append may move the entries.
        const Kiv_Blacklist_Entry &added = b.server.firewall.blacklist.back();
        EXPECT_EQ(added.ip, ip);
        const f64 span = automatic[i].days * 86400.0;
        EXPECT_GE(added.time_expires, dideri_add_seconds(before, span)) << (int)automatic[i].reason;
        EXPECT_LE(added.time_expires, dideri_add_seconds(current_time(), span)) << (int)automatic[i].reason;
    }
    Kiv_Firewall saved;
    ASSERT_EQ(kiv_firewall_load(&saved, b.server.path), Kiv_Firewall_Load::LOADED);
    Array<std::string> ips;
    for (const Kiv_Blacklist_Entry &e : saved.blacklist) ips.push_back(e.ip);
    // Sorted so that the comparison does not depend on the order in which the entries were saved.
    std::sort(ips.begin(), ips.end());
    EXPECT_EQ(ips, (Array<std::string>{"10.0.0.2", "10.0.1.0", "10.0.1.1", "10.0.1.2"}));
}

// Each user's logged-in connections are counted on the server: a login adds
// one, a refused login none, and a connection that goes takes its one away,
// also one the server had already marked as ended.
TEST(Server_Handlers, EachUsersLoggedInConnectionsAreCounted) {
    Bare_Server b;
    ASSERT_TRUE(use_test_app_data(b.server.path, Kiv_App_Mode::SERVER));  // the login answers with its version
    const Kiv_Auth_Hash password{1, 2, 3, 4}, wrong{4, 3, 2, 1};
    // The vault holds a form derived from the password hash, the server's uid and the user's id,
    // while the login below sends the plain hash. Storing the plain one here would make the good
    // logins fail.
    kiv_vault_get(&b.server.vault, 2)->password_hash = kiv_vault_password_form(password, b.server.config.uid, 2);
    // Takes a new connection through both steps of a login, the start first. The start has to
    // succeed for a wrong password too, as only the second step carries the hash. The caller hands
    // the returned connection to kiv_server_destroy_client_connection.
    auto log_in = [&](u64 id, Kiv_Auth_Hash hash) {
        Kiv_Connection *c = kiv_connection_create();
        c->id = id;
        Kiv_Login_Start_Request start;
        start.email = "nia@example.com";
        start.machine_id = id;
        start.app_version = app->version;
        Kiv_Login_Start_Response started;
        Kiv_Command_Error e = Kiv_Command_Error::INTERNAL_ERROR;
        kiv_server_login_start(&b.server, c, start, &started, &e);
        EXPECT_EQ(e, Kiv_Command_Error::NONE);
        Kiv_Login_Request login;
        login.machine_id = id;
        login.hash = hash;
        login.hash_type = Kiv_Login_Hash_Type::PASSWORD;
        Kiv_Login_Response answer;
        // The error is not checked here because one of the callers expects a refusal; the test
        // looks at the connection's state instead.
        kiv_server_login(&b.server, c, login, &answer, &e);
        return c;
    };
    auto count = [&](u32 user_id) {
        return kiv_user_db_get_by_id(&b.server.user_db, user_id)->num_connections_logged_in;
    };
    Kiv_Connection *one = log_in(7, password), *two = log_in(8, password), *refused = log_in(9, wrong);
    EXPECT_EQ(one->state, Kiv_Connection_State::AUTHENTICATED);
    EXPECT_NE(refused->state, Kiv_Connection_State::AUTHENTICATED);
    EXPECT_EQ(count(2), 2);
    EXPECT_EQ(count(1), 0);
    kiv_server_destroy_client_connection(&b.server, refused);
    EXPECT_EQ(count(2), 2);
    // With the state overwritten, the count can only come out right if the removal does not rely
    // on the connection still being AUTHENTICATED.
    one->state = Kiv_Connection_State::DISCONNECTED;  // ended by the server, then taken away
    kiv_server_destroy_client_connection(&b.server, one);
    EXPECT_EQ(count(2), 1);
    kiv_server_destroy_client_connection(&b.server, two);
    EXPECT_EQ(count(2), 0);
}

// A get is kept per connection, beside its transport: one connection's get
// is none of another's, and it is cancelled when its connection goes.
TEST(Server_Handlers, EachConnectionsGetIsItsOwnAndEndsWithTheConnection) {
    Bare_Server b;
    Kiv_Project &project = b.server.project_db.projects.emplace_back();
    project.data.id = 1;
    project.branch_db.branches.emplace_back().data.id = 1;
    Kiv_Connection *one = kiv_connection_create();
    one->id = 7;
    Kiv_Connection *two = kiv_connection_create();
    two->id = 8;

    // The last number announces how many transfers will be named, and the session's index_sent is
    // expected to start at it. The empty third field leaves the changelist at 0#0, which the log
    // line further down shows.
    Kiv_Get_Begin_Request begin{1, 1, {}, 3};
    Kiv_Command_Error e = Kiv_Command_Error::INTERNAL_ERROR;
    kiv_server_get_begin(&b.server, one, begin, &e);
    EXPECT_EQ(e, Kiv_Command_Error::NONE);
    EXPECT_EQ(kiv_server_session(&b.server, one)->get.state, Kiv_Changelist_Get_State::SENDING_ASSET_IDS);
    EXPECT_EQ(kiv_server_session(&b.server, one)->get.index_sent, 3);
    Kiv_Get_Update_Request update;
    Kiv_Get_Update_Response out;
    kiv_server_get_update(&b.server, two, update, &out, &e);
    // The second connection began no get, so its update is refused even though the first
    // connection has one under way on the same server.
    EXPECT_EQ(e, Kiv_Command_Error::GET_NOT_IN_PROGRESS);

    Log_Capture log;
    kiv_server_destroy_client_connection(&b.server, one);
    EXPECT_TRUE(log.contains("[conn:7] Cancelling get 0 for cl 0#0")) << log.all();
    // Sessions are kept under the connection's id, so the entry for 7 must go along with its
    // connection.
    EXPECT_FALSE(b.server.sessions.contains(7));
    kiv_server_destroy_client_connection(&b.server, two);
    EXPECT_FALSE(log.contains("[conn:8] Cancelling get")) << log.all();
    EXPECT_TRUE(b.server.sessions.empty());
}

// A shelf removal and a sync are kept per connection too: the connection's
// removal is aborted from its session when it goes, and the session with it.
TEST(Server_Handlers, AConnectionsShelfRemovalIsAbortedFromItsSessionWhenItGoes) {
    Bare_Server b;
    Kiv_Connection *one = kiv_connection_create();
    one->id = 7;
    Kiv_Connection *two = kiv_connection_create();
    two->id = 8;
    Kiv_Server_Session *session = kiv_server_session(&b.server, one);
    // The removal is put straight into the session, without the requests that would normally start
    // it, because only the clean-up is under test.
    Kiv_Shelf_Remove &remove = session->shelf_removes_in_progress.emplace_back();
    remove.uid = 5;
    remove.cl_id = 3;
    remove.asset_ids = {1, 2};
    // Nothing is logged about this sync that the test checks. It is there so that the session goes
    // away with a sync still in it as well as a removal.
    session->sync_cls_in_progress.push_back(Kiv_Sync_Changelist{9, 3, 1, false, 0, 0});
    // Asking for another connection's session may add one to the server's table, so the session
    // and remove references from above are not used past this point.
    EXPECT_TRUE(kiv_server_session(&b.server, two)->shelf_removes_in_progress.empty());

    Log_Capture log;
    kiv_server_destroy_client_connection(&b.server, one);
    EXPECT_TRUE(log.contains("[conn:7] Aborting removal of assets from shelf")) << log.all();
    EXPECT_FALSE(b.server.sessions.contains(7));
    kiv_server_destroy_client_connection(&b.server, two);
    EXPECT_FALSE(log.contains("[conn:8] Aborting removal")) << log.all();
    EXPECT_TRUE(b.server.sessions.empty());
}
