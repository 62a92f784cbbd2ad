// Administration of a running kiv server over loopback: users, firewall,
// projects and branches, tags, settings, maintenance, shutdown and the
// admin log sync, each change checked in its answer, its files and its
// admin-log actions. One server (and its clients) serves the whole suite.
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "protocol/Kiv_Admin_Log_File.h"
#include "users/Kiv_User_Db.h"

#include "Kiv_Test_Server.h"

namespace {

// Accounts are added without a password, and the first login to a new one is accepted with this
// hash, so one value serves the whole file.
const Kiv_Auth_Hash PASSWORD = {7, 8, 9, 10};

// The values index clients, ids and the e-mail and role tables in the suite's setup, so they must
// keep the order of those tables. ADMIN has to stay 0 because the setup logs that client in first
// and uses it to add the others.
enum Who { ADMIN, MANAGER, NORMAL, GUEST };

// The request's data keeps its defaults, which is enough for requests such as LOGOUT or
// FIREWALL_GET; the other builders start from this and fill in their part.
Kiv_Command_Request request_of(Kiv_Command_Type type) {
    Kiv_Command_Request r;
    r.type = type;
    return r;
}

// The user id is left at its default: the server chooses it and returns it in
// data.user_add.user_id.
Kiv_Command_Request user_add(std::string_view email, std::string_view username, Kiv_User_Role role) {
    Kiv_Command_Request r = request_of(Kiv_Command_Type::USER_ADD);
    r.data.user_add.user_data.email = std::string(email);
    r.data.user_add.user_data.username = std::string(username);
    r.data.user_add.user_data.role = role;
    return r;
}

// An edit carries the whole record, so a test that means to change one field must repeat the
// others. An empty string is taken as a value and not as "leave it": an edit with no e-mail is
// refused for a person.
Kiv_Command_Request user_edit(u32 id, std::string_view email, std::string_view username, Kiv_User_Role role) {
    Kiv_Command_Request r = request_of(Kiv_Command_Type::USER_EDIT);
    r.data.user_edit.user_data.id = id;
    r.data.user_edit.user_data.email = std::string(email);
    r.data.user_edit.user_data.username = std::string(username);
    r.data.user_edit.user_data.role = role;
    return r;
}

// The two flags select one of four operations. An empty address has a meaning of its own: with
// is_adding false it clears the whole list, with is_adding true it is refused.
Kiv_Command_Request firewall_edit(std::string_view ip, bool is_adding, bool to_whitelist) {
    Kiv_Command_Request r = request_of(Kiv_Command_Type::FIREWALL_EDIT);
    r.data.firewall_edit.ip = std::string(ip);
    r.data.firewall_edit.is_adding = is_adding;
    r.data.firewall_edit.to_whitelist = to_whitelist;
    return r;
}

// The error and server_count are those of the last page received, while actions and bytes add up
// over all the pages.
struct Log_Sync {
    Kiv_Command_Error error = Kiv_Command_Error::NONE;
    s64 server_count = 0;
    s64 pages = 0;
    s64 actions = 0;
    std::string bytes;
};

// The whole answer of one ADMIN_LOG_SYNC, page by page.
Log_Sync sync_log_of(Test_Client *client, s64 from) {
    Log_Sync s;
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::ADMIN_LOG_SYNC;
    r.data.admin_log_sync.client_index_count = from;
    Kiv_Command_Response response;
    bool got = client->send(std::move(r), &response);
    while (got) {
        s.pages++;
        s.error = response.error;
        s.server_count = response.data.admin_log_sync.server_index_count;
        s.actions += response.data.admin_log_sync.num_actions;
        const Array<u8> &b = response.data.admin_log_sync.action_bytes;
        s.bytes.append((const char *)b.data(), b.size());
        // One request can bring several pages, so the loop must know when to stop waiting. With
        // from = 1000 and a server count of 5000, pages of 3000 and 1000 actions end it, as 1000 +
        // 4000 reaches 5000. A start equal to the count ends after one empty page. The error is
        // tested first because no further page is awaited after a refusal.
        if (s.error != Kiv_Command_Error::NONE || from + s.actions >= s.server_count) break;
        got = client->wait_response(&response);
    }
    // Leaving through the break keeps got true, so this fails just when the request or a later
    // page was not answered.
    EXPECT_TRUE(got);
    return s;
}

class Server_Admin : public ::testing::Test {
protected:
    // One server and four clients serve every test of the suite, so what a test changes is still
    // there for the next one. New tests need e-mails and names of their own, and expected ids,
    // such as project 2 for the first one added, depend on what ran before.
    static inline std::unique_ptr<Test_Server> server;
    static inline std::unique_ptr<Test_Client> clients[4];
    static inline u32 ids[4] = {};

    static void SetUpTestSuite() {
        server = std::make_unique<Test_Server>();
        server->folder = make_server_folder(make_test_folder("server_admin"));
        // Nobody reads the console while the suite runs: only errors go there.
        ASSERT_TRUE(server->start({"-log_level", "error"})) << server->out;
        const char *emails[4] = {"ada@example.com", "max@example.com", "nia@example.com", "gus@example.com"};
        const Kiv_User_Role roles[4] = {Kiv_User_Role::ADMIN, Kiv_User_Role::MANAGER, Kiv_User_Role::NORMAL,
                                        Kiv_User_Role::GUEST};
        for (int i = 0; i < 4; i++) {
            // The admin is not added by a request: her login works at once, and her client then
            // adds the other three. That client must therefore be logged in before the second
            // round of the loop.
            if (i > 0) {
                Kiv_Command_Response r = call(ADMIN, user_add(emails[i], "", roles[i]));
                ASSERT_EQ(r.error, Kiv_Command_Error::NONE);
                ids[i] = r.data.user_add.user_id;
            }
            clients[i] = std::make_unique<Test_Client>();
            ASSERT_TRUE(clients[i]->connect("127.0.0.1", server->port));
            ASSERT_EQ(test_login(clients[i].get(), emails[i], 100 + i, PASSWORD), Kiv_Command_Error::NONE);
            // Read from the connection for all four, since the admin has no USER_ADD answer to
            // take an id from.
            ids[i] = clients[i]->c->user_id;
        }
    }
    static void TearDownTestSuite() {
        // The clients go first, so that their connections are closed while the server still runs.
        // Without the resets these static objects would live until the test program exits.
        for (auto &c : clients) c.reset();
        server.reset();
    }

    static Kiv_Command_Response call(Who who, Kiv_Command_Request request) {
        Kiv_Command_Response response;
        // Set beforehand so that a request without an answer cannot be mistaken for a success by a
        // test that looks at the error alone.
        response.error = Kiv_Command_Error::INTERNAL_ERROR;
        EXPECT_TRUE(clients[who]->send(std::move(request), &response)) << "no answer";
        return response;
    }

    static Log_Sync sync_log(Who who, s64 from) { return sync_log_of(clients[who].get(), from); }
    // The inner sync reads the whole log to learn its length. The outer one starts at that length
    // and gets one page with no actions, whose count is the result.
    static s64 log_count() { return sync_log(ADMIN, sync_log(ADMIN, 0).server_count).server_count; }

