// Reconciles against a branch: what changed on disk ends up, with its status,
// in the workspace changelists, hashing only what it must.
#include <utime.h>

#include "workspace/Kiv_Ws_Patterns.h"

#include "ws_fixture.h"

namespace {

namespace Ev = File_Change_Events;
using Status = Kiv_Workspace_File_Status;

// Moves a file's modification time without touching its content.
void touch(const std::string &path, s64 seconds_later) {
    // The new time is reckoned from the file's own and not from the clock, so it differs by whole
    // seconds however coarse the file system's times are. A failed ASSERT leaves only this helper;
    // the test that called it runs on.
    File_Info info;
    ASSERT_TRUE(get_file_info(path, &info));
    ASSERT_TRUE(set_file_modification_time(path, dideri_add_seconds(info.modification_time, (f64)seconds_later)));
}

// A branch of five files and a disk that holds the same bytes. No reconcile has run yet, so a test
// that needs cached checksums has to run one before it makes its changes.
struct Committed_Workspace : Ws_Fixture {
    Committed_Workspace() {
        track_file("art/same.txt", "same content");
        track_file("art/touched.txt", "touched content");
        track_file("art/modified.txt", "original");
        track_file("docs/deleted.txt", "gone soon");
        track_file("empty.txt", "");
        put("art/same.txt", "same content");
        put("art/touched.txt", "touched content");
        put("art/modified.txt", "original");
        put("docs/deleted.txt", "gone soon");
        put("empty.txt", "");
    }
};

// The first reconcile fills the checksums, the second has to find four kinds of change by them,
// and the third has to find that all were undone.
TEST(Ws_Reconcile, FindsAddedModifiedAndDeletedFilesAndSortsThemIntoAChangelist) {
    Committed_Workspace f;
    ASSERT_TRUE(f.reconcile_full());
    EXPECT_EQ(f.changes(), "");  // the disk holds exactly the committed files
    // No checksum is cached yet, so each of the five files is read, the empty one too.
    EXPECT_EQ(f.files_hashed, 5);
    EXPECT_TRUE(f.workspace.ws_changelists.empty());

    f.put("art/new.txt", "brand new");
    f.put("art/modified.txt", "changed!");  // same size, other content
    // Only the time moves. That is enough to have the file hashed again, and the hash then shows
    // that nothing changed.
    touch(f.root + "art/touched.txt", 5);
    delete_file(f.root + "docs/deleted.txt");
    // The counter runs on from one reconcile to the next, so it is cleared to count the second one
    // alone.
    f.files_hashed = 0;
    ASSERT_TRUE(f.reconcile_full());

    EXPECT_EQ(f.changes(), "1: art/modified.txt MOD\n1: art/new.txt ADD\n1: docs/deleted.txt DEL\n");
    EXPECT_EQ(f.files_hashed, 3);  // new, modified, touched; the rest kept their cached checksums
    // Its checksum came out as the branch has it, so it gets no status and stays out of the
    // changelists, which the id 0 stands for.
    EXPECT_EQ(f.node("art/touched.txt")->transient_data.status, Status::NONE);
    EXPECT_EQ(f.node("art/touched.txt")->transient_data.ws_cl_id, 0);
    // The folder held only deleted.txt, so with those 9 bytes gone its size is 0. Its node stays,
    // as the deleted file is still listed below it.
    EXPECT_EQ(f.node("docs/")->fs_data.size, 0);
    EXPECT_EQ(f.workspace.default_ws_cl_id, 1);

    // Putting things back empties the changelist, which then goes.
    f.put("art/modified.txt", "original");
    // The branch has no such file, so here putting things back means removing it.
    delete_file(f.root + "art/new.txt");
    f.put("docs/deleted.txt", "gone soon");
    ASSERT_TRUE(f.reconcile_full());
    EXPECT_EQ(f.changes(), "");
    EXPECT_TRUE(f.workspace.ws_changelists.empty());
}

// Ignore lines the file menu offers for a file, and one over its folder:
// a tracked, edited file they match stays as the branch has it, taken
// neither for deleted nor for edited; only its removal from the disk is.
TEST(Ws_Reconcile, AnIgnoreLineOverATrackedEditedFileNeverMakesItADelete) {
    // The file's own path, a name pattern, an extension and the folder above. Each line gets a
    // fresh workspace, because the call below writes it into .kiv_ignore.
    for (const char *line : {"art/chars/hero.txt", "*hero.txt", "*.txt", "art/"}) {
        Ws_Fixture f;
        f.track_file("art/chars/hero.txt", "hero");
        // The unedited villain.png and the edited notes.md are the controls: the first must never
        // show up, and the second must stay MOD whatever line is added.
        f.track_file("art/chars/villain.png", "villain");
        f.track_file("notes.md", "notes");
        f.put("art/chars/hero.txt", "hero, edited");
        f.put("art/chars/villain.png", "villain");
        f.put("notes.md", "notes, edited");
        ASSERT_TRUE(f.reconcile_full());
        ASSERT_EQ(f.changes(), "1: art/chars/hero.txt MOD\n1: notes.md MOD\n");

        // Adding the line requests the full reconcile by itself, so the test only has to see it
        // through to its end.
        kiv_ws_file_db_add_ignore(&f.client, line);
        ASSERT_TRUE(f.finish_reconcile()) << line;
        // The edited file has left the changelist, neither MOD nor DEL. The .kiv_ignore just
        // written is a new file in the workspace, so it shows up as ADD.
        EXPECT_EQ(f.changes(), "1: .kiv_ignore ADD\n1: notes.md MOD\n") << line;
        // Nor does a reconcile of another path bring it back.
        f.put("notes.md", "notes, edited again");
        // Only notes.md is reported, with new content, so the ignored file has to keep its state
        // through a reconcile that was not asked about it.
        ASSERT_TRUE(f.reconcile_paths({{"notes.md", Ev::MODIFIED}}));
        EXPECT_EQ(f.changes(), "1: .kiv_ignore ADD\n1: notes.md MOD\n") << line;

        ASSERT_TRUE(delete_file(f.root + "art/chars/hero.txt"));
        ASSERT_TRUE(f.reconcile_full());
        // The first three lines match the file, and its removal is still found as DEL. With "art/"
        // the whole folder is ignored, and the removal inside it does not show.
        const bool file_rule = std::string_view(line) != "art/";
        EXPECT_EQ(f.changes(), file_rule ? "1: .kiv_ignore ADD\n1: art/chars/hero.txt DEL\n1: notes.md MOD\n"
                                         : "1: .kiv_ignore ADD\n1: notes.md MOD\n")
            << line;
    }
}

TEST(Ws_Reconcile, WatchedPathsGiveTheSameAnswerAsAFullScan) {
    Committed_Workspace f;
    // Gives the tree its checksums, so that the reported paths are compared with a known state.
    ASSERT_TRUE(f.reconcile_full());
    f.put("art/new.txt", "brand new");
    f.put("art/modified.txt", "changed!");
    delete_file(f.root + "docs/deleted.txt");
    // The removed file has to be reported like the others: it is no longer on the disk to be come
    // across.
    ASSERT_TRUE(f.reconcile_paths(
        {{"art/new.txt", Ev::ADDED}, {"art/modified.txt", Ev::MODIFIED}, {"docs/deleted.txt", Ev::REMOVED}}));
    EXPECT_EQ(f.changes(), "1: art/modified.txt MOD\n1: art/new.txt ADD\n1: docs/deleted.txt DEL\n");
}

TEST(Ws_Reconcile, ChangelistsAndChecksumsSurviveARestart) {
    // Made outside the fixtures, so that the second one opens what the first one left.
    std::string folder = make_test_folder();
    std::string first_changes;
    // Gives each fixture the same branch. The files on disk are written only once, in the first
    // fixture, and are still there for the second.
    auto setup = [&](Ws_Fixture &f) {
        f.track_file("a.txt", "aaaa");
        f.track_file("b.txt", "bbbb");
    };
    {
        // The inner scope ends this fixture before the next one opens the same folder, as closing
        // the program would.
        Ws_Fixture f(folder);
        setup(f);
        f.put("a.txt", "aaaa");
        f.put("b.txt", "BBBB");
        f.put("c.txt", "new");
        ASSERT_TRUE(f.reconcile_full());
        first_changes = f.changes();
        EXPECT_EQ(first_changes, "1: b.txt MOD\n1: c.txt ADD\n");
        EXPECT_EQ(f.files_hashed, 3);
    }
    Ws_Fixture g(folder);
    setup(g);
    // The new fixture is told which changelist is the default. Since changes() prints the id
    // before each file, the text matches the first run's only if the files land in changelist 1
    // again.
    g.workspace.default_ws_cl_id = 1;
    ASSERT_TRUE(g.reconcile_full());
    EXPECT_EQ(g.changes(), first_changes);
    EXPECT_EQ(g.files_hashed, 1);  // only the untracked file: tracked ones come from ws_files.db
}

// After a restart a scan that finds a few files changed saves the file
// database over temporaries made from the file it loaded: what it saves is
// still the tree's every file, whatever moved, and the next opening reads
// nothing again.
TEST(Ws_Reconcile, TheFileDatabaseSavedAfterAFewChangesHoldsTheWholeTree) {
    std::string folder = make_test_folder();
    // Fifty files to a folder: 3333 is folder66/file33.txt, and the 6000 files fill folder0 to
    // folder119.
    auto path_of = [](int i) { return sprint("folder%/file%.txt", i / 50, i % 50); };
    constexpr int FILES = 6000;  // a file database large enough to be saved so
    // Tracks the files in the branch only. Every fixture below needs this, while the files on disk
    // carry over from the first one.
    auto setup = [&](Ws_Fixture &f) {
        for (int i = 0; i < FILES; i++) f.track_file(path_of(i), "committed " + path_of(i));
    };
    {
        Ws_Fixture f(folder);
        setup(f);
        for (int i = 0; i < FILES; i++) f.put(path_of(i), "committed " + path_of(i));
        ASSERT_TRUE(f.reconcile_full());
    }
    // The cases run in this order on one folder and build on each other: files changed by the
    // first are still changed in the last. The expected changes are therefore taken from each run
    // and not written out here.
    const struct {
        const char *what;
        std::function<void(Ws_Fixture &)> change;
    } cases[] = {
        {"a few files changed",
         [&](Ws_Fixture &f) {
             // The first, one from the middle and the last file, so changes at both ends of the
             // tree have to reach the saved database.
             for (int i : {0, 3333, 5999}) f.put(path_of(i), "changed " + path_of(i));
         }},
        {"a file's stamp alone",
         [&](Ws_Fixture &f) {
             // Its bytes and times as they were: only the change time moves.
             File_Info info;
             // Has to be read before the file is written again, or the time put back would already
             // be the new one.
             ASSERT_TRUE(get_file_info(f.root + path_of(42), &info));
             f.put(path_of(42), "committed " + path_of(42));
             ASSERT_TRUE(set_file_modification_time(f.root + path_of(42), info.modification_time));
         }},
        {"a file gone and one new",
         [&](Ws_Fixture &f) {
             // An edit in folder0, a removal in folder2 (100 is folder2/file0.txt) and an
             // untracked file in folder3, so records change, go and stay in a single save.
             f.put(path_of(5), "changed again");
             ASSERT_TRUE(delete_file(f.root + path_of(100)));
             f.put("folder3/new.txt", "new");
         }},
    };
    for (const auto &c : cases) {
        std::string expected;
        {
            Ws_Fixture f(folder);
            setup(f);
            c.change(f);
            ASSERT_TRUE(f.reconcile_full()) << c.what;
            expected = f.changes();
            // Every tracked file of the tree has its record, with what the tree holds of it.
            Array<Kiv_Workspace_File_Db_Fs_Data> records;
            // Read from the disk while the fixture is still open, so that the saved file can be
            // compared with the tree it was saved from.
            ASSERT_EQ(kiv_load_dv_binary(kiv_workspace_fs_data_path(&f.workspace), &records), Dv_Load_Result::LOADED)
                << c.what;
            // The records due: 6000 in the first two cases and 5999 in the last, where one file is
            // gone. The loop passes over the untracked new.txt, so a record for it would make the
            // count wrong.
            s64 files = 0;
            for (int i = 0; i < FILES; i++)
                files += f.node(path_of(i)) && f.node(path_of(i))->transient_data.status != Status::DEL;
            EXPECT_EQ((s64)records.size(), files) << c.what;
            // Checksum, size and time are all compared, because a record carried over from the
            // loaded file without its change would still be found by its id.
            for (const Kiv_Workspace_File_Db_Fs_Data &r : records) {
                const Kiv_Workspace_File *node = kiv_workspace_get_with_asset_id(&f.workspace, f.project(), r.asset_id);
                ASSERT_TRUE(node) << c.what << " " << r.asset_id;
                EXPECT_EQ(r.fs_data.checksum, node->fs_data.checksum) << c.what << " " << node->relative_path;
                EXPECT_EQ(r.fs_data.size, node->fs_data.size) << c.what << " " << node->relative_path;
                EXPECT_TRUE(r.fs_data.time == node->fs_data.time) << c.what << " " << node->relative_path;
            }
            // And every stamp the tree knows, once.
            Array<Kiv_Workspace_File_Stamp> stamps;
            ASSERT_EQ(kiv_load_dv_binary(kiv_workspace_file_stamps_path(&f.workspace), &stamps), Dv_Load_Result::LOADED)
                << c.what;
            s64 stamped = 0;
            // A stamp of 0 means that the tree knows none, and such a file must have no entry in
            // the saved stamps.
            for (int i = 0; i < FILES; i++) stamped += f.node(path_of(i)) && f.node(path_of(i))->change_stamp != 0;
            EXPECT_EQ((s64)stamps.size(), stamped) << c.what;
            for (const Kiv_Workspace_File_Stamp &stamp : stamps) {
                const Kiv_Workspace_File *node =
                    kiv_workspace_get_with_asset_id(&f.workspace, f.project(), stamp.asset_id);
                ASSERT_TRUE(node) << c.what << " " << stamp.asset_id;
                EXPECT_EQ(stamp.change_stamp, node->change_stamp) << c.what << " " << node->relative_path;
            }
        }
        // Opened once the fixture above has closed, this one knows only what was saved: it must
        // report the same changes while reading next to nothing.
        Ws_Fixture g(folder);
        setup(g);
        g.workspace.default_ws_cl_id = 1;
        ASSERT_TRUE(g.reconcile_full()) << c.what;
        EXPECT_EQ(g.changes(), expected) << c.what;
        EXPECT_LE(g.files_hashed, 1) << c.what;  // at most the untracked file
        Array<Directory_Entry> entries;
        // The temporaries a save goes through have ".tmp." in their names, and none may be left
        // beside the databases.
        ASSERT_TRUE(list_directory(folder + ".kiv/", &entries));
        for (const Directory_Entry &e : entries)
            EXPECT_EQ(e.name.find(".tmp."), std::string::npos) << c.what << " " << e.name;
    }
}

TEST(Ws_Reconcile, ALargeFileIsHashedOverManyStepsWithOneOpenFile) {
    Ws_Fixture f;
    std::string big(10 * 1024 * 1024 + 7, 'x');
    // One byte that differs halfway through makes the checksum depend on where each read lands,
    // which a file of nothing but "x" would show less surely.
    big[5 * 1024 * 1024] = 'y';
    f.put("big.bin", big);
    // One read per step: the tick runs out after each.
    static s64 budget = 0;
    // The callback gets no state of its own, so it counts down a static. With a budget of 2 it
    // answers yes twice and then no, which ends the step.
    f.client.procs.has_time_left = [](void *) { return budget-- > 0; };
    kiv_client_request_reconcile(&f.client, Kiv_Reconcile_Type::FULL, false, nullptr);
    kiv_client_reconcile(&f.client);
    s64 steps = 0;
    // The limit of 100 turns a reconcile that never ends into a failed test instead of one that
    // hangs.
    while (f.client.state == Kiv_Client_State::RECONCILING && steps < 100) {
        budget = 2;  // the file loop's test and one read
        kiv_client_handle_reconcile(&f.client);
        steps++;
    }
    // A lower bound only, so the test does not depend on the exact number of reads. It fails if
    // the file is hashed in one or two steps.
    EXPECT_GE(steps, 3);
    EXPECT_EQ(f.node("big.bin")->fs_data.checksum, content_checksum(big));
    // The type follows from the bytes and not from the name: a .bin file without a zero byte is
    // text.
    EXPECT_EQ(f.node("big.bin")->fs_data.content, Kiv_Content_Type::TEXT);
}

TEST(Ws_Reconcile, NoCommitKeywordIsFoundAcrossReadsAndZeroBytesMakeContentBinary) {
    Ws_Fixture f;
    f.client.no_commit_keyword = "DONOTCOMMIT";
    // The keyword has 11 bytes. "DONO" fills the last four of the first read and "TCOMMIT" opens
    // the second, so a search that looks at each read alone would miss it.
    std::string split(KIV_RECONCILE_READ_BYTES - 4, 'a');
    split += "DONOTCOMMIT";  // the first four bytes end the first read
    f.put("split.txt", split);
    // The length is given because a string made from the literal alone would stop at the zero
    // byte, and that byte is what makes the file binary. The keyword is there in full and still
    // must not be reported.
    f.put("binary.bin", std::string("DONOTCOMMIT\0", 12));
    // Ends in the first five bytes of the keyword: a match begun but not finished at the end of
    // the file must not count.
    f.put("plain.txt", "nothing here DONOT");
    ASSERT_TRUE(f.reconcile_full());
    EXPECT_EQ(f.node("split.txt")->fs_data.no_commit, Kiv_No_Commit::IN_FILE);
    EXPECT_EQ(f.node("binary.bin")->fs_data.no_commit, Kiv_No_Commit::NONE);
    EXPECT_EQ(f.node("binary.bin")->fs_data.content, Kiv_Content_Type::BINARY);
    EXPECT_EQ(f.node("plain.txt")->fs_data.no_commit, Kiv_No_Commit::NONE);
}

TEST(Ws_Reconcile, ATrickleOfRemovalsDoesNotKeepAFullReconcileFromFinishing) {
    Ws_Fixture f;
    for (int i = 0; i < 20; i++) f.put(sprint("f%.txt", i), sprint("content %", i));
    kiv_client_request_reconcile(&f.client, Kiv_Reconcile_Type::FULL, false, nullptr);
    kiv_client_reconcile(&f.client);
    static s64 budget = 0;
    f.client.procs.has_time_left = [](void *) { return budget-- > 0; };
    s64 steps = 0;
    while (f.client.state == Kiv_Client_State::RECONCILING && steps < 1000) {
        // Every step some build output elsewhere disappears.
        f.put(sprint("tmp%.o", steps), "x");
        delete_file(f.root + sprint("tmp%.o", steps));
        // Reported in the middle of the full reconcile, once per step. If each such path made it
        // start over, it would never get through the 20 files and the loop would run to its limit.
        kiv_client_request_reconcile(&f.client, Kiv_Reconcile_Path{f.root + sprint("tmp%.o", steps), Ev::REMOVED});
        budget = 3;
        kiv_client_handle_reconcile(&f.client);
        steps++;
    }
    // The loop also ends at its limit, so the state is what tells that the reconcile finished.
    EXPECT_EQ(f.client.state, Kiv_Client_State::IDLE);
    EXPECT_LT(steps, 1000);
    // A line such as "1: f0.txt ADD" has 14 bytes with its newline, so 20 of them and the 10 extra
    // bytes make 290. One of the removed .o files in a changelist would make it longer.
    EXPECT_EQ(f.changes().size(), 20u * std::string("1: f0.txt ADD\n").size() + 10);  // f10..f19 are one byte longer
}

TEST(Ws_Reconcile, AFileEditedDuringAShelveAbortsItEvenWhileAFullReconcileIsPending) {
    Committed_Workspace f;
    f.put("art/modified.txt", "changed!");
    ASSERT_TRUE(f.reconcile_full());
    Kiv_Workspace_File *file = f.node("art/modified.txt");
    // The shelve is only played: the file and the client are put into the states they have during
    // one, and no upload runs.
    file->state = Kiv_Workspace_File_State::UPLOADING;
    f.client.state = Kiv_Client_State::SHELVING;
    static u64 aborted = 0;
    // Only changelist 1, where the reconcile put the edited file, has a shelve. An abort with 42
    // thus shows that it was looked up by the file's own changelist.
    f.client.procs.find_shelve = [](void *, s32 ws_cl_id) -> u64 { return ws_cl_id == 1 ? 42 : 0; };
    f.client.procs.abort_shelve = [](void *, u64 id) { aborted = id; };
    // The order is the point: when the path arrives, the pending full reconcile already covers it,
    // and the shelve must be aborted all the same.
    kiv_client_request_reconcile(&f.client, Kiv_Reconcile_Type::FULL, false, nullptr);
    kiv_client_request_reconcile(&f.client, Kiv_Reconcile_Path{f.root + "art/modified.txt", Ev::MODIFIED});
    // No step of the reconcile has run since, so the request itself must have aborted the shelve.
    // Waiting for the reconcile would let the upload go on with the edited file.
    EXPECT_EQ(aborted, 42u);
}

TEST(Ws_Reconcile, ModifiedTrackedFilesThatTheLocksFileNamesAskForLocks) {
    Committed_Workspace f;
    write_file(f.root + ".kiv_locks", "*.txt\n!docs/*\n");
    // Writing the file does not change the entries in memory; they have to be loaded before the
    // reconcile asks which files need a lock.
    kiv_ws_file_db_load_locks(&f.workspace);
    static Array<Flat_Array_Locator> asked;
    // The list is copied, as the callback gets only a reference to it. Each call replaces the
    // last, so asked holds the files of the latest request.
    f.client.procs.request_lock = [](void *, const Array<Flat_Array_Locator> &files, bool) { asked = files; };
    f.put("art/modified.txt", "changed!");
    delete_file(f.root + "docs/deleted.txt");
    ASSERT_TRUE(f.reconcile_full());
    // Other tracked files match *.txt as well, but they are unchanged and so ask for nothing; the
    // deleted one is under docs/, which the second line exempts.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(kiv_ws_file_get(&f.workspace, asked[0])->relative_path, "art/modified.txt");
}

TEST(Ws_Reconcile, WithoutABranchChecksumsAreKeptButNoStatusIsDecided) {
    // The false leaves the workspace without a branch. There is nothing to compare the file with,
    // so it must not be taken for an added one.
    Ws_Fixture f(make_test_folder(), false);
    f.put("a.txt", "abc");
    ASSERT_TRUE(f.reconcile_full());
    EXPECT_EQ(f.node("a.txt")->fs_data.checksum, content_checksum("abc"));
    EXPECT_EQ(f.node("a.txt")->transient_data.status, Status::NONE);
    EXPECT_TRUE(f.workspace.ws_changelists.empty());
}

// A changed .kiv_config warns of content flags named or drawn like one of
// the project's build flags, naming the clash.
TEST(Ws_Reconcile, AChangedConfigWarnsOfContentFlagsThatLookLikeBuildFlags) {
    Ws_Fixture f;
    for (auto [name, icon, id] : {std::tuple{"Tested", "check", 1}, std::tuple{"Shipped", "rocket", 2}}) {
        Kiv_Build_Flag flag;
        flag.name = name;
        flag.icon = icon;
        flag.id = (u8)id;
        f.project()->data.build_flags.push_back(flag);
    }
    // The clash is the text expected between the parentheses of the warning. An empty string
    // stands for no warning, which the checks below tell by its first character.
    struct Case {
        const char *config;
        const char *name_clash;  // empty: no warning
        const char *icon_clash;
    } cases[] = {
        {"[content]\nname = TESTED\nicon = code\npatterns\n*.cpp\n", "tested", ""},
        {"[content]\nname = Art\nicon = rocket\npatterns\n*.png\n", "", "rocket"},
        {"[content]\nname = Art\nicon = brush\npatterns\n*.png\n", "", ""},
    };
    for (const Case &c : cases) {
        write_file(f.root + ".kiv_config", c.config);
        // Made anew for each config, so the count of warnings at the end is that of this case
        // alone.
        Log_Capture log;
        // The request reloads the config at once: the line is in the log before any step of a
        // reconcile has run.
        kiv_client_request_reconcile(&f.client, Kiv_Reconcile_Path{f.root + ".kiv_config", Ev::MODIFIED});
        ASSERT_TRUE(log.contains(".kiv_config reloaded")) << log.all();
        // The whole sentence is compared, with the clash in it. TESTED is reported as "tested", so
        // the names are compared without regard to case and given in lower case.
        std::string name_line = sprint(
            "Some content flags use the same name used by build flags, which can cause some "
            "confusion (%). Are you sure this is what you want?",
            c.name_clash);
        std::string icon_line = sprint(
            "Some content flags use the same icon used by build flags, which can cause some "
            "confusion (%). Are you sure this is what you want?",
            c.icon_clash);
        EXPECT_EQ(log.contains(name_line), *c.name_clash != 0) << c.config << log.all();
        EXPECT_EQ(log.contains(icon_line), *c.icon_clash != 0) << c.config << log.all();
        // Holds the log to these warnings and no others: one for each clash of the case, none for
        // the last config.
        EXPECT_EQ(log.count(Kiv_Log_Level::WARN), (*c.name_clash != 0) + (*c.icon_clash != 0)) << log.all();
    }
}

// The paths a reconcile takes: one entry per path with every event it had,
// shortest first, and nothing a folder of the list (in any letter case) covers.
TEST(Ws_Reconcile, QueuedPathsMergeIntoOneSortedListWithoutWhatAFolderCovers) {
    struct Case {
        const char *name;
        Array<Kiv_Reconcile_Path> in;
        Array<Kiv_Reconcile_Path> out;
    };
    // Merging joins the events of equal paths, and the first spelling stays: "/w/art/" takes over
    // MOVED_TO from "/w/ART/". Only a path that ends in "/" covers others, so "/w/art" stands
    // beside "/w/art/" and "/w/artist.txt" is kept. What is covered loses its events: "/w/A/"
    // keeps MODIFIED alone, although "/w/a/b/" was ADDED.
    const Case cases[] = {
        {"same bytes join in the first one's place",
         {{"/w/b.txt", Ev::MODIFIED}, {"/w/a", Ev::ADDED}, {"/w/b.txt", Ev::REMOVED}, {"/w/a", Ev::ADDED}},
         {{"/w/a", Ev::ADDED}, {"/w/b.txt", Ev::MODIFIED | Ev::REMOVED}}},
        {"equal lengths keep their arrival order",
         {{"/w/bb", Ev::ADDED}, {"/w/aa", Ev::ADDED}, {"/w/c", Ev::ADDED}, {"/w/B", Ev::ADDED}},
         {{"/w/c", Ev::ADDED}, {"/w/B", Ev::ADDED}, {"/w/bb", Ev::ADDED}, {"/w/aa", Ev::ADDED}}},
        {"a folder covers what is below it in any case, not a name it begins",
         {{"/w/Art/x.png", Ev::MODIFIED},
          {"/w/art/", Ev::ADDED},
          {"/w/artist.txt", Ev::ADDED},
          {"/w/ART/", Ev::MOVED_TO},
          {"/w/art/sub/y", Ev::REMOVED},
          {"/w/art", Ev::REMOVED}},
         {{"/w/art", Ev::REMOVED}, {"/w/art/", Ev::ADDED | Ev::MOVED_TO}, {"/w/artist.txt", Ev::ADDED}}},
        {"a folder inside a listed folder goes, its events with it",
         {{"/w/a/b/", Ev::ADDED}, {"/w/a/b/c", Ev::ADDED}, {"/w/A/", Ev::MODIFIED}, {"/w/d/", Ev::ADDED}},
         {{"/w/A/", Ev::MODIFIED}, {"/w/d/", Ev::ADDED}}},
        {"nothing", {}, {}},
    };
    // One line per path, so a single comparison checks order, spelling and events, and a failure
    // prints both lists in full.
    auto text = [](const Array<Kiv_Reconcile_Path> &paths) {
        std::string out;
        for (const Kiv_Reconcile_Path &p : paths)
            out += sprint("% %\n", p.full_path, file_change_events_tprint(p.events));
        return out;
    };
    for (const Case &c : cases) {
        // The merge works in place and the cases are const, so it gets a copy.
        Array<Kiv_Reconcile_Path> paths = c.in;
        kiv_reconcile_merge_paths(&paths);
        EXPECT_EQ(text(paths), text(c.out)) << c.name;
    }
}

}  // namespace
