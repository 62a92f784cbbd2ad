// Gets killed half way while a teammate keeps committing, through the built
// kiv: each file the killed get wrote rests on the revision it wrote, each
// it did not on the one it had, so none of them is ever the user's edit, no
// conflict is raised against the user's own untouched files, and the next
// get, and the user's next commit, leave the team's work as it is.
#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <thread>

#include "kiv_workspaces.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Killed_Gets : Kiv_Workspaces {
    std::mt19937 random{90};
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_server(root)); }
    void commit(const std::string &who, const std::string &message) {
        std::string out = ok(who, {"commit", "-ws_cl", "1", "-message", message});
        EXPECT_NE(out.find("Committed changelist "), std::string::npos) << who << "\n" << out;
    }
    static std::string name(s32 i) { return "art/f" + std::to_string(i) + ".bin"; }

    // A get-latest SIGKILLed a few milliseconds after it told its first
    // progress of writing; false when it ended before that.
    bool get_killed_while_writing(const std::string &who) {
        Process p = kiv_start(Kiv_Run_Options{root + "app_" + who + "/", ws(who), "", {}}, {"get-latest"});
        std::string out, err;
        Clock::time_point seen{};
        bool writing = false;
        const s32 delay_ms = std::uniform_int_distribution<s32>(10, 30)(random);
        const Clock::time_point until = Clock::now() + std::chrono::seconds(120);
        while (process_poll(&p).type == Process_Result_Type::STILL_RUNNING && Clock::now() < until) {
            process_read_available(&p, &out, &err);
            process_read_available(&server.process, &server.out, &server.err);
            if (!writing && out.find("Processed ") != std::string::npos) {
                writing = true;
                seen = Clock::now();
            }
            if (writing && Clock::now() - seen >= std::chrono::milliseconds(delay_ms)) break;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        const bool killed = process_kill(&p, true);
        process_wait_draining(&p, &out, &err);
        EXPECT_TRUE(writing) << out << err;
        return killed && out.find(" succeeded, Current changelist") == std::string::npos;
    }
};

// Three rounds of: A commits edits, adds and deletes of many files, and B's
// get is killed while it writes them. B then lists no change and no
// conflict, a get brings it exactly to A's files, and B's commit of one edit
// changes that one file for the team.
TEST_F(Killed_Gets, KilledGetsBetweenATeammatesCommitsLeaveNoChangeOfTheUsersAndNoConflict) {
    constexpr s32 files_count = 240;
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    for (s32 i = 0; i < files_count; i++) put("a", name(i), binary(24000, (u32)i));
    commit("a", "start");
    ok("b", {"get-latest"});
    s32 killed = 0;
    for (s32 round = 1; round <= 3; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (s32 i = 0; i < files_count; i++)
            if ((i + round) % 3 != 0) put("a", name(i), binary(24000, (u32)(i + 1000 * round)));
        put("a", "art/added_" + std::to_string(round) + ".bin", binary(5000, (u32)round));
        if (round > 1) ASSERT_TRUE(delete_file(ws("a") + "art/added_" + std::to_string(round - 1) + ".bin"));
        commit("a", "round " + std::to_string(round));
        killed += get_killed_while_writing("b");
        std::string changes = ok("b", {"changes"});
        EXPECT_TRUE(has_line(changes, "No changes in workspace.")) << changes;
        EXPECT_TRUE(has_line(ok("b", {"conflict-list"}), "Workspace has no conflicts"));
    }
    EXPECT_GT(killed, 0);

    std::string got = ok("b", {"get-latest"});
    EXPECT_EQ(got.find("onflict"), std::string::npos) << got;
    EXPECT_EQ(got.find("Keeping local"), std::string::npos) << got;
    EXPECT_SAME_FILES(files("b"), files("a"));
    EXPECT_TRUE(has_line(ok("b", {"changes"}), "No changes in workspace."));

    put("b", name(7), "b's own edit\n");
    commit("b", "b's edit");
    ok("a", {"get-latest"});
    EXPECT_SAME_FILES(files("a"), files("b"));
    ASSERT_NO_FATAL_FAILURE(init("c"));
    ok("c", {"get-latest"});
    EXPECT_SAME_FILES(files("c"), files("a"));
}

}  // namespace
