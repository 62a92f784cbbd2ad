// The menu bar's decisions over the states a client can be in: which menus
// and items are enabled or shown, the workspace-file items, and the purge of
// cached revisions.
#include <gtest/gtest.h>

#include "app/Kiv_App.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Menu_Bar.h"
#include "users/Kiv_User_Db.h"

#include "Kiv_Gui_Harness.h"
#include "gui_client_fixture.h"

namespace {

struct Menu_Bar : Gui_Client_Fixture {};

// The menu state must accept a null client, as the bar is drawn also when no workspace is open.
TEST_F(Menu_Bar, NoClientLeavesOnlyTheAlwaysEnabledItems) {
    Kiv_Gui_Menu_State s = kiv_gui_menu_state(nullptr);
    EXPECT_FALSE(s.has_client);
    EXPECT_FALSE(s.has_server);
    EXPECT_FALSE(s.may_unlock_all);
    EXPECT_FALSE(s.has_built_in_server);
    EXPECT_FALSE(s.project_known);
}

// A server counts only when host and port are both set. While logging in, a client is neither
// disconnected nor authenticated, so the two flags are not opposites. Of the logged-in roles only
// manager and admin may unlock all files.
TEST_F(Menu_Bar, EnabledItemsFollowConnectionRoleAndWorkspace) {
    struct Case {
        const char *name;
        const char *host, *port;
        Kiv_Connection_State state;
        Kiv_User_Role role;  // INACTIVE: nobody logged in
        bool has_server, disconnected, authenticated, may_unlock;
    };
    using C = Kiv_Connection_State;
    using R = Kiv_User_Role;
    const Case cases[] = {
        {"no server", "", "", C::DISCONNECTED, R::INACTIVE, false, true, false, false},
        {"host without port", "srv", "", C::DISCONNECTED, R::INACTIVE, false, true, false, false},
        {"offline", "srv", "9000", C::DISCONNECTED, R::INACTIVE, true, true, false, false},
        {"logging in", "srv", "9000", C::AUTHENTICATING, R::INACTIVE, true, false, false, false},
        {"normal user", "srv", "9000", C::AUTHENTICATED, R::NORMAL, true, false, true, false},
        {"guest", "srv", "9000", C::AUTHENTICATED, R::GUEST, true, false, true, false},
        {"bot", "srv", "9000", C::AUTHENTICATED, R::BOT, true, false, true, false},
        {"manager", "srv", "9000", C::AUTHENTICATED, R::MANAGER, true, false, true, true},
        {"admin", "srv", "9000", C::AUTHENTICATED, R::ADMIN, true, false, true, true},
    };
    for (const Case &k : cases) {
        c->host = k.host;
        c->port = k.port;
        // The rows share one client, so the user and the id left by the row before are removed
        // first. Otherwise a row without a login could still find the earlier user.
        c->user_db.users.clear();
        c->connection->user_id = 0;
        c->connection->state = k.state;
        if (k.role != R::INACTIVE) logged_in_as(k.role, k.state);
        Kiv_Gui_Menu_State s = kiv_gui_menu_state(c);
        EXPECT_TRUE(s.has_client) << k.name;
        EXPECT_EQ(s.has_server, k.has_server) << k.name;
        EXPECT_EQ(s.disconnected, k.disconnected) << k.name;
        EXPECT_EQ(s.authenticated, k.authenticated) << k.name;
        EXPECT_EQ(s.may_unlock_all, k.may_unlock) << k.name;
        EXPECT_TRUE(s.project_known) << k.name;
    }
    // The state was only set by hand, with no server behind it, so it is put back before the
    // fixture takes the client down.
    c->connection->state = C::DISCONNECTED;
}

// The role is found through the connection's user id, not through the mere presence of a manager
// in the list. An id without a user gives no right, and the bot's id leads to its own record
// outside that list.
TEST_F(Menu_Bar, UnlockingAllFilesGoesByTheUserOfTheConnection) {
    logged_in_as(Kiv_User_Role::MANAGER);
    EXPECT_TRUE(kiv_gui_may_unlock_all_files(c));
    c->connection->user_id = 5;  // beyond the users
    EXPECT_FALSE(kiv_gui_may_unlock_all_files(c));
    c->connection->user_id = KIV_BOT_USER_ID;
    c->user_db.bot.data.role = Kiv_User_Role::BOT;
    EXPECT_FALSE(kiv_gui_may_unlock_all_files(c));
    c->connection->state = Kiv_Connection_State::DISCONNECTED;
}

TEST_F(Menu_Bar, TheBuiltInServerSubmenuAndThePurgeDependOnTheWorkspace) {
    // The folder is looked up at each call: the same client gives false here and true once the
    // folder exists.
    EXPECT_FALSE(kiv_gui_menu_state(c).has_built_in_server);
    ASSERT_TRUE(make_directory_recursive(folder + "ws/.kiv_server/"));
    Kiv_Gui_Menu_State s = kiv_gui_menu_state(c);
    EXPECT_TRUE(s.has_built_in_server);
    EXPECT_FALSE(s.built_in_server_running);
    // Project 0 and branch 0 stand for a workspace without a place, which makes the project
    // unknown.
    kiv_workspace_set_place(c->workspace, 0, 0);
    EXPECT_FALSE(kiv_gui_menu_state(c).project_known);
}

// The choice goes in steps: a missing file is created, an existing one is opened if an "open with"
// entry fits it, and otherwise it is shown in the file explorer. Whether it exists is told by the
// argument, which changes here while the path stays the same.
TEST_F(Menu_Bar, WorkspaceFileItemsCreateOpenOrShow) {
    Kiv_App_Preferences p;
    std::string path = folder + "ws/.kiv_ignore";
    Kiv_Gui_Ws_File_Item item = kiv_gui_ws_file_item(".kiv_ignore", false, path, p);
    EXPECT_EQ(item.label, "Create .kiv_ignore");
    EXPECT_EQ(item.action, Kiv_Gui_Ws_File_Action::CREATE);
    item = kiv_gui_ws_file_item(".kiv_ignore", true, path, p);
    EXPECT_EQ(item.label, "Open .kiv_ignore In Explorer");
    EXPECT_EQ(item.action, Kiv_Gui_Ws_File_Action::SHOW);
    // The label takes the last part of the configured path, so "/usr/bin/nautilus" reads as
    // "nautilus". Without a configured path it says "Explorer".
    p.file_explorer_path = "/usr/bin/nautilus";
    EXPECT_EQ(kiv_gui_ws_file_item(".kiv_ignore", true, path, p).label, "Open .kiv_ignore In nautilus");
    p.open_with_entries.push_back(Kiv_App_Open_With{"Editor", "/usr/bin/gedit", "", "[text]"});
    item = kiv_gui_ws_file_item(".kiv_ignore", true, path, p);
    EXPECT_EQ(item.label, "Open .kiv_ignore");
    EXPECT_EQ(item.action, Kiv_Gui_Ws_File_Action::OPEN);
}

TEST_F(Menu_Bar, PurgingWithoutCachedRevisionsLogsAZeroTotal) {
    committed_cls(3);
    Log_Capture log;
    // With nothing cached the purge still logs its total, so the user sees that the command ran.
    EXPECT_EQ(kiv_gui_purge_cached_cl_revisions(c), 0);
    EXPECT_TRUE(log.contains("Purged a total of 0 B from cached changelist revisions")) << log.all();
}

// After a switch of workspace the GUI's own lines go to the new one's log.
TEST_F(Menu_Bar, TheGuisOwnLinesFollowTheCurrentWorkspace) {
    ASSERT_TRUE(make_directory_recursive(folder + "ws2/"));
    // MEMORY output gives the second client a ring of its own to look into.
    Kiv_Client *other = kiv_client_create_from_workspace(folder + "ws2/", Kiv_Logger_Output::MEMORY, false, true, false,
                                                         test_client_options());
    ASSERT_NE(other, nullptr);
    gui.clients.push_back(other);
    auto holds = [](Kiv_Client *k, std::string_view text) {
        auto *ring = k->logger_data.memory_buffer;
        for (s64 i = 0; i < ring->count; i++)
            if (get(ring, i)->msg.find(text) != std::string_view::npos) return true;
        return false;
    };
    // kiv_gui_use_current_log replaces the logger of the context, so the old one is kept here. It
    // must be back before the second client is destroyed, or later lines would go to a log that is
    // gone.
    Logger_Proc saved_logger = context.logger;
    void *saved_data = context.logger_data;
    kiv_gui_use_current_log(&gui);
    log_info("a line before the switch");
    // Changing the index is followed by another call, because the call picks the log by the index
    // it finds at that moment.
    gui.current_client_index = 1;
    kiv_gui_use_current_log(&gui);
    log_info("a line after the switch");
    context.logger = saved_logger;
    context.logger_data = saved_data;
    EXPECT_TRUE(holds(c, "a line before the switch"));
    // The absence is checked in both directions too, since a line written to both logs would pass
    // the other two checks.
    EXPECT_FALSE(holds(c, "a line after the switch"));
    EXPECT_TRUE(holds(other, "a line after the switch"));
    EXPECT_FALSE(holds(other, "a line before the switch"));
    // The client leaves the list and the index goes back to 0 before it is destroyed, so that gui
    // never points at a dead client.
    gui.clients.pop_back();
    gui.current_client_index = 0;
    kiv_client_destroy(other, false);
}

// A weaker request must not replace a stronger one that still waits: FULL after
// FULL_DISCARD_CACHED would otherwise lose the discarding. The time at which the reconcile may run
// is set ahead of now, so it does not start at once.
TEST_F(Menu_Bar, AReconcileRequestKeepsTheLargerPendingType) {
    File_Watcher no_watcher;
    c->ws.root_file_watcher = &no_watcher;
    kiv_gui_request_reconcile(c, Kiv_Reconcile_Type::FULL_DISCARD_CACHED);
    kiv_gui_request_reconcile(c, Kiv_Reconcile_Type::FULL);
    EXPECT_EQ(c->ws.reconcile_request.type, Kiv_Reconcile_Type::FULL_DISCARD_CACHED);
    EXPECT_GT(c->ws.time_can_reconcile, kiv_ws_client_now(&c->ws));
    // The watcher is a local of this test, so the client must let go of it before the test
    // returns.
    c->ws.root_file_watcher = nullptr;
}

}  // namespace

