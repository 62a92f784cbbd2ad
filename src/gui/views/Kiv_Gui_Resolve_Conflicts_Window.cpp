/*
 * Lets the user settle conflicts file by file: opening filters the given locators down to
 * conflicted files and merges them into the client's window, and rendering draws the rows in view
 * with three checkboxes each. The window holds locators, not file pointers, and looks up the
 * client, file and conflict again on every frame. A click only queues a request, so the ticks
 * follow the conflict state stored with the client. Row selection and hover are indices into the
 * drawn list.
 */
#include "gui/views/Kiv_Gui_Resolve_Conflicts_Window.h"

#include <imgui.h>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "gui/views/Kiv_Gui_View_Links.h"
#include "gui/views/Kiv_Gui_Ws_File.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Workspace_Ui.h"
#include "workspace/Kiv_Ws_File_Tree.h"

using Window = Kiv_Gui_Resolve_Conflicts_Window;
using S = Kiv_Conflict_State;

const Kiv_Resolve_Choice kiv_resolve_choices[3] = {
    {"##ours", S::RESOLVED_OURS,
     "Keep the version we have on our workspace\nfor %.\n\nNote: If it is currently already resolved to theirs / "
     "manual,\nit will go back to the state before they resolved.\n"},
    {"##theirs", S::RESOLVED_THEIRS, "Get their version from the server and copy it\nto %.\n"},
    {"##manual", S::RESOLVED_MANUAL, "Launch merge application to manually resolve\n%.\n"},
};

// Locators that no longer resolve are dropped. Files already resolved to ours, theirs or manual
// are kept, since only NONE is filtered out, so a choice can still be changed.
Array<Flat_Array_Locator> kiv_resolve_conflicts_collect(Kiv_Client *client, std::span<const Flat_Array_Locator> files) {
    Array<Flat_Array_Locator> out;
    for (Flat_Array_Locator id : files) {
        Kiv_Workspace_File *f = kiv_ws_file_get(client->workspace, id);
        if (f && kiv_client_get_conflict(&client->ws, f).state != S::NONE) out.push_back(id);
    }
    return out;
}

void kiv_gui_resolve_conflicts_window_open(Kiv_Client *client, std::span<const Flat_Array_Locator> files) {
    if (!app->gui || !app->gui->main_window) return;
    Array<Flat_Array_Locator> collected = kiv_resolve_conflicts_collect(client, files);
    // Keyed by client: the window never resolves one workspace's locators in another's tree.
    std::string_view title = tprint("Resolve Conflicts##%", client->session_id);
    // The call can hand back a window that already lists files, which is why the list is tested
    // before anything is added.
    Window *w = kiv_window_create<Window>(app->gui->main_window, title, true, client->session_id);
    if (!w->all_ws_files.empty()) {
        Array<Flat_Array_Locator> fresh;
        for (Flat_Array_Locator id : collected) {
            bool held = false;
            // Index and generation must both match, so a reused slot counts as another file. With
            // A and B listed and B and C collected, only C is added.
            for (Flat_Array_Locator have : w->all_ws_files)
                held = held || (have.index == id.index && have.generation == id.generation);
            if (!held) fresh.push_back(id);
        }
        if (fresh.empty()) return;
        collected = std::move(fresh);
    }
    w->client_window.window.render = kiv_gui_resolve_conflicts_window_render;
    w->client_window.window.close = kiv_gui_resolve_conflicts_window_close;
    for (Flat_Array_Locator id : collected) w->all_ws_files.push_back(id);
    // The drawn rows are copied again from the full list, so both have the same order after each
    // addition.
    w->ws_files = w->all_ws_files;
}

static void draw_row(Window *w, Kiv_Client *client, s64 i, s64 anchor) {
    Kiv_Workspace *ws = client->workspace;
    Kiv_Workspace_File *f = kiv_ws_file_get(ws, w->ws_files[(size_t)i]);
    if (!f) return;
    Kiv_Conflict *conflict = f->asset_id ? kiv_client_get_conflict(&client->ws, f->asset_id) : nullptr;
    S state = conflict ? conflict->state : S::NONE;
    // Relies on the order of the enum: RESOLVED_OURS and every state after it are drawn dimmed, as
    // is a file whose conflict is gone.
    bool dimmed = !conflict || state >= S::RESOLVED_OURS;
    ImGui::PushID(f);
    ImGui::TableNextRow(0, 34 * gui_scale);
    ImGui::TableNextColumn();
    ImGui::BeginDisabled(!conflict);
    Kiv_Gui_Ws_File_Options options;
    options.show_relative_path = app->preferences.conflict_window_show_paths;
    options.dimmed = dimmed;
    options.rows = w->ws_files;
    options.row_index = i;
    options.anchor_index = anchor;
    kiv_gui_ws_file(f, client, options);
    kiv_gui_views_name_last_item(tprint("row:%", f->relative_path));
    // The anchor was read before the row loop, so a click changes it for the next frame and the
    // rows of this frame all see the previous one.
    if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) w->last_selected_index = i;
    for (const Kiv_Resolve_Choice &choice : kiv_resolve_choices) {
        ImGui::TableNextColumn();
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 20 * gui_scale);
        bool checked = state == choice.state;
        // The box writes to a local copy. Clicking a ticked box queues the same choice again
        // instead of clearing it.
        if (ImGui::Checkbox(choice.id, &checked)) kiv_client_queue_resolve_conflict(client, f->asset_id, choice.state);
        // Skips the two # characters of the id: "##ours" gives "ours:" and the path.
        kiv_gui_views_name_last_item(tprint("%:%", choice.id + 2, f->relative_path));
        // A disabled item does not count as hovered by default, and the row is disabled once its
        // conflict is gone.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) w->hovered_index = i;
        if (gui_item_hovered_for_tooltip()) gui_set_tooltip(choice.tooltip_format, f->relative_path);
    }
    ImGui::EndDisabled();
    ImGui::PopID();
}

