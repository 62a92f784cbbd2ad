// The commit command as the built kiv runs it: the refusals of its options
// before any client is opened, a changelist id the workspace does not have,
// and committed deletions that must not come back as changes, against a kiv
// server on loopback.
#include <gtest/gtest.h>

#include "workspace/Kiv_Ws_Changelists.h"

#include "Kiv_Test_Server.h"
#include "kiv_run.h"
#include "test_support.h"
#include "ws_fixture.h"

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

    // The changelists to choose from are listed after the refusal.
    write_file(ws + "draft.txt", "draft");
    for (std::string_view id : {"99", "7"}) {
        Kiv_Run r = run_kiv(Kiv_Run_Options{app_data, ws, "", {}}, {"commit", "-ws_cl", id, "-message", "m"});
        EXPECT_EQ(r.result.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find("No workspace changelist with id " + std::string(id) + "\n"), std::string::npos) << r.out;
        size_t here = r.out.find("Here are your workspace changelists:");
        EXPECT_NE(here, std::string::npos) << r.out;
        EXPECT_NE(r.out.find("[+] draft.txt", here), std::string::npos) << r.out;
    }
    // Without an id: the usage, then the same listing, and still a failed run.
    Kiv_Run r = run_kiv(Kiv_Run_Options{app_data, ws, "", {}}, {"commit", "-message", "m"});
    EXPECT_EQ(r.result.exit_code, 1) << r.out;
    size_t usage = r.out.find(COMMIT_USAGE);
    ASSERT_NE(usage, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[+] draft.txt", usage), std::string::npos) << r.out;
    EXPECT_EQ(server.stop().exit_code, 0) << server.err;
}

// After a commit that deletes and renames files, the commit's run saves no
// changelist holding them and the next run lists no change: the committed
// deletions left the workspace's file tree.
TEST(Commit_Command, CommittedDeletionsAreNotListedAsChangesAfterwards) {
    Test_Server server;
    server.folder = make_server_folder();
    ASSERT_TRUE(server.start()) << server.out;
    std::string root = make_test_folder();
    const std::string app_data = root + "app/", ws = root + "ws/";
    ASSERT_TRUE(make_directory_recursive(app_data));
    ASSERT_TRUE(make_directory_recursive(ws));
    ASSERT_TRUE(write_entire_file(root + "password", "password123\npassword123\n"));
    Kiv_Run init = run_kiv(Kiv_Run_Options{app_data, ws, root + "password", {}},
                           {"init", "-email", "ada@example.com", "-host", "127.0.0.1:" + server.port});
    ASSERT_EQ(init.result.exit_code, 0) << init.out;
    auto kiv = [&](std::initializer_list<std::string_view> args) {
        return run_kiv(Kiv_Run_Options{app_data, ws, "", {}}, args);
    };
    write_file(ws + "kept.txt", "kept words");
    write_file(ws + "gone.txt", "gone words");
    write_file(ws + "empty.txt", "");
    write_file(ws + "old.txt", "old words");
    Kiv_Run listed = kiv({"changes"});
    ASSERT_EQ(listed.result.exit_code, 0) << listed.out;
    ASSERT_NE(listed.out.find("[+] gone.txt"), std::string::npos) << listed.out;
    Kiv_Run first = kiv({"commit", "-ws_cl", "1", "-message", "first"});
    ASSERT_EQ(first.result.exit_code, 0) << first.out;
    ASSERT_NE(first.out.find("Committed changelist 1\n"), std::string::npos) << first.out;

    ASSERT_TRUE(delete_file(ws + "gone.txt"));
    ASSERT_TRUE(delete_file(ws + "empty.txt"));
    ASSERT_TRUE(move_file(ws + "old.txt", ws + "new.txt", false));
    write_file(ws + "kept.txt", "kept words, changed");
    listed = kiv({"changes"});
    ASSERT_NE(listed.out.find("[-] gone.txt"), std::string::npos) << listed.out;
    Kiv_Run second = kiv({"commit", "-ws_cl", "1", "-message", "second"});
    ASSERT_EQ(second.result.exit_code, 0) << second.out;
    ASSERT_NE(second.out.find("Committed changelist 2\n"), std::string::npos) << second.out;
    // What the commit's own run leaves saved, before any later reconcile.
    Array<Kiv_Workspace_Changelist_Save> saved;
    ASSERT_TRUE(kiv_ws_cl_db_load(&saved, ws + ".kiv/1/1/"));
    for (const Kiv_Workspace_Changelist_Save &cl : saved)
        for (const std::string &path : cl.file_paths) ADD_FAILURE() << cl.id << " holds " << path;

    Kiv_Run after = kiv({"changes"});
    EXPECT_EQ(after.result.exit_code, 0) << after.out;
    EXPECT_NE(after.out.find("Current Changelist: 2 (Head: 2)\nNo changes in workspace.\n"), std::string::npos)
        << after.out;
    for (const char *path : {"gone.txt", "empty.txt", "old.txt"})
        EXPECT_EQ(after.out.find(path), std::string::npos) << path << "\n" << after.out;
    EXPECT_EQ(server.stop().exit_code, 0) << server.err;
}

}  // namespace
