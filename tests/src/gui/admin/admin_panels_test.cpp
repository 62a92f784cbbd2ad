// The administration windows in a widget context without a window, driven
// by scripted input for a client whose connection reads as logged in: what
// they show, what they let through and what they ask of the client.
#include <gtest/gtest.h>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/admin/Kiv_Gui_Admin_Common.h"
#include "gui/admin/Kiv_Gui_Admin_Log_Panel.h"
#include "gui/admin/Kiv_Gui_Projects_Window.h"
#include "gui/admin/Kiv_Gui_Server_Config_Model.h"
#include "gui/admin/Kiv_Gui_Server_Config_Panel.h"
#include "gui/admin/Kiv_Gui_Server_Firewall_Panel.h"
#include "gui/admin/Kiv_Gui_Server_Integrity_Check_Panel.h"
#include "gui/admin/Kiv_Gui_Users_Window.h"
#include "protocol/Kiv_Connection.h"
#include "server/Kiv_Server.h"

#include "Kiv_Gui_Harness.h"
#include "admin_fixture.h"
#include "client_fixture.h"
#include "test_support.h"

namespace {

using R = Kiv_User_Role;

// ada (1) is an admin, bob (2) a manager, cy (3) an admin; the client is
// logged in as the user the test picks.
struct Admin_Panels : ::testing::Test {
    Kiv_Gui_Harness h;
    Kiv_Client *c = nullptr;
    Table<std::string, ImVec2> marks;

