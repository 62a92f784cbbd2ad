#pragma once
// A server on loopback and workspaces of one user beside it, each driven
// through the built kiv with its own app-data folder.
#include <gtest/gtest.h>

#include "src/cli/kiv_run.h"

#include "Kiv_Test_Server.h"
#include "test_support.h"
#include "workspace_files.h"

struct Kiv_Workspaces : ::testing::Test {
    Test_Server server;
    std::string root = make_test_folder();

    void TearDown() override { EXPECT_EQ(server.stop().exit_code, 0) << server.out << server.err; }

    void start_server(const std::string &folder) {
        ASSERT_TRUE(make_directory_recursive(folder));
        server.folder = make_server_folder(folder);
        ASSERT_TRUE(server.start()) << server.out << server.err;
    }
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
        // One file for all: a name can be a deep path.
        ASSERT_TRUE(write_entire_file(root + "password", KIV_TEST_PASSWORD_TWICE));
        Kiv_Run r = kiv(who, {"init", "-email", "ada@example.com", "-host", host()}, {}, root + "password");
        ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
    }
    void put(const std::string &who, const std::string &path, const std::string &bytes) {
        put_workspace_file(ws(who), path, bytes);
    }
    Workspace_Files files(const std::string &who) const { return workspace_files(ws(who)); }
};
