// The directory watchers fed real file operations: every change on disk
// reaches the tree through reconcile requests by path.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sys/inotify.h>

#include "Platform/Platform_Sleep.h"

#include "ws_fixture.h"

namespace {

struct Watched_Workspace : Ws_Fixture {
    f64 clock = 1000;
    std::string outside;

    // Without a start: the test starts the watchers itself.
    enum Not_Started { NOT_STARTED };
    explicit Watched_Workspace(Not_Started) {
        outside = make_test_folder("outside");
        put("top/kept.txt", "kept");
        client.root_file_watcher = nullptr;
        client.procs.now = [](void *data) { return ((Watched_Workspace *)data)->clock; };
    }
    explicit Watched_Workspace(std::string_view ignore_lines = {}) : Watched_Workspace(NOT_STARTED) {
        if (!ignore_lines.empty()) {
            put(".kiv_ignore", ignore_lines);
            EXPECT_TRUE(kiv_workspace_load_ignore(&workspace));
        }
        EXPECT_TRUE(kiv_ws_client_start_watchers(&client));
        EXPECT_TRUE(reconcile_full());
    }

    // Runs the client's workspace update, with time moving on, until
    // nothing is pending.
    void settle() {
        for (int i = 0; i < 200; i++) {
            bool working = kiv_ws_client_update(&client);
            clock += 1;
            if (!working && client.state == Kiv_Client_State::IDLE &&
                client.reconcile_request.type == Kiv_Reconcile_Type::NONE)
                return;
        }
        ADD_FAILURE() << "the workspace never settled";
    }

