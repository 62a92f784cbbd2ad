/*
 * Makes assertions fail in child processes and checks from the parent which signal ended the child
 * and what it wrote to stderr. kiv_debug_init installs the handler in the global
 * assert_failed_proc; the failing tests then steer the report through context.logger and
 * debug_helper, which they set inside the child's statement so that the parent keeps its own
 * values. The last test also swaps the debugger for a shell script and reads back the command it
 * was given.
 */
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

#include "Debug_Helper/Debug_Helper.h"
#include "Platform/Platform_File.h"
#include "util/Kiv_Debug.h"

namespace {

// The "threadsafe" style starts the test binary again for each child, which repeats the test body
// up to its EXPECT_EXIT. Handler and helper are process-wide, so TearDown resets both before the
// next test.
struct Debug_Assertions : ::testing::Test {
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void TearDown() override {
        assert_failed_proc = nullptr;
        debug_helper = Debug_Helper{};
    }
};

// The condition's source text is part of the message: renaming the parameter breaks the patterns
// that look for "value == 2".
void fail_once(int value) { assert_and_break(value == 2); }

TEST_F(Debug_Assertions, InitInstallsTheHandler) {
    kiv_debug_init();
    EXPECT_EQ(assert_failed_proc, &kiv_assert_failed);
}

TEST_F(Debug_Assertions, HoldingConditionDoesNothing) {
    kiv_debug_init();
    debug_helper.debugger_program = "/nonexistent/debugger";
    // Fails the test if called, so a passing assertion must not even ask whether a debugger is
    // there.
    debug_helper.debugger_present = [] {
        ADD_FAILURE() << "a holding assertion asked for the debugger";
        return false;
    };
    fail_once(2);
}

TEST_F(Debug_Assertions, FailureIsReportedAndEndsInTheTrap) {
    EXPECT_EXIT(
        {
            kiv_debug_init();
            fail_once(3);
        },
        ::testing::KilledBySignal(SIGTRAP), "debug_test\\.cpp:[0-9]+: Assertion failed: value == 2");
}

void marking_logger(std::string_view message, Kiv_Log_Level level, void *) {
    // Goes to stderr because that is the stream EXPECT_EXIT matches its pattern against.
    write_stderr(sprint("role logger [%]: %\n", (int)level, message));
}

TEST_F(Debug_Assertions, FailureReachesTheRolesLogger) {
    EXPECT_EXIT(
        {
            kiv_debug_init();
            context.logger = &marking_logger;
            fail_once(3);
        },
        ::testing::KilledBySignal(SIGTRAP),
        "role logger \\[3\\]: .*debug_test\\.cpp:[0-9]+: Assertion failed: value == 2");
}

// A string literal is a non-null pointer, so its negation is false and each call fails, with the
// text showing up in the message.
void failing_logger(std::string_view, Kiv_Log_Level, void *) { assert_and_break(!"logger broken"); }

// A failure while the first is being reported must not recurse; the process
// still ends.
TEST_F(Debug_Assertions, FailureDuringTheReportStillEnds) {
    EXPECT_EXIT(
        {
            kiv_debug_init();
            context.logger = &failing_logger;
            fail_once(3);
        },
        ::testing::KilledBySignal(SIGABRT), "Assertion failed: value == 2(.|\n)*Assertion failed: !\"logger broken\"");
}

// The next line must stay directly below this one, or the number no longer names the failing line.
const int failing_line = __LINE__ + 1;
void fail_with_debugger() { assert_and_break(failing_line < 0); }

// With a debugger attached, the failure asks only for the breakpoint after
// the failing line: no attach command.
TEST_F(Debug_Assertions, WithDebuggerOnlyTheBreakpointIsRequested) {
    // The death test's child runs this body again, so the folder must not
    // depend on the process.
    static std::string program;
    std::string folder = sprint("%/test_tmp/debug_assertion_breakpoint", KIV_BINARY_DIR);
    delete_directory_recursive(folder);
    ASSERT_TRUE(make_directory_recursive(folder));
    std::string log_path = folder + "/calls.txt";
    program = folder + "/fake_debugger";
    // The script appends one line per call, so a second command would make the final comparison
    // fail.
    ASSERT_TRUE(write_entire_file(program, sprint("#!/bin/sh\necho \"$*\" >> '%'\n", log_path), 0755));

    EXPECT_EXIT(
        {
            kiv_debug_init();
            debug_helper.debugger_program = program;
            debug_helper.debugger_present = [] { return true; };
            fail_with_debugger();
        },
        ::testing::KilledBySignal(SIGTRAP), "Assertion failed: failing_line < 0");

    // The command may outlive the dead process by a little.
    std::string calls;
    // Waits at most 500 times 10 ms, about 5 seconds, and stops at the first text found.
    for (int attempt = 0; attempt < 500 && calls.empty(); attempt += 1) {
        if (read_entire_file(log_path, &calls) != Read_Result::OK) calls.clear();
        if (calls.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(calls, sprint("add-breakpoint-at-file % %\n", __FILE__, failing_line + 1));
    delete_directory_recursive(folder);
}

}  // namespace
