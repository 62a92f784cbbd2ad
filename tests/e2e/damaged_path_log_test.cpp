// A project's log of new asset paths (asset_path_added.db, beside
// asset_path.db) damaged while its server was stopped, through the built
// kiv: a start that would lose paths which committed changelists name is
// refused and names the file, the integrity check finds those changelists,
// and a torn tail that no answer named is still dropped.
#include <filesystem>
#include <gtest/gtest.h>

#include "kiv_workspaces.h"
#include "server_integrity.h"

namespace {

// How many committed changelists of the folder's projects fail the check.
s64 failing_changelists(const std::string &server_folder, std::string *log_text) {
    Array<Committed_Integrity> results;
    (void)check_committed_changelists(server_folder, &results, log_text);  // a damaged folder may not load
    s64 failed = 0;
    for (const Committed_Integrity &r : results) failed += r.result != Kiv_Changelist_Integrity::PASSED;
    return failed;
}

struct Damaged_Path_Log : Kiv_Workspaces {
    std::string log_of(const std::string &server_folder) const { return server_folder + "1/asset_path_added.db"; }

    // Three commits: the first writes asset_path.db, the later two add their
    // paths to the log.
    void commit_three() {
        ASSERT_NO_FATAL_FAILURE(start_server(root + "server/"));
        ASSERT_NO_FATAL_FAILURE(init("a"));
        const std::pair<const char *, s32> batches[] = {{"src/f", 30}, {"late/g", 8}, {"later/h", 4}};
        for (const auto &[prefix, count] : batches) {
            for (s32 i = 0; i < count; i++) put("a", prefix + std::to_string(i) + ".txt", std::string(prefix) + "\n");
            ok("a", {"commit", "-ws_cl", "1", "-message", prefix});
        }
        ASSERT_EQ(split_lines(read_text_file(log_of(server.folder))).size(), 14u);
    }
};

TEST_F(Damaged_Path_Log, AStartThatWouldLosePathsOfCommittedChangelistsIsRefusedNamingTheLog) {
    ASSERT_NO_FATAL_FAILURE(commit_three());
    ASSERT_EQ(server.stop().exit_code, 0) << server.out << server.err;
    const std::string intact = read_text_file(log_of(server.folder));
    const Array<std::string> lines = split_lines(intact);
    const std::string last = lines.back();

    struct Case {
        const char *damage;
        std::string text;
        bool loads;  // the project loads (and the integrity check can run)
    };
    const Case cases[] = {
        {"deleted", "", true},
        {"emptied", "", true},
        {"its answered last line cut in half", intact.substr(0, intact.size() - 1 - last.size() / 2), true},
        {"garbage in its middle",
         intact.substr(0, intact.find(lines[5])) + "garbage\n" + intact.substr(intact.find(lines[6])), false},
    };
    s32 k = 0;
    for (const Case &c : cases) {
        Test_Server copy;
        copy.folder = root + "copy" + std::to_string(k++) + "/";
        std::filesystem::copy(server.folder, copy.folder, std::filesystem::copy_options::recursive);
        if (std::string_view(c.damage) == "deleted")
            ASSERT_TRUE(delete_file(log_of(copy.folder)));
        else
            ASSERT_TRUE(write_entire_file(log_of(copy.folder), c.text));

        EXPECT_FALSE(copy.start()) << c.damage << "\n" << copy.out;
        EXPECT_NE(copy.out.find(log_of(copy.folder)), std::string::npos) << c.damage << "\n" << copy.out;
        EXPECT_EQ(copy.out.find("Listening on port"), std::string::npos) << c.damage << "\n" << copy.out;
        if (!c.loads) continue;
        // The second commit's or the third's assets have no path.
        std::string log;
        EXPECT_GE(failing_changelists(copy.folder, &log), 1) << c.damage << "\n" << log;
        EXPECT_NE(log.find("has no path"), std::string::npos) << c.damage << "\n" << log;
    }
    ASSERT_TRUE(server.start()) << server.out << server.err;
}

// A crash while ids were added leaves a line without its end, which no
// answer named: it is dropped, and its id goes to the next new path.
TEST_F(Damaged_Path_Log, ATornTailThatNoAnswerNamedIsStillDropped) {
    ASSERT_NO_FATAL_FAILURE(commit_three());
    ASSERT_EQ(server.stop().exit_code, 0) << server.out << server.err;
    const std::string intact = read_text_file(log_of(server.folder));
    const std::string next_id = std::to_string(std::stoul(split_lines(intact).back()) + 1);
    ASSERT_TRUE(write_entire_file(log_of(server.folder), intact + next_id + ":0:9:torn.t"));

    ASSERT_TRUE(server.start()) << server.out << server.err;
    put("a", "after/torn.txt", "after\n");
    ok("a", {"commit", "-ws_cl", "1", "-message", "after"});
    ASSERT_NO_FATAL_FAILURE(init("b"));
    ok("b", {"get-latest"});
    EXPECT_SAME_FILES(files("b"), files("a"));
    ASSERT_EQ(server.stop().exit_code, 0) << server.out << server.err;
    std::string log;
    EXPECT_EQ(failing_changelists(server.folder, &log), 0) << log;
    ASSERT_TRUE(server.start()) << server.out << server.err;
}

}  // namespace
