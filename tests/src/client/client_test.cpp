// The client over its own workspace folder, with answers fed in as the server
// would send them: admin log replay, the response frame, the back-off and
// the small helpers.
#include <gtest/gtest.h>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Answers.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "users/Kiv_Vault.h"
#include "util/Kiv_Secret.h"

#include "client_fixture.h"
#include "test_support.h"

namespace {

// Gives each test its own folder, workspace and client. Nothing here opens a socket: a test queues
// a request with waiting(), builds the matching response by hand and passes it to
// kiv_client_handle_response(), then looks at the client's state, its log and its files.
struct Client : ::testing::Test {
    // Has to end with a separator, since "ws/" and the paths below are appended to it directly.
    std::string folder;
    Kiv_Client *c = nullptr;

    // The order matters: the app data is pointed into the test folder and the workspace folder
    // exists before the client is created from them. A failed ASSERT here makes gtest skip the
    // test body, so the tests can use c without checking it.
    void SetUp() override {
        folder = make_test_folder();
        ASSERT_TRUE(use_test_app_data(folder));
        ASSERT_TRUE(make_directory_recursive(folder + "ws/"));
        c = kiv_client_create_from_workspace(folder + "ws/", Kiv_Logger_Output::NONE, false, true);
        ASSERT_NE(c, nullptr);
    }
    void TearDown() override { kiv_client_destroy(c, false); }
    std::string kiv(const std::string &name) const { return folder + "ws/.kiv/" + name; }

