// A file and a folder of one name between two users' workspaces, through the
// built kiv: the second of them to be committed is refused, naming the path,
// and a get that meets a local entry of the other kind at an incoming name
// keeps it, says why and leaves a conflict to resolve.
#include <gtest/gtest.h>
#include <set>

#include "kiv_workspaces.h"

namespace {

struct Same_Name : Kiv_Workspaces {
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_server(root)); }
    void commit(const std::string &who, const std::string &message) {
        std::string out = ok(who, {"commit", "-ws_cl", "1", "-message", message});
        EXPECT_NE(out.find("Committed changelist "), std::string::npos) << who << "\n" << out;
    }
    std::string text(const std::string &who, const std::string &path) { return file_text(ws(who) + path); }

    // A commits one kind under a name, B (not at A's changelist yet) the
    // other: B's commit is refused with the path named, nothing of it
    // reaches the server, and A's gets go on working.
    void second_kind_refused(const std::string &a_path, const std::string &b_path, const std::string &refusal) {
        ASSERT_NO_FATAL_FAILURE(init("a"));
        ASSERT_NO_FATAL_FAILURE(init("b"));
        commit("a", "start");
        ok("b", {"get-latest"});
        put("a", a_path, "from a\n");
        commit("a", "a's");
        const Workspace_Files a_files = files("a");

        put("b", b_path, "from b\n");
        std::string refused = ok("b", {"commit", "-ws_cl", "1", "-message", "b's"}, 1);
        EXPECT_TRUE(has_line(refused,
                             "Cannot commit changelist 1. Some assets have a newer version, need to update to latest "
                             "before being able to commit"))
            << refused;
        EXPECT_TRUE(has_line(refused, refusal)) << refused;
        EXPECT_EQ(refused.find("Committed changelist "), std::string::npos) << refused;
        EXPECT_EQ(text("b", b_path), "from b\n");
        for (int i = 0; i < 2; i++) {
            std::string got = ok("a", {"get-latest"});
            EXPECT_EQ(got.find("Failed"), std::string::npos) << got;
        }
        EXPECT_SAME_FILES(files("a"), a_files);

        // B's get keeps B's work where A's arrives, as a conflict (which
        // fails no get); kept as ours, B's next commit replaces A's entry,
        // and A gets it.
        std::string kept = ok("b", {"get-latest"});
        EXPECT_NE(kept.find("which was never committed, where the "), std::string::npos) << kept;
        EXPECT_EQ(kept.find("changed while the get ran"), std::string::npos) << kept;
        EXPECT_EQ(text("b", b_path), "from b\n");
        ok("b", {"conflict-resolve", "-keep", "ours", a_path.ends_with(".txt") ? a_path.substr(0, 3) : a_path});
        ok("b", {"get-latest"});
        EXPECT_EQ(text("b", b_path), "from b\n");
        commit("b", "b's");
        ok("a", {"get-latest"});
        EXPECT_SAME_FILES(files("a"), files("b"));
        EXPECT_EQ(text("a", b_path), "from b\n");
    }
};

TEST_F(Same_Name, AFolderOverAFileOfItsNameIsRefusedNamingThePath) {
    second_kind_refused("zz", "zz/in.txt", "Cannot add zz/, the latest changelist holds zz as a file");
}

TEST_F(Same_Name, AFileOverAFolderOfItsNameIsRefusedNamingThePath) {
    second_kind_refused("yy/in.txt", "yy", "Cannot add yy, the latest changelist holds yy/ as a folder");
}

// B replaces a folder by a file of its name while A adds a file to that
// folder: B's commit, which deletes only the files B had, is refused naming
// A's, and nothing of it reaches the server (which would hold both).
TEST_F(Same_Name, AFolderSwappedForAFileIsRefusedWhileTheHeadHoldsATeammatesFileInIt) {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    put("a", "dir/d1.txt", "d1\n");
    commit("a", "start");
    ok("b", {"get-latest"});
    put("a", "dir/new.txt", "a's new file\n");
    commit("a", "a's");
    const Workspace_Files a_files = files("a");

    ASSERT_TRUE(delete_directory_recursive(ws("b") + "dir"));
    put("b", "dir", "b's file\n");
    const std::string refused = ok("b", {"commit", "-ws_cl", "1", "-message", "b's"}, 1);
    EXPECT_TRUE(has_line(refused, "Cannot add dir, the latest changelist holds dir/new.txt as a file")) << refused;
    EXPECT_EQ(refused.find("Committed changelist "), std::string::npos) << refused;
    EXPECT_EQ(text("b", "dir"), "b's file\n");
    ok("a", {"get-latest"});
    EXPECT_SAME_FILES(files("a"), a_files);
}