    bool watches(std::string_view subpath) {
        for (auto &[wd, w] : client.root_directories_file_watcher->watches)
            if (w.subpath == subpath) return true;
        return false;
    }
};

TEST(Ws_Watcher, RealFileOperationsReachTheTree) {
    Watched_Workspace f;
    ASSERT_EQ(f.tree(), "top/\ntop/kept.txt\n");

    f.put("top/a.txt", "first");
    f.put("top/a.txt", "first and more");  // created, then written
    f.settle();
    EXPECT_EQ(f.node("top/a.txt")->fs_data.size, 14);

    ASSERT_TRUE(move_file(f.root + "top/a.txt", f.root + "top/b.txt", false));  // rename within
    f.settle();
    EXPECT_EQ(f.tree(), "top/\ntop/b.txt\ntop/kept.txt\n");

    ASSERT_TRUE(move_file(f.root + "top/b.txt", f.outside + "b.txt", false));  // move out
    f.settle();
    EXPECT_EQ(f.tree(), "top/\ntop/kept.txt\n");

    write_file(f.outside + "in.txt", "from outside");
    ASSERT_TRUE(move_file(f.outside + "in.txt", f.root + "top/in.txt", false));  // move in
    f.settle();
    EXPECT_EQ(f.node("top/in.txt")->fs_data.checksum, content_checksum("from outside"));

    // A new subfolder with files, and a file written into it once it is watched.
    f.put("top/sub/x.txt", "x");
    f.settle();
    EXPECT_TRUE(f.watches("sub/"));
    f.put("top/sub/y.txt", "yy");
    f.settle();
    EXPECT_EQ(f.tree(), "top/\ntop/sub/\ntop/sub/x.txt\ntop/sub/y.txt\ntop/in.txt\ntop/kept.txt\n");
    EXPECT_EQ(f.node("top/")->fs_data.size, 4 + 12 + 1 + 2);

    // A folder moved away is no longer watched, nor in the tree.
    ASSERT_TRUE(move_file(f.root + "top/sub/", f.outside + "sub", false));
    f.settle();
    EXPECT_FALSE(f.watches("sub/"));
    EXPECT_EQ(f.tree(), "top/\ntop/in.txt\ntop/kept.txt\n");

    // A new top-level folder is watched from the moment the root reports it.
    f.put("second/z.txt", "z");
    f.settle();
    f.put("second/deeper/w.txt", "w");
    f.settle();
    EXPECT_NE(f.node("second/deeper/w.txt"), nullptr);
    // Nothing is tracked on the branch: everything on disk is an addition, and
    // what left the workspace is not listed.
    EXPECT_EQ(f.changes(),
              "1: second/ ADD\n1: second/deeper/ ADD\n1: second/deeper/w.txt ADD\n1: second/z.txt ADD\n1: top/ ADD\n"
              "1: top/in.txt ADD\n1: top/kept.txt ADD\n");
}

// The event the system sends when its queue overflowed and events were lost.
static void take_overflow(File_Watcher *watcher) {
    alignas(inotify_event) char bytes[sizeof(inotify_event)];
    inotify_event ev;
    memset(&ev, 0, sizeof ev);
    ev.wd = -1;
    ev.mask = IN_Q_OVERFLOW;
    memcpy(bytes, &ev, sizeof ev);
    file_watcher_take_events(watcher, bytes, sizeof bytes);
}

TEST(Ws_Watcher, AnOverflowOfTheEventQueueAsksForAFullReconcile) {
    Watched_Workspace f;
    take_overflow(f.client.root_directories_file_watcher);
    Log_Capture log;
    File_Watcher_Result r = process_changes(f.client.root_directories_file_watcher);
    EXPECT_TRUE(r.emitted);
    EXPECT_EQ(f.client.reconcile_request.type, Kiv_Reconcile_Type::FULL);
    EXPECT_TRUE(log.contains("Requesting a full reconcile..."));
}

// The queue is shared by every watched folder, so one overflow is told of
// each of them, and more may come before the reconcile starts: they ask for
// one full reconcile. Once it ran, the next overflow asks again.
TEST(Ws_Watcher, OverflowsToldOfEveryFolderAskForOneFullReconcile) {
    Watched_Workspace f;
    f.put("second/x.txt", "x");
    f.put("third/y.txt", "y");
    f.settle();
    File_Watcher *folders = f.client.root_directories_file_watcher;
    ASSERT_EQ(folders->directories.size(), 3u);
    Log_Capture log;
    auto asked = [&] {
        s64 n = 0;
        for (const std::string &line : log.lines) n += line.find("Requesting a full reconcile...") != std::string::npos;
        return n;
    };
    for (int overflow = 0; overflow < 2; overflow++) {
        take_overflow(folders);
        EXPECT_TRUE(process_changes(folders).emitted);
    }
    EXPECT_EQ(f.client.reconcile_request.type, Kiv_Reconcile_Type::FULL);
    EXPECT_EQ(asked(), 1) << log.all();
    f.settle();
    EXPECT_EQ(asked(), 1) << log.all();
    take_overflow(folders);
    (void)process_changes(folders);
    EXPECT_EQ(asked(), 2) << log.all();
}

// The watch descriptors of the folders watcher by subpath ("" for a top-level folder's own).
static std::map<std::string, int> watch_numbers(const File_Watcher *watcher) {
    std::map<std::string, int> out;
    for (auto &[wd, w] : watcher->watches) out[w.directory->name + "/" + w.subpath] = wd;
    return out;
}

// The first full scan after the watchers' start keeps the watches the start
// registered (new descriptors would mean a second pass over every folder),
// and what changes between the start and that scan is still seen; a full
// scan after lost events registers every folder anew.
TEST(Ws_Watcher, TheFirstFullScanKeepsTheWatchesOfTheStartAndALaterOneAfterLostEventsRenewsThem) {
    struct Clocked : Ws_Fixture {
        f64 clock = 1000;
    } f;
    f64 &clock = f.clock;
    f.put("top/kept.txt", "kept");
    f.put("top/deep/inner.txt", "inner");
    f.client.root_file_watcher = nullptr;
    ASSERT_TRUE(kiv_ws_client_start_watchers(&f.client));
    f.client.procs.now = [](void *data) { return ((Clocked *)data)->clock; };
    const std::map<std::string, int> started = watch_numbers(f.client.root_directories_file_watcher);
    ASSERT_TRUE(started.contains(f.root + "top/deep/")) << started.size();

    f.put("late/new.txt", "made after the start");  // a top-level folder the start never saw
    f.put("top/deep/more.txt", "more");
    for (int i = 0; i < 20; i++) {
        (void)kiv_ws_client_update(&f.client);
        clock += 1;
    }
    ASSERT_TRUE(f.reconcile_full());
    std::map<std::string, int> after = watch_numbers(f.client.root_directories_file_watcher);
    for (auto &[path, wd] : started) EXPECT_EQ(after[path], wd) << path;
    EXPECT_TRUE(after.contains(f.root + "late/"));
    EXPECT_NE(f.node("late/new.txt"), nullptr);
    EXPECT_NE(f.node("top/deep/more.txt"), nullptr);

    f.put("late/newer.txt", "seen through the watch the late folder got");
    for (int i = 0; i < 20 && !f.node("late/newer.txt"); i++) {
        (void)kiv_ws_client_update(&f.client);
        clock += 1;
    }
    EXPECT_NE(f.node("late/newer.txt"), nullptr);

    take_overflow(f.client.root_directories_file_watcher);
    (void)process_changes(f.client.root_directories_file_watcher);
    ASSERT_EQ(f.client.reconcile_request.type, Kiv_Reconcile_Type::FULL);
    ASSERT_TRUE(f.finish_reconcile());
    std::map<std::string, int> renewed = watch_numbers(f.client.root_directories_file_watcher);
    EXPECT_EQ(renewed.size(), after.size());
    for (auto &[path, wd] : after) EXPECT_NE(renewed[path], wd) << path;
}

// A watcher of its own on one folder, collecting every change it emits.
struct Outside_Watcher {
    File_Watcher watcher;
    Array<File_Change> changes;
    bool watch(const std::string &folder) {
        return init(
                   &watcher,
                   [](File_Watcher *, const File_Change &c, void *data) {
                       ((Outside_Watcher *)data)->changes.push_back(c);
                   },
                   this, File_Change_Events::ALL_EVENTS, -1.0f, false, false, 256) &&
               add_directories(&watcher, {folder});
    }
};

TEST(Ws_Watcher, ChangesOfOneFileMergeAndTheClientsOwnFoldersAreNotWatched) {
    Watched_Workspace f;
    for (auto &[wd, w] : f.client.root_directories_file_watcher->watches)
        EXPECT_FALSE(w.directory->name.ends_with("/.kiv")) << w.directory->name;
    Outside_Watcher o;
    ASSERT_TRUE(o.watch(f.outside));
    File_Watcher &w = o.watcher;
    Array<File_Change> &seen = o.changes;
    write_file(f.outside + "m.txt", "1");
    write_file(f.outside + "m.txt", "22");
    process_changes(&w);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].full_path, f.outside + "m.txt");
    EXPECT_EQ(seen[0].events, File_Change_Events::ADDED | File_Change_Events::MODIFIED);
    EXPECT_FALSE(seen[0].maybe_directory);

    // A file that became a folder within one batch is still taken as a
    // possible folder; this process's temporaries are never reported.
    seen.clear();
    ASSERT_TRUE(delete_file(f.outside + "m.txt"));
    ASSERT_TRUE(make_directory_recursive(f.outside + "m.txt"));
    Replacement_File placed;
    ASSERT_TRUE(replacement_file_open(&placed, f.outside + "n.bin"));
    ASSERT_TRUE(replacement_file_commit_unsynced(&placed));
    process_changes(&w);
    std::map<std::string, bool> reported;
    for (const File_Change &c : seen) reported[c.full_path.substr(f.outside.size())] = c.maybe_directory;
    EXPECT_EQ(reported, (std::map<std::string, bool>{{"m.txt", true}, {"n.bin", false}}));
    remove_directories(&w, {f.outside + "not-watched"});
    EXPECT_EQ(w.directories.size(), 1u);
    release(&w);
}

