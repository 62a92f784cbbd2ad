// Local work through the built kiv only, two workspaces of one user on one
// server: what a fresh process must see of the workspace (its pattern files,
// edits that hide behind a restored time, a rename of the letter case) and
// what a get or a resolve must keep or rebuild of it.
#include <gtest/gtest.h>
#include <map>

#include "kiv_workspaces.h"

namespace {

// Puts the server's data in its own folder below root, beside the workspaces a and b. The server
// has to start first, because init passes host(), which holds the server's port. The
// ASSERT_NO_FATAL_FAILURE wrappers end the setup at the first failing step, since a fatal
// assertion inside a helper returns only from that helper.
struct Local_Work : Kiv_Workspaces {
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_server(root + "server/"));
        ASSERT_NO_FATAL_FAILURE(init("a"));
        ASSERT_NO_FATAL_FAILURE(init("b"));
    }
    // The caller passes the full line it expects, changelist number included. Each test has a
    // fresh server, so its numbers start at 1 and count the commits of both workspaces together.
    void commit(const std::string &who, const std::string &message, const std::string &says) {
        std::string out = ok(who, {"commit", "-ws_cl", "1", "-message", message});
        EXPECT_TRUE(has_line(out, says)) << out;
    }
};

TEST_F(Local_Work, TheFirstChangesAndCommitOfAProcessHonourTheIgnoreFile) {
    put("a", ".kiv_ignore",
        "# build output and secrets stay here\n"
        "build/\n"
        "*.log\n"
        "!keep.log\n"
        "Secrets/*   # any case\n"
        "!secrets/public/\n");
    put("a", "build/out.o", "object");
    put("a", "build/deep/more.o", "object");
    put("a", "logs/run.log", "log");
    put("a", "keep.log", "kept log");
    put("a", "secrets/key.txt", "secret");
    put("a", "secrets/public/readme.txt", "public");
    put("a", "src/main.cpp", "int main() {}\n");
    put("a", "src/build/notes.txt", "a build folder deeper down is no root build/");

    const std::string changes = ok("a", {"changes"});
    for (const char *line : {"   [+] .kiv_ignore", "   [+] keep.log", "   [+] secrets/public/readme.txt",
                             "   [+] src/main.cpp", "   [+] src/build/notes.txt"})
        EXPECT_TRUE(has_line(changes, line)) << line << "\n" << changes;
    // Searched as bare fragments and not as whole lines, so a hidden file is noticed under
    // whatever marker or folder it might be listed.
    for (const char *hidden : {"build/out.o", "more.o", "run.log", "key.txt"})
        EXPECT_EQ(changes.find(hidden), std::string::npos) << hidden << "\n" << changes;

    commit("a", "first", "Committed changelist 1");
    // b's init on the empty project gave it the default ignore file, its own
    // local work that a get keeps: b drops it to take a's.
    ASSERT_TRUE(delete_file(ws("b") + ".kiv_ignore"));
    ok("b", {"get-latest"});
    // a's disk still holds the ignored files, so they are taken out of the copy before it is
    // compared with b. An erase that returns 1 also proves that the commit left that file in a's
    // workspace.
    Workspace_Files sent = files("a");
    for (const char *kept_back : {"build/out.o", "build/deep/more.o", "logs/run.log", "secrets/key.txt"})
        EXPECT_EQ(sent.erase(kept_back), 1u) << kept_back;
    EXPECT_EQ(files("b"), sent);
}

TEST_F(Local_Work, AModifiedFileTheLocksFileNamesAsksForItsLockInTheFirstRun) {
    put("a", ".kiv_locks", "*.png\n");
    put("a", "art/hero.png", "hero");
    put("a", "notes.txt", "notes");
    commit("a", "first", "Committed changelist 1");
    // Adding a file that matches the pattern leaves no lock behind once it is committed; only the
    // later edit is to bring one.
    EXPECT_TRUE(has_line(ok("a", {"lock-list"}), "There are no locks")) << ok("a", {"lock-list"});

    put("a", "art/hero.png", "hero, brighter");
    put("a", "notes.txt", "more notes");
    // The output is not needed: this run is the first to see the two edits, and the lock must come
    // from it without any lock command.
    ok("a", {"changes"});
    // Asked from b, so the lock has to be known to the server and not just to a's workspace.
    const std::string locks = ok("b", {"lock-list"});
    EXPECT_TRUE(has_line(locks, "  art/hero.png (ada)")) << locks;
    EXPECT_EQ(locks.find("notes.txt"), std::string::npos) << locks;
}