// B holds, never committed, a folder where A's file arrives and a file
// where A's folder arrives: B's get keeps every byte of B's, says why, and
// leaves a conflict on each, which a commit waits for (the gets themselves
// reach the changelist); then they go on. Ours
// keeps B's entry and B's commit replaces A's; theirs keeps B's entry aside
// under .kiv/reverted/ and writes A's.
TEST_F(Same_Name, ALocalEntryOfTheOtherKindAtAnIncomingNameIsKeptAsAConflictToResolve) {
    struct Case {
        const char *name;    // the name both use
        const char *a_path;  // A's, committed
        const char *b_path;  // B's, never committed
        const char *kept;    // the get's line
        const char *keep;    // B's choice
    };
    const Case cases[] = {
        {"fo", "fo", "fo/mine.txt",
         "Keeping local folder fo/, which was never committed, where the file fo arrived: it has a conflict to resolve",
         "ours"},
        {"ft", "ft", "ft/mine.txt",
         "Keeping local folder ft/, which was never committed, where the file ft arrived: it has a conflict to resolve",
         "theirs"},
        {"do", "do/in.txt", "do",
         "Keeping local file do, which was never committed, where the folder do/ arrived: it has a conflict to "
         "resolve",
         "ours"},
        {"dt", "dt/in.txt", "dt",
         "Keeping local file dt, which was never committed, where the folder dt/ arrived: it has a conflict to "
         "resolve",
         "theirs"},
    };
    // The name as the incoming asset has it: a folder's ends with "/".
    auto asset_of = [](const Case &k) { return std::string(k.a_path) == k.name ? k.name : std::string(k.name) + "/"; };
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    commit("a", "start");
    ok("b", {"get-latest"});
    for (const Case &k : cases) put("a", k.a_path, std::string("a's ") + k.name + "\n");
    put("a", "other.txt", "other\n");
    commit("a", "a's");
    for (const Case &k : cases) put("b", k.b_path, std::string("b's ") + k.name + "\n");

    for (int i = 0; i < 2; i++) {
        std::string got = ok("b", {"get-latest"});
        for (const Case &k : cases) EXPECT_TRUE(has_line(got, k.kept)) << got;
        EXPECT_EQ(got.find("changed while the get ran"), std::string::npos) << got;
        EXPECT_EQ(got.find("couldn't"), std::string::npos) << got;
        for (const Case &k : cases) EXPECT_EQ(text("b", k.b_path), std::string("b's ") + k.name + "\n");
    }
    std::string listed = ok("b", {"conflict-list"});
    for (const Case &k : cases) EXPECT_TRUE(has_line(listed, "   [!?] " + asset_of(k))) << listed;

    for (const Case &k : cases) {
        const std::string asset = asset_of(k);
        std::string resolved = ok("b", {"conflict-resolve", "-keep", k.keep, asset});
        EXPECT_TRUE(has_line(resolved, asset + " is now resolved (" + k.keep + ")")) << resolved;
    }
    std::string got = ok("b", {"get-latest"});
    EXPECT_EQ(got.find("Keeping local"), std::string::npos) << got;
    const Workspace_Files kept_aside = workspace_files(ws("b") + ".kiv/reverted/");
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const bool ours = std::string(k.keep) == "ours";
        EXPECT_EQ(text("b", ours ? k.b_path : k.a_path), std::string(ours ? "b's " : "a's ") + k.name + "\n");
        if (ours) continue;
        s64 found = 0;
        for (const auto &[path, bytes] : kept_aside)
            if (path.ends_with(std::string("/") + k.b_path) && bytes == std::string("b's ") + k.name + "\n") found++;
        EXPECT_EQ(found, 1) << listing(kept_aside);
    }
    EXPECT_EQ(text("b", "other.txt"), "other\n");

    // B's choices are B's commit: A's entries that B kept ours over go.
    commit("b", "b's");
    ok("a", {"get-latest"});
    EXPECT_SAME_FILES(files("a"), files("b"));
    std::string changes = ok("b", {"changes"});
    EXPECT_TRUE(has_line(changes, "No changes in workspace.")) << changes;
}

