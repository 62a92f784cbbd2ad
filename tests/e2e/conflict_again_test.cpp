// Two users' workspaces through the built kiv, where a get meets work of the
// user's own that the workspace has settled or never recorded: a conflict
// resolved against one revision meets a newer one, a file never committed
// meets a committed file of its name, and a conflict resolved as theirs
// leaves the file exactly as the server has it.
#include <gtest/gtest.h>

#include "kiv_workspaces.h"

namespace {

struct Conflict_Again : Kiv_Workspaces {
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_server(root)); }
    void commit(const std::string &who, const std::string &message) {
        std::string out = ok(who, {"commit", "-ws_cl", "1", "-message", message});
        EXPECT_NE(out.find("Committed changelist "), std::string::npos) << who << "\n" << out;
    }
    // A commit that must not reach the server: refused with the reason.
    void commit_refused(const std::string &who, const std::string &reason) {
        std::string out = ok(who, {"commit", "-ws_cl", "1", "-message", "refused"}, 1);
        EXPECT_NE(out.find(reason), std::string::npos) << who << "\n" << out;
        EXPECT_EQ(out.find("Committed changelist "), std::string::npos) << who << "\n" << out;
    }
    std::string conflicts(const std::string &who) { return ok(who, {"conflict-list"}); }
    void expect_no_changes(const std::string &who) {
        std::string out = ok(who, {"changes"});
        EXPECT_TRUE(has_line(out, "No changes in workspace.")) << who << "\n" << out;
    }
    std::string text(const std::string &who, const std::string &path) { return file_text(ws(who) + path); }
};

// A settles a conflict, then B commits the file again: A's get keeps A's
// bytes and raises the conflict anew, so A's next commit cannot take B's
// line away unseen. Ours, and ours turned theirs with an edit after it.
TEST_F(Conflict_Again, AResolvedConflictIsRaisedAgainWhenANewerRevisionArrives) {
    struct Case {
        const char *name;
        bool then_theirs;
        const char *local;  // A's bytes when B's next commit arrives
    };
    const Case cases[] = {
        {"ours.txt", false, "line1\nA1\n"},
        {"theirs.txt", true, "line1\nB1\nA2\n"},
    };
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    for (const Case &k : cases) put("a", k.name, "line1\n");
    commit("a", "first");
    ok("b", {"get-latest"});
    for (const Case &k : cases) put("b", k.name, "line1\nB1\n");
    commit("b", "b1");
    for (const Case &k : cases) put("a", k.name, "line1\nA1\n");
    ok("a", {"get-latest"});
    for (const Case &k : cases) {
        ok("a", {"conflict-resolve", "-keep", "ours", k.name});
        if (!k.then_theirs) continue;
        ok("a", {"conflict-resolve", "-keep", "theirs", "-allow_resolved", "true", k.name});
        ASSERT_EQ(text("a", k.name), "line1\nB1\n");
        put("a", k.name, k.local);
    }
    std::string settled = conflicts("a");
    EXPECT_TRUE(has_line(settled, "   [*][!o] ours.txt")) << settled;
    EXPECT_TRUE(has_line(settled, "   [*][!t] theirs.txt")) << settled;

    ok("b", {"get-latest"});
    for (const Case &k : cases) put("b", k.name, "line1\nB1\nB2\n");
    commit("b", "b2");
    std::string got = ok("a", {"get-latest"});
    std::string listed = conflicts("a");
    for (const Case &k : cases) {
        EXPECT_NE(got.find(std::string("Keeping local file ") + k.name), std::string::npos) << got;
        EXPECT_EQ(text("a", k.name), k.local) << k.name;
        EXPECT_TRUE(has_line(listed, std::string("   [*][!?] ") + k.name)) << listed;
    }
    commit_refused("a", "has conflicts that need to be resolved");

    // Settled against B's newer revision, A's edit on top of it goes in
    // with B's line.
    for (const Case &k : cases) {
        ok("a", {"conflict-resolve", "-keep", "theirs", k.name});
        EXPECT_EQ(text("a", k.name), "line1\nB1\nB2\n") << k.name;
        put("a", k.name, "line1\nB1\nB2\nA3\n");
    }
    commit("a", "a3");
    ok("b", {"get-latest"});
    for (const Case &k : cases) EXPECT_EQ(text("b", k.name), "line1\nB1\nB2\nA3\n") << k.name;
}

