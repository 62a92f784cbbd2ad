/*
 * Checks the path from a merge tool's setting to a running process: recognising the tool by its
 * executable, turning an argument template into a list, and launching it for a merge or a diff.
 * The template tests inspect the list directly, while the launch tests look at log messages or let
 * `touch` leave a file per argument. The last test covers the detection that fills these settings
 * on a first run.
 */
#include "app/Kiv_Merge_Tools.h"

#include "test_support.h"

// The whole name after the last slash or backslash is compared, ignoring case. `MELD` therefore
// matches, while `kdiff3-qt`, `p4merge.bak` and `Meld.exe` do not, and a path ending in a slash
// has no name to match.
TEST(Merge_Tools, RecognisedByExecutableName) {
    struct Case {
        const char *path;
        Kiv_Merge_App want;
    } cases[] = {
        {"/usr/bin/meld", Kiv_Merge_App::MELD},
        {"/usr/bin/MELD", Kiv_Merge_App::MELD},
        {"/usr/bin/Meld.exe", Kiv_Merge_App::NONE},
        {"p4merge", Kiv_Merge_App::P4MERGE},
        {"/opt/p4v/bin/P4Merge", Kiv_Merge_App::P4MERGE},
        {"/opt/p4v/bin/p4merge.bak", Kiv_Merge_App::NONE},
        {"/usr/bin/p4merge/", Kiv_Merge_App::NONE},
        {"/usr/bin/bcompare", Kiv_Merge_App::BEYOND_COMPARE},
        {"tools\\kdiff3", Kiv_Merge_App::KDIFF3},
        {"/usr/bin/kdiff3-qt", Kiv_Merge_App::NONE},
        {"", Kiv_Merge_App::NONE},
    };
    for (const Case &c : cases) EXPECT_EQ(kiv_get_merge_app_from_path(c.path), c.want) << c.path;
}

// A template is split at single spaces, so two in a row give an empty argument, and each
// placeholder becomes its file. With an empty base the word naming it is dropped whole:
// `--L1=$base x` leaves just `x`. Placeholders are case-sensitive here, and an unknown one or two
// in one word, as in `$local$remote`, make the build fail. A last word ending in a bare `$` is
// left out.
TEST(Merge_Tools, TemplatesBecomeExactArgumentLists) {
    using V = std::vector<std::string>;
    struct Case {
        const char *templ;
        const char *base;
        bool ok;
        V want;  // after the tool
        // Tells whether the template names `$base`, not whether a base was passed: it is true for
        // `--L1=$base x` even though the base is empty and the word is dropped.
        bool has_base;
    } cases[] = {
        {"$base $remote $local -o $output", "B", true, {"B", "R", "L", "-o", "O"}, true},
        {"$base $remote $local -o $output", "", true, {"R", "L", "-o", "O"}, true},
        {"$remote $base $local --output=$output", "B", true, {"R", "B", "L", "--output=O"}, true},
        {"--L1=$base x", "", true, {"x"}, true},
        {"$remote  $local", "", true, {"R", "", "L"}, false},
        {" $remote", "", true, {"", "R"}, false},
        {"$remote $local $", "", true, {"R", "L"}, false},
        {"$remote $local x$", "", true, {"R", "L"}, false},
        {"a $", "", true, {"a"}, false},
        {"", "", true, {}, false},
        {"plain words", "", true, {"plain", "words"}, false},
        {"$Local $remote $output", "", false, {}, false},
        {"$file", "", false, {}, false},
        {"$ $local", "", false, {}, false},
        {"$local$remote", "", false, {}, false},
    };
    for (const Case &c : cases) {
        Kiv_Merge_App_Args args;
        bool ok = kiv_build_merge_app_args_talloc("/usr/bin/tool", c.templ, "L", "R", c.base, "O", &args);
        EXPECT_EQ(ok, c.ok) << c.templ;
        // A refused template promises no list, so there is nothing more to check.
        if (!ok) continue;
        ASSERT_FALSE(args.args.empty());
        EXPECT_EQ(args.args[0], "/usr/bin/tool");
        V got(args.args.begin() + 1, args.args.end());
        EXPECT_EQ(got, c.want) << c.templ;
        EXPECT_EQ(args.has_base, c.has_base) << c.templ;
    }

    // A path with spaces stays one argument.
    Kiv_Merge_App_Args args;
    ASSERT_TRUE(kiv_build_merge_app_args_talloc("meld", "$remote $local", "/my ws/a file.txt", "/tmp/their copy", "",
                                                "", &args));
    EXPECT_EQ(args.args, (Array<std::string_view>{"meld", "/tmp/their copy", "/my ws/a file.txt"}));
    // These flags follow the template as well; the launch functions need to know which of the
    // required files it left out.
    EXPECT_TRUE(args.has_local && args.has_remote && !args.has_output && !args.has_base);
}

