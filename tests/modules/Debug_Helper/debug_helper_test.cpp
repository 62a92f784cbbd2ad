#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "Debug_Helper/Debug_Helper.h"
#include "Platform/Platform_File.h"

namespace {

// The pauses of a wait for an attaching debugger, counted instead of slept.
Array<s32> pauses;
void count_pause(s32 milliseconds) { pauses.push_back(milliseconds); }

// A stand-in for the outside debugger: each run appends its arguments to a
// log, one line per run, each argument followed by "|".
struct Fake_Debugger : ::testing::Test {
    std::string folder;
    std::string log_path;
    std::string saved_path;

    void SetUp() override {
        folder = sprint("%/test_tmp/debug_helper_%", KIV_BINARY_DIR, get_process_id());
        delete_directory_recursive(folder);
        ASSERT_TRUE(make_directory_recursive(folder));
        log_path = folder + "/calls.txt";
        write_program(
            "fake_debugger",
            sprint("line=\"\"\nfor a in \"$@\"; do line=\"$line$a|\"; done\necho \"$line\" >> '%'\n", log_path));
        debug_helper.debugger_program = folder + "/fake_debugger";
        debug_helper.debugger_present = nullptr;
        debug_helper.pause_milliseconds = &count_pause;
        pauses.clear();
        debug_helper.requested_once.clear();
        saved_path = get_environment_variable("PATH");
    }
    void TearDown() override {
        setenv("PATH", saved_path.c_str(), 1);
        debug_helper = Debug_Helper{};
        delete_directory_recursive(folder);
    }

    void write_program(std::string_view name, std::string_view body) {
        std::string path = sprint("%/%", folder, name);
        ASSERT_TRUE(write_entire_file(path, sprint("#!/bin/sh\n%", body), 0755));
    }