    // Puts a request in the connection's ring as if it had been sent.
    u64 waiting(Kiv_Command_Request r) {
        // The id is given out before the push, because a response is matched to its request by
        // this number. The request is moved into the ring, so the id is returned from the client's
        // counter and not from r.
        r.id = ++c->last_request_id;
        EXPECT_NE(push(&c->connection->requests, std::move(r)), nullptr);
        return c->last_request_id;
    }
};

// Every action built through this helper is attributed to user 1, including the one that first
// adds user 1.
Kiv_Admin_Action action(Kiv_Admin_Action_Type type) {
    Kiv_Admin_Action a;
    a.type = type;
    a.user_id = 1;
    return a;
}
Kiv_Admin_Action user_add(u32 id, const char *email, Kiv_User_Role role = Kiv_User_Role::NORMAL) {
    Kiv_Admin_Action a = action(Kiv_Admin_Action_Type::USER_ADD);
    // The email also fills the username, which is why the log text expected in the replay test
    // shows the same address twice.
    a.data.user_add = {id, role, email, email, 0};
    return a;
}
Kiv_Admin_Action project_add(u32 id, const char *name) {
    Kiv_Admin_Action a = action(Kiv_Admin_Action_Type::PROJECT_ADD);
    a.data.project_add.id = id;
    a.data.project_add.name = name;
    return a;
}
Kiv_Admin_Action branch_add(u32 project_id, u32 id, const char *name) {
    Kiv_Admin_Action a = action(Kiv_Admin_Action_Type::BRANCH_ADD);
    a.data.branch_add.project_id = project_id;
    a.data.branch_add.branch_data.id = id;
    a.data.branch_add.branch_data.name = name;
    return a;
}

// Serializes each action into a buffer of exactly its binary_size and joins the buffers without
// separators or a count. The number of actions travels apart from the bytes, in the response.
// EXPECT is used because ASSERT needs a function returning void.
std::string action_bytes(std::span<const Kiv_Admin_Action> actions) {
    std::string bytes;
    for (const Kiv_Admin_Action &a : actions) {
        std::string one((size_t)binary_size(a), '\0');
        s64 offset = 0;
        EXPECT_TRUE(write_binary(Dv_Out(one), &offset, a));
        bytes += one;
    }
    return bytes;
}

// num_actions and server_count are taken as given and not derived from the bytes, so a test can
// announce more actions than it sends or a server log that is longer than this answer.
Kiv_Command_Response admin_log_response(u64 request_id, const std::string &bytes, s64 num_actions, s64 server_count) {
    Kiv_Command_Response r;
    r.request_id = request_id;
    r.type = Kiv_Command_Type::ADMIN_LOG_SYNC;
    r.data.admin_log_sync.num_actions = num_actions;
    r.data.admin_log_sync.server_index_count = server_count;
    r.data.admin_log_sync.action_bytes.assign(bytes.begin(), bytes.end());
    return r;
}

Kiv_Command_Request admin_log_request() {
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::ADMIN_LOG_SYNC;
    return r;
}

// Replays one list that mixes valid actions with ones that have to be refused; a refusal must not
// stop the actions behind it. Users must arrive without gaps, so id 7 after id 1 is dropped, while
// a project may leave a small gap: adding project 3 first creates empty records for 1 and 2.
TEST_F(Client, ReplayAppliesWhatFitsAndRefusesWhatCouldNot) {
    Array<Kiv_Admin_Action> actions = {
        user_add(1, "ada@example.com"),
        user_add(1, "again@example.com"),  // exists: kept as it is
        user_add(7, "gap@example.com"),    // users are only appended
        user_add(KIV_BOT_USER_ID, "bot", Kiv_User_Role::BOT),
        project_add(3, "game"),            // a gap of one empty project
        project_add(0xFFFFFFF0u, "huge"),  // would fill billions of records
        branch_add(3, 1, "main"),
        branch_add(3, 0x7FFFFFFF, "huge"),
        branch_add(9, 1, "nowhere"),
    };
    // Comes after the adds because the actions apply in list order. User 1 goes from NORMAL to
    // MANAGER and from the address to "Ada", while the duplicate add, handled earlier, still logs
    // the old values.
    Kiv_Admin_Action edit = action(Kiv_Admin_Action_Type::USER_EDIT);
    edit.data.user_edit = {1, Kiv_User_Role::MANAGER, "ada@example.com", "Ada", 0};
    actions.push_back(edit);
    for (const char *tag : {"v1", "v2", "v3"}) {
        Kiv_Admin_Action t = action(Kiv_Admin_Action_Type::TAG_ADD);
        t.data.tag_add = {3, tag, 1, 0};
        actions.push_back(t);
    }
    Log_Capture log;
    kiv_client_process_admin_actions(c, actions);

    // The bot is kept apart in user_db.bot, so of the four user adds just the first ends up in the
    // list. ASSERT, as users[0] is read next.
    ASSERT_EQ(c->user_db.users.size(), 1u);
    EXPECT_EQ(c->user_db.users[0].data.username, "Ada");
    EXPECT_EQ(c->user_db.users[0].data.role, Kiv_User_Role::MANAGER);
    EXPECT_EQ(c->user_db.bot.data.role, Kiv_User_Role::BOT);
    EXPECT_TRUE(log.contains(
        "this user already exists in our db, ignoring: [user:1] = {ada@example.com, ada@example.com, Normal}"))
        << log.all();
    ASSERT_EQ(c->project_db.projects.size(), 3u);
    // A record sits at index id - 1. The filler for project 2 has its id but no name.
    EXPECT_EQ(c->project_db.projects[1].data.id, 2u);
    EXPECT_TRUE(c->project_db.projects[1].data.name.empty());
    const Kiv_Project &game = c->project_db.projects[2];
    ASSERT_EQ(game.branch_db.branches.size(), 1u);
    EXPECT_EQ(game.branch_db.branches[0].project_id, 3u);
    EXPECT_EQ(game.tag_db.tags.size(), 3u);
    // Replay also writes to disk: users and projects at the top of .kiv, branches and tags in the
    // project's folder, and the branch's own data one level below, here project 3, branch 1.
    for (const char *file : {"user.db", "project.db", "3/branch.db", "3/tag.db", "3/1/branch_info"})
        EXPECT_TRUE(file_exists(kiv(file))) << file;
    // An exact count, so a new refused action in the list above may change it. The full log is
    // printed on a mismatch.
    EXPECT_EQ(log.count(Kiv_Log_Level::ERROR), 3) << log.all();
}

// The sync ends when the local log has as many actions as the server reports, not after a fixed
// number of answers. Here the server has 3: the first answer brings 1, so the request stays in the
// ring, and the second brings 2, which makes 3 and retires it.
TEST_F(Client, ASyncOverTwoAnswersSwitchesAFreshWorkspaceToTheOnlyBranch) {
    u64 id = waiting(admin_log_request());
    Array<Kiv_Admin_Action> first = {user_add(1, "ada@example.com")};
    Array<Kiv_Admin_Action> second = {project_add(1, "game"), branch_add(1, 1, "main")};
    Log_Capture log;
    Kiv_Command_Response r1 = admin_log_response(id, action_bytes(first), 1, 3);
    kiv_client_handle_response(c, &r1);
    EXPECT_EQ(c->connection->requests.count, 1);  // more answers follow
    EXPECT_FALSE(log.contains("Finished syncing admin log"));

    // Carries the same request id as the first answer, because one request stays open over the
    // whole sync.
    Kiv_Command_Response r2 = admin_log_response(id, action_bytes(second), 2, 3);
    kiv_client_handle_response(c, &r2);
    EXPECT_EQ(c->connection->requests.count, 0);
    // The logged number is that of the last answer, 2, and not the total of 3, which the index
    // size below shows.
    EXPECT_TRUE(log.contains("Finished syncing admin log (received 2 actions)")) << log.all();
    EXPECT_TRUE(log.contains("Connected to a server that only has 1 project and 1 branch, auto switching to it"));
    EXPECT_EQ(c->admin_log.index.size(), 3u);
    EXPECT_EQ(c->workspace->project_id, 1u);
    EXPECT_EQ(c->workspace->branch_id, 1u);
    // Read back from disk to show that the switch was saved and not just made in memory.
    std::string cfg = file_text(kiv("workspace.cfg"));
    EXPECT_NE(cfg.find(" project_id = 1\n branch_id = 1\n"), std::string::npos) << cfg;

    // A workspace on a branch stays where it is.
    u64 again = waiting(admin_log_request());
    // With 3 actions already held and 3 on the server, an answer without any actions ends the sync
    // at once and logs a different message.
    Kiv_Command_Response nothing = admin_log_response(again, "", 0, 3);
    kiv_client_handle_response(c, &nothing);
    EXPECT_TRUE(log.contains("Finished syncing admin log, nothing received"));
}

// Two valid actions are followed by five bytes that don't decode, under a claimed count of 2^40.
// The valid ones must stay applied and in the admin log index, and the request is retired although
// 2 of the server's 10 actions are held, without the message of a normal finish.
TEST_F(Client, ActionsThatDoNotDecodeEndTheSyncAfterTheGoodOnes) {
    u64 id = waiting(admin_log_request());
    Array<Kiv_Admin_Action> good = {user_add(1, "ada@example.com"), project_add(1, "game")};
    // The count is the peer's: it must not size anything by itself.
    Kiv_Command_Response r = admin_log_response(id, action_bytes(good) + std::string(5, '\xFF'), (s64)1 << 40, 10);
    Log_Capture log;
    kiv_client_handle_response(c, &r);
    EXPECT_TRUE(log.contains("Failed to deserialize admin log actions")) << log.all();
    EXPECT_EQ(c->user_db.users.size(), 1u);
    EXPECT_EQ(c->project_db.projects.size(), 1u);
    EXPECT_EQ(c->admin_log.index.size(), 2u);
    EXPECT_EQ(c->connection->requests.count, 0);
    EXPECT_FALSE(log.contains("Finished syncing admin log"));
}

// A response must fit the waiting request in both id and type. The three cases are an empty ring,
// an id that is one too high, and the right id with the wrong type.
TEST_F(Client, AnswerToNoWaitingRequestDisconnects) {
    struct Case {
        bool with_request;
        u64 id_offset;
        Kiv_Command_Type answered_as;
    };
    for (Case k : {Case{false, 0, Kiv_Command_Type::LOGOUT}, Case{true, 1, Kiv_Command_Type::ADMIN_LOG_SYNC},
                   Case{true, 0, Kiv_Command_Type::PROJECT_SYNC}}) {
        // 77 is just an id that no waiting request has.
        u64 id = k.with_request ? waiting(admin_log_request()) : 77;
        Kiv_Command_Response r;
        r.request_id = id + k.id_offset;
        r.type = k.answered_as;
        Log_Capture log;
        kiv_client_handle_response(c, &r);
        EXPECT_TRUE(log.contains("Couldn't process response")) << log.all();
        // The ring is emptied even when the waiting request was not the one answered, so the next
        // case starts without leftovers.
        EXPECT_EQ(c->connection->requests.count, 0);
    }
}

// An answer to LOGOUT must still take its request off the ring, or the sync queued behind it would
// not reach the front.
TEST_F(Client, ATypeWithoutHandlerIsRetired) {
    Kiv_Command_Request logout;
    logout.type = Kiv_Command_Type::LOGOUT;
    u64 first = waiting(logout);
    // The second request tells the two outcomes apart: retiring the answered one leaves this at
    // the front, whereas a disconnect would empty the ring, as in the test above.
    waiting(admin_log_request());
    Kiv_Command_Response r;
    r.request_id = first;
    r.type = Kiv_Command_Type::LOGOUT;
    kiv_client_handle_response(c, &r);
    ASSERT_EQ(c->connection->requests.count, 1);
    EXPECT_EQ(front(&c->connection->requests)->type, Kiv_Command_Type::ADMIN_LOG_SYNC);
}

// The wait is 30 seconds per failure in a row, capped at 300: 9 failures give 270, 10 give 300,
// and 11 would give 330 but stay at 300.
TEST_F(Client, BackOffGrowsBy30SecondsUpTo300) {
    struct Case {
        s64 failures;
        f64 wait;
    };
    for (Case k : {Case{1, 30}, Case{2, 60}, Case{9, 270}, Case{10, 300}, Case{11, 300}}) {
        // One less than the case's number, because the call counts the new failure itself before
        // it works out the wait.
        c->times_failed_reconnection = k.failures - 1;
        // The client reads the clock somewhere between this reading and the one taken after the
        // call, so the result is checked against both bounds and not for equality.
        f64 before = seconds_since_init();
        kiv_client_request_reconnect(c);
        EXPECT_GE(c->time_can_reconnect, before + k.wait) << k.failures;
        EXPECT_LE(c->time_can_reconnect, seconds_since_init() + k.wait) << k.failures;
    }
}

// Follows a login answer through to the token that later requests present. An issued hash is saved
// for this host, port and email, and presented in its kiv_server_rehash() form; a bot presents its
// own token unchanged and nothing is saved.
TEST_F(Client, LoginKeepsTheIssuedTokenAndPresentsItsServerForm) {
    c->host = "127.0.0.1";
    c->port = "9000";
    c->email = "ada@example.com";
    c->token = 0xABCD;
    app->machine_id = 77;
    // Saved logins belong to the app and not to the client, so they are cleared before the cases
    // and again at the end.
    kiv_app_forget_logins(app);
    struct Case {
        Kiv_Login_Hash_Type sent;
        Kiv_Auth_Hash issued;
        Kiv_Auth_Hash presented;
        bool saved;
    };
    Kiv_Auth_Hash issued{1, 2, 3, 4};
    // The order matters: the TOKEN case issues an empty hash and relies on the login saved by the
    // PASSWORD case before it.
    Case cases[] = {
        {Kiv_Login_Hash_Type::PASSWORD, issued, kiv_server_rehash(issued), true},
        {Kiv_Login_Hash_Type::TOKEN, {}, kiv_server_rehash(issued), true},  // the server kept the saved one
        {Kiv_Login_Hash_Type::BOT_TOKEN, {}, {0xABCD, 0, 0, 0}, false},
    };
    for (const Case &k : cases) {
        // Without this the lookup below would still find the login saved by the earlier cases, and
        // the bot case expects none.
        if (k.sent == Kiv_Login_Hash_Type::BOT_TOKEN) kiv_app_forget_logins(app);
        // Set again for each case, since the one before left the connection AUTHENTICATED.
        c->connection->state = Kiv_Connection_State::AUTHENTICATING;
        Kiv_Command_Request login;
        login.type = Kiv_Command_Type::LOGIN;
        login.data.login.hash_type = k.sent;
        u64 id = waiting(login);
        Kiv_Command_Response r;
        r.request_id = id;
        r.type = Kiv_Command_Type::LOGIN;
        r.data.login.new_token_hash = k.issued;
        kiv_client_handle_response(c, &r);
        EXPECT_EQ(c->connection->state, Kiv_Connection_State::AUTHENTICATED);
        EXPECT_TRUE(c->connection->auth_token.hash == k.presented) << (int)k.sent;
        EXPECT_EQ(c->connection->auth_token.machine_id, 77u);
        EXPECT_EQ(kiv_app_find_login(app, c->host, c->port, c->email) != nullptr, k.saved);
        // auto_sync: the admin log sync waits behind the closed send gate.
        ASSERT_FALSE(c->requests.entries.empty());
        EXPECT_EQ(c->requests.entries.back().type, Kiv_Command_Type::ADMIN_LOG_SYNC);
    }
    kiv_app_forget_logins(app);
}

// The workspace takes the uid of the first server it meets, 555, and writes it to workspace.cfg.
// The same uid passes the second time; 556 is refused with a disconnect, before any password is
// asked for, and the stored uid stays 555.
TEST_F(Client, LoginStartAdoptsTheServerUidOnceAndRefusesAnother) {
    for (u64 uid : {555u, 555u, 556u}) {
        c->connection->state = Kiv_Connection_State::AUTHENTICATING;
        Kiv_Command_Request start;
        start.type = Kiv_Command_Type::LOGIN_START;
        u64 id = waiting(start);
        Kiv_Command_Response r;
        r.request_id = id;
        r.type = Kiv_Command_Type::LOGIN_START;
        r.data.login_start.server_uid = uid;
        r.data.login_start.user_id = 1;
        r.data.login_start.login_type = Kiv_Login_Type::PASSWORD;
        // Reset so that INPUT_PASSWORD from the round before can't be mistaken for this round's
        // result; the refused round expects NONE.
        c->login_state = Kiv_Login_State::NONE;
        Log_Capture log;
        kiv_client_handle_response(c, &r);
        EXPECT_EQ(c->workspace->server_uid, 555u);
        bool refused = uid != 555u;
        EXPECT_EQ(log.contains("doesn't match the unique id of the server you connected to (556)"), refused);
        EXPECT_EQ(c->login_state, refused ? Kiv_Login_State::NONE : Kiv_Login_State::INPUT_PASSWORD);
        EXPECT_EQ(c->connection->state,
                  refused ? Kiv_Connection_State::DISCONNECTED : Kiv_Connection_State::AUTHENTICATING);
    }
    EXPECT_NE(file_text(kiv("workspace.cfg")).find(" server_uid = 555\n"), std::string::npos);
}

// One changelist arrives in two parts under the same id, the rename in the first and the added
// asset in the second. Nothing may be saved or applied before the finished flag, because the first
// part alone renames an asset that the branch doesn't have yet.
TEST_F(Client, AChangelistSplitOverTwoAnswersIsSavedAndAppliedWhole) {
    Array<Kiv_Admin_Action> setup = {project_add(1, "game"), branch_add(1, 1, "main")};
    // The project and the branch must exist first, as the sync answers refer to them by id.
    kiv_client_process_admin_actions(c, setup);
    kiv_workspace_set_place(c->workspace, 1, 1);
    Kiv_Command_Request request;
    request.type = Kiv_Command_Type::PROJECT_SYNC;
    request.data.project_sync.project_id = 1;
    request.data.project_sync.client_branch_id = 1;
    u64 id = waiting(request);

    Kiv_Changelist cl;
    cl.id = 1;
    cl.branch_id = 1;
    cl.owner = 1;
    cl.state = Kiv_Changelist_State::COMMITTED;
    cl.num_revisions = 1;
    cl.committed_revision.revision = 1;
    Kiv_Command_Response first;
    first.request_id = id;
    first.type = Kiv_Command_Type::PROJECT_SYNC;
    Kiv_Project_Sync_Response &a = first.data.project_sync;
    a.asset_paths.push_back({1, 0, "a.txt"});
    a.cl_entries.push_back(Kiv_Changelist_Entry{1, 1, 1});
    a.cls.push_back(cl);
    // The rename goes into the response's copy, so cl itself stays empty and can be pushed again
    // as the start of the second part.
    a.cls[0].committed_revision.renames.push_back({1, "A.txt"});
    Log_Capture log;
    kiv_client_handle_response(c, &first);
    EXPECT_EQ(c->connection->requests.count, 1);
    // The changelist folder must not exist yet: half a changelist on disk could be taken for a
    // whole one.
    EXPECT_FALSE(file_exists(kiv("1/cl/")));

    Kiv_Command_Response second;
    second.request_id = id;
    second.type = Kiv_Command_Type::PROJECT_SYNC;
    Kiv_Project_Sync_Response &b = second.data.project_sync;
    b.last_cl_id = 1;
    b.head_cl_id = 1;
    b.cls.push_back(cl);
    Kiv_Asset_Change add;
    add.asset_id = 1;
    add.type = Kiv_Asset_Change_Type::ADD;
    add.size = 3;
    b.cls[0].committed_revision.changes.push_back(add);
    b.finished = true;
    kiv_client_handle_response(c, &second);
    EXPECT_EQ(c->connection->requests.count, 0);
    EXPECT_TRUE(log.contains("Finished syncing project game")) << log.all();
    EXPECT_TRUE(log.contains("Latest changelist for branch main is 1")) << log.all();

    Kiv_Project *p = kiv_client_get_project(c, 1);
    Kiv_Changelist *mine = kiv_project_get_cl(p, 1);
    ASSERT_NE(mine, nullptr);
    // One rename and one change show that the parts were merged, with neither replacing the other.
    EXPECT_EQ(mine->committed_revision.renames.size(), 1u);
    EXPECT_EQ(mine->committed_revision.changes.size(), 1u);
    Kiv_Branch *main_branch = kiv_project_get_branch_by_id(p, 1);
    EXPECT_EQ(main_branch->info.head_cl_id, 1u);
    Kiv_Asset *asset = kiv_asset_db_get(&main_branch->asset_db, 1);
    ASSERT_NE(asset, nullptr) << log.all();
    // The add and the rename belong to one changelist, so together they make one revision of the
    // asset.
    EXPECT_EQ(asset->revisions.size(), 1u);
    // The asset was announced as "a.txt"; finding "A.txt" in the branch's file shows that the
    // rename was applied and saved.
    EXPECT_NE(file_text(kiv("1/1/asset.db")).find("A.txt"), std::string::npos);
}

// Results add up over the answers to one request, and the summary is logged when the finished flag
// arrives. Changelists 1 to 3 exist, while the second batch also reports on 99, which does not.
TEST_F(Client, IntegrityResultsComeInBatchesAndAreCountedOnce) {
    Array<Kiv_Admin_Action> setup = {project_add(1, "game")};
    kiv_client_process_admin_actions(c, setup);
    Kiv_Project *p = kiv_client_get_project(c, 1);
    for (u32 id = 1; id <= 3; id++) ASSERT_TRUE(kiv_project_add_cl_entry(p, Kiv_Changelist_Entry{id, 1, 1}));
    Kiv_Command_Request request;
    request.type = Kiv_Command_Type::CHECK_INTEGRITY;
    request.data.check_integrity.project_id = 1;
    u64 id = waiting(request);
    // Sends one answer under the shared request id, so that a batch that isn't finished leaves the
    // request waiting for the next.
    auto batch = [&](std::initializer_list<Kiv_Changelist_Integrity_Result> results, bool finished) {
        Kiv_Command_Response r;
        r.request_id = id;
        r.type = Kiv_Command_Type::CHECK_INTEGRITY;
        r.data.check_integrity.cls_checked.assign(results.begin(), results.end());
        r.data.check_integrity.finished = finished;
        kiv_client_handle_response(c, &r);
    };
    Log_Capture log;
    batch({{1, 0, Kiv_Changelist_Integrity::PASSED}, {2, 7, Kiv_Changelist_Integrity::FAILED}}, false);
    EXPECT_EQ(c->connection->requests.count, 1);
    EXPECT_FALSE(log.contains("Integrity check finished"));
    // An id beyond the project's changelists is logged, not recorded.
    batch({{3, 0, Kiv_Changelist_Integrity::FAILED}, {99, 0, Kiv_Changelist_Integrity::PASSED}}, true);
    EXPECT_EQ(c->connection->requests.count, 0);
    ASSERT_NE(p->integrity, nullptr);
    // The totals include the result for 99: 1 and 99 passed, 2 and 3 failed, which gives 2 of 4.
    EXPECT_EQ(p->integrity->num_checked, 4);
    EXPECT_EQ(p->integrity->num_passed, 2);
    // Results are stored at index id - 1, so this is changelist 2, which failed on asset 7. Asset
    // id 0 means that no asset was reached, hence the "before starting" text for changelist 3.
    EXPECT_EQ(p->integrity->cls_integrity[1].asset_id_with_error, 7u);
    EXPECT_TRUE(log.contains("[FAILED] [cl:2] failed integrity check on [asset:7]")) << log.all();
    EXPECT_TRUE(log.contains("[FAILED] [cl:3] failed integrity check before starting")) << log.all();
    EXPECT_TRUE(log.contains("Integrity check finished: 2/4 passed"));
    EXPECT_TRUE(log.contains("most likely means that it is corrupted"));
}

// The hash must depend on the password alone, with nothing random mixed in, or the same password
// would give a different value at the next login.
TEST(Client_Helpers, PasswordHashIsFixedPerPassword) {
    Kiv_Auth_Hash a = kiv_client_hash_password("password123");
    EXPECT_TRUE(a == kiv_client_hash_password("password123"));
    EXPECT_FALSE(a == kiv_client_hash_password("password124"));
    // Neighbouring words must differ, which would catch a hash that fills its four words by
    // repeating one value.
    EXPECT_NE(a.a, a.b);
    EXPECT_NE(a.c, a.d);
}

}  // namespace
