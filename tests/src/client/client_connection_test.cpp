// A client and a scripted server in one process over loopback TLS: what the
// client sends while it connects and logs in, and its first heartbeat.
#include <gtest/gtest.h>

#include "Platform/Platform_Save_Writer.h"
#include "Platform/Platform_Time.h"
#include "Platform/Platform_Wait.h"
#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "util/Kiv_Secret.h"

#include "Scripted_Server.h"
#include "client_fixture.h"
#include "test_support.h"

namespace {

Kiv_Command_Response answer(const Kiv_Command_Request &request) {
    Kiv_Command_Response r;
    r.request_id = request.id;
    r.type = request.type;
    if (request.type == Kiv_Command_Type::LOGIN_START) {
        r.data.login_start.user_id = 1;
        r.data.login_start.server_uid = 9;
        r.data.login_start.login_type = Kiv_Login_Type::PASSWORD;
    } else if (request.type == Kiv_Command_Type::LOGIN) {
        r.data.login.new_token_hash = {5, 6, 7, 8};
        r.data.login.time_expires = dideri_add_seconds(current_time(), 3600);
    } else {
        r.error = Kiv_Command_Error::INTERNAL_ERROR;
    }
    return r;
}

struct Client_Connection : ::testing::Test {
    Scripted_Server server;
    Kiv_Client *c = nullptr;