    void SetUp() override {
        ASSERT_TRUE(use_test_app_data(make_test_folder()));
        c = kiv_client_create("127.0.0.1", "9000", "ada@example.com", Kiv_Logger_Output::NONE);
        add_user(&c->user_db, R::ADMIN, "ada@example.com", "ada");
        add_user(&c->user_db, R::MANAGER, "bob@example.com", "bob");
        add_user(&c->user_db, R::ADMIN, "cy@example.com", "cy");
        set_bot(&c->user_db, R::BOT, "ci");
        c->connection->state = Kiv_Connection_State::AUTHENTICATED;
        c->connection->user_id = 1;
        gui_admin_marks = &marks;
    }
    void TearDown() override {
        gui_admin_marks = nullptr;
        delete gui_server_config_panel;
        gui_server_config_panel = nullptr;
        delete gui_users_window;
        gui_users_window = nullptr;
        delete gui_server_firewall_panel;
        gui_server_firewall_panel = nullptr;
        kiv_client_destroy(c, false);
    }
    void frames(int n, void (*panel)(Kiv_Client *)) {
        h.frames(n, [&] {
            gui_style_update();
            panel(c);
        });
    }
    void click(std::string_view mark, void (*panel)(Kiv_Client *)) {
        ASSERT_TRUE(marks.count(std::string(mark))) << mark;
        h.click(marks[std::string(mark)]);
        frames(3, panel);
    }
    // The requests the client holds back for the connection (it has no socket here).
    const Kiv_Command_Request *kept(Kiv_Command_Type type) {
        for (const Kiv_Command_Request &r : c->requests.entries)
            if (r.type == type) return &r;
        return nullptr;
    }
};

TEST_F(Admin_Panels, AHooksTextChangesOnlyWhenItsFieldIsLeft) {
    c->server_config.port = "9000";
    Kiv_Hook hook;
    hook.type = Kiv_Hook_Type::COMMIT;
    hook.command = "old";
    c->server_config.hooks.push_back(hook);
    frames(3, kiv_gui_server_config_panel);
    // The first frame asks for the configuration, a later one takes the client's copy.
    ASSERT_EQ(c->request_queue.requests.size(), 1u);
    EXPECT_EQ(c->request_queue.requests[0].type, Kiv_Queued_Request_Type::SERVER_CONFIG);
    Kiv_Gui_Server_Config_Panel *p = gui_server_config_panel;
    ASSERT_EQ(p->config.hooks.size(), 1u);
    EXPECT_STREQ(p->port_text, "9000");

    click("hooks/0/command", kiv_gui_server_config_panel);
    h.type(" $branch");
    frames(3, kiv_gui_server_config_panel);
    EXPECT_EQ(p->config.hooks[0].command, "old");  // still typing
    EXPECT_TRUE(p->config == c->server_config);

    click("hooks/new/conditions", kiv_gui_server_config_panel);  // elsewhere: the command field is left
    EXPECT_EQ(p->config.hooks[0].command, "old $branch");
    EXPECT_FALSE(p->config == c->server_config);

    click("hooks/save", kiv_gui_server_config_panel);
    ASSERT_EQ(c->request_queue.requests.size(), 2u);
    const Kiv_Queued_Request &save = c->request_queue.requests[0];  // in front of the read, which ran no procedure
    const Kiv_Queued_Request &other = c->request_queue.requests[1];
    const Kiv_Queued_Request &set = save.data.server_config.config.hooks.empty() ? other : save;
    ASSERT_EQ(set.data.server_config.config.hooks.size(), 1u);
    EXPECT_EQ(set.data.server_config.config.hooks[0].command, "old $branch");
}

// A hook typed cell by cell: a click on the next cell moves the typing
// there, and each cell keeps what was typed into it.
TEST_F(Admin_Panels, AHookTypedCellByCellKeepsEachCellsText) {
    c->server_config.port = "9000";
    Kiv_Hook hook;
    hook.type = Kiv_Hook_Type::COMMIT;
    hook.command = "make";
    c->server_config.hooks.push_back(hook);
    frames(3, kiv_gui_server_config_panel);
    Kiv_Gui_Server_Config_Panel *p = gui_server_config_panel;
    ASSERT_EQ(p->config.hooks.size(), 1u);
    click("hooks/0/command", kiv_gui_server_config_panel);
    h.type(" all");
    frames(3, kiv_gui_server_config_panel);
    // The command's help stays away from the cell beside it while typing.
    std::string_view help = KIV_GUI_HOOK_COMMAND_HELP;
    EXPECT_FALSE(h.shows(help.substr(0, help.find('\n')))) << h.text;
    click("hooks/0/working-directory", kiv_gui_server_config_panel);
    h.type("/srv/build");
    frames(3, kiv_gui_server_config_panel);
    click("hooks/new/conditions", kiv_gui_server_config_panel);
    EXPECT_EQ(p->config.hooks[0].command, "make all");
    EXPECT_EQ(p->config.hooks[0].working_directory, "/srv/build");
}

TEST_F(Admin_Panels, ANonAdminSeesTheConfigurationReadOnlyWithTheReason) {
    c->connection->user_id = 2;
    c->server_config.port = "9000";
    frames(3, kiv_gui_server_config_panel);
    EXPECT_TRUE(h.shows("You need Admin permissions to edit the server configuration (permissions: Manager)."));
    // The server sent him no hooks: no table that would say there are none, and no row to fill.
    EXPECT_TRUE(h.shows("You need Admin permissions to see and edit the server's hooks (permissions: Manager)."));
    EXPECT_FALSE(marks.count("hooks/new/command"));
    EXPECT_FALSE(marks.count("hooks/add"));
    EXPECT_FALSE(h.shows("Hook Type")) << h.text;
    EXPECT_TRUE(gui_server_config_panel->config.hooks.empty());
}

TEST_F(Admin_Panels, AManagerAddsANormalUserButMayNotEditAnAdmin) {
    c->connection->user_id = 2;
    kiv_gui_users_window_open();
    frames(3, kiv_gui_users_window);
    click("users/add-user", kiv_gui_users_window);
    EXPECT_TRUE(h.shows("New User"));
    click("users/email", kiv_gui_users_window);
    h.type("dan@example.com");
    frames(3, kiv_gui_users_window);
    EXPECT_EQ(gui_users_window->user.username, "dan");  // filled from the e-mail
    click("users/add", kiv_gui_users_window);
    const Kiv_Command_Request *add = kept(Kiv_Command_Type::USER_ADD);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->data.user_add.user_data.email, "dan@example.com");
    EXPECT_EQ(add->data.user_add.user_data.username, "dan");
    EXPECT_EQ(add->data.user_add.user_data.role, R::NORMAL);
    // Held back for the connection, not awaited on it: the window does not wait.
    frames(2, kiv_gui_users_window);
    EXPECT_FALSE(h.shows("Waiting for the previous request to be handled..."));

