// preferences.ini: its record's text, the first start, and loading by data
// version (read, upgraded, refused).
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/Kiv_App.h"
#include "app/Kiv_Merge_Tools.h"
#include "app/Kiv_Open_With.h"

#include "test_support.h"

namespace {

// Each test runs with the global `app` pointing at this fixture's own Kiv_App and with a new,
// empty app-data root. The application folder exists but preferences.ini does not, so a test that
// wants a file there writes it before loading.
struct App_Preferences : testing::Test {
    Kiv_App *saved = nullptr;
    Kiv_App a;
    std::string root;  // the app-data root, ending in '/'
    std::string path;  // preferences.ini
    void SetUp() override {
        // Kept so that TearDown can put it back; otherwise `app` would point into a destroyed
        // fixture once the test ends.
        saved = app;
        app = &a;
        kiv_app_init(&a, KIV_VERSION);
        root = make_test_folder();
        // The last argument, 1, replaces a value the variable may already have, so the app-data
        // root is the test folder whatever the environment held.
        setenv("LOCALAPPDATA", root.c_str(), 1);
        a.app_data_path = root + "Daz-Uvi/";
        // The tests write preferences.ini straight into this folder, which therefore has to exist
        // before they start.
        ASSERT_TRUE(make_directory(a.app_data_path));
        path = a.app_data_path + "preferences.ini";
    }
    void TearDown() override { app = saved; }
};

// The record's text without the `dv` line, which the tests put in front of it. A string is written
// as its length, a colon and its bytes: `13:/usr/bin/meld` has 13 characters and `0:` is an empty
// string. Members are indented one space deeper than their record, so those of the open-with entry
// have two, and a ` -` line follows the entry.
const char *const EXAMPLE =
    "preferences\n"
    " merge_app_path = 13:/usr/bin/meld\n"
    " merge_app_args = 0:\n"
    " diff_app_args = 0:\n"
    " file_explorer_path = 0:\n"
    " file_explorer_args = 0:\n"
    " open_with_entries = 1\n"
    "  name = 4:Edit\n"
    "  path = 12:/usr/bin/vim\n"
    "  args = 5:$file\n"
    "  extensions = 22:txt,.kiv_ignore,[text]\n"
    " -\n"
    " no_commit = 0:\n"
    " font_scale = 1.25\n"
    " optimize_rendering = 1\n"
    " conflict_window_show_paths = 0\n"
    " target_framerate = 60\n";

// Takes one record through both directions: the defaults of a new record, the text written for a
// few changed members, and that text read back. EXAMPLE holds untouched members as well, such as
// `optimize_rendering = 1`, so defaults are written too.
TEST(App_Preferences_Record, TextFormAndInitialValues) {
    Kiv_App_Preferences fresh;
    EXPECT_EQ(fresh.font_scale, 1.0f);
    EXPECT_TRUE(fresh.optimize_rendering);
    EXPECT_FALSE(fresh.conflict_window_show_paths);
    EXPECT_EQ(fresh.target_framerate, 0);
    EXPECT_TRUE(fresh.merge_app_path.empty());
    EXPECT_TRUE(fresh.no_commit.empty());
    EXPECT_TRUE(fresh.open_with_entries.empty());

    Kiv_App_Preferences p;
    p.merge_app_path = "/usr/bin/meld";
    p.open_with_entries.push_back({"Edit", "/usr/bin/vim", "$file", "txt,.kiv_ignore,[text]"});
    p.font_scale = 1.25f;
    p.target_framerate = 60;
    std::string text;
    write_text(text, p, "preferences", 0);
    EXPECT_EQ(text, EXAMPLE);

    Kiv_App_Preferences back;
    // The default is true, as is the value in the text. Starting from false makes the later check
    // prove that the member was really read.
    back.optimize_rendering = false;
    s64 offset = 0;
    ASSERT_TRUE(read_text(std::string_view(text), &offset, &back, 0));
    EXPECT_EQ(back.merge_app_path, "/usr/bin/meld");
    ASSERT_EQ(back.open_with_entries.size(), 1u);
    EXPECT_EQ(back.open_with_entries[0].extensions, "txt,.kiv_ignore,[text]");
    EXPECT_EQ(back.font_scale, 1.25f);
    EXPECT_TRUE(back.optimize_rendering);
    EXPECT_EQ(back.target_framerate, 60);
}

// With no file present the load still succeeds, fills in the first-run values and saves them. A
// second start must then find a file it can read without changing it.
TEST_F(App_Preferences, FirstStartFillsTheFirstRunValuesAndCreatesTheFile) {
    Log_Capture logs;
    ASSERT_TRUE(kiv_app_load_preferences(&a));
    EXPECT_TRUE(logs.lines.empty());
    EXPECT_EQ(a.preferences.no_commit, "#nocommit");
    // Which tools are found depends on the machine, so the expected values come from running the
    // same detection on a separate record, not from fixed paths.
    Kiv_App_Preferences detected;
    kiv_detect_merge_app(&detected);
    kiv_add_default_open_with_entries(&detected);
    EXPECT_EQ(a.preferences.merge_app_path, detected.merge_app_path);
    EXPECT_EQ(a.preferences.open_with_entries.size(), detected.open_with_entries.size());

    std::string text = file_text(path);
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test:
    // the data version comes first, then the record's name.
    EXPECT_EQ(text.rfind("dv = 9\npreferences\n", 0), 0u) << text;
    EXPECT_NE(text.find("\n no_commit = 9:#nocommit\n font_scale = 1\n optimize_rendering = 1\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\n target_framerate = 0\n"), std::string::npos);

    // The next start reads it and writes nothing.
    Kiv_App b;
    // Only the folder is passed on. The preferences of `b` start at their defaults, so `#nocommit`
    // must have come from the file.
    b.app_data_path = a.app_data_path;
    ASSERT_TRUE(kiv_app_load_preferences(&b));
    EXPECT_EQ(b.preferences.no_commit, "#nocommit");
    EXPECT_EQ(file_text(path), text);
}

// Loads one file per case and checks the result, the log, the frame rate and the bytes left on
// disk. Version 8 is read and rewritten as version 9, while version 10 is read but left as it is,
// unknown lines included. A file that fails to read does not stop the start either: the load still
// returns true and the file keeps its bytes.
TEST_F(App_Preferences, DataVersionsReadUpgradeOrRefuse) {
    const std::string body = std::string(EXAMPLE);
    struct Case {
        const char *what;
        std::string file;
        bool goes_on;
        std::vector<std::string> logs;  // "%" is the file's path
        bool rewritten;
        // Shows how far the reader got, since a new record has 0. In the case with
        // `target_framerate = 30` before a wrongly indented line the result is 30, so members read
        // before the failure stay. With `target_framerate = x` it remains 0.
        s16 framerate;  // after the load
    } cases[] = {
        {"version 9", "dv = 9\n" + body, true, {}, false, 60},
        {"version 8 is upgraded",
         "dv = 8\n" + body,
         true,
         {"Loaded file % and automatically upgraded it from data version 8 to data version 9"},
         true,
         60},
        {"a newer version is read as this one",
         "dv = 10\n" + body + " future = 5\nnext_property = 1\n",
         true,
         {"Couldn't find property 'future' in 'Kiv_App_Preferences'"},
         false,
         60},
        {"a line the reader cannot take",
         "dv = 9\npreferences\n target_framerate = 30\n   font_scale = 2\n optimize_rendering = 0\n",
         true,
         {"Failed to deserialize Kiv_App_Preferences, mismatch indentation",
          "Failed to deserialize Kiv_App_Preferences", "Failed to load %"},
         false,
         30},
        {"a member outside its record",
         "dv = 9\npreferences\n target_framerate = 30\nfont_scale = 2\n",
         true,
         {"Failed to load %"},
         false,
         30},
        {"a version 8 file that does not read is kept",
         "dv = 8\npreferences\n target_framerate = x\n",
         true,
         {"Failed to deserialize Kiv_App_Preferences", "Failed to load %"},
         false,
         0},
        {"a binary header", std::string("dvb\x09\0\0\0", 7), true, {"Failed to load %"}, false, 0},
    };
    // A new Kiv_App for each case keeps values and flags of the previous load from leaking into
    // the next. The binary case gives its length, 7, explicitly because the string contains zero
    // bytes, at which a plain C string would end.
    for (const Case &c : cases) {
        Kiv_App b;
        b.app_data_path = a.app_data_path;
        ASSERT_TRUE(write_entire_file(path, c.file));
        Log_Capture logs;
        EXPECT_EQ(kiv_app_load_preferences(&b), c.goes_on) << c.what;
        std::vector<std::string> expected;
        // Puts the path in place of `%`, as the test folder's name is not known when the table is
        // written. Messages without a `%` are expected as they stand.
        for (const std::string &l : c.logs) expected.push_back(sprint(l, path));
        EXPECT_EQ(logs.lines, expected) << c.what;
        EXPECT_EQ(b.preferences.target_framerate, c.framerate) << c.what;
        std::string now = file_text(path);
        // The upgraded file must equal the version 9 text exactly, so for this body the upgrade
        // changes the `dv` line and nothing else. In the other cases even a rewrite with equal
        // settings would show, because the bytes are compared.
        if (c.rewritten)
            EXPECT_EQ(now, "dv = 9\n" + body) << c.what;
        else
            EXPECT_EQ(now, c.file) << c.what;
    }
    // An upgraded file reads without a word the next time.
    ASSERT_TRUE(write_entire_file(path, "dv = 8\n" + body));
    {
        // Takes the upgrade message of the first load, so that `logs` below sees nothing but the
        // second one.
        Log_Capture first;
        Kiv_App b;
        b.app_data_path = a.app_data_path;
        ASSERT_TRUE(kiv_app_load_preferences(&b));
    }
    Log_Capture logs;
    Kiv_App c;
    c.app_data_path = a.app_data_path;
    ASSERT_TRUE(kiv_app_load_preferences(&c));
    EXPECT_TRUE(logs.lines.empty());
}

// Unlike a file that merely fails to read, one with too old a data version makes the load return
// false, which ends the start. The file must keep its bytes, so that an earlier program version
// can still upgrade it.
TEST_F(App_Preferences, FilesTooOldAreRefusedAndLeftAlone) {
    for (std::string file :
         {std::string("dv = 7\npreferences\n"), std::string(""), std::string("preferences\n no_commit = 0:\n")}) {
        ASSERT_TRUE(write_entire_file(path, file));
        Log_Capture logs;
        context.log_verbose = true;
        Kiv_App b;
        b.app_data_path = a.app_data_path;
        EXPECT_FALSE(kiv_app_load_preferences(&b)) << file;
        // The file starting with `dv = 7` is reported as version 7. The empty file and the one
        // starting with `preferences` have no `dv` line and are reported as version 0.
        u32 version = file.empty() || file[0] != 'd' ? 0 : 7;
        // One opening line, one line for each data version from 2 to 8, and one closing line: 1 +
        // 7 + 1 = 9. Data version n is therefore at index n - 1.
        ASSERT_EQ(logs.lines.size(), 9u);
        EXPECT_EQ(
            logs.lines[0],
            sprint("Aborting the launch of the client at Daz-Uvi which has data version %, which Kiv 1.0.5 cannot "
                   "upgrade from. Please launch the server with an earlier version before launching with this version:",
                   version));
        EXPECT_EQ(logs.lines[1], "  data version 2: { major: 0; minor: 5; patch: 1; rc: 0; full: 4295294976; }");
        EXPECT_EQ(logs.lines[7], "  data version 8: { major: 1; minor: 0; patch: 0; rc: 1; full: 281474976710657; }");
        EXPECT_EQ(logs.lines[8],
                  "Sorry for the inconvenience but we don't want to keep legacy data formats poluting the core for too "
                  "long.");
        EXPECT_EQ(file_text(path), file);
    }
}

// A directory at the file's path exists but cannot be read as a file, which must not be taken for
// a first start. The load goes on without the first-run values, so `no_commit` stays empty, and
// the directory stays in place.
TEST_F(App_Preferences, AFileThatExistsButCannotBeReadIsNotReplaced) {
    ASSERT_TRUE(make_directory(path));
    Log_Capture logs;
    ASSERT_TRUE(kiv_app_load_preferences(&a));
    EXPECT_EQ(logs.lines, std::vector<std::string>{"Failed to load " + path});
    EXPECT_TRUE(a.preferences.no_commit.empty());
    EXPECT_TRUE(is_directory(path));
    // Nor by a later save, such as the GUI's after a change.
    a.preferences.no_commit = "#changed";
    EXPECT_FALSE(kiv_app_save_preferences(&a));
    EXPECT_EQ(logs.lines.back(), "Failed to save " + path);
    EXPECT_TRUE(is_directory(path));
}

// Nothing but a regular file of a preferences file's size is read: a FIFO
// would hang every command, a device or a huge file would fill the memory.
TEST_F(App_Preferences, OnlyARegularFileOfItsSizeIsRead) {
    // The target of the link tested last; it lies outside the application folder, so the load has
    // to follow the link to reach it.
    std::string elsewhere = root + "elsewhere";
    struct Case {
        const char *what;
        std::function<void()> make;
    } cases[] = {
        {"fifo", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"device", [&] { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); }},
        {"huge",
         [&] {
             File f;
             ASSERT_TRUE(file_open(&f, path, File_Mode::WRITE));
             ASSERT_TRUE(file_truncate(f, (s64)1 << 30));  // sparse: costs no disk
             file_close(&f);
         }},
    };
    for (const Case &c : cases) {
        // Clears what the previous case made, as mkfifo and symlink fail on a path that exists.
        // The result is not checked because the first case has nothing to delete.
        delete_file(path);
        // A failed ASSERT inside `make` leaves the lambda, not the test, so the checks below still
        // run in that case.
        c.make();
        Log_Capture logs;
        Kiv_App b;
        b.app_data_path = a.app_data_path;
        ASSERT_TRUE(kiv_app_load_preferences(&b)) << c.what;
        EXPECT_EQ(logs.lines, std::vector<std::string>{"Failed to load " + path}) << c.what;
        // The refusal is remembered next to the preferences. The link to a regular file below must
        // leave this flag false.
        EXPECT_TRUE(b.preferences_refused) << c.what;
    }
    // A link to a regular file is read through.
    delete_file(path);
    ASSERT_TRUE(write_entire_file(elsewhere, "dv = 9\npreferences\n no_commit = 3:#nc\n"));
    ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
    Kiv_App b;
    b.app_data_path = a.app_data_path;
    ASSERT_TRUE(kiv_app_load_preferences(&b));
    EXPECT_FALSE(b.preferences_refused);
    EXPECT_EQ(b.preferences.no_commit, "#nc");
}

