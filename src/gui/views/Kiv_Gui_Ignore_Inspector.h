#pragma once
// The "Ignore Inspector" panel: every path a full reconcile examined with its
// ignore decision, filtered by words and decision, and for the path under
// the mouse the .kiv_ignore lines that ignored or un-ignored it, replayed.
#include "client/Kiv_Client.h"

struct Kiv_Gui_Ignore_Filtered {
    s64 index = 0;  // into the gathered list
    s64 hits = 0;   // filter words found in its path
};

struct Kiv_Gui_Ignore_Inspector {
    char filter[512] = {};
    u8 mode = 3;  // bit 1: the ignored ones, bit 2: the others
    Kiv_Ignore_Cache ignore_cache;
    Array<Kiv_Gui_Ignore_Filtered> filtered;
    bool has_filter = false;
    f64 refilter_time = -1;
    s64 client_session_id = -1;  // whose reconcile gathered the data
};
extern Kiv_Gui_Ignore_Inspector gui_ignore_inspector;

void kiv_gui_ignore_panel(Kiv_Client *client);
// Back to the initial values, the gathered data dropped.
void kiv_gui_ignore_inspector_reset(Kiv_Gui_Ignore_Inspector *inspector);
// Asks the client's next full reconcile to record every path it examines.
void kiv_gui_ignore_inspector_gather(Kiv_Gui_Ignore_Inspector *inspector, Kiv_Client *client);
// Rebuilds filtered and has_filter from the filter text and the mode.
void kiv_gui_ignore_inspector_refilter(Kiv_Gui_Ignore_Inspector *inspector);
// The tooltip for a gathered path: its heading by decision and the replayed
// lines; empty for a decision it does not know.
std::string kiv_gui_ignore_explain(std::span<const Kiv_Path_Match_Entry> lines, const Kiv_Ignore_Data &data);