// Files and folders that trade places, between a user's work and a
// teammate's commit, each case in a folder of its own: B's get exits 0 and
// reaches the changelist; a conflict names each place where B's work holds
// off an entry of A's (and only there); what B never touched arrives as the
// changelist has it and is never listed as B's.
TEST_F(Same_Name, FilesAndFoldersTradingPlacesKeepEveryonesWorkAndNameEachClash) {
    using Work = void (*)(Same_Name &, const std::string &);
    struct Case {
        const char *at;  // the case's folder, holding f.bin, dir/d1.txt and dir/d2.txt at first
        Work b_work, a_work;
        Array<std::string> conflicts;                // as conflict-list names them
        Array<std::string> changes;                  // lines of B's changes
        std::map<std::string, std::string> b_holds;  // after the get, "" for nothing there
    };
    static auto folder_for_file = [](Same_Name &t, const std::string &who, const std::string &dir) {
        EXPECT_TRUE(delete_directory_recursive(t.ws(who) + dir + "/dir"));
        t.put(who, dir + "/dir", who + "'s file\n");
    };
    const Case cases[] = {
        // B swapped a file A never changed for a folder: B's delete and add, nothing to bring.
        {"s1",
         [](Same_Name &t, const std::string &d) {
             EXPECT_TRUE(delete_file(t.ws("b") + d + "/f.bin"));
             t.put("b", d + "/f.bin/inner.txt", "b's inner\n");
         },
         [](Same_Name &, const std::string &) {},
         {},
         {"   [-] s1/f.bin", "   [+] s1/f.bin/inner.txt"},
         {{"s1/f.bin/inner.txt", "b's inner\n"}}},
        // A swapped a folder for a file; B only deleted a file of it: the file arrives.
        {"s2",
         [](Same_Name &t, const std::string &d) { EXPECT_TRUE(delete_file(t.ws("b") + d + "/dir/d1.txt")); },
         [](Same_Name &t, const std::string &d) { folder_for_file(t, "a", d); },
         {},
         {},
         {{"s2/dir", "a's file\n"}, {"s2/dir/d2.txt", ""}}},
        // A swapped a folder for a file; B edited a file of it: the folder stays
        // for it, the edit meets A's delete, A's file meets the folder.
        {"s3",
         [](Same_Name &t, const std::string &d) { t.put("b", d + "/dir/d2.txt", "b's edit\n"); },
         [](Same_Name &t, const std::string &d) { folder_for_file(t, "a", d); },
         {"s3/dir", "s3/dir/d2.txt"},
         {"   [*][!?] s3/dir/d2.txt"},
         {{"s3/dir/d2.txt", "b's edit\n"}, {"s3/dir/d1.txt", ""}}},
        // B swapped a folder for a file; A edited files of it: each edit meets B's file.
        {"s4",
         [](Same_Name &t, const std::string &d) { folder_for_file(t, "b", d); },
         [](Same_Name &t, const std::string &d) {
             t.put("a", d + "/dir/d1.txt", "a's d1\n");
             t.put("a", d + "/dir/d2.txt", "a's d2\n");
         },
         {"s4/dir/d1.txt", "s4/dir/d2.txt"},
         {"   [+] s4/dir"},
         {{"s4/dir", "b's file\n"}}},
    };
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    for (const Case &k : cases) {
        put("a", std::string(k.at) + "/f.bin", "f\n");
        put("a", std::string(k.at) + "/dir/d1.txt", "d1\n");
        put("a", std::string(k.at) + "/dir/d2.txt", "d2\n");
    }
    commit("a", "start");
    ok("b", {"get-latest"});
    for (const Case &k : cases) k.b_work(*this, k.at);
    for (const Case &k : cases) k.a_work(*this, k.at);
    commit("a", "a's");

    const std::string got = ok("b", {"get-latest"});
    EXPECT_NE(got.find("Get 2 succeeded"), std::string::npos) << got;
    EXPECT_EQ(got.find("changed while the get ran"), std::string::npos) << got;
    const std::string listed = ok("b", {"conflict-list"});
    const std::string changes = ok("b", {"changes"});
    size_t conflicts = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.at);
        conflicts += k.conflicts.size();
        for (const std::string &path : k.conflicts)
            EXPECT_NE(listed.find("[!?] " + path + "\n"), std::string::npos) << path << "\n" << listed;
        for (const std::string &line : k.changes) EXPECT_TRUE(has_line(changes, line)) << line << "\n" << changes;
        for (const auto &[path, bytes] : k.b_holds)
            EXPECT_EQ(file_exists(ws("b") + path) ? text("b", path) : std::string(), bytes) << path;
        // What B never touched is no change of B's.
        for (const char *untouched : {"/f.bin", "/dir/d1.txt", "/dir/d2.txt", "/dir"}) {
            const std::string path = k.at + std::string(untouched);
            bool named = false;
            for (const std::string &line : k.changes)
                named |= line.ends_with(" " + path) || line.find(" " + path + "/") != std::string::npos;
            if (!named)
                for (const char *mark : {"[+] ", "[-] ", "[*] "})
                    EXPECT_FALSE(has_line(changes, "   " + std::string(mark) + path)) << path << "\n" << changes;
        }
    }
    size_t listed_open = 0;
    for (size_t at = listed.find("[!?]"); at != std::string::npos; at = listed.find("[!?]", at + 1)) listed_open++;
    EXPECT_EQ(listed_open, conflicts) << listed;
}

