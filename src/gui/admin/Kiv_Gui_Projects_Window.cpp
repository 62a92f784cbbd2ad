/*
 * Draws the projects window from one global panel that holds the selection, the working copies
 * being edited and the id of the awaited request. Each frame first lets the unsaved-edits guard
 * decide on closing or dropping edits, then checks whether the request has finished, then draws
 * the project list and, beside it, the editor and the branch section. Edits change only the
 * working copies until Add or Save sends them to the server through the client. The stored records
 * are what the copies are compared with and reloaded from, and a copy whose id differs from the
 * selected project's is reloaded. The panel is deleted at the very end of the frame in which the
 * window closes.
 */
#include "gui/admin/Kiv_Gui_Projects_Window.h"

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/admin/Kiv_Gui_Admin_Common.h"
#include "gui/admin/Kiv_Gui_Projects_Model.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "repo/Kiv_Project_Db.h"

// Null while the window is closed; it owns the panel and, with it, all unsaved edits.
Kiv_Gui_Projects_Panel *gui_projects_panel = nullptr;

// May be called again while the window is open: the existing panel and its edits are kept, but the
// selection jumps to the workspace's project. Without a client or a workspace the selection stays
// as it was.
void kiv_gui_projects_panel_open(Kiv_Client *client) {
    if (app->gui) app->gui->projects_open = true;
    if (!gui_projects_panel) gui_projects_panel = new Kiv_Gui_Projects_Panel{};
    if (client && client->workspace) gui_projects_panel->selected_project_id = client->workspace->project_id;
}

// Any pointer to the panel is dangling after this, so a caller that holds one must not use it
// again.
void kiv_gui_projects_panel_close() {
    delete gui_projects_panel;
    gui_projects_panel = nullptr;
    if (app->gui) app->gui->projects_open = false;
}

// Tells whether closing or switching clients would lose edits. The copies are compared with the
// records of the client the guard names as their source, which need not be the one now shown. With
// Admin Mode off nothing counts as unsaved.
bool kiv_gui_projects_panel_dirty(Kiv_Client *shown) {
    Kiv_Gui_Projects_Panel *p = gui_projects_panel;
    Kiv_Client *source = p ? kiv_gui_unsaved_source(p->guard, shown) : nullptr;
    if (!source || !p->admin_mode) return false;
    // A new project has no stored record to compare with, so it counts as edited once it has a
    // name or a build flag.
    if (p->is_adding_project) return !p->project.name.empty() || !p->project.build_flags.empty();
    Array<Kiv_Project> &projects = source->project_db.projects;
    if (p->selected_project_id == 0 || p->selected_project_id > projects.size()) return false;
    Kiv_Project &selected = projects[p->selected_project_id - 1];
    // The ids must match because the copy can lag behind the selection: after a click in the list
    // it may still hold project 1 while project 2 is selected, and comparing those two would
    // report edits nobody made.
    if (p->project.id == selected.data.id && !(p->project == selected.data)) return true;
    Array<Kiv_Branch> &branches = selected.branch_db.branches;
    if (p->selected_branch_id == 0 || p->selected_branch_id > branches.size()) return false;
    const Kiv_Branch_Data &stored = branches[p->selected_branch_id - 1].data;
    // The same rule holds for the branch: a copy of another branch is not compared.
    return p->branch.id == stored.id && kiv_gui_branch_has_changes(p->branch, stored);
}

