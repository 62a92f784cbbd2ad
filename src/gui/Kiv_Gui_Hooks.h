#pragma once
// The shell draws the frame, but the workspace and administration views live
// in the layers above it, which it may not include. They install their
// procedures here once at start-up (kiv_gui_views_install,
// kiv_gui_admin_install, called by the program's main before kiv_gui_init);
// the shell calls what is installed and skips what is not.
#include "Base/Types.h"

struct Kiv_Client;

struct Kiv_Gui_View_Hooks {
    // Panels of a client, each drawn while its flag in Kiv_Gui_Panels is set.
    void (*files_panel)(Kiv_Client *client) = nullptr;
    void (*changes_panel)(Kiv_Client *client) = nullptr;
    void (*history_panel)(Kiv_Client *client) = nullptr;
    void (*changelist_details_panel)(Kiv_Client *client) = nullptr;
    void (*diff_panel)(Kiv_Client *client) = nullptr;
    void (*locks_panel)(Kiv_Client *client) = nullptr;
    void (*tags_panel)(Kiv_Client *client) = nullptr;
    void (*ignore_inspector_panel)(Kiv_Client *client) = nullptr;
    // The views' context menus, drawn every frame while their popup is open.
    void (*context_menus)(Kiv_Client *client) = nullptr;
    // Last in the frame, in test builds: what the test switches ask the views to open.
    void (*test_frame)(Kiv_Client *client) = nullptr;
    void (*changelist_window_open)(Kiv_Client *client, u32 cl_id, u32 revision) = nullptr;

    // Administration: panels behind their flags, windows with their own state.
    void (*admin_log_panel)(Kiv_Client *client) = nullptr;
    void (*server_config_panel)(Kiv_Client *client) = nullptr;
    void (*server_integrity_check_panel)(Kiv_Client *client) = nullptr;
    void (*firewall_panel)(Kiv_Client *client) = nullptr;
    void (*users_window)(Kiv_Client *client) = nullptr;       // shows only while its state exists
    void (*users_window_open)(Kiv_Client *client) = nullptr;  // makes that state when missing
    void (*projects_window)(Kiv_Client *client) = nullptr;    // while the GUI's projects_open is set
    void (*projects_window_open)(Kiv_Client *client) = nullptr;
    bool (*git_importer)(Kiv_Client *client) = nullptr;  // answers whether it stays open
};
extern Kiv_Gui_View_Hooks gui_view_hooks;