namespace {

// The menu bar drawn in a window of its own, driven by the mouse. Items are
// found by moving the mouse along their row or column until the library
// reports them hovered.
struct Menu_Clicks : Gui_Client_Fixture {
    void frames(Kiv_Gui_Harness &h, int n) {
        h.frames(n, [&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(900, 600));
            // ImGui gives a window a menu bar only with this flag.
            ImGui::Begin("Menus", nullptr, ImGuiWindowFlags_MenuBar);
            kiv_gui_menu_bar();
            ImGui::End();
        });
    }
    // Moves from `from` by `step` until the item of that id is hovered; false when it never is.
    bool hover(Kiv_Gui_Harness &h, ImGuiID id, ImVec2 from, ImVec2 step, int steps = 120) {
        // The hovered id is set while drawing, so each step takes a frame. The default 120 steps
        // reach 119 * 5 = 595 along the bar and 119 * 4 = 476 down a menu, both inside the 900 by
        // 600 window.
        for (int i = 0; i < steps; i++) {
            h.mouse_move(ImVec2(from.x + step.x * (f32)i, from.y + step.y * (f32)i));
            frames(h, 1);
            if (ImGui::GetCurrentContext()->HoveredId == id) return true;
        }
        return false;
    }
    ImGuiWindow *open_menu_window() {
        ImGuiContext &g = *ImGui::GetCurrentContext();
        return g.OpenPopupStack.Size > 0 ? g.OpenPopupStack.back().Window : nullptr;
    }
    // Opens the menu and clicks the item; false when the item is not there or disabled.
    bool choose(Kiv_Gui_Harness &h, const char *menu, const char *item) {
        // The window has to be drawn before it can be found by name and its bar measured.
        frames(h, 2);
        ImGuiWindow *w = ImGui::FindWindowByName("Menus");
        f32 bar_y = w->Pos.y + w->TitleBarHeight() + w->MenuBarHeight() / 2;
        ImGuiID menu_id = ImHashStr(menu, 0, w->GetID("##menubar"));  // the bar's items are in its own id scope
        if (!hover(h, menu_id, ImVec2(w->Pos.x + 2, bar_y), ImVec2(5, 0))) return false;
        h.click(h.context->IO.MousePos);
        frames(h, 3);
        ImGuiWindow *popup = open_menu_window();
        if (!popup) return false;
        if (!hover(h, popup->GetID(item), ImVec2(popup->Pos.x + 30, popup->Pos.y + 2), ImVec2(0, 4))) return false;
        h.click(h.context->IO.MousePos);
        frames(h, 3);
        // True says that the item was found and clicked, not that the click did something; callers
        // check the effect themselves.
        return true;
    }
    s64 queued(Kiv_Queued_Request_Type type) {
        s64 n = 0;
        for (const Kiv_Queued_Request &q : c->request_queue.requests) n += q.type == type;
        return n;
    }
};