namespace {

// Edits `p->project` and sends it on Add or Save. `selected` may be null only while a project is
// being added, so every use of it has to stay behind a check of that mode or of the pointer.
void project_editor(Kiv_Client *client, Kiv_Gui_Projects_Panel *p, Kiv_Project *selected, bool connected, bool is_admin,
                    ImGuiInputTextFlags field_flag) {
    gui_separator_text(p->is_adding_project ? std::string_view("New Project") : std::string_view(selected->data.name));
    // Loads the working copy when another project is selected, or when the copy was reset to id 0.
    // The branch selection is cleared with it, because branch ids belong to a single project.
    if (!p->is_adding_project && selected->data.id != p->project.id) {
        p->selected_branch_id = 0;
        kiv_project_data_copy(&p->project, selected->data);
    }
    bool clash =
        kiv_gui_project_name_clash(&client->project_db, p->project.name, p->is_adding_project, p->selected_project_id);
    // Without a workspace the span stays empty, so no warning about content flags can arise.
    std::span<const Kiv_Content_Flag> content_flags;
    if (client->workspace) content_flags = client->workspace->ws_file_db.content_flags;
    Kiv_Build_Flag_Duplicates dups = kiv_get_duplicated_build_flags_talloc(p->project.build_flags, content_flags);

    f32 column = ImGui::GetContentRegionAvail().x;
    ImGui::TextUnformatted("Id");
    ImGui::SameLine(150 * gui_scale);
    ImGui::TextUnformatted(p->is_adding_project ? "" : sprint("%", p->project.id).c_str());
    // A project being added always counts as changed, which leaves the name, the flags and the
    // user's rights to decide whether Add is enabled.
    bool has_changes = p->is_adding_project || !(p->project == selected->data);
    ImGui::SameLine(column - 200 * gui_scale - gui_item_spacing.x);
    ImVec2 button(100 * gui_scale, 0);
    if (p->is_adding_project) {
        // Leaving the mode is enough: the copy still has id 0, so the id check above loads the
        // selected project on the next frame.
        if (ImGui::Button("Cancel##cancel-add-project", button)) p->is_adding_project = false;
    } else {
        ImGui::BeginDisabled(!has_changes);
        if (ImGui::Button("Discard##discard-project", button)) kiv_project_data_copy(&p->project, selected->data);
        ImGui::EndDisabled();
    }
    ImGui::SameLine();
    Kiv_Gui_Commit_Gate gate;
    gate.connected = connected;
    gate.is_admin = is_admin;
    // Blocks a second click until the first request has been dealt with; otherwise Add could be
    // sent twice.
    gate.waiting = p->request_id != 0;
    gate.has_changes = has_changes;
    gate.name_empty = p->project.name.empty();
    gate.name_clash = clash;
    gate.flag_issues = dups.summary;
    bool enabled = kiv_gui_commit_enabled(gate);
    // Kept in a local so that the style push and pop below see the same value. The warning colour
    // appears only on a button that can be pressed.
    bool warn = enabled && (dups.summary & KIV_GUI_BUILD_FLAG_WARNINGS);
    ImGui::BeginDisabled(!enabled);
    if (warn) ImGui::PushStyleColor(ImGuiCol_Text, KIV_GUI_WARNING_COLOR);
    bool pressed = ImGui::Button(p->is_adding_project ? "Add##add-project" : "Save##save-project", button);
    gui_admin_mark("projects/save");
    if (warn) ImGui::PopStyleColor();
    ImGui::EndDisabled();
    kiv_gui_admin_tooltip(kiv_gui_project_commit_tooltip(gate, dups));
    // The window stays in add mode after sending, and the panel function leaves it once the
    // request is no longer awaited.
    if (pressed && p->is_adding_project) {
        p->request_id = kiv_client_add_project(client, p->project);
        // Ids follow positions in the list, so the new project is expected right after the last
        // one: with 4 projects it should be 5. The value is used only once the request has
        // finished.
        p->new_project_id = (u32)client->project_db.projects.size() + 1;
    } else if (pressed) {
        p->request_id = kiv_client_edit_project(client, p->project);
    }

    ImGui::TextUnformatted("Name");
    ImGui::SameLine(150 * gui_scale);
    ImGui::SetNextItemWidth(column - 150 * gui_scale);
    kiv_gui_copy_to_buffer(p->text_buffer, sizeof p->text_buffer, p->project.name);
    // `clash` was computed before this frame's typing, so the colour and the tooltip follow an
    // edit one frame later.
    if (clash) ImGui::PushStyleColor(ImGuiCol_Text, KIV_GUI_ERROR_COLOR);
    ImGui::InputText("##project-name", p->text_buffer, sizeof p->text_buffer, field_flag);
    gui_admin_mark("projects/name");
    if (clash) ImGui::PopStyleColor();
    // Each edit reaches the working copy at once: the Add and Save buttons,
    // drawn above, take the first click after typing.
    if (ImGui::IsItemEdited() || ImGui::IsItemDeactivatedAfterEdit()) p->project.name = p->text_buffer;
    if (clash) kiv_gui_admin_tooltip("A project needs to have an unique name.");

    ImGui::TextUnformatted("State");
    ImGui::SameLine(150 * gui_scale);
    ImGui::SetNextItemWidth(column - 150 * gui_scale);
    if (ImGui::BeginCombo("##project-state", std::string(kiv_gui_state_name((u8)p->project.state)).c_str())) {
        // The admin test stands after Selectable on purpose: others can open the list and see both
        // states, but their click changes nothing. Testing it first would leave the list empty for
        // them.
        for (Kiv_Project_State s : {Kiv_Project_State::ACTIVE, Kiv_Project_State::INACTIVE})
            if (ImGui::Selectable(std::string(kiv_gui_state_name((u8)s)).c_str(), s == p->project.state) && is_admin)
                p->project.state = s;
        ImGui::EndCombo();
    }
    ImGui::Spacing();
    // Not drawn while a project is added with none selected. The issues passed in were computed
    // from the flags as they were at the start of this frame.
    if (selected) kiv_gui_build_flags_editor(p, dups.per_id);
}

}  // namespace