// A revert takes back a file the user replaced by a folder, and a folder
// replaced by a file: what the user made is kept under .kiv/reverted/ first,
// then the committed entries come back in its place, and the revert exits 0.
TEST_F(Same_Name, ARevertTakesBackAFileAndAFolderThatTradedPlaces) {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    put("a", "art/a3.bin", "a3\n");
    put("a", "lvl/l1.dat", "l1\n");
    put("a", "lvl/l2.dat", "l2\n");
    commit("a", "start");
    const Workspace_Files committed = files("a");
    ASSERT_TRUE(delete_file(ws("a") + "art/a3.bin"));
    put("a", "art/a3.bin/inner1.txt", "the user's inner\n");
    ASSERT_TRUE(delete_directory_recursive(ws("a") + "lvl"));
    put("a", "lvl", "the user's lvl\n");

    const std::string reverted = ok("a", {"revert", "-ws_cl", "all"});
    EXPECT_EQ(reverted.find("Failed"), std::string::npos) << reverted;
    EXPECT_SAME_FILES(files("a"), committed);
    std::multiset<std::string> kept;
    for (const auto &[path, bytes] : workspace_files(ws("a") + ".kiv/reverted/")) kept.insert(bytes);
    EXPECT_EQ(kept.count("the user's inner\n"), 1u) << reverted;
    EXPECT_EQ(kept.count("the user's lvl\n"), 1u) << reverted;
    EXPECT_TRUE(has_line(ok("a", {"changes"}), "No changes in workspace."));
}

// B's new folder sw/ meets A's file sw, and the team settles the clash in
// B's way (A replaces the file by a folder sw/ of files): the conflict on
// the file the branch no longer holds goes with B's next get, so theirs
// cannot bring the dead file back over the team's folder, and B's next
// commit leaves the team's folder as it is.
TEST_F(Same_Name, AClashTheTeamSettledLeavesNoConflictThatUndoesIt) {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    put("a", "f.txt", "f\n");
    commit("a", "start");
    ok("b", {"get-latest"});
    put("b", "sw/in.txt", "b's in\n");
    put("a", "sw", "a's file\n");
    commit("a", "a's file");
    ok("b", {"get-latest"});
    ASSERT_NE(ok("b", {"conflict-list"}).find("[!?] sw\n"), std::string::npos);
    ASSERT_TRUE(delete_file(ws("a") + "sw"));
    put("a", "sw/in.txt", "a's in\n");
    put("a", "sw/more.txt", "a's more\n");
    commit("a", "a's folder");

    ok("b", {"get-latest"});
    const std::string listed = ok("b", {"conflict-list"});
    EXPECT_EQ(listed.find(" sw\n"), std::string::npos) << listed;
    const std::string resolved = ok("b", {"conflict-resolve", "-keep", "theirs"});
    EXPECT_EQ(resolved.find("Failed"), std::string::npos) << resolved;
    EXPECT_EQ(text("b", "sw/in.txt"), "a's in\n") << resolved;
    EXPECT_EQ(text("b", "sw/more.txt"), "a's more\n") << resolved;
    std::multiset<std::string> kept;
    for (const auto &[path, bytes] : workspace_files(ws("b") + ".kiv/reverted/")) kept.insert(bytes);
    EXPECT_EQ(kept, std::multiset<std::string>{"b's in\n"}) << resolved;

    put("b", "f.txt", "b's f\n");
    commit("b", "b's");
    ok("a", {"get-latest"});
    EXPECT_SAME_FILES(files("a"), files("b"));
    EXPECT_EQ(text("a", "sw/more.txt"), "a's more\n");
}

