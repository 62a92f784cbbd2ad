/*
 * Resolves a typed reference to a changelist and shows the modal that asks for it. While the modal
 * is up, the text is resolved again in each frame, and the result alone decides whether the button
 * and the Enter key may open anything. The opening itself goes through a view hook, and each way
 * of closing handled here clears the typed text.
 */
#include "gui/Kiv_Gui_Go_To_Popup.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Utf8/Unicode_Case_Unique.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Hooks.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "gui/platform/Kiv_Gui_Test_Switches.h"
#include "repo/Kiv_Cl_Expression.h"

// Expressions are tried before tags, so a tag whose name also resolves as an expression is not
// reached.
Kiv_Gui_Go_To_Target kiv_gui_go_to_resolve(Kiv_Client *client, std::string_view text) {
    Kiv_Gui_Go_To_Target target;
    Kiv_Workspace *ws = client->workspace;
    if (!ws) return target;
    Kiv_Client_Branch place = kiv_client_get_branch(client);
    Kiv_Project *project = place.project ? place.project : kiv_client_get_project(client);
    // Without a project only the forms that need none can name a changelist, and none exists to check.
    if (!project) return target;
    // The call takes a branch object rather than a pointer, so an empty one is passed while no
    // branch is chosen.
    Kiv_Branch none{};
    u64 shelf = kiv_string_to_shelf_id(project, place.branch ? *place.branch : none, ws->current_cl_id, text, true);
    // The low 32 bits hold the changelist and the high 32 bits the revision: 0x200000572 is
    // changelist 1394, revision 2.
    target.cl_id = (u32)shelf;
    target.revision = (u32)(shelf >> 32);
    if (target.cl_id != 0 || text.empty()) return target;
    std::string_view norm = utf8_to_lower_unique(text);
    for (const Kiv_Tag &tag : project->tag_db.tags) {
        // The typed text is lowered to meet name_norm, and a tag without a changelist is passed
        // over so that the search goes on.
        if (tag.name_norm == norm && tag.cl_id != 0) {
            target.cl_id = tag.cl_id;
            break;
        }
    }
    return target;
}

// Keeps the text from frame to frame; it has room for 31 bytes and the zero.
static char go_to_text[32];

void kiv_gui_go_to_changelist_popup(Kiv_Client *client) {
    const ImGuiIO &io = ImGui::GetIO();
    if (gui_key_released(GLFW_KEY_G) && io.KeyCtrl) ImGui::OpenPopup("Go To...");

    ImVec4 background = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
    // Made fully opaque, so the views behind do not show through the modal.
    background.w = 1.0f;
    ImGui::PushStyleColor(ImGuiCol_PopupBg, background);
    ImGui::SetNextWindowSize(ImVec2(340 * gui_scale, 0));
    if (!ImGui::BeginPopupModal("Go To...", nullptr,
                                ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse)) {
        // The colour was pushed before the popup was known to be open, so this early exit has to
        // pop it too.
        ImGui::PopStyleColor();
        return;
    }
    gui_text_capture_start();
    bool focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
    ImGui::TextUnformatted("Changelist Id");
    ImGui::SameLine(170 * gui_scale);
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    // The user types at once, and a click elsewhere in the modal keeps its own focus.
    if (focused && !ImGui::IsAnyItemActive() && !ImGui::IsMouseClicked(ImGuiMouseButton_Left))
        ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##go-to-changelist", go_to_text, sizeof go_to_text);
    if (ImGui::IsItemActivated()) gui_test_trace("go to: typing");
    if (gui_item_hovered_for_tooltip()) {
        gui_set_tooltip(
            "Examples:\n  head    -> latest committed cl in branch\n  current -> cl we're currently on\n"
            "  1.394   -> cl 1394\n  13_9.4  -> cl 1394\n  *203    -> latest cl that ends in 203\n"
            "  v0.3    -> cl with tag v0.3\n");
    }
    ImGui::Dummy(ImVec2(0, gui_text_line_height));
    bool cancel = ImGui::Button("Cancel");
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - ImGui::CalcTextSize("Open").x - 2 * gui_frame_padding.x);

    // Resolved after the input field, so that an edit made in this frame already counts.
    Kiv_Gui_Go_To_Target target = kiv_gui_go_to_resolve(client, go_to_text);
    bool can_open = target.cl_id != 0;
    ImGui::BeginDisabled(!can_open);
    bool open = ImGui::Button("Open");
    ImGui::EndDisabled();
    // The keys bypass the disabled button and therefore need their own check of can_open.
    if (can_open && focused && (gui_key_released(GLFW_KEY_ENTER) || gui_key_released(GLFW_KEY_KP_ENTER))) open = true;
    if (open && can_open) {
        gui_test_trace("changelist window % revision %", target.cl_id, target.revision);
        if (gui_view_hooks.changelist_window_open)
            gui_view_hooks.changelist_window_open(client, target.cl_id, target.revision);
    }
    ImGui::Spacing();
    bool escape = focused && gui_key_pressed(GLFW_KEY_ESCAPE, false);
    if (cancel || (open && can_open) || escape) {
        // Cleared on closing, so the next use starts with an empty field.
        go_to_text[0] = 0;
        ImGui::CloseCurrentPopup();
    }
    gui_text_capture_stop();
    ImGui::EndPopup();
    ImGui::PopStyleColor();
}
