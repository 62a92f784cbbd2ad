/*
 * Draws the project combo box and reports what the user picked. The choice carries a pointer into
 * the client's own project array, to be used before that array changes, and an action code: 0 for
 * none, 1 to add, 2 to edit.
 */
#include "gui/Kiv_Gui_Project_Combo.h"

#include <imgui.h>

#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui_Elements.h"
#include "protocol/Kiv_Connection.h"

// The names stand in the order of the state values; a value of 3 or more gives an empty view.
std::string_view kiv_gui_state_name(u8 state) {
    static const std::string_view names[] = {"Active", "Inactive", "Deleted"};
    return state < 3 ? names[state] : std::string_view();
}

std::string kiv_gui_project_label(const Kiv_Project_Data &data) {
    if (data.state == Kiv_Project_State::ACTIVE) return data.name;
    return sprint("%0 [%]", data.name, kiv_gui_state_name((u8)data.state));
}

s32 kiv_gui_project_combo_action(u32 project_id, bool add_chosen, bool edit_chosen) {
    if (edit_chosen) return 2;
    // Id 0 means a project is being added, so the action is 1 without any click.
    if (add_chosen || project_id == 0) return 1;
    return 0;
}

Kiv_Gui_Project_Choice kiv_gui_project_combo(Kiv_Client *client, u32 project_id, bool allow_add_edit) {
    Array<Kiv_Project> &projects = client->project_db.projects;
    // Ids are positions counted from 1: id 3 is projects[2]. An id past the end gives null and an
    // empty preview.
    Kiv_Project *current = project_id != 0 && project_id <= projects.size() ? &projects[project_id - 1] : nullptr;
    Kiv_Gui_Project_Choice choice;
    choice.project = current;
    f32 w = ImGui::GetContentRegionAvail().x;
    ImGui::TextUnformatted("Project");
    ImGui::SameLine(150 * gui_scale);
    ImGui::SetNextItemWidth(w - 150 * gui_scale);
    std::string preview = project_id == 0 ? "Adding Project..." : current ? kiv_gui_project_label(current->data) : "";
    bool add = false, edit = false;
    if (ImGui::BeginCombo("##project-cb", preview.c_str())) {
        for (Kiv_Project &p : projects) {
            ImGui::PushID((int)p.data.id);
            if (ImGui::Selectable(kiv_gui_project_label(p.data).c_str(), p.data.id == project_id)) choice.project = &p;
            ImGui::PopID();
        }
        if (allow_add_edit) {
            ImGui::Separator();
            bool connected = client->connection && client->connection->state == Kiv_Connection_State::AUTHENTICATED;
            // Disabled rows can't be clicked, so add and edit stay false unless the connection is
            // authenticated.
            ImGui::BeginDisabled(!connected);
            add = ImGui::Selectable("Add Project...");
            edit = ImGui::Selectable("Edit Project...");
            ImGui::EndDisabled();
        }
        ImGui::EndCombo();
    }
    choice.action = kiv_gui_project_combo_action(project_id, add, edit);
    return choice;
}