void kiv_gui_resolve_conflicts_window_render(Kiv_Window *window) {
    Window *w = reinterpret_cast<Window *>(window);
    Kiv_Client *client = app->gui ? kiv_gui_find_client(app->gui, w->client_window.client_session_id) : nullptr;
    if (!client) return;  // stays registered, drawing nothing, until closed
    bool open = true;
    gui_next_window_inside(window->title.c_str(), ImVec2(600 * gui_scale, 400 * gui_scale));
    if (ImGui::Begin(window->title.c_str(), &open, ImGuiWindowFlags_NoCollapse)) {
        gui_text_capture_start();
        if (ImGui::BeginTable("##conflict-filter", 3, 0)) {
            ImGui::TableSetupColumn("filter-cell", ImGuiTableColumnFlags_WidthStretch, 1);
            ImGui::TableSetupColumn("ours-cell", ImGuiTableColumnFlags_WidthFixed, 120 * gui_scale);
            ImGui::TableSetupColumn("theirs-cell", ImGuiTableColumnFlags_WidthFixed, 120 * gui_scale);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted("Show Paths");
            ImGui::SameLine();
            bool show = app->preferences.conflict_window_show_paths;
            if (ImGui::Checkbox("##show-paths", &show)) {
                app->preferences.conflict_window_show_paths = show;
                (void)kiv_app_save_preferences(app);  // best effort: logged, and holds for this run
            }
            ImGui::EndTable();
        }
        ImGuiTableFlags flags = ImGuiTableFlags_ScrollY | ImGuiTableFlags_BordersInnerV |
                                ImGuiTableFlags_BordersOuterH | ImGuiTableFlags_BordersInnerH;
        if (ImGui::BeginTable("##conflict-table", 4, flags)) {
            f32 c = 70 * gui_scale;
            ImGui::TableSetupColumn("File", ImGuiTableColumnFlags_WidthStretch, 1);
            ImGui::TableSetupColumn(" Ours ", ImGuiTableColumnFlags_WidthFixed, c);
            ImGui::TableSetupColumn("Theirs", ImGuiTableColumnFlags_WidthFixed, c);
            ImGui::TableSetupColumn("Manual", ImGuiTableColumnFlags_WidthFixed, c);
            ImGui::TableSetupScrollFreeze(1, 1);
            ImGui::TableHeadersRow();
            s64 rows = (s64)w->ws_files.size();
            f32 r = 34 * gui_scale;
            f32 y = ImGui::GetScrollY();
            s64 first = std::max<s64>(0, (s64)(y / r));
            // Only rows in view are drawn. With r = 34, a scroll of 100 and 340 available, first
            // is 2 and last is 2 + 12 + 1 = 15, or the last row if that is lower. With no rows
            // last is -1 and the loop does not run.
            s64 last = std::min<s64>(first + (s64)((ImGui::GetContentRegionAvail().y + y) / r) + 1, rows - 1);
            if (w->last_selected_index >= rows) w->last_selected_index = -1;
            w->hovered_index = -1;
            s64 anchor = w->last_selected_index;
            // Cell padding would add to the height of the spacer rows and shift the rows away from
            // the positions computed from r.
            ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(0, 0));
            if (first >= 1) {
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                // Stands in for the rows above: first = 2 gives 68, which keeps the scroll range
                // as if they were drawn.
                ImGui::Dummy(ImVec2(0, (f32)first * r));
            }
            ImGui::PopStyleVar();
            for (s64 i = first; i <= last; i++) draw_row(w, client, i, anchor);
            ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(0, 0));
            if (last < rows - 1) {
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                // The same for the rows below: with 20 rows and last = 15, four rows or 136.
                ImGui::Dummy(ImVec2(0, (f32)(rows - last - 1) * r));
            }
            ImGui::PopStyleVar();
            ImGui::EndTable();
        }
        gui_text_capture_stop();
    }
    // ImGui wants End after every Begin, also when Begin answered false for a collapsed window.
    ImGui::End();
    // Comes after End because closing destroys the window whose title and rows were in use above.
    if (!open) kiv_gui_resolve_conflicts_window_close(window);
}

void kiv_gui_resolve_conflicts_window_close(Kiv_Window *window) {
    if (app->gui && app->gui->main_window) kiv_window_destroy(app->gui->main_window, window);
}
