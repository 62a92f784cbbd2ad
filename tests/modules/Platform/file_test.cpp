#include <cerrno>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/Platform_Save_Writer.h"

#include "test_support.h"
#include "write_limit.h"

TEST(Save_File_Atomic, OldFileStaysWholeWhenTheSaveFails) {
    std::string dir = make_test_folder();
    std::string path = dir + "data.cfg";
    std::string old_content(10000, 'o');
    ASSERT_TRUE(save_file_atomic(path, old_content));

    // The write runs out of room halfway (as on a full disk).
    {
        Write_Limit limit(4096);
        EXPECT_FALSE(save_file_atomic(path, std::string(20000, 'n')));
    }
    // The temporary file cannot even be created (no descriptor is left).
    {
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
        struct rlimit none = saved;
        none.rlim_cur = 0;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
        bool saved_ok = save_file_atomic(path, "new");
        setrlimit(RLIMIT_NOFILE, &saved);
        EXPECT_FALSE(saved_ok);
    }

    std::string got;
    ASSERT_EQ(read_entire_file(path, &got), Read_Result::OK);
    EXPECT_EQ(got, old_content);
    // No temporary file is left behind.
    Array<Directory_Entry> entries;
    ASSERT_TRUE(list_directory(dir, &entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "data.cfg");

    // And a save that works replaces it whole, with the asked permissions.
    ASSERT_TRUE(save_file_atomic(path, "new", 0600));
    ASSERT_EQ(read_entire_file(path, &got), Read_Result::OK);
    EXPECT_EQ(got, "new");
    File_Info info;
    ASSERT_TRUE(get_file_info(path, &info));
    EXPECT_EQ(info.permissions, 0600u);
}

// A save of the bytes the file holds leaves the file itself (its inode)
// alone; any other content, longer or shorter, replaces it whole, and so do
// the same bytes in a file others may read where the save asks they may not.
TEST(Atomic_Save, UnlessSameLeavesOnlyAFileOfTheSameBytesAlone) {
    std::string dir = make_test_folder();
    struct Case {
        const char *held;  // null: no file
        const char *saved;
        u32 held_permissions, saved_permissions;
        bool replaced;
    } cases[] = {
        {"same bytes", "same bytes", 0644, 0666, false}, {"", "", 0644, 0666, false},
        {"same bytes", "same bytez", 0644, 0666, true},  {"same bytes and more", "same bytes", 0644, 0666, true},
        {"same", "same bytes", 0644, 0666, true},        {nullptr, "new", 0, 0666, true},
        {"secret", "secret", 0600, 0600, false},         {"secret", "secret", 0644, 0600, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        std::string path = dir + "file" + std::to_string(n++) + ".db";
        u64 inode = 0;
        if (c.held) {
            ASSERT_TRUE(save_file_atomic(path, c.held, c.held_permissions));
            ASSERT_TRUE(set_file_permissions(path, c.held_permissions));
            File_Info before;
            ASSERT_TRUE(get_file_info(path, &before));
            inode = before.inode;
        }
        ASSERT_TRUE(save_file_atomic_unless_same(path, c.saved, c.saved_permissions)) << path;
        std::string got;
        ASSERT_EQ(read_entire_file(path, &got), Read_Result::OK);
        EXPECT_EQ(got, c.saved);
        File_Info after;
        ASSERT_TRUE(get_file_info(path, &after));
        EXPECT_EQ(after.inode != inode, c.replaced) << (c.held ? c.held : "(none)") << " -> " << c.saved;
        EXPECT_EQ(after.permissions & ~c.saved_permissions, 0u) << path;
    }
}

TEST(Atomic_Save, LeftoverTemporaryFileDoesNotLeakItsOpenersAccess) {
    std::string folder = make_test_folder();
    std::string path = folder + "secret.db";
    // A crash left a world-readable .tmp that someone still holds open.
    ASSERT_TRUE(write_entire_file(path + ".tmp", "stale", 0644));
    set_file_permissions(path + ".tmp", 0644);
    File held;
    ASSERT_TRUE(file_open(&held, path + ".tmp", File_Mode::READ));
    ASSERT_TRUE(save_file_atomic(path, "new secret", 0600));
    std::string through_old_handle;
    ASSERT_TRUE(file_read_all(held, &through_old_handle));
    file_close(&held);
    EXPECT_EQ(through_old_handle, "stale");
    File_Info info;
    ASSERT_TRUE(get_file_info(path, &info));
    EXPECT_EQ(info.permissions, 0600u);
    EXPECT_EQ(file_text(path), "new secret");
}

TEST(Atomic_Save, ParallelSavesFromSeveralProcessesEachLeaveAWholeFile) {
    std::string folder = make_test_folder();
    std::string path = folder + "shared.db";
    // Each writer saves contents of its own size, so a torn file shows.
    auto content = [](int writer) { return std::string((size_t)(1000 + 4096 * writer), (char)('a' + writer)); };
    ASSERT_TRUE(save_file_atomic(path, content(0)));
    const int writers = 8;
    pid_t pids[writers];
    for (int w = 0; w < writers; w++) {
        pids[w] = fork();
        ASSERT_GE(pids[w], 0);
        if (pids[w] == 0) {
            bool ok = true;
            for (int i = 0; i < 200; i++) ok = save_file_atomic(path, content(w)) && ok;
            _exit(ok ? 0 : 1);
        }
    }
    int torn = 0, reads = 0;
    for (int alive = writers; alive > 0;) {
        std::string got;
        if (read_entire_file(path, &got) == Read_Result::OK) {
            reads++;
            bool whole = false;
            for (int w = 0; w < writers; w++) whole = whole || got == content(w);
            torn += !whole;
        }
        alive = 0;
        for (int w = 0; w < writers; w++) alive += pids[w] > 0;
        for (int w = 0; w < writers; w++) {
            int status;
            if (pids[w] > 0 && waitpid(pids[w], &status, WNOHANG) == pids[w]) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << w;
                pids[w] = 0;
            }
        }
    }
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    Array<Directory_Entry> entries;
    ASSERT_TRUE(list_directory(folder, &entries));
    EXPECT_EQ(entries.size(), 1u) << "temporary files left behind";
}

TEST(Atomic_Save, LeftoversOfProcessesThatAreGoneAreRemovedAndNoOtherFile) {
    std::string dir = make_test_folder();
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string dead = std::to_string(gone), mine = std::to_string(getpid()), parent = std::to_string(getppid());
    const std::string removed[] = {"art.psd.tmp." + dead + ".0", "notes.txt.tmp." + dead + ".17"};
    const std::string kept[] = {"art.psd",
                                "art.psd.tmp." + mine + ".3",    // ours: a save may be under way
                                "art.psd.tmp." + parent + ".3",  // a running process's
                                "notes.tmp." + dead,             // not the whole pattern
                                "notes.tmp." + dead + ".x",
                                "notes.tmp." + dead + ".",
                                ".tmp." + dead + ".1",
                                "plain.tmp"};
    for (const std::string &name : removed) ASSERT_TRUE(write_entire_file(dir + name, "x"));
    for (const std::string &name : kept) ASSERT_TRUE(write_entire_file(dir + name, "x"));
    ASSERT_TRUE(make_directory(dir + "folder.tmp." + dead + ".2"));
    EXPECT_EQ(remove_dead_replacement_leftovers(dir), 2);
    for (const std::string &name : removed) EXPECT_FALSE(file_exists(dir + name)) << name;
    for (const std::string &name : kept) EXPECT_TRUE(file_exists(dir + name)) << name;
    EXPECT_TRUE(is_directory(dir + "folder.tmp." + dead + ".2"));
    EXPECT_EQ(remove_dead_replacement_leftovers(dir + "missing/"), 0);
}

// The walk below a folder clears every level, follows no link, goes into a
// folder whose name looks like a leftover's, and passes over only the top
// level's folder of the name given.
TEST(Atomic_Save, LeftoversAreRemovedAtEveryLevelBelowAFolder) {
    std::string dir = make_test_folder();
    std::string outside = make_test_folder("leftovers_outside");
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string dead = ".tmp." + std::to_string(gone) + ".1";
    const std::string odd_folder = "folder" + dead + "/";
    for (const std::string &sub : {std::string("a/"), std::string("a/b/"), std::string("a/b/c/"), odd_folder,
                                   std::string("logs/"), std::string("a/logs/")})
        ASSERT_TRUE(make_directory_recursive(dir + sub));
    const std::string removed[] = {"top" + dead, "a/x" + dead, "a/b/c/y" + dead, odd_folder + "z" + dead,
                                   "a/logs/w" + dead};
    const std::string kept[] = {"top", "a/x", "a/b/c/y", odd_folder + "z"};
    for (const std::string &name : removed) ASSERT_TRUE(write_entire_file(dir + name, "x"));
    for (const std::string &name : kept) ASSERT_TRUE(write_entire_file(dir + name, "x"));
    ASSERT_TRUE(write_entire_file(outside + "w" + dead, "x"));
    ASSERT_EQ(symlink(outside.c_str(), (dir + "a/link").c_str()), 0);

    ASSERT_TRUE(write_entire_file(dir + "logs/v" + dead, "x"));

    EXPECT_EQ(remove_dead_replacement_leftovers_below(dir, "logs"), 5);
    for (const std::string &name : removed) EXPECT_FALSE(file_exists(dir + name)) << name;
    for (const std::string &name : kept) EXPECT_TRUE(file_exists(dir + name)) << name;
    EXPECT_TRUE(file_exists(outside + "w" + dead));
    EXPECT_TRUE(file_exists(dir + "logs/v" + dead));
    EXPECT_EQ(remove_dead_replacement_leftovers_below(dir), 1);
    EXPECT_FALSE(file_exists(dir + "logs/v" + dead));
    EXPECT_EQ(remove_dead_replacement_leftovers_below(dir + "missing/"), 0);
    delete_directory_recursive(outside);
}

// Many files put in place without their own flushes, then one flush of the
// file system: each holds its new content and no temporary stays. Only this
// process's temporaries are its own.
TEST(Atomic_Save, ReplacementsWithoutFlushesArePutInPlaceAndFlushedTogether) {
    std::string dir = make_test_folder();
    ASSERT_TRUE(write_entire_file(dir + "a.bin", "old"));
    Replacement_File a, b;
    ASSERT_TRUE(replacement_file_open(&a, dir + "a.bin"));
    ASSERT_TRUE(replacement_file_open(&b, dir + "b.bin"));
    ASSERT_TRUE(file_write(a.file, "new a"));
    ASSERT_TRUE(file_write(b.file, "new b"));
    const std::string a_temporary = a.temporary.substr(dir.size());
    EXPECT_TRUE(is_own_replacement_temporary(a_temporary));
    EXPECT_EQ(file_text(dir + "a.bin"), "old");
    ASSERT_TRUE(replacement_file_commit_unsynced(&a));
    // Told what it put in place: the file at the path as it stands after the
    // rename, whose change time a later scan compares.
    File_Info placed, at_path;
    ASSERT_TRUE(replacement_file_commit_unsynced(&b, &placed));
    ASSERT_TRUE(get_file_info(dir + "b.bin", &at_path, false));
    EXPECT_NE(placed.inode, 0u);
    EXPECT_EQ(placed.inode, at_path.inode);
    EXPECT_EQ(placed.size, 5);
    EXPECT_TRUE(placed.is_regular);
    EXPECT_EQ(placed.change_time, at_path.change_time);
    EXPECT_EQ(placed.modification_time, at_path.modification_time);
    EXPECT_TRUE(file_system_sync(dir));
    // Or the files alone, with their folders.
    const std::string named[] = {dir + "a.bin", dir + "b.bin"};
    EXPECT_TRUE(files_sync(named, dir));
    // A file removed since has nothing left to flush.
    const std::string missing[] = {dir + "a.bin", dir + "gone.bin"};
    EXPECT_TRUE(files_sync(missing, dir));
    EXPECT_EQ(file_text(dir + "a.bin"), "new a");
    EXPECT_EQ(file_text(dir + "b.bin"), "new b");
    Array<Directory_Entry> entries;
    ASSERT_TRUE(list_directory(dir, &entries));
    EXPECT_EQ(entries.size(), 2u) << "temporary files left behind";
    EXPECT_FALSE(file_system_sync(dir + "missing/"));
    // A commit of nothing open fails as the flushed one does.
    EXPECT_FALSE(replacement_file_commit_unsynced(&a));

    const std::string mine = std::to_string(getpid()), other = std::to_string(getpid() + 1);
    const struct {
        std::string name;
        bool own;
    } names[] = {
        {"art.psd.tmp." + mine + ".3", true}, {"art.psd.tmp." + other + ".3", false}, {"art.psd", false},
        {"art.psd.tmp." + mine, false},       {"notes.tmp." + mine + ".x", false},
    };
    for (const auto &n : names) EXPECT_EQ(is_own_replacement_temporary(n.name), n.own) << n.name;

    // A forked child owns its own temporaries, not its parent's.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string own = "x.tmp." + std::to_string(getpid()) + ".1";
        _exit(is_own_replacement_temporary(own) && !is_own_replacement_temporary("x.tmp." + mine + ".1") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Names near the limit of a folder entry: the temporary of a save still fits,
// and what a killed save leaves of it is known as a leftover.
// A list long enough to be flushed by several threads at once: every file
// and folder is flushed, one gone since is skipped, and a flush that fails
// anywhere in the list fails the whole with its reason, whichever thread
// met it.
TEST(Atomic_Save, ALongListOfFilesIsFlushedWholeOrFailsWithTheReason) {
    std::string dir = make_test_folder();
    Array<std::string> paths;
    for (int i = 0; i < 300; i++) {
        std::string folder = dir + "d" + std::to_string(i % 7) + "/";
        ASSERT_TRUE(make_directory(folder));
        paths.push_back(folder + "f" + std::to_string(i) + ".bin");
        ASSERT_TRUE(write_entire_file(paths.back(), "x"));
    }
    paths.insert(paths.begin() + 100, dir + "gone.bin");
    EXPECT_TRUE(files_sync(paths, dir));
    // A link to itself, in a folder of the list: only its own flush fails.
    const std::string loop = dir + "d1/loop.bin";
    ASSERT_EQ(symlink("loop.bin", loop.c_str()), 0);
    for (size_t at : {(size_t)0, (size_t)150, paths.size()}) {
        Array<std::string> failing = paths;
        failing.insert(failing.begin() + (s64)at, loop);
        errno = 0;
        EXPECT_FALSE(files_sync(failing, dir)) << "the failing path at " << at;
        EXPECT_EQ(errno, ELOOP) << "the failing path at " << at;
    }
}

TEST(Atomic_Save, NamesNearTheLimitSaveAndTheirLeftoversAreKnown) {
    std::string two_bytes;  // a name of whole two-byte characters and one more byte
    for (int i = 0; i < 127; i++) two_bytes += "\xC3\xA9";
    const std::string names[] = {std::string(244, 'a'), std::string(250, 'b'), std::string(255, 'c'), two_bytes + "d"};
    for (const std::string &name : names) {
        SCOPED_TRACE(name.size());
        std::string dir = make_test_folder();
        ASSERT_TRUE(save_file_atomic(dir + name, "old"));
        ASSERT_TRUE(save_file_atomic(dir + name, "new"));
        EXPECT_EQ(read_text_file(dir + name), "new");

        pid_t killed = fork();
        if (killed == 0) {
            Replacement_File r;
            _exit(replacement_file_open(&r, dir + name) && file_write(r.file, "half") ? 0 : 1);
        }
        ASSERT_GT(killed, 0);
        int status = 0;
        ASSERT_EQ(waitpid(killed, &status, 0), killed);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        Array<Directory_Entry> entries;
        ASSERT_TRUE(list_directory(dir, &entries));
        ASSERT_EQ(entries.size(), 2u);
        for (const Directory_Entry &e : entries) {
            EXPECT_LE(e.name.size(), 255u);
            // Cut at a character, never inside one.
            if (e.name != name) {
                EXPECT_EQ(e.name.find("\xC3."), std::string::npos) << e.name;
            }
        }
        EXPECT_EQ(remove_dead_replacement_leftovers(dir), 1);
        ASSERT_TRUE(list_directory(dir, &entries));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, name);
        EXPECT_EQ(read_text_file(dir + name), "new");
    }
}

TEST(Atomic_Save, NewFilesTakeTheUmask) {
    std::string folder = make_test_folder();
    struct Case {
        mode_t umask;
        u32 asked;
        u32 expected;
    } cases[] = {
        {077, 0666, 0600}, {077, 0600, 0600}, {022, 0666, 0644}, {002, 0666, 0664}, {0, 0600, 0600},
    };
    for (const Case &c : cases) {
        mode_t saved = umask(c.umask);
        bool ok =
            save_file_atomic(folder + "saved", "x", c.asked) && write_entire_file(folder + "written", "x", c.asked);
        umask(saved);
        ASSERT_TRUE(ok);
        for (const char *name : {"saved", "written"}) {
            File_Info info;
            ASSERT_TRUE(get_file_info(folder + name, &info));
            EXPECT_EQ(info.permissions, c.expected) << name << " umask " << std::oct << c.umask << " asked " << c.asked;
            ASSERT_TRUE(delete_file(folder + name));
        }
    }
}

// A client's saves (WHOLE) leave a file alone that already holds the bytes,
// no more open than asked; anything else is replaced as under DURABLE.
TEST(Atomic_Save, AWholeSaveLeavesAFileThatHoldsTheBytesAlone) {
    struct Guarantee_Scope {
        explicit Guarantee_Scope(Save_Guarantee g) { set_save_guarantee(g); }
        ~Guarantee_Scope() { set_save_guarantee(Save_Guarantee::DURABLE); }
    };
    std::string folder = make_test_folder();
    struct Case {
        const char *what;
        Save_Guarantee guarantee;
        const char *old_bytes;
        u32 old_permissions;
        bool old_is_link;
        const char *saved;
        u32 asked;
        bool replaced;
    } cases[] = {
        {"same bytes", Save_Guarantee::WHOLE, "config", 0600, false, "config", 0600, false},
        {"same bytes, asked wider", Save_Guarantee::WHOLE, "config", 0600, false, "config", 0666, false},
        {"same length, other bytes", Save_Guarantee::WHOLE, "config", 0600, false, "CONFIG", 0600, true},
        {"a longer file", Save_Guarantee::WHOLE, "config+", 0600, false, "config", 0600, true},
        {"same bytes, more open than asked", Save_Guarantee::WHOLE, "config", 0644, false, "config", 0600, true},
        {"a link to the same bytes", Save_Guarantee::WHOLE, "config", 0600, true, "config", 0600, true},
        {"same bytes, durable", Save_Guarantee::DURABLE, "config", 0600, false, "config", 0600, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = folder + "workspace.cfg", target = folder + "target";
        ASSERT_TRUE(save_file_atomic(c.old_is_link ? target : path, c.old_bytes, c.old_permissions));
        ASSERT_TRUE(set_file_permissions(c.old_is_link ? target : path, c.old_permissions));
        if (c.old_is_link) {
            ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        }
        struct stat before;
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        {
            Guarantee_Scope scope(c.guarantee);
            ASSERT_TRUE(save_file_atomic(path, c.saved, c.asked));
        }
        struct stat after;
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino != before.st_ino, c.replaced);
        EXPECT_TRUE(S_ISREG(after.st_mode));
        EXPECT_EQ(file_text(path), c.saved);
        if (c.replaced) {
            EXPECT_EQ(after.st_mode & 07777 & ~c.asked, 0u);
        }
        if (c.old_is_link) {
            EXPECT_EQ(file_text(target), c.old_bytes);
        }
        ASSERT_TRUE(delete_file(path));
        (void)delete_file(target);
    }
    // Nothing is written for bytes already there, so a full disk does not stop it.
    ASSERT_TRUE(save_file_atomic(folder + "full", "held"));
    Guarantee_Scope scope(Save_Guarantee::WHOLE);
    Write_Limit limit(0);
    EXPECT_TRUE(save_file_atomic(folder + "full", "held"));
    EXPECT_FALSE(save_file_atomic(folder + "full", "more"));
    EXPECT_EQ(file_text(folder + "full"), "held");
}

TEST(Read_Entire_File, ReadsOnlyARegularFileWithinItsBound) {
    std::string folder = make_test_folder();
    ASSERT_TRUE(write_entire_file(folder + "ten", "0123456789"));
    ASSERT_EQ(symlink((folder + "ten").c_str(), (folder + "link").c_str()), 0);
    ASSERT_EQ(mkfifo((folder + "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (folder + "zero").c_str()), 0);
    ASSERT_TRUE(make_directory(folder + "folder"));
    struct Case {
        const char *name;
        s64 max_bytes;
        Read_Result expected;
    } cases[] = {
        {"ten", 10, Read_Result::OK},
        {"ten", 9, Read_Result::FAILED},
        {"link", INT64_MAX, Read_Result::OK},
        {"fifo", INT64_MAX, Read_Result::FAILED},
        {"zero", INT64_MAX, Read_Result::FAILED},
        {"folder", INT64_MAX, Read_Result::FAILED},
        {"missing", INT64_MAX, Read_Result::MISSING},
    };
    for (const Case &c : cases) {
        std::string out = "stale";
        EXPECT_EQ(read_entire_file(folder + c.name, &out, c.max_bytes), c.expected) << c.name << " " << c.max_bytes;
        EXPECT_EQ(out, c.expected == Read_Result::OK ? "0123456789" : "") << c.name;
    }
}

#ifdef KIV_TEST_COMMANDS
TEST(Failing_Writes, TheDiskFillsUpOnceTheCountedFilesHaveTakenTheBudget) {
    std::string folder = make_test_folder();
    ASSERT_TRUE(make_directory(folder + "full/"));
    ASSERT_TRUE(make_directory(folder + "fullness/"));
    ASSERT_TRUE(save_file_atomic(folder + "kept.db", "old content"));

    file_set_failing_writes(10, folder + "full");
    // Only the files below the path count; a folder whose name only begins
    // alike is not below it.
    EXPECT_TRUE(save_file_atomic(folder + "fullness/other.db", std::string(100, 'o')));
    File f;
    ASSERT_TRUE(file_open(&f, folder + "full/cut.bin", File_Mode::WRITE));
    EXPECT_TRUE(file_write(f, "1234"));
    EXPECT_TRUE(file_sync(f));
    // The write that crosses the budget writes what fits, then fails.
    errno = 0;
    EXPECT_FALSE(file_write(f, "56789abc"));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(file_write(f, "x"));
    EXPECT_FALSE(file_sync(f));
    file_close(&f);
    EXPECT_EQ(file_text(folder + "full/cut.bin"), "123456789a");
    EXPECT_FALSE(save_file_atomic(folder + "fullness/other.db", "new content"));
    // Now every regular file fails, counted or not; the old file stays whole.
    EXPECT_FALSE(save_file_atomic(folder + "kept.db", "new content"));
    EXPECT_EQ(file_text(folder + "kept.db"), "old content");
    EXPECT_FALSE(file_system_sync(folder));
    const std::string kept[] = {folder + "kept.db"};
    EXPECT_FALSE(files_sync(kept, folder));
    // What is not a regular file still takes writes.
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    EXPECT_TRUE(file_write(File{pipe_ends[1]}, "through"));
    close(pipe_ends[0]);
    close(pipe_ends[1]);

    // A file as the path counts the replacements of that file.
    file_set_failing_writes(3, folder + "kept.db");
    EXPECT_TRUE(save_file_atomic(folder + "fullness/other.db", "new content"));
    EXPECT_FALSE(save_file_atomic(folder + "kept.db", "new content"));
    EXPECT_EQ(file_text(folder + "kept.db"), "old content");

    file_set_failing_writes(-1);
    EXPECT_TRUE(file_system_sync(folder));
    EXPECT_TRUE(files_sync(kept, folder));
    EXPECT_TRUE(save_file_atomic(folder + "kept.db", "new content"));
    EXPECT_EQ(file_text(folder + "kept.db"), "new content");
}
#endif

// Bytes of a pattern that differs in every block and with every seed.
static std::string bytes_of(size_t n, u8 seed) {
    std::string b(n, '\0');
    for (size_t i = 0; i < n; i++) b[i] = (char)((i * 131 + i / 4096 + seed) % 251);
    return b;
}

// Saves of sizes around the one from which the writer holds the replaced
// file open, and past a few MiB: the file holds the bytes in order; a disk
// that fills up at any point of the write leaves the old file whole and no
// temporary behind.
TEST(Save_File_Atomic, ALargeSaveHoldsItsBytesAndAFullDiskAnywhereInItLeavesTheOldFile) {
    const std::string folder = make_test_folder();
    const std::string path = folder + "large.db";
    const size_t MiB = 1 << 20;
    const size_t sizes[] = {SAVE_WRITER_LARGE_BYTES - 1, SAVE_WRITER_LARGE_BYTES, MiB - 1, MiB, MiB + 1, 3 * MiB + 5};
    u8 seed = 0;
    for (size_t n : sizes) {
        const std::string b = bytes_of(n, ++seed);
        ASSERT_TRUE(save_file_atomic(path, b)) << n;
        EXPECT_TRUE(file_text(path) == b) << n;
    }
#ifdef KIV_TEST_COMMANDS
    const std::string old = file_text(path);
    const size_t n = 3 * MiB + 5;
    const struct {
        const char *what;
        s64 budget;
    } fills[] = {
        {"at once", 0},
        {"after 1000 bytes", 1000},
        {"at 1 MiB", (s64)MiB},
        {"past 2 MiB", (s64)(2 * MiB + 77)},
        {"at the last byte", (s64)n - 1},
    };
    for (const auto &f : fills) {
        file_set_failing_writes(f.budget, folder);
        EXPECT_FALSE(save_file_atomic(path, bytes_of(n, 99))) << f.what;
        file_set_failing_writes(-1);
        EXPECT_TRUE(file_text(path) == old) << f.what;
        Array<Directory_Entry> entries;
        ASSERT_TRUE(list_directory(folder, &entries));
        ASSERT_EQ(entries.size(), 1u) << f.what;
        EXPECT_EQ(entries[0].name, "large.db") << f.what;
    }
#endif
}

// A save over a prepared temporary leaves exactly its own bytes, whatever
// blocks differ from the base and whichever is longer, and nothing else in
// the folder; one that cannot be written leaves the old file.
// A temporary made ahead and flushed, as a save's owner does.
static bool prepare(Prepared_Replacement *prepared, const std::string &path, std::string base) {
    File flush;
    if (!prepared_replacement_make(prepared, path, std::move(base), &flush)) return false;
    const bool flushed = file_sync(flush);
    file_close(&flush);
    return flushed;
}

TEST(Save_File_Atomic, ASaveOverAPreparedTemporaryLeavesExactlyItsBytes) {
    const std::string folder = make_test_folder();
    const std::string path = folder + "prepared.db";
    auto changed_at = [](std::string b, std::initializer_list<size_t> places) {
        for (size_t at : places) b[at] = (char)~b[at];
        return b;
    };
    const std::string base = bytes_of(300000, 1);
    std::string scattered = base;
    for (size_t at = 17; at < scattered.size(); at += 3001) scattered[at] = (char)~scattered[at];
    const struct {
        const char *what;
        std::string data;
    } cases[] = {
        {"the same bytes", base},
        {"a byte in the middle", changed_at(base, {150001})},
        {"the first and the last byte", changed_at(base, {0, base.size() - 1})},
        {"a byte in every block or so", scattered},
        {"longer, into a block of its own", base + bytes_of(5000, 2)},
        {"shorter, within a block", base.substr(0, base.size() - 3)},
        {"shorter by many blocks", changed_at(base.substr(0, 10000), {9999})},
        {"empty", ""},
        {"nothing like it", bytes_of(70000, 3)},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(save_file_atomic(path, "old"));
        Prepared_Replacement prepared;
        ASSERT_TRUE(prepare(&prepared, path, base)) << c.what;
        EXPECT_TRUE(save_file_atomic_taking_over(path, std::string(c.data), &prepared)) << c.what;
        EXPECT_FALSE(prepared.ready) << c.what;
        EXPECT_TRUE(file_text(path) == c.data) << c.what;
        Array<Directory_Entry> entries;
        ASSERT_TRUE(list_directory(folder, &entries));
        ASSERT_EQ(entries.size(), 1u) << c.what;
        EXPECT_EQ(entries[0].name, "prepared.db") << c.what;
    }

    // One made for another file is given up, and the save made as usual.
    const std::string other = folder + "other.db";
    Prepared_Replacement prepared;
    ASSERT_TRUE(prepare(&prepared, other, base));
    EXPECT_TRUE(save_file_atomic_taking_over(path, std::string(scattered), &prepared));
    EXPECT_TRUE(file_text(path) == scattered);
    Array<Directory_Entry> entries;
    ASSERT_TRUE(list_directory(folder, &entries));
    EXPECT_EQ(entries.size(), 1u);

    // A block past what the disk still takes fails the save and keeps the old file.
    ASSERT_TRUE(prepare(&prepared, path, base));
    {
        Write_Limit limit(200000);
        EXPECT_FALSE(save_file_atomic_taking_over(path, changed_at(base, {250000}), &prepared));
    }
    EXPECT_TRUE(file_text(path) == scattered);
    ASSERT_TRUE(list_directory(folder, &entries));
    EXPECT_EQ(entries.size(), 1u);

    // And one left unused goes without a trace.
    ASSERT_TRUE(prepare(&prepared, path, base));
    prepared_replacement_abandon(&prepared);
    ASSERT_TRUE(list_directory(folder, &entries));
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_TRUE(file_text(path) == scattered);
}

// A save of the prepared base with a few places changed writes those alone:
// the file then holds the base with exactly the patches laid over it.
TEST(Save_File_Atomic, APatchedSaveOverAPreparedTemporaryLeavesTheBaseWithThePatches) {
    const std::string folder = make_test_folder();
    const std::string path = folder + "patched.db";
    const std::string base = bytes_of(300000, 1);
    const std::string a = bytes_of(48, 2), b = bytes_of(9000, 3), a_again = a.substr(0, 10) + std::string(38, 'z');
    const struct {
        const char *what;
        Array<File_Patch> patches;
    } cases[] = {
        {"none", {}},
        {"one within a block", {{150001, a}}},
        {"one across two blocks", {{4096 - 10, a}}},
        {"the first and the last bytes", {{0, a}, {(s64)base.size() - 48, a}}},
        {"one over several blocks", {{20000, b}}},
        {"many, out of order", {{250000, a}, {17, a}, {120000, b}, {4096, a}}},
        {"two over the same place, the later kept", {{5000, a}, {5000, a_again}}},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(save_file_atomic(path, "old"));
        Prepared_Replacement prepared;
        ASSERT_TRUE(prepare(&prepared, path, base)) << c.what;
        EXPECT_TRUE(prepared_replacement_ready_for(&prepared, path)) << c.what;
        std::string expected = base;
        for (const File_Patch &p : c.patches) expected.replace((size_t)p.at, p.bytes.size(), p.bytes);
        EXPECT_TRUE(save_file_atomic_patching_over(path, &prepared, c.patches)) << c.what;
        EXPECT_FALSE(prepared.ready) << c.what;
        EXPECT_TRUE(file_text(path) == expected) << c.what;
        Array<Directory_Entry> entries;
        ASSERT_TRUE(list_directory(folder, &entries));
        ASSERT_EQ(entries.size(), 1u) << c.what;
        EXPECT_EQ(entries[0].name, "patched.db") << c.what;
    }

    // A patch outside the base, or a temporary made for another file, saves
    // nothing: the old file stays, and the caller saves whole.
    ASSERT_TRUE(save_file_atomic(path, "old"));
    const struct {
        const char *what;
        std::string made_for;
        File_Patch patch;
    } refused[] = {
        {"past the end", path, {(s64)base.size() - 10, a}},
        {"before the start", path, {-1, a}},
        {"made for another file", folder + "other.db", {0, a}},
    };
    for (const auto &c : refused) {
        Prepared_Replacement prepared;
        ASSERT_TRUE(prepare(&prepared, c.made_for, base)) << c.what;
        EXPECT_FALSE(save_file_atomic_patching_over(path, &prepared, std::span<const File_Patch>(&c.patch, 1)))
            << c.what;
        prepared_replacement_abandon(&prepared);
        EXPECT_EQ(file_text(path), "old") << c.what;
        Array<Directory_Entry> entries;
        ASSERT_TRUE(list_directory(folder, &entries));
        EXPECT_EQ(entries.size(), 1u) << c.what;
    }

    // A block past what the disk still takes fails the save and keeps the old file.
    Prepared_Replacement prepared;
    ASSERT_TRUE(prepare(&prepared, path, base));
    {
        Write_Limit limit(0);
        const File_Patch patch{250000, a};
        EXPECT_FALSE(save_file_atomic_patching_over(path, &prepared, std::span<const File_Patch>(&patch, 1)));
    }
    EXPECT_EQ(file_text(path), "old");
    Array<Directory_Entry> entries;
    ASSERT_TRUE(list_directory(folder, &entries));
    EXPECT_EQ(entries.size(), 1u);
}

// Whatever part of the path is there already: made when nothing but folders
// (or a link to one) stand in the way, refused when a file does.
TEST(Make_Directory, RecursiveMakesWhatIsMissingAndRefusesAFileInTheWay) {
    std::string dir = make_test_folder();
    ASSERT_TRUE(make_directory_recursive(dir + "there/deep/"));
    ASSERT_TRUE(write_entire_file(dir + "file", "x"));
    ASSERT_EQ(symlink((dir + "there").c_str(), (dir + "link").c_str()), 0);
    struct Case {
        std::string path;
        bool made;
    };
    const Case cases[] = {
        {"there/deep/", true},    {"there/deep", true},
        {"there/new/", true},     {"a/b/c/d/", true},
        {"a//b/e", true},         {"link", true},
        {"link/via_link/", true}, {"file", false},
        {"file/below/", false},   {"there/../up_and_down/", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(make_directory_recursive(dir + c.path), c.made) << c.path;
        EXPECT_EQ(is_directory(dir + c.path), c.made) << c.path;
    }
    EXPECT_TRUE(is_directory(dir + "there/via_link"));
    EXPECT_EQ(file_text(dir + "file"), "x");
}

// A path as a folder would be made at it: its "." and ".." as written, then
// the links of the part that exists, the rest as given; refused where no
// folder can be made below.
TEST(Resolved_Path, DotsAsWrittenThenTheLinksOfWhatExists) {
    std::string dir = make_test_folder();
    std::string d = dir.substr(0, dir.size() - 1);  // without its '/'
    ASSERT_TRUE(make_directory_recursive(dir + "real/sub/"));
    ASSERT_TRUE(write_entire_file(dir + "file", "x"));
    ASSERT_EQ(symlink((d + "/real").c_str(), (d + "/link").c_str()), 0);
    ASSERT_EQ(symlink("real/sub", (d + "/relative").c_str()), 0);
    ASSERT_EQ(symlink((d + "/nowhere").c_str(), (d + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink((d + "/loop").c_str(), (d + "/loop").c_str()), 0);
    struct Case {
        std::string path, resolved;
    } cases[] = {
        {d + "/real/sub", d + "/real/sub"},
        {d + "/link/sub/", d + "/real/sub"},
        {d + "/relative", d + "/real/sub"},
        {d + "/link/new/deeper/", d + "/real/new/deeper"},  // not made yet: as given
        {d + "/link/../real", d + "/real"},                 // ".." where the link stands
        {d + "/./real//sub/.", d + "/real/sub"},
        {d + "/new/../link/x", d + "/real/x"},
        {"/..", "/"},
        {d + "/file", d + "/file"},
        {d + "/file/below", ""},
        {d + "/dangling/x", ""},
        {d + "/loop/x", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(get_resolved_path(c.path), c.resolved) << c.path;
    std::string saved = get_current_directory();
    ASSERT_TRUE(set_current_directory(dir));
    EXPECT_EQ(get_resolved_path("link/sub"), d + "/real/sub");
    ASSERT_TRUE(set_current_directory(saved));
}
