/*
 * Computes the figures of the "Stats" panel and draws them. The helpers turn the bandwidth ring,
 * the transfer lists and the times into plain values without touching the GUI, and
 * kiv_gui_stats_panel lays these out in two columns. Everything is worked out anew in each frame
 * the panel body is drawn.
 */
#include "gui/Kiv_Gui_Stats_Panel.h"

#include <cstdio>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Library.h"
#include "util/Kiv_Utils.h"

Kiv_Gui_Stats_Chart kiv_gui_stats_chart(const f32 (&ring)[KIV_BANDWIDTH_SAMPLE_COUNT], s64 current_sample_index) {
    const s64 n = KIV_BANDWIDTH_SAMPLE_COUNT;
    // Brings any index into 0 to n - 1, negative ones included: -1 becomes n - 1. The slot after
    // the one being filled holds the oldest sample, so reading starts there and wraps. In a ring
    // of 5 with current 2, the samples come from slots 3, 4, 0, 1, and the current rate is slot 1,
    // the last of them.
    s64 current = ((current_sample_index % n) + n) % n;
    Kiv_Gui_Stats_Chart chart;
    for (s64 k = 0; k < KIV_GUI_STATS_CHART_SAMPLES; k++) chart.samples[k] = ring[(current + 1 + k) % n];
    chart.current = ring[(current + n - 1) % n];
    return chart;
}

Kiv_Gui_Stats_Transfers kiv_gui_stats_transfers(std::span<const Kiv_Changelist_Shelve> shelves,
                                                const Kiv_Changelist_Get &get) {
    Kiv_Gui_Stats_Transfers t;
    for (const Kiv_Changelist_Shelve &s : shelves) {
        // index_ack counts the acknowledged transfers, so 10 transfers with 4 acknowledged leave
        // 6. Shelves in another state add nothing.
        if (s.state == Kiv_Changelist_Shelve_State::UPLOADING) t.uploads += (s64)s.transfers.size() - s.index_ack;
    }
    if (get.state == Kiv_Changelist_Get_State::DOWNLOADING) t.downloads = (s64)get.transfers.size() - get.index_ack;
    return t;
}

std::string_view kiv_gui_stats_ms_tprint(f64 seconds) {
    char text[64];
    int length = snprintf(text, sizeof text, "%.2f", seconds * 1000.0);
    // snprintf returns the length the full text would need, so a text that was cut short is caught
    // here too.
    if (length <= 0 || length >= (int)sizeof text) return "0";
    std::string_view v(text, (size_t)length);
    while (v.ends_with('0')) v.remove_suffix(1);
    // The point ends the stripping of zeros, so 0.1 seconds goes from "100.00" to "100." and then
    // "100", not "1". A tiny negative time ends as "-0", which is mended below.
    if (v.ends_with('.')) v.remove_suffix(1);
    if (v == "-0") v = "0";
    // Copied to temporary storage, because v points into the local buffer.
    return tprint("%", v);
}

static void chart(const char *label, const char *id, const Kiv_Gui_Stats_Chart &c, f32 max) {
    // label is a format with two places: the current rate, then the maximum. That maximum is only
    // text; the two FLT_MAX below let ImGui scale the bars to the samples shown.
    gui_label(tprint(label, kiv_size_tprint((s64)c.current), kiv_size_tprint((s64)max)));
    ImGui::PlotHistogram(id, c.samples, (int)KIV_GUI_STATS_CHART_SAMPLES, 0, nullptr, FLT_MAX, FLT_MAX,
                         ImVec2(ImGui::GetContentRegionAvail().x, 50));
}

void kiv_gui_stats_panel(Kiv_Client *client) {
    Kiv_Gui *gui = app->gui;
    bool open = gui->panels.stats_open;
    // The panel is begun before client is tested, so without a client or connection it appears
    // empty. gui_panel_end runs in either case, and the flag is written back afterwards to keep a
    // close by the user.
    if (gui_panel_begin(&gui->layout, "Stats", &open,
                        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoFocusOnAppearing) &&
        client && client->connection) {
        // One copy a frame: the charts read a consistent record.
        Kiv_Connection_Bandwidth_Stats stats = client->connection->bandwidth_stats;
        Kiv_Gui_Stats_Transfers transfers = kiv_gui_stats_transfers(client->shelves_in_progress, client->get);
        ImGui::Columns(2, "##stats-columns", false);
        ImGui::SetColumnWidth(0, 300 * gui_scale);
        gui_label(tprint("Avg frame time: %ms\nAvg update time: %ms\nAvg render time: %ms",
                         kiv_gui_stats_ms_tprint(app->average_frame_time),
                         kiv_gui_stats_ms_tprint(app->average_update_time),
                         kiv_gui_stats_ms_tprint(app->average_render_time)));
        gui_label(tprint("Uploads: %\nDownloads: %", transfers.uploads, transfers.downloads));
        gui_label(tprint("Total Uploaded: %\nTotal Downloaded: %", kiv_size_tprint(stats.upload_total),
                         kiv_size_tprint(stats.download_total)));
        ImGui::NextColumn();
        ImGui::PushStyleColor(ImGuiCol_PlotHistogram, ImVec4(0.0f, 0.55f, 1.0f, 0.17f));
        chart("Incoming: %/s (max %/s)", "##download-histogram",
              kiv_gui_stats_chart(stats.download_samples, stats.current_sample_index), stats.download_max);
        chart("Outgoing: %/s (max %/s)", "##upload-histogram",
              kiv_gui_stats_chart(stats.upload_samples, stats.current_sample_index), stats.upload_max);
        ImGui::PopStyleColor();
        ImGui::Columns(1);
    }
    gui_panel_end();
    gui->panels.stats_open = open;
}
