// Round trips of a workspace between two branches through the built kiv:
// with gets, without them, and with edits on the way. Each file rests on
// the revision it was last written from, so nothing a get or a switch did
// is ever taken for the user's work, and nothing of one branch reaches the
// other unseen.
#include <gtest/gtest.h>

#include "kiv_workspaces.h"

namespace {

struct Branch_Round_Trip : Kiv_Workspaces {
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_server(root)); }
    void commit(const std::string &who, const std::string &message) {
        std::string out = ok(who, {"commit", "-ws_cl", "1", "-message", message});
        EXPECT_NE(out.find("Committed changelist "), std::string::npos) << who << "\n" << out;
    }
    void to(const std::string &who, const std::string &branch) {
        EXPECT_TRUE(has_line(ok(who, {"switch-branch", "-project", "alpha", "-branch", branch}),
                             "Switched branch. Current branch alpha:" + branch));
    }
    void remove(const std::string &who, const std::string &path) { ASSERT_TRUE(delete_file(ws(who) + path)) << path; }
    // The commit was refused naming the file as one to get first.
    static bool refused_naming(const std::string &out, const std::string &path) {
        for (const std::string &line : split_lines(out))
            if ((line.starts_with("Files with a newer version: ") ||
                 line.starts_with("Files changed over other bytes: ")) &&
                line.find(path) != std::string::npos)
                return out.find("Committed changelist") == std::string::npos;
        return false;
    }
    void expect_no_changes(const std::string &who) {
        std::string out = ok(who, {"changes"});
        EXPECT_TRUE(has_line(out, "No changes in workspace.")) << who << "\n" << out;
    }
    // A workspace that never saw either branch, at the branch's head.
    Workspace_Files fresh(const std::string &who, const std::string &branch) {
        ok(who, {"switch-branch", "-project", "alpha", "-branch", branch});
        ok(who, {"get-latest"});
        return files(who);
    }
    // dev@1 holds the files below; feat is made from it. On feat A deletes
    // art/tex.bin and shared.txt and edits feat_edit.txt; on dev A then edits
    // shared.txt (a file dev changed since feat began, which feat deleted)
    // and notes.txt (which feat never touched).
    void two_branches() {
        ASSERT_NO_FATAL_FAILURE(init("a"));
        ASSERT_NO_FATAL_FAILURE(init("b"));
        put("a", "art/tex.bin", binary(20000, 1));
        put("a", "art/keep.bin", binary(20000, 2));
        put("a", "shared.txt", "shared\n");
        put("a", "feat_edit.txt", "dev line\n");
        put("a", "other.txt", "other\n");
        put("a", "notes.txt", "notes\n");
        commit("a", "dev");
        ok("a", {"branch-add", "-project", "alpha", "-name", "feat", "-cl", "1"});
        ok("b", {"get-latest"});
        to("a", "feat");
        ok("a", {"get-latest"});
        remove("a", "art/tex.bin");
        remove("a", "shared.txt");
        put("a", "feat_edit.txt", "dev line\nfeat line\n");
        commit("a", "feat");
        to("a", "dev");
        ok("a", {"get-latest"});
        put("a", "shared.txt", "shared\ndev changed\n");
        put("a", "notes.txt", "notes\ndev's later line\n");
        commit("a", "dev again");
    }
};

// B goes to feat and back with a get on each side: back on dev every file is
// dev's again, none of them B's change, a file feat deleted comes back
// without a conflict, and B's next commit carries its own edit alone.
TEST_F(Branch_Round_Trip, AFileAGetRemovedOnTheOtherBranchComesBackAndIsNoDeleteOfTheUsers) {
    ASSERT_NO_FATAL_FAILURE(two_branches());
    to("b", "feat");
    ok("b", {"get-latest"});
    EXPECT_FALSE(file_exists(ws("b") + "art/tex.bin"));
    to("b", "dev");
    std::string got = ok("b", {"get-latest"});
    EXPECT_EQ(got.find("onflict"), std::string::npos) << got;
    EXPECT_EQ(got.find("Keeping local"), std::string::npos) << got;
    EXPECT_EQ(file_text(ws("b") + "shared.txt"), "shared\ndev changed\n");
    EXPECT_SAME_FILES(files("b"), files("a"));
    ASSERT_NO_FATAL_FAILURE(expect_no_changes("b"));

    put("b", "other.txt", "other\nb's edit\n");
    std::string committed = ok("b", {"commit", "-ws_cl", "1", "-message", "b's edit"});
    EXPECT_NE(committed.find("Committed changelist "), std::string::npos) << committed;
    ASSERT_NO_FATAL_FAILURE(init("c"));
    const Workspace_Files dev = fresh("c", "dev");
    EXPECT_EQ(dev.count("art/tex.bin"), 1u);
    EXPECT_EQ(file_text(ws("c") + "shared.txt"), "shared\ndev changed\n");
    EXPECT_EQ(file_text(ws("c") + "other.txt"), "other\nb's edit\n");
    EXPECT_SAME_FILES(files("b"), dev);
}

