// Gets between two users' workspaces through the built kiv, in the corners
// where a get must still bring the workspace exactly to the changelist: a
// file and a folder trading places, a branch switched and switched back, a
// deleted folder that holds a file of the user's, a get that fails half way.
#include <gtest/gtest.h>
#include <map>

#include "workspace/Kiv_Ws_Patterns.h"

#include "kiv_workspaces.h"

namespace {

struct Two_Workspaces : Kiv_Workspaces {
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_server(root)); }
    void remove(const std::string &who, const std::string &path) {
        File_Info info;
        ASSERT_TRUE(get_file_info(ws(who) + path, &info, false)) << path;
        ASSERT_TRUE(info.is_directory ? delete_directory_recursive(ws(who) + path) : delete_file(ws(who) + path));
    }
    void commit(const std::string &who, const std::string &message) {
        std::string out = ok(who, {"commit", "-ws_cl", "1", "-message", message});
        EXPECT_NE(out.find("Committed changelist "), std::string::npos) << out;
    }
    void expect_no_changes(const std::string &who) {
        std::string out = ok(who, {"changes"});
        EXPECT_TRUE(has_line(out, "No changes in workspace.")) << who << "\n" << out;
    }
};

// Each name is a file on one side and a folder on the other; both swaps and
// both kinds of file (empty ones are made, others written from their
// content) go in one changelist, so the plan meets them in every order.
TEST_F(Two_Workspaces, AFileAndAFolderTradingPlacesReachTheOtherWorkspace) {
    struct Swap {
        const char *name;
        const char *file_bytes;
        bool becomes_folder;
    };
    const Swap swaps[] = {
        {"a_to_folder", "file\n", true},
        {"z_to_folder", "", true},
        {"b_to_file", "now a file\n", false},
        {"y_to_file", "", false},
    };
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    put("a", "kept.txt", "stays\n");
    for (const Swap &s : swaps)
        if (s.becomes_folder)
            put("a", s.name, s.file_bytes);
        else
            put("a", std::string(s.name) + "/inner.txt", "inside\n");
    commit("a", "before");
    ok("b", {"get-latest"});
    EXPECT_SAME_FILES(files("b"), files("a"));

    for (const Swap &s : swaps) {
        ASSERT_NO_FATAL_FAILURE(remove("a", s.name));
        if (s.becomes_folder)
            put("a", std::string(s.name) + "/inner.txt", "inside now\n");
        else
            put("a", s.name, s.file_bytes);
    }
    commit("a", "swapped");
    Kiv_Run got = kiv("b", {"get-latest"});
    EXPECT_EQ(got.result.exit_code, 0) << got.out << got.err;
    EXPECT_EQ(got.out.find("Keeping local file"), std::string::npos) << got.out;
    EXPECT_SAME_FILES(files("b"), files("a"));
    ASSERT_NO_FATAL_FAILURE(expect_no_changes("b"));

    // And back: B's next commit is its own, and A gets it.
    for (const Swap &s : swaps) {
        ASSERT_NO_FATAL_FAILURE(remove("b", s.name));
        if (s.becomes_folder)
            put("b", s.name, s.file_bytes);
        else
            put("b", std::string(s.name) + "/inner.txt", "inside again\n");
    }
    commit("b", "swapped back");
    ok("a", {"get-latest"});
    EXPECT_SAME_FILES(files("a"), files("b"));
    ASSERT_NO_FATAL_FAILURE(expect_no_changes("a"));
}