// A file that stopped reading part way holds settings the run never saw: a
// save would lose them.
TEST_F(App_Preferences, AFileThatDidNotReadWholeIsNotSavedOver) {
    // Three ways for a load to stop early: a wrong indentation, a value that is not a number, and
    // a binary header. In the first file `no_commit = 4:#keep` comes after the bad line, so the
    // run does not know that setting and a save would drop it.
    for (std::string file :
         {std::string("dv = 9\npreferences\n target_framerate = 30\n   font_scale = 2\n no_commit = 4:#keep\n"),
          std::string("dv = 8\npreferences\n target_framerate = x\n"), std::string("dvb\x09\0\0\0", 7)}) {
        ASSERT_TRUE(write_entire_file(path, file));
        Kiv_App b;
        b.app_data_path = a.app_data_path;
        Log_Capture logs;
        ASSERT_TRUE(kiv_app_load_preferences(&b));
        // Differs from what any of these files hold, so a save that went through would change the
        // bytes compared below.
        b.preferences.font_scale = 3;
        EXPECT_FALSE(kiv_app_save_preferences(&b)) << file;
        EXPECT_EQ(logs.lines.back(), "Failed to save " + path) << file;
        EXPECT_EQ(file_text(path), file);
    }
    // A file read whole is saved as before.
    ASSERT_TRUE(write_entire_file(path, "dv = 9\n" + std::string(EXAMPLE)));
    Kiv_App b;
    b.app_data_path = a.app_data_path;
    ASSERT_TRUE(kiv_app_load_preferences(&b));
    b.preferences.target_framerate = 30;
    EXPECT_TRUE(kiv_app_save_preferences(&b));
    EXPECT_NE(file_text(path).find("\n target_framerate = 30\n"), std::string::npos);
}

