// The commit command as the built kiv runs it: the refusals of its options
// before any client is opened, and a changelist id the workspace does not
// have, against a kiv server on loopback.
#include <gtest/gtest.h>

#include "Kiv_Test_Server.h"
#include "kiv_run.h"
#include "test_support.h"

namespace {

const std::string COMMIT_USAGE =
    "  kiv commit -ws_cl <workspace changelist id> -message <commit message (optional) -keep_locks <bool (default "
    "false)>\n"
    "\n"
    "To check current workpsace changelists use:\n"
    "  kiv changes\n"
    "\n"
    "If commit message is provided, it will override whatever message may already be in the workspace changelist.\n";

TEST(Commit_Command, RefusesItsOptionsBeforeOpeningAnyClient) {
    std::string root = make_test_folder();
    ASSERT_TRUE(make_directory_recursive(root + "app/"));
    ASSERT_TRUE(make_directory_recursive(root + "not_a_workspace/"));
    struct Case {
        std::initializer_list<std::string_view> args;
        std::string error;
    };
    const Case cases[] = {
        {{"commit"}, "No arguments passed. If you need more information, try running:\n  kiv help\n"},
        {{"commit", "-message", "hello"}, "No workspace changelist with this id."},
        {{"commit", "-keep_locks", "true"}, "No workspace changelist with this id."},
        // The name as the last token counts as absent.
        {{"commit", "-ws_cl"}, "No workspace changelist with this id."},
        {{"commit", "-ws_cl", "3x"}, "Invalid changes id, it needs to be a integer >= 1."},
        {{"commit", "-ws_cl", ""}, "Invalid changes id, it needs to be a integer >= 1."},
        {{"commit", "-ws_cl", "one", "-message", "m"}, "Invalid changes id, it needs to be a integer >= 1."},
    };
    for (const Case &k : cases) {
        Kiv_Run r = run_kiv(Kiv_Run_Options{root + "app/", root + "not_a_workspace/", "", {}}, k.args);
        SCOPED_TRACE(r.out);
        EXPECT_EQ(r.result.exit_code, 1);
        EXPECT_NE(r.out.find("Error: " + k.error), std::string::npos);
        EXPECT_NE(r.out.find(COMMIT_USAGE), std::string::npos);
        // Nothing was opened: the folder stays as it was.
        EXPECT_FALSE(file_exists(root + "not_a_workspace/.kiv"));
    }
}

TEST(Commit_Command, AChangelistTheWorkspaceDoesNotHaveFailsTheRun) {
    Test_Server server;
    server.folder = make_server_folder();
    ASSERT_TRUE(server.start()) << server.out;
    std::string root = make_test_folder();
    const std::string app_data = root + "app/", ws = root + "ws/";
    Kiv_Run init = kiv_init_workspace(root, ws, "ada@example.com", server.port);
    ASSERT_EQ(init.result.exit_code, 0) << init.out;

    for (std::string_view id : {"99", "7"}) {
        Kiv_Run r = run_kiv(Kiv_Run_Options{app_data, ws, "", {}}, {"commit", "-ws_cl", id, "-message", "m"});
        EXPECT_EQ(r.result.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find("No workspace changelist with id " + std::string(id) + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Here are your workspace changelists:"), std::string::npos) << r.out;
    }
    EXPECT_EQ(server.stop().exit_code, 0) << server.err;
}

}  // namespace
