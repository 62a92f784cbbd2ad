// What a workspace must never take for its user's work, through the built
// kiv: the temporaries of a write that a kill cut short, the folders of a
// workspace made inside this one, and a tracked file that an ignore rule
// now matches. None of them is listed, committed or taken from the team.
#include <gtest/gtest.h>
#include <set>
#include <thread>

#include "kiv_workspaces.h"

namespace {

// The names below a folder that hold a temporary's ending.
Array<std::string> temporaries(const Workspace_Files &files) {
    Array<std::string> out;
    for (const auto &[name, bytes] : files)
        if (name.find(".tmp.") != std::string::npos) out.push_back(name);
    return out;
}

struct Own_Files : Kiv_Workspaces {
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_server(root + "server/"));
        ASSERT_NO_FATAL_FAILURE(init("a"));
        ASSERT_NO_FATAL_FAILURE(init("b"));
        // Each init on the empty project wrote its own default ignore file:
        // b takes a's.
        ASSERT_TRUE(delete_file(ws("b") + ".kiv_ignore"));
    }
    void commit(const std::string &who, const std::string &message, const std::string &says) {
        std::string out = ok(who, {"commit", "-ws_cl", "1", "-message", message});
        EXPECT_TRUE(has_line(out, says)) << out;
    }
    // Runs the command until it stops at the hold point, then kills it there.
    void killed_at(const std::string &who, const std::string &point, std::initializer_list<std::string_view> args,
                   Array<std::string> env = {}) {
        env.push_back("KIV_TEST_HOLD=" + point + ":" + root);
        Process p = kiv_start(Kiv_Run_Options{root + "app_" + who + "/", ws(who), "", std::move(env)}, args);
        Kiv_Run r;
        const std::string held = root + point + ".held";
        for (int waited = 0; waited < 60000 && !file_exists(held); waited += 5) {
            process_read_available(&p, &r.out, &r.err);
            ASSERT_EQ(process_poll(&p).type, Process_Result_Type::STILL_RUNNING) << r.out << r.err;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(file_exists(held)) << r.out << r.err;
        ASSERT_TRUE(process_kill(&p, true));
        process_wait(&p, &r.out, &r.err);
        ASSERT_TRUE(delete_file(held));
    }
};

TEST_F(Own_Files, TheTemporariesOfAGetAndAResolveKilledWhileWritingAreNeverTheUsersFiles) {
    const std::string first = binary(300000, 1), theirs = binary(300000, 2), mine = binary(300000, 3);
    put("a", "big.bin", first);
    put("a", "many/d1/f1.txt", "f1\n");
    put("a", "notes.txt", "notes\n");
    commit("a", "first", "Committed changelist 1");
    ok("b", {"get-latest"});
    put("a", "big.bin", theirs);
    put("a", "many/d1/f1.txt", "f1, again\n");
    commit("a", "second", "Committed changelist 2");

    // B's get is killed before the first file it wrote is in place. Its
    // downloads cannot be decoded ahead in .kiv/get/ (a disk of its own, and
    // full), so the copy is written beside the file, as on a disk too full
    // for both.
    ASSERT_NO_FATAL_FAILURE(
        killed_at("b", "get_file_replace", {"get-latest"}, {"KIV_TEST_FULL_FOLDER=" + ws("b") + ".kiv/get"}));
    ASSERT_FALSE(temporaries(files("b")).empty()) << listing(files("b"));
    put("b", "notes.txt", "notes of b\n");
    const std::string changes = ok("b", {"changes"});
    EXPECT_EQ(changes.find(".tmp."), std::string::npos) << changes;
    EXPECT_TRUE(has_line(changes, "   [*] notes.txt")) << changes;
    EXPECT_EQ(temporaries(files("b")), Array<std::string>{}) << "the command that met it removed it";

    // A resolve of theirs killed while it writes the file.
    ok("b", {"get-latest"});
    put("b", "big.bin", mine);
    put("a", "big.bin", first);
    commit("a", "third", "Committed changelist 3");
    ok("b", {"get-latest"});
    ASSERT_TRUE(has_line(ok("b", {"conflict-list"}), "   [*][!?] big.bin")) << ok("b", {"conflict-list"});
    ASSERT_NO_FATAL_FAILURE(
        killed_at("b", "workspace_copy_replace", {"conflict-resolve", "-keep", "theirs", "big.bin"}));
    ASSERT_FALSE(temporaries(files("b")).empty()) << listing(files("b"));
    const std::string after_kill = ok("b", {"changes"});
    EXPECT_EQ(after_kill.find(".tmp."), std::string::npos) << after_kill;
    EXPECT_TRUE(
        has_line(ok("b", {"conflict-resolve", "-keep", "theirs", "big.bin"}), "big.bin is now resolved (theirs)"));
    EXPECT_EQ(file_text(ws("b") + "big.bin"), first);
    const std::string resolved = ok("b", {"changes"});
    EXPECT_EQ(resolved.find(".tmp."), std::string::npos) << resolved;
    EXPECT_EQ(temporaries(files("b")), Array<std::string>{});

    // The commit takes b's work and nothing of the cut writes.
    commit("b", "b's notes", "Committed changelist 4");
    ok("a", {"get-latest"});
    EXPECT_EQ(temporaries(files("a")), Array<std::string>{});
    EXPECT_EQ(files("a"), files("b"));
}