    void SetUp() override {
        if (!app) {
            app = new Kiv_App{};
            kiv_app_init(app, KIV_VERSION);
        }
        app->mode = Kiv_App_Mode::GUI;  // this client never ends a run
        std::string folder = make_test_folder();
        app->app_data_path = folder + "app/";
        ASSERT_TRUE(make_directory_recursive(app->app_data_path));
        ASSERT_TRUE(make_directory_recursive(folder + "ws/"));
        server.answer = &answer;
        ASSERT_TRUE(server.listen());
        c = kiv_client_create_from_workspace(folder + "ws/", Kiv_Logger_Output::NONE, false, false, false,
                                             test_client_options());
        ASSERT_NE(c, nullptr);
        c->host = "127.0.0.1";
        c->port = server.port;
        c->email = "ada@example.com";
        c->workspace->auto_sync = false;
    }
    void TearDown() override {
        kiv_client_destroy(c, false);
        app->mode = Kiv_App_Mode::CLI;
        kiv_app_forget_logins(app);
    }
    bool run_until(const std::function<bool()> &done) {
        return wait_until([&] {
            server.step();
            kiv_client_update(c, 0.01f);
            return done();
        });
    }
};

TEST_F(Client_Connection, RequestsKeptBackWhileConnectingGoOutInOrderOnlyAsTheStateAllows) {
    kiv_client_connect(c);
    ASSERT_EQ(c->connection->state, Kiv_Connection_State::CONNECTING);
    kiv_client_sync_admin_log(c, false, 0, "", 0);
    kiv_client_sync_admin_log(c, false, 0, "", 0);
    EXPECT_EQ(c->requests.entries.size(), 2u);
    Log_Capture log;
    ASSERT_TRUE(run_until([&] { return c->login_state == Kiv_Login_State::INPUT_PASSWORD; })) << log.all();
    // LOGIN_START went ahead of them; while authenticating they are refused and lost.
    EXPECT_EQ(server.seen, (Array<Kiv_Command_Type>{Kiv_Command_Type::LOGIN_START}));
    EXPECT_TRUE(log.contains("Cannot push request")) << log.all();
    EXPECT_TRUE(c->requests.entries.empty());

    kiv_client_login(c, "password123");
    ASSERT_TRUE(run_until([&] { return !server.notifications.empty(); })) << log.all();
    EXPECT_EQ(c->connection->state, Kiv_Connection_State::AUTHENTICATED);
    // The first heartbeat goes out right after the login.
    EXPECT_EQ(server.notifications, (Array<Kiv_Notification_Type>{Kiv_Notification_Type::HEARTBEAT}));
    EXPECT_EQ(server.seen, (Array<Kiv_Command_Type>{Kiv_Command_Type::LOGIN_START, Kiv_Command_Type::LOGIN}));
    ASSERT_NE(kiv_app_find_login(app, c->host, c->port, c->email), nullptr);
    EXPECT_EQ(c->times_failed_reconnection, 0);
}

// A server that has answered the hello by the client's first pass gets the
// login's first request before the client reconciles, so that it answers
// while the client scans.
TEST_F(Client_Connection, AHandshakeDoneBeforeTheReconcileSendsTheLoginStartAheadOfIt) {
    kiv_client_connect(c);
    ASSERT_EQ(c->connection->state, Kiv_Connection_State::CONNECTING);
    const Wait_Descriptor client_reads[] = {{c->connection->socket.handle.fd, true, false}};
    ASSERT_TRUE(wait_until([&] {
        server.step();
        return wait_for_descriptors(client_reads, monotonic_nanoseconds() + 1000000);
    }));
    c->ws.reconcile_delay_seconds = 0;
    ASSERT_TRUE(kiv_client_start_watchers(c));  // they ask for the first reconcile
    Log_Capture log;
    (void)kiv_client_update(c, 0.01f);
    const std::string all = log.all();
    size_t login = all.find("(LOGIN_START)"), reconcile = all.find("Reconciling everything");
    ASSERT_NE(login, std::string::npos) << all;
    ASSERT_NE(reconcile, std::string::npos) << all;
    EXPECT_LT(login, reconcile) << all;
    ASSERT_TRUE(run_until([&] { return c->login_state == Kiv_Login_State::INPUT_PASSWORD; })) << log.all();
    EXPECT_EQ(server.seen, (Array<Kiv_Command_Type>{Kiv_Command_Type::LOGIN_START}));
}

// The saves an answer makes go to the disk as soon as it is handled, beside
// the rest of the update (a shelve's uploads after its begin, the next
// request): here nobody but the client lets the writer go, and the login's
// answer, which saves the login, is flushed all the same.
TEST_F(Client_Connection, TheSavesOfAHandledAnswerAreFlushedWithoutWaitingForTheUpdatesEnd) {
    struct Writer {
        bool started = save_writer_start();
        ~Writer() {
            if (started) {
                EXPECT_TRUE(save_writer_stop());
            }
        }
    } writer;
    ASSERT_TRUE(writer.started);
    kiv_client_connect(c);
    Log_Capture log;
    // The scripted server shares the writer: until the login, the test lets
    // the saves go as the command line does after each update.
    ASSERT_TRUE(run_until([&] {
        save_writer_go();
        return c->login_state == Kiv_Login_State::INPUT_PASSWORD;
    })) << log.all();
    save_writer_wait_all();
    const u64 before = save_writer_issued();
    kiv_client_login(c, "password123");
    ASSERT_TRUE(run_until([&] { return c->connection->state == Kiv_Connection_State::AUTHENTICATED; })) << log.all();
    ASSERT_GT(save_writer_issued(), before) << "the login's answer saved nothing";
    EXPECT_TRUE(wait_until([] { return save_writer_flushed() == save_writer_issued(); }))
        << "flushed " << save_writer_flushed() << " of " << save_writer_issued();
}

TEST_F(Client_Connection, ALostConnectionSchedulesAReconnection) {
    kiv_client_connect(c);
    Log_Capture log;
    ASSERT_TRUE(run_until([&] { return c->login_state == Kiv_Login_State::INPUT_PASSWORD; })) << log.all();
    kiv_connection_destroy(server.c);
    server.c = nullptr;
    f64 before = seconds_since_init();
    ASSERT_TRUE(run_until([&] { return c->connection->state == Kiv_Connection_State::DISCONNECTED; }));
    EXPECT_TRUE(log.contains("Disconnected from server")) << log.all();
    EXPECT_EQ(c->times_failed_reconnection, 1);
    EXPECT_GE(c->time_can_reconnect, before + 30);
}

TEST_F(Client_Connection, ARefusedFirstLoginSaysWhereTheFirstUserLogsIn) {
    server.answer = [](const Kiv_Command_Request &request) {
        Kiv_Command_Response r = answer(request);
        if (request.type == Kiv_Command_Type::LOGIN_START) r.error = Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN;
        return r;
    };
    kiv_client_connect(c);
    Log_Capture log;
    ASSERT_TRUE(run_until([&] { return log.contains("has to log in on the server's own machine"); })) << log.all();
    EXPECT_TRUE(log.contains("[FAIL] LOGIN_START: INSUFICIENT_PERMISSIONS_ADMIN")) << log.all();
    EXPECT_EQ(c->login_state, Kiv_Login_State::NONE);
}

// An open that connects sets the TLS library up beside its loads; what the
// set-up logs lands where the connect would have logged it, once, and an
// open that fails meanwhile ends as before, without it.
TEST_F(Client_Connection, AnOpenThatConnectsLogsItsTlsSetUpWhereTheConnectDoes) {
    const std::string ws = c->workspace->path;
    ASSERT_TRUE(kiv_client_save_workspace(c));  // the fixture's login, for the opens below
    kiv_client_destroy(c, false);
    c = nullptr;
    const bool verbose = context.log_verbose;
    context.log_verbose = true;
    struct Case {
        const char *name;
        bool damage_projects;
    };
    for (const Case &k : {Case{"opens", false}, Case{"projects damaged", true}}) {
        SCOPED_TRACE(k.name);
        if (k.damage_projects) {
            ASSERT_TRUE(write_entire_file(ws + ".kiv/project.db", "dv = 9\nnot a record\n"));
        }
        Kiv_Client *opened =
            kiv_client_create_from_workspace(ws, Kiv_Logger_Output::NONE, true, false, false, test_client_options());
        if (opened) {
            EXPECT_EQ(opened->connection->state, Kiv_Connection_State::CONNECTING);
        }
        kiv_client_destroy(opened, false);
        std::string text;
        ASSERT_EQ(read_entire_file(ws + ".kiv/logs/log.txt", &text), Read_Result::OK);
        Array<std::string> lines;
        for (size_t at = 0, end; at < text.size(); at = end + 1) {
            end = std::min(text.find('\n', at), text.size());
            lines.emplace_back(text.substr(at, end - at));
        }
        auto find = [&](std::string_view part) {
            for (size_t i = 0; i < lines.size(); i++)
                if (lines[i].find(part) != std::string::npos) return (s64)i;
            return (s64)-1;
        };
        s64 set_up = find("Network initialized"),
            connecting = find("Connecting ada@example.com|127.0.0.1:" + server.port);
        s64 failed = find("failed to load its copy of the server's users or projects");
        if (k.damage_projects) {
            EXPECT_EQ(opened, nullptr);
            EXPECT_GE(failed, 0) << text;
            EXPECT_EQ(set_up, -1) << text;
            EXPECT_EQ(connecting, -1) << text;
        } else {
            EXPECT_NE(opened, nullptr);
            EXPECT_EQ(failed, -1) << text;
            ASSERT_GE(connecting, 0) << text;
            // Made by an earlier test of this process, the set-up logs nothing.
            if (set_up >= 0) {
                EXPECT_EQ(set_up + 1, connecting) << text;
            }
            s64 count = 0;
            for (const std::string &line : lines) count += line.find("Network initialized") != std::string::npos;
            EXPECT_LE(count, 1) << text;
        }
    }
    context.log_verbose = verbose;
}

}  // namespace