    // The logged runs, sorted; waits for at least `count` of them, since a
    // started program may outlive the launcher's wait.
    Array<std::string> calls(size_t count) {
        Array<std::string> lines;
        for (int attempt = 0; attempt < 500; attempt += 1) {
            std::string text;
            lines.clear();
            if (read_entire_file(log_path, &text) == Read_Result::OK) {
                size_t start = 0;
                while (start < text.size()) {
                    size_t end = text.find('\n', start);
                    lines.push_back(text.substr(start, end - start));
                    start = end + 1;
                }
            }
            if (lines.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }
};

TEST(Command_Line, SplitsWordsAndQuotes) {
    struct Case {
        const char *line;
        Array<std::string> words;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"prog a  b", {"prog", "a", "b"}},
        {"\tprog\ta\t", {"prog", "a"}},
        {"prog \"/some folder/file.cpp\" 12", {"prog", "/some folder/file.cpp", "12"}},
        {"prog \"say \\\"hi\\\"\"", {"prog", "say \"hi\""}},
        {"prog a\"b c\"d", {"prog", "ab cd"}},
        {"prog \"\"", {"prog", ""}},
        {"prog back\\slash", {"prog", "back\\slash"}},
    };
    for (const Case &c : cases) EXPECT_EQ(split_command_line(c.line), c.words) << c.line;
}

TEST_F(Fake_Debugger, LaunchPassesWordsAsArguments) {
    EXPECT_TRUE(launch_process(sprint("% one \"two words\" three", debug_helper.debugger_program), 5000));
    EXPECT_EQ(calls(1), Array<std::string>{"one|two words|three|"});
}

TEST_F(Fake_Debugger, LaunchRefusesWhatItCannotFindOrMustNotRun) {
    const char *cases[] = {
        "",
        "kiv_no_such_program_anywhere --flag",
        "/nonexistent/folder/prog",
        "fake_debugger",    // only in a folder that is not searched
        "./fake_debugger",  // relative to the current folder
        "calls.txt",
    };
    write_entire_file(log_path, "");
    std::string cwd = get_current_directory();
    ASSERT_TRUE(set_current_directory(folder));
    // Empty and relative PATH entries name the current folder.
    setenv("PATH", ":.:relative/bin", 1);
    for (const char *c : cases) EXPECT_FALSE(launch_process(c, 1000)) << c;
    set_current_directory(cwd);
    EXPECT_TRUE(calls(0).empty());
}

TEST_F(Fake_Debugger, LaunchSearchesAbsolutePathFolders) {
    setenv("PATH", sprint("/nonexistent:%", folder).c_str(), 1);
    EXPECT_TRUE(launch_process("fake_debugger found", 5000));
    EXPECT_EQ(calls(1), Array<std::string>{"found|"});
}

TEST_F(Fake_Debugger, LaunchedProgramInheritsNoOpenFiles) {
    int fd = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(fd, 3);
    write_program("fd_check", sprint("if [ -e /proc/self/fd/% ]; then echo open >> '%'; else echo closed >> '%'; fi\n",
                                     fd, log_path, log_path));
    EXPECT_TRUE(launch_process(folder + "/fd_check", 5000));
    EXPECT_EQ(calls(1), Array<std::string>{"closed"});
    close(fd);
}

TEST_F(Fake_Debugger, AttachWithoutDebuggerRunsAttachCommandAndAnswersNo) {
    EXPECT_FALSE(attach_to_debugger());
    EXPECT_EQ(calls(1), Array<std::string>{sprint("attach-to-process-by-id|%|--continue|", get_process_id())});
}

// After the attach command the debugger gets ten looks, 100 ms apart, and
// the wait ends at the first look that finds it.
int presence_checks = 0;
int attaches_at_check = 0;  // 0: never
TEST_F(Fake_Debugger, AttachWaitsUpToTenLooksForTheDebugger) {
    struct Case {
        int attaches_at_check;  // the initial check is the first
        bool attached;
        size_t pauses;
    } cases[] = {
        {0, false, 10},  {2, true, 0},   {4, true, 2},
        {11, true, 9},   {12, true, 10},  // found by the look after the last pause
        {13, false, 10},
    };
    for (const Case &c : cases) {
        presence_checks = 0;
        attaches_at_check = c.attaches_at_check;
        pauses.clear();
        debug_helper.debugger_present = [] {
            presence_checks += 1;
            return attaches_at_check != 0 && presence_checks >= attaches_at_check;
        };
        EXPECT_EQ(attach_to_debugger(), c.attached) << c.attaches_at_check;
        EXPECT_EQ(pauses, Array<s32>(c.pauses, 100)) << c.attaches_at_check;
    }
    EXPECT_EQ(calls(6).size(), 6u);  // one attach command each
}

TEST_F(Fake_Debugger, AttachWithDebuggerRunsNothing) {
    debug_helper.debugger_present = [] { return true; };
    EXPECT_TRUE(attach_to_debugger());
    break_next_line(true, "/src/a.cpp", 1);  // something to wait for
    EXPECT_EQ(calls(1), Array<std::string>{"add-breakpoint-at-file|/src/a.cpp|2|"});
}

TEST_F(Fake_Debugger, MissingDebuggerIsNoError) {
    debug_helper.debugger_program = "kiv_no_such_debugger";
    EXPECT_FALSE(attach_to_debugger());
    break_next_line(false, "/src/a.cpp", 10);
    EXPECT_TRUE(debug_helper.requested_once.empty());
    // Not starting is no error and does not cut the wait: ten looks for the
    // attach and ten more for the breakpoint's attach.
    EXPECT_EQ(pauses, Array<s32>(20, 100));
}

TEST_F(Fake_Debugger, BreakpointWithoutDebuggerOnlyTriesToAttach) {
    break_next_line(true, "/src/a.cpp", 10);
    EXPECT_EQ(calls(1), Array<std::string>{sprint("attach-to-process-by-id|%|--continue|", get_process_id())});
}

TEST_F(Fake_Debugger, OneShotBreakpointsPerLocation) {
    debug_helper.debugger_present = [] { return true; };
    break_next_line(false, "/src/some file.cpp", 389);
    break_next_line(false, "/src/some file.cpp", 389);
    break_next_line(false, "/src/some file.cpp", 390);
    break_next_line(false, "/src/other.cpp", 389);
    break_next_line(true, "/src/other.cpp", 389);
    EXPECT_EQ(calls(4), (Array<std::string>{
                            "add-breakpoint-at-file|/src/other.cpp|390|",
                            "add-breakpoint-at-file|/src/other.cpp|390|",
                            "add-breakpoint-at-file|/src/some file.cpp|390|",
                            "add-breakpoint-at-file|/src/some file.cpp|391|",
                        }));
}

TEST_F(Fake_Debugger, BreakNextLineNamesTheCallersNextLine) {
    debug_helper.debugger_present = [] { return true; };
    int line = __LINE__ + 1;
    break_next_line(true);
    EXPECT_EQ(calls(1), Array<std::string>{sprint("add-breakpoint-at-file|%|%|", __FILE__, line + 1)});
}

}  // namespace
