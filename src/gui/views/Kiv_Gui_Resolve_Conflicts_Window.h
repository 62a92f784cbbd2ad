#pragma once
// The "Resolve Conflicts" window: the conflicted files of a workspace, each
// with the choices ours, theirs and a manual merge. A choice queues one
// RESOLVE_CONFLICTS request; the window shows the stored state every frame.
// One window per client; opening it again adds the new conflicted files.
#include "gui/Kiv_Gui_Window.h"
#include "workspace/Kiv_Conflict.h"
#include "workspace/Kiv_Workspace.h"

struct Kiv_Client;

struct Kiv_Gui_Resolve_Conflicts_Window {
    Kiv_Client_Window client_window;
    Array<Flat_Array_Locator> all_ws_files;  // each once, in order of addition
    Array<Flat_Array_Locator> ws_files;      // the rows drawn
    s64 hovered_index = -1;
    s64 last_selected_index = -1;
    Kiv_Conflict manual_conflict_merging;
};

void kiv_gui_resolve_conflicts_window_open(Kiv_Client *client, std::span<const Flat_Array_Locator> files);
void kiv_gui_resolve_conflicts_window_render(Kiv_Window *window);
void kiv_gui_resolve_conflicts_window_close(Kiv_Window *window);

// The files among these that resolve and have a conflict of any state, in order.
Array<Flat_Array_Locator> kiv_resolve_conflicts_collect(Kiv_Client *client, std::span<const Flat_Array_Locator> files);
// The three choices in column order with their tooltips.
struct Kiv_Resolve_Choice {
    const char *id;
    Kiv_Conflict_State state;
    const char *tooltip_format;  // % is the file's relative path
};
extern const Kiv_Resolve_Choice kiv_resolve_choices[3];