    click("users/row/3", kiv_gui_users_window);
    EXPECT_TRUE(h.shows("Editing cy"));
    EXPECT_TRUE(h.shows("You don't have enough permissions to edit this user, you need to be Admin."));
    click("users/email", kiv_gui_users_window);
    h.type("x");
    frames(2, kiv_gui_users_window);
    EXPECT_EQ(gui_users_window->user.email, "cy@example.com");  // the form is disabled
    // Another manager he may edit.
    click("users/row/2", kiv_gui_users_window);
    EXPECT_FALSE(h.shows("You don't have enough permissions"));
}

TEST_F(Admin_Panels, TheUsersAddStaysClosedWhileTheEmailIsTaken) {
    kiv_gui_users_window_open();
    frames(3, kiv_gui_users_window);
    click("users/add-user", kiv_gui_users_window);
    click("users/email", kiv_gui_users_window);
    h.type("BOB@example.com");
    frames(3, kiv_gui_users_window);
    EXPECT_EQ(gui_users_window->user.email, "BOB@example.com");
    click("users/add", kiv_gui_users_window);
    EXPECT_EQ(kept(Kiv_Command_Type::USER_ADD), nullptr);
    // The bot: an admin may edit it; "Save" stays closed until something changed.
    click("users/row/bot", kiv_gui_users_window);
    EXPECT_TRUE(h.shows("Editing ci"));
    EXPECT_FALSE(h.shows("You don't have enough permissions"));
    click("users/save", kiv_gui_users_window);
    EXPECT_EQ(kept(Kiv_Command_Type::USER_EDIT), nullptr);
}

// The server sends the lists to an administrator only: anyone else is told
// so, sees no counts and cannot add or remove.
TEST_F(Admin_Panels, ALowerRoleSeesTheFirewallRefusedWithoutCountsOrButtons) {
    c->connection->user_id = 2;
    c->firewall = new Kiv_Firewall{};
    c->firewall->is_dirty = true;
    frames(3, kiv_gui_server_firewall_panel);
    EXPECT_TRUE(h.shows("You need Admin permissions to see and edit the server firewall (permissions: Manager)."))
        << h.text;
    EXPECT_FALSE(h.shows("IP Whitelist (0)")) << h.text;
    EXPECT_FALSE(h.shows("IP Blacklist (0)")) << h.text;
    EXPECT_TRUE(h.shows("IP Whitelist")) << h.text;
    c->requests.entries.clear();
    click("firewall/remove-all-whitelist", kiv_gui_server_firewall_panel);
    EXPECT_EQ(kept(Kiv_Command_Type::FIREWALL_EDIT), nullptr);

    // The administrator sees the counts.
    c->connection->user_id = 1;
    frames(3, kiv_gui_server_firewall_panel);
    EXPECT_TRUE(h.shows("IP Whitelist (0)")) << h.text;
    EXPECT_FALSE(h.shows("You need Admin permissions")) << h.text;
}

TEST_F(Admin_Panels, TheFirewallListsFollowTheCopyThroughARefresh) {
    c->firewall = new Kiv_Firewall{};
    for (const char *ip : {"10.0.0.1", "192.168.1.*", "10.0.0.2"}) c->firewall->whitelist.push_back({ip});
    c->firewall->is_dirty = true;
    frames(3, kiv_gui_server_firewall_panel);
    EXPECT_TRUE(h.shows("IP Whitelist (3)"));
    click("firewall/filter", kiv_gui_server_firewall_panel);
    h.type(" 0.2 ");
    frames(3, kiv_gui_server_firewall_panel);
    EXPECT_TRUE(h.shows("IP Whitelist (1/3)"));
    EXPECT_FALSE(h.shows("10.0.0.1"));
    // "Remove All" with a filter still empties the whole list on the server.
    click("firewall/remove-all-whitelist", kiv_gui_server_firewall_panel);
    ASSERT_EQ(c->request_queue.requests.size(), 1u);
    const Kiv_Queued_Request &edit = c->request_queue.requests[0];
    EXPECT_EQ(edit.type, Kiv_Queued_Request_Type::FIREWALL_EDIT);
    EXPECT_EQ(edit.data.firewall_edit.ip, "");
    EXPECT_FALSE(edit.data.firewall_edit.is_adding);
    EXPECT_TRUE(edit.data.firewall_edit.to_whitelist);

    // A refresh empties the copy for the server's answers: the filtered list
    // is rebuilt before it is drawn again, and names no entry of the old copy.
    kiv_gui_server_firewall_fetch(c);
    frames(2, kiv_gui_server_firewall_panel);
    EXPECT_TRUE(h.shows("IP Whitelist (0/0)"));
    EXPECT_FALSE(h.shows("10.0.0.2"));
    EXPECT_TRUE(gui_server_firewall_panel->filtered_whitelist.empty());
    // Answers fill it again.
    c->firewall->whitelist.push_back({"10.0.0.2"});
    c->firewall->is_dirty = true;
    frames(2, kiv_gui_server_firewall_panel);
    EXPECT_TRUE(h.shows("IP Whitelist (1/1)"));
}

