/*
 * Runs one modal that tags a changelist, redrawn each frame from a single global record. Opening
 * it stores the target there and leaves a request with the main window. The drawing function then
 * finds the project, edits the text in place, looks up which changelist already has the name, and
 * asks a decision function for message, button label and permission. Confirming only queues the
 * work on the client.
 */
#include "gui/Kiv_Gui_Add_Tag_Popup.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <cstring>

#include "Utf8/Unicode_Case_Unique.h"
#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Main_Window.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Tag_Db.h"

Kiv_Gui_Add_Tag_Popup gui_add_tag_popup;

void kiv_gui_add_tag_popup_open(u32 project_id, u32 cl_id) {
    Kiv_Gui_Add_Tag_Popup &p = gui_add_tag_popup;
    p.project_id = project_id;
    p.cl_id = cl_id;
    if (p.tag_name.empty()) p.tag_name.assign((size_t)KIV_GUI_TAG_NAME_CAPACITY, '\0');
    // The text must equal the title given to BeginPopupModal below, since the library matches a
    // popup by that string.
    if (app && app->gui && app->gui->main_window) app->gui->main_window->request_open_popup = "Add Tag";
}

s32 kiv_gui_add_tag_existing_cl(const Kiv_Project &project, std::string_view text) {
    std::string_view norm = utf8_to_lower_unique(text);
    for (const Kiv_Tag &tag : project.tag_db.tags) {
        if (tag.name_norm == norm) return (s32)tag.cl_id;
    }
    return 0;
}

Kiv_Gui_Add_Tag_Decision kiv_gui_add_tag_decide(std::string_view text, u32 cl_id, s32 existing_cl_id) {
    Kiv_Gui_Add_Tag_Decision d;
    // Set before the early returns, so the label follows the lookup even while the text is
    // refused. For target 15, a tag found on 12 gives an allowed move, one found on 15 gives a
    // plain message and no permission, and 0 gives an allowed add.
    d.is_move = existing_cl_id != 0;
    if (text.empty()) return d;
    if (!kiv_tag_name_is_valid(text)) {
        d.message =
            "Invalid tag. Tags cannot be valid changelist ids (i.e. cannot be head, latest, current, a number nor "
            "start with *).";
        d.is_error = true;
        return d;
    }
    if (existing_cl_id != 0 && (u32)existing_cl_id == cl_id) {
        d.message = sprint("Changelist % already has this tag.", kiv_cl_id_tprint(cl_id));
        return d;
    }
    if (existing_cl_id != 0)
        d.message =
            sprint("Tag already exists on changelist %. Want to move it?", kiv_cl_id_tprint((u32)existing_cl_id));
    d.allowed = true;
    return d;
}

// Every way out of the modal but its close button forgets what it was for.
static void close_add_tag() {
    gui_add_tag_popup = Kiv_Gui_Add_Tag_Popup{};
    ImGui::CloseCurrentPopup();
}

void kiv_gui_add_tag_popup() {
    Kiv_Client *client = kiv_gui_current_client(app->gui);
    if (!client) return;
    Kiv_Gui_Add_Tag_Popup &p = gui_add_tag_popup;
    ImGui::SetNextWindowSize(ImVec2(450 * gui_scale, 0));
    bool open = true;
    if (!ImGui::BeginPopupModal("Add Tag", &open, ImGuiWindowFlags_NoSavedSettings)) return;
    gui_text_capture_start();
    Kiv_Project *project = p.project_id >= 1 && p.project_id <= client->project_db.projects.size()
                               ? &client->project_db.projects[p.project_id - 1]
                               : nullptr;
    if (!project) {
        // This early way out still owes the capture stop and EndPopup, as the popup has already
        // begun.
        close_add_tag();
        gui_text_capture_stop();
        ImGui::EndPopup();
        return;
    }
    // A changelist that is gone closes the modal; this frame still draws.
    if (p.cl_id == 0 || p.cl_id > project->cl_db.cl_entries.size()) close_add_tag();
    // The reset just above also empties the buffer, and the input field needs room for at least a
    // terminating zero.
    if (p.tag_name.empty()) p.tag_name.assign((size_t)KIV_GUI_TAG_NAME_CAPACITY, '\0');

    ImGui::TextUnformatted("Tag Name");
    ImGui::SameLine(130 * gui_scale);
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    bool changed = ImGui::InputText("##tag-name", p.tag_name.data(), p.tag_name.size());
    // The buffer keeps its full length, so the name ends at the first zero: typing v2 gives a view
    // of two characters.
    std::string_view text(p.tag_name.data(), strnlen(p.tag_name.data(), p.tag_name.size()));
    if (changed && !text.empty()) p.existing_cl_id = kiv_gui_add_tag_existing_cl(*project, text);

    Kiv_Gui_Add_Tag_Decision d = kiv_gui_add_tag_decide(text, p.cl_id, p.existing_cl_id);
    if (d.is_error) ImGui::PushStyleColor(ImGuiCol_Text, KIV_GUI_ERROR_COLOR);
    ImGui::TextWrapped("%s", d.message.c_str());
    if (d.is_error) ImGui::PopStyleColor();

    bool focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
    bool cancel = ImGui::Button("Cancel") || (focused && gui_key_pressed(GLFW_KEY_ESCAPE, false));
    ImGui::SameLine();
    ImGui::BeginDisabled(!d.allowed);
    bool confirm = ImGui::Button(d.is_move ? "Move" : "Add");
    ImGui::EndDisabled();
    // The keys bypass the disabled button, so they need their own permission test.
    if (d.allowed && focused && (gui_key_pressed(GLFW_KEY_ENTER, false) || gui_key_pressed(GLFW_KEY_KP_ENTER, false)))
        confirm = true;
    if (cancel) {
        close_add_tag();
    } else if (confirm && d.allowed) {
        // The text points into the popup's buffer, so it has to be queued before the reset
        // releases that memory.
        kiv_client_queue_tag_add(client, project->data.name, p.cl_id, text, d.is_move);
        close_add_tag();
    }
    gui_text_capture_stop();
    ImGui::EndPopup();
}