// B's own edit of the file A replaced by a folder stays, as a conflict, and
// the folder waits for it: the get reaches the changelist (a conflict is no
// failure of it), theirs brings A's folder, and ours keeps B's file, whose
// commit then replaces A's folder for the team (no dead end either way).
TEST_F(Two_Workspaces, AnEditedFileThatBecameAFolderIsKeptAndTheFolderWaitsForItsConflict) {
    const char *names[] = {"ft", "fo"};  // resolved theirs, ours
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    for (const char *n : names) put("a", n, "file\n");
    commit("a", "files");
    ok("b", {"get-latest"});
    for (const char *n : names) {
        ASSERT_NO_FATAL_FAILURE(remove("a", n));
        put("a", std::string(n) + "/inner.txt", "inside\n");
    }
    commit("a", "folders");

    for (const char *n : names) put("b", n, "my edit\n");
    std::string got = ok("b", {"get-latest"});
    EXPECT_EQ(got.find("couldn't create"), std::string::npos) << got;
    EXPECT_NE(got.find("Get 2 succeeded"), std::string::npos) << got;
    std::string listed = ok("b", {"conflict-list"});
    for (const char *n : names) {
        EXPECT_EQ(file_text(ws("b") + n), "my edit\n") << n;
        EXPECT_TRUE(has_line(listed, std::string("   [*][!?] ") + n)) << listed;
    }
    std::string refused = ok("b", {"commit", "-ws_cl", "1", "-message", "too soon"}, 1);
    EXPECT_EQ(refused.find("Committed changelist"), std::string::npos) << refused;

    ok("b", {"conflict-resolve", "-keep", "theirs", "ft"});
    ok("b", {"conflict-resolve", "-keep", "ours", "fo"});
    got = ok("b", {"get-latest"});
    EXPECT_EQ(got.find("couldn't"), std::string::npos) << got;
    EXPECT_EQ(file_text(ws("b") + "ft/inner.txt"), "inside\n");
    EXPECT_EQ(file_text(ws("b") + "fo"), "my edit\n");
    commit("b", "my file back");
    ok("a", {"get-latest"});
    EXPECT_SAME_FILES(files("a"), files("b"));
    EXPECT_EQ(file_text(ws("a") + "fo"), "my edit\n");
    ASSERT_NO_FATAL_FAILURE(expect_no_changes("a"));
    ASSERT_NO_FATAL_FAILURE(expect_no_changes("b"));
}

// Switched to a branch and back, B holds exactly the branch's files and its
// own work: the other branch's file goes, and the changes list B's work only.
TEST_F(Two_Workspaces, ABranchSwitchedToAndBackLeavesTheBranchFilesAndTheLocalWork) {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    put("a", "common.txt", "common\n");
    commit("a", "common");
    ok("a", {"branch-add", "-project", "alpha", "-name", "release", "-cl", "1"});
    ok("a", {"switch-branch", "-project", "alpha", "-branch", "release"});
    ok("a", {"get-latest"});
    put("a", "release/only.txt", "release only\n");
    commit("a", "release only");
    const Workspace_Files release = files("a");

    ok("b", {"get-latest"});
    const Workspace_Files dev = files("b");
    put("b", "common.txt", "my edit\n");
    put("b", "mine.txt", "mine\n");
    auto with_my_work = [](Workspace_Files f) {
        f["common.txt"] = "my edit\n";
        f["mine.txt"] = "mine\n";
        return f;
    };
    const std::string my_changes = "1: <Changes>\n   [*] common.txt\n   [+] mine.txt\n";
    struct Step {
        const char *branch;
        Workspace_Files expected;
    };
    const Step steps[] = {{"release", with_my_work(release)}, {"dev", with_my_work(dev)}};
    for (const Step &step : steps) {
        SCOPED_TRACE(step.branch);
        ok("b", {"switch-branch", "-project", "alpha", "-branch", step.branch});
        ok("b", {"get-latest"});
        EXPECT_SAME_FILES(files("b"), step.expected);
        std::string changes = ok("b", {"changes"});
        EXPECT_TRUE(changes.ends_with("All Changes:\n" + my_changes + "Disconnected\n")) << changes;
    }
}

