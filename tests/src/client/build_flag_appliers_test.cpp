/*
 * Calls the functions that apply stable states and build flags directly on a project held in the
 * client role, and checks the log lines, the branch's stable head and the stored entries. The
 * steps of the first test share one fixture, so each starts from the state the one before left,
 * and a lookup callback turns user ids into names for the log. The second test shows that a client
 * records a flag but derives no stable state from it.
 */
#include <gtest/gtest.h>

#include "client/Kiv_Build_Flag_Appliers.h"

#include "flags_fixture.h"

namespace {

using S = Kiv_Stable_State;
using F = Kiv_Build_Flag_State;
using Flags_Fixture = Flags_Repo_Fixture;

// Knows just user 5. Null for another id is what makes the log print "[unknown user (9)]". The
// record is static, so the pointer stays valid after the return.
const Kiv_User_Data *one_user(void *, u32 id) {
    static Kiv_User_Data ann{5, Kiv_User_Role::NORMAL, "ann@example.com", "ann"};
    return id == 5 ? &ann : nullptr;
}

TEST(Client_Appliers, StableStateFollowsTheServer) {
    Flags_Fixture f(Repo_Role::CLIENT);
    Kiv_User_Lookup users{&one_user, nullptr};
    // Traced through the head: 2 turns stable and leads, repeating it logs nothing, 1 turning
    // stable does not displace it, 2 turning unstable drops back to 1, and losing 1 leaves 0.
    struct Step {
        u32 cl_id;
        S state;
        u32 user_id;
        const char *line;  // nullptr: nothing logged
        u32 head;
    } steps[] = {
        {2, S::STABLE, 5,
         "Game:main changelist 2 stability changed from unknown to stable by ann (current stable head changelist)", 2},
        {2, S::STABLE, 5, nullptr, 2},
        {1, S::STABLE, 9,
         "Game:main changelist 1 stability changed from unknown to stable by [unknown user (9)] (stable head "
         "changelist 2)",
         2},
        {2, S::UNSTABLE, 1,
         "Game:main changelist 2 stability changed from stable to unstable (stable head changelist 1)", 1},
        {1, S::UNKNOWN, 0,
         "Game:main changelist 1 stability changed from stable to unknown (no stable head changelist)", 0},
    };
    for (const Step &s : steps) {
        Log_Capture log;
        EXPECT_TRUE(kiv_project_apply_cl_stable_state(f.project(), f.branch(), &f.entry(s.cl_id), s.state, s.user_id, 1,
                                                      users));
        Array<std::string> info = log.at_level(Kiv_Log_Level::INFO);
        if (s.line) {
            ASSERT_EQ(info.size(), 1u) << log.all();
            EXPECT_EQ(info[0], s.line);
        } else {
            EXPECT_TRUE(info.empty());
        }
        EXPECT_EQ(f.branch()->info.stable_head_cl_id, s.head);
    }
    // Index 1 holds changelist 2, whose last step made it unstable; reading the project again
    // shows that this was stored.
    Kiv_Project_Db fresh = f.reload();
    EXPECT_EQ(fresh.projects[0].cl_db.cl_entries[1].stable_state, S::UNSTABLE);
}

TEST(Client_Appliers, BuildFlagOnTheClientsCopy) {
    Flags_Fixture f(Repo_Role::CLIENT);
    auto apply = [&](u32 project_id, Kiv_Shelf_Id shelf, u8 id, F state) {
        Kiv_Build_Flag_Change_Request request{project_id, shelf, {"", id, state}, false};
        // A new capture for each call, so the returned text holds that call's lines alone.
        Log_Capture log;
        kiv_project_db_apply_build_flag(&f.db, &request);
        return log.all();
    };
    EXPECT_EQ(apply(1, {2, 0}, 1, F::OK), "Changed build flag build for Game:[cl:2]\n");
    EXPECT_EQ(apply(1, {2, 0}, 1, F::OK),
              "Ignoring change to build flag build for Game:[cl:2], no logically difference\n");
    EXPECT_NE(apply(1, {9, 0}, 1, F::OK)
                  .find("Failed to change build flag build for Game:[cl:9], project Game does not have a changelist "
                        "with that id"),
              std::string::npos);
    EXPECT_NE(apply(1, {2, 0}, 9, F::OK).find("does not have a build flag with id 9"), std::string::npos);
    EXPECT_EQ(f.cl(2)->committed_revision.build_flags.size(), 1u);
    EXPECT_EQ(f.entry(2).stable_state, S::UNKNOWN);  // nothing derived on a client
}

}  // namespace