    static Array<Kiv_Admin_Action> decode(const std::string &bytes) {
        Array<Kiv_Admin_Action> actions;
        s64 offset = 0;
        // read_binary moves the offset past each action. The loop stops at the first one it cannot
        // read, so a broken stream shows up as fewer actions than the server counted.
        while (offset < (s64)bytes.size()) {
            Kiv_Admin_Action a;
            if (!read_binary(Dv_In(bytes), &offset, &a)) break;
            actions.push_back(std::move(a));
        }
        return actions;
    }
    // LOGOUT serves as a plain round trip here; the suite's clients go on sending requests after
    // it. The list is cleared at the end, so a second call reports just what came since the first.
    static bool has_notification(Who who, Kiv_Notification_Type type) {
        (void)call(who, request_of(Kiv_Command_Type::LOGOUT));  // collects what arrived before its answer
        bool found = false;
        for (const Kiv_Notification &n : clients[who]->notifications) found = found || n.type == type;
        clients[who]->notifications.clear();
        return found;
    }
};

// The request is a function, so it is built when its row runs. In these tables a refused request
// adds no action, but success does not fix the number: adding a project adds 2, an edit that
// changes nothing in a project adds 0.
struct Admin_Row {
    const char *name;
    Who who;
    std::function<Kiv_Command_Request()> request;
    Kiv_Command_Error expected;
    s64 actions;  // admin-log actions the request adds
};

// Rows run in order against the same server, so a row may rely on what earlier ones did. Counting
// before and after each request ties the new actions to that row. The checks are EXPECTs, so a
// wrong row is reported by name and the rest still run. The two callbacks are passed in because
// the fixture's helpers are protected and this function stands outside it.
void run_table(const Admin_Row *rows, size_t n, std::function<Kiv_Command_Response(Who, Kiv_Command_Request)> call,
               std::function<s64()> count) {
    for (size_t i = 0; i < n; i++) {
        const Admin_Row &row = rows[i];
        s64 before = count();
        Kiv_Command_Response r = call(row.who, row.request());
        EXPECT_EQ(r.error, row.expected) << row.name;
        EXPECT_EQ(count() - before, row.actions) << row.name;
    }
}

TEST_F(Server_Admin, UserAdministrationFollowsTheRoleRules) {
    // Copied into locals so that the row functions can capture them by value.
    u32 admin = ids[ADMIN], manager = ids[MANAGER], normal = ids[NORMAL], guest = ids[GUEST];
    // E-mails and usernames are compared without regard to case, and an edit is even refused for
    // the user's own e-mail in other case. The row that asks for the name "BOT" must stay ahead of
    // the one that renames the bot, because afterwards that name is no longer taken. The bot may
    // have an empty e-mail; a person may not.
    const Admin_Row rows[] = {
        {"manager adds an admin", MANAGER, [] { return user_add("a1@example.com", "", Kiv_User_Role::ADMIN); },
         Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN, 0},
        {"manager adds a manager", MANAGER, [] { return user_add("m2@example.com", "m2", Kiv_User_Role::MANAGER); },
         Kiv_Command_Error::NONE, 1},
        {"normal adds", NORMAL, [] { return user_add("n2@example.com", "", Kiv_User_Role::NORMAL); },
         Kiv_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER, 0},
        {"e-mail in other case", ADMIN, [] { return user_add("NIA@example.com", "", Kiv_User_Role::NORMAL); },
         Kiv_Command_Error::USER_EMAIL_ALREADY_EXISTS, 0},
        {"username of the bot", ADMIN, [] { return user_add("b2@example.com", "BOT", Kiv_User_Role::NORMAL); },
         Kiv_Command_Error::USER_USERNAME_ALREADY_EXISTS, 0},
        {"invalid e-mail", ADMIN, [] { return user_add("nobody", "", Kiv_User_Role::NORMAL); },
         Kiv_Command_Error::USER_INVALID_EMAIL, 0},
        {"line feed in an e-mail", ADMIN,
         [] { return user_add("eve@example.com\nada@example.com", "", Kiv_User_Role::NORMAL); },
         Kiv_Command_Error::USER_INVALID_EMAIL, 0},
        {"escape in a username", ADMIN,
         [] { return user_add("eve@example.com", "eve\x1b[31m", Kiv_User_Role::NORMAL); },
         Kiv_Command_Error::USER_INVALID_USERNAME, 0},
        {"escape in an edited e-mail", ADMIN,
         [=] { return user_edit(normal, "nia@example.com\x1b", "", Kiv_User_Role::NORMAL); },
         Kiv_Command_Error::USER_INVALID_EMAIL, 0},
        {"tab in an edited username", ADMIN,
         [=] { return user_edit(normal, "nia@example.com", "n\tia", Kiv_User_Role::NORMAL); },
         Kiv_Command_Error::USER_INVALID_USERNAME, 0},
        {"only admin demoted", ADMIN,
         [=] { return user_edit(admin, "ada@example.com", "ada", Kiv_User_Role::MANAGER); },
         Kiv_Command_Error::USER_REQUIRE_ONE_ADMIN, 0},
        {"manager edits the admin", MANAGER,
         [=] { return user_edit(admin, "ada@example.com", "ada", Kiv_User_Role::ADMIN); },
         Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN, 0},
        {"manager promotes to admin", MANAGER,
         [=] { return user_edit(normal, "nia@example.com", "", Kiv_User_Role::ADMIN); },
         Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN, 0},
        {"manager edits the bot", MANAGER, [] { return user_edit(KIV_BOT_USER_ID, "", "robot", Kiv_User_Role::BOT); },
         Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN, 0},
        {"admin renames the bot", ADMIN, [] { return user_edit(KIV_BOT_USER_ID, "", "robot", Kiv_User_Role::BOT); },
         Kiv_Command_Error::NONE, 1},
        {"person without e-mail", ADMIN, [=] { return user_edit(normal, "", "", Kiv_User_Role::NORMAL); },
         Kiv_Command_Error::USER_INVALID_EMAIL, 0},
        {"own e-mail in other case", ADMIN,
         [=] { return user_edit(normal, "Nia@example.com", "", Kiv_User_Role::NORMAL); },
         Kiv_Command_Error::USER_EMAIL_ALREADY_EXISTS, 0},
        {"unchanged record", MANAGER,
         [=] { return user_edit(normal, "nia@example.com", "nia", Kiv_User_Role::NORMAL); }, Kiv_Command_Error::NONE,
         1},
        {"unknown user", ADMIN, [] { return user_edit(999, "x@example.com", "", Kiv_User_Role::NORMAL); },
         Kiv_Command_Error::USER_UNKNOWN, 0},
        {"normal resets", NORMAL,
         [=] {
             // A NORMAL user is refused the command as a whole. A MANAGER, by contrast, may send
             // it and gets the ids that were refused listed in the answer.
             Kiv_Command_Request r = request_of(Kiv_Command_Type::USER_RESET_PASSWORD);
             r.data.user_reset_password.user_ids = {guest};
             return r;
         },
         Kiv_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER, 0},
    };
    run_table(rows, std::size(rows), call, log_count);
    (void)manager;

    std::string users = read_text_file(server->folder + "user.db");
    EXPECT_NE(users.find("m2@example.com"), std::string::npos);
    // Strings in this file carry their length in front, so the five letters of the new name are
    // stored as "5:robot".
    EXPECT_NE(users.find("5:robot"), std::string::npos) << users;
    EXPECT_EQ(users.find("a1@example.com"), std::string::npos);
    // The client that hears of the change did not make it: the accepted edits came from MANAGER
    // and ADMIN.
    EXPECT_TRUE(has_notification(NORMAL, Kiv_Notification_Type::ADMIN_LOG_CHANGED));
}

// Names and e-mails are typed at a login and shown in log lines: what would
// show other than it is, or could not fit an admin-log action, is refused
// as a bad name or e-mail, and nothing is recorded.
TEST_F(Server_Admin, NamesAndEmailsThatAreNotPlainTypeableTextAreRefused) {
    u32 normal = ids[NORMAL];
    // Both texts are plain ASCII, so their length is the one thing wrong with them: 4096 + 12 =
    // 4108 bytes for the e-mail and 60 * 1024 = 61440 for the name.
    const std::string long_email = std::string(4096, 'e') + "@example.com";
    const std::string long_name(60 * 1024, 'n');
    const Admin_Row rows[] = {
        {"NEL in an e-mail", ADMIN,
         [] {
             // The literal is split because a \x escape takes in all the hex digits that follow
             // it. Written in one piece, the "b" would become part of the escape and not a letter
             // of the address.
             return user_add(
                 "a\xc2\x85"
                 "b@x.io",
                 "", Kiv_User_Role::NORMAL);
         },
         Kiv_Command_Error::USER_INVALID_EMAIL, 0},
        {"bidi override in an e-mail", ADMIN,
         [] {
             return user_add(
                 "a\xe2\x80\xae"
                 "b@x.io",
                 "", Kiv_User_Role::NORMAL);
         },
         Kiv_Command_Error::USER_INVALID_EMAIL, 0},
        {"invalid UTF-8 in an e-mail", ADMIN, [] { return user_add("a\xff@x.io", "", Kiv_User_Role::NORMAL); },
         Kiv_Command_Error::USER_INVALID_EMAIL, 0},
        {"4 KB e-mail", ADMIN, [&] { return user_add(long_email, "", Kiv_User_Role::NORMAL); },
         Kiv_Command_Error::USER_INVALID_EMAIL, 0},
        {"NEL in a username", ADMIN, [] { return user_add("u1@x.io", "u\xc2\x85", Kiv_User_Role::NORMAL); },
         Kiv_Command_Error::USER_INVALID_USERNAME, 0},
        {"isolate in an edited username", ADMIN,
         [=] { return user_edit(normal, "nia@example.com", "n\xe2\x81\xa6ia", Kiv_User_Role::NORMAL); },
         Kiv_Command_Error::USER_INVALID_USERNAME, 0},
        {"cut character in an edited username", ADMIN,
         [=] { return user_edit(normal, "nia@example.com", "ni\xc3", Kiv_User_Role::NORMAL); },
         Kiv_Command_Error::USER_INVALID_USERNAME, 0},
        {"60 KB username", ADMIN, [&] { return user_add("u2@x.io", long_name, Kiv_User_Role::NORMAL); },
         Kiv_Command_Error::USER_INVALID_USERNAME, 0},
        {"60 KB edited username", ADMIN,
         [&] { return user_edit(normal, "nia@example.com", long_name, Kiv_User_Role::NORMAL); },
         Kiv_Command_Error::USER_INVALID_USERNAME, 0},
        // Letters beyond ASCII are text like any other.
        {"accented e-mail and name", ADMIN,
         [] { return user_add("jos\xc3\xa9@x.io", "Jos\xc3\xa9 \xe6\x9d\x8e", Kiv_User_Role::NORMAL); },
         Kiv_Command_Error::NONE, 1},
    };
    run_table(rows, std::size(rows), call, log_count);
    std::string users = read_text_file(server->folder + "user.db");
    for (const char *refused : {"b@x.io", "u1@x.io", "u2@x.io", "nnnn"})
        EXPECT_EQ(users.find(refused), std::string::npos) << refused << "\n" << users;
    EXPECT_NE(users.find("jos\xc3\xa9@x.io"), std::string::npos) << users;
}

// A BOT may commit under any user and time, which a MANAGER may not.
TEST_F(Server_Admin, OnlyAnAdminMakesOrHandlesABotAccount) {
    u32 normal = ids[NORMAL];
    // A MANAGER can neither create a bot nor turn a person into one; the same error covers both
    // ways, and the last row shows that the role itself is accepted from an ADMIN.
    const Admin_Row rows[] = {
        {"manager adds a bot", MANAGER, [] { return user_add("ci1@example.com", "", Kiv_User_Role::BOT); },
         Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN, 0},
        {"manager promotes to bot", MANAGER,
         [=] { return user_edit(normal, "nia@example.com", "nia", Kiv_User_Role::BOT); },
         Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN, 0},
        {"admin adds a bot", ADMIN, [] { return user_add("ci2@example.com", "", Kiv_User_Role::BOT); },
         Kiv_Command_Error::NONE, 1},
    };
    run_table(rows, std::size(rows), call, log_count);

    Kiv_User_Db db;
    // Read with the real loader from the server's own folder, so the role is checked as it was
    // saved. This is a snapshot: the edits further down do not show in it.
    ASSERT_EQ(kiv_user_db_load(&db, server->folder, false).load, Kiv_User_Db_Load::LOADED);
    const Kiv_User *bot = kiv_user_db_get_by_email(&db, "ci2@example.com");
    ASSERT_NE(bot, nullptr);
    EXPECT_EQ(bot->data.role, Kiv_User_Role::BOT);
    // The id is copied out for the requests below, so they need not reach into the loaded user
    // list.
    u32 bot_id = bot->data.id;
    // Taking it over through its e-mail or a reset is closed to a MANAGER too.
    EXPECT_EQ(call(MANAGER, user_edit(bot_id, "max+ci@example.com", "", Kiv_User_Role::BOT)).error,
              Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN);
    // Turning the bot into an ordinary user is refused as well, because the role it has now counts
    // and not just the role asked for.
    EXPECT_EQ(call(MANAGER, user_edit(bot_id, "ci2@example.com", "", Kiv_User_Role::NORMAL)).error,
              Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN);
    Kiv_Command_Request reset = request_of(Kiv_Command_Type::USER_RESET_PASSWORD);
    reset.data.user_reset_password.user_ids = {bot_id};
    Kiv_Command_Response r = call(MANAGER, reset);
    // The request as a whole succeeds although its one id was refused. A caller that reads just
    // the error would miss that, so the failed ids must be looked at too.
    EXPECT_EQ(r.error, Kiv_Command_Error::NONE);
    EXPECT_EQ(r.data.user_reset_password.failed_user_ids, (Array<u32>{bot_id}));
    EXPECT_EQ(call(ADMIN, user_edit(bot_id, "ci2@example.com", "", Kiv_User_Role::NORMAL)).error,
              Kiv_Command_Error::NONE);
}

TEST_F(Server_Admin, AResetNamesTheUsersItRefusedAndEndsTheSessionsOfTheOthers) {
    Kiv_Command_Response added = call(ADMIN, user_add("fresh@example.com", "", Kiv_User_Role::NORMAL));
    ASSERT_EQ(added.error, Kiv_Command_Error::NONE);
    std::string vault_before = read_text_file(server->folder + "vault.db");
    s64 before = log_count();
    Kiv_Command_Request r = request_of(Kiv_Command_Type::USER_RESET_PASSWORD);
    // Ids 0 and 999 belong to nobody, and the admin ranks above the manager, so these three come
    // back as failed, in the order given. The fourth user exists but has not logged in yet: it is
    // not a failure, but there is nothing to reset, so neither the log nor the vault changes.
    r.data.user_reset_password.user_ids = {0, 999, ids[ADMIN], added.data.user_add.user_id};
    Kiv_Command_Response response = call(MANAGER, r);
    EXPECT_EQ(response.error, Kiv_Command_Error::NONE);
    EXPECT_EQ(response.data.user_reset_password.failed_user_ids, (Array<u32>{0, 999, ids[ADMIN]}));
    EXPECT_EQ(log_count(), before);
    // Comparing the whole file shows that the refused ids left no trace, not even a rewrite with
    // other content.
    EXPECT_EQ(read_text_file(server->folder + "vault.db"), vault_before);

    // A user of its own, so that the suite's clients keep their sessions.
    Kiv_Command_Response other = call(ADMIN, user_add("temp@example.com", "", Kiv_User_Role::NORMAL));
    Test_Client temp;
    ASSERT_TRUE(temp.connect("127.0.0.1", server->port));
    ASSERT_EQ(test_login(&temp, "temp@example.com", 77, PASSWORD), Kiv_Command_Error::NONE);
    // Counted anew because adding the temporary user put an action of its own in the log since the
    // first count.
    before = log_count();
    r.data.user_reset_password.user_ids = {other.data.user_add.user_id};
    EXPECT_EQ(call(MANAGER, r).error, Kiv_Command_Error::NONE);
    EXPECT_EQ(log_count(), before + 1);
    Kiv_Command_Response refused;
    // The send still succeeds, because the connection stays open. What the reset ended is the
    // session, so the same client now gets an answer that rejects its token.
    ASSERT_TRUE(temp.send(request_of(Kiv_Command_Type::LOGOUT), &refused));
    EXPECT_EQ(refused.error, Kiv_Command_Error::INVALID_AUTH_TOKEN);
}

TEST_F(Server_Admin, AnInactiveUserLosesTheSessionItHas) {
    Kiv_Command_Response added = call(ADMIN, user_add("leaver@example.com", "", Kiv_User_Role::NORMAL));
    Test_Client leaver;
    ASSERT_TRUE(leaver.connect("127.0.0.1", server->port));
    ASSERT_EQ(test_login(&leaver, "leaver@example.com", 55, PASSWORD), Kiv_Command_Error::NONE);
    Kiv_Command_Response r;
    // This first round trip shows that the session works, so the refusal after the edit can be put
    // down to the change of role.
    ASSERT_TRUE(leaver.send(request_of(Kiv_Command_Type::LOGOUT), &r));
    EXPECT_EQ(r.error, Kiv_Command_Error::NONE);
    EXPECT_EQ(
        call(ADMIN, user_edit(added.data.user_add.user_id, "leaver@example.com", "", Kiv_User_Role::INACTIVE)).error,
        Kiv_Command_Error::NONE);
    // Same client, same connection and same request as before; the edit to INACTIVE is the sole
    // difference between the two answers.
    ASSERT_TRUE(leaver.send(request_of(Kiv_Command_Type::LOGOUT), &r));
    EXPECT_EQ(r.error, Kiv_Command_Error::INVALID_AUTH_TOKEN);
}

TEST_F(Server_Admin, FirewallEditsAndTheirActions) {
    std::string long_ip(46, '1');
    // Puts a colon after every four digits, at positions 4, 9, up to 44, so the text looks like an
    // IPv6 address. Its 46 characters are one more than the longest text form of such an address.
    for (size_t i = 4; i < long_ip.size(); i += 5) long_ip[i] = ':';
    const Admin_Row rows[] = {
        {"non-admin edit", MANAGER, [] { return firewall_edit("10.0.0.1", true, true); },
         Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN, 0},
        {"non-admin fetch", NORMAL, [] { return request_of(Kiv_Command_Type::FIREWALL_GET); },
         Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN, 0},
        {"whitelist loopback", ADMIN, [] { return firewall_edit("127.0.0.1", true, true); },
         Kiv_Command_Error::IP_ALREADY_WHITELISTED, 0},
        {"whitelist ::1", ADMIN, [] { return firewall_edit("::1", true, true); },
         Kiv_Command_Error::IP_ALREADY_WHITELISTED, 0},
        {"unwhitelist loopback", ADMIN, [] { return firewall_edit("127.0.0.1", false, true); },
         Kiv_Command_Error::IP_ALWAYS_WHITELISTED, 0},
        {"blacklist loopback", ADMIN, [] { return firewall_edit("::1", true, false); },
         Kiv_Command_Error::IP_CANNOT_BLACKLIST, 0},
        {"whitelist empty", ADMIN, [] { return firewall_edit("", true, true); }, Kiv_Command_Error::IP_CANNOT_WHITELIST,
         0},
        {"blacklist empty", ADMIN, [] { return firewall_edit("", true, false); },
         Kiv_Command_Error::IP_CANNOT_BLACKLIST, 0},
        {"whitelist 1.2.3", ADMIN, [] { return firewall_edit("1.2.3", true, true); }, Kiv_Command_Error::IP_INVALID, 0},
        {"blacklist 1.2.3", ADMIN, [] { return firewall_edit("1.2.3", true, false); }, Kiv_Command_Error::IP_INVALID,
         0},
        {"address too long", ADMIN, [=] { return firewall_edit(long_ip, true, true); }, Kiv_Command_Error::IP_INVALID,
         0},
        {"empty whitelist cleared", ADMIN, [] { return firewall_edit("", false, true); },
         Kiv_Command_Error::WHITELIST_EMPTY, 0},
        {"empty blacklist cleared", ADMIN, [] { return firewall_edit("", false, false); },
         Kiv_Command_Error::BLACKLIST_EMPTY, 0},
        {"wildcard added", ADMIN, [] { return firewall_edit("10.0.*.*", true, true); }, Kiv_Command_Error::NONE, 1},
        {"covered address", ADMIN, [] { return firewall_edit("10.0.3.4", true, true); },
         Kiv_Command_Error::IP_ALREADY_WHITELISTED, 0},
        {"covered removed", ADMIN, [] { return firewall_edit("10.0.3.4", false, true); },
         Kiv_Command_Error::IP_NOT_WHITELISTED, 0},
        {"B added", ADMIN, [] { return firewall_edit("10.1.0.2", true, true); }, Kiv_Command_Error::NONE, 1},
        {"C added", ADMIN, [] { return firewall_edit("10.1.0.3", true, true); }, Kiv_Command_Error::NONE, 1},
        {"A removed", ADMIN, [] { return firewall_edit("10.0.*.*", false, true); }, Kiv_Command_Error::NONE, 1},
        {"long form of an entry", ADMIN, [] { return firewall_edit("2001:db8::7", true, false); },
         Kiv_Command_Error::NONE, 1},
        {"same address by its bytes", ADMIN, [] { return firewall_edit("2001:DB8:0:0::7", true, false); },
         Kiv_Command_Error::IP_ALREADY_BLACKLISTED, 0},
        {"not blacklisted", ADMIN, [] { return firewall_edit("10.9.9.9", false, false); },
         Kiv_Command_Error::IP_NOT_BLACKLISTED, 0},
    };
    run_table(rows, std::size(rows), call, log_count);

    Kiv_Command_Response page = call(ADMIN, request_of(Kiv_Command_Type::FIREWALL_GET));
    ASSERT_EQ(page.error, Kiv_Command_Error::NONE);
    // The few entries fit in one answer; the finished flag confirms that no further page is needed
    // before the lists are compared.
    EXPECT_TRUE(page.data.firewall_get.finished);
    Array<std::string> white;
    for (const Kiv_Whitelist_Entry &e : page.data.firewall_get.whitelist) white.push_back(e.ip);
    EXPECT_EQ(white, (Array<std::string>{"10.1.0.3", "10.1.0.2"}));  // the last took the removed one's place
    ASSERT_EQ(page.data.firewall_get.blacklist.size(), 1u);
    std::string file = read_text_file(server->folder + "firewall.db");
    EXPECT_LT(file.find("10.1.0.3"), file.find("10.1.0.2")) << file;
    EXPECT_EQ(file.find("10.0.*.*"), std::string::npos);

    // Clears the blacklist and then the whitelist, so that later tests start with empty ones. The
    // suite's own clients were not shut out in the meantime, because loopback always counts as
    // whitelisted.
    EXPECT_EQ(call(ADMIN, firewall_edit("", false, false)).error, Kiv_Command_Error::NONE);
    EXPECT_EQ(call(ADMIN, firewall_edit("", false, true)).error, Kiv_Command_Error::NONE);
    EXPECT_TRUE(has_notification(GUEST, Kiv_Notification_Type::ADMIN_LOG_CHANGED));
}

TEST_F(Server_Admin, ProjectsBranchesAndTags) {
    auto project_add = [](std::string_view name) {
        Kiv_Command_Request r = request_of(Kiv_Command_Type::PROJECT_ADD);
        r.data.project_add.project.name = std::string(name);
        return r;
    };
    auto branch_add = [](u32 project, std::string_view name) {
        Kiv_Command_Request r = request_of(Kiv_Command_Type::BRANCH_ADD);
        r.data.branch_add.project_id = project;
        r.data.branch_add.name = std::string(name);
        return r;
    };
    // Like a user edit, this sends the full record. A row that is to change one thing repeats the
    // current name, state and colour for the rest, and a row that repeats them all adds no action.
    auto branch_edit = [](u32 project, u32 id, std::string_view name, Kiv_Branch_State state, u32 color) {
        Kiv_Command_Request r = request_of(Kiv_Command_Type::BRANCH_EDIT);
        r.data.branch_edit.project_id = project;
        r.data.branch_edit.branch.id = id;
        r.data.branch_edit.branch.name = std::string(name);
        r.data.branch_edit.branch.state = state;
        r.data.branch_edit.branch.color = color;
        return r;
    };
    auto project_edit = [](u32 id, std::string_view name) {
        Kiv_Command_Request r = request_of(Kiv_Command_Type::PROJECT_EDIT);
        r.data.project_edit.project.id = id;
        r.data.project_edit.project.name = std::string(name);
        return r;
    };
    auto tag = [](u32 project, u32 cl, std::string_view name) {
        Kiv_Command_Request r = request_of(Kiv_Command_Type::TAG_ADD);
        r.data.tag_add.project_id = project;
        r.data.tag_add.cl_id = cl;
        r.data.tag_add.tag_name = std::string(name);
        return r;
    };
    auto untag = [](u32 project, std::string_view name) {
        Kiv_Command_Request r = request_of(Kiv_Command_Type::TAG_REMOVE);
        r.data.tag_remove.project_id = project;
        r.data.tag_remove.tag_name = std::string(name);
        return r;
    };
    // The rows build on each other. Project "alpha" is there already, so "beta" gets id 2; its dev
    // branch is 1 and "feature" becomes 2. Names are compared without regard to case, and "Beta"
    // is refused even though it is the project's own name. Deleting a branch is final, so ACTIVE
    // is refused afterwards. The name with a NUL is given with its length of 3, because a plain
    // literal would end at the NUL.
    const Admin_Row rows[] = {
        {"normal adds a project", NORMAL, [=] { return project_add("beta"); },
         Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN, 0},
        {"name of alpha in capitals", ADMIN, [=] { return project_add("ALPHA"); },
         Kiv_Command_Error::PROJECT_EXISTING_NAME, 0},
        {"nameless project", ADMIN, [=] { return project_add(""); }, Kiv_Command_Error::PROJECT_INVALID_NAME, 0},
        {"beta", ADMIN, [=] { return project_add("beta"); }, Kiv_Command_Error::NONE,
         2},  // the project and its dev branch
        {"edit to the same data", ADMIN, [=] { return project_edit(2, "beta"); }, Kiv_Command_Error::NONE, 0},
        {"rename in other case", ADMIN, [=] { return project_edit(2, "Beta"); },
         Kiv_Command_Error::PROJECT_EXISTING_NAME, 0},
        {"rename", ADMIN, [=] { return project_edit(2, "gamma"); }, Kiv_Command_Error::NONE, 1},
        {"manager edits a project", MANAGER, [=] { return project_edit(2, "delta"); },
         Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN, 0},
        {"unknown project", ADMIN, [=] { return project_edit(9, "x"); }, Kiv_Command_Error::PROJECT_UNKNOWN_ID, 0},
        {"project with a line feed", ADMIN, [=] { return project_add("beta\nx"); },
         Kiv_Command_Error::PROJECT_INVALID_NAME, 0},
        {"rename with an escape", ADMIN, [=] { return project_edit(2, "gamma\x1b[31m"); },
         Kiv_Command_Error::PROJECT_INVALID_NAME, 0},
        {"normal adds a branch", NORMAL, [=] { return branch_add(2, "feature"); }, Kiv_Command_Error::NONE, 1},
        {"same branch in capitals", NORMAL, [=] { return branch_add(2, "FEATURE"); },
         Kiv_Command_Error::BRANCH_EXISTING_NAME, 0},
        {"guest adds a branch", GUEST, [=] { return branch_add(2, "g"); },
         Kiv_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER, 0},
        {"nameless branch", NORMAL, [=] { return branch_add(2, ""); }, Kiv_Command_Error::BRANCH_INVALID_NAME, 0},
        {"branch with a NUL", NORMAL, [=] { return branch_add(2, std::string_view("f\0x", 3)); },
         Kiv_Command_Error::BRANCH_INVALID_NAME, 0},
        {"branch in unknown project", NORMAL, [=] { return branch_add(9, "x"); }, Kiv_Command_Error::PROJECT_UNKNOWN_ID,
         0},
        {"colour only", ADMIN, [=] { return branch_edit(2, 2, "feature", Kiv_Branch_State::ACTIVE, 0xFF000000); },
         Kiv_Command_Error::NONE, 1},
        {"nothing changed", ADMIN, [=] { return branch_edit(2, 2, "feature", Kiv_Branch_State::ACTIVE, 0xFF000000); },
         Kiv_Command_Error::NONE, 0},
        {"renamed with a line feed", ADMIN,
         [=] { return branch_edit(2, 2, "feature\r\nx", Kiv_Branch_State::ACTIVE, 0xFF000000); },
         Kiv_Command_Error::BRANCH_INVALID_NAME, 0},
        {"normal edits a branch", NORMAL, [=] { return branch_edit(2, 2, "f", Kiv_Branch_State::ACTIVE, 0); },
         Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN, 0},
        {"rename to dev in capitals", ADMIN,
         [=] { return branch_edit(2, 2, "DEV", Kiv_Branch_State::ACTIVE, 0xFF000000); },
         Kiv_Command_Error::BRANCH_EXISTING_NAME, 0},
        {"deleted", ADMIN, [=] { return branch_edit(2, 2, "feature", Kiv_Branch_State::DELETED, 0xFF000000); },
         Kiv_Command_Error::NONE, 1},
        {"undeleted", ADMIN, [=] { return branch_edit(2, 2, "feature", Kiv_Branch_State::ACTIVE, 0xFF000000); },
         Kiv_Command_Error::BRANCH_CANNOT_BE_UNDELETED, 0},
        {"unknown branch", ADMIN, [=] { return branch_edit(2, 7, "x", Kiv_Branch_State::ACTIVE, 0); },
         Kiv_Command_Error::BRANCH_UNKNOWN_ID, 0},
        {"tag on no changelist", NORMAL, [=] { return tag(2, 1, "v1"); }, Kiv_Command_Error::CHANGELIST_UNKNOWN_ID, 0},
        {"guest tags", GUEST, [=] { return tag(2, 1, "v1"); }, Kiv_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER, 0},
        {"unknown tag removed", NORMAL, [=] { return untag(2, "v1"); }, Kiv_Command_Error::TAG_UNKNOWN_NAME, 0},
        {"tag of unknown project removed", NORMAL, [=] { return untag(9, "v1"); },
         Kiv_Command_Error::PROJECT_UNKNOWN_ID, 0},
        {"unknown forged tag removed", NORMAL, [=] { return untag(2, "v1\n[ERROR] forged \x1b[31m"); },
         Kiv_Command_Error::TAG_UNKNOWN_NAME, 0},
    };
    run_table(rows, std::size(rows), call, log_count);

    // The refused tag's name reached the log as one line, its escape inert.
    std::string log = read_text_file(server->folder + "logs/log.txt");
    // The doubled backslashes stand for a real backslash in the log: the line feed was written as
    // the two characters \n and the escape as \x1b.
    EXPECT_NE(log.find("Cannot remove tag v1\\n[ERROR] forged \\x1b[31m from cl"), std::string::npos);
    // Looks at every place where the text occurs, not just the first. Each must follow the four
    // characters v, 1, backslash and n, which means that it never begins a line of its own.
    for (size_t at = log.find("[ERROR] forged"); at != std::string::npos; at = log.find("[ERROR] forged", at + 1))
        EXPECT_EQ(log.substr(at - 4, 4), "v1\\n") << log.substr(log.rfind('\n', at) + 1, 200);
    EXPECT_EQ(log.find('\x1b'), std::string::npos);

    EXPECT_TRUE(file_exists(server->folder + "2/1/branch_info"));
    // The path is the project id and then the branch id. Branch 2 was deleted by a row above, yet
    // its folder stays.
    EXPECT_TRUE(file_exists(server->folder + "2/2/branch_info"));
    std::string projects = read_text_file(server->folder + "project.db");
    // Here too the length stands in front of the name, five letters for "gamma".
    EXPECT_NE(projects.find("5:gamma"), std::string::npos) << projects;
    std::string branches = read_text_file(server->folder + "2/branch.db");
    // The colour is stored as a decimal number: 0xFF000000 is 4278190080.
    EXPECT_NE(branches.find("4278190080"), std::string::npos) << branches;  // the new colour
    // The dev branch of a new project: first colour, owned by its creator.
    Log_Sync all = sync_log(ADMIN, 0);
    // Without this flag the checks in the loop would pass unnoticed if the log held no such
    // action.
    bool found_dev = false;
    for (const Kiv_Admin_Action &a : decode(all.bytes))
        if (a.type == Kiv_Admin_Action_Type::BRANCH_ADD && a.data.branch_add.project_id == 2 &&
            a.data.branch_add.branch_data.id == 1) {
            found_dev = true;
            EXPECT_EQ(a.data.branch_add.branch_data.color, 0xFFC7A323u);
            EXPECT_EQ(a.data.branch_add.branch_data.owner_id, ids[ADMIN]);
            EXPECT_EQ(a.data.branch_add.branch_data.name, "dev");
        }
    EXPECT_TRUE(found_dev);
}

TEST_F(Server_Admin, ServerConfigHidesHooksFromNonAdminsAndRefusesABadPort) {
    Kiv_Command_Request read = request_of(Kiv_Command_Type::SERVER_CONFIG);
    read.data.server_config.is_reading = true;
    Kiv_Command_Response admin_view = call(ADMIN, read);
    ASSERT_EQ(admin_view.error, Kiv_Command_Error::NONE);
    // The tests below edit this copy of the live settings, so a write changes just the field they
    // touch and sends the rest back as it was.
    Kiv_Server_Config config = admin_view.data.server_config.config;
    EXPECT_EQ(config.port, server->port);

    Kiv_Hook hook;
    hook.command = "/bin/true $cl_id";
    config.hooks.push_back(hook);
    // The is_reading flag is left at its default here, which makes this a write; the same command
    // type serves both.
    Kiv_Command_Request write = request_of(Kiv_Command_Type::SERVER_CONFIG);
    write.data.server_config.config = config;
    EXPECT_EQ(call(MANAGER, write).error, Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN);
    Kiv_Command_Response written = call(ADMIN, write);
    EXPECT_EQ(written.error, Kiv_Command_Error::NONE);
    EXPECT_EQ(written.data.server_config.config.hooks.size(), 1u);
    // Kept as text because the end of the test compares the file with it after a refused write.
    std::string cfg = read_text_file(server->folder + "kiv_server.cfg");
    EXPECT_NE(cfg.find("/bin/true $cl_id"), std::string::npos) << cfg;

    Kiv_Command_Response normal_view = call(NORMAL, read);
    EXPECT_EQ(normal_view.error, Kiv_Command_Error::NONE);
    EXPECT_EQ(normal_view.data.server_config.config.port, server->port);
    // Hooks are taken out of this user's answer, not out of the settings: the next read by the
    // admin still has the one hook, and the normal user gets the other settings, such as the port.
    EXPECT_TRUE(normal_view.data.server_config.config.hooks.empty());
    EXPECT_EQ(call(ADMIN, read).data.server_config.config.hooks.size(), 1u);

    Kiv_Server_Config bad = config;
    bad.port = "80";
    write.data.server_config.config = bad;
    Kiv_Command_Response refused = call(ADMIN, write);
    EXPECT_EQ(refused.error, Kiv_Command_Error::PORT_INVALID);
    // The refused answer carries the settings in force and not the ones that were sent, so a
    // client can show the true state again.
    EXPECT_EQ(refused.data.server_config.config.port, server->port);
    // The whole file is compared, so a refused write may not have saved any other part of the new
    // settings either.
    EXPECT_EQ(read_text_file(server->folder + "kiv_server.cfg"), cfg);
}

TEST_F(Server_Admin, MaintenanceIsForAdminsAndKnowsItsProject) {
    Kiv_Command_Request r = request_of(Kiv_Command_Type::MAINTENANCE);
    r.data.maintenance.project_id = 1;
    r.data.maintenance.free_cls = true;
    EXPECT_EQ(call(MANAGER, r).error, Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN);
    EXPECT_EQ(call(ADMIN, r).error, Kiv_Command_Error::NONE);
    // Only the project id differs from the request that just succeeded, so the error can come from
    // nothing else.
    r.data.maintenance.project_id = 99;
    EXPECT_EQ(call(ADMIN, r).error, Kiv_Command_Error::PROJECT_UNKNOWN_ID);
}

TEST_F(Server_Admin, AdminLogSyncsFromTheStartAndFromTheMiddle) {
    Log_Sync whole = sync_log(NORMAL, 0);
    ASSERT_EQ(whole.error, Kiv_Command_Error::NONE);
    // There must be enough actions for the middle to lie well inside the log, with some on either
    // side.
    ASSERT_GT(whole.server_count, 4);
    EXPECT_EQ(whole.actions, whole.server_count);
    // The server's count, the sum over the pages and the number of actions that really decode must
    // all agree.
    EXPECT_EQ((s64)decode(whole.bytes).size(), whole.server_count);
    s64 middle = whole.server_count / 2;
    Log_Sync tail = sync_log(NORMAL, middle);
    EXPECT_EQ(tail.actions, whole.server_count - middle);
    ASSERT_LE(tail.bytes.size(), whole.bytes.size());
    // An action's bytes do not depend on where a sync starts, so the answer from the middle must
    // equal the end of the whole answer byte for byte.
    EXPECT_EQ(whole.bytes.substr(whole.bytes.size() - tail.bytes.size()), tail.bytes);
    // The count itself is a valid start and gives one empty page. With 40 actions, 0 to 40 are
    // accepted, while -1 and 41 are errors.
    Log_Sync none = sync_log(NORMAL, whole.server_count);
    EXPECT_EQ(none.pages, 1);
    EXPECT_EQ(none.actions, 0);
    EXPECT_EQ(sync_log(NORMAL, -1).error, Kiv_Command_Error::INTERNAL_ERROR);
    EXPECT_EQ(sync_log(NORMAL, whole.server_count + 1).error, Kiv_Command_Error::INTERNAL_ERROR);
}

TEST_F(Server_Admin, NotificationsGoOnlyToLoggedInConnections) {
    // Reporting a current changelist brings that branch's whole lock list.
    Kiv_Notification current;
    current.type = Kiv_Notification_Type::CURRENT_CHANGELIST;
    // The ids are project, branch and changelist; the checks below expect the locks of project 1,
    // branch 1.
    current.data.current_changelist.full_cl_id = {1, 1, 0};
    kiv_connection_push_notification(clients[NORMAL]->c, &current);
    (void)call(NORMAL, request_of(Kiv_Command_Type::LOGOUT));
    s64 lists = 0;
    for (const Kiv_Notification &n : clients[NORMAL]->notifications) {
        // The client may still hold notifications from earlier tests, so other types are passed
        // over here.
        if (n.type != Kiv_Notification_Type::LOCK_CHANGES) continue;
        lists++;
        // The flag marks a full list that replaces what the client knew. The branch has no locks,
        // so the list is empty, but it must arrive all the same.
        EXPECT_TRUE(n.data.lock_changes.clear_locks);
        EXPECT_EQ(n.data.lock_changes.project_id, 1u);
        EXPECT_EQ(n.data.lock_changes.branch_id, 1u);
        EXPECT_TRUE(n.data.lock_changes.locks.empty());
    }
    EXPECT_EQ(lists, 1);
    clients[NORMAL]->notifications.clear();

    // A peer still logging in hears nothing of a change made meanwhile.
    Test_Client late;
    ASSERT_TRUE(late.connect("127.0.0.1", server->port));
    // The login is done step by step and not with test_login, because the change has to fall
    // between LOGIN_START and LOGIN.
    Kiv_Command_Request start = request_of(Kiv_Command_Type::LOGIN_START);
    start.data.login_start.email = "gus@example.com";
    start.data.login_start.machine_id = 500;
    start.data.login_start.app_version = App_Version{1, 0, 5, 0};
    Kiv_Command_Response r;
    ASSERT_TRUE(late.send(start, &r));
    ASSERT_EQ(r.error, Kiv_Command_Error::NONE);
    // This adds an admin-log action while the late client is connected but not yet logged in.
    // Moving it before or after the login would test something else.
    EXPECT_EQ(call(ADMIN, firewall_edit("10.7.7.7", true, true)).error, Kiv_Command_Error::NONE);
    Kiv_Command_Request login = request_of(Kiv_Command_Type::LOGIN);
    // The machine id has to be the one given in LOGIN_START, and it goes into the token below as
    // well.
    login.data.login.machine_id = 500;
    login.data.login.hash = PASSWORD;
    login.data.login.hash_type = Kiv_Login_Hash_Type::PASSWORD;
    login.data.login.full_cl_id = {1, 1, 0};
    ASSERT_TRUE(late.send(login, &r));
    ASSERT_EQ(r.error, Kiv_Command_Error::NONE);
    late.c->state = Kiv_Connection_State::AUTHENTICATED;
    // Because the login was done by hand, the client's connection must be given its state and
    // token here before it can send an authenticated request. The token is made of the machine id,
    // the rehash of the hash from the answer, and the expiry time.
    late.c->auth_token = {500, kiv_server_rehash(r.data.login.new_token_hash), r.data.login.time_expires};
    // A round trip, so that notifications sent ahead of the answer have been collected before they
    // are counted.
    ASSERT_TRUE(late.send(request_of(Kiv_Command_Type::LOGOUT), &r));
    EXPECT_EQ(r.error, Kiv_Command_Error::NONE);
    s64 lock_lists = 0;
    for (const Kiv_Notification &n : late.notifications) {
        EXPECT_NE(n.type, Kiv_Notification_Type::ADMIN_LOG_CHANGED);
        lock_lists += n.type == Kiv_Notification_Type::LOCK_CHANGES && n.data.lock_changes.clear_locks;
    }
    EXPECT_EQ(lock_lists, 1);  // the login's current branch
    EXPECT_TRUE(has_notification(MANAGER, Kiv_Notification_Type::ADMIN_LOG_CHANGED));
}

// A log near the end of its first index block, written before the server
// starts, so that one append from a client moves its actions.
TEST(Server_Admin_Log, SyncsBeforeAndAfterTheLogGrowsPastItsFirstIndex) {
    Test_Server server;
    server.folder = make_server_folder();
    {
        Kiv_User_Db users;
        Kiv_User ada;
        // The ids are set by hand because no server is there to assign them, and the log actions
        // below must name the same users.
        ada.data.id = 1;
        ada.data.role = Kiv_User_Role::ADMIN;
        ada.data.email = "ada@example.com";
        (void)kiv_user_db_add(&users, ada);
        Kiv_User old = ada;
        old.data.id = 2;
        old.data.email = "old@example.com";
        (void)kiv_user_db_add(&users, old);
        ASSERT_TRUE(kiv_user_db_save(&users, server.folder));
        Kiv_Vault nobody_logged_in;  // a server with users always has its vault
        ASSERT_TRUE(kiv_vault_save(&nobody_logged_in, server.folder));
        Kiv_Admin_Log log;
        ASSERT_TRUE(kiv_admin_log_open(&log, server.folder));
        // The log opens with a USER_ADD for both users in the saved database, so that the two
        // files tell the same story when the server loads them.
        Array<Kiv_Admin_Action> actions(2);
        actions[0] = kiv_admin_action(1, Kiv_Admin_Action_Type::USER_ADD);
        actions[0].data.user_add = ada.data;
        // Added long ago and never logged in: nobody may claim it now.
        actions[1] = kiv_admin_action(1, Kiv_Admin_Action_Type::USER_ADD);
        actions[1].data.user_add = old.data;
        // Moves the time back by 8 days, or 691200 seconds. The other user keeps the current time,
        // and that is what sets the two accounts apart at their first login.
        actions[1].time = dideri_add_seconds(current_time(), -8 * 24 * 3600.0);
        for (s64 i = 2; i < KIV_ADMIN_LOG_INDEX_BLOCK - 6; i++) {
            Kiv_Admin_Action a = kiv_admin_action(1, Kiv_Admin_Action_Type::WHITELIST_ADD);
            a.data.whitelist_add.ip = sprint("10.2.%.%", i / 256, i % 256);
            actions.push_back(std::move(a));
        }
        ASSERT_TRUE(kiv_admin_log_write(&log, actions));
        // Closed before the server starts, so that the process opens a finished log that nobody
        // else is holding.
        kiv_admin_log_close(&log);
    }
    ASSERT_TRUE(server.start({"-log_level", "error"})) << server.out;
    // Two connections of the same user: one appends, the other does nothing but sync, so it reads
    // the log as a client that did not make the changes.
    Test_Client admin, reader;
    ASSERT_TRUE(admin.connect("127.0.0.1", server.port));
    ASSERT_EQ(test_login(&admin, "ada@example.com", 1, PASSWORD), Kiv_Command_Error::NONE);
    ASSERT_TRUE(reader.connect("127.0.0.1", server.port));
    ASSERT_EQ(test_login(&reader, "ada@example.com", 2, PASSWORD), Kiv_Command_Error::NONE);
    Test_Client claimer;
    ASSERT_TRUE(claimer.connect("127.0.0.1", server.port));
    // No password was ever set for this account, yet the first login is turned down, and the
    // client is told the same as for a wrong password.
    EXPECT_EQ(test_login(&claimer, "old@example.com", 3, PASSWORD), Kiv_Command_Error::LOGIN_INVALID_PASSWORD);

    Log_Sync before = sync_log_of(&reader, 0);
    ASSERT_EQ(before.error, Kiv_Command_Error::NONE);
    // The exact count also shows that neither the logins nor the refused one added an action.
    EXPECT_EQ(before.server_count, KIV_ADMIN_LOG_INDEX_BLOCK - 6);
    EXPECT_EQ(before.actions, before.server_count);
    // A log this long does not fit in one page, so the comparison covers how pages are joined as
    // well.
    EXPECT_GE(before.pages, 2);
    s64 middle = 1000;
    Log_Sync tail = sync_log_of(&reader, middle);
    EXPECT_EQ(tail.actions, before.server_count - middle);
    EXPECT_EQ(before.bytes.substr(before.bytes.size() - tail.bytes.size()), tail.bytes);

    // Six appends fill the first index block and the seventh goes past it; ten give -6 + 10 = 4
    // actions beyond the block, the number expected below.
    for (int i = 0; i < 10; i++) {
        Kiv_Command_Response r;
        ASSERT_TRUE(admin.send(firewall_edit(sprint("10.3.0.%", i), true, true), &r));
        ASSERT_EQ(r.error, Kiv_Command_Error::NONE);
    }
    Log_Sync grown = sync_log_of(&reader, 0);
    EXPECT_EQ(grown.server_count, KIV_ADMIN_LOG_INDEX_BLOCK + 4);
    EXPECT_EQ(grown.actions, grown.server_count);
    EXPECT_EQ(grown.bytes.substr(0, before.bytes.size()), before.bytes);  // the old actions did not change
    // A client that had read everything before the growth asks from its old count. It must get the
    // ten new actions and nothing else, byte for byte what the log gained.
    Log_Sync rest = sync_log_of(&reader, before.server_count);
    EXPECT_EQ(rest.actions, 10);
    EXPECT_EQ(grown.bytes.substr(before.bytes.size()), rest.bytes);
    // This start lies among the old actions, so it shows that the index still leads to the right
    // place for them after the log has grown.
    Log_Sync from_middle = sync_log_of(&reader, middle);
    EXPECT_EQ(grown.bytes.substr(grown.bytes.size() - from_middle.bytes.size()), from_middle.bytes);

    // A restart neither rebuilds nor moves the log: a client goes on from its count.
    EXPECT_EQ(server.stop().exit_code, 0);
    ASSERT_TRUE(server.start({"-log_level", "error"})) << server.out;
    // A new client is needed because the connections of the others ended with the first server
    // process.
    Test_Client again;
    ASSERT_TRUE(again.connect("127.0.0.1", server.port));
    ASSERT_EQ(test_login(&again, "ada@example.com", 3, PASSWORD), Kiv_Command_Error::NONE);
    // The count learned before the restart is used as the start, as a returning client would do,
    // and it must be accepted with nothing to send.
    Log_Sync after = sync_log_of(&again, grown.server_count);
    EXPECT_EQ(after.error, Kiv_Command_Error::NONE);
    EXPECT_EQ(after.server_count, grown.server_count);
    EXPECT_EQ(after.actions, 0);
    // Comparing all the bytes would catch actions that were reordered or written anew even if
    // their number stayed the same.
    EXPECT_EQ(sync_log_of(&again, 0).bytes, grown.bytes);
}

}  // namespace