// Back on dev from feat, whose committed change the switch left in A's
// files: an edit of such a file is listed but never committed as based on
// dev's revision. The get keeps it with a conflict against dev's, replaces
// the file A left alone, and only then can A commit.
TEST_F(Two_Workspaces, AnEditOfAFileTheSwitchLeftWaitsForAGetBeforeItCommits) {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    put("a", "readme.txt", "dev line\n");
    put("a", "other.txt", "other\n");
    commit("a", "dev");
    ok("a", {"branch-add", "-project", "alpha", "-name", "feat", "-cl", "1"});
    ok("a", {"switch-branch", "-project", "alpha", "-branch", "feat"});
    ok("a", {"get-latest"});
    put("a", "readme.txt", "dev line\nfeat line\n");
    put("a", "sw_new.txt", "feat only\n");
    put("a", "edited_new.txt", "feat too\n");
    commit("a", "feat");
    ok("b", {"get-latest"});
    const Workspace_Files dev = files("b");

    EXPECT_TRUE(has_line(ok("a", {"switch-branch", "-project", "alpha", "-branch", "dev"}),
                         "Switched branch. Current branch alpha:dev"));
    // Named, not only counted, and none of them the user's change.
    std::string changes = ok("a", {"changes"});
    EXPECT_NE(changes.find("3 file(s) hold another revision than the workspace's changelist, which a get replaces:\n"
                           "   edited_new.txt\n   readme.txt\n   sw_new.txt\n"),
              std::string::npos)
        << changes;
    EXPECT_TRUE(has_line(changes, "No changes in workspace.")) << changes;

    put("a", "readme.txt", "dev line\nfeat line\nmy dev edit\n");
    put("a", "edited_new.txt", "feat too\nmy dev edit\n");
    changes = ok("a", {"changes"});
    EXPECT_NE(changes.find("1 file(s) hold another revision than the workspace's changelist, which a get replaces:\n"
                           "   sw_new.txt\n"),
              std::string::npos)
        << changes;
    EXPECT_NE(changes.find("2 changed file(s) rest on another revision than the workspace's changelist and cannot "
                           "be committed before a get keeps them with a conflict:\n"
                           "   edited_new.txt\n   readme.txt\n"),
              std::string::npos)
        << changes;
    EXPECT_NE(changes.find("[*] readme.txt\n"), std::string::npos) << changes;
    EXPECT_NE(changes.find(" edited_new.txt\n"), std::string::npos) << changes;

    std::string refused = ok("a", {"commit", "-ws_cl", "1", "-message", "on dev"}, 1);
    EXPECT_TRUE(has_line(refused, "Files changed over other bytes: edited_new.txt, readme.txt")) << refused;
    ok("b", {"get-latest"});
    EXPECT_SAME_FILES(files("b"), dev);

    std::string got = ok("a", {"get-latest"});
    Workspace_Files kept = dev;
    kept["readme.txt"] = "dev line\nfeat line\nmy dev edit\n";
    kept["edited_new.txt"] = "feat too\nmy dev edit\n";
    EXPECT_SAME_FILES(files("a"), kept);
    std::string conflicts = ok("a", {"conflict-list"});
    EXPECT_NE(conflicts.find("readme.txt"), std::string::npos) << conflicts;
    EXPECT_NE(conflicts.find("edited_new.txt"), std::string::npos) << conflicts;
    changes = ok("a", {"changes"});
    EXPECT_EQ(changes.find("another branch's bytes"), std::string::npos) << changes;

    // Taking dev's side and editing again publishes dev's file and the edit
    // only; the new file kept as A's own, knowingly, goes as it is.
    ok("a", {"conflict-resolve", "-keep", "theirs", "readme.txt"});
    ok("a", {"conflict-resolve", "-keep", "ours", "edited_new.txt"});
    put("a", "readme.txt", "dev line\nmy dev edit\n");
    commit("a", "on dev");
    ok("b", {"get-latest"});
    Workspace_Files edited = dev;
    edited["readme.txt"] = "dev line\nmy dev edit\n";
    edited["edited_new.txt"] = "feat too\nmy dev edit\n";
    EXPECT_SAME_FILES(files("b"), edited);
    EXPECT_SAME_FILES(files("a"), edited);
    ASSERT_NO_FATAL_FAILURE(expect_no_changes("a"));
}