// The watcher passes on exactly the names the scan takes: a name that is
// not UTF-8 to the scan (an overlong form, a value past U+10FFFF, a cut or
// stray byte) is no change for the watcher either.
TEST(Ws_Watcher, TheWatcherPassesOnTheNamesTheScanTakesAndNoOthers) {
    Watched_Workspace f;
    Outside_Watcher o;
    ASSERT_TRUE(o.watch(f.outside));
    File_Watcher &w = o.watcher;
    Array<File_Change> &seen = o.changes;
    const std::string names[] = {
        "plain.txt",
        "caf\xC3\xA9.txt",            // é
        "\xF0\x9F\x8E\xA8.png",       // U+1F3A8, four bytes
        "\xF4\x8F\xBF\xBF.bin",       // U+10FFFF, the last there is
        "over\xC0\xAFlong.txt",       // "/" in two bytes
        "over\xE0\x80\xAFlong3.txt",  // ... and in three
        "past\xF4\x90\x80\x80.bin",   // U+110000
        "cut\xE2\x82.txt",            // a character missing its last byte
        "stray\x80.txt",              // a continuation byte alone
        "latin1\xE9.txt",             // not UTF-8 at all
    };
    std::map<std::string, bool> expected;
    for (const std::string &name : names) {
        write_file(f.outside + name, "x");
        expected[name] = kiv_ws_name_is_usable(&f.workspace, name, name);
    }
    EXPECT_EQ(expected.size(), std::size(names));
    EXPECT_TRUE(expected["caf\xC3\xA9.txt"]);
    EXPECT_FALSE(expected["over\xC0\xAFlong.txt"]);
    process_changes(&w);
    std::map<std::string, bool> reported;
    for (const std::string &name : names) reported[name] = false;
    for (const File_Change &c : seen) reported[c.full_path.substr(f.outside.size())] = true;
    EXPECT_EQ(reported, expected);
    release(&w);
}

