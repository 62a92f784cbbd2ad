// Runs the built kiv as a user would, with its own app-data folder.
#include <gtest/gtest.h>
#include <regex>

#include "kiv_run.h"
#include "test_support.h"

namespace {

// Compared byte for byte with what kiv prints after its version line, so a change to the help text
// must be made here too.
const char *const HELP_AFTER_FIRST_LINE =
    "\n"
    "Command-Line Arguments:\n"
    "  help           Prints this (also -h, --h, -help, --help)\n"
    "  gui            Launches a Client with graphical user interface (not present in the cli executable) [*]\n"
    "  server         Launches a Server\n"
    "  init           Initializes a workspace in the current directory\n"
    "\n"
    "\n"
    "All the following commands are meant to be ran in a workspace:\n"
    "  user-list          Lists all the users in the current server [*]\n"
    "  user-add           Add a new user\n"
    "  user-edit          Edit an existing user\n"
    "  project-list       Lists all the projects in current server [*]\n"
    "  branch-list        Lists all the branches of a specific project\n"
    "  branch-add         Add a new branch to a project\n"
    "  switch-branch      Switch this workspace to another branch\n"
    "  get                Gets a changelist id (you can also pass it latest)\n"
    "  changes            Prints information about workspace changelists [*]\n"
    "  commit             Commits a specific workspace changelist\n"
    "  cl-list            Outputs to a file a list of committed changelists\n"
    "  print              Prints information of a user, changelist or asset\n"
    "\n"
    "[*] Commands that execute immediately as they don't require additional arguments.\n"
    "\n"
    "All commands that require arguments will give you more information if you call them.\n"
    "\n"
    "If you're not sure where to start, try running one of these:\n"
    "  kiv gui\n"
    "  kiv server\n"
    "  kiv init\n"
    "\n"
    "Keep in mind that all commands should be executed in the directory where you have / want to have an kiv "
    "workspace!\n"
    "\n"
    "Also please note that currently the focus hasn't been on Command-Line Interface, so expect it to be expanded "
    "on.\n"
    "\n";

}  // namespace

// Runs each spelling of the help word in the same folder, which must still hold no app-data folder
// after the last one.
TEST(Cli_Process, HelpWordsPrintTheHelpAndTouchNothing) {
    std::string folder = make_test_folder();
    for (std::string_view word : {"help", "HELP", "--Help", "-h", "--h", "-help"}) {
        Kiv_Run r = run_kiv(folder, {word});
        EXPECT_EQ(r.result.type, Process_Result_Type::EXITED) << word;
        EXPECT_EQ(r.result.exit_code, 0) << word;
        // The output is split at the first newline: the version line carries a date, so it is
        // matched by pattern, and the rest must equal the constant exactly.
        size_t nl = r.out.find('\n');
        ASSERT_NE(nl, std::string::npos);
        EXPECT_TRUE(std::regex_match(r.out.substr(0, nl), std::regex(R"(Kiv Version: 1\.0\.5 \(\d{4}-\d\d-\d\d\))")))
            << r.out.substr(0, nl);
        EXPECT_EQ(r.out.substr(nl + 1), HELP_AFTER_FIRST_LINE) << word;
    }
    // Help prepares no app-data folder.
    EXPECT_FALSE(file_exists(folder + "Daz-Uvi"));
}

// Each failure is reported on the captured output and ends the process normally with code 1. The
// invalid-command text already ends in one newline and two more follow it, hence the three at the
// end of the expected output.
TEST(Cli_Process, ErrorsPrintTheirTextAndExitOne) {
    std::string folder = make_test_folder();
    struct Case {
        std::initializer_list<std::string_view> args;
        const char *out;
    } cases[] = {
        {{}, "Error: No arguments passed. If you need more information, try running:\n  kiv help\n\n"},
        {{"frobnicate"}, "Error: Invalid command. For valid options run:\n  kiv help\n\n\n"},
        // -app_folder before the command word becomes the command word.
        {{"-app_folder", "X", "help"}, "Error: Invalid command. For valid options run:\n  kiv help\n\n\n"},
    };
    for (auto &c : cases) {
        Kiv_Run r = run_kiv(folder, c.args);
        EXPECT_EQ(r.result.type, Process_Result_Type::EXITED);
        EXPECT_EQ(r.result.exit_code, 1);
        EXPECT_EQ(r.out, c.out);
    }
}