// A folder A deleted keeps, in B, only B's untracked file and the folders on
// its way; what B tracked unchanged there goes, and B's next commit brings
// back nothing of A's.
TEST_F(Two_Workspaces, AFolderDeletedOnTheServerKeepsOnlyTheUntrackedFileInIt) {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    put("a", "other.txt", "stays\n");
    put("a", "d/a.txt", "a\n");
    put("a", "d/sub/b.txt", "b\n");
    put("a", "d/deep/er/c.txt", "c\n");
    commit("a", "folder");
    ok("b", {"get-latest"});
    put("b", "d/deep/mine.txt", "mine\n");
    ASSERT_NO_FATAL_FAILURE(remove("a", "d"));
    commit("a", "no folder");

    std::string got = ok("b", {"get-latest"});
    EXPECT_TRUE(has_line(got,
                         "Keeping folder d/ since d/deep/mine.txt holds local changes, deleting only what it "
                         "tracks unchanged"))
        << got;
    Workspace_Files expected = files("a");
    expected["d/deep/mine.txt"] = "mine\n";
    EXPECT_SAME_FILES(files("b"), expected);
    commit("b", "mine");
    ok("a", {"get-latest"});
    EXPECT_SAME_FILES(files("a"), expected);
    ASSERT_NO_FATAL_FAILURE(expect_no_changes("b"));
}

// A and B delete the same things: a file, a folder (with one below it), and
// a folder that B replaces by a file of its name. Once B's get brings A's
// deletes, none of them is B's change any more: B lists only its own file,
// commits it, and A's next get has exactly B's files.
TEST_F(Two_Workspaces, DeletesBothMadeAreNoChangeOnceTheGetBringsThem) {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    put("a", "kept.txt", "stays\n");
    put("a", "gone.txt", "gone\n");
    put("a", "d/a.txt", "a\n");
    put("a", "d/sub/b.txt", "b\n");
    put("a", "swapped/c.txt", "c\n");
    commit("a", "first");
    ok("b", {"get-latest"});
    for (const char *path : {"gone.txt", "d", "swapped"}) {
        ASSERT_NO_FATAL_FAILURE(remove("a", path));
        ASSERT_NO_FATAL_FAILURE(remove("b", path));
    }
    commit("a", "deleted");
    put("b", "swapped", "a file of B's\n");

    ok("b", {"get-latest"});
    std::string listed = ok("b", {"changes"});
    for (const char *path : {"gone.txt", "d/", "d/a.txt", "d/sub/", "d/sub/b.txt", "swapped/", "swapped/c.txt"})
        EXPECT_EQ(listed.find(std::string("] ") + path + "\n"), std::string::npos) << path << "\n" << listed;
    EXPECT_TRUE(has_line(listed, "   [+] swapped")) << listed;
    EXPECT_EQ(listed.find("rest on another revision"), std::string::npos) << listed;

    commit("b", "a file where the folder was");
    ASSERT_NO_FATAL_FAILURE(expect_no_changes("b"));
    ok("a", {"get-latest"});
    EXPECT_SAME_FILES(files("a"), files("b"));
    ASSERT_NO_FATAL_FAILURE(expect_no_changes("a"));
}

// A get fails half way, at a file whose folder lies on a full disk: the
// files the get wrote besides it are the get's, not B's edits, and the next
// get ends the job.
TEST_F(Two_Workspaces, FilesOfAGetThatFailedHalfWayAreNoLocalEdits) {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    const char *names[] = {"a.txt", "b.txt", "c/c.txt", "d.txt", "z/last.txt"};
    for (const char *name : names) put("a", name, "first\n");
    commit("a", "first");
    ok("b", {"get-latest"});
    const Workspace_Files at_1 = files("b");
    for (const char *name : names) put("a", name, "second\n");
    put("a", "new.txt", "new\n");
    put("a", "e/new.txt", "new\n");
    commit("a", "second");
    const Workspace_Files at_2 = files("a");

    // Only z/ is full: the get's files are written side by side, so a disk
    // full everywhere from z's first byte on would leave none of the others
    // written whenever z's came first.
    Kiv_Run failed = kiv("b", {"get-latest"}, {"KIV_TEST_FULL_FOLDER=" + ws("b") + "z"});
    EXPECT_EQ(failed.result.exit_code, 1) << failed.out << failed.err;
    EXPECT_NE(failed.out.find("staying on changelist 1"), std::string::npos) << failed.out;
    Workspace_Files half_way = at_2;
    half_way["z/last.txt"] = "first\n";
    EXPECT_SAME_FILES(files("b"), half_way);
    ASSERT_NO_FATAL_FAILURE(expect_no_changes("b"));

    ok("b", {"get-latest"});
    EXPECT_SAME_FILES(files("b"), at_2);
    ASSERT_NO_FATAL_FAILURE(expect_no_changes("b"));
}

