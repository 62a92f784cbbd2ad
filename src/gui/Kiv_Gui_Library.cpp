/*
 * Draws the style editor, where colours are edited in place, and holds small helpers for labels
 * and colour fields. kiv_gui_style_editor_panel opens the panel through the layout, and
 * gui_style_render fills it with the shared palette, the current project's branch colours and a
 * list of the icons. ImGui's own style editor follows below. An edit is written straight into
 * gui_colors or the branch, with no separate step to apply it.
 */
#include "gui/Kiv_Gui_Library.h"

#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Layout.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "repo/Kiv_Branch.h"
#include "repo/Kiv_Project.h"
#include "workspace/Kiv_Workspace.h"

Kiv_Gui_Colors gui_colors;

// Passing both ends means the text needs no terminating zero, and a '%' in it is not read as a
// format.
void gui_label(std::string_view text) { ImGui::TextUnformatted(text.data(), text.data() + text.size()); }

f32 kiv_gui_get_auto_scale() { return gui_content_scale; }

// ImGui edits four floats while the colour is packed in 32 bits. It is written back only after an
// edit.
void render_edit_color(const char *label, u32 *color) {
    ImVec4 c = ImGui::ColorConvertU32ToFloat4(*color);
    if (ImGui::ColorEdit4(label, &c.x)) *color = ImGui::ColorConvertFloat4ToU32(c);
}

// A leaf header has nothing to fold, so its result is ignored and the rows below are drawn in any
// case.
static void header(const char *label) { ImGui::CollapsingHeader(label, ImGuiTreeNodeFlags_Leaf); }

// Without a GUI, a current client or a project, only the branch section is left out.
void gui_style_render(Kiv_Gui *gui) {
    header("Default Branch Colors");
    render_edit_color("Trunk", &gui_colors.trunk);
    for (int i = 0; i < 10; i++) render_edit_color(sprint("Branch %", i + 1).c_str(), &gui_colors.branches[i]);

    Kiv_Client *client = gui ? kiv_gui_current_client(gui) : nullptr;
    Kiv_Project *project = client ? kiv_client_get_project(client) : nullptr;
    if (project) {
        header("Current Branch Colors");
        for (Kiv_Branch &branch : project->branch_db.branches) {
            // The branch's address sets its field apart from others with the same label, such as a
            // branch named like a default colour above.
            ImGui::PushID(&branch);
            render_edit_color(std::string(branch.data.name).c_str(), &branch.data.color);
            ImGui::PopID();
        }
    }

    // These colours are stored as four floats and edited directly; the packed ones go through
    // render_edit_color.
    ImGui::ColorEdit4("Merged Text Color", &gui_colors.merged_text.x);
    ImGui::ColorEdit4("Unmerged Text Color", &gui_colors.unmerged_text.x);
    ImGui::ColorEdit4("Unmerged CL Id Text Color", &gui_colors.unmerged_cl_id_text.x);
    ImGui::ColorEdit4("Current CL Outline Color", &gui_colors.current_cl_outline.x);
    ImGui::ColorEdit4("Get Latest Behind", &gui_colors.get_latest_behind.x);
    ImGui::ColorEdit4("Get Latest Ahead", &gui_colors.get_latest_ahead.x);
    render_edit_color("Color User Flag None", &gui_colors.user_flag_none);
    render_edit_color("Color User Flag Running", &gui_colors.user_flag_running);
    render_edit_color("Color User Flag Success", &gui_colors.user_flag_success);
    render_edit_color("Color User Flag Failure", &gui_colors.user_flag_failure);
    // SliderScalar takes its bounds by pointer and reads them as the given data type, so they must
    // be u8 like the value.
    const u8 lowest = 0, highest = 255;
    ImGui::SliderScalar("Alpha User Flag Hovered", ImGuiDataType_U8, &gui_colors.alpha_user_flag_hovered, &lowest,
                        &highest);
    ImGui::SliderScalar("Alpha User Flag Pressed", ImGuiDataType_U8, &gui_colors.alpha_user_flag_pressed, &lowest,
                        &highest);

    header("Icons");
    // The label and icon are joined as adjacent string literals, so each icon macro must be a
    // literal.
    gui_label("Folder: " KIV_ICON_FOLDER);
    gui_label("Folder Open: " KIV_ICON_FOLDER_OPEN);
    gui_label("File Text: " KIV_ICON_FILE_TEXT);
    gui_label("File Binary: " KIV_ICON_FILE_BINARY);
    gui_label("Needs Resolving: " KIV_ICON_NEEDS_RESOLVING);
    gui_label("Resolved: " KIV_ICON_RESOLVED);
    gui_label("Lock Owner: " KIV_ICON_LOCK_OWNER);
    gui_label("Lock Remote: " KIV_ICON_LOCK_REMOTE);
    gui_label("Lock Not Wanted (unused): " KIV_ICON_LOCK_NOT_WANTED);
    gui_label("Lock Only Remote: " KIV_ICON_LOCK_ONLY_REMOTE);
    gui_label("Shelf Download: " KIV_ICON_SHELF_DOWNLOAD);
    gui_label("Merged: " KIV_ICON_MERGED);
    gui_label("Notifications: " KIV_ICON_NOTIFICATIONS);
    gui_label("No Commit: " KIV_ICON_NO_COMMIT);
    gui_label("Stable: " KIV_ICON_STABLE);
    gui_label("Unstable: " KIV_ICON_UNSTABLE);
}

void kiv_gui_style_editor_panel(Kiv_Gui *gui) {
    if (!gui->panels.style_editor_open) return;
    // The tab's or window's close button clears this local, which goes back to the panel's flag
    // after the end; the next frame then returns early.
    bool open = true;
    if (gui_panel_begin(&gui->layout, "Style Editor", &open)) {
        gui_style_render(gui);
        ImGui::Separator();
        ImGui::ShowStyleEditor(&ImGui::GetStyle());
    }
    gui_panel_end();
    gui->panels.style_editor_open = open;
}