// The same cut write, of a tracked file that B's local ignore rule hides:
// no scan walks there, yet the next command removes the temporary while the
// record still says whose it is; once B drops the rule it is no file of B's.
TEST_F(Own_Files, TheTemporaryOfACutWriteUnderAnIgnoreRuleIsGoneBeforeTheRuleIs) {
    put("a", "ign/big.bin", binary(300000, 1));
    put("a", "notes.txt", "notes\n");
    commit("a", "first", "Committed changelist 1");
    ok("b", {"get-latest"});
    const std::string rules = file_text(ws("b") + ".kiv_ignore");
    put("b", ".kiv_ignore", rules + "\nign/\n");
    put("a", "ign/big.bin", binary(300000, 2));
    commit("a", "second", "Committed changelist 2");

    ASSERT_NO_FATAL_FAILURE(
        killed_at("b", "get_file_replace", {"get-latest"}, {"KIV_TEST_FULL_FOLDER=" + ws("b") + ".kiv/get"}));
    ASSERT_FALSE(temporaries(files("b")).empty()) << listing(files("b"));
    EXPECT_EQ(ok("b", {"changes"}).find(".tmp."), std::string::npos);
    EXPECT_EQ(temporaries(files("b")), Array<std::string>{}) << "the command that settled the write removed it";

    put("b", ".kiv_ignore", rules);
    const std::string changes = ok("b", {"changes"});
    EXPECT_EQ(changes.find(".tmp."), std::string::npos) << changes;
    ok("b", {"get-latest"});
    EXPECT_SAME_FILES(files("b"), files("a"));
    EXPECT_TRUE(has_line(ok("b", {"changes"}), "No changes in workspace.")) << ok("b", {"changes"});
}

TEST_F(Own_Files, AFileNamedLikeATemporaryButNotOneIsTheUsersOwn) {
    // Not even named as ours ("<name>.tmp.<process id>.<counter>").
    const char *users[] = {"report.tmp.txt", "a.tmp.",    "a.tmp.12",   "a.tmp.12.",
                           "a.tmp.x.1",      ".tmp.12.3", "b.tmp.1.2.3"};
    for (const char *name : users) put("a", std::string("kept/") + name, "the user's\n");
    const std::string changes = ok("a", {"changes"});
    for (const char *name : users)
        EXPECT_TRUE(has_line(changes, std::string("   [+] kept/") + name)) << name << "\n" << changes;
}

