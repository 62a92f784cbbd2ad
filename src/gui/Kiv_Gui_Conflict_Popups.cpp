/*
 * Shows two modals for conflict resolution and turns clicks into states on the client; acting on
 * an answer is left to whoever reads those states. One asks before settled conflicts are
 * overridden, the other follows a running merge tool and asks whether to keep its result. Both
 * look at the client's record on each frame they are open, offer buttons only while it is in its
 * waiting state, and close once it has moved on.
 */
#include "gui/Kiv_Gui_Conflict_Popups.h"

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Library.h"
#include "gui/Kiv_Gui_Main_Window.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "workspace/Kiv_Ws_File_Tree.h"

std::string kiv_gui_override_question(Kiv_Client *client) {
    const Kiv_Resolve_Permission &p = client->resolve_permission;
    Kiv_Project *project = kiv_client_get_project(client);
    Kiv_Workspace_File *file = nullptr;
    // Only a single file can be named, so the lookup is made just for a count of 1. Three
    // conflicts, or one whose file cannot be found, get the counted question.
    if (p.num_need_permission == 1 && project && client->workspace)
        file = kiv_workspace_get_with_asset_id(client->workspace, project, p.asset_id);
    if (file) {
        std::string_view how = p.asset_state == Kiv_Conflict_State::RESOLVED_OURS     ? "to 'Ours'"
                               : p.asset_state == Kiv_Conflict_State::RESOLVED_THEIRS ? "to 'Theirs'"
                                                                                      : "manually";
        return sprint("% has already been resolved %.\nAre you sure you continue?", kiv_ws_file_name(*file), how);
    }
    return sprint("You have % conflicts that have already been resolved.\nAre you sure you continue?",
                  p.num_need_permission);
}

std::string kiv_gui_merge_result_text(const Process_Result &r) {
    switch (r.type) {
        case Process_Result_Type::STILL_RUNNING: return "Waiting for merge app...";
        case Process_Result_Type::FAILED_TO_LAUNCH:
            return "Error: merge app failed to launch, please check logs for more information.";
        case Process_Result_Type::EXITED:
            // A nonzero exit code does not rule out accepting: code 1 leads to the same question
            // with a note that shows the 1.
            if (r.exit_code == 0) return "Do you wish to accept the merged file and mark the file as resolved?";
            return sprint(
                "Do you wish to accept the merged file and mark the file as resolved?\nPlease note that the merge "
                "app didn't exit cleanly (exit code: %)",
                r.exit_code);
        case Process_Result_Type::SIGNALED:
            return sprint("Error: Merge App seems to have crashed (exit code %).", r.signal);
        case Process_Result_Type::UNSTARTED: return "";
    }
    // Reached only by a value outside the enumerators handled above.
    return "";
}

void kiv_gui_client_open_popup(Kiv_Client *, std::string_view name) {
    // The name is copied, so the request does not depend on how long the caller's view stays
    // valid.
    if (app && app->gui && app->gui->main_window) app->gui->main_window->request_open_popup = std::string(name);
}

static void override_popup(Kiv_Client *client) {
    // The copy supplies the terminating zero the library needs and lives until the call ends. The
    // null argument leaves out the close box, so the modal cannot be dismissed that way without an
    // answer.
    if (!ImGui::BeginPopupModal(std::string(KIV_POPUP_OVERRIDE_RESOLVED).c_str(), nullptr,
                                ImGuiWindowFlags_AlwaysAutoResize))
        return;
    gui_text_capture_start();
    Kiv_Resolve_Permission &p = client->resolve_permission;
    if (p.state == Kiv_Resolve_Permission_State::ASKED) {
        gui_label(kiv_gui_override_question(client));
        if (ImGui::Button("Cancel")) p.state = Kiv_Resolve_Permission_State::REFUSED;
        ImGui::SameLine();
        if (ImGui::Button("Continue")) p.state = Kiv_Resolve_Permission_State::GRANTED;
    }
    // Tested after the buttons, so an answer closes the modal in the same frame; a state changed
    // elsewhere closes it too.
    if (p.state != Kiv_Resolve_Permission_State::ASKED) ImGui::CloseCurrentPopup();
    gui_text_capture_stop();
    ImGui::EndPopup();
}

static void accept_merge_popup(Kiv_Client *client) {
    if (!ImGui::BeginPopupModal(std::string(KIV_POPUP_ACCEPT_MERGE).c_str(), nullptr,
                                ImGuiWindowFlags_AlwaysAutoResize))
        return;
    gui_text_capture_start();
    Kiv_Merge_In_Progress &m = client->merge_in_progress;
    if (m.state != Kiv_Merge_State::RUNNING) {
        ImGui::CloseCurrentPopup();
    } else {
        Kiv_Project *project = kiv_client_get_project(client);
        Kiv_Workspace_File *file = project && client->workspace ? kiv_workspace_get_with_asset_id(
                                                                      client->workspace, project, m.conflict.asset_id)
                                                                : nullptr;
        // Polled on each frame of a running merge, so the first frame that finds the tool ended
        // swaps Cancel for the final choice.
        Process_Result result = process_poll(&m.process);
        // A merged file that went away can still be discarded, so the resolution can end.
        if (file) gui_label(kiv_gui_merge_result_text(result));
        if (file && result.type == Process_Result_Type::STILL_RUNNING) {
            if (ImGui::Button("Cancel")) {
                (void)process_kill(&m.process, false);  // a tool that already ended needs no ending
                // Cancelling leaves the same state as discarding, so a reader of it need not tell
                // the two apart.
                m.state = Kiv_Merge_State::REJECTED;
                ImGui::CloseCurrentPopup();
            }
        } else {
            if (ImGui::Button("Discard Merge")) {
                m.state = Kiv_Merge_State::REJECTED;
                ImGui::CloseCurrentPopup();
            }
            // The hover test concerns the item drawn last, so it has to stay ahead of Accept
            // Merge.
            if (gui_item_hovered_for_tooltip())
                gui_set_tooltip("Discarding the merge will discard any changes done in the merge app");
            if (file) {
                ImGui::SameLine();
                if (ImGui::Button("Accept Merge")) {
                    m.state = Kiv_Merge_State::ACCEPTED;
                    ImGui::CloseCurrentPopup();
                }
            }
        }
    }
    gui_text_capture_stop();
    ImGui::EndPopup();
}

void kiv_gui_resolve_manual_conflict_popup(Kiv_Client *client) {
    // The library needs an open modal submitted every frame, so both are called each time. One
    // that is not open returns before EndPopup, which is owed only after a true result.
    override_popup(client);
    accept_merge_popup(client);
}