// B's readme.txt was never committed when A commits one: B's get keeps B's
// bytes with a conflict and says so, and B's commit waits for the choice.
TEST_F(Conflict_Again, AFileNeverCommittedMetByACommittedOneOfItsNameIsKeptAsAConflict) {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    commit("a", "defaults");
    ok("b", {"get-latest"});
    put("b", "readme.txt", "b readme\n");
    put("a", "readme.txt", "a readme\n");
    commit("a", "readme");

    std::string got = ok("b", {"get-latest"});
    EXPECT_NE(got.find("Keeping local file readme.txt, which was never committed"), std::string::npos) << got;
    EXPECT_EQ(text("b", "readme.txt"), "b readme\n");
    // B's file rests on no revision: an add of B's own, in conflict with A's.
    std::string listed = conflicts("b");
    EXPECT_TRUE(has_line(listed, "   [+][!?] readme.txt")) << listed;
    commit_refused("b", "Cannot Shelve, readme.txt has conflicts that need to be resolved");
    ok("a", {"get-latest"});
    EXPECT_EQ(text("a", "readme.txt"), "a readme\n");

    // Taking A's file leaves B nothing to commit.
    ok("b", {"conflict-resolve", "-keep", "theirs", "readme.txt"});
    EXPECT_EQ(text("b", "readme.txt"), "a readme\n");
    ASSERT_NO_FATAL_FAILURE(expect_no_changes("b"));
}

// Every workspace of an empty project starts with the default .kiv_ignore.
// The one that nobody touched takes the team's committed file; one with the
// user's own line in it is kept, as a conflict.
TEST_F(Conflict_Again, TheDefaultIgnoreFileTakesTheCommittedOneAndAnEditedOneIsKept) {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    ASSERT_NO_FATAL_FAILURE(init("c"));
    const std::string fresh = text("b", ".kiv_ignore");
    ASSERT_FALSE(fresh.empty());
    ASSERT_EQ(text("c", ".kiv_ignore"), fresh);
    put("c", ".kiv_ignore", fresh + "*.mine\n");
    put("a", ".kiv_ignore", fresh + "*.tmp\n");
    commit("a", "team rules");

    std::string got = ok("b", {"get-latest"});
    EXPECT_EQ(got.find("Keeping local file"), std::string::npos) << got;
    EXPECT_EQ(text("b", ".kiv_ignore"), fresh + "*.tmp\n");
    EXPECT_SAME_FILES(files("b"), files("a"));
    ASSERT_NO_FATAL_FAILURE(expect_no_changes("b"));
    EXPECT_TRUE(has_line(conflicts("b"), "Workspace has no conflicts"));

    ok("c", {"get-latest"});
    EXPECT_EQ(text("c", ".kiv_ignore"), fresh + "*.mine\n");
    EXPECT_EQ(text("c", ".kiv_config"), text("a", ".kiv_config"));
    // C's file rests on no revision (the program wrote it, no get did): C's add, in conflict with A's.
    std::string listed = conflicts("c");
    EXPECT_TRUE(has_line(listed, "   [+][!?] .kiv_ignore")) << listed;
    commit_refused("c", "has conflicts that need to be resolved");
}

// Theirs makes the file the server's revision again: it leaves the
// changelist and a commit stores nothing; the next revision of it is then
// taken as for any file without local work.
TEST_F(Conflict_Again, KeepingTheirsLeavesNothingToCommit) {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    put("a", "big.bin", binary(300000, 1));
    commit("a", "first");
    ok("b", {"get-latest"});
    put("b", "big.bin", binary(300000, 2));
    commit("b", "b");
    put("a", "big.bin", binary(300000, 3));
    ok("a", {"get-latest"});
    ok("a", {"conflict-resolve", "-keep", "theirs", "big.bin"});
    EXPECT_EQ(text("a", "big.bin"), binary(300000, 2));

    std::string changes = ok("a", {"changes"});
    EXPECT_TRUE(has_line(changes, "No changes in workspace.")) << changes;
    EXPECT_TRUE(has_line(changes, "Current Changelist: 2 (Head: 2)")) << changes;
    std::string out = ok("a", {"commit", "-ws_cl", "1", "-message", "nothing"}, 1);
    EXPECT_EQ(out.find("Committed changelist"), std::string::npos) << out;
    EXPECT_TRUE(has_line(ok("b", {"changes"}), "Current Changelist: 2 (Head: 2)"));

    put("b", "big.bin", binary(300000, 4));
    commit("b", "b again");
    ok("a", {"get-latest"});
    EXPECT_EQ(text("a", "big.bin"), binary(300000, 4));
    ASSERT_NO_FATAL_FAILURE(expect_no_changes("a"));
    EXPECT_TRUE(has_line(conflicts("a"), "Workspace has no conflicts"));
}

}  // namespace