// Theirs over a conflict where a file and a folder meet writes the
// teammate's side at once (no get needed) and moves B's side whole under
// .kiv/reverted/: f, a teammate's file where B's tracked folder holds B's
// edit; g, as f but B took the folder out after the get (as a resolve cut
// short after moving it aside leaves it); d, a teammate's folder where B
// edited the tracked file (theirs is its deletion, and the teammate's
// folder arrives with it).
TEST_F(Same_Name, TheirsWhereAFileAndAFolderMeetWritesTheTeammatesSideAndKeepsTheUsersAside) {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    put("a", "f/dir/d1.txt", "d1\n");
    put("a", "f/dir/d2.txt", "d2\n");
    put("a", "g/dir/d1.txt", "d1\n");
    put("a", "d/dir", "dir\n");
    commit("a", "start");
    ok("b", {"get-latest"});
    put("b", "f/dir/d2.txt", "b's edit of d2\n");
    put("b", "g/dir/d1.txt", "b's edit of g's d1\n");
    put("b", "d/dir", "b's edit of dir\n");
    ASSERT_TRUE(delete_directory_recursive(ws("a") + "f/dir"));
    put("a", "f/dir", "a's file\n");
    ASSERT_TRUE(delete_directory_recursive(ws("a") + "g/dir"));
    put("a", "g/dir", "a's g file\n");
    ASSERT_TRUE(delete_file(ws("a") + "d/dir"));
    put("a", "d/dir/in.txt", "a's in\n");
    commit("a", "a's");

    const std::string got = ok("b", {"get-latest"});
    EXPECT_NE(got.find("Get 2 succeeded"), std::string::npos) << got;
    const std::string listed = ok("b", {"conflict-list"});
    for (const char *path : {"f/dir", "f/dir/d2.txt", "g/dir", "d/dir"})
        EXPECT_NE(listed.find("[!?] " + std::string(path) + "\n"), std::string::npos) << path << "\n" << listed;
    ASSERT_TRUE(delete_directory_recursive(ws("b") + "g/dir"));

    const std::string resolved = ok("b", {"conflict-resolve", "-keep", "theirs"});
    EXPECT_EQ(resolved.find("Failed"), std::string::npos) << resolved;
    auto holds = [&](const std::string &path) { return file_exists(ws("b") + path) ? text("b", path) : "(none)"; };
    EXPECT_EQ(holds("f/dir"), "a's file\n") << resolved;
    EXPECT_EQ(holds("g/dir"), "a's g file\n") << resolved;
    EXPECT_EQ(holds("d/dir/in.txt"), "a's in\n") << resolved;
    std::multiset<std::string> kept;
    for (const auto &[path, bytes] : workspace_files(ws("b") + ".kiv/reverted/")) kept.insert(bytes);
    for (const char *bytes : {"b's edit of d2\n", "b's edit of dir\n"})
        EXPECT_EQ(kept.count(bytes), 1u) << bytes << resolved;
    const std::string changes = ok("b", {"changes"});
    EXPECT_FALSE(has_line(changes, "   [*] f/dir")) << changes;
    EXPECT_FALSE(has_line(changes, "   [*] g/dir")) << changes;
    EXPECT_TRUE(has_line(changes, "No changes in workspace.")) << changes;

    // Nothing is left to hold off, and nothing to bring.
    const std::string again = ok("b", {"get-latest"});
    EXPECT_EQ(again.find("Keeping local"), std::string::npos) << again;
    EXPECT_EQ(again.find("conflict"), std::string::npos) << again;
    EXPECT_SAME_FILES(files("b"), files("a"));
    EXPECT_TRUE(has_line(ok("b", {"changes"}), "No changes in workspace."));
}

