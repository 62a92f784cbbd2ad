// The directory scan on real folders: what enters the tree, and what is
// skipped and reported once.
#include <unistd.h>

#include "workspace/Kiv_Ws_Scan_Listing.h"

#include "ws_fixture.h"

namespace {

TEST(Ws_Scan, FullScanBuildsTheTreeAndSkipsWhatCannotStand) {
    Ws_Fixture f(make_test_folder(), false);
    f.put("a/b/deep.txt", "12345");
    f.put("a/.hidden", "xy");
    f.put(".dotfile", "z");
    f.put("B/file.bin", std::string(10, '\0'));
    f.put("empty_dir_marker", "");
    make_directory_recursive(f.root + "empty/");
    f.put("README.md", "one");
    f.put("Readme.md", "two");                          // differs only in case: reported, skipped
    f.put(std::string("bad\xff") + "name.txt", "bad");  // not UTF-8
    f.put("back\\slash.txt", "bad");
    ASSERT_EQ(symlink("..", (f.root + "a/loop").c_str()), 0);              // a folder link back up: never followed
    ASSERT_EQ(symlink("b/deep.txt", (f.root + "a/link.txt").c_str()), 0);  // a file link: never read through
    write_file(f.root + ".kiv/workspace.cfg", "cfg");

    Log_Capture log;
    ASSERT_TRUE(f.reconcile_full());
    EXPECT_EQ(f.tree(),
              "B/\nB/file.bin\na/\na/b/\na/b/deep.txt\na/.hidden\nempty/\n.dotfile\nREADME.md\nempty_dir_marker\n");
    Kiv_Workspace_File *root = kiv_ws_file_root(&f.workspace);
    EXPECT_EQ(root->fs_data.size, 10 + 5 + 2 + 1 + 3);
    EXPECT_EQ(f.node("a/")->fs_data.size, 5 + 2);
    EXPECT_EQ(kiv_ws_file_name(*f.node("a/b/")), "b/");
    EXPECT_EQ(f.node("readme.md")->relative_path, "README.md");  // lookups ignore case

    // A second scan reports nothing again.
    s64 warnings = log.count(Kiv_Log_Level::WARN);
    EXPECT_EQ(warnings, 5) << log.all();
    EXPECT_TRUE(log.contains("'Readme.md' differs only in case from 'README.md', ignoring it"));
    for (const char *link : {"a/loop", "a/link.txt"})
        EXPECT_TRUE(
            log.contains(std::string("Skipping '") + link + "': it is a symbolic link, which is never followed"))
            << link << "\n"
            << log.all();
    ASSERT_TRUE(f.reconcile_full());
    EXPECT_EQ(log.count(Kiv_Log_Level::WARN), warnings);
    EXPECT_EQ(kiv_ws_file_root(&f.workspace)->fs_data.size, 10 + 5 + 2 + 1 + 3);
}

TEST(Ws_Scan, IgnoredFoldersAndFoldersThatMayHoldExceptions) {
    Ws_Fixture f(make_test_folder(), false);
    write_file(f.root + ".kiv_ignore", "build/\np/*/bin/*\n!p/*/bin/keep/\n");
    f.put("build/out.o", "x");
    f.put("p/x/bin/tool", "x");
    f.put("p/x/bin/keep/a.txt", "x");
    f.put("p/x/bin/win/a.dll", "x");  // a folder that may hold exceptions but holds only files
    kiv_client_request_reconcile(&f.client, Kiv_Reconcile_Type::FULL_RELOAD_IGNORE, false, nullptr);
    ASSERT_TRUE(f.finish_reconcile());
    EXPECT_EQ(f.tree(), "p/\np/x/\np/x/bin/\np/x/bin/keep/\np/x/bin/keep/a.txt\n.kiv_ignore\n");
}

TEST(Ws_Scan, PathStepsAddMoveAndRemoveWithoutARebuild) {
    Ws_Fixture f(make_test_folder(), false);
    f.put("a/one.txt", "1");
    f.put("a/two.txt", "22");
    ASSERT_TRUE(f.reconcile_full());
    Flat_Array_Locator root_before = f.workspace.ws_file_db.root_id;

    f.put("a/sub/three.txt", "333");
    move_file(f.root + "a/one.txt", f.root + "a/uno.txt", false);
    delete_file(f.root + "a/two.txt");
    namespace Ev = File_Change_Events;
    ASSERT_TRUE(f.reconcile_paths({{"a/sub/", Ev::ADDED},
                                   {"a/one.txt", Ev::MOVED | Ev::MOVED_FROM},
                                   {"a/uno.txt", Ev::MOVED | Ev::MOVED_TO},
                                   {"a/two.txt", Ev::REMOVED}}));
    EXPECT_EQ(f.workspace.ws_file_db.root_id, root_before);
    EXPECT_EQ(f.tree(), "a/\na/sub/\na/sub/three.txt\na/uno.txt\n");
    EXPECT_EQ(f.node("a/")->fs_data.size, 4);
    EXPECT_EQ(kiv_ws_file_root(&f.workspace)->fs_data.size, 4);

    // A file in a folder the tree does not know yet falls back to a full rebuild.
    f.put("new/x.txt", "x");
    ASSERT_TRUE(f.reconcile_paths({{"new/x.txt", Ev::ADDED}}));
    EXPECT_NE(f.node("new/x.txt"), nullptr);
}

}  // namespace