// Project 1 "game" with branch "main"; the workspace is on neither.
struct Admin_Projects : Admin_Panels {
    void SetUp() override {
        Admin_Panels::SetUp();
        Kiv_Project game;
        game.data.id = 1;
        game.data.name = "game";
        Kiv_Branch main;
        main.data.id = 1;
        main.data.name = "main";
        game.branch_db.branches.push_back(main);
        c->project_db.projects.push_back(std::move(game));
        Kiv_Project tools;
        tools.data.id = 2;
        tools.data.name = "Tools";
        c->project_db.projects.push_back(std::move(tools));
        kiv_gui_projects_panel_open(c);
        gui_projects_panel->selected_project_id = 1;
        gui_projects_panel->admin_mode = true;
    }
    void TearDown() override {
        kiv_gui_projects_panel_close();
        Admin_Panels::TearDown();
    }
};

// Each edit reaches the working copy at once: the first click on Save, right
// after typing, sends the name typed.
TEST_F(Admin_Projects, AnAdminsRenameCountsAsItIsTypedAndAClashKeepsSaveClosed) {
    frames(3, kiv_gui_projects_panel);
    EXPECT_TRUE(h.shows("game Branches"));
    click("projects/name", kiv_gui_projects_panel);
    h.type("s");
    frames(3, kiv_gui_projects_panel);
    EXPECT_EQ(gui_projects_panel->project.name, "games");
    click("projects/save", kiv_gui_projects_panel);  // the field still has the keyboard
    const Kiv_Command_Request *renamed = kept(Kiv_Command_Type::PROJECT_EDIT);
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->data.project_edit.project.name, "games");
    c->requests.entries.clear();
    frames(2, kiv_gui_projects_panel);

    click("flags/add", kiv_gui_projects_panel);
    ASSERT_EQ(gui_projects_panel->project.build_flags.size(), 1u);
    EXPECT_EQ(gui_projects_panel->project.build_flags[0].id, 1);
    EXPECT_EQ(gui_projects_panel->project.build_flags[0].icon, "windows");
    click("projects/save", kiv_gui_projects_panel);
    const Kiv_Command_Request *edit = kept(Kiv_Command_Type::PROJECT_EDIT);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->data.project_edit.project.name, "games");
    EXPECT_EQ(edit->data.project_edit.project.build_flags.size(), 1u);

    // A name that another project has in other letter case: no second request.
    c->requests.entries.clear();
    gui_projects_panel->project.name = "tools";
    frames(2, kiv_gui_projects_panel);
    click("projects/save", kiv_gui_projects_panel);
    EXPECT_EQ(kept(Kiv_Command_Type::PROJECT_EDIT), nullptr);
}

TEST_F(Admin_Projects, AManagerInAdminModeSeesTheEditorReadOnly) {
    c->connection->user_id = 2;
    frames(3, kiv_gui_projects_panel);
    click("projects/name", kiv_gui_projects_panel);
    h.type("s");
    frames(2, kiv_gui_projects_panel);
    click("flags/add", kiv_gui_projects_panel);
    EXPECT_EQ(gui_projects_panel->project.name, "game");
    // The flags are the working copy's for everybody; only the save is closed.
    EXPECT_EQ(gui_projects_panel->project.build_flags.size(), 1u);
    click("projects/save", kiv_gui_projects_panel);
    EXPECT_EQ(kept(Kiv_Command_Type::PROJECT_EDIT), nullptr);
}