// Names of temporaries (<name>.tmp.<pid>.<n>) anywhere below folder, the
// workspace's own folder included.
Array<std::string> temporaries_below(const std::string &folder) {
    Array<std::string> found;
    Array<Directory_Entry> entries;
    list_directory(folder, &entries);
    for (const Directory_Entry &e : entries) {
        if (e.is_directory && !e.is_symlink) {
            for (std::string &below : temporaries_below(folder + e.name + "/")) found.push_back(e.name + "/" + below);
        } else if (e.name.find(".tmp.") != std::string::npos) {
            found.push_back(e.name);
        }
    }
    return found;
}

// The download fails once two of four files are in: what was decoded of
// them so far is thrown away with the get, none of it reaches the files,
// and the next get brings them all.
TEST_F(Two_Workspaces, AGetWhoseDownloadFailsHalfWayLeavesNoTemporaryAndNoChange) {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    for (u32 i = 0; i < 4; i++) put("a", "f" + std::to_string(i) + ".bin", binary(100000, i));
    commit("a", "first");
    ok("b", {"get-latest"});
    const Workspace_Files at_1 = files("b");
    for (u32 i = 0; i < 4; i++) put("a", "f" + std::to_string(i) + ".bin", binary(100000, 10 + i));
    commit("a", "second");
    const Workspace_Files at_2 = files("a");

    // Only the downloaded chunks count: they take about two and a half files.
    Kiv_Run failed = kiv("b", {"get-latest"}, {"KIV_TEST_FAILING_WRITES=250000:" + ws("b") + ".kiv/1/cls"});
    EXPECT_EQ(failed.result.exit_code, 1) << failed.out << failed.err;
    EXPECT_NE(failed.out.find("No space left on device, aborting get"), std::string::npos) << failed.out;
    EXPECT_SAME_FILES(files("b"), at_1);
    EXPECT_EQ(temporaries_below(ws("b")), Array<std::string>{});

    ok("b", {"get-latest"});
    EXPECT_SAME_FILES(files("b"), at_2);
    ASSERT_NO_FATAL_FAILURE(expect_no_changes("b"));
}

// A file the get replaces keeps the permissions it had, whatever they are.
TEST_F(Two_Workspaces, AGetKeepsThePermissionsOfTheFilesItReplaces) {
    const u32 modes[] = {0755, 0700, 0640, 0600, 0444};
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    auto name = [](u32 mode) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%o", mode);
        return "m" + std::string(octal) + ".bin";
    };
    for (u32 mode : modes) put("a", name(mode), binary(20000, mode));
    commit("a", "first");
    ok("b", {"get-latest"});
    for (u32 mode : modes) ASSERT_TRUE(set_file_permissions(ws("b") + name(mode), mode));
    for (u32 mode : modes) put("a", name(mode), binary(30000, mode + 1));
    commit("a", "second");
    ok("b", {"get-latest"});
    EXPECT_SAME_FILES(files("b"), files("a"));
    for (u32 mode : modes) {
        File_Info info;
        ASSERT_TRUE(get_file_info(ws("b") + name(mode), &info));
        EXPECT_EQ(info.permissions & 0777, mode) << name(mode);
    }
}

