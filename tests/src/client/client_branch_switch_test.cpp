// The client's branch switch: the workspace moves, workspace.cfg says so and
// a logged-in client tells the server its new current changelist, whoever
// called the switch.
#include <gtest/gtest.h>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "util/Kiv_Secret.h"
#include "workspace/Kiv_Ws_Branch_Switch.h"
#include "workspace/Kiv_Ws_Changelists.h"

#include "client_fixture.h"
#include "test_support.h"

namespace {

TEST(Client_Branch_Switch, TheWorkspaceMovesAndTheServerIsTold) {
    std::string folder = make_test_folder();
    ASSERT_TRUE(use_test_app_data(folder));
    ASSERT_TRUE(make_directory_recursive(folder + "ws/"));
    Kiv_Client *c = kiv_client_create_from_workspace(folder + "ws/", Kiv_Logger_Output::NONE, false, true);
    ASSERT_NE(c, nullptr);
    Array<Kiv_Admin_Action> actions = {project_add_action(1, "game"), branch_add_action(1, 1, "main"),
                                       branch_add_action(1, 2, "dev")};
    kiv_client_process_admin_actions(c, actions);
    EXPECT_EQ(c->workspace->branch_id, 0u);  // two branches: no automatic choice

    c->connection->state = Kiv_Connection_State::AUTHENTICATED;
    c->time_last_heartbeat = 0;
    Log_Capture log;
    kiv_client_switch_branch(c, 1, 2, false);
    EXPECT_TRUE(log.contains("Switched branch. Current branch game:dev")) << log.all();
    EXPECT_EQ(c->workspace->branch_id, 2u);
    EXPECT_GT(c->time_last_heartbeat, 0);  // the CURRENT_CHANGELIST notification went out
    std::string cfg = file_text(folder + "ws/.kiv/workspace.cfg");
    EXPECT_NE(cfg.find(" project_id = 1\n branch_id = 2\n"), std::string::npos) << cfg;

    c->time_last_heartbeat = 0;
    kiv_client_switch_branch(c, 1, 2, false);  // already there: nothing is sent
    EXPECT_EQ(c->time_last_heartbeat, 0);

    // The workspace's own switch, as the History card's menu calls it, tells
    // the server too.
    for (bool revert_local_changes : {true, false}) {
        c->time_last_heartbeat = 0;
        ASSERT_TRUE(kiv_workspace_switch_branch(&c->ws, 1, revert_local_changes ? 1 : 2, revert_local_changes));
        EXPECT_GT(c->time_last_heartbeat, 0) << revert_local_changes;
    }
    c->connection->state = Kiv_Connection_State::DISCONNECTED;
    kiv_client_destroy(c, false);
}

// A switch to a branch the client does not know yet takes the ids; when the
// admin log brings the branch, the workspace takes up the branch's saved
// changelists and tells the server where it is.
TEST(Client_Branch_Switch, ABranchTheAdminLogBringsLaterIsTakenUp) {
    std::string folder = make_test_folder();
    ASSERT_TRUE(use_test_app_data(folder));
    ASSERT_TRUE(make_directory_recursive(folder + "ws/"));
    Kiv_Client *c = kiv_client_create_from_workspace(folder + "ws/", Kiv_Logger_Output::NONE, false, true);
    ASSERT_NE(c, nullptr);
    Array<Kiv_Admin_Action> known = {project_add_action(1, "game"), branch_add_action(1, 1, "main"),
                                     branch_add_action(1, 2, "dev")};
    kiv_client_process_admin_actions(c, known);
    const std::string late = folder + "ws/.kiv/1/3/";
    ASSERT_TRUE(make_directory_recursive(late));
    Kiv_Workspace_Changelist_Save saved;
    saved.id = 1;
    saved.comment = "work on late";
    ASSERT_TRUE(kiv_ws_cl_db_save({saved}, late));

    c->connection->state = Kiv_Connection_State::AUTHENTICATED;
    kiv_client_switch_branch(c, 1, 3, false);
    EXPECT_EQ(c->workspace->branch_id, 3u);
    EXPECT_TRUE(c->workspace->ws_changelists.empty());

    c->time_last_heartbeat = 0;
    Log_Capture log;
    Array<Kiv_Admin_Action> later = {branch_add_action(1, 3, "late")};
    kiv_client_process_admin_actions(c, later);
    EXPECT_TRUE(log.contains("Branch game:late is known now, loading its changelists")) << log.all();
    Kiv_Workspace_Changelist *taken = kiv_workspace_find_changelist(c->workspace, 1);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->comment, "work on late");
    EXPECT_GT(c->time_last_heartbeat, 0);  // the CURRENT_CHANGELIST notification went out
    c->connection->state = Kiv_Connection_State::DISCONNECTED;
    kiv_client_destroy(c, false);
}

}  // namespace