// A conflict on a teammate's file that B's folder holds off stands for B's
// work in that folder: a get of a changelist without the file leaves it
// nothing to stand for, and it goes. After a revert took B's folder out it
// is still shown (theirs would write A's file), and the next get brings the
// file and settles it; nothing of it is B's.
TEST_F(Same_Name, AConflictOnATeammatesEntryGoesOnceNothingOfTheUsersHoldsItOff) {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    put("a", "base.txt", "base\n");
    commit("a", "start");
    ok("b", {"get-latest"});
    put("a", "old", "a's old\n");
    commit("a", "a's");
    put("b", "old/mine.txt", "b's mine\n");
    const std::string held = "   [!?] old";

    std::string got = ok("b", {"get-latest"});
    EXPECT_TRUE(has_line(ok("b", {"conflict-list"}), held)) << got;
    got = ok("b", {"get", "-cl", "1"});
    EXPECT_NE(got.find("Get 1 succeeded"), std::string::npos) << got;
    std::string listed = ok("b", {"conflict-list"});
    EXPECT_TRUE(has_line(listed, "Workspace has no conflicts")) << listed;
    EXPECT_EQ(text("b", "old/mine.txt"), "b's mine\n");

    // Arriving again, it meets B's folder again.
    ok("b", {"get-latest"});
    EXPECT_TRUE(has_line(ok("b", {"conflict-list"}), held));
    const std::string reverted = ok("b", {"revert", "-ws_cl", "all"});
    listed = ok("b", {"conflict-list"});
    EXPECT_TRUE(has_line(listed, held)) << reverted << listed;
    got = ok("b", {"get-latest"});
    EXPECT_EQ(got.find("Keeping local"), std::string::npos) << got;
    listed = ok("b", {"conflict-list"});
    EXPECT_TRUE(has_line(listed, "Workspace has no conflicts")) << got << listed;
    EXPECT_SAME_FILES(files("b"), files("a"));
    EXPECT_TRUE(has_line(ok("b", {"changes"}), "No changes in workspace."));
}

// A teammate goes on filling a folder that B made a file of: each file A
// adds there arrives as a conflict with no file of B's at its path. Theirs
// (t) moves B's file whole under .kiv/reverted/ and writes A's files, also
// one a folder deeper; ours (o) keeps B's file, and B's commit then replaces
// A's folder for the team.
TEST_F(Same_Name, TeammatesFilesArrivingBelowAUsersFileAreResolvedEitherWay) {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    for (const char *at : {"t", "o"}) put("a", std::string(at) + "/dir/d1.txt", "d1\n");
    commit("a", "start");
    ok("b", {"get-latest"});
    for (const char *at : {"t", "o"}) {
        ASSERT_TRUE(delete_directory_recursive(ws("b") + at + "/dir"));
        put("b", std::string(at) + "/dir", "b's " + std::string(at) + " file\n");
        put("a", std::string(at) + "/dir/new.txt", "a's new\n");
        put("a", std::string(at) + "/dir/Sub/deep.txt", "a's deep\n");
    }
    commit("a", "a's");
    const std::string got = ok("b", {"get-latest"});
    EXPECT_NE(got.find("Get 2 succeeded"), std::string::npos) << got;

    const std::string theirs =
        ok("b", {"conflict-resolve", "-keep", "theirs", "t/dir/new.txt", "t/dir/Sub/deep.txt", "t/dir/Sub/"});
    EXPECT_EQ(theirs.find("Failed"), std::string::npos) << theirs;
    auto holds = [&](const std::string &path) { return file_exists(ws("b") + path) ? text("b", path) : "(none)"; };
    EXPECT_EQ(holds("t/dir/new.txt"), "a's new\n") << theirs;
    EXPECT_EQ(holds("t/dir/Sub/deep.txt"), "a's deep\n") << theirs;
    std::multiset<std::string> kept;
    for (const auto &[path, bytes] : workspace_files(ws("b") + ".kiv/reverted/")) kept.insert(bytes);
    EXPECT_EQ(kept.count("b's t file\n"), 1u) << theirs;

    const std::string ours =
        ok("b", {"conflict-resolve", "-keep", "ours", "o/dir/new.txt", "o/dir/Sub/deep.txt", "o/dir/Sub/"});
    EXPECT_EQ(ours.find("Failed"), std::string::npos) << ours;
    EXPECT_EQ(holds("o/dir"), "b's o file\n") << ours;
    const std::string listed = ok("b", {"conflict-list"});
    EXPECT_EQ(listed.find("[!?]"), std::string::npos) << listed;

    // Nothing is held off any more: a get brings nothing, and B's commit
    // (t's delete of d1.txt, o's file over A's folder) reaches A whole.
    const std::string again = ok("b", {"get-latest"});
    EXPECT_EQ(again.find("conflict"), std::string::npos) << again;
    commit("b", "b's");
    ok("a", {"get-latest"});
    EXPECT_SAME_FILES(files("a"), files("b"));
    EXPECT_EQ(text("a", "o/dir"), "b's o file\n");
    EXPECT_EQ(text("a", "t/dir/Sub/deep.txt"), "a's deep\n");
    EXPECT_FALSE(file_exists(ws("a") + "t/dir/d1.txt"));
}

}  // namespace
