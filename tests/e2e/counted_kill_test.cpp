// A process killed at a counted step of its work on the disk
// (KIV_TEST_KILL_AT) stops at the same point of that work on every run,
// however loaded the machine: what the team simulator's fixed seeds rest
// on. A command killed so leaves the same workspace twice; one given the
// server's process id kills the server there instead and goes on.
#include <gtest/gtest.h>
#include <regex>
#include <signal.h>

#include "kiv_workspaces.h"

namespace {

struct Counted_Kill : Kiv_Workspaces {
    static constexpr int FILES = 40;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_server(root + "server/"));
        ASSERT_NO_FATAL_FAILURE(init("a"));
        for (int i = 0; i < FILES; i++)
            put("a", "art/f" + std::to_string(i) + ".bin", binary(500 + (size_t)i * 300, (u32)i + 1));
        ok("a", {"commit", "-ws_cl", "1", "-message", "files"});
    }

    // The files a user sees, each temporary of the program named without
    // its process's id, which differs from run to run.
    Workspace_Files seen(const std::string &who) const {
        Workspace_Files out;
        static const std::regex own_temporary(R"(\.tmp\.[0-9]+\.)");
        for (const auto &[path, bytes] : files(who)) out[std::regex_replace(path, own_temporary, ".tmp.P.")] = bytes;
        return out;
    }
};

bool killed(const Kiv_Run &r) { return r.result.type == Process_Result_Type::SIGNALED && r.result.signal == SIGKILL; }

TEST_F(Counted_Kill, AGetKilledAtOneStepLeavesTheSameWorkspaceOnEveryRun) {
    bool cut_in_the_middle = false;
    for (int step : {1, 4, 15, 30, 45}) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        const std::string x = "x" + std::to_string(step), y = "y" + std::to_string(step);
        ASSERT_NO_FATAL_FAILURE(init(x));
        ASSERT_NO_FATAL_FAILURE(init(y));
        const Array<std::string> at = {"KIV_TEST_KILL_AT=" + std::to_string(step)};
        Kiv_Run first = kiv(x, {"get", "-cl", "latest"}, at), second = kiv(y, {"get", "-cl", "latest"}, at);
        ASSERT_TRUE(killed(first)) << first.out << first.err;
        ASSERT_TRUE(killed(second)) << second.out << second.err;
        const Workspace_Files a = seen(x), b = seen(y);
        EXPECT_EQ(a, b) << listing(a) << "\n" << listing(b);
        s64 got = 0;
        for (int i = 0; i < FILES; i++) got += a.count("art/f" + std::to_string(i) + ".bin");
        cut_in_the_middle |= got > 0 && got < FILES;
        // What the workspace makes of it is the same too.
        EXPECT_EQ(without_reconcile_line(kiv(x, {"changes"})).out, without_reconcile_line(kiv(y, {"changes"})).out);
    }
    EXPECT_TRUE(cut_in_the_middle) << "no step fell among the get's writes of the files";

    // Past its last step the command does all its work.
    ASSERT_NO_FATAL_FAILURE(init("whole"));
    Kiv_Run whole = kiv("whole", {"get", "-cl", "latest"}, {"KIV_TEST_KILL_AT=1000000"});
    EXPECT_EQ(whole.result.exit_code, 0) << whole.out << whole.err;
    EXPECT_EQ(files("whole"), files("a"));
}

TEST_F(Counted_Kill, ACommandGivenTheServersIdKillsTheServerAtItsStepAndGoesOn) {
    put("a", "art/f0.bin", "edited");
    const std::string server_pid = std::to_string(server.process.pid);
    Kiv_Run cut = kiv("a", {"commit", "-ws_cl", "1", "-message", "cut"}, {"KIV_TEST_KILL_AT=1:" + server_pid});
    // The command itself ran to its end, without the server.
    EXPECT_EQ(cut.result.type, Process_Result_Type::EXITED);
    EXPECT_NE(cut.result.exit_code, 0) << cut.out << cut.err;
    Process_Result ended = process_wait(&server.process, &server.out, &server.err);
    EXPECT_EQ(ended.type, Process_Result_Type::SIGNALED);
    EXPECT_EQ(ended.signal, SIGKILL);

    ASSERT_TRUE(server.start()) << server.out << server.err;
    ok("a", {"commit", "-ws_cl", "1", "-message", "again"});
    ASSERT_NO_FATAL_FAILURE(init("b"));
    ok("b", {"get", "-cl", "latest"});
    EXPECT_EQ(files("b").at("art/f0.bin"), "edited");
}

}  // namespace