// Named exactly as a temporary of ours, of a process gone or of one running,
// beside a tracked file or not: no write of this program left it (none was
// recorded), so it is the user's file, listed, committed and got like any
// other, and never deleted by a command or a get.
TEST_F(Own_Files, AUsersFileNamedAsATemporaryOfOursIsListedKeptAndCommitted) {
    Process gone;
    ASSERT_TRUE(process_start(&gone, {"true"}));
    const std::string dead = std::to_string(gone.pid);
    process_wait(&gone);
    const std::string running = std::to_string(get_process_id());
    put("a", "notes.txt", "notes\n");
    put("a", "docs/intro.md", "intro\n");
    commit("a", "first", "Committed changelist 1");
    ok("b", {"get-latest"});
    const std::string users[] = {
        "docs/report.tmp." + dead + ".3",       // beside no file of its start
        "level.tmp.2024.12",                    // a number no process has
        "notes.txt.tmp." + dead + ".0",         // beside a tracked file, its process gone
        "docs/intro.md.tmp." + running + ".1",  // its process running
    };
    for (const std::string &name : users) put("a", name, "the user's " + name + "\n");

    const std::string changes = ok("a", {"changes"});
    for (const std::string &name : users) EXPECT_TRUE(has_line(changes, "   [+] " + name)) << name << "\n" << changes;
    for (const std::string &name : users) EXPECT_TRUE(file_exists(ws("a") + name)) << name;
    // A teammate's get writes the tracked files beside them.
    put("b", "notes.txt", "notes of b\n");
    put("b", "docs/intro.md", "intro of b\n");
    commit("b", "b's", "Committed changelist 2");
    ok("a", {"get-latest"});
    EXPECT_EQ(file_text(ws("a") + "notes.txt"), "notes of b\n");
    for (const std::string &name : users) EXPECT_EQ(file_text(ws("a") + name), "the user's " + name + "\n") << name;

    commit("a", "a's files", "Committed changelist 3");
    ok("b", {"get-latest"});
    for (const std::string &name : users) EXPECT_EQ(file_text(ws("b") + name), "the user's " + name + "\n") << name;
    EXPECT_EQ(files("a"), files("b"));
}

TEST_F(Own_Files, ANestedWorkspaceAndItsServerKeyAreNamedOnceAndNeverPublished) {
    put("a", "notes.txt", "notes\n");
    ASSERT_NO_FATAL_FAILURE(init("a/inner"));
    put("a", "inner/art.txt", "art of the inner workspace\n");
    put("a", "inner/.kiv_server/ssl_private_key.pem", "the private key\n");
    put("a", "deep/er/.kiv/workspace.cfg", "project_id 1\n");
    put("a", "deep/er/.kiv_server/ssl_private_key.pem", "another private key\n");
    const std::string named[] = {
        "Workspace nested at 'inner/': its .kiv/ and .kiv_server/ folders are left out",
        "Workspace nested at 'deep/er/': its .kiv/ and .kiv_server/ folders are left out",
    };

    const std::string changes = ok("a", {"changes"});
    for (const std::string &line : named) EXPECT_EQ(line_count(changes, line), 1u) << line << "\n" << changes;
    EXPECT_TRUE(has_line(changes, "   [+] notes.txt")) << changes;
    EXPECT_TRUE(has_line(changes, "   [+] inner/art.txt")) << changes;
    for (const char *own : {"/.kiv/", "/.kiv_server/", "workspace.cfg", "ssl_private_key", "log.txt"})
        EXPECT_EQ(changes.find(own), std::string::npos) << own << "\n" << changes;

    const std::string commit_out = ok("a", {"commit", "-ws_cl", "1", "-message", "first"});
    EXPECT_TRUE(has_line(commit_out, "Committed changelist 1")) << commit_out;
    for (const std::string &line : named) EXPECT_LE(line_count(commit_out, line), 1u) << line << "\n" << commit_out;

    ok("b", {"get-latest"});
    const Workspace_Files got = files("b");
    EXPECT_EQ(got.count("notes.txt"), 1u) << listing(got);
    EXPECT_EQ(got.count("inner/art.txt"), 1u) << listing(got);
    for (const auto &[name, bytes] : got) {
        EXPECT_EQ(name.find(".kiv/"), std::string::npos) << name;
        EXPECT_EQ(name.find(".kiv_server/"), std::string::npos) << name;
        EXPECT_EQ(bytes.find("private key"), std::string::npos) << name;
    }
    // The inner workspace is left whole.
    EXPECT_TRUE(file_exists(ws("a") + "inner/.kiv/workspace.cfg"));
    EXPECT_EQ(file_text(ws("a") + "inner/.kiv_server/ssl_private_key.pem"), "the private key\n");
}