TEST_F(Admin_Panels, TheAdminLogListsNewestFirstAndShowsTheSelectedActionsText) {
    std::string folder = make_test_folder();
    ASSERT_TRUE(kiv_admin_log_open(&c->admin_log, folder));
    h.frames(2, [&] { kiv_gui_admin_log_panel(c); });
    EXPECT_TRUE(h.shows("Admin Log is Empty"));
    EXPECT_TRUE(h.shows("Select admin log entry"));
    Kiv_Admin_Action a;
    a.user_id = 1;
    a.type = Kiv_Admin_Action_Type::WHITELIST_ADD;
    a.data.whitelist_add.ip = "10.0.0.1";
    Kiv_Admin_Action b;
    b.user_id = 2;
    b.type = Kiv_Admin_Action_Type::USER_RESET_PASSWORD;
    b.data.user_reset_password = 3;
    ASSERT_TRUE(kiv_admin_log_write(&c->admin_log, std::array{a, b}));
    frames(2, kiv_gui_admin_log_panel);
    size_t newest = h.text.find("bob User Password Reset: cy [3]");
    size_t oldest = h.text.find("ada Added to whitelist: 10.0.0.1");
    ASSERT_NE(newest, std::string::npos) << h.text;
    ASSERT_NE(oldest, std::string::npos) << h.text;
    EXPECT_LT(newest, oldest);
    click("admin-log/1", kiv_gui_admin_log_panel);
    EXPECT_TRUE(h.shows("No extra information"));
    click("admin-log/1", kiv_gui_admin_log_panel);  // the selected row deselects
    EXPECT_TRUE(h.shows("Select admin log entry"));

    // Another client's log of as many actions is its own.
    Kiv_Client *other = kiv_client_create("127.0.0.1", "9001", "ada@example.com", Kiv_Logger_Output::NONE);
    other->user_db = c->user_db;
    ASSERT_TRUE(kiv_admin_log_open(&other->admin_log, make_test_folder()));
    a.data.whitelist_add.ip = "10.9.9.9";
    ASSERT_TRUE(kiv_admin_log_write(&other->admin_log, std::array{a, a}));
    h.frames(2, [&] { kiv_gui_admin_log_panel(other); });
    EXPECT_TRUE(h.shows("ada Added to whitelist: 10.9.9.9"));
    EXPECT_FALSE(h.shows("User Password Reset"));
    kiv_client_destroy(other, false);
}

TEST_F(Admin_Projects, RunClearsTheResultsAndStaysClosedWhileTheCheckIsPending) {
    Kiv_Project &game = c->project_db.projects[0];
    game.cl_db.cl_entries.resize(3);
    game.integrity = new Kiv_Project_Integrity;
    game.integrity->cls_integrity = {{0, 1}, {9, 2}, {0, 1}};
    game.integrity->num_checked = 3;
    game.integrity->num_passed = 2;
    integrity_check_project_id = 1;
    frames(3, kiv_gui_server_integrity_check_panel);
    EXPECT_TRUE(h.shows("Integrity Check Result: 2/3 Passed"));
    EXPECT_TRUE(h.shows("Failed integrity check on [asset:9]"));
    click("integrity/run", kiv_gui_server_integrity_check_panel);
    EXPECT_TRUE(h.shows("Integrity Check Result: 0/0 Passed"));
    EXPECT_FALSE(h.shows("FAILED"));
    ASSERT_EQ(c->request_queue.requests.size(), 1u);
    const Kiv_Queued_Request &q = c->request_queue.requests[0];
    EXPECT_EQ(q.type, Kiv_Queued_Request_Type::CHECK_INTEGRITY);
    EXPECT_EQ(q.data.check_integrity.project_id_or_name, "1");
    EXPECT_EQ(q.data.check_integrity.from_cl_id, 1u);
    EXPECT_EQ(q.data.check_integrity.num_cls_can_check, 3);
    // Pending while its request waits in the queue: a second press does nothing.
    click("integrity/run", kiv_gui_server_integrity_check_panel);
    EXPECT_EQ(c->request_queue.requests.size(), 1u);
    EXPECT_EQ(pending_integrity_checks.size(), 1u);
    // Once the request has left the queue the check is over.
    c->request_queue.requests.clear();
    frames(2, kiv_gui_server_integrity_check_panel);
    EXPECT_TRUE(pending_integrity_checks.empty());
    delete game.integrity;
    game.integrity = nullptr;
}