TEST_F(Local_Work, TheirsOfAFileWhoseFoldersTheLocalDeleteRemovedRebuildsThem) {
    put("a", "deep/er/t.txt", "first\n");
    put("a", "top.txt", "top\n");
    commit("a", "first", "Committed changelist 1");
    ok("b", {"get-latest"});
    put("a", "deep/er/t.txt", "second\n");
    commit("a", "second", "Committed changelist 2");

    // Takes away the file together with both folders above it, so resolving to theirs has to
    // create deep/ and deep/er/ before it can write.
    ASSERT_TRUE(delete_directory_recursive(ws("b") + "deep"));
    ok("b", {"get-latest"});
    EXPECT_FALSE(file_exists(ws("b") + "deep")) << "the local delete stays until it is resolved";
    EXPECT_TRUE(has_line(ok("b", {"conflict-list"}), "   [-][!?] deep/er/t.txt")) << ok("b", {"conflict-list"});
    EXPECT_TRUE(has_line(ok("b", {"conflict-resolve", "-keep", "theirs", "deep/er/t.txt"}),
                         "deep/er/t.txt is now resolved (theirs)"));
    // The text must be that of changelist 2, not the "first" that b had before its delete.
    EXPECT_EQ(file_text(ws("b") + "deep/er/t.txt"), "second\n");
    EXPECT_EQ(files("b"), files("a"));
}

TEST_F(Local_Work, AnEditSavedWhileTheGetWritesThatFileIsKeptAsAConflict) {
    const std::string first = binary(300000, 1), theirs = binary(300000, 2), mine = binary(300000, 3);
    put("a", "big.bin", first);
    put("a", "notes.txt", "notes\n");
    commit("a", "first", "Committed changelist 1");
    ok("b", {"get-latest"});
    put("a", "big.bin", theirs);
    commit("a", "second", "Committed changelist 2");

    // B's get stops once A's bytes lie beside big.bin, before they replace it.
    Process get = kiv_start(Kiv_Run_Options{root + "app_b/", ws("b"), "", {"KIV_TEST_HOLD=get_file_replace:" + root}},
                            {"get-latest"});
    Kiv_Run r;
    // Waits in steps of 5 ms, at most 12000 of them, for the held file to appear. Reading the
    // pipes on each turn keeps the get from blocking on a full one, and a get that ends early
    // fails the test at once.
    for (int waited = 0; waited < 60000 && !file_exists(root + "get_file_replace.held"); waited += 5) {
        process_read_available(&get, &r.out, &r.err);
        ASSERT_EQ(process_poll(&get).type, Process_Result_Type::STILL_RUNNING) << r.out << r.err;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The loop also ends when its time is up, so the hold is checked before the edit is made.
    ASSERT_TRUE(file_exists(root + "get_file_replace.held")) << r.out << r.err;
    put("b", "big.bin", mine);  // an editor saves
    // Lets the get go on. It must come after the edit, or the replace could run before there is
    // anything to keep.
    ASSERT_TRUE(write_entire_file(root + "get_file_replace.go", ""));
    r.result = process_wait(&get, &r.out, &r.err);
    EXPECT_EQ(r.result.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, "Keeping local file big.bin since it was changed while the get ran")) << r.out;

    // Compared inside EXPECT_TRUE so that a failure does not print two large binary texts.
    EXPECT_TRUE(file_text(ws("b") + "big.bin") == mine);
    const std::string conflicts = ok("b", {"conflict-list"});
    EXPECT_TRUE(has_line(conflicts, "   [*][!?] big.bin")) << conflicts;
    // Nothing of the get's own copy is left beside it.
    Workspace_Files seen = files("b");
    // A temporary left beside big.bin would make b's count one higher than a's.
    EXPECT_EQ(seen.size(), files("a").size());
    EXPECT_TRUE(
        has_line(ok("b", {"conflict-resolve", "-keep", "theirs", "big.bin"}), "big.bin is now resolved (theirs)"));
    EXPECT_TRUE(file_text(ws("b") + "big.bin") == theirs);
}

TEST_F(Local_Work, AnEditThatKeepsSizeAndLastWriteTimeIsSeenAndKept) {
    put("a", "notes.txt", "first version\n");
    commit("a", "first", "Committed changelist 1");
    ok("b", {"get-latest"});
    ok("b", {"changes"});  // the reconcile keeps what the file system says of notes.txt

    // As cp -p or touch -r leave it: other bytes, same size, the old time.
    const std::string path = ws("b") + "notes.txt";
    File_Info before;
    ASSERT_TRUE(get_file_info(path, &before));
    // Both texts are 14 bytes long, so the size stays the same. The write itself moves the time,
    // which is why the old one is put back afterwards.
    put("b", "notes.txt", "FIRST VERSION\n");
    ASSERT_TRUE(set_file_modification_time(path, before.modification_time));
    File_Info after;
    ASSERT_TRUE(get_file_info(path, &after));
    // If either value differed, the edit could be found by size or time alone and the test would
    // prove nothing.
    ASSERT_EQ(after.size, before.size);
    ASSERT_EQ(after.modification_time, before.modification_time);

    EXPECT_TRUE(has_line(ok("b", {"changes"}), "   [*] notes.txt")) << ok("b", {"changes"});
    put("a", "notes.txt", "second version\n");
    commit("a", "second", "Committed changelist 2");
    ok("b", {"get-latest"});
    EXPECT_EQ(file_text(path), "FIRST VERSION\n");
    EXPECT_TRUE(has_line(ok("b", {"conflict-list"}), "   [*][!?] notes.txt")) << ok("b", {"conflict-list"});
}