TEST_F(Own_Files, AnIgnoreRuleOverTrackedFilesKeepsThemForTheTeam) {
    put("a", "hero.txt", "hero\n");
    put("a", "docs/a.txt", "docs a\n");
    put("a", "docs/b.txt", "docs b\n");
    put("a", "notes.txt", "notes\n");
    commit("a", "first", "Committed changelist 1");
    ok("b", {"get-latest"});
    const Workspace_Files team = files("b");

    put("a", ".kiv_ignore", file_text(ws("a") + ".kiv_ignore") + "\ndocs/\nhero.txt\n");
    put("a", "hero.txt", "hero, edited after the rule\n");
    put("a", "notes.txt", "notes, edited\n");
    const std::string named =
        "An ignore rule now matches tracked files, which stay as the server has them and are left out of the "
        "changes: 'docs/', 'hero.txt'";
    const std::string changes = ok("a", {"changes"});
    EXPECT_EQ(line_count(changes, named), 1u) << changes;
    EXPECT_TRUE(has_line(changes, "   [*] .kiv_ignore")) << changes;
    EXPECT_TRUE(has_line(changes, "   [*] notes.txt")) << changes;
    for (const char *kept : {"hero.txt", "docs"})
        EXPECT_EQ(changes.find(std::string("] ") + kept), std::string::npos) << kept << "\n" << changes;

    commit("a", "rules", "Committed changelist 2");
    ok("b", {"get-latest"});
    Workspace_Files want = team;
    want[".kiv_ignore"] = file_text(ws("a") + ".kiv_ignore");
    want["notes.txt"] = "notes, edited\n";
    EXPECT_SAME_FILES(files("b"), want);
    EXPECT_EQ(file_text(ws("a") + "hero.txt"), "hero, edited after the rule\n") << "the local edit stays local";
    EXPECT_TRUE(has_line(ok("a", {"changes"}), "No changes in workspace.")) << ok("a", {"changes"});

    // The user's own delete of an ignored file still removes it from the
    // branch; inside an ignored folder that is still there nothing is seen.
    ASSERT_TRUE(delete_file(ws("a") + "hero.txt"));
    ASSERT_TRUE(delete_file(ws("a") + "docs/a.txt"));
    const std::string deleted = ok("a", {"changes"});
    EXPECT_TRUE(has_line(deleted, "   [-] hero.txt")) << deleted;
    EXPECT_EQ(deleted.find("] docs"), std::string::npos) << deleted;
    commit("a", "no hero", "Committed changelist 3");
    ASSERT_NO_FATAL_FAILURE(init("c"));
    ok("c", {"get-latest"});
    want.erase("hero.txt");
    EXPECT_SAME_FILES(files("c"), want);
}

// Tracked files that a local ignore rule hides still follow the team: a
// teammate's delete of one A never changed removes it, a teammate's edit
// arrives, and an edit of A's under the rule stays. Once the rule goes,
// none of the teammate's work reads as A's.
TEST_F(Own_Files, AGetBringsTheTeamsDeletesAndEditsOfTrackedFilesAnIgnoreRuleHides) {
    put("a", "ign/k.txt", "k\n");
    put("a", "ign/n.txt", "n\n");
    put("a", "ign/mine.txt", "mine\n");
    put("a", "ign/s.txt", "s\n");
    put("a", "src.txt", "src\n");
    commit("a", "first", "Committed changelist 1");
    ok("b", {"get-latest"});
    const std::string rules = file_text(ws("a") + ".kiv_ignore");
    put("a", ".kiv_ignore", rules + "\nign/\n");
    put("a", "ign/mine.txt", "a's edit under the rule\n");

    ASSERT_TRUE(delete_file(ws("b") + "ign/n.txt"));
    put("b", "ign/k.txt", "k of b\n");
    // A file the rule hides, swapped for a folder by the teammate.
    ASSERT_TRUE(delete_file(ws("b") + "ign/s.txt"));
    put("b", "ign/s.txt/inner.txt", "inner of b\n");
    commit("b", "b's", "Committed changelist 2");
    const std::string got = ok("a", {"get-latest"});
    EXPECT_NE(got.find("Get 2 succeeded"), std::string::npos) << got;
    EXPECT_FALSE(file_exists(ws("a") + "ign/n.txt")) << got;
    EXPECT_EQ(file_text(ws("a") + "ign/k.txt"), "k of b\n");
    EXPECT_EQ(file_text(ws("a") + "ign/mine.txt"), "a's edit under the rule\n");
    EXPECT_EQ(file_text(ws("a") + "ign/s.txt/inner.txt"), "inner of b\n") << got;
    EXPECT_TRUE(has_line(ok("a", {"conflict-list"}), "Workspace has no conflicts")) << got;

    put("a", ".kiv_ignore", rules);
    const std::string changes = ok("a", {"changes"});
    EXPECT_TRUE(has_line(changes, "   [*] ign/mine.txt")) << changes;
    for (const char *teammates : {"ign/n.txt", "ign/k.txt", "ign/s.txt"})
        EXPECT_EQ(changes.find(std::string("] ") + teammates), std::string::npos) << teammates << "\n" << changes;
}

