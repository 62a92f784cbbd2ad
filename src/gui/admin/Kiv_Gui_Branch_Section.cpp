// The branch half of the "Projects / Branches" window: the selected
// project's branches, the switch of the workspace to one, and in admin mode
// the editor of the selected branch.
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/admin/Kiv_Gui_Admin_Common.h"
#include "gui/admin/Kiv_Gui_Projects_Model.h"
#include "gui/admin/Kiv_Gui_Projects_Window.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "repo/Kiv_Branch_Db.h"

// Returns the id of the row clicked in this frame, or 0 for none, and leaves it to the caller to
// change the selection.
u32 kiv_gui_branches_table(Kiv_Client *client, Kiv_Project *project, u32 selected_branch_id) {
    Array<Kiv_Branch> &branches = project->branch_db.branches;
    ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable | ImGuiTableFlags_NoSavedSettings |
                            ImGuiTableFlags_BordersOuterH | ImGuiTableFlags_BordersOuterV;
    // Fewer than 5 branches still get the height of 5 padded rows; from 5 on, the 0 lets the table
    // take the height of its rows.
    ImVec2 size(0, branches.size() < 5 ? 5 * gui_frame_height_padded : 0);
    if (!ImGui::BeginTable("branch-table", 8, flags, size)) return 0;
    ImGui::TableSetupColumn("Id", ImGuiTableColumnFlags_WidthFixed, 40 * gui_scale);
    ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch, 1);
    ImGui::TableSetupColumn("Last Commit", ImGuiTableColumnFlags_WidthStretch, 3);
    ImGui::TableSetupColumn("User", ImGuiTableColumnFlags_WidthFixed, 80 * gui_scale);
    ImGui::TableSetupColumn("Date", ImGuiTableColumnFlags_WidthFixed, 100 * gui_scale);
    ImGui::TableSetupColumn("State", ImGuiTableColumnFlags_WidthFixed, 80 * gui_scale);
    ImGui::TableSetupColumn("Color", ImGuiTableColumnFlags_WidthFixed, 60 * gui_scale);
    ImGui::TableSetupColumn("Root", ImGuiTableColumnFlags_WidthFixed, 80 * gui_scale);
    ImGui::TableHeadersRow();
    u32 clicked = 0;
    bool ws_project = client->workspace && client->workspace->project_id == project->data.id;
    for (Kiv_Branch &b : branches) {
        // The widgets below have the same names in each row, such as "##branch-color"; the branch
        // id keeps them apart.
        ImGui::PushID((int)b.data.id);
        ImGui::TableNextRow();
        bool dim = b.data.state == Kiv_Branch_State::INACTIVE;
        // The half alpha holds for the whole row and must be popped under the same condition, or
        // it would leak into the rows after it.
        if (dim) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.5f);
        ImGui::TableNextColumn();
        if (ImGui::Selectable(sprint("%", b.data.id).c_str(), b.data.id == selected_branch_id,
                              ImGuiSelectableFlags_SpanAllColumns))
            clicked = b.data.id;
        // The selectable reacts to the left button; releasing the right one over the row selects
        // it as well.
        if (ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) clicked = b.data.id;
        Kiv_Gui_Branch_Row row = kiv_gui_branch_row(project, b, &client->user_db);
        ImGui::TableNextColumn();
        // Branch ids start again in each project, so an equal id counts only when the workspace is
        // in this project too.
        bool current = ws_project && client->workspace->branch_id == b.data.id;
        if (current) ImGui::PushStyleColor(ImGuiCol_Text, KIV_GUI_CURRENT_COLOR);
        ImGui::TextUnformatted(b.data.name.c_str());
        if (current) ImGui::PopStyleColor();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(row.last_commit.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(row.user.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(row.date.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(std::string(kiv_gui_state_name((u8)b.data.state)).c_str());
        ImGui::TableNextColumn();
        ImGui::ColorButton("##branch-color", ImGui::ColorConvertU32ToFloat4(b.data.color), 0,
                           ImVec2(gui_text_line_height, gui_text_line_height));
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(row.root.c_str());
        if (dim) ImGui::PopStyleVar();
        ImGui::PopID();
    }
    ImGui::EndTable();
    return clicked;
}

// Draws the switch button and the table and, in admin mode, the editor of the selected branch.
// Edits go to the copy p->branch and are sent only by Save; nothing here writes them to the
// client's own branch list.
void kiv_gui_branch_section(Kiv_Client *client, Kiv_Gui_Projects_Panel *p, Kiv_Project *project, bool connected,
                            bool is_admin) {
    Array<Kiv_Branch> &branches = project->branch_db.branches;
    // Ids count from 1 and 0 means no selection. With 3 branches, id 3 is element 2, while id 4
    // gives null instead of reading past the end.
    Kiv_Branch *selected = p->selected_branch_id != 0 && p->selected_branch_id <= branches.size()
                               ? &branches[p->selected_branch_id - 1]
                               : nullptr;
    // The copy is reloaded only when another branch is selected; doing it every frame would wipe
    // out what was typed. An update of the same branch therefore leaves the copy as it is.
    if (selected && selected->data.id != p->branch.id) p->branch = selected->data;
    gui_separator_text(tprint("% Branches", project->data.name));
    // Measured at the start of a line, since after SameLine only the rest of the line would count.
    // The editor below places its buttons and fields by it.
    f32 column = ImGui::GetContentRegionAvail().x;
    if (!selected) {
        ImGui::BeginDisabled();
        ImGui::Button("  Switch to Branch  ", ImVec2(-FLT_MIN, 0));
        ImGui::EndDisabled();
        kiv_gui_admin_tooltip("You need to select a branch in order to switch to it.");
    } else {
        Kiv_Workspace *ws = client->workspace;
        bool on_it = ws && ws->project_id == project->data.id && ws->branch_id == selected->data.id;
        // Without a workspace there is nothing to switch, so the button is disabled then too; only
        // being on the branch already gets a tooltip.
        ImGui::BeginDisabled(on_it || !ws);
        if (ImGui::Button(sprint("  Switch to %:% Branch  ", project->data.name, selected->data.name).c_str(),
                          ImVec2(-FLT_MIN, 0))) {
            kiv_client_switch_branch(client, project->data.id, selected->data.id, false);
            (void)kiv_client_save_workspace(client);  // logged
            kiv_client_queue_project_sync(client, (u32)0);
        }
        ImGui::EndDisabled();
        if (on_it)
            kiv_gui_admin_tooltip(
                tprint("Workspace it already in %:% branch", project->data.name, selected->data.name));
    }
    ImGui::Spacing();
    u32 clicked = kiv_gui_branches_table(client, project, p->selected_branch_id);
    // A second click on the selected row deselects it: with 3 selected, a click on 3 gives 0 and
    // one on 5 gives 5. As selected was looked up before the table, the editor below follows from
    // the next frame on.
    if (clicked) p->selected_branch_id = clicked == p->selected_branch_id ? 0 : clicked;
    if (!p->admin_mode) return;
    if (!selected) {
        gui_separator_text("No branch selected");
        return;
    }
    gui_separator_text(tprint("%:%", project->data.name, selected->data.name));
    ImGui::TextUnformatted("Id");
    ImGui::SameLine(150 * gui_scale);
    ImGui::TextUnformatted(sprint("%", selected->data.id).c_str());
    Kiv_Gui_Commit_Gate gate;
    gate.connected = connected;
    gate.is_admin = is_admin;
    // The id that Save stores below marks an answer as outstanding. This function sets it but does
    // not clear it.
    gate.waiting = p->request_id != 0;
    gate.has_changes = kiv_gui_branch_has_changes(p->branch, selected->data);
    gate.name_empty = p->branch.name.empty();
    gate.name_clash = kiv_gui_branch_name_clash(project, p->branch.name, selected->data.id);
    ImVec2 button(100 * gui_scale, 0);
    // Leaves room for two buttons and the gap between them: with a column of 600, scale 1 and a
    // spacing of 8, Discard starts at 392 and Save at 500.
    ImGui::SameLine(column - 200 * gui_scale - gui_item_spacing.x);
    ImGui::BeginDisabled(!gate.has_changes);
    if (ImGui::Button("Discard##discard-branch", button)) p->branch = selected->data;
    ImGui::EndDisabled();
    ImGui::SameLine();
    bool enabled = kiv_gui_commit_enabled(gate);
    ImGui::BeginDisabled(!enabled);
    // Sends the whole copy, not just the changed fields. The copy stays in place, so the fields
    // keep showing the edits while the answer is awaited.
    if (ImGui::Button("Save##save-branch", button))
        p->request_id = kiv_client_edit_branch(client, project->data.id, p->branch);
    ImGui::EndDisabled();
    if (!enabled) kiv_gui_admin_tooltip(kiv_gui_branch_save_tooltip(gate));

    // Without the admin role the editor can be looked at but not used: the name field is
    // read-only, while the state and colour fields take input and drop it at their is_admin test.
    ImGuiInputTextFlags field_flag = is_admin ? 0 : ImGuiInputTextFlags_ReadOnly;
    ImGui::TextUnformatted("Name");
    ImGui::SameLine(150 * gui_scale);
    ImGui::SetNextItemWidth(column - 150 * gui_scale);
    // Filled from the copy in every frame, so Discard or another selection shows at once. An edit
    // must therefore reach p->branch.name in the same frame, or the next fill would overwrite it
    // in the buffer.
    kiv_gui_copy_to_buffer(p->text_buffer, sizeof p->text_buffer, p->branch.name);
    ImGui::InputText("##branch-name", p->text_buffer, sizeof p->text_buffer, field_flag);
    // At each edit: Save, drawn above, takes the first click after typing.
    if (ImGui::IsItemEdited() || ImGui::IsItemDeactivatedAfterEdit()) p->branch.name = p->text_buffer;

    ImGui::TextUnformatted("State");
    ImGui::SameLine(150 * gui_scale);
    ImGui::SetNextItemWidth(column - 150 * gui_scale);
    if (ImGui::BeginCombo("##branch-state", std::string(kiv_gui_state_name((u8)p->branch.state)).c_str())) {
        for (Kiv_Branch_State s : {Kiv_Branch_State::ACTIVE, Kiv_Branch_State::INACTIVE})
            if (ImGui::Selectable(std::string(kiv_gui_state_name((u8)s)).c_str(), s == p->branch.state) && is_admin)
                p->branch.state = s;
        ImGui::EndCombo();
    }
    ImGui::TextUnformatted("Color");
    ImGui::SameLine(150 * gui_scale);
    ImGui::SetNextItemWidth(column - 150 * gui_scale);
    ImVec4 color = ImGui::ColorConvertU32ToFloat4(p->branch.color);
    // The colour field works on floats. Only an edit converts them back, so merely drawing the
    // field cannot make the copy differ from the stored branch.
    if (ImGui::ColorEdit4("##branch-color", &color.x) && is_admin)
        p->branch.color = ImGui::ColorConvertFloat4ToU32(color);
}