// Called for each frame in which the window is shown; the first call creates the panel if nothing
// has opened it yet.
void kiv_gui_projects_panel(Kiv_Client *client) {
    if (!gui_projects_panel) kiv_gui_projects_panel_open(client);
    Kiv_Gui_Projects_Panel *p = gui_projects_panel;
    gui_next_window_inside("Projects / Branches", ImVec2(900, 800));
    bool open = true;
    bool visible = ImGui::Begin("Projects / Branches", &open, ImGuiWindowFlags_NoCollapse);
    {
        // Runs even when the window is collapsed or clipped, so a pending close is still handled.
        // The title bar's close button only sets `open` to false; the guard's answer replaces it,
        // and the window stays open unless that answer is CLOSE.
        Kiv_Gui_Unsaved_Step step =
            kiv_gui_unsaved_guard(&p->guard, client, kiv_gui_projects_panel_dirty(client), !open);
        open = step != Kiv_Gui_Unsaved_Step::CLOSE;
        if (step == Kiv_Gui_Unsaved_Step::DROP_EDITS) {
            // Working copies of id 0 are taken again from the shown client's records.
            p->project = Kiv_Project_Data{};
            p->branch = Kiv_Branch_Data{};
            p->is_adding_project = false;
        }
    }
    if (visible) {
        gui_text_capture_start();
        bool connected = kiv_gui_admin_connected(client);
        if (!connected)
            ImGui::TextColored(KIV_GUI_WARNING_COLOR, "Disconnected from server, information may not be up to date.");
        // A request id of 0 means nothing is awaited. Clearing it unlocks the commit buttons, and
        // a finished Add moves the selection to the id noted when it was sent. If no project has
        // that id, the range check below leaves nothing selected.
        if (p->request_id != 0 && !kiv_gui_awaited_request(client->connection, p->request_id)) {
            p->request_id = 0;
            if (p->is_adding_project) {
                p->selected_project_id = p->new_project_id;
                p->selected_branch_id = 1;
                p->is_adding_project = false;
            }
        }
        bool is_admin = kiv_gui_admin_is_admin(connected, kiv_gui_admin_user(client, false));
        ImGuiInputTextFlags field_flag = is_admin ? 0 : ImGuiInputTextFlags_ReadOnly;
        // Losing admin rights ends add mode at once, so the editor falls back to the selected
        // project.
        if (!is_admin) p->is_adding_project = false;

        ImGui::SameLine(ImGui::GetContentRegionAvail().x - 120 * gui_scale);
        ImGui::Checkbox("  Admin Mode", &p->admin_mode);
        gui_admin_mark("projects/admin-mode");
        kiv_gui_admin_tooltip(
            "Admin mode allows users with Admin permissions to add projects, edit projects and edit "
            "branches.");
        Array<Kiv_Project> &projects = client->project_db.projects;
        Kiv_Project *selected = p->selected_project_id != 0 && p->selected_project_id <= projects.size()
                                    ? &projects[p->selected_project_id - 1]
                                    : nullptr;
        if (ImGui::BeginTable("##projects", 2, ImGuiTableFlags_Resizable)) {
            ImGui::TableSetupColumn("##sidebar", ImGuiTableColumnFlags_WidthFixed, 150 * gui_scale);
            ImGui::TableSetupColumn("##project-content", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted("Projects");
            ImGui::Spacing();
            // In Admin Mode the list leaves room for the button under it: with 600 available and a
            // padded frame height of 30 it gets 570. A height of 0 makes the child fill all the
            // space that is left.
            f32 list_height = p->admin_mode ? ImGui::GetContentRegionAvail().y - gui_frame_height_padded : 0;
            if (ImGui::BeginChild("project-list", ImVec2(0, list_height))) {
                u32 ws_project = client->workspace ? client->workspace->project_id : 0;
                for (Kiv_Project &project : projects) {
                    ImGui::PushID((int)project.data.id);
                    bool current = project.data.id == ws_project;
                    bool dim = project.data.state == Kiv_Project_State::INACTIVE;
                    if (current) ImGui::PushStyleColor(ImGuiCol_Text, KIV_GUI_CURRENT_COLOR);
                    if (dim) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.5f);
                    ImGui::Dummy(ImVec2(5 * gui_scale, 0));
                    ImGui::SameLine();
                    // Only the id changes here; the working copy follows when project_editor
                    // notices the difference. Add mode is not left by a click in the list.
                    if (ImGui::Selectable(project.data.name.c_str(), project.data.id == p->selected_project_id))
                        p->selected_project_id = project.data.id;
                    if (dim) ImGui::PopStyleVar();
                    if (current) ImGui::PopStyleColor();
                    ImGui::Spacing();
                    ImGui::PopID();
                }
            }
            // EndChild is due whatever BeginChild returned, unlike EndTable and EndCombo, which
            // are called only after a true result.
            ImGui::EndChild();
            if (p->admin_mode) {
                if (p->is_adding_project) {
                    if (ImGui::Button("Cancel", ImVec2(-FLT_MIN, 0))) p->is_adding_project = false;
                } else {
                    ImGui::BeginDisabled(!is_admin);
                    if (ImGui::Button("Add Project", ImVec2(-FLT_MIN, 0))) {
                        // The fresh copy has id 0 and the branch selection is cleared, but the
                        // selected project is kept, so Cancel leads back to it.
                        p->is_adding_project = true;
                        p->selected_branch_id = 0;
                        p->project = Kiv_Project_Data{};
                    }
                    ImGui::EndDisabled();
                    if (!is_admin)
                        kiv_gui_admin_tooltip(connected ? "To make changes you need to be an Admin."
                                                        : "To make changes you need to be an Admin connected to the "
                                                          "server.");
                }
            }
            ImGui::TableNextColumn();
            // The selection may have changed in the list.
            selected = p->selected_project_id != 0 && p->selected_project_id <= projects.size()
                           ? &projects[p->selected_project_id - 1]
                           : nullptr;
            if (selected || p->is_adding_project) {
                // Runs before the branch section because loading another project clears the branch
                // selection that section works with.
                if (p->admin_mode) project_editor(client, p, selected, connected, is_admin, field_flag);
                if (p->is_adding_project)
                    ImGui::TextUnformatted("No project selected.");
                else
                    kiv_gui_branch_section(client, p, selected, connected, is_admin);
            }
            ImGui::EndTable();
        }
        gui_text_capture_stop();
    }
    // End has to match Begin even when Begin returned false, so it stands outside the visible
    // block.
    ImGui::End();
    // Must stay last: it deletes the panel that `p` points to.
    if (!open) kiv_gui_projects_panel_close();
}