// The command line's `kiv unlock -force` queues the same: no paths, forced.
TEST_F(Menu_Clicks, UnlockAllFilesQueuesTheForcedUnlockOnlyForAManager) {
    // Host, port and a login are all set, so that the role alone decides whether the item works.
    c->host = "srv";
    c->port = "9000";
    logged_in_as(Kiv_User_Role::NORMAL);
    {
        Kiv_Gui_Harness h;
        // The result of choose is left unused; what counts is that the queue stays empty.
        choose(h, "Workspace", "Unlock All Files");  // drawn disabled: the click does nothing
        EXPECT_EQ(queued(Kiv_Queued_Request_Type::UNLOCK_FILE_PATHS), 0);
    }
    // The role changes in place on the same connection, and the menu must follow it at its next
    // drawing without a new login.
    c->user_db.users[0].data.role = Kiv_User_Role::MANAGER;
    Kiv_Gui_Harness h;
    ASSERT_TRUE(choose(h, "Workspace", "Unlock All Files"));
    ASSERT_EQ(queued(Kiv_Queued_Request_Type::UNLOCK_FILE_PATHS), 1);
    // Requests of other types may wait in the queue as well and are passed over; the count above
    // has made sure that exactly one is of this type.
    for (const Kiv_Queued_Request &q : c->request_queue.requests) {
        if (q.type != Kiv_Queued_Request_Type::UNLOCK_FILE_PATHS) continue;
        EXPECT_TRUE(q.data.unlock_file_paths.force);
        EXPECT_TRUE(q.data.unlock_file_paths.file_paths.empty());
        EXPECT_EQ(q.project_id, 1u);
        EXPECT_EQ(q.branch_id, 1u);
    }
    c->connection->state = Kiv_Connection_State::DISCONNECTED;
}

TEST_F(Menu_Clicks, ViewsTogglePanelsAndGoToAsksForItsPopup) {
    // Closed beforehand, so that a toggle is bound to open it whatever the default is.
    gui.panels.locks_open = false;
    Kiv_Gui_Harness h;
    ASSERT_TRUE(choose(h, "Views", "Locks"));
    EXPECT_TRUE(gui.panels.locks_open);
    ASSERT_TRUE(choose(h, "Workspace", "Go To..."));
    // The item only leaves the popup's name for the main window, whose frame opens it. This
    // fixture draws the menu bar alone, so the request is still there to be read.
    EXPECT_EQ(main.request_open_popup, "Go To...");
}

}  // namespace
