/*
 * Draws a window of paths with the ignore decisions a reconcile recorded for them, and explains a
 * hovered path by replaying the ignore lines against it. The gather button requests a full
 * reconcile that is handed a pointer to the cache in the one global inspector, and later frames
 * read what that cache holds. A change to the filter or the mode sets a deadline, and once it
 * passes the matching rows are rebuilt as indexes into the cached list. Those indexes mean nothing
 * once the list is emptied, so code that empties the list must empty the filtered rows too.
 */
#include "gui/views/Kiv_Gui_Ignore_Inspector.h"

#include <algorithm>
#include <imgui.h>

#include "app/Kiv_App.h"
#include "app/Kiv_Main_Loop.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "gui/views/Kiv_Gui_Views_Test_Switch.h"
#include "util/Kiv_Path_Match.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Ws_File_Tree.h"

Kiv_Gui_Ignore_Inspector gui_ignore_inspector;

void kiv_gui_ignore_inspector_reset(Kiv_Gui_Ignore_Inspector *g) {
    // A reconcile that still records into the cache keeps its pointer: the record is never freed.
    g->ignore_cache.data_list.clear();
    g->filtered.clear();
    g->filter[0] = 0;
    g->mode = 3;
    g->has_filter = false;
    g->refilter_time = -1;
    // A negative id means that no workspace's data is held, so the panel's check for another
    // workspace stays quiet until the next gather sets a real one.
    g->client_session_id = -1;
}

void kiv_gui_ignore_inspector_gather(Kiv_Gui_Ignore_Inspector *g, Kiv_Client *client) {
    // The rows are indexes into the list dropped below, so they go first. has_filter keeps its
    // value: with a filter set, the panel shows no rows until the next refilter.
    g->filtered.clear();
    // Swapping with an empty array releases the old storage, which clear would keep; the reserve
    // then avoids reallocation for the first 65536 paths.
    Array<Kiv_Ignore_Data>().swap(g->ignore_cache.data_list);
    g->ignore_cache.data_list.reserve(65536);
    g->client_session_id = client->session_id;
    // The cancel must stay ahead of the request, or it would hit the reconcile just asked for.
    kiv_client_reconcile_cancel(&client->ws);
    kiv_client_request_reconcile(&client->ws, Kiv_Reconcile_Type::FULL, false, &g->ignore_cache);
}

// A path passes when its decision fits the mode and, if words were typed, at least one of them
// occurs in it. The words are alternatives, and the number found sets the rank: for "src png",
// src/a.png scores 2 and comes before src/b.c with 1.
void kiv_gui_ignore_inspector_refilter(Kiv_Gui_Ignore_Inspector *g) {
    std::string_view text(g->filter);
    while (!text.empty() && strchr(" \t\r\n", text.front())) text.remove_prefix(1);
    while (!text.empty() && strchr(" \t\r\n", text.back())) text.remove_suffix(1);
    std::string lower(text);
    // The search below is a plain substring find on the normalised path, so the typed text is
    // lowered to match it.
    for (char &c : lower) c = (char)tolower((unsigned char)c);
    Array<std::string> words;
    // Splits at spaces and drops empty pieces: "a  b" yields "a" at 0, nothing at 2 and "b" at 3,
    // then at becomes 5, past the size of 4, and the loop ends.
    for (size_t at = 0; at <= lower.size() && !lower.empty();) {
        size_t space = lower.find(' ', at);
        if (space == std::string::npos) space = lower.size();
        if (space > at) words.push_back(lower.substr(at, space - at));
        at = space + 1;
    }
    // Mode 3 without words lets everything through, so no rows are built and the panel reads the
    // gathered list directly.
    g->has_filter = !words.empty() || g->mode != 3;
    g->filtered.clear();
    if (!g->has_filter) return;
    const Array<Kiv_Ignore_Data> &list = g->ignore_cache.data_list;
    for (size_t i = 0; i < list.size(); i++) {
        // An ignored path whose child may not be ignored counts as ignored here, since anything
        // but NOT_IGNORED gets bit 1.
        u8 bit = list[i].ignore == Kiv_Ignore::NOT_IGNORED ? 2 : 1;
        if (!(g->mode & bit)) continue;
        s64 hits = 0;
        for (const std::string &w : words) hits += list[i].relative_path_norm.find(w) != std::string::npos ? 1 : 0;
        if (!words.empty() && hits == 0) continue;
        g->filtered.push_back({(s64)i, hits});
    }
    if (!words.empty()) {
        // With words, more hits come first and ties go by path. With a mode alone the sort is
        // skipped and the gathered order stays.
        std::stable_sort(g->filtered.begin(), g->filtered.end(),
                         [&](const Kiv_Gui_Ignore_Filtered &a, const Kiv_Gui_Ignore_Filtered &b) {
                             if (a.hits != b.hits) return a.hits > b.hits;
                             return list[(size_t)a.index].relative_path_norm < list[(size_t)b.index].relative_path_norm;
                         });
    }
}