// The user's edits of tracked files that an ignore rule hides still meet a
// teammate's revision as conflicts, which conflict-list shows and a resolve
// settles: here the rule arrives with the very get that brings the
// teammate's edits, so the tree loses the files after their conflicts were
// made.
TEST_F(Own_Files, EditsThatAnArrivingIgnoreRuleHidesAreConflictsTheListShowsAndAResolveSettles) {
    put("a", "ign/k.txt", "k\n");
    put("a", "ign/m.txt", "m\n");
    put("a", "src.txt", "src\n");
    commit("a", "first", "Committed changelist 1");
    ok("b", {"get-latest"});
    put("b", "ign/k.txt", "k of b\n");
    put("b", "ign/m.txt", "m of b\n");
    put("a", "ign/k.txt", "k of a\n");
    put("a", "ign/m.txt", "m of a\n");
    commit("a", "edits", "Committed changelist 2");
    put("a", ".kiv_ignore", file_text(ws("a") + ".kiv_ignore") + "\nign/\n");
    commit("a", "rule", "Committed changelist 3");

    const std::string got = ok("b", {"get-latest"});
    EXPECT_NE(got.find("Get 3 succeeded"), std::string::npos) << got;
    EXPECT_EQ(file_text(ws("b") + "ign/k.txt"), "k of b\n") << got;
    const std::string listed = ok("b", {"conflict-list"});
    EXPECT_TRUE(has_line(listed, "Conflicts 2:")) << listed;
    EXPECT_TRUE(has_line(listed, "   [!?] ign/k.txt")) << listed;
    EXPECT_TRUE(has_line(listed, "   [!?] ign/m.txt")) << listed;

    const std::string theirs = ok("b", {"conflict-resolve", "-keep", "theirs", "ign/k.txt"});
    EXPECT_EQ(file_text(ws("b") + "ign/k.txt"), "k of a\n") << theirs;
    std::multiset<std::string> kept;
    for (const auto &[path, bytes] : workspace_files(ws("b") + ".kiv/reverted/")) kept.insert(bytes);
    EXPECT_EQ(kept.count("k of b\n"), 1u) << theirs;
    const std::string ours = ok("b", {"conflict-resolve", "-keep", "ours", "ign/m.txt"});
    EXPECT_EQ(file_text(ws("b") + "ign/m.txt"), "m of b\n") << ours;
    const std::string settled = ok("b", {"conflict-list"});
    EXPECT_TRUE(has_line(settled, "   [!t] ign/k.txt")) << settled;
    EXPECT_TRUE(has_line(settled, "   [!o] ign/m.txt")) << settled;
}

// The same with the rule the user's own: the tracked file is not "never
// committed", and its conflict is shown.
TEST_F(Own_Files, AnEditUnderTheUsersOwnIgnoreRuleMeetsTheTeammatesRevisionInAConflictTheListShows) {
    put("a", "ign/k.txt", "k\n");
    put("a", "src.txt", "src\n");
    commit("a", "first", "Committed changelist 1");
    ok("b", {"get-latest"});
    put("b", ".kiv_ignore", file_text(ws("b") + ".kiv_ignore") + "\nign/\n");
    put("b", "ign/k.txt", "k of b\n");
    put("a", "ign/k.txt", "k of a\n");
    commit("a", "edit", "Committed changelist 2");

    const std::string got = ok("b", {"get-latest"});
    EXPECT_NE(got.find("Get 2 succeeded"), std::string::npos) << got;
    EXPECT_EQ(got.find("which was never committed"), std::string::npos) << got;
    EXPECT_EQ(file_text(ws("b") + "ign/k.txt"), "k of b\n") << got;
    const std::string listed = ok("b", {"conflict-list"});
    EXPECT_TRUE(has_line(listed, "Conflicts 1:")) << listed;
    EXPECT_TRUE(has_line(listed, "   [!?] ign/k.txt")) << listed;
    ok("b", {"conflict-resolve", "-keep", "theirs"});
    EXPECT_EQ(file_text(ws("b") + "ign/k.txt"), "k of a\n");
}

}  // namespace