// A workspace of a project with nothing committed gets both default files,
// unless it has its own: an ignore file counts when it holds entries.
TEST_F(Two_Workspaces, AFreshWorkspaceOfAnEmptyProjectGetsTheDefaultIgnoreAndConfigFiles) {
    const std::string defaults =
        std::string(kiv_default_ignore_header_text()) + std::string(kiv_default_ignore_entries_text());
    struct Case {
        const char *who;
        const char *own_ignore;  // null: none
        const char *says;
        bool ignore_replaced;
    };
    const Case cases[] = {
        {"none", nullptr, "adding default .kiv_ignore and .kiv_config for convenience", true},
        {"own", "*.log\n", "adding default .kiv_config for convenience", false},
        {"comments", "# nothing yet\n\n", "adding default .kiv_ignore and .kiv_config for convenience", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.who);
        ASSERT_TRUE(make_directory_recursive(ws(c.who)));
        if (c.own_ignore) put(c.who, ".kiv_ignore", c.own_ignore);
        ASSERT_TRUE(make_directory_recursive(root + "app_" + c.who + "/"));
        ASSERT_TRUE(write_entire_file(root + "password_" + c.who, KIV_TEST_PASSWORD_TWICE));
        Kiv_Run r = kiv(c.who, {"init", "-email", "ada@example.com", "-host", host()}, {}, root + "password_" + c.who);
        ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_TRUE(file_exists(ws(c.who) + ".kiv_config"));
        EXPECT_EQ(file_text(ws(c.who) + ".kiv_ignore"), c.ignore_replaced ? defaults : std::string(c.own_ignore));
    }
}

// A file of many upload requests goes through whole: the server logs each of
// them, more than its output pipe holds, while the commit and the get run.
TEST_F(Two_Workspaces, AFileOfManyUploadsReachesTheOtherWorkspaceByteForByte) {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    const std::string bytes = test_noise(32 << 20);
    put("a", "art/big.bin", bytes);
    commit("a", "big");
    ok("b", {"get-latest"});
    EXPECT_TRUE(file_text(ws("b") + "art/big.bin") == bytes);
    expect_no_changes("b");
}

// A get of more files than the watcher's queue holds (the test's queue holds
// one record, so the get's passes overflow it): the losses ask for no more
// than one full reconcile, that reconcile's new registration of every folder
// asks for none, and the command ends once it is done.
TEST_F(Two_Workspaces, AGetThatOverflowsTheWatchersQueueEndsAfterOneFullReconcile) {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    for (int top = 0; top < 3; top++)
        for (int sub = 0; sub < 12; sub++)
            for (int i = 0; i < 3; i++) put("a", sprint("t%/s%/f%.txt", top, sub, i), sprint("% % %\n", top, sub, i));
    commit("a", "a tree of many folders");

    auto count = [](const std::string &text, const std::string &what) {
        s64 n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
        return n;
    };
    auto reconciles_after_the_get = [&](const std::string &out) {
        size_t got = out.find("Get 1 succeeded");
        return got == std::string::npos ? 0 : count(out.substr(got), "Reconciled Changes");
    };
    Process p = kiv_start(Kiv_Run_Options{root + "app_b/", ws("b"), "", {"KIV_TEST_WATCH_QUEUE_EVENTS=1"}},
                          {"get", "-cl", "latest"});
    std::string out, err;
    // A second reconcile means one asking for the next: the loop is stopped there.
    bool looped = false;
    while (process_read_available(&p, &out, &err)) {
        drain_outputs();
        if (reconciles_after_the_get(out) > 1) {
            looped = true;
            (void)process_kill(&p, true);
            break;
        }
        pollfd fds[2] = {{p.output, POLLIN, 0}, {p.error, POLLIN, 0}};
        (void)poll(fds, 2, 5);
    }
    Process_Result r = process_wait(&p, &out, &err);
    ASSERT_FALSE(looped) << out << err;
    EXPECT_EQ(r.exit_code, 0) << out << err;
    EXPECT_EQ(reconciles_after_the_get(out), 1) << out << err;
    EXPECT_LE(count(out + err, "Requesting a full reconcile..."), 1) << out << err;
    EXPECT_SAME_FILES(files("b"), files("a"));
    expect_no_changes("b");
}

}  // namespace