// Uses git-import because it prints a notice and exits with 0 without needing a workspace, yet
// still goes through the start that prepares the app-data folder. The crashdumps folder made there
// shows which folder name was taken.
TEST(Cli_Process, AppFolderOptionNamesTheFolderInsideTheDataRoot) {
    std::string folder = make_test_folder();
    Kiv_Run r = run_kiv(folder, {"git-import", "-app_folder", "Other"});
    EXPECT_EQ(r.result.exit_code, 0);
    EXPECT_NE(r.out.find("git-import cli command has been disabled"), std::string::npos);
    EXPECT_TRUE(is_directory(folder + "Other/crashdumps"));
    // As the last argument the option has no value: the default folder.
    r = run_kiv(folder, {"git-import-list", "-app_folder"});
    // The exit code stays 0: an option without a value is ignored here, not refused.
    EXPECT_EQ(r.result.exit_code, 0);
    EXPECT_TRUE(is_directory(folder + "Daz-Uvi/crashdumps"));
}

// The root sits one level below the test folder, so that a value such as "../escape" would land in
// a place the test can look at. Values with either kind of slash, the two dot names and a name
// holding a tab are all refused with code 1, and the message repeats the value unchanged.
TEST(Cli_Process, AppFolderOptionIsOneFolderName) {
    std::string root = make_test_folder() + "root/";
    ASSERT_TRUE(make_directory(root));
    for (std::string_view value : {"../escape", "..", ".", "a/b", "/tmp/abs", "a\\b", "tab\there"}) {
        Kiv_Run r = run_kiv(root, {"git-import", "-app_folder", value});
        EXPECT_EQ(r.result.exit_code, 1) << value;
        EXPECT_EQ(r.out, "The -app_folder value must be one folder name: " + std::string(value) + "\n") << value;
    }
    // Nothing was made, inside the root or beside it.
    EXPECT_EQ(folder_names(root).size(), 0u);
    // root ends in a slash, so this path is the sibling that the first value would have created.
    EXPECT_FALSE(file_exists(root + "../escape"));
}

#ifdef KIV_TEST_COMMANDS
// The process must end by exiting with 4, not by being killed: the crash is caught, a report is
// written, and only then does the process leave with its own code.
TEST(Cli_Process, CrashLeavesAReportAndExitsFour) {
    std::string folder = make_test_folder();
    Kiv_Run r = run_kiv(folder, {"test-crash"});
    EXPECT_EQ(r.result.type, Process_Result_Type::EXITED);
    EXPECT_EQ(r.result.exit_code, 4);
    Array<Directory_Entry> dumps;
    ASSERT_TRUE(list_directory(folder + "Daz-Uvi/crashdumps", &dumps));
    // Without this flag the test would pass on an empty crashdumps folder, since the loop would
    // check nothing.
    bool found = false;
    for (auto &d : dumps) {
        // rfind with position 0 can match only at the start, which makes it a prefix test; other
        // entries in the folder are skipped.
        if (d.name.rfind("minidump-kiv_", 0) != 0) continue;
        std::string text;
        ASSERT_EQ(read_entire_file(folder + "Daz-Uvi/crashdumps/" + d.name, &text), Read_Result::OK);
        EXPECT_NE(text.find("Got signal 11"), std::string::npos) << text.substr(0, 400);
        // It holds memory: the owner's only, whatever the umask.
        File_Info info;
        ASSERT_TRUE(get_file_info(folder + "Daz-Uvi/crashdumps/" + d.name, &info));
        EXPECT_EQ(info.permissions, 0600u) << d.name;
        found = true;
    }
    EXPECT_TRUE(found);
}
#endif

// ---- The app-data files of a command-line run ----------------------------------

TEST(Cli_Process, AFirstStartCreatesThePreferencesButNoLogins) {
    std::string folder = make_test_folder();
    Kiv_Run r = run_kiv(folder, {"git-import"});
    EXPECT_EQ(r.result.exit_code, 0);
    std::string prefs = file_text(folder + "Daz-Uvi/preferences.ini");
    // The file must begin with its data version, here 9, followed by the preferences block. The
    // prefix test leaves the value of merge_app_path open.
    EXPECT_EQ(prefs.rfind("dv = 9\npreferences\n merge_app_path = ", 0), 0u) << prefs;
    EXPECT_NE(prefs.find("\n no_commit = 9:#nocommit\n"), std::string::npos) << prefs;
    // A start with no saved logins doesn't create an empty login file.
    EXPECT_FALSE(file_exists(folder + "Daz-Uvi/kiv_login.db"));
    // The second run reads both quietly and rewrites nothing.
    r = run_kiv(folder, {"git-import"});
    EXPECT_EQ(r.result.exit_code, 0);
    // "Loaded file" opens the upgrade notice, so its absence shows that the file was already at
    // the current data version.
    EXPECT_EQ(r.out.find("Loaded file"), std::string::npos) << r.out;
    EXPECT_EQ(file_text(folder + "Daz-Uvi/preferences.ini"), prefs);
}