TEST_F(Local_Work, ARenameOfTheLetterCaseIsCommittedAndTheOtherWorkspaceTakesIt) {
    put("a", "art/Hero.png", binary(5000, 1));
    put("a", "notes.txt", "notes\n");
    commit("a", "first", "Committed changelist 1");
    ok("b", {"get-latest"});

    ASSERT_TRUE(move_file(ws("a") + "art/Hero.png", ws("a") + "art/hero.png", false));
    const std::string changes = ok("a", {"changes"});
    // The bytes are unchanged, yet the new spelling is listed as one modified file.
    EXPECT_TRUE(has_line(changes, "   [*] art/hero.png")) << changes;
    commit("a", "lower case", "Committed changelist 2");
    EXPECT_TRUE(has_line(ok("a", {"changes"}), "No changes in workspace.")) << ok("a", {"changes"});

    ok("b", {"get-latest"});
    EXPECT_EQ(files("b"), files("a"));
    EXPECT_EQ(files("b").count("art/Hero.png"), 0u);
    EXPECT_TRUE(has_line(ok("b", {"changes"}), "No changes in workspace.")) << ok("b", {"changes"});
}

TEST_F(Local_Work, ANameNearTheLimitOfTheFileSystemTravelsBothWays) {
    // Many file systems allow 255 bytes for one name. This one leaves five, too few for a suffix
    // such as .tmp.1234.0 on a temporary beside it.
    const std::string name = "art/" + std::string(246, 'n') + ".txt";  // 250 bytes after the folder
    put("a", name, "from a\n");
    commit("a", "first", "Committed changelist 1");
    ok("b", {"get-latest"});
    EXPECT_EQ(files("b"), files("a"));
    put("b", name, "from b, longer\n");
    commit("b", "second", "Committed changelist 2");
    ok("a", {"get-latest"});
    EXPECT_EQ(file_text(ws("a") + name), "from b, longer\n");
    EXPECT_EQ(files("a"), files("b"));
}

TEST_F(Local_Work, APathTheDiskCannotTakeFailsTheGetWithItsReason) {
    // Fits below A's short folder, not below C's deep one.
    std::string path;
    while (path.size() < 3600) path += std::string(200, 'p') + "/";
    // Each turn of the loop adds 201 bytes, so 18 turns give 3618, and 3626 with this name.
    path += "deep.txt";
    put("a", path, "deep\n");
    commit("a", "deep", "Committed changelist 1");
    // These 503 bytes and the closing slash bring the total to at least 4130, above Linux's path
    // limit of 4096 even before root is counted. Every single name stays within 255, so only the
    // whole length is too much.
    const std::string c = "c/" + std::string(250, 'c') + "/" + std::string(250, 'c');
    ASSERT_NO_FATAL_FAILURE(init(c));
    ASSERT_GT(ws(c).size() + path.size(), 4096u);
    const std::string out = ok(c, {"get-latest"}, 1);
    EXPECT_NE(out.find(", name too long\n"), std::string::npos) << out;
}

TEST_F(Local_Work, TemporariesOfProcessesThatAreGoneAreRemovedWhereverTheyWereLeft) {
    Process gone;
    // A child that exits at once and is then waited for gives a process id that was real but no
    // longer runs.
    ASSERT_TRUE(process_start(&gone, {"true"}));
    const std::string dead = std::to_string(gone.pid);
    process_wait(&gone);
    const std::string running = std::to_string(get_process_id());  // the test's own: a save may be under way
    ASSERT_EQ(server.stop().exit_code, 0);

    // Two folders of the server, two of a's workspace and one of its app data. The is_directory
    // check below stops the test if one of them is missing, so no case is skipped unnoticed.
    const std::string folders[] = {server.folder, server.folder + "1/", ws("a") + ".kiv/", ws("a") + ".kiv/1/",
                                   root + "app_a/Daz-Uvi/"};
    for (const std::string &folder : folders) {
        ASSERT_TRUE(is_directory(folder)) << folder;
        ASSERT_TRUE(write_entire_file(folder + "data.db.tmp." + dead + ".0", "half"));
        ASSERT_TRUE(write_entire_file(folder + "data.db.tmp." + running + ".0", "under way"));
    }
    // One server start and one plain command are all that happens between planting the files and
    // looking for them, so the cleaning must be part of these. TearDown also needs a running
    // server to stop.
    ASSERT_TRUE(server.start()) << server.out << server.err;
    ok("a", {"changes"});
    for (const std::string &folder : folders) {
        EXPECT_FALSE(file_exists(folder + "data.db.tmp." + dead + ".0")) << folder;
        EXPECT_TRUE(file_exists(folder + "data.db.tmp." + running + ".0")) << folder;
    }
}

}  // namespace
