/*
 * Lists one project's tags under a project chooser and opens a menu on the tag under the right
 * mouse button. The chosen project and row live in two globals, so they outlast the frame; the row
 * is a position in the project's tag list, not a tag's id. Each frame settles the project first,
 * then draws the rows, then the menu for the selected row.
 */
#include "gui/views/Kiv_Gui_Tags_Panel.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Project_Combo.h"
#include "gui/views/Kiv_Gui_Tag_Context_Menu.h"
#include "repo/Kiv_Ids.h"

u32 tags_panel_project_id = 0;
s64 tags_panel_selected_index = -1;

u32 kiv_tags_panel_default_project(u32 workspace_project_id, const Kiv_Project_Db &projects) {
    // The workspace's id is returned without a look at the list. A result of 0, with no projects
    // yet, makes the panel ask again next frame.
    if (workspace_project_id != 0) return workspace_project_id;
    return projects.projects.empty() ? 0 : projects.projects.back().data.id;
}

void kiv_gui_tags_panel(Kiv_Client *client) {
    if (tags_panel_project_id == 0)
        tags_panel_project_id =
            kiv_tags_panel_default_project(client->workspace ? client->workspace->project_id : 0, client->project_db);
    // A floating panel is 500 x 250 each time it is shown again; a docked one is sized by its region.
    if (!(ImGui::GetCurrentWindow()->Flags & ImGuiWindowFlags_ChildWindow) && ImGui::IsWindowAppearing())
        ImGui::SetWindowSize(ImVec2(500, 250));
    Kiv_Project *project = kiv_gui_project_combo(client, tags_panel_project_id, false).project;
    if (project && project->data.id != tags_panel_project_id) {
        tags_panel_project_id = project->data.id;
        // A position means nothing in another project's list: row 2 there would be a different
        // tag.
        tags_panel_selected_index = -1;
    }
    if (ImGui::BeginChild("tags", ImVec2(0, 0), false,
                          ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysVerticalScrollbar) &&
        project) {
        const Array<Kiv_Tag> &tags = project->tag_db.tags;
        bool open_menu = false;
        for (size_t i = 0; i < tags.size(); i++) {
            std::string label = sprint("% [cl:%]", tags[i].name, kiv_cl_id_tprint(tags[i].cl_id));
            // Keeps rows with equal labels apart for ImGui.
            ImGui::PushID((int)i);
            if (ImGui::Selectable(label.c_str(), (s64)i == tags_panel_selected_index))
                tags_panel_selected_index = (s64)i;
            if (ImGui::IsItemHovered() && ImGui::IsMouseDown(1)) {
                tags_panel_selected_index = (s64)i;
                open_menu = true;
            }
            ImGui::PopID();
        }
        // Opened after the loop because the pushed row id would become part of the popup's id, and
        // the menu's BeginPopup, called outside it, would not match.
        if (open_menu) ImGui::OpenPopup("##tag-context-menu");
        // Drawn where it was opened: a popup belongs to its window.
        kiv_gui_tag_context_menu_render(client, project, tags_panel_selected_index);
    }
    // ImGui wants EndChild whatever BeginChild returned.
    ImGui::EndChild();
}