// `plain_file` is a regular file, so nothing can be created beneath it. No load came before, so
// the failure is that of the write itself and not of a refused file.
TEST_F(App_Preferences, AFailedSaveIsReported) {
    a.app_data_path = root + "plain_file/";
    ASSERT_TRUE(write_entire_file(root + "plain_file", "x"));
    Log_Capture logs;
    EXPECT_FALSE(kiv_app_save_preferences(&a));
    EXPECT_EQ(logs.lines, std::vector<std::string>{"Failed to save " + root + "plain_file/preferences.ini"});
}

// The given name becomes a folder directly under the app-data root, and an empty name selects
// `Daz-Uvi`. For a folder that did not exist before, the call also creates the preferences file
// and the `crashdumps` folder.
TEST_F(App_Preferences, TheFolderOptionNamesTheFolderInTheRoot) {
    Kiv_App b;
    Log_Capture logs;
    kiv_app_init_preferences(&b, "Other");
    EXPECT_EQ(b.app_data_path, root + "Other/");
    EXPECT_TRUE(file_exists(root + "Other/preferences.ini"));
    EXPECT_TRUE(is_directory(root + "Other/crashdumps"));
    Kiv_App c;
    kiv_app_init_preferences(&c, "");
    EXPECT_EQ(c.app_data_path, root + "Daz-Uvi/");
}

}  // namespace
