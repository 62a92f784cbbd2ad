#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>
#include <sys/wait.h>

#include "util/Kiv_Crash.h"
#include "util/Kiv_Log.h"

#include "test_support.h"

namespace {

const std::string crash_program = std::string(KIV_BINARY_DIR) + "/tests/src/util/crash_program/kiv_crash_program";

// Runs the crash program and gives back its exit code, -1 when it did not
// exit by itself.
int run_crash_program(const std::string &dump_folder, const char *mode, const Array<std::string> &roots) {
    std::string command = "'" + crash_program + "' '" + dump_folder + "' " + mode;
    for (const std::string &root : roots) command += " '" + root + "'";
    command += " > /dev/null 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::regex report_name(R"(minidump-kiv_crash_program_\d{4}_\d\d_\d\d-\d\dh_\d\dm_\d\ds\.txt)");

// The report's name, after checking that the folder holds the report and
// the given copies of it.
std::string find_report(const std::string &folder, const Array<std::string> &copy_suffixes) {
    Array<std::string> names = folder_names(folder);
    EXPECT_EQ(names.size(), 1 + copy_suffixes.size());
    if (names.empty() || !std::regex_match(names[0], report_name)) {
        ADD_FAILURE() << "no crash report in " << folder;
        return {};
    }
    for (size_t i = 0; i < copy_suffixes.size() && i + 1 < names.size(); i++) {
        EXPECT_EQ(names[i + 1], names[0] + copy_suffixes[i]);
    }
    return names[0];
}

// The log ends with the signal line and at least one stack line after it.
void expect_log_ends_with_crash(const std::string &log, const std::string &signal_line) {
    size_t at = log.find(signal_line);
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(log.find("before the crash"), std::string::npos);
    EXPECT_LT(log.find("before the crash"), at);
    Array<std::string> stack = split_lines(std::string_view(log).substr(at + signal_line.size()));
    EXPECT_GE(stack.size(), 2u);
    EXPECT_EQ(log.back(), '\n');
}

}  // namespace

TEST(Crash_Handler, NullPointerLeavesReportAndLogCopy) {
    std::string root = make_test_folder();
    std::string dumps = root + "crashdumps/";
    make_directory(dumps);
    ASSERT_EQ(run_crash_program(dumps, "segv", {root + "server/"}), 4);

    std::string report = find_report(dumps, {"_log.txt"});
    ASSERT_FALSE(report.empty());
    std::string report_text = file_text(dumps + report);
    EXPECT_EQ(report_text.rfind("Got signal 11 (SIGSEGV)", 0), 0u) << report_text.substr(0, 200);
    EXPECT_NE(report_text.find("Fault address: 0x0000000000000000"), std::string::npos);
    EXPECT_NE(report_text.find("crash_by_null_pointer"), std::string::npos);
    EXPECT_NE(report_text.find("Memory map:"), std::string::npos);

    std::string log = file_text(root + "server/logs/log.txt");
    expect_log_ends_with_crash(log, "Got signal 11\n");
    // 300 lines of about 67 bytes: the copy takes three chunks.
    EXPECT_GT(log.size(), 2 * 8192u);
    EXPECT_EQ(file_text(dumps + report + "_log.txt"), log);
}

TEST(Crash_Handler, AbortWithTwoLogsNumbersTheCopies) {
    std::string root = make_test_folder();
    std::string dumps = root + "dumps/";
    make_directory(dumps);
    ASSERT_EQ(run_crash_program(dumps, "abort", {root + "one/", root + "two/"}), 4);
    // The copies are numbered in the order the logs were opened.
    std::string report = find_report(dumps, {"_log_1.txt", "_log_2.txt"});
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(file_text(dumps + report).rfind("Got signal 6 (SIGABRT)", 0), 0u);
    for (const char *name : {"one", "two"}) {
        std::string log = file_text(root + name + "/logs/log.txt");
        expect_log_ends_with_crash(log, "Got signal 6\n");
        EXPECT_NE(log.find(std::string("log ") + (name[1] == 'n' ? "1" : "2") + " line 0 "), std::string::npos);
    }
    EXPECT_EQ(file_text(dumps + report + "_log_1.txt"), file_text(root + "one/logs/log.txt"));
    EXPECT_EQ(file_text(dumps + report + "_log_2.txt"), file_text(root + "two/logs/log.txt"));
}

TEST(Crash_Handler, WithoutAReportTheLogsStillGetTheSignal) {
    std::string root = make_test_folder();
    // The dump folder does not exist, so no report can be written.
    ASSERT_EQ(run_crash_program(root + "missing/", "segv", {root + "client/"}), 4);
    EXPECT_EQ(folder_names(root), (Array<std::string>{"client"}));
    expect_log_ends_with_crash(file_text(root + "client/logs/log.txt"), "Got signal 11\n");
}

TEST(Crash_Handler, NoCrashNoReport) {
    std::string root = make_test_folder();
    ASSERT_EQ(run_crash_program(root, "none", {}), 0);
    EXPECT_TRUE(folder_names(root).empty());
}

namespace {
bool listener_closed_after_logs = false;
s64 listener_closes = 0;
}  // namespace

// The handler's last step closes the listening socket through the procedure
// the network layer set, once, when every log already got the signal and
// was closed; without a procedure there is nothing to close.
TEST(Crash_Handler, TheListenerIsClosedLastAfterTheLogs) {
    std::string root = make_test_folder();
    Kiv_Server_Logger_Data data;
    kiv_log_init(&data, Kiv_Logger_Output::NONE, Kiv_Log_Level::DEBUG);
    ASSERT_TRUE(kiv_log_open_file(&data, root));
    ASSERT_EQ(open_log_files.size(), 1u);
    listener_closes = 0;
    kiv_crash_set_close_listener_proc([] {
        listener_closes += 1;
        listener_closed_after_logs = !file_is_open(open_log_files[0]);
    });
    kiv_crash_handler(11, nullptr, 0, "");
    EXPECT_EQ(listener_closes, 1);
    EXPECT_TRUE(listener_closed_after_logs);
    EXPECT_NE(file_text(root + "logs/log.txt").find("Got signal 11\n"), std::string::npos);

    kiv_crash_set_close_listener_proc(nullptr);
    kiv_crash_handler(11, nullptr, 0, "");
    EXPECT_EQ(listener_closes, 1);
    data.file = File{};  // the handler closed it
    open_log_files.clear();
    kiv_log_deinit(&data, false);
}
