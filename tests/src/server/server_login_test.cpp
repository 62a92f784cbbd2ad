// The login door of a kiv server process: how long an account without a
// password may choose one, the per-account spacing of password guesses, who
// may become the first user of a server that has none, and what counts as a
// failed login of a peer from elsewhere.
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

#include "users/Kiv_Firewall_Db.h"
#include "users/Kiv_Vault.h"

#include "Kiv_Test_Server.h"

namespace {

const Kiv_Auth_Hash PASSWORD = {11, 22, 33, 44};
const Kiv_Auth_Hash WRONG = {1, 1, 1, 1};

Kiv_Command_Request request_of(Kiv_Command_Type type) {
    Kiv_Command_Request r;
    r.type = type;
    return r;
}

Kiv_Command_Request login_start_request(std::string_view email, u64 machine) {
    Kiv_Command_Request r = request_of(Kiv_Command_Type::LOGIN_START);
    r.data.login_start.email = std::string(email);
    r.data.login_start.machine_id = machine;
    r.data.login_start.app_version = App_Version{1, 0, 5, 0};
    return r;
}

struct Attempt {
    Kiv_Command_Error error = Kiv_Command_Error::INTERNAL_ERROR;
    f64 answered = 0;  // seconds on the monotonic clock
    Kiv_Auth_Hash token;
};

f64 now_s() { return (f64)monotonic_nanoseconds() / 1e9; }

// One login on a connection of its own, from the given loopback address.
Attempt attempt(const std::string &host, const std::string &port, std::string_view email, u64 machine,
                Kiv_Auth_Hash hash, Kiv_Login_Hash_Type type = Kiv_Login_Hash_Type::PASSWORD) {
    Attempt a;
    Test_Client client;
    if (!client.connect(host, port)) return a;
    Kiv_Command_Response response;
    if (!client.send(login_start_request(email, machine), &response)) return a;
    if (response.error != Kiv_Command_Error::NONE) {
        a.error = response.error;
        a.answered = now_s();
        return a;
    }
    Kiv_Command_Request login = request_of(Kiv_Command_Type::LOGIN);
    login.data.login.machine_id = machine;
    login.data.login.hash = hash;
    login.data.login.hash_type = type;
    if (!client.send(login, &response)) return a;
    a.error = response.error;
    a.answered = now_s();
    a.token = response.data.login.new_token_hash;
    return a;
}

Kiv_Command_Request user_add(std::string_view email) {
    Kiv_Command_Request r = request_of(Kiv_Command_Type::USER_ADD);
    r.data.user_add.user_data.email = std::string(email);
    r.data.user_add.user_data.role = Kiv_User_Role::NORMAL;
    return r;
}

TEST(Server_Login, AFirstPasswordIsTakenOnlyWithinTheWindowAfterTheAddOrTheReset) {
    Test_Server server;
    server.folder = make_server_folder();
    ASSERT_TRUE(server.start({"-first_password_seconds", "3"})) << server.out;
    Test_Client admin;
    ASSERT_TRUE(admin.connect("127.0.0.1", server.port));
    ASSERT_EQ(test_login(&admin, "ada@example.com", 1, PASSWORD), Kiv_Command_Error::NONE);
    Kiv_Command_Response r;
    ASSERT_TRUE(admin.send(user_add("late@example.com"), &r));
    ASSERT_EQ(r.error, Kiv_Command_Error::NONE);
    u32 late = r.data.user_add.user_id;
    f64 added = now_s();
    ASSERT_TRUE(admin.send(user_add("soon@example.com"), &r));
    EXPECT_EQ(attempt("127.0.0.1", server.port, "soon@example.com", 2, PASSWORD).error, Kiv_Command_Error::NONE);

    while (now_s() < added + 3.5) usleep(50000);
    EXPECT_EQ(attempt("127.0.0.1", server.port, "late@example.com", 3, PASSWORD).error,
              Kiv_Command_Error::LOGIN_INVALID_PASSWORD);
    // Nobody took it over meanwhile: the refused password was not stored.
    EXPECT_EQ(attempt("127.0.0.1", server.port, "late@example.com", 3, WRONG).error,
              Kiv_Command_Error::LOGIN_INVALID_PASSWORD);
    Kiv_Command_Request reset = request_of(Kiv_Command_Type::USER_RESET_PASSWORD);
    reset.data.user_reset_password.user_ids = {late};
    ASSERT_TRUE(admin.send(reset, &r));
    ASSERT_EQ(r.error, Kiv_Command_Error::NONE);
    EXPECT_EQ(attempt("127.0.0.1", server.port, "late@example.com", 3, PASSWORD).error, Kiv_Command_Error::NONE);
    EXPECT_EQ(attempt("127.0.0.1", server.port, "late@example.com", 4, PASSWORD).error, Kiv_Command_Error::NONE);
    EXPECT_EQ(server.stop().exit_code, 0);

    std::string log = read_text_file(server.folder + "logs/log.txt");
    std::string who = sprint("[user:%]", late);
    EXPECT_NE(log.find(who + " has no password and was not added or reset within the last"), std::string::npos) << log;
    EXPECT_NE(log.find(who + " set its password from 127.0.0.1"), std::string::npos) << log;
    EXPECT_NE(log.find("[user:1] set its password from 127.0.0.1"), std::string::npos) << log;
}

TEST(Server_Login, PasswordGuessesOnOneAccountWaitLongerEachTimeUntilASuccess) {
    Test_Server server;
    server.folder = make_server_folder();
    ASSERT_TRUE(server.start()) << server.out;
    Attempt first = attempt("127.0.0.1", server.port, "ada@example.com", 1, PASSWORD);
    ASSERT_EQ(first.error, Kiv_Command_Error::NONE);

    // Failures in a row wait 0.5 s, 1 s and 2 s after the one before.
    struct Step {
        Kiv_Auth_Hash hash;
        Kiv_Command_Error expected;
        f64 least_wait;
    };
    const Step steps[] = {
        {WRONG, Kiv_Command_Error::LOGIN_INVALID_PASSWORD, 0},
        {WRONG, Kiv_Command_Error::LOGIN_INVALID_PASSWORD, 0.5},
        {WRONG, Kiv_Command_Error::LOGIN_INVALID_PASSWORD, 1},
        {PASSWORD, Kiv_Command_Error::NONE, 2},
        // The success forgot the failures: the next two wait as the first two did.
        {WRONG, Kiv_Command_Error::LOGIN_INVALID_PASSWORD, 0},
        {WRONG, Kiv_Command_Error::LOGIN_INVALID_PASSWORD, 0.5},
    };
    f64 before = first.answered;
    for (size_t i = 0; i < std::size(steps); i++) {
        const Step &s = steps[i];
        Attempt a = attempt("127.0.0.1", server.port, "ada@example.com", 10 + i, s.hash);
        EXPECT_EQ(a.error, s.expected) << "attempt " << i;
        EXPECT_GE(a.answered - before, s.least_wait - 0.05) << "attempt " << i;
        // A failure that waited 0.5 s, not the 8 s a fifth failure in a row would.
        if (i == 5) {
            EXPECT_LT(a.answered - before, 4.0) << "the success did not reset the delay";
        }
        before = a.answered;
    }
    // A saved token is no guess: the owner's machine logs in while guesses wait.
    Attempt last_guess = attempt("127.0.0.1", server.port, "ada@example.com", 30, WRONG);
    Attempt owner = attempt("127.0.0.1", server.port, "ada@example.com", 1, first.token, Kiv_Login_Hash_Type::TOKEN);
    EXPECT_EQ(owner.error, Kiv_Command_Error::NONE);
    EXPECT_LT(owner.answered - last_guess.answered, 2.0);
    EXPECT_EQ(server.stop().exit_code, 0);
}

// A guesser keeps attempts on the owner's account waiting; the owner's own
// password, sent just after them, waits only the delay in force when it came,
// not for their turns, each of which would make the next wait longer.
TEST(Server_Login, TheOwnersPasswordIsNotQueuedBehindAGuessersHeldAttempts) {
    Test_Server server;
    server.folder = make_server_folder();
    ASSERT_TRUE(server.start()) << server.out;
    ASSERT_EQ(attempt("127.0.0.1", server.port, "ada@example.com", 1, PASSWORD).error, Kiv_Command_Error::NONE);
    // Two failures in a row: the next attempt waits 1 s, a fourth in a row 4 s.
    for (u64 machine : {2, 3})
        ASSERT_EQ(attempt("127.0.0.1", server.port, "ada@example.com", machine, WRONG).error,
                  Kiv_Command_Error::LOGIN_INVALID_PASSWORD);
    // LOGIN_START answered, LOGIN sent without waiting for its answer.
    auto send_login = [&](Test_Client *client, u64 machine, Kiv_Auth_Hash hash) {
        Kiv_Command_Response response;
        ASSERT_TRUE(client->connect("127.0.0.1", server.port));
        ASSERT_TRUE(client->send(login_start_request("ada@example.com", machine), &response));
        ASSERT_EQ(response.error, Kiv_Command_Error::NONE);
        Kiv_Command_Request login = request_of(Kiv_Command_Type::LOGIN);
        login.id = client->next_id++;
        login.data.login.machine_id = machine;
        login.data.login.hash = hash;
        login.data.login.hash_type = Kiv_Login_Hash_Type::PASSWORD;
        ASSERT_TRUE(kiv_connection_push_request(client->c, &login));
        kiv_connection_update(client->c);
    };
    constexpr int GUESSES = 4;
    Test_Client guesser[GUESSES], owner;
    for (int i = 0; i < GUESSES; i++) send_login(&guesser[i], 10 + (u64)i, WRONG);
    f64 sent = now_s();
    send_login(&owner, 1, PASSWORD);
    Kiv_Command_Response response;
    ASSERT_TRUE(owner.wait_response(&response));
    f64 waited = now_s() - sent;
    EXPECT_EQ(response.error, Kiv_Command_Error::NONE);
    // Behind even one guess it would have waited 1 s and then 4 s more.
    EXPECT_LT(waited, 3.0) << "the owner waited for the guesser's turns";
    for (Test_Client &g : guesser) {
        ASSERT_TRUE(g.wait_response(&response));
        EXPECT_EQ(response.error, Kiv_Command_Error::LOGIN_INVALID_PASSWORD);
    }
    EXPECT_EQ(server.stop().exit_code, 0);
}

// Runs this test's body again inside a network namespace of its own, where
// a second address on lo reaches the server as a peer from elsewhere.
constexpr const char *IN_NAMESPACE = "KIV_TEST_IN_NET_NAMESPACE";

bool run_quiet(Array<std::string_view> argv, std::string *out = nullptr) {
    Process p;
    Process_Options o;
    o.capture_output = true;
    o.capture_error = true;
    if (!process_start(&p, argv, o)) return false;
    std::string text, err;
    Process_Result r = process_wait(&p, &text, &err);
    if (out) *out = text + err;
    return r.type == Process_Result_Type::EXITED && r.exit_code == 0;
}

// Inside the namespace 10.211.0.1 is a second address on lo: a peer the
// server reaches as one from elsewhere, never one of this machine's own.
TEST(Server_Login, APeerFromElsewhereCannotBecomeTheFirstUserAndIsThrottledAsAnyOther) {
    if (!getenv(IN_NAMESPACE)) {
        std::string self = std::string(1024, '\0');
        ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
        ASSERT_GT(n, 0);
        self.resize((size_t)n);
        if (!run_quiet({"unshare", "-rn", "true"}))
            GTEST_SKIP() << "network namespaces (unshare -rn) are not allowed here";
        std::string out;
        std::string filter =
            "--gtest_filter=Server_Login.APeerFromElsewhereCannotBecomeTheFirstUserAndIsThrottledAsAnyOther";
        std::string flag = std::string(IN_NAMESPACE) + "=1";
        EXPECT_TRUE(run_quiet({"unshare", "-rn", "env", flag, self, filter}, &out)) << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
        return;
    }
    const std::string remote = "10.211.0.1";
    ASSERT_TRUE(run_quiet({"ip", "link", "set", "lo", "up"}));
    ASSERT_TRUE(run_quiet({"ip", "addr", "add", remote + "/32", "dev", "lo"}));
    Test_Server server;
    server.folder = make_server_folder();
    ASSERT_TRUE(server.start()) << server.out;
    EXPECT_EQ(attempt(remote, server.port, "eve@example.com", 1, PASSWORD).error,
              Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN);
    EXPECT_FALSE(file_exists(server.folder + "user.db"));
    EXPECT_EQ(attempt("127.0.0.1", server.port, "ada@example.com", 1, PASSWORD).error, Kiv_Command_Error::NONE);

    // The delay belongs to the account: a failure from elsewhere spaces the
    // next attempt from this machine, and with users in place a remote peer
    // logs in as anyone would.
    Attempt failed = attempt(remote, server.port, "ada@example.com", 2, WRONG);
    EXPECT_EQ(failed.error, Kiv_Command_Error::LOGIN_INVALID_PASSWORD);
    Attempt local = attempt("127.0.0.1", server.port, "ada@example.com", 3, WRONG);
    EXPECT_GE(local.answered - failed.answered, 0.45);
    EXPECT_EQ(attempt(remote, server.port, "ada@example.com", 2, PASSWORD).error, Kiv_Command_Error::NONE);

    // Unknown e-mails guess no account: ten of them from this address (the
    // typos of an office behind it) leave it open, with the wrong password
    // above; the owner logs in from it.
    auto unknown_emails = [&](int from, int to) {
        Test_Client probe;
        ASSERT_TRUE(probe.connect(remote, server.port));
        Kiv_Command_Response r;
        for (int i = from; i < to; i++) {
            ASSERT_TRUE(probe.send(login_start_request(sprint("who%@example.com", i), 4), &r));
            EXPECT_EQ(r.error, Kiv_Command_Error::USER_UNKNOWN);
        }
    };
    unknown_emails(0, 10);
    EXPECT_EQ(attempt(remote, server.port, "ada@example.com", 2, PASSWORD).error, Kiv_Command_Error::NONE);
    // A scan goes on to many more: the address is banned, for minutes.
    unknown_emails(10, (int)KIV_UNKNOWN_EMAIL_LIMIT);
    Test_Client refused, loopback;
    EXPECT_FALSE(refused.connect(remote, server.port));
    EXPECT_TRUE(loopback.connect("127.0.0.1", server.port));
    EXPECT_EQ(server.stop().exit_code, 0);
    Kiv_Firewall firewall;
    ASSERT_EQ(kiv_firewall_load(&firewall, server.folder), Kiv_Firewall_Load::LOADED);
    ASSERT_EQ(firewall.blacklist.size(), 1u);
    EXPECT_EQ(firewall.blacklist[0].ip, remote);
    EXPECT_EQ(firewall.blacklist[0].reason, Kiv_Blacklist_Reason::LOGIN_FAILED);
    EXPECT_TRUE(firewall.blacklist[0].time_expires > dideri_add_seconds(current_time(), 200.0));
    EXPECT_TRUE(firewall.blacklist[0].time_expires < dideri_add_seconds(current_time(), 400.0));
    std::string log = read_text_file(server.folder + "logs/log.txt");
    EXPECT_NE(log.find("Refusing the first login from " + remote), std::string::npos) << log;
}

}  // namespace
