/*
 * Draws the log as a scrolling list above a text box, from a decoded copy that is kept between
 * frames. A frame first renews that copy if the client or the number of actions differs, then
 * draws the rows, then applies a click, and last writes the text of the selected action. The
 * selection is an index into the copy, so it is checked against the copy's size before use.
 */
#include "gui/admin/Kiv_Gui_Admin_Log_Panel.h"

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/admin/Kiv_Gui_Admin_Action_Text.h"
#include "gui/admin/Kiv_Gui_Admin_Common.h"
#include "gui/platform/Kiv_Gui_Compat.h"

Array<Kiv_Admin_Action> admin_log_actions;
s64 admin_log_selected_index = -1;
s64 admin_log_compare_index = -1;
// The client and number of actions the list was decoded from: an action
// that does not decode ends the list early, and must not make every frame
// decode again; another client's log of as many actions is another log.
static size_t admin_log_decoded_from = 0;
static s64 admin_log_decoded_session = -1;

// Works on admin_log_actions as last decoded, so index must be a row of that list. The compare
// index is searched for once per click here, not in every frame.
void kiv_gui_admin_log_click(s64 index) {
    if (index == admin_log_selected_index) {
        admin_log_selected_index = -1;
        admin_log_compare_index = -1;
        return;
    }
    admin_log_selected_index = index;
    admin_log_compare_index = kiv_gui_admin_action_compare_index(admin_log_actions, index);
}

void kiv_gui_admin_log_panel(Kiv_Client *client) {
    gui_next_window_inside("Admin Log", ImVec2(800, 600));
    bool open = true;
    if (ImGui::Begin("Admin Log", &open, ImGuiWindowFlags_NoCollapse)) {
        gui_text_capture_start();
        // The negative height leaves 300 pixels below the list for the text box.
        if (ImGui::BeginChild("actions", ImVec2(ImGui::GetContentRegionAvail().x, -300), false,
                              ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysVerticalScrollbar)) {
            size_t n = client->admin_log.index.size();
            if (n == 0) {
                ImGui::TextUnformatted("Admin Log is Empty");
            } else {
                if (admin_log_decoded_from != n || admin_log_decoded_session != client->session_id) {
                    // Indexes into another client's log mean nothing here, so the selection goes.
                    // When the same log grows at its end, they still name the same actions and the
                    // selection stays.
                    if (admin_log_decoded_session != client->session_id)
                        admin_log_selected_index = admin_log_compare_index = -1;
                    admin_log_actions = kiv_admin_log_create_actions_from_bytes(&client->admin_log);
                    admin_log_decoded_from = n;
                    admin_log_decoded_session = client->session_id;
                }
                if (admin_log_selected_index >= (s64)admin_log_actions.size()) admin_log_selected_index = -1;
                s64 clicked = -1;
                for (s64 i = (s64)admin_log_actions.size() - 1; i >= 0; i--) {
                    // Two actions can have the same label, from which ImGui derives a widget's
                    // identity; the pushed index keeps such rows apart.
                    ImGui::PushID((int)i);
                    std::string label(kiv_gui_admin_action_label_tprint(&client->user_db, &client->project_db,
                                                                        admin_log_actions[(size_t)i]));
                    if (ImGui::Selectable(label.c_str(), i == admin_log_selected_index)) clicked = i;
                    gui_admin_mark(tprint("admin-log/%", i));
                    ImGui::PopID();
                }
                // Applied after the loop, so the rows of one frame are all drawn against the same
                // selection.
                if (clicked >= 0) kiv_gui_admin_log_click(clicked);
            }
        }
        ImGui::EndChild();
        std::string text = "Select admin log entry";
        if (admin_log_selected_index >= 0 && admin_log_selected_index < (s64)admin_log_actions.size()) {
            text.clear();
            const Kiv_Admin_Action *compare =
                admin_log_compare_index >= 0 ? &admin_log_actions[(size_t)admin_log_compare_index] : nullptr;
            kiv_gui_write_admin_action_full_log(&client->user_db, admin_log_actions[(size_t)admin_log_selected_index],
                                                compare, &text);
        }
        // text is local and rebuilt every frame, which is enough because the box is read-only. The
        // size counts the closing zero byte.
        ImGui::InputTextMultiline("##action-data", text.data(), text.size() + 1, ImVec2(-FLT_MIN, -FLT_MIN),
                                  ImGuiInputTextFlags_ReadOnly);
        gui_text_capture_stop();
    }
    // ImGui wants End after Begin even when Begin returned false, hence its place outside the
    // block; EndChild above follows the same rule.
    ImGui::End();
    if (!open && app->gui) app->gui->panels.admin_log_open = false;
}
