// The application's log-level change in the command-line role: the
// command's client filters at the new level and its workspace keeps it.
#include <gtest/gtest.h>

#include "app/Kiv_App.h"
#include "cli/Kiv_Cli.h"
#include "client/Kiv_Client.h"

#include "client_fixture.h"
#include "test_support.h"

namespace {

TEST(Cli_Log_Level, TheCommandsClientAndItsWorkspaceTakeTheLevel) {
    const std::string folder = make_test_folder();
    ASSERT_TRUE(use_test_app_data(folder));
    ASSERT_TRUE(make_directory_recursive(folder + "ws/"));
    kiv_cli_enter(app);
    // No client yet: nothing to change, nothing saved.
    kiv_app_set_log_level(app, Kiv_Log_Level::ERROR);
    EXPECT_FALSE(file_exists(folder + "ws/.kiv/workspace.cfg"));

    Kiv_Client *c = kiv_client_create_from_workspace(folder + "ws/", Kiv_Logger_Output::NONE, false, false);
    ASSERT_NE(c, nullptr);
    app->cli->client = c;
    ASSERT_NE(c->workspace->log_level, Kiv_Log_Level::WARN);
    kiv_app_set_log_level(app, Kiv_Log_Level::WARN);
    EXPECT_EQ(c->logger_data.filter_level, Kiv_Log_Level::WARN);
    EXPECT_EQ(c->workspace->log_level, Kiv_Log_Level::WARN);
    EXPECT_NE(file_text(folder + "ws/.kiv/workspace.cfg").find(" log_level = 2\n"), std::string::npos)
        << file_text(folder + "ws/.kiv/workspace.cfg");
    kiv_cli_leave(app);  // frees the client
    // The role is gone: the change reaches nothing.
    kiv_app_set_log_level(app, Kiv_Log_Level::DEBUG);
    EXPECT_EQ(app->set_role_log_level, nullptr);
}

}  // namespace
