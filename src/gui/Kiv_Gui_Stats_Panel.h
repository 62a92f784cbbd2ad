#pragma once
// The "Stats" panel: the main loop's average frame, update and render times,
// the shown client's outstanding transfers and totals, and its bandwidth of
// the last two minutes as two charts. It keeps no state of its own.
#include "client/Kiv_Client_Get_Progress.h"
#include "protocol/Kiv_Connection.h"

struct Kiv_Client;

// The samples a chart shows: the complete ones of the ring, oldest first (the
// one being filled is left out), and the newest complete one as the current rate.
constexpr s64 KIV_GUI_STATS_CHART_SAMPLES = KIV_BANDWIDTH_SAMPLE_COUNT - 1;
struct Kiv_Gui_Stats_Chart {
    f32 samples[KIV_GUI_STATS_CHART_SAMPLES] = {};
    f32 current = 0;
};
Kiv_Gui_Stats_Chart kiv_gui_stats_chart(const f32 (&ring)[KIV_BANDWIDTH_SAMPLE_COUNT], s64 current_sample_index);

// Transfers not yet acknowledged: of the shelves uploading, and of the get downloading.
struct Kiv_Gui_Stats_Transfers {
    s64 uploads = 0;
    s64 downloads = 0;
};
Kiv_Gui_Stats_Transfers kiv_gui_stats_transfers(std::span<const Kiv_Changelist_Shelve> shelves,
                                                const Kiv_Changelist_Get &get);

// Milliseconds of a time in seconds, two decimals at most: "16.67", "2.5", "0".
std::string_view kiv_gui_stats_ms_tprint(f64 seconds);

// The panel for the shown client while the panel flag stats_open is set.
void kiv_gui_stats_panel(Kiv_Client *client);
