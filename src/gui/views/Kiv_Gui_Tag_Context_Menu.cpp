/*
 * Draws the popup of one tag, whose single entry opens the tag's changelist through the link
 * table.
 */
#include "gui/views/Kiv_Gui_Tag_Context_Menu.h"

#include <imgui.h>

#include "gui/platform/Kiv_Gui_Compat.h"
#include "gui/views/Kiv_Gui_View_Links.h"

void kiv_gui_tag_context_menu_render(Kiv_Client *client, Kiv_Project *project, s64 tag_index) {
    // The index may be -1 or left over from a longer list; with three tags, 3 is refused.
    if (!project || tag_index < 0 || tag_index >= (s64)project->tag_db.tags.size()) return;
    if (!ImGui::BeginPopup("##tag-context-menu")) return;
    gui_text_capture_start();
    if (kiv_gui_menu_item("Open Changelist In New Window")) {
        if (gui_view_links.open_changelist_window)
            gui_view_links.open_changelist_window(client, project->tag_db.tags[(size_t)tag_index].cl_id, 0);
        ImGui::CloseCurrentPopup();
    }
    gui_text_capture_stop();
    ImGui::EndPopup();
}
