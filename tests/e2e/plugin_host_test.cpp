// An editor written in C loads libkiv_plugin.so and drives a workspace's
// client that stays up for it (the test build's test-plugin-client), against
// a real server: every kind of request with its answer, and the
// notifications, one of them caused by another user's lock request from the
// command line. Killed editors and killed clients leave nothing in /dev/shm
// once the next one has started and ended. An editor restarted many times
// against one client: each session gets the workspace information and its
// own answers only, a request left half sent goes with its editor, FILE_GET
// answers for every file, and a channel name taken by a squatter comes up
// once it is free.
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "Platform/Platform_Shm.h"
#include "src/cli/kiv_run.h"

#include "Kiv_Test_Server.h"
#include "test_support.h"
#include "workspace_files.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string host_binary() { return std::string(KIV_BINARY_DIR) + "/tests/e2e/plugin_host/kiv_plugin_host"; }
std::string plugin_library() { return std::string(KIV_BINARY_DIR) + "/src/libkiv_plugin.so"; }
std::string shm_path(std::string_view channel) { return "/dev/shm" + shm_object_name(channel); }
size_t count_of(const std::string &text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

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
    void TearDown() override {
        (void)kill(server.process.pid, SIGCONT);  // a test that stopped it may have failed before it went on
        server.stop();
    }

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
        EXPECT_EQ(result.exit_code, 0) << "host:\n"
                                       << host->out << host->err << "\nclient:\n"
                                       << client->out << client->err;
        EXPECT_NE(host->out.find("ALL OK"), std::string::npos);
    }
    void stop(Running *client, bool kill) {
        process_kill(&client->process, kill);
        Process_Result result = process_wait(&client->process, &client->out, &client->err);
        if (!kill) {
            EXPECT_EQ(result.exit_code, 0) << client->out << client->err;
        }
    }
    // Runs one editor session to its end.
    void session(Running *client, std::string_view mode) {
        Running host = start_host(mode);
        wait_for_host(&host, client, 120);
    }
    // Reads the client's output until it holds the text.
    bool client_says(Running *client, std::string_view text) {
        Clock::time_point until = Clock::now() + std::chrono::seconds(60);
        while (client->out.find(text) == std::string::npos && client->running() && Clock::now() < until) {
            client->read();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return client->out.find(text) != std::string::npos;
    }
    void commit_two_files() {
        put_workspace_file(ws("ada"), "a.txt", "a v1\n");
        put_workspace_file(ws("ada"), "b.txt", "b v1\n");
        EXPECT_NE(ok("ada", {"commit", "-ws_cl", "1", "-message", "first"}).find("Committed changelist 1"),
                  std::string::npos);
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

TEST_F(Plugin_Host, EachEditorSessionGetsTheWorkspaceAndItsOwnAnswersOnly) {
    commit_two_files();
    Running client = start_client();
    // Sessions that ask nothing get the workspace information all the same.
    for (int i = 0; i < 3; i++) session(&client, "info");

    // The server holds the lock's answer back while the editor that asked quits.
    ASSERT_EQ(kill(server.process.pid, SIGSTOP), 0);
    Running first = start_host("lock-quit");
    bool queued = client_says(&client,
                              "Queueing Plugin Request: { id: 1; type: FILE_LOCK; file_lock: { relative_paths: "
                              "[\"a.txt\"]; }; }");
    ASSERT_TRUE(write_entire_file(root + "quit", ""));
    wait_for_host(&first, &client, 60);
    EXPECT_TRUE(queued) << client.out;
    // The next editor numbers its requests from 1 too: the lock's answer,
    // ready only once it is there, is not handed to it, and its PING is
    // answered. (The client moves the link on only while the server owes it
    // nothing, so it meets the editor after the lock's answer.)
    Running second = start_host("ping");
    Clock::time_point until = Clock::now() + std::chrono::seconds(60);
    while (second.out.find("STARTED") == std::string::npos && second.running() && Clock::now() < until) {
        second.read();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(kill(server.process.pid, SIGCONT), 0);
    wait_for_host(&second, &client, 60);
    client.read();
    EXPECT_TRUE(client.out.find("Dropping the answer to plugin request 1 (FILE_LOCK)") != std::string::npos ||
                client.out.find("messages queued for the plugin that has gone") != std::string::npos)
        << client.out;
    stop(&client, false);
    // The lock was taken all the same: the editor asked for it.
    EXPECT_NE(ok("ada", {"lock-list"}).find("a.txt"), std::string::npos);
}

TEST_F(Plugin_Host, FileGetAnswersForEachFileAndRefusesAFolderOutside) {
    commit_two_files();
    Running client = start_client();
    session(&client, "get");
    // The copy of the missing asset failed, and the client's run counts it.
    stop(&client, true);
}

// Work that cannot be done is answered as not done: a commit of a file
// another user holds the lock of, commits of paths that name no changed file
// (missing, beside the workspace, absolute, through a link, unchanged), lock
// requests nobody can take and resolves without a conflict. What a commit
// that did not go through made is gone again.
TEST_F(Plugin_Host, EachAnswerSaysWhetherItsWorkWasDone) {
    EXPECT_NE(ok("ada", {"user-add", "-email", "bob@example.com"}).find("bob@example.com"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(init("bob", "bob@example.com"));
    commit_two_files();
    ok("bob", {"get-latest"});
    ok("bob", {"lock", "a.txt"});
    put_workspace_file(ws("ada"), "a.txt", "a v2, ada's\n");
    ASSERT_TRUE(make_directory_recursive(root + "outside/"));
    ASSERT_TRUE(write_entire_file(root + "outside/x", "outside\n"));
    ASSERT_EQ(symlink((root + "outside").c_str(), (ws("ada") + "lnk").c_str()), 0);
    // The workspace changelists and what each holds, as the command line lists them.
    auto changelists = [&] {
        std::string out = ok("ada", {"changes"});
        return out.substr(std::min(out.size(), out.find("All Changes:")));
    };
    std::string changes_before = changelists();
    ASSERT_NE(changes_before.find("a.txt"), std::string::npos) << changes_before;

    Running client = start_client();
    session(&client, "answers");
    // Its run saw refused work, which its exit code tells as a command line's would.
    process_kill(&client.process, false);
    (void)process_wait(&client.process, &client.out, &client.err);
    EXPECT_EQ(changelists(), changes_before);
    EXPECT_EQ(client.out.find("Nothing to shelve"), std::string::npos) << client.out;
    EXPECT_EQ(read_text_file(root + "outside/x"), "outside\n");
    // Nothing was committed: the other user gets the first version still.
    ok("bob", {"get-latest"});
    EXPECT_EQ(read_text_file(ws("bob") + "a.txt"), "a v1\n");
}

// The program ends, killed or quitting, while the server holds back what the
// editor's request waits for: the library answers the request with an error
// within seconds, says it is not connected, and connects to the program that
// comes next, which answers.
TEST_F(Plugin_Host, AnEditorIsToldWhenTheProgramGoesAndMeetsTheNextOne) {
    commit_two_files();
    for (bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed" : "quit");
        (void)delete_file(root + "restarted");
        Running client = start_client();
        session(&client, "info");  // logged in: the link runs
        ASSERT_EQ(kill(server.process.pid, SIGSTOP), 0);
        Running host = start_host("pending");
        ASSERT_TRUE(client_says(&client, "Queueing Plugin Request: { id: 1; type: FILE_LOCK;")) << client.out;
        Clock::time_point gone = Clock::now();
        // A client that quits with its request unanswered may say so in its exit code.
        process_kill(&client.process, killed);
        (void)process_wait(&client.process, &client.out, &client.err);
        Clock::time_point until = gone + std::chrono::seconds(60);
        while (host.out.find("TOLD") == std::string::npos && host.running() && Clock::now() < until) {
            host.read();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_NE(host.out.find("TOLD"), std::string::npos) << host.out << host.err;
        // Seconds, not the minute a client's connection takes to time out.
        EXPECT_LT(Clock::now() - gone, std::chrono::seconds(10));
        ASSERT_EQ(kill(server.process.pid, SIGCONT), 0);
        Running next = start_client();
        ASSERT_TRUE(write_entire_file(root + "restarted", ""));
        wait_for_host(&host, &next, 60);
        stop(&next, false);
    }
}

// A path longer than a path may be, and a temporary folder longer than one
// (or one whose copies would be), are refused where the request is read:
// answered at once, logged short, and nothing is made for them.
TEST_F(Plugin_Host, PathsAndFoldersOverTheBoundAreRefusedWithNothingMade) {
    commit_two_files();
    Running client = start_client();
    session(&client, "over-long");
    stop(&client, false);
    EXPECT_NE(client.out.find("Refusing plugin request"), std::string::npos) << client.out.substr(0, 4000);
    size_t longest = 0;
    for (const std::string &text : {client.out, read_text_file(ws("ada") + ".kiv/logs/log.txt")}) {
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            longest = std::max(longest, end - at);
            at = end + 1;
        }
    }
    EXPECT_LT(longest, 2000u);
    EXPECT_FALSE(file_exists(ws("ada") + "a"));
}

TEST_F(Plugin_Host, ARequestLeftHalfSentGoesWithItsEditor) {
    Running client = start_client();
    // More editors that leave a message unfinished than the client keeps.
    for (int i = 0; i < 5; i++) session(&client, "unfinished");
    session(&client, "ping");
    stop(&client, false);
}

TEST_F(Plugin_Host, ASquattedChannelComesUpOnceTheNameIsFree) {
    // An object under the client's channel name that is not a private one of
    // this user, as another user's would be.
    std::string object = shm_object_name("Kiv_Plugin_" + ws("ada"));
    int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0644), 0);
    close(fd);
    Running client = start_client();
    ASSERT_TRUE(client_says(&client, "is not this user's own")) << client.out << client.err;
    ASSERT_EQ(shm_unlink(object.c_str()), 0);
    ASSERT_TRUE(client_says(&client, "after it was refused")) << client.out;
    session(&client, "ping");
    stop(&client, false);
    EXPECT_EQ(count_of(client.out, "is not this user's own"), 1u) << client.out;
}

}  // namespace