// Walks the lines in order with a flag for whether the path is ignored so far, and notes each line
// that flips it. The heading comes from the recorded decision, not from the flag the replay ends
// with.
std::string kiv_gui_ignore_explain(std::span<const Kiv_Path_Match_Entry> lines, const Kiv_Ignore_Data &data) {
    const std::string &path = data.relative_path_norm;
    if (!data.left_out_because.empty()) return sprint("Left out: %", data.left_out_because);
    std::string replay;
    bool ignored = false;
    s64 step = 1;
    for (const Kiv_Path_Match_Entry &line : lines) {
        // Only a line that could flip the state matters: an ordinary line while the path is not
        // ignored, an exception while it is. If ordinary A, exception B and ordinary C all match
        // without a whole match, the steps read 1 added by A, 2 removed by B, 3 added by C.
        if (line.is_exception != ignored) continue;
        u8 m = kiv_relative_path_norm_is_match(line, path);
        // A match on a folder on the way to the path does not decide the path itself.
        if (m == KIV_PATH_NO_MATCH || m == KIV_PATH_MATCH_FOLDER_ON_THE_WAY) continue;
        // A whole match by an ordinary line is final, so later exceptions are not consulted.
        if (!ignored && m == KIV_PATH_MATCH_WHOLE) {
            replay += sprint("%. Added by: %\nFound exact match, does not continue processing\n", step, line.line);
            break;
        }
        replay += sprint(ignored ? "%. Removed by: %\n" : "%. Added by: %\n", step, line.line);
        step++;
        ignored = !ignored;
    }
    switch (data.ignore) {
        case Kiv_Ignore::IGNORED:
            if (path == ".kiv/" || path == ".kiv_server/") return sprint("% is always ignored", path);
            return sprint("Ignored\n%", replay);
        case Kiv_Ignore::IGNORED_BUT_CHILD_MAY_NOT_BE:
            return sprint("Ignored (but a child could make it not ignored)\n%", replay);
        case Kiv_Ignore::NOT_IGNORED: return sprint("Not Ignored\n%", replay);
    }
    return {};
}

