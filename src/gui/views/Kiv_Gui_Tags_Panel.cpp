#include "gui/views/Kiv_Gui_Tags_Panel.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui_Elements.h"
#include "repo/Kiv_Ids.h"

u32 tags_panel_project_id = 0;
s64 tags_panel_selected_index = -1;

u32 kiv_tags_panel_default_project(u32 workspace_project_id, const Kiv_Project_Db &projects) {
    if (workspace_project_id != 0) return workspace_project_id;
    return projects.projects.empty() ? 0 : projects.projects.back().data.id;
}

// The project chooser: the client's projects by name.
static Kiv_Project *project_combo(Kiv_Client *client, u32 project_id) {
    Kiv_Project *chosen = kiv_client_get_project(client, project_id);
    ImGui::TextUnformatted("Project");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ImGui::BeginCombo("##project-cb", chosen ? chosen->data.name.c_str() : "")) {
        for (Kiv_Project &p : client->project_db.projects)
            if (ImGui::Selectable(p.data.name.c_str(), &p == chosen)) chosen = &p;
        ImGui::EndCombo();
    }
    return chosen;
}

void kiv_gui_tags_panel(Kiv_Client *client) {
    if (tags_panel_project_id == 0)
        tags_panel_project_id =
            kiv_tags_panel_default_project(client->workspace ? client->workspace->project_id : 0, client->project_db);
    // A floating panel is 500 x 250 each time it is shown again; a docked one is sized by its region.
    if (!(ImGui::GetCurrentWindow()->Flags & ImGuiWindowFlags_ChildWindow) && ImGui::IsWindowAppearing())
        ImGui::SetWindowSize(ImVec2(500, 250));
    Kiv_Project *project = project_combo(client, tags_panel_project_id);
    if (project && project->data.id != tags_panel_project_id) {
        tags_panel_project_id = project->data.id;
        tags_panel_selected_index = -1;
    }
    if (ImGui::BeginChild("tags", ImVec2(0, 0), false,
                          ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysVerticalScrollbar) &&
        project) {
        const Array<Kiv_Tag> &tags = project->tag_db.tags;
        bool open_menu = false;
        for (size_t i = 0; i < tags.size(); i++) {
            std::string label = sprint("% [cl:%]", tags[i].name, kiv_cl_id_tprint(tags[i].cl_id));
            ImGui::PushID((int)i);
            if (ImGui::Selectable(label.c_str(), (s64)i == tags_panel_selected_index)) tags_panel_selected_index = (s64)i;
            if (ImGui::IsItemHovered() && ImGui::IsMouseDown(1)) {
                tags_panel_selected_index = (s64)i;
                open_menu = true;
            }
            ImGui::PopID();
        }
        if (open_menu) ImGui::OpenPopup("##tag-context-menu");
    }
    ImGui::EndChild();
}
