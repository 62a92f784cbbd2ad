#pragma once
// A GUI with one client on a workspace of its own, without a server or a
// window: the client's copies hold project "game" (id 1) with branch "main"
// (id 1) and the workspace stands on it. Changelists, tags and users are
// added to those copies as a test needs them.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Main_Window.h"
#include "repo/Kiv_Tag_Db.h"
#include "users/Kiv_User_Db.h"
#include "workspace/Kiv_Workspace_Ui.h"

#include "client_fixture.h"
#include "test_support.h"

// Whether the popup or modal of that name is open, asked between frames.
inline bool popup_open(std::string_view name) {
    ImGuiContext &g = *ImGui::GetCurrentContext();
    for (const ImGuiPopupData &p : g.OpenPopupStack)
        if (p.Window && std::string_view(p.Window->Name) == name) return true;
    return false;
}

struct Gui_Client_Fixture : ::testing::Test {
    std::string folder;
    Kiv_Client *c = nullptr;
    Kiv_Gui gui;
    Kiv_Gui_Main_Window main;
    Kiv_Gui *saved_gui = nullptr;
    Kiv_App_Mode saved_mode = Kiv_App_Mode::CLI;

    void SetUp() override {
        folder = make_test_folder();
        ASSERT_TRUE(use_test_app_data(folder));
        saved_mode = app->mode;
        app->mode = Kiv_App_Mode::GUI;
        ASSERT_TRUE(make_directory_recursive(folder + "ws/"));
        c = kiv_client_create_from_workspace(folder + "ws/", Kiv_Logger_Output::MEMORY, false, true, false,
                                             test_client_options());
        ASSERT_NE(c, nullptr);
        Array<Kiv_Admin_Action> setup = {project_add_action(), branch_add_action()};
        kiv_client_process_admin_actions(c, setup);
        kiv_workspace_set_place(c->workspace, 1, 1);
        kiv_workspace_ui_create(c->workspace);
        saved_gui = app->gui;
        app->gui = &gui;
        gui.main_window = &main;
        gui.clients.push_back(c);
        gui.current_client_index = 0;
    }
    void TearDown() override {
        gui.clients.clear();
        gui.main_window = nullptr;
        app->gui = saved_gui;
        app->mode = saved_mode;
        if (c) kiv_client_destroy(c, false);
    }

    Kiv_Project *project() { return &c->project_db.projects[0]; }
    Kiv_Branch *branch() { return &project()->branch_db.branches[0]; }

    // Changelists 1..count committed on the branch, the branch's stable head at stable.
    void committed_cls(u32 count, u32 stable = 0) {
        Kiv_Changelist_Db &db = project()->cl_db;
        for (u32 id = (u32)db.cl_entries.size() + 1; id <= count; id++) {
            Kiv_Changelist_Entry e;
            e.cl_id = id;
            e.branch_id = 1;
            db.cl_entries.push_back(e);
        }
        db.head_cl_id = count;
        branch()->info.head_cl_id = count;
        branch()->info.stable_head_cl_id = stable;
    }

    // The connection's user with that role, as a login would leave it.
    void logged_in_as(Kiv_User_Role role, Kiv_Connection_State state = Kiv_Connection_State::AUTHENTICATED) {
        Kiv_User user;
        user.data.id = (u32)c->user_db.users.size() + 1;
        user.data.email = sprint("user%@example.com", user.data.id);
        user.data.role = role;
        c->user_db.users.push_back(user);
        c->connection->user_id = user.data.id;
        c->connection->state = state;
    }
};