// The window's close button, at the right end of its title bar.
ImVec2 close_button(const char *window) {
    ImGuiWindow *w = ImGui::FindWindowByName(window);
    if (!w) return ImVec2(-1000, -1000);
    const ImGuiStyle &style = ImGui::GetStyle();
    return ImVec2(w->Pos.x + w->Size.x - style.FramePadding.x - ImGui::GetFontSize() * 0.5f,
                  w->Pos.y + w->TitleBarHeight() * 0.5f);
}

struct Admin_Unsaved : Admin_Panels {
    Kiv_Client *other = nullptr;
    void SetUp() override {
        Admin_Panels::SetUp();
        other = kiv_client_create("127.0.0.1", "9001", "ada@example.com", Kiv_Logger_Output::NONE);
        other->user_db = c->user_db;
        other->connection->state = Kiv_Connection_State::AUTHENTICATED;
        other->connection->user_id = 1;
        other->server_config.port = "9001";
        app->gui = new Kiv_Gui{};
        app->gui->clients = {c, other};
        app->gui->current_client_index = 0;
        app->gui->panels.server_config_open = true;
        c->server_config.port = "9000";
    }
    void TearDown() override {
        delete app->gui;
        app->gui = nullptr;
        kiv_client_destroy(other, false);
        Admin_Panels::TearDown();
    }
    // The shown client's frames, as the GUI draws them.
    void shown_frames(int n) {
        h.frames(n, [&] {
            gui_style_update();
            kiv_gui_server_config_panel(kiv_gui_current_client(app->gui));
        });
    }
    void press(ImVec2 at) {
        h.click(at);
        shown_frames(3);
    }
};

TEST_F(Admin_Unsaved, ClosingWithUnsavedChangesAsksFirst) {
    shown_frames(3);
    gui_server_config_panel->config.log_level = Kiv_Log_Level::ERROR;  // an edit
    press(close_button("Server Configuration"));
    EXPECT_TRUE(h.shows("This window has unsaved changes. Discard them?"));
    press(marks["unsaved/keep"]);
    EXPECT_TRUE(app->gui->panels.server_config_open);
    EXPECT_EQ(gui_server_config_panel->config.log_level, Kiv_Log_Level::ERROR);
    press(close_button("Server Configuration"));
    press(marks["unsaved/discard"]);
    EXPECT_FALSE(app->gui->panels.server_config_open);
    EXPECT_FALSE(gui_server_config_panel->config_copied);

    // Without changes the close button closes at once.
    app->gui->panels.server_config_open = true;
    shown_frames(3);
    press(close_button("Server Configuration"));
    EXPECT_FALSE(h.shows("unsaved changes"));
    EXPECT_FALSE(app->gui->panels.server_config_open);
}

TEST_F(Admin_Unsaved, TheUsersFormIsAskedAboutBeforeTheWindowCloses) {
    kiv_gui_users_window_open();
    frames(3, kiv_gui_users_window);
    click("users/row/2", kiv_gui_users_window);
    click("users/email", kiv_gui_users_window);
    h.type("x");
    frames(2, kiv_gui_users_window);
    h.click(close_button("Users"));
    frames(3, kiv_gui_users_window);
    EXPECT_TRUE(h.shows("This window has unsaved changes. Discard them?"));
    click("unsaved/discard", kiv_gui_users_window);
    EXPECT_EQ(gui_users_window, nullptr);
}

TEST_F(Admin_Unsaved, ShowingAnotherClientAsksBeforeItsServerSeesTheEdits) {
    shown_frames(3);
    ASSERT_EQ(gui_server_config_panel->config.port, "9000");
    gui_server_config_panel->config.log_level = Kiv_Log_Level::ERROR;
    app->gui->current_client_index = 1;
    shown_frames(2);
    EXPECT_TRUE(h.shows("This window has unsaved changes of another workspace's server."));
    press(marks["unsaved/keep"]);
    EXPECT_EQ(app->gui->current_client_index, 0);  // back where the edits belong
    EXPECT_EQ(gui_server_config_panel->config.log_level, Kiv_Log_Level::ERROR);

    app->gui->current_client_index = 1;
    shown_frames(2);
    press(marks["unsaved/discard"]);
    shown_frames(3);
    // The other server's configuration is read and taken instead.
    EXPECT_EQ(other->request_queue.requests.size(), 1u);
    EXPECT_EQ(gui_server_config_panel->config.port, "9001");
    EXPECT_EQ(gui_server_config_panel->config.log_level, Kiv_Log_Level::INFO);
}

}  // namespace
