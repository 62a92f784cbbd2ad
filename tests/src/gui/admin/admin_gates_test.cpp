// Who the administration views let change what, by role, and when their
// Save buttons count the edit as a change.
#include <gtest/gtest.h>

#include "gui/admin/Kiv_Gui_Admin_Common.h"
#include "gui/admin/Kiv_Gui_Projects_Model.h"
#include "gui/admin/Kiv_Gui_Server_Config_Model.h"
#include "gui/admin/Kiv_Gui_Users_Model.h"
#include "server/Kiv_Server.h"

#include "admin_fixture.h"

namespace {

using R = Kiv_User_Role;

// Editing needs both a connection and the Admin role. The notice looks at the connection first: an
// admin who is offline is told to connect and reads nothing about permissions.
TEST(Admin_Gates, OnlyAConnectedAdminEditsTheConfigurationAndTheProjects) {
    struct Case {
        bool connected;
        R role;
        bool admin;
        const char *notice;
    } cases[] = {
        {true, R::ADMIN, true, ""},
        {true, R::MANAGER, false,
         "You need Admin permissions to edit the server configuration (permissions: Manager)."},
        {true, R::NORMAL, false, "You need Admin permissions to edit the server configuration (permissions: Normal)."},
        {true, R::BOT, false, "You need Admin permissions to edit the server configuration (permissions: Bot)."},
        {true, R::GUEST, false, "You need Admin permissions to edit the server configuration (permissions: Guest)."},
        {true, R::INACTIVE, false,
         "You need Admin permissions to edit the server configuration (permissions: Inactive)."},
        {false, R::ADMIN, false, "You need to be connected to the server to edit its configuration."},
    };
    // The same rows drive the yes or no and the text, so a role cannot lose its editing without
    // the matching reason. The number printed on a failure is the role of the row.
    for (const Case &c : cases) {
        Kiv_User u;
        u.data.role = c.role;
        EXPECT_EQ(kiv_gui_admin_is_admin(c.connected, &u), c.admin) << (int)c.role;
        EXPECT_EQ(kiv_gui_server_config_notice_tprint(c.connected, &u), c.notice) << (int)c.role;
    }
    // A connected client that does not know its user gets no line, and no editing.
    EXPECT_FALSE(kiv_gui_admin_is_admin(true, nullptr));
    // Here the notice is empty although editing is refused, so an empty notice alone does not mean
    // that the user may edit.
    EXPECT_EQ(kiv_gui_server_config_notice_tprint(true, nullptr), "");
}

// The server sends no hooks to anyone but an administrator: the others are
// told so instead of being shown an empty table.
TEST(Admin_Gates, OnlyAnAdminIsShownTheHooks) {
    struct Case {
        bool connected;
        R role;
        const char *notice;
    } cases[] = {
        {true, R::ADMIN, ""},
        {true, R::MANAGER, "You need Admin permissions to see and edit the server's hooks (permissions: Manager)."},
        {true, R::NORMAL, "You need Admin permissions to see and edit the server's hooks (permissions: Normal)."},
        {false, R::MANAGER, ""},  // the window says it is not connected, and shows its last copy
    };
    // The empty notice covers two different states, an admin who sees the hooks and a client
    // without a connection, so a caller cannot tell them apart by this text.
    for (const Case &c : cases) {
        Kiv_User u;
        u.data.role = c.role;
        EXPECT_EQ(kiv_gui_hooks_notice_tprint(c.connected, &u), c.notice) << (int)c.role;
    }
    // Without a known user the line is still shown, only without the role in brackets. The
    // configuration notice above stays empty in the same case.
    EXPECT_EQ(kiv_gui_hooks_notice_tprint(true, nullptr),
              "You need Admin permissions to see and edit the server's hooks.");
}

// Save depends on operator==, so a field left out of the comparison would be an edit that cannot
// be saved. There is one edit for each field, and a new field needs its own line here.
TEST(Admin_Gates, TheConfigurationHasChangesInAnyFieldAndInEveryHookField) {
    Kiv_Server_Config server;
    server.port = "9000";
    // The hook edits below reach for hooks[0], so the configuration has to hold one hook before it
    // is copied.
    server.hooks.push_back(kiv_gui_new_hook());
    // Each edit must set a value other than the one already there, or the copy would stay equal
    // and the check below would fail for the wrong reason.
    std::function<void(Kiv_Server_Config &)> edits[] = {
        [](Kiv_Server_Config &c) { c.port = "9001"; },
        [](Kiv_Server_Config &c) { c.log_level = Kiv_Log_Level::DEBUG; },
        [](Kiv_Server_Config &c) { c.check_integrity = Kiv_Check_Integrity_Condition::NEVER; },
        [](Kiv_Server_Config &c) { c.firewall_enabled = false; },
        [](Kiv_Server_Config &c) { c.use_ipv6 = true; },
        [](Kiv_Server_Config &c) { c.hooks_enabled = false; },
        [](Kiv_Server_Config &c) { c.hooks[0].type = Kiv_Hook_Type::STABLE; },
        [](Kiv_Server_Config &c) { c.hooks[0].conditions = "any($branch, main)"; },
        [](Kiv_Server_Config &c) { c.hooks[0].command = "run"; },
        [](Kiv_Server_Config &c) { c.hooks[0].working_directory = "/tmp"; },
        [](Kiv_Server_Config &c) { c.hooks[0].enabled = false; },
        [](Kiv_Server_Config &c) { c.hooks.push_back(kiv_gui_new_hook()); },
    };
    for (auto &edit : edits) {
        // Every edit starts from a fresh copy, so an earlier edit cannot hide that a later one
        // goes unnoticed. The copy must also own its hooks: if it shared them with server, the
        // edits of hooks[0] would change both sides and leave them equal.
        Kiv_Server_Config edited = kiv_server_config_copy(server);
        // Equality before the edit makes sure that the difference afterwards comes from the edit
        // alone.
        EXPECT_TRUE(edited == server);
        edit(edited);
        EXPECT_FALSE(edited == server);
    }
    // Choosing the old value again is no change.
    Kiv_Server_Config edited = kiv_server_config_copy(server);
    // The comparison goes by present values and not by whether a field was touched, so going to
    // ERROR and back leaves nothing to save.
    edited.log_level = Kiv_Log_Level::ERROR;
    edited.log_level = server.log_level;
    EXPECT_TRUE(edited == server);
}

// Three checks build on each other: whether a user may edit users at all, which users he may edit,
// and which roles he may hand out. An unknown user fails the first.
TEST(Admin_Gates, UsersAreEditedByManagersWithinTheirRank) {
    EXPECT_FALSE(kiv_gui_users_role_sufficient(nullptr));
    for (R role : {R::INACTIVE, R::GUEST, R::NORMAL, R::BOT}) {
        Kiv_User u;
        u.data.role = role;
        EXPECT_FALSE(kiv_gui_users_role_sufficient(&u)) << (int)role;
    }
    for (R role : {R::MANAGER, R::ADMIN}) {
        Kiv_User u;
        u.data.role = role;
        EXPECT_TRUE(kiv_gui_users_role_sufficient(&u)) << (int)role;
    }
    struct Case {
        R requester;
        u32 user_id;
        R user_role;
        bool may;
    } cases[] = {
        {R::MANAGER, 2, R::ADMIN, false},
        {R::MANAGER, 2, R::MANAGER, true},
        {R::MANAGER, 2, R::NORMAL, true},
        {R::MANAGER, 2, R::INACTIVE, true},
        {R::MANAGER, KIV_BOT_USER_ID, R::BOT, false},
        {R::ADMIN, KIV_BOT_USER_ID, R::BOT, true},
        {R::ADMIN, 2, R::ADMIN, true},
    };
    // A manager may edit up to his own rank, other managers included, but neither an admin nor the
    // bot. An admin may edit both of them too.
    for (const Case &c : cases) {
        Kiv_User_Data u{c.user_id, c.user_role, "u@example.com", "u", 0};
        EXPECT_EQ(kiv_gui_users_may_edit(c.requester, u), c.may) << (int)c.requester << " " << (int)c.user_role;
    }
    // The role combo: Admin only for an admin; Guest and Bot are not offered.
    for (R role : KIV_GUI_USER_ROLE_CHOICES) {
        // Without this limit a manager could raise a user to Admin, a user he may then no longer
        // edit himself.
        EXPECT_EQ(kiv_gui_users_role_allowed(R::MANAGER, role), role != R::ADMIN) << (int)role;
        EXPECT_TRUE(kiv_gui_users_role_allowed(R::ADMIN, role)) << (int)role;
    }
    // The arguments are connected, sufficient role and waiting. The missing role is reported
    // before the wait, as the second call shows, where both apply.
    EXPECT_EQ(kiv_gui_users_status(false, true, false), "Not connected to the server.");
    EXPECT_EQ(kiv_gui_users_status(true, false, true),
              "You do not have permission to add / edit users, you need to be at least Manager.");
    EXPECT_EQ(kiv_gui_users_status(true, true, true), "Waiting for the previous request to be handled...");
    EXPECT_EQ(kiv_gui_users_status(true, true, false), "");
}

// The gate gathers all that can close a Save button. One function decides if it is open, two
// others word the reason, and the project and branch texts part only where a name is at fault.
TEST(Admin_Gates, ProjectAndBranchSaveButtonsSayWhyTheyAreClosed) {
    Kiv_Build_Flag_Duplicates none;
    Kiv_Gui_Commit_Gate open;
    // This is a gate with nothing against saving. Each case then spoils one field of a copy, so
    // the tooltip can have only one cause.
    open.connected = open.is_admin = open.has_changes = true;
    struct Case {
        std::function<void(Kiv_Gui_Commit_Gate &)> change;
        const char *project_tooltip;
        const char *branch_tooltip;
    } cases[] = {
        {[](Kiv_Gui_Commit_Gate &) {}, "", ""},
        {[](Kiv_Gui_Commit_Gate &g) { g.connected = false; },
         "To make changes you need to be an Admin connected to the server.",
         "To make changes you need to be an Admin connected to the server."},
        {[](Kiv_Gui_Commit_Gate &g) { g.is_admin = false; }, "To make changes you need to be an Admin.",
         "To make changes you need to be an Admin."},
        {[](Kiv_Gui_Commit_Gate &g) { g.waiting = true; }, "Waiting for previous request to be handled.",
         "Waiting for previous request to be handled."},
        {[](Kiv_Gui_Commit_Gate &g) { g.has_changes = false; }, "", ""},
        {[](Kiv_Gui_Commit_Gate &g) { g.name_clash = true; }, "A project needs to have an unique name.",
         "A branch needs to have an unique name."},
        {[](Kiv_Gui_Commit_Gate &g) { g.name_empty = true; }, "A project needs to have an unique name.",
         "A branch needs to have an unique name."},
    };
    // Two rows have empty tooltips for different reasons: the untouched gate is open, and the one
    // without changes is closed but has nothing to explain. A clash and an empty name share one
    // text.
    for (const Case &c : cases) {
        Kiv_Gui_Commit_Gate g = open;
        c.change(g);
        // The expected state is worked out from the gate's fields instead of being listed per
        // case. The flag issues are missing here because no case sets them; they are tested below.
        bool enabled = g.connected && g.is_admin && !g.waiting && g.has_changes && !g.name_clash && !g.name_empty;
        EXPECT_EQ(kiv_gui_commit_enabled(g), enabled);
        EXPECT_EQ(kiv_gui_project_commit_tooltip(g, none), c.project_tooltip);
        EXPECT_EQ(kiv_gui_branch_save_tooltip(g), c.branch_tooltip);
    }
}

TEST(Admin_Gates, BuildFlagClashesCloseTheProjectsSaveAndWarningsDoNot) {
    Kiv_Build_Flag_Duplicates dups;
    // The same two lists serve the errors and the warnings. The bits in flag_issues choose which
    // texts are written and which list goes into them.
    dups.names = {"build"};
    dups.icons = {"no-such-icon"};
    Kiv_Gui_Commit_Gate g;
    g.connected = g.is_admin = g.has_changes = true;
    // Both bits are errors, and the tooltip lists both, parted by an empty line. The icon list is
    // filled but stays out of the text, as no icon bit is set.
    g.flag_issues = KIV_BUILD_FLAG_DUPLICATE_NAME | KIV_BUILD_FLAG_NO_NAME_NOR_ICON;
    EXPECT_FALSE(kiv_gui_commit_enabled(g));
    EXPECT_EQ(
        kiv_gui_project_commit_tooltip(g, dups),
        "There are multiple build flags with the same name:\n - build\n\nThere are build flags with no name nor icon.");
    // Sharing a name or icon with a content flag is allowed. The button stays open, and its
    // tooltip warns instead of giving a reason for being closed.
    g.flag_issues = KIV_BUILD_FLAG_NAME_OF_CONTENT_FLAG | KIV_BUILD_FLAG_ICON_OF_CONTENT_FLAG;
    EXPECT_TRUE(kiv_gui_commit_enabled(g));
    EXPECT_EQ(kiv_gui_project_commit_tooltip(g, dups),
              "There are content flags using the same name:\n - build\n\nThere are content flags using the same icon:\n"
              " - no-such-icon\n\nAlthough it is not an error, it can be confusing. Are you sure you want that?");
}

}  // namespace