void kiv_gui_ignore_panel(Kiv_Client *client) {
#ifdef KIV_TEST_COMMANDS
    gui_views_frame_ignore = ImGui::GetFrameCount();
#endif
    Kiv_Gui_Ignore_Inspector *g = &gui_ignore_inspector;
    // The data is one workspace's: another shown workspace starts afresh.
    if (g->client_session_id >= 0 && g->client_session_id != client->session_id) kiv_gui_ignore_inspector_reset(g);
    bool open = true;
    gui_next_window_inside("Ignore Inspector", ImVec2(600 * gui_scale, 400 * gui_scale));
    if (ImGui::Begin("Ignore Inspector", &open, ImGuiWindowFlags_NoCollapse)) {
        gui_text_capture_start();
        Kiv_Workspace *ws = client->workspace;
        ImGui::TextWrapped(
            "Handling ignores can get quite confusing when projects get too big. This window will help you "
            "understand why something is or is not ignored.");
        if (ImGui::Button("Gather Ignore Data")) kiv_gui_ignore_inspector_gather(g, client);
        f64 now = kiv_tick_clock();
        ImGui::SetNextItemWidth(-1);
        bool changed = ImGui::InputTextWithHint("##ignore-filter", "Filter", g->filter, sizeof g->filter);
        const struct {
            const char *label;
            u8 mode;
        } radios[] = {{"All", 3}, {"Only Ignored", 1}, {"Only Not Ignored", 2}};
        for (size_t i = 0; i < 3; i++) {
            if (i) ImGui::SameLine();
            if (ImGui::RadioButton(radios[i].label, g->mode == radios[i].mode)) {
                g->mode = radios[i].mode;
                changed = true;
            }
        }
        Kiv_Workspace_File *root = kiv_ws_file_root(ws);
        // While the list is empty and the workspace has files, each frame moves the deadline on,
        // so the refilter comes 0.2 seconds after the first frame that finds entries. Typing
        // postpones it in the same way.
        if (changed || (g->ignore_cache.data_list.empty() && root && !root->children.empty()))
            g->refilter_time = now + 0.2;
        bool rebuilt = false;
        if (g->refilter_time >= 0 && now >= g->refilter_time) {
            kiv_gui_ignore_inspector_refilter(g);
            g->refilter_time = -1;
            rebuilt = true;
        }
        // The deadline is checked only when the panel is drawn, so frames are requested until it
        // has passed.
        if (g->refilter_time >= 0) gui_frames_requested = true;
        ImGui::BeginChild("ignore-filtered-files", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
        if (rebuilt) ImGui::SetScrollY(0);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, gui_row_item_spacing);
        const Array<Kiv_Ignore_Data> &list = g->ignore_cache.data_list;
        s64 n = g->has_filter ? (s64)g->filtered.size() : (s64)list.size();
        f32 r = gui_row_height;
        // Only rows in view are built, with blank items standing in for the rest. With rows 20
        // high, scroll 100, height 200 and 100 rows, first is 5 and last is 16: a blank of 100, 12
        // rows and a blank of 83 * 20 make the full 2000. With no rows last is -1 and the loop
        // does not run.
        s64 first = (s64)(ImGui::GetScrollY() / r);
        s64 last = std::min<s64>(first + (s64)(ImGui::GetContentRegionAvail().y / r) + 1, n - 1);
        if (first > 0) ImGui::Dummy(ImVec2(0, (f32)first * r));
        for (s64 i = first; i <= last; i++) {
            const Kiv_Ignore_Data &d = list[(size_t)(g->has_filter ? g->filtered[(size_t)i].index : i)];
            bool dim = d.ignore != Kiv_Ignore::NOT_IGNORED;
            if (dim) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.5f);
            ImGui::PushID((int)i);
            ImGui::Selectable(d.relative_path_norm.c_str(), false, 0, ImVec2(0, r));
            ImGui::PopID();
            if (dim) ImGui::PopStyleVar();
            if (gui_item_hovered_for_tooltip()) {
                std::string text = kiv_gui_ignore_explain(ws->ws_file_db.ignore_entries, d);
                if (!text.empty()) gui_set_tooltip(text);
            }
        }
        if (last >= 0 && last < n - 1) ImGui::Dummy(ImVec2(0, (f32)(n - 1 - last) * r));
        ImGui::PopStyleVar();
        ImGui::EndChild();
        gui_text_capture_stop();
    }
    // ImGui wants End after Begin even when Begin returned false.
    ImGui::End();
    // Closing the window also drops the gathered data and the filter, so it reopens empty.
    if (!open && app->gui) {
        app->gui->panels.ignore_open = false;
        kiv_gui_ignore_inspector_reset(g);
    }
}