// Each preset must pass the checks a launch makes: `$local`, `$remote` and `$output` for a merge,
// `$local` and `$remote` for a diff. The merge presets must name the base too. The diff is built
// with an empty base and output, as a diff has neither.
TEST(Merge_Tools, EveryPresetNamesTheRequiredFiles) {
    for (Kiv_Merge_App app :
         {Kiv_Merge_App::P4MERGE, Kiv_Merge_App::BEYOND_COMPARE, Kiv_Merge_App::MELD, Kiv_Merge_App::KDIFF3}) {
        Kiv_Merge_App_Preset preset = kiv_get_merge_app_preset(app);
        Kiv_Merge_App_Args merge, diff;
        ASSERT_TRUE(kiv_build_merge_app_args_talloc("t", preset.merge_args, "L", "R", "B", "O", &merge)) << (int)app;
        EXPECT_TRUE(merge.has_local && merge.has_remote && merge.has_output && merge.has_base) << (int)app;
        ASSERT_TRUE(kiv_build_merge_app_args_talloc("t", preset.diff_args, "L", "R", "", "", &diff)) << (int)app;
        EXPECT_TRUE(diff.has_local && diff.has_remote) << (int)app;
    }
    Kiv_Merge_App_Preset none = kiv_get_merge_app_preset(Kiv_Merge_App::NONE);
    EXPECT_TRUE(none.merge_args.empty() && none.diff_args.empty());
    Kiv_Merge_App_Args meld;
    kiv_build_merge_app_args_talloc("meld", kiv_get_merge_app_preset(Kiv_Merge_App::MELD).merge_args, "L", "R", "B",
                                    "O", &meld);
    // The order matters to the tool, since the first three files are told apart by position alone.
    EXPECT_EQ(meld.args, (Array<std::string_view>{"meld", "R", "B", "L", "--output=O"}));
}

// Each case has one thing wrong and must log exactly one message. An empty tool path is reported
// first, then a template that cannot be parsed, then a required file the template does not name. A
// merge without `$base` is not among the errors.
TEST(Merge_Tools, LaunchRefusesBadSettingsWithTheirMessages) {
    struct Case {
        const char *path, *merge_args, *diff_args;
        bool diff;
        const char *message;
    } cases[] = {
        {"", "$local $remote $output", "", false,
         "No merge application defined. Please go to File->Preferences to set it."},
        {"", "", "$remote $local", true, "No merge app defined. Please go to File->Preferences to set it."},
        {"/usr/bin/true", "$Local $remote $output", "", false, "Failed to parse merge application arguments."},
        {"/usr/bin/true", "", "$remote $file", true, "Failed to parse diff application arguments."},
        {"/usr/bin/true", "$remote $base $output", "", false,
         "Failed to find $local in the merge arguments. $local, $remote and $output are always necessary. Please go to "
         "File->Preferences to correct them."},
        {"/usr/bin/true", "$local $base $output", "", false,
         "Failed to find $remote in the merge arguments. $local, $remote and $output are always necessary. Please go "
         "to File->Preferences to correct them."},
        {"/usr/bin/true", "$local $remote", "", false,
         "Failed to find $output in the merge arguments. $local, $remote and $output are always necessary. Please go "
         "to File->Preferences to correct them."},
        {"/usr/bin/true", "", "$remote", true,
         "Failed to find $local in the merge arguments. $local and $remote are always necessary. Please go to "
         "File->Preferences to correct them."},
        {"/usr/bin/true", "", "$local", true,
         "Failed to find $remote in the merge arguments. $local and $remote are always necessary. Please go to "
         "File->Preferences to correct them."},
    };
    for (const Case &c : cases) {
        Kiv_App_Preferences prefs;
        prefs.merge_app_path = c.path;
        prefs.merge_app_args = c.merge_args;
        prefs.diff_app_args = c.diff_args;
        Log_Capture log;
        Process p;
        // The two functions take their files in different orders: the diff has remote before
        // local, the merge has local, base, remote, output.
        bool ok =
            c.diff ? kiv_launch_diff_app(prefs, &p, "R", "L") : kiv_launch_merge_app(prefs, &p, "L", "B", "R", "O");
        EXPECT_FALSE(ok);
        // Shows that no process was started, although `/usr/bin/true` would have run without
        // complaint.
        EXPECT_EQ(p.pid, -1);
        EXPECT_EQ(log.lines, (std::vector<std::string>{c.message}));
    }
}