// Separate suites so that each has a server of its own.
TEST(Server_Shutdown, AManagerIsRefusedAndAnAdminEndsTheProcess) {
    Test_Server server;
    server.folder = make_server_folder();
    ASSERT_TRUE(server.start()) << server.out;
    Test_Client admin, manager;
    ASSERT_TRUE(admin.connect("127.0.0.1", server.port));
    ASSERT_EQ(test_login(&admin, "ada@example.com", 1, PASSWORD), Kiv_Command_Error::NONE);
    Kiv_Command_Response r;
    // The manager is added and logged in here, because this server does not share the users of the
    // suite above.
    ASSERT_TRUE(admin.send(user_add("max@example.com", "", Kiv_User_Role::MANAGER), &r));
    ASSERT_EQ(r.error, Kiv_Command_Error::NONE);
    ASSERT_TRUE(manager.connect("127.0.0.1", server.port));
    ASSERT_EQ(test_login(&manager, "max@example.com", 2, PASSWORD), Kiv_Command_Error::NONE);
    ASSERT_TRUE(manager.send(request_of(Kiv_Command_Type::SHUTDOWN), &r));
    EXPECT_EQ(r.error, Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN);
    // Polled right after the refusal, so a server that answered with an error but began to stop
    // anyway could be noticed.
    EXPECT_EQ(process_poll(&server.process).type, Process_Result_Type::STILL_RUNNING);
    // The admin must still receive an answer: the server replies first and ends afterwards.
    ASSERT_TRUE(admin.send(request_of(Kiv_Command_Type::SHUTDOWN), &r));
    EXPECT_EQ(r.error, Kiv_Command_Error::NONE);
    // Waits for the process to end by itself and collects its output. EXITED with code 0 sets an
    // orderly end apart from a crash or a kill.
    Process_Result ended = process_wait(&server.process, &server.out, &server.err);
    EXPECT_EQ(ended.type, Process_Result_Type::EXITED);
    EXPECT_EQ(ended.exit_code, 0) << server.out;
}
