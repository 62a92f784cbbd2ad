// The project chooser that the integrity check and the tags panel share.
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/admin/Kiv_Gui_Admin_Common.h"
#include "gui/admin/Kiv_Gui_Projects_Model.h"
#include "gui/admin/Kiv_Gui_Projects_Window.h"

// Reports what was picked and changes no selection itself, so the caller has to store the result.
// The returned project points into the client's project list and must not be kept across a change
// to that list.
Kiv_Gui_Project_Choice kiv_gui_project_combo(Kiv_Client *client, u32 project_id, bool allow_add_edit) {
    Array<Kiv_Project> &projects = client->project_db.projects;
    // Ids are one more than the position: id 3 reads projects[2]. Id 0 stands for a project being
    // added, and an id past the end gives no project and a blank preview.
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
            // Keeps entries apart even if two labels are equal.
            ImGui::PushID((int)p.data.id);
            if (ImGui::Selectable(kiv_gui_project_label(p.data).c_str(), p.data.id == project_id)) choice.project = &p;
            ImGui::PopID();
        }
        if (allow_add_edit) {
            ImGui::Separator();
            bool connected = kiv_gui_admin_connected(client);
            // Disabled entries cannot be clicked, so without a connection neither action is
            // reported.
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