// Folders that .kiv_ignore ignores get no watch, at registration or when
// created later; a folder that may still hold exceptions is watched.
TEST(Ws_Watcher, IgnoredFoldersAreNotWatched) {
    Watched_Workspace f("p/build/\np/x/tmp/\np/*/bin/*\n!p/*/bin/keep/\n");
    for (const char *folder : {"p/build/deep/", "p/x/bin/keep/", "p/x/bin/win/", "p/x/src/"})
        make_directory_recursive(f.root + folder);
    ASSERT_EQ(kiv_workspace_get_ignore_relative_path(&f.workspace, "p/build/"), Kiv_Ignore::IGNORED);
    ASSERT_EQ(kiv_workspace_get_ignore_relative_path(&f.workspace, "p/x/bin/win/"),
              Kiv_Ignore::IGNORED_BUT_CHILD_MAY_NOT_BE);
    f.settle();  // p/ arrives as a new top-level folder
    for (int registration = 0; registration < 2; registration++) {
        EXPECT_FALSE(f.watches("build/")) << registration;
        EXPECT_FALSE(f.watches("build/deep/")) << registration;
        EXPECT_TRUE(f.watches("x/bin/win/")) << registration;
        EXPECT_TRUE(f.watches("x/bin/keep/")) << registration;
        EXPECT_TRUE(f.watches("x/src/")) << registration;
        kiv_client_init_root_directories_file_watcher(&f.client);
    }

    make_directory(f.root + "p/x/tmp");
    make_directory(f.root + "p/x/ok");
    f.settle();
    EXPECT_FALSE(f.watches("x/tmp/"));
    EXPECT_TRUE(f.watches("x/ok/"));
    f.put("p/x/ok/seen.txt", "s");
    f.settle();
    EXPECT_NE(f.node("p/x/ok/seen.txt"), nullptr);
}

// What the listing ahead holds (below the workspace folder, listed or on
// its way), once it has been quiet for a while.
static Array<std::string> listings_ahead(Directory_Lister *lister, const std::string &root) {
    auto settled = [&] {
        std::lock_guard lock(lister->mutex);
        if (!lister->queue.empty()) return false;
        for (const auto &[path, l] : lister->listings)
            if (l.started && !l.done) return false;
        return true;
    };
    for (int i = 0; i < 5000 && !settled(); i++) sleep_nanoseconds(1000000);
    sleep_nanoseconds(20000000);  // nothing more comes
    EXPECT_TRUE(settled());
    Array<std::string> listed;
    std::lock_guard lock(lister->mutex);
    for (const auto &[path, l] : lister->listings) listed.push_back(path.substr(root.size()));
    std::sort(listed.begin(), listed.end());
    return listed;
}