namespace {

TEST(Ws_Scan, AFullScanIsSlicedOverTicksAndACancelHalfWayLeavesNothingBehind) {
    Ws_Fixture f;
    for (int d = 0; d < 12; d++)
        for (int i = 0; i < 5; i++) f.put(sprint("d%/sub/f%.txt", d, i), sprint("%-%", d, i));
    f.track_file("d0/sub/f0.txt", "0-0");
    ASSERT_TRUE(f.reconcile_full());
    std::string whole_tree = f.tree(), whole_changes = f.changes();

    static s64 budget = 0;
    f.client.procs.has_time_left = [](void *) { return budget-- > 0; };
    for (int cancel = 0; cancel < 2; cancel++) {
        kiv_client_request_reconcile(&f.client, Kiv_Reconcile_Type::FULL, false, nullptr);
        kiv_client_reconcile(&f.client);
        s64 calls = 0;
        while (f.client.state == Kiv_Client_State::RECONCILING && calls < 1000) {
            budget = 4;
            kiv_client_handle_reconcile(&f.client);
            calls++;
            if (cancel && calls == 5) kiv_client_reconcile_cancel(&f.client);
        }
        EXPECT_GE(calls, 5);
        if (cancel) {
            EXPECT_FALSE(kiv_ws_file_db_has_tree(&f.workspace.ws_file_db));
            f.client.procs.has_time_left = nullptr;
            ASSERT_TRUE(f.reconcile_full());
        }
        EXPECT_EQ(f.tree(), whole_tree);
        EXPECT_EQ(f.changes(), whole_changes);
        EXPECT_EQ(kiv_ws_file_root(&f.workspace)->fs_data.size, 10 * 5 * 3 + 2 * 5 * 4);
        EXPECT_EQ(f.workspace.ws_file_db.relative_path_norm_to_ws_file.size(), 12u * 7u);
    }
}

// Many folders reported at once are listed ahead of their steps, on the
// listing threads. The steps are sliced over calls, so that a file added,
// and a folder removed, after the listings began are reported while the
// reconcile is under way; the end tree is the disk's either way.
TEST(Ws_Scan, FoldersReportedTogetherAreListedAheadAndLaterChangesStillCount) {
    namespace Ev = File_Change_Events;
    for (bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "a folder removed meanwhile" : "a file added meanwhile");
        Ws_Fixture f(make_test_folder(), false);
        f.client.listing_threads = 2;
        ASSERT_TRUE(f.reconcile_full());
        Array<std::pair<std::string, File_Change_Event>> reported;
        for (int d = 0; d < 24; d++) {
            for (int i = 0; i < 3; i++) f.put(sprint("d%/f%.txt", d, i), sprint("%-%", d, i));
            f.put(sprint("d%/sub/deep.txt", d), "deep");
            reported.push_back({sprint("d%/", d), Ev::ADDED});
        }
        for (auto &[p, e] : reported) kiv_client_request_reconcile(&f.client, Kiv_Reconcile_Path{f.root + p, e});
        static s64 budget = 0;
        f.client.procs.has_time_left = [](void *) { return budget-- > 0; };
        kiv_client_reconcile(&f.client);
        budget = 2;
        kiv_client_handle_reconcile(&f.client);
        ASSERT_EQ(f.client.state, Kiv_Client_State::RECONCILING);
        EXPECT_GT(f.client.listing_batches, 0);
        EXPECT_GT(kiv_scan_listings_waiting(&f.client), 0);
        if (remove) {
            ASSERT_TRUE(delete_directory_recursive(f.root + "d23/"));
            kiv_client_request_reconcile(&f.client, Kiv_Reconcile_Path{f.root + "d23/", Ev::REMOVED});
        } else {
            f.put("d23/late.txt", "late");
            kiv_client_request_reconcile(&f.client, Kiv_Reconcile_Path{f.root + "d23/late.txt", Ev::ADDED});
        }
        f.client.procs.has_time_left = nullptr;
        ASSERT_TRUE(f.finish_reconcile());
        if (remove)
            EXPECT_EQ(f.node("d23/"), nullptr);
        else
            EXPECT_NE(f.node("d23/late.txt"), nullptr);
        EXPECT_NE(f.node("d5/sub/deep.txt"), nullptr);
        EXPECT_EQ(kiv_scan_listings_waiting(&f.client), 0);  // dropped with the stage
        // What a full scan of the disk makes.
        std::string tree = f.tree();
        s64 size = kiv_ws_file_root(&f.workspace)->fs_data.size;
        ASSERT_TRUE(f.reconcile_full());
        EXPECT_EQ(tree, f.tree());
        EXPECT_EQ(size, kiv_ws_file_root(&f.workspace)->fs_data.size);
    }
}

}  // namespace

