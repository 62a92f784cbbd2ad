// A day of work through the built kiv only: a fresh kiv server process, two
// users' workspaces, edits committed and fetched byte for byte, a conflict,
// locks passed between the users, branches, tags and build flags, and a
// server restart that must serve the same history.
#include <gtest/gtest.h>
#include <map>

#include "src/cli/kiv_run.h"

#include "Kiv_Test_Server.h"
#include "test_support.h"
#include "workspace_files.h"

namespace {

struct Day_Of_Work : ::testing::Test {
    Test_Server server;
    std::string root;

    std::string host() const { return "127.0.0.1:" + server.port; }
    std::string ws(const std::string &who) const { return root + who + "/"; }
    Kiv_Run kiv(const std::string &who, std::initializer_list<std::string_view> args, const std::string &input = "") {
        return run_kiv(Kiv_Run_Options{root + "app_" + who + "/", ws(who), input, {}}, args);
    }
    // Runs and checks the exit code; the output is returned for more checks.
    std::string ok(const std::string &who, std::initializer_list<std::string_view> args, s32 exit_code = 0) {
        Kiv_Run r = kiv(who, args);
        EXPECT_EQ(r.result.exit_code, exit_code) << who << " " << *args.begin() << "\n" << r.out << r.err;
        return r.out;
    }
    void init(const std::string &who, const std::string &email) {
        ASSERT_TRUE(make_directory_recursive(ws(who)));
        ASSERT_TRUE(make_directory_recursive(root + "app_" + who + "/"));
        ASSERT_TRUE(write_entire_file(root + "password_" + who, "password123\npassword123\n"));
        Kiv_Run r = kiv(who, {"init", "-email", email, "-host", host()}, root + "password_" + who);
        ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
    }
    void put(const std::string &who, const std::string &path, const std::string &bytes) {
        put_workspace_file(ws(who), path, bytes);
    }
    std::map<std::string, std::string> files(const std::string &who) const { return workspace_files(ws(who)); }
};

TEST_F(Day_Of_Work, TwoUsersWorkADayAndTheServerKeepsItAcrossARestart) {
    root = make_test_folder();
    server.folder = root + "server/";
    ASSERT_TRUE(make_directory_recursive(server.folder));
    ASSERT_TRUE(server.start()) << server.out << server.err;
    for (const char *made : {"kiv_server.cfg", "ssl_private_key.pem", "ssl_certificate.pem", "admin_log.db"})
        EXPECT_TRUE(file_exists(server.folder + made)) << made;

    // The first user becomes the admin and adds the second, who sets a
    // first password with B's init.
    ASSERT_NO_FATAL_FAILURE(init("a", "ada@example.com"));
    EXPECT_TRUE(has_line(ok("a", {"user-add", "-email", "bob@example.com"}),
                         "Added [user:2] = {bob@example.com, bob, Normal}"));
    ASSERT_NO_FATAL_FAILURE(init("b", "bob@example.com"));
    EXPECT_TRUE(has_line(ok("b", {"user-list"}),
                         "\t{ id: 1; role: ADMIN; email: \"ada@example.com\"; username: \"ada\"; permissions: 0; }"));

    put("a", "art/hero.png", binary(300000, 1));
    put("a", "art/tree.png", binary(5000, 2));
    put("a", "code/main.cpp", "int main() { return 0; }\n");
    put("a", "notes.txt", "first\n");
    std::string changes = ok("a", {"changes"});
    for (const char *line : {"   [+] art/hero.png", "   [+] art/tree.png", "   [+] code/main.cpp", "   [+] notes.txt"})
        EXPECT_TRUE(has_line(changes, line)) << line << "\n" << changes;
    EXPECT_TRUE(has_line(ok("a", {"commit", "-ws_cl", "1", "-message", "first"}), "Committed changelist 1"));
    ok("b", {"get-latest"});
    EXPECT_EQ(files("b"), files("a"));

    // Modified, renamed, deleted and added in one changelist.
    put("a", "art/hero.png", binary(300001, 3));
    ASSERT_TRUE(move_file(ws("a") + "art/tree.png", ws("a") + "art/oak.png", false));
    ASSERT_TRUE(delete_file(ws("a") + "notes.txt"));
    put("a", "code/util.h", "#pragma once\n");
    changes = ok("a", {"changes"});
    for (const char *line :
         {"   [*] art/hero.png", "   [+] art/oak.png", "   [-] art/tree.png", "   [+] code/util.h", "   [-] notes.txt"})
        EXPECT_TRUE(has_line(changes, line)) << line << "\n" << changes;
    EXPECT_TRUE(has_line(ok("a", {"commit", "-ws_cl", "1", "-message", "second"}), "Committed changelist 2"));
    EXPECT_TRUE(has_line(ok("a", {"changes"}), "No changes in workspace."));
    const std::map<std::string, std::string> at_2 = files("a");
    EXPECT_EQ(at_2.count("notes.txt") + at_2.count("art/tree.png"), 0u);
    ok("b", {"get-latest"});
    EXPECT_EQ(files("b"), at_2);

    // Both edit one file; the second commit must get latest first, and the
    // get keeps B's bytes as a conflict until B resolves it.
    const std::string mine = "int main() { return 2; }\n";
    put("a", "code/main.cpp", "int main() { return 1; }\n");
    put("b", "code/main.cpp", mine);
    EXPECT_TRUE(has_line(ok("a", {"commit", "-ws_cl", "1", "-message", "a wins"}), "Committed changelist 3"));
    EXPECT_NE(ok("b", {"commit", "-ws_cl", "1", "-message", "b first"}, 1)
                  .find("need to update to latest before being able to commit\n"),
              std::string::npos);
    ok("b", {"get-latest"});
    EXPECT_EQ(file_text(ws("b") + "code/main.cpp"), mine);
    EXPECT_TRUE(has_line(ok("b", {"conflict-list"}), "   [*][!?] code/main.cpp"));
    EXPECT_TRUE(has_line(ok("b", {"conflict-resolve", "-keep", "ours", "code/main.cpp"}),
                         "code/main.cpp is now resolved (ours)"));
    EXPECT_TRUE(has_line(ok("b", {"commit", "-ws_cl", "1", "-message", "b merged"}), "Committed changelist 4"));
    ok("a", {"get-latest"});
    EXPECT_EQ(file_text(ws("a") + "code/main.cpp"), mine);
    EXPECT_EQ(files("b"), files("a"));

    // B queues behind A's lock and gets it when A lets go.
    EXPECT_TRUE(has_line(ok("a", {"lock", "art/hero.png"}), "art/hero.png locked by ada"));
    EXPECT_TRUE(has_line(ok("b", {"lock", "art/hero.png"}), "art/hero.png locked by ada [bob]"));
    EXPECT_TRUE(has_line(ok("b", {"lock-list"}), "  art/hero.png (ada)"));
    EXPECT_TRUE(has_line(ok("a", {"unlock", "art/hero.png"}), "art/hero.png locked by bob"));
    EXPECT_TRUE(has_line(ok("a", {"lock-list"}), "  art/hero.png (bob)"));

    EXPECT_TRUE(has_line(ok("a", {"branch-add", "-project", "alpha", "-name", "release", "-cl", "2"}),
                         "Branch release created from {dev:2}"));
    EXPECT_TRUE(has_line(ok("b", {"branch-list", "-project", "alpha"}), "  Id: 2 | Name: release | State: ACTIVE"));
    EXPECT_TRUE(has_line(ok("b", {"switch-branch", "-project", "alpha", "-branch", "release"}),
                         "Switched branch. Current branch alpha:release"));
    // dev:4's code/main.cpp is no edit of B's on release: the get replaces it.
    changes = ok("b", {"changes"});
    EXPECT_TRUE(has_line(changes, "No changes in workspace.")) << changes;
    ok("b", {"get-latest"});
    EXPECT_EQ(files("b"), at_2);
    EXPECT_TRUE(has_line(ok("b", {"changes"}), "No changes in workspace."));

    EXPECT_TRUE(has_line(ok("a", {"tag-add", "-name", "v1", "-cl", "3"}), "Tag v1 added to 3"));
    EXPECT_TRUE(has_line(ok("b", {"tag-list"}), "  v1 [cl:3]"));
    // A build flag is defined by a project edit, which no command makes: the
    // server's own project has none, so both commands refuse.
    EXPECT_TRUE(has_line(ok("a", {"set-build-flag", "-cl", "v1", "-flag", "ci", "-state", "ok", "-data", "built"}, 1),
                         "Cannot change build flag ci, it does not exist in project alpha"));
    EXPECT_TRUE(has_line(ok("a", {"get-build-flag", "-cl", "v1", "-flag", "ci"}, 1),
                         "Cannot get build flag ci, it does not exist in project alpha"));

    EXPECT_TRUE(has_line(ok("a", {"cl-list", "-project", "alpha", "-output", root + "before.txt"}),
                         "Wrote 4 changelists to '" + root + "before.txt'"));
    const std::string listed = file_text(root + "before.txt");
    const std::pair<const char *, const char *> cls[] = {{"1 [user:1] ", " first"},
                                                         {"2 [user:1] ", " second"},
                                                         {"3 [user:1] ", " a wins"},
                                                         {"4 [user:2] ", " b merged"}};
    size_t at = 0;
    for (auto [head, message] : cls) {
        size_t end = listed.find('\n', at);
        ASSERT_NE(end, std::string::npos) << listed;
        std::string line = listed.substr(at, end - at);
        EXPECT_TRUE(line.starts_with(head) && line.ends_with(message)) << line;
        at = end + 1;
    }
    EXPECT_EQ(at, listed.size()) << listed;

    // Restarted on the same folder, the server serves the same history.
    EXPECT_EQ(server.stop().exit_code, 0) << server.out << server.err;
    ASSERT_TRUE(server.start()) << server.out << server.err;
    ok("a", {"cl-list", "-project", "alpha", "-output", root + "after.txt"});
    EXPECT_EQ(file_text(root + "after.txt"), listed);
    // Two branches now: a fresh workspace picks one itself.
    ASSERT_NO_FATAL_FAILURE(init("c", "ada@example.com"));
    EXPECT_TRUE(has_line(ok("c", {"get-latest"}, 1), "Error: No branch set for this workspace."));
    ok("c", {"switch-branch", "-project", "alpha", "-branch", "dev"});
    ok("c", {"get-latest"});
    EXPECT_EQ(files("c"), files("a"));
    EXPECT_EQ(server.stop().exit_code, 0) << server.out << server.err;
}

// A commit refused for an update, then the changelist reverted: the next
// commit of an up-to-date file goes through, without the reverted file its
// old shelf held. The refusal names the workspace changelist and the file.
TEST_F(Day_Of_Work, ARevertedRefusalLeavesNothingOfItsShelfInTheNextCommit) {
    root = make_test_folder();
    server.folder = root + "server/";
    ASSERT_TRUE(make_directory_recursive(server.folder));
    ASSERT_TRUE(server.start()) << server.out << server.err;
    ASSERT_NO_FATAL_FAILURE(init("a", "ada@example.com"));
    ok("a", {"user-add", "-email", "bob@example.com"});
    ASSERT_NO_FATAL_FAILURE(init("b", "bob@example.com"));
    put("a", "shared.txt", "first\n");
    EXPECT_TRUE(has_line(ok("a", {"commit", "-ws_cl", "1", "-message", "first"}), "Committed changelist 1"));
    ok("b", {"get-latest"});

    put("a", "shared.txt", "ada's\n");
    EXPECT_TRUE(has_line(ok("a", {"commit", "-ws_cl", "1", "-message", "ada"}), "Committed changelist 2"));
    put("b", "shared.txt", "bob's\n");
    std::string refused = ok("b", {"commit", "-ws_cl", "1", "-message", "bob"}, 1);
    EXPECT_TRUE(has_line(refused,
                         "Cannot commit changelist 1. Some assets have a newer version, need to update to "
                         "latest before being able to commit"))
        << refused;
    EXPECT_TRUE(has_line(refused, "Files with a newer version: shared.txt")) << refused;

    ok("b", {"revert", "-ws_cl", "1"});
    EXPECT_EQ(file_text(ws("b") + "shared.txt"), "first\n");
    put("b", "fresh.txt", "new and up to date\n");
    std::string committed = ok("b", {"commit", "-ws_cl", "1", "-message", "fresh"});
    EXPECT_TRUE(has_line(committed, "Committed changelist 3")) << committed;
    ok("a", {"get-latest"});
    EXPECT_EQ(file_text(ws("a") + "fresh.txt"), "new and up to date\n");
    EXPECT_EQ(file_text(ws("a") + "shared.txt"), "ada's\n");  // bob's reverted edit went nowhere
    EXPECT_EQ(server.stop().exit_code, 0) << server.out << server.err;
}

}  // namespace
