// An editor written in C loads libkiv_plugin.so and drives a workspace's
// client that stays up for it (the test build's test-plugin-client), against
// a real server: every kind of request with its answer, and the
// notifications, one of them caused by another user's lock request from the
// command line. Killed editors and killed clients leave nothing in /dev/shm
// once the next one has started and ended.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "Kiv_Test_Server.h"
#include "Platform/Platform_Shm.h"
#include "src/cli/kiv_run.h"
#include "test_support.h"
#include "workspace_files.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string host_binary() { return std::string(KIV_BINARY_DIR) + "/tests/e2e/plugin_host/kiv_plugin_host"; }
std::string plugin_library() { return std::string(KIV_BINARY_DIR) + "/src/libkiv_plugin.so"; }
std::string shm_path(std::string_view channel) { return "/dev/shm" + shm_object_name(channel); }

struct Running {
    Process process;
    std::string out, err;
    void read() { process_read_available(&process, &out, &err); }
    bool running() { return process_poll(&process).type == Process_Result_Type::STILL_RUNNING; }
};

struct Plugin_Host : ::testing::Test {
    Test_Server server;
    std::string root = make_test_folder();

    std::string ws(const std::string &who) const { return root + who + "/"; }
    Kiv_Run_Options as(const std::string &who) const { return {root + "app_" + who + "/", ws(who), "", {}}; }
    std::string ok(const std::string &who, std::initializer_list<std::string_view> args) {
        Kiv_Run r = run_kiv(as(who), args);
        EXPECT_EQ(r.result.exit_code, 0) << who << " " << *args.begin() << "\n" << r.out << r.err;
        return r.out;
    }
    void init(const std::string &who, const std::string &email) {
        ASSERT_TRUE(make_directory_recursive(ws(who)));
        ASSERT_TRUE(make_directory_recursive(root + "app_" + who + "/"));
        ASSERT_TRUE(write_entire_file(root + "password_" + who, "password123\npassword123\n"));
        Kiv_Run_Options o = as(who);
        o.input_path = root + "password_" + who;
        std::string host = "127.0.0.1:" + server.port;
        Kiv_Run r = run_kiv(o, {"init", "-email", email, "-host", host});
        ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
    }
    void SetUp() override {
        ASSERT_TRUE(make_directory_recursive(root + "server/"));
        server.folder = make_server_folder(root + "server/");
        ASSERT_TRUE(server.start()) << server.out << server.err;
        ASSERT_NO_FATAL_FAILURE(init("ada", "ada@example.com"));
    }
    void TearDown() override { server.stop(); }

    Running start_client() {
        Running r;
        r.process = kiv_start(as("ada"), {"test-plugin-client"});
        return r;
    }
    Running start_host(std::string_view mode) {
        Running r;
        Process_Options options;
        options.capture_output = true;
        options.capture_error = true;
        std::string workspace = ws("ada"), signals = root;
        EXPECT_TRUE(process_start(&r.process, {host_binary(), plugin_library(), workspace, signals, mode}, options));
        return r;
    }
    // Polls until the host has ended, reading everyone's output; each_poll
    // may act on what happened meanwhile.
    void wait_for_host(Running *host, Running *client, f64 seconds, const std::function<void()> &each_poll = {}) {
        Clock::time_point until = Clock::now() + std::chrono::milliseconds((s64)(seconds * 1000));
        while (host->running() && Clock::now() < until) {
            host->read();
            client->read();
            process_read_available(&server.process, &server.out, &server.err);
            if (each_poll) each_poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (host->running()) {
            process_kill(&host->process, true);
            ADD_FAILURE() << "the host still ran after " << seconds << " s";
        }
        Process_Result result = process_wait(&host->process, &host->out, &host->err);
        EXPECT_EQ(result.type, Process_Result_Type::EXITED);
        EXPECT_EQ(result.exit_code, 0) << "host:\n" << host->out << host->err << "\nclient:\n" << client->out << client->err;
        EXPECT_NE(host->out.find("ALL OK"), std::string::npos);
    }
    void stop(Running *client, bool kill) {
        process_kill(&client->process, kill);
        Process_Result result = process_wait(&client->process, &client->out, &client->err);
        if (!kill) {
            EXPECT_EQ(result.exit_code, 0) << client->out << client->err;
        }
    }
    bool leftover(bool editor) const {
        return file_exists(shm_path((editor ? "Kiv_Plugin_C_" : "Kiv_Plugin_") + ws("ada")));
    }
};

TEST_F(Plugin_Host, AnEditorInCDrivesTheWorkspaceThroughTheLibrary) {
    EXPECT_NE(ok("ada", {"user-add", "-email", "bob@example.com"}).find("bob@example.com"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(init("bob", "bob@example.com"));
    put_workspace_file(ws("ada"), "a.txt", "a v1\n");
    put_workspace_file(ws("ada"), "b.txt", "b v1\n");
    EXPECT_NE(ok("ada", {"commit", "-ws_cl", "1", "-message", "first"}).find("Committed changelist 1"),
              std::string::npos);
    ok("bob", {"get-latest"});
    put_workspace_file(ws("ada"), "new.txt", "not committed\n");

    Running client = start_client();
    Running host = start_host("all");
    bool asked = false;
    wait_for_host(&host, &client, 240, [&] {
        // The editor holds a.txt's lock: another user asks for it from the command line.
        if (asked || !file_exists(root + "locked")) return;
        asked = true;
        EXPECT_NE(ok("bob", {"lock", "a.txt"}).find("a.txt locked by ada [bob]"), std::string::npos);
    });
    EXPECT_TRUE(asked);
    stop(&client, false);
    EXPECT_FALSE(leftover(true));
    EXPECT_FALSE(leftover(false));
    // The editor's commits are the workspace's own.
    std::string changes = ok("ada", {"changes"});
    EXPECT_EQ(changes.find("b.txt"), std::string::npos) << changes;
}

TEST_F(Plugin_Host, KilledEditorsAndClientsLeaveNothingBehind) {
    Running client = start_client();
    Running killed = start_host("ping-wait");
    Clock::time_point until = Clock::now() + std::chrono::seconds(60);
    while (killed.out.find("READY") == std::string::npos && killed.running() && Clock::now() < until) {
        killed.read();
        client.read();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(killed.out.find("READY"), std::string::npos) << killed.out << killed.err << client.out << client.err;
    process_kill(&killed.process, true);
    (void)process_wait(&killed.process, &killed.out, &killed.err);
    EXPECT_TRUE(leftover(true));

    // The next editor takes the name over and removes it when it ends.
    Running again = start_host("ping");
    wait_for_host(&again, &client, 60);
    EXPECT_FALSE(leftover(true));

    stop(&client, true);
    EXPECT_TRUE(leftover(false));
    Running restarted = start_client();
    Running after = start_host("ping");
    wait_for_host(&after, &restarted, 60);
    stop(&restarted, false);
    EXPECT_FALSE(leftover(true));
    EXPECT_FALSE(leftover(false));
}

}  // namespace