namespace {

// Every node of the tree is found by its path and holds the id the project gives that path.
std::string ids_that_differ(Ws_Fixture &f) {
    std::string out;
    for (Kiv_Workspace_File &node : valid_elements(&f.workspace.ws_file_db.ws_files)) {
        std::string_view norm = node.relative_path_norm;
        if (norm.empty()) continue;
        if (!(kiv_workspace_get_id_with_relative_path_norm(&f.workspace, norm) == node.id))
            out += sprint("% is not found by its path\n", norm);
        u32 expected = kiv_project_get_asset_id(f.project(), norm, true);
        if (node.asset_id != expected) out += sprint("% holds % instead of %\n", norm, node.asset_id, expected);
    }
    return out;
}

TEST(Ws_Scan, AFullScanGivesEachFileTheAssetIdOfItsPath) {
    Ws_Fixture f;
    write_file(f.root + ".kiv_ignore", "skipped/\n");
    // Names shared by several folders, a tracked folder named like a file
    // beside it (gone from the disk), letter case on disk unlike the tracked
    // keys, an untracked folder of tracked names.
    const char *tracked[] = {"x.txt",           "a/x.txt",   "a/b/x.txt", "b/x.txt",      "a/x.txt/inner.txt",
                             "Docs/ReadMe.TXT", "old/x.txt", "old/y.txt", "skipped/x.txt"};
    for (const char *p : tracked) f.track_file(p, "tracked");
    for (const char *p : {"x.txt", "a/x.txt", "a/b/x.txt", "b/x.txt", "DOCS/readme.txt", "skipped/x.txt"})
        f.put(p, "tracked");
    f.put("c/x.txt", "tracked");    // untracked folder
    f.put("new/x.txt", "tracked");  // the tracked folder old/ renamed
    f.put("new/y.txt", "other");
    f.put("a/b/y.txt", "tracked");  // a name tracked only in another folder
    f.put("z.txt", "later");
    ASSERT_TRUE(f.reconcile_full());
    EXPECT_EQ(ids_that_differ(f), "");
    EXPECT_EQ(
        f.changes(),
        "1: .kiv_ignore ADD\n1: DOCS/readme.txt MOD\n1: a/b/y.txt ADD\n1: a/x.txt/ DEL\n1: a/x.txt/inner.txt DEL\n"
        "1: c/ ADD\n1: c/x.txt ADD\n1: new/ ADD\n1: new/x.txt ADD\n1: new/y.txt ADD\n1: old/ DEL\n1: old/x.txt DEL\n"
        "1: old/y.txt DEL\n1: z.txt ADD\n");  // the ignored skipped/ stays as the branch has it
    EXPECT_EQ(f.node("docs/readme.txt")->relative_path, "DOCS/readme.txt");  // MOD: renamed in case

    // Paths tracked while a sliced scan is under way are found by that scan,
    // in a folder it has not reached and in one it is working through.
    static s64 budget = 0;
    f.client.procs.has_time_left = [](void *) { return budget-- > 0; };
    kiv_client_request_reconcile(&f.client, Kiv_Reconcile_Type::FULL, false, nullptr);
    kiv_client_reconcile(&f.client);
    budget = 2;
    kiv_client_handle_reconcile(&f.client);
    ASSERT_EQ(f.client.state, Kiv_Client_State::RECONCILING);
    f.track_file("new/y.txt", "other");
    f.track_file("z.txt", "later");
    rest_on_listed_revisions(&f.client);  // as the get that brought them would
    for (s64 calls = 0; f.client.state == Kiv_Client_State::RECONCILING && calls < 1000; calls++) {
        budget = 2;
        kiv_client_handle_reconcile(&f.client);
    }
    EXPECT_EQ(ids_that_differ(f), "");
    EXPECT_NE(f.node("new/y.txt")->asset_id, 0u);
    EXPECT_EQ(f.node("new/y.txt")->transient_data.status, Kiv_Workspace_File_Status::NONE);
    EXPECT_EQ(f.node("z.txt")->transient_data.status, Kiv_Workspace_File_Status::NONE);
}

}  // namespace

