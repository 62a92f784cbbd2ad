#pragma once
// One revision of one changelist of the current project: id and branch,
// owner, state, the chosen revision with who shelved it and when, merges,
// comment, tags and the files and assets it changes. Shown docked as
// "Changelist Details" (the History selection) and in a window of its own per
// changelist, which syncs a shelf the client lacks and offers Unshelve or Get
// on the workspace's branch. Every value copies itself to the clipboard when
// clicked.
#include "gui/Kiv_Gui_Window.h"
#include "repo/Kiv_Project.h"

struct Kiv_Client;

struct Kiv_Gui_Changelist_Window {
    Kiv_Client_Window client_window;
    u32 cl_id = 0;
    u32 revision = 0;                // 0: the newest
    u64 sync_shelve_request_id = 0;  // the SHELVE_SYNC this window waits for; 0 none
};

// Whether a pushed request still waits: kept back, in flight, or queued.
bool kiv_gui_request_pending(const Kiv_Client *client, u64 request_id);

// "Committed (working CL 1.234)", "Shelved", ... as the State row shows it.
std::string_view kiv_changelist_state_tprint(const Kiv_Changelist &cl);
// The merges of a revision: "12(Cherry Picked), 15".
std::string_view kiv_merges_tprint(std::span<const Kiv_Merge> merges);

struct Kiv_Changelist_Render_Result {
    u32 revision = 0;    // the revision chosen in the view
    bool drawn = false;  // the revision's data was there
};
// assets_height 0: the asset list as tall as its rows; negative: the window
// but that many pixels.
Kiv_Changelist_Render_Result kiv_gui_changelist_render(Kiv_Client *client, Kiv_Changelist *cl, u32 revision,
                                                       f32 assets_height);

void kiv_gui_changelist_panel(Kiv_Client *client);
void kiv_gui_changelist_window_open(Kiv_Client *client, u32 cl_id, u32 revision);
void kiv_gui_changelist_window_render(Kiv_Window *window);
void kiv_gui_changelist_window_close(Kiv_Window *window);