// Data version 7 is refused, while 8 is upgraded in the next test, so these two mark the border.
// The refusal must come before anything is saved, or the user's old settings would be lost.
TEST(Cli_Process, PreferencesTooOldEndTheRunWithOne) {
    std::string folder = make_test_folder();
    ASSERT_TRUE(make_directory_recursive(folder + "Daz-Uvi"));
    std::string old = "dv = 7\npreferences\n no_commit = 3:#nc\n";
    ASSERT_TRUE(write_entire_file(folder + "Daz-Uvi/preferences.ini", old));
    Kiv_Run r = run_kiv(folder, {"git-import"});
    EXPECT_EQ(r.result.type, Process_Result_Type::EXITED);
    EXPECT_EQ(r.result.exit_code, 1);
    EXPECT_NE(
        r.out.find("Aborting the launch of the client at Daz-Uvi which has data version 7, which Kiv 1.0.5 cannot "
                   "upgrade from."),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n  data version 7: { major: 0; minor: 10; patch: 0; rc: 1; full: 281474977366016; }\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Sorry for the inconvenience"), std::string::npos) << r.out;
    // The command never ran, and the file is as it was.
    EXPECT_EQ(r.out.find("git-import cli command"), std::string::npos) << r.out;
    EXPECT_EQ(file_text(folder + "Daz-Uvi/preferences.ini"), old);
}

// Upgrades both files from data version 8 to 9 in one run and expects one notice for each. A
// second run must find nothing left to do.
TEST(Cli_Process, OlderAppDataFilesAreUpgradedOnce) {
    std::string folder = make_test_folder();
    std::string dir = folder + "Daz-Uvi/";
    ASSERT_TRUE(make_directory_recursive(dir));
    ASSERT_TRUE(
        write_entire_file(dir + "preferences.ini", "dv = 8\npreferences\n no_commit = 3:#nc\n font_scale = 2\n"));
    // The explicit length 7 keeps the zero bytes; built from the literal alone, the string would
    // end at the first of them.
    ASSERT_TRUE(write_entire_file(dir + "kiv_login.db", std::string("dvb\x08\0\0\0", 7) + "old sealed logins", 0600));
    Kiv_Run r = run_kiv(folder, {"git-import"});
    EXPECT_EQ(r.result.exit_code, 0);
    EXPECT_NE(r.out.find("Loaded file " + dir +
                         "preferences.ini and automatically upgraded it from data version 8 to data version 9"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Loaded file " + dir +
                         "kiv_login.db and automatically upgraded it from data version 8 to data version 9"),
              std::string::npos)
        << r.out;
    std::string prefs = file_text(dir + "preferences.ini");
    EXPECT_EQ(prefs.rfind("dv = 9\n", 0), 0u);
    // The user's own values survive the upgrade: no_commit stays 3:#nc and font_scale stays 2.
    EXPECT_NE(prefs.find("\n no_commit = 3:#nc\n font_scale = 2\n"), std::string::npos) << prefs;
    // The old logins are not carried over: after the upgrade the text behind the first seven bytes
    // is gone and eight zero bytes stand in its place.
    EXPECT_EQ(file_text(dir + "kiv_login.db"), std::string("dvb\x09\0\0\0", 7) + std::string(8, '\0'));

    r = run_kiv(folder, {"git-import"});
    EXPECT_EQ(r.result.exit_code, 0);
    EXPECT_EQ(r.out.find("Loaded file"), std::string::npos) << r.out;
}

// The file starts with the same seven bytes as an upgraded one, so no upgrade applies, but what
// follows can't be read. The run must report it, exit with 1 and leave every byte as it was,
// because saving an empty list over it would destroy the logins.
TEST(Cli_Process, SavedLoginsThatCannotBeReadAreKept) {
    std::string folder = make_test_folder();
    std::string dir = folder + "Daz-Uvi/";
    ASSERT_TRUE(make_directory_recursive(dir));
    std::string damaged = std::string("dvb\x09\0\0\0", 7) + std::string("\x05\0\0\0\0\0\0\0", 8) + "cut";
    ASSERT_TRUE(write_entire_file(dir + "kiv_login.db", damaged, 0600));
    Kiv_Run r = run_kiv(folder, {"git-import"});
    // The error fails the run.
    EXPECT_EQ(r.result.exit_code, 1);
    EXPECT_NE(r.out.find("Failed to load " + dir + "kiv_login.db"), std::string::npos) << r.out;
    EXPECT_EQ(file_text(dir + "kiv_login.db"), damaged);
}

// ---- Exit codes ------------------------------------------------------------------

namespace {

// Runs a shell script in which "$0" is kiv, so that the shell sets up its
// output and limits; the output is what the script lets through.
Kiv_Run run_kiv_script(const std::string &app_data, const std::string &script) {
    // Passed after the script, this path becomes "$0" in sh -c, so a script can start kiv without
    // the path being pasted into its text.
    std::string kiv = std::string(KIV_BINARY_DIR) + "/src/kiv";
    std::string env_value = "LOCALAPPDATA=" + app_data;
    // The array holds views, so the strings behind them must outlive the call that starts the
    // process. env sets LOCALAPPDATA for this child only and leaves the test process unchanged.
    Array<std::string_view> argv = {"env", env_value, "sh", "-c", script, kiv};
    Process_Options options;
    options.capture_output = true;
    Kiv_Run r;
    Process p;
    EXPECT_TRUE(process_start(&p, argv, options));
    r.result = process_wait(&p, &r.out, nullptr);
    return r;
}

}  // namespace

// With ulimit -f 0 a write that would grow a regular file fails, but by default the XFSZ signal
// would kill the process first. The empty trap ignores the signal, and that carries over exec, so
// kiv sees an ordinary write error. exec also makes the exit code kiv's own and not the shell's.
TEST(Cli_Process, AnErrorWhileStartingFailsTheRun) {
    std::string folder = make_test_folder();
    std::string dir = folder + "Daz-Uvi/";
    // preferences.ini cannot be saved on a first start: no file may grow.
    Kiv_Run r = run_kiv_script(folder, "trap '' XFSZ; ulimit -f 0; exec \"$0\" git-import");
    EXPECT_EQ(r.result.type, Process_Result_Type::EXITED);
    EXPECT_EQ(r.result.exit_code, 1);
    EXPECT_NE(r.out.find("Failed to save " + dir + "preferences.ini\n"), std::string::npos) << r.out;
    // preferences.ini cannot be loaded.
    ASSERT_TRUE(make_directory(dir + "preferences.ini"));
    // A directory now stands where the file is expected, so loading fails whatever the user's
    // rights, even for root. Creating it relies on the first run having made the app-data folder
    // although its save failed.
    r = run_kiv(folder, {"git-import"});
    EXPECT_EQ(r.result.exit_code, 1);
    EXPECT_NE(r.out.find("Failed to load " + dir + "preferences.ini\n"), std::string::npos) << r.out;
}

// Writes to /dev/full fail as on a full disk, so help must exit with 1 there. /dev/null is the
// counter-check: the same redirection with working writes gives 0, so the redirection itself isn't
// the cause.
TEST(Cli_Process, OutputThatCannotBeWrittenFailsTheRun) {
    std::string folder = make_test_folder();
    for (const char *to : {"/dev/full", "/dev/null"}) {
        Kiv_Run r = run_kiv_script(folder, std::string("exec \"$0\" help >") + to);
        EXPECT_EQ(r.result.type, Process_Result_Type::EXITED);
        EXPECT_EQ(r.result.exit_code, std::string(to) == "/dev/full" ? 1 : 0) << to;
    }
}

// The message must name the file that is in the way, which need not be the last part of the path.
// In the first case that is Daz-Uvi itself; in the second it is the root above it, so the two
// paths in the message differ.
TEST(Cli_Process, AnAppDataFolderThatIsAFileIsNamed) {
    std::string folder = make_test_folder();
    struct Case {
        std::string root;      // LOCALAPPDATA
        std::string blocking;  // the file in the way
    } cases[] = {
        {folder + "a", folder + "a/Daz-Uvi"},
        {folder + "b/file", folder + "b/file"},
    };
    for (const Case &c : cases) {
        // Runs on each pass, so it must also succeed when the folders exist already.
        ASSERT_TRUE(make_directory_recursive(folder + "a") && make_directory_recursive(folder + "b"));
        ASSERT_TRUE(write_entire_file(c.blocking, "not a folder"));
        Kiv_Run r = run_kiv(c.root, {"git-import"});
        EXPECT_EQ(r.result.exit_code, 1);
        EXPECT_EQ(r.out,
                  "Cannot use the app-data folder " + c.root + "/Daz-Uvi/: " + c.blocking + " is not a folder\n");
        // The blocking file must be neither replaced nor emptied to make room for the folder.
        EXPECT_EQ(file_text(c.blocking), "not a folder");
    }
}