namespace {

// A sliced scan asks for time within a large folder too, not only between
// folders, and what it makes over many calls is the tree of one call.
TEST(Ws_Scan, ASlicedScanStopsWithinALargeFolderAndEndsWithTheWholeTree) {
    Ws_Fixture f;
    for (int i = 0; i < 300; i++) f.put(sprint("big/f%.txt", i), sprint("%", i));
    f.put("big/sub/inner.txt", "x");
    f.track_file("big/f7.txt", "7");
    f.track_file("big/f250.txt", "old");
    ASSERT_TRUE(f.reconcile_full());
    std::string whole_tree = f.tree(), whole_changes = f.changes();

    static s64 budget = 0;
    f.client.procs.has_time_left = [](void *) { return budget-- > 0; };
    kiv_client_request_reconcile(&f.client, Kiv_Reconcile_Type::FULL, false, nullptr);
    kiv_client_reconcile(&f.client);
    s64 calls = 0, scan_stops = 0;
    while (f.client.state == Kiv_Client_State::RECONCILING && calls < 1000) {
        budget = 1;
        kiv_client_handle_reconcile(&f.client);
        calls++;
        if (f.client.reconcile_in_progress.full_scan.started) scan_stops++;
    }
    f.client.procs.has_time_left = nullptr;
    EXPECT_GE(scan_stops, 8) << scan_stops;  // time is asked every few dozen files
    EXPECT_LT(calls, 1000);
    EXPECT_EQ(f.tree(), whole_tree);
    EXPECT_EQ(f.changes(), whole_changes);
    EXPECT_EQ(f.workspace.ws_file_db.relative_path_norm_to_ws_file.size(), 300u + 3u);
}

// A project sync between two slices of a full scan brings other users' paths,
// enough to move the project's array of paths: the folder the scan is working
// through still finds its files' ids, those known before and one new.
TEST(Ws_Scan, PathsSyncedBetweenTwoSlicesMoveThePathsTheScanHadIndexed) {
    Ws_Fixture f;
    for (int i = 0; i < 400; i++) {
        f.put(sprint("big/f%.bin", i), sprint("%", i));
        if (i != 390) f.track_file(sprint("big/f%.bin", i), sprint("%", i));
    }
    ASSERT_TRUE(f.reconcile_full());

    static s64 budget = 0;
    f.client.procs.has_time_left = [](void *) { return budget-- > 0; };
    kiv_client_request_reconcile(&f.client, Kiv_Reconcile_Type::FULL, false, nullptr);
    kiv_client_reconcile(&f.client);
    budget = 2;
    kiv_client_handle_reconcile(&f.client);
    ASSERT_EQ(f.client.reconcile_in_progress.full_scan.stack.size(), 2u);  // stopped within big/

    const Array<Kiv_Asset_Path> &paths = f.project()->asset_path_db.asset_paths;
    const Kiv_Asset_Path *before = paths.data();
    f.track_file("big/f390.bin", "390");
    for (int i = 0; paths.data() == before; i++) f.track_path(sprint("other/n%.bin", i));
    rest_on_listed_revisions(&f.client);  // as the get that brought them would
    for (s64 calls = 0; f.client.state == Kiv_Client_State::RECONCILING && calls < 1000; calls++) {
        budget = 2;
        kiv_client_handle_reconcile(&f.client);
    }
    f.client.procs.has_time_left = nullptr;
    ASSERT_EQ(f.client.state, Kiv_Client_State::IDLE);
    EXPECT_EQ(ids_that_differ(f), "");
    EXPECT_NE(f.node("big/f390.bin")->asset_id, 0u);
    EXPECT_EQ(f.node("big/f390.bin")->transient_data.status, Kiv_Workspace_File_Status::NONE);
}

// Folders listed one after another: each is judged on its own names, ids and
// case clashes, none on those of a folder worked through before it.
TEST(Ws_Scan, EachFolderIsJudgedOnItsOwnEntries) {
    Ws_Fixture f;
    f.track_file("a/x.txt", "tracked");
    f.put("a/x.txt", "tracked");
    f.put("a/Dup.txt", "1");
    f.put("a/dup.txt", "2");  // differs only in case: skipped
    f.put("a/LongerNameThanAnyOther_0123456789.txt", "3");
    f.put("b/DUP.txt", "4");  // kept: no clash within b/
    f.put("b/x.txt", "untracked");
    f.put("b/y.txt", "5");
    f.put("c/z.txt", "6");
    Log_Capture log;
    ASSERT_TRUE(f.reconcile_full());
    EXPECT_EQ(f.tree(),
              "a/\na/Dup.txt\na/LongerNameThanAnyOther_0123456789.txt\na/x.txt\nb/\nb/DUP.txt\nb/x.txt\nb/y.txt\n"
              "c/\nc/z.txt\n");
    EXPECT_EQ(log.count(Kiv_Log_Level::WARN), 1) << log.all();
    EXPECT_EQ(ids_that_differ(f), "");
    EXPECT_EQ(f.node("b/x.txt")->asset_id, 0u);
    EXPECT_EQ(f.node("a/x.txt")->transient_data.status, Kiv_Workspace_File_Status::NONE);
    EXPECT_EQ(f.node("b/dup.txt")->relative_path, "b/DUP.txt");
    EXPECT_EQ(f.node("c/z.txt")->relative_path_norm, "c/z.txt");
}

}  // namespace