// Two switches without a get in between leave B exactly where it was: no
// change of B's, its commit of one edit carries that edit alone, and a
// teammate's later edit of a file B never touched comes in as it is.
TEST_F(Branch_Round_Trip, TwoSwitchesWithoutAGetLeaveTheWorkspaceAsItWas) {
    ASSERT_NO_FATAL_FAILURE(two_branches());
    ok("b", {"get-latest"});
    const Workspace_Files before = files("b");
    to("b", "feat");
    // On feat, B's files of a later dev changelist rest on revisions feat
    // does not hold: named as what a get replaces, no change of B's.
    std::string on_feat = ok("b", {"changes"});
    EXPECT_NE(on_feat.find("which a get replaces:\n   notes.txt\n   shared.txt\n"), std::string::npos) << on_feat;
    EXPECT_TRUE(has_line(on_feat, "No changes in workspace.")) << on_feat;
    // Back on dev, the workspace is at the changelist it left dev at.
    to("b", "dev");
    std::string back = ok("b", {"changes"});
    EXPECT_TRUE(has_line(back, "No changes in workspace.")) << back;
    EXPECT_TRUE(has_line(back, "Current Changelist: 3 (Head: 3)")) << back;
    EXPECT_EQ(back.find("which a get replaces"), std::string::npos) << back;
    EXPECT_SAME_FILES(files("b"), before);

    put("a", "art/keep.bin", binary(20000, 7));
    commit("a", "a's edit");
    put("b", "other.txt", "other\nb's edit\n");
    commit("b", "b's edit");
    std::string got = ok("b", {"get-latest"});
    EXPECT_EQ(got.find("onflict"), std::string::npos) << got;
    EXPECT_EQ(file_text(ws("b") + "art/keep.bin"), binary(20000, 7));
    ok("a", {"get-latest"});
    EXPECT_SAME_FILES(files("a"), files("b"));
    ASSERT_NO_FATAL_FAILURE(expect_no_changes("b"));
}

// An edit made on dev before a switch to feat is an edit of dev's bytes:
// feat never receives it as a whole file. Its commit on feat is refused
// until a get meets it; the get keeps it with a conflict whose base is
// dev's revision it was made on, and theirs gives feat's file back.
TEST_F(Branch_Round_Trip, AnEditCarriedOverASwitchIsMergedAgainstTheRevisionItWasMadeOn) {
    ASSERT_NO_FATAL_FAILURE(two_branches());
    ok("b", {"get-latest"});
    put("b", "feat_edit.txt", "dev line\nb's dev edit\n");
    to("b", "feat");
    std::string refused = ok("b", {"commit", "-ws_cl", "1", "-message", "carried"}, 1);
    EXPECT_TRUE(refused_naming(refused, "feat_edit.txt")) << refused;

    std::string got = ok("b", {"get-latest"});
    EXPECT_NE(got.find("Adding conflict for "), std::string::npos) << got;
    // The base is dev's first changelist, which the edit was made on.
    EXPECT_NE(got.find("Base: [cl:1#1]"), std::string::npos) << got;
    EXPECT_EQ(file_text(ws("b") + "feat_edit.txt"), "dev line\nb's dev edit\n");
    ok("b", {"conflict-resolve", "-keep", "theirs", "feat_edit.txt"});
    EXPECT_EQ(file_text(ws("b") + "feat_edit.txt"), "dev line\nfeat line\n");
    ASSERT_NO_FATAL_FAILURE(expect_no_changes("b"));
    // The edit is kept where the resolve said.
    EXPECT_FALSE(workspace_files(ws("b") + ".kiv/reverted/").empty());
}

// A file holding dev's later bytes on feat, renamed by the user, is no file
// of feat's with dev's content: the commit waits for a get, and feat's own
// revision of it is never deleted unseen.
TEST_F(Branch_Round_Trip, ARenameOfAFileHoldingTheOtherBranchsBytesWaitsForAGet) {
    ASSERT_NO_FATAL_FAILURE(two_branches());
    ok("b", {"get-latest"});
    to("b", "feat");
    ASSERT_TRUE(move_file(ws("b") + "notes.txt", ws("b") + "renamed.txt", false));
    std::string refused = ok("b", {"commit", "-ws_cl", "1", "-message", "renamed"}, 1);
    EXPECT_TRUE(refused_naming(refused, "notes.txt")) << refused;
    ASSERT_NO_FATAL_FAILURE(init("c"));
    const Workspace_Files feat = fresh("c", "feat");
    EXPECT_EQ(file_text(ws("c") + "notes.txt"), "notes\n");
    EXPECT_EQ(feat.count("renamed.txt"), 0u);
}

