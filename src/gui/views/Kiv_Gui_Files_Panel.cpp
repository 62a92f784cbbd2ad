/*
 * Draws the workspace's tree as a scrolled list and serves requests to scroll to an entry. The
 * panel function opens a scrolling child and passes its visible band to a recursive walk, which
 * reports through the shared row top where the last row ended. A pending target is then turned
 * into a scroll offset by a second walk and cleared. Both walks must skip and stop at the same
 * entries: a row counted by one but not the other would put the target at the wrong height.
 */
#include "gui/views/Kiv_Gui_Files_Panel.h"

#include <imgui.h>

#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/views/Kiv_Gui_Ws_File.h"
#include "workspace/Kiv_Workspace_Ui.h"
#include "workspace/Kiv_Ws_File_Tree.h"

namespace Ui = Kiv_Workspace_File_Ui_Flags;

void render_workspace_directory(Kiv_Workspace_File *folder, s64 *depth, Kiv_Client *client, f32 *row_top,
                                f32 visible_top, f32 visible_bottom) {
    Kiv_Workspace *workspace = client->workspace;
    for (Flat_Array_Locator id : folder->children) {
        Kiv_Workspace_File *child = kiv_ws_file_get(workspace, id);
        if (!child) continue;
        if (child->transient_data.status == Kiv_Workspace_File_Status::DEL) return;
        f32 y0 = *row_top;
        f32 y1 = y0 + gui_row_height;
        *row_top = y1;
        // Both comparisons are strict, so a row that only touches the band is not drawn: with a
        // band from 120 to 600, a row from 100 to 120 is skipped.
        if (y0 < visible_bottom && y1 > visible_top) {
            ImGui::SetCursorPosY(y0);
            if (*depth > 0) ImGui::SetCursorPosX((f32)*depth * KIV_FILES_INDENT);
            Kiv_Gui_Ws_File_Options options;
            options.double_click_toggles_folder = child->is_directory;
            kiv_gui_ws_file(child, client, options);
        }
        // A hidden row only moves the running top: the cursor is placed at
        // each drawn row and, by the caller, after the last.
        if (child->is_directory && (child->transient_data.ui_flags & Ui::OPEN)) {
            *depth += 1;
            render_workspace_directory(child, depth, client, row_top, visible_top, visible_bottom);
            *depth -= 1;
        }
    }
}

Kiv_Files_Position get_ws_file_position_in_files(Kiv_Workspace *workspace, Kiv_Workspace_File *folder,
                                                 Flat_Array_Locator target, f32 row_height) {
    f32 sum = 0;
    for (Flat_Array_Locator id : folder->children) {
        if (id == target) return {sum, true};
        Kiv_Workspace_File *child = kiv_ws_file_get(workspace, id);
        if (!child) continue;
        if (child->transient_data.status == Kiv_Workspace_File_Status::DEL) break;
        sum += row_height;
        if (child->is_directory && (child->transient_data.ui_flags & Ui::OPEN)) {
            // With rows 20 high, an open folder A holding two files and then B, a search for B
            // adds 20 for A and 40 from this call, giving 60. If the target lies inside, the
            // offset found below is added and the walk ends at once.
            Kiv_Files_Position below = get_ws_file_position_in_files(workspace, child, target, row_height);
            sum += below.position;
            if (below.found) return {sum, true};
        }
    }
    return {sum, false};
}

void kiv_gui_files_panel(Kiv_Client *client) {
    Kiv_Workspace *workspace = client->workspace;
    Kiv_Workspace_Ui *ui = workspace ? workspace->ui : nullptr;
    if (!ui) return;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, gui_row_item_spacing);
    Kiv_Workspace_File *root = kiv_ws_file_root(workspace);
    ImGui::BeginChild("files-panel-files", ImVec2(0, 0), false,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysHorizontalScrollbar);
    f32 height = ImGui::GetContentRegionAvail().y;
    f32 scroll = ImGui::GetScrollY();
    f32 y = ImGui::GetCursorPosY();
    if (root) {
        s64 depth = 0;
        f32 row_top = y;
        render_workspace_directory(root, &depth, client, &row_top, scroll, scroll + height);
        ImGui::SetCursorPosY(row_top);
    }
    if (ui->scroll_to_ws_file.index >= 0) {
        f32 position =
            root ? get_ws_file_position_in_files(workspace, root, ui->scroll_to_ws_file, gui_row_height).position : 0;
        // Half the panel's height is taken off to centre the target: position 1000 in a panel 600
        // high asks for scroll 700. ImGui clamps a negative result to the top.
        ImGui::SetScrollY(position - height / 2);
        ui->scroll_to_ws_file = Flat_Array_Locator{};
    }
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::EndChild();
    // After EndChild the child itself is the last item, so this tests the panel's whole area. A
    // row that has already asked for its own menu takes precedence.
    if (ImGui::IsMouseClicked(1) && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) &&
        !ui->wants_open_ws_file_context_menu)
        ui->wants_open_ws_context_menu = true;
    ImGui::PopStyleVar();
}