// The listing ahead of the first scan begins with the watches: a top-level
// folder is listed only once its registration asks for it, after its
// watches are in place, so that nothing changed between listing and
// watching goes unseen; the folders below it are followed.
TEST(Ws_Watcher, TheListingAheadTakesEachTopLevelFolderOnlyOnceItIsWatched) {
    Ws_Fixture f(make_test_folder(), false);
    f.put("a/deep/x.txt", "x");
    f.put("b/y.txt", "y");
    std::unique_ptr<Directory_Lister> lister = kiv_workspace_list_tree_ahead(&f.workspace, true);
    EXPECT_EQ(listings_ahead(lister.get(), f.root), Array<std::string>{""});
    ASSERT_TRUE(directory_lister_request_ahead(lister.get(), f.root + "a/"));
    EXPECT_EQ(listings_ahead(lister.get(), f.root), (Array<std::string>{"", "a/", "a/deep/"}));
    lister.reset();

    // Registered ahead: every folder watched, every one listed.
    f.client.root_file_watcher = nullptr;
    kiv_ws_client_start_watchers_ahead(&f.client);
    kiv_ws_client_join_watchers_ahead(&f.client);
    ASSERT_NE(f.client.lister_ahead, nullptr);
    EXPECT_EQ(listings_ahead(f.client.lister_ahead.get(), f.root), (Array<std::string>{"", "a/", "a/deep/", "b/"}));
    Array<std::string> watched;
    for (auto &[wd, w] : f.client.root_directories_file_watcher->watches)
        watched.push_back(w.directory->name.substr(f.root.size()) + "/" + w.subpath);
    std::sort(watched.begin(), watched.end());
    EXPECT_EQ(watched, (Array<std::string>{"a/", "a/deep/", "b/"}));
}

// A start while the registration ahead still runs gives the first full scan
// the lister at once, and the scan lists each top-level folder only once it
// is watched. The reconcile asked for meanwhile runs; at its end the client
// has the watchers, every folder watched, and a later change is reported.
TEST(Ws_Watcher, AScanBesideTheRegistrationAheadEndsWithEveryFolderListedAndWatched) {
    Watched_Workspace f(Watched_Workspace::NOT_STARTED);
    constexpr int FOLDERS = 300;  // enough for the registration to be under way when the scan begins
    for (int i = 0; i < FOLDERS; i++) f.put(sprint("f%/sub/x.txt", i), "x");
    kiv_ws_client_start_watchers_ahead(&f.client);
    ASSERT_TRUE(kiv_ws_client_start_watchers(&f.client));
    ASSERT_TRUE(f.reconcile_full());
    EXPECT_FALSE(f.client.watchers_coming);
    ASSERT_NE(f.client.root_directories_file_watcher, nullptr);
    std::set<std::string> watched;
    for (auto &[wd, w] : f.client.root_directories_file_watcher->watches)
        watched.insert(w.directory->name.substr(f.root.size()) + "/" + w.subpath);
    EXPECT_EQ(watched.size(), (size_t)(1 + 2 * FOLDERS));  // and top/
    for (int i = 0; i < FOLDERS; i++) {
        EXPECT_TRUE(watched.count(sprint("f%/", i)) && watched.count(sprint("f%/sub/", i))) << i;
        EXPECT_NE(f.node(sprint("f%/sub/x.txt", i)), nullptr) << i;
    }
    f.put("f7/sub/new.txt", "new");
    f.settle();
    ASSERT_NE(f.node("f7/sub/new.txt"), nullptr);
    EXPECT_EQ(f.node("f7/sub/new.txt")->fs_data.size, 3);
}

// inotify does not see what other machines change on a network file system;
// a local workspace gets no such warning.
TEST(Ws_Watcher, OnlyANetworkFileSystemIsWarnedOf) {
    Log_Capture log;
    Watched_Workspace f;
    EXPECT_FALSE(log.contains("network file system")) << log.all();
}

}  // namespace
