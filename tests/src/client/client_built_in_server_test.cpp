// A workspace with its own server: a real "kiv server" child on the
// workspace's .kiv_server/ folder, started by the client's connect and
// stopped in order with the client.
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "util/Kiv_Secret.h"

#include "Kiv_Test_Server.h"
#include "client_fixture.h"
#include "test_support.h"

namespace {

const Kiv_Auth_Hash PASSWORD = {11, 22, 33, 44};

bool accepts_connections(const std::string &port) {
    Platform_Socket s;
    if (socket_connect(&s, "127.0.0.1", port, 200) != Socket_Error::NONE) return false;
    socket_close(&s);
    return true;
}

struct Built_In_Server : ::testing::Test {
    std::string folder;
    std::string server_folder;
    Kiv_Client *c = nullptr;
    Kiv_App_Mode saved_mode = Kiv_App_Mode::CLI;

    void SetUp() override {
        saved_mode = app ? app->mode : Kiv_App_Mode::CLI;
        folder = make_test_folder();
        ASSERT_TRUE(use_test_app_data(folder, Kiv_App_Mode::GUI));
        ASSERT_TRUE(make_directory_recursive(folder + "ws/.kiv_server/"));
        // With a key and certificate in place the server needs no new RSA key.
        server_folder = make_server_folder(folder + "ws/.kiv_server/");
        c = kiv_client_create_from_workspace(folder + "ws/", Kiv_Logger_Output::NONE, false, true, false,
                                             test_client_options());
        ASSERT_NE(c, nullptr);
        c->host = "127.0.0.1";
        c->port = free_port();
        c->email = "ada@example.com";
        kiv_built_in_server_program = kiv_binary_path();
    }
    void TearDown() override {
        Process process = c ? c->workspace->server_process : Process{};
        kiv_client_destroy(c, false);
        if (process_poll(&process).type == Process_Result_Type::STILL_RUNNING) process_kill(&process, true);
        kiv_built_in_server_program.clear();
        app->mode = saved_mode;
    }
    Process *server() { return &c->workspace->server_process; }
    // A server started on a folder that holds files but no server refuses
    // it, so the folder with the shared key is made a server once.
    void init_server_folder() {
        Test_Server first;
        first.folder = server_folder;
        ASSERT_TRUE(first.start({"-log_level", "error"})) << first.out << first.err;
        ASSERT_EQ(first.stop().exit_code, 0);
    }
};

TEST_F(Built_In_Server, ConnectStartsItAndStopEndsItInOrderWithItsRepositoryIntact) {
    init_server_folder();
    Log_Capture log;
    ASSERT_TRUE(kiv_client_has_built_in_server(c));
    f64 before = seconds_since_init();
    kiv_client_connect(c);
    // It starts the server instead of connecting, and connects a little later.
    ASSERT_TRUE(kiv_client_is_built_in_server_running(c)) << log.all();
    EXPECT_EQ(c->connection->state, Kiv_Connection_State::DISCONNECTED);
    EXPECT_TRUE(log.contains("Starting built-in server at " + server_folder)) << log.all();
    EXPECT_GE(c->time_can_reconnect, before + 0.25);
    EXPECT_LE(c->time_can_reconnect, seconds_since_init() + 0.25);
    s32 pid = server()->pid;
    EXPECT_TRUE(kiv_client_start_built_in_server(c));
    EXPECT_EQ(server()->pid, pid) << "a running server is not started twice";

    ASSERT_TRUE(wait_until([&] { return accepts_connections(c->port); }));
    {
        Test_Client first;
        ASSERT_TRUE(first.connect("127.0.0.1", c->port));
        // The first login of a fresh server sets the password.
        ASSERT_EQ(test_login(&first, "ada@example.com", 1, PASSWORD), Kiv_Command_Error::NONE);
    }

    kiv_client_stop_built_in_server(c);
    EXPECT_TRUE(log.contains("Stopping built-in server at " + server_folder)) << log.all();
    EXPECT_FALSE(log.contains("killing it")) << log.all();
    // SIGTERM let it shut down by itself.
    EXPECT_EQ(server()->result.type, Process_Result_Type::EXITED);
    EXPECT_EQ(server()->result.exit_code, 0);
    EXPECT_FALSE(kiv_client_is_built_in_server_running(c));

    // The same folder serves again, and remembers the user and password.
    Test_Server again;
    again.folder = server_folder;
    ASSERT_TRUE(again.start({"-log_level", "error"})) << again.out << again.err;
    Test_Client wrong, right;
    ASSERT_TRUE(wrong.connect("127.0.0.1", again.port));
    EXPECT_NE(test_login(&wrong, "ada@example.com", 1, Kiv_Auth_Hash{1, 2, 3, 4}), Kiv_Command_Error::NONE);
    ASSERT_TRUE(right.connect("127.0.0.1", again.port));
    EXPECT_EQ(test_login(&right, "ada@example.com", 1, PASSWORD), Kiv_Command_Error::NONE);
    Process_Result stopped = again.stop();
    EXPECT_EQ(stopped.type, Process_Result_Type::EXITED);
    EXPECT_EQ(stopped.exit_code, 0);
}

TEST_F(Built_In_Server, DestroyingTheClientStopsItsServer) {
    init_server_folder();
    ASSERT_TRUE(kiv_client_start_built_in_server(c));
    ASSERT_TRUE(wait_until([&] { return accepts_connections(c->port); }));
    s32 pid = server()->pid;
    std::string port = c->port;
    kiv_client_destroy(c, false);
    c = nullptr;
    // Ended and collected: no process of that id is left.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_FALSE(accepts_connections(port));
}

TEST_F(Built_In_Server, NothingStartsWithoutAFolderAValidPortOrInTheCommandLine) {
    struct Case {
        const char *what;
        bool command_line;  // the client the command line makes
        const char *port;
        bool remove_folder;
        const char *message;  // the error logged; empty: none
    } cases[] = {
        {"empty port", false, "", false, ""},
        {"port zero", false, "0", false, "is not a valid port"},
        {"port too large", false, "70000", false, "is not a valid port"},
        {"option as port", false, "-path", false, "is not a valid port"},
        {"command line", true, "9000", false, "cli mode with a built-in server"},
        {"no server folder", false, "9000", true, ""},
    };
    for (const Case &k : cases) {
        c->options = k.command_line ? Kiv_Client_Options{} : kiv_client_window_options();
        c->port = k.port;
        if (k.remove_folder) {
            ASSERT_TRUE(delete_directory_recursive(server_folder));
        }
        Log_Capture log;
        EXPECT_FALSE(kiv_client_start_built_in_server(c)) << k.what;
        EXPECT_EQ(server()->pid, -1) << k.what;
        if (k.message[0] != 0) {
            EXPECT_EQ(log.count(Kiv_Log_Level::ERROR), 1) << k.what << log.all();
            EXPECT_TRUE(log.contains(k.message)) << k.what << log.all();
        } else {
            EXPECT_EQ(log.count(Kiv_Log_Level::ERROR), 0) << k.what << log.all();
        }
    }
    EXPECT_FALSE(kiv_client_has_built_in_server(c));
    EXPECT_FALSE(kiv_client_is_built_in_server_running(c));
}

}  // namespace

namespace {

TEST_F(Built_In_Server, AFirstStartWaitsLongerAndAProgramThatCannotRunIsReported) {
    ASSERT_TRUE(delete_file(server_folder + "ssl_certificate.pem"));
    // Any program does to see the start; this one ends at once.
    ASSERT_TRUE(process_find_program("true", &kiv_built_in_server_program));
    {
        Log_Capture log;
        f64 before = seconds_since_init();
        EXPECT_TRUE(kiv_client_start_built_in_server(c));
        EXPECT_TRUE(log.contains("Server doesn't have an ssl certificate yet, giving it 5s before connecting to it"))
            << log.all();
        EXPECT_GE(c->time_can_reconnect, before + 5.0);
        EXPECT_LE(c->time_can_reconnect, seconds_since_init() + 5.0);
    }
    process_wait(server());
    kiv_built_in_server_program = folder + "no_such_program";
    Log_Capture log;
    EXPECT_FALSE(kiv_client_start_built_in_server(c));
    EXPECT_TRUE(log.contains("Failed to launch built-in server")) << log.all();
}

}  // namespace