// On feat B moves a file into a folder that only dev's bytes put there: a
// commit then would leave feat holding the file under no folder, and every
// get of feat would fail for the team. It waits for a get, which makes the
// folder B's own, and feat stays one that any workspace gets.
TEST_F(Branch_Round_Trip, AFileMovedIntoTheOtherBranchsFolderWaitsForAGetAndTheBranchStaysWhole) {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    ASSERT_NO_FATAL_FAILURE(init("c"));
    put("a", "readme.txt", "readme\n");
    put("a", "move.txt", "moved by b\n");
    commit("a", "dev");
    ok("a", {"branch-add", "-project", "alpha", "-name", "feat", "-cl", "1"});
    put("a", "new/x.txt", "dev's folder\n");
    commit("a", "dev's folder");
    ok("b", {"get-latest"});
    to("b", "feat");
    ASSERT_TRUE(move_file(ws("b") + "move.txt", ws("b") + "new/moved.txt", false));

    std::string refused = ok("b", {"commit", "-ws_cl", "1", "-message", "too soon"}, 1);
    EXPECT_TRUE(refused_naming(refused, "new/")) << refused;
    to("c", "feat");
    ok("c", {"get-latest"});

    ok("b", {"get-latest"});
    EXPECT_FALSE(file_exists(ws("b") + "new/x.txt"));
    commit("b", "moved");
    Kiv_Run got = kiv("c", {"get-latest"});
    EXPECT_EQ(got.result.exit_code, 0) << got.out << got.err;
    EXPECT_EQ(file_text(ws("c") + "new/moved.txt"), "moved by b\n");
    EXPECT_FALSE(file_exists(ws("c") + "move.txt"));
    EXPECT_FALSE(file_exists(ws("c") + "new/x.txt"));
    EXPECT_SAME_FILES(files("c"), files("b"));
    expect_no_changes("b");
}

// B's edit meets a conflict on feat, goes with B to dev and is reverted
// there: back on feat the conflict, which stood for that edit, is gone, and
// the file is no change of B's.
TEST_F(Branch_Round_Trip, AConflictWhoseEditWasRevertedOnTheOtherBranchIsGoneOnReturning) {
    ASSERT_NO_FATAL_FAILURE(two_branches());
    to("b", "feat");
    ok("b", {"get-latest"});
    to("a", "feat");
    ok("a", {"get-latest"});
    put("a", "feat_edit.txt", "dev line\nfeat line\na's second line\n");
    commit("a", "feat, again");
    put("b", "feat_edit.txt", "b's edit\n");
    ok("b", {"get-latest"});
    ASSERT_TRUE(has_line(ok("b", {"conflict-list"}), "   [*][!?] feat_edit.txt"));

    to("b", "dev");
    const std::string reverted = ok("b", {"revert", "-ws_cl", "all"});
    EXPECT_NE(reverted.find("Kept a copy of feat_edit.txt in "), std::string::npos) << reverted;
    to("b", "feat");
    const std::string listed = ok("b", {"conflict-list"});
    EXPECT_TRUE(has_line(listed, "Workspace has no conflicts")) << listed;
    const std::string changes = ok("b", {"changes"});
    EXPECT_EQ(changes.find("] feat_edit.txt"), std::string::npos) << changes;
    ok("b", {"get-latest"});
    EXPECT_EQ(file_text(ws("b") + "feat_edit.txt"), "dev line\nfeat line\na's second line\n");
    expect_no_changes("b");
}

// The same for a delete of B's that met A's edit on feat: committed on dev,
// it is nothing of B's on feat any more. Its conflict is shown, never hidden,
// and the get that brings feat's file settles it.
TEST_F(Branch_Round_Trip, AConflictOnADeleteCommittedOnTheOtherBranchIsGoneOnReturning) {
    ASSERT_NO_FATAL_FAILURE(two_branches());
    to("b", "feat");
    ok("b", {"get-latest"});
    to("a", "feat");
    ok("a", {"get-latest"});
    put("a", "other.txt", "other\na's line on feat\n");
    commit("a", "feat, again");
    remove("b", "other.txt");
    ok("b", {"get-latest"});
    ASSERT_TRUE(has_line(ok("b", {"conflict-list"}), "   [-][!?] other.txt"));

    to("b", "dev");
    ok("b", {"get-latest"});
    commit("b", "other goes on dev");
    to("b", "feat");
    std::string listed = ok("b", {"conflict-list"});
    EXPECT_TRUE(has_line(listed, "   [!?] other.txt")) << listed;
    ok("b", {"get-latest"});
    EXPECT_EQ(file_text(ws("b") + "other.txt"), "other\na's line on feat\n");
    listed = ok("b", {"conflict-list"});
    EXPECT_TRUE(has_line(listed, "Workspace has no conflicts")) << listed;
    expect_no_changes("b");
}

}  // namespace
