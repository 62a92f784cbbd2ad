// Local work through the built kiv only, two workspaces of one user on one
// server: what a fresh process must see of the workspace (its pattern files,
// edits that hide behind a restored time, a rename of the letter case) and
// what a get or a resolve must keep or rebuild of it.
#include <gtest/gtest.h>

#include <map>

#include "src/cli/kiv_run.h"
#include "workspace_files.h"

#include "Kiv_Test_Server.h"
#include "test_support.h"

namespace {

bool has_line(const std::string &out, const std::string &line) {
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

struct Local_Work : ::testing::Test {
    Test_Server server;
    std::string root = make_test_folder();

    void SetUp() override {
        ASSERT_TRUE(make_directory_recursive(root + "server/"));
        server.folder = make_server_folder(root + "server/");
        ASSERT_TRUE(server.start()) << server.out << server.err;
        ASSERT_NO_FATAL_FAILURE(init("a"));
        ASSERT_NO_FATAL_FAILURE(init("b"));
    }
    void TearDown() override { EXPECT_EQ(server.stop().exit_code, 0) << server.out << server.err; }

    std::string host() const { return "127.0.0.1:" + server.port; }
    std::string ws(const std::string &who) const { return root + who + "/"; }
    Kiv_Run kiv(const std::string &who, std::initializer_list<std::string_view> args, Array<std::string> env = {},
                const std::string &input = "") {
        return run_kiv(Kiv_Run_Options{root + "app_" + who + "/", ws(who), input, std::move(env)}, args);
    }
    // Runs and checks the exit code; the output is returned for more checks.
    std::string ok(const std::string &who, std::initializer_list<std::string_view> args, s32 exit_code = 0) {
        Kiv_Run r = kiv(who, args);
        EXPECT_EQ(r.result.exit_code, exit_code) << who << " " << *args.begin() << "\n" << r.out << r.err;
        return r.out;
    }
    void init(const std::string &who) {
        ASSERT_TRUE(make_directory_recursive(ws(who)));
        ASSERT_TRUE(make_directory_recursive(root + "app_" + who + "/"));
        ASSERT_TRUE(write_entire_file(root + "password_" + who, KIV_TEST_PASSWORD_TWICE));
        Kiv_Run r = kiv(who, {"init", "-email", "ada@example.com", "-host", host()}, {}, root + "password_" + who);
        ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
    }
    void put(const std::string &who, const std::string &path, const std::string &bytes) {
        put_workspace_file(ws(who), path, bytes);
    }
    void commit(const std::string &who, const std::string &message, const std::string &says) {
        std::string out = ok(who, {"commit", "-ws_cl", "1", "-message", message});
        EXPECT_TRUE(has_line(out, says)) << out;
    }
    Workspace_Files files(const std::string &who) const { return workspace_files(ws(who)); }
};

TEST_F(Local_Work, TheirsOfAFileWhoseFoldersTheLocalDeleteRemovedRebuildsThem) {
    put("a", "deep/er/t.txt", "first\n");
    put("a", "top.txt", "top\n");
    commit("a", "first", "Committed changelist 1");
    ok("b", {"get-latest"});
    put("a", "deep/er/t.txt", "second\n");
    commit("a", "second", "Committed changelist 2");

    ASSERT_TRUE(delete_directory_recursive(ws("b") + "deep"));
    ok("b", {"get-latest"});
    EXPECT_FALSE(file_exists(ws("b") + "deep")) << "the local delete stays until it is resolved";
    EXPECT_TRUE(has_line(ok("b", {"conflict-list"}), "   [-][!?] deep/er/t.txt")) << ok("b", {"conflict-list"});
    EXPECT_TRUE(has_line(ok("b", {"conflict-resolve", "-keep", "theirs", "deep/er/t.txt"}),
                         "deep/er/t.txt is now resolved (theirs)"));
    EXPECT_EQ(file_text(ws("b") + "deep/er/t.txt"), "second\n");
    EXPECT_EQ(files("b"), files("a"));
}

}  // namespace