TEST(Merge_Tools, LaunchedToolGetsEachFileAsOneArgument) {
    std::string dir = make_test_folder();
    // The spaces are the point: if a path were split, `touch` would create files with other names
    // and the count of three below would not hold.
    std::string local = dir + "my file.txt", remote = dir + "their file.txt", output = dir + "merged result.txt";
    Kiv_App_Preferences prefs;
    prefs.merge_app_path = "/usr/bin/touch";  // leaves a file per argument it got
    prefs.merge_app_args = "$base $local $remote $output";
    Process p;
    ASSERT_TRUE(kiv_launch_merge_app(prefs, &p, local, "", remote, output));
    // Waits for the tool to end, so the files can be checked at once without polling.
    Process_Result r = process_wait(&p);
    EXPECT_EQ(r.type, Process_Result_Type::EXITED);
    EXPECT_EQ(r.exit_code, 0);  // touch "" would fail: nothing was passed for the empty base
    for (const std::string &f : {local, remote, output}) EXPECT_TRUE(file_exists(f)) << f;
    Array<Directory_Entry> entries;
    list_directory(dir, &entries);
    // Exactly the three named files, so no stray argument created another.
    EXPECT_EQ(entries.size(), 3u);

    // The diff with an empty template uses "$remote $local"; the caller may let it go.
    std::string dl = dir + "diff local", dr = dir + "diff remote";
    // Leaves `diff_app_args` empty, which selects the default order of remote and then local
    // instead of being an error as it is for a merge.
    Kiv_App_Preferences diff_prefs;
    // A bare name without a folder must work too; it is looked up through PATH.
    diff_prefs.merge_app_path = "touch";
    ASSERT_TRUE(kiv_launch_diff_app(diff_prefs, &p, dr, dl));
    process_let_go(&p);
    // After being let go the process can no longer be waited for, so its files are polled for
    // instead.
    EXPECT_TRUE(wait_until([&] { return file_exists(dl) && file_exists(dr); }));

    Log_Capture log;
    prefs.merge_app_path = dir + "no-such-tool";
    EXPECT_FALSE(kiv_launch_merge_app(prefs, &p, "L", "B", "R", "O"));
    // The handle itself reports the failed launch, so a caller that polls later does not mistake
    // it for a running tool.
    EXPECT_EQ(process_poll(&p).type, Process_Result_Type::FAILED_TO_LAUNCH);
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.back(), "Failed to launch merge client " + dir + "no-such-tool with files L, R, B and O");
}

// Candidates are tried in the order given: `bcompare` does not exist, so `meld` is taken although
// `p4merge` is there too. The templates stored with it are those of the Meld preset, chosen by the
// executable's name.
TEST(Merge_Tools, FirstRunTakesTheFirstToolFound) {
    std::string dir = make_test_folder();
    // Empty files with mode 0755 are enough, because detection looks for the tool and does not run
    // it.
    ASSERT_TRUE(write_entire_file(dir + "meld", "", 0755));
    ASSERT_TRUE(write_entire_file(dir + "p4merge", "", 0755));
    std::string missing = dir + "bcompare", meld = dir + "meld", p4 = dir + "p4merge";
    std::string_view candidates[] = {missing, meld, p4};
    Kiv_App_Preferences prefs;
    kiv_detect_merge_app(&prefs, candidates);
    EXPECT_EQ(prefs.merge_app_path, meld);
    EXPECT_EQ(prefs.merge_app_args, "$remote $base $local --output=$output");
    EXPECT_EQ(prefs.diff_app_args, "$remote $local");

    Kiv_App_Preferences none;
    // When no candidate is found the settings stay empty, and a later launch then reports that no
    // tool is defined.
    std::string_view nothing[] = {missing};
    kiv_detect_merge_app(&none, nothing);
    EXPECT_TRUE(none.merge_app_path.empty() && none.merge_app_args.empty() && none.diff_app_args.empty());
}
