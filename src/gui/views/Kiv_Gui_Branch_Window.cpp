/*
 * Runs the dialog that creates a branch from a changelist. Opening first asks
 * kiv_branch_window_refusal whether the ids name a committed changelist, then focuses a window
 * with the same client session, project, branch and changelist, or creates one and hooks up its
 * render and close functions. Each rendered frame finds the client again by session id, edits the
 * name and state kept in the window record, and lets kiv_branch_window_check decide whether the
 * buttons work. A click stores the request id in the record, and once that request is no longer
 * awaited the window closes itself.
 */
#include "gui/views/Kiv_Gui_Branch_Window.h"

#include <imgui.h>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "gui/views/Kiv_Gui_View_Links.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"

using Window = Kiv_Gui_Branch_Window;

// Tests run from the outside in, project, then branch, then changelist, because each later message
// prints names found by the earlier steps. An empty string means the changelist is committed.
std::string kiv_branch_window_refusal(Kiv_Client *client, u32 project_id, u32 branch_id, u32 cl_id) {
    Array<Kiv_Project> &projects = client->project_db.projects;
    // Ids count from 1, so id 3 is projects[2]. Id 0 has to be refused here because 0 - 1 would
    // wrap around to a huge index.
    if (project_id < 1 || project_id > projects.size())
        return sprint("Cannot create a branch from unknown project id %", project_id);
    Kiv_Project *project = &projects[project_id - 1];
    Array<Kiv_Branch> &branches = project->branch_db.branches;
    if (branch_id < 1 || branch_id > branches.size())
        return sprint("Cannot create a branch from unknown branch id % from project %", branch_id, project->data.name);
    const std::string &branch = branches[branch_id - 1].data.name;
    Kiv_Changelist *cl = kiv_project_get_cl(project, cl_id);
    if (!cl)
        return sprint("Cannot create a branch from unknown changelist id % from {%:%}", cl_id, project->data.name,
                      branch);
    if (cl->state == Kiv_Changelist_State::COMMITTED) return {};
    std::string id(kiv_cl_id_tprint(cl_id));
    if (cl->state == Kiv_Changelist_State::COMMITTED_LATER)
        return sprint(
            "Cannot create a branch from {%:%:%} since this changelist was committed later. If you're looking "
            "for the id it was committed in it was %",
            project->data.name, branch, id, kiv_cl_id_tprint(cl->linked_id));
    return sprint("Cannot create a branch from {%:%:%} since the changelist wasn't committed", project->data.name,
                  branch, id);
}

// An empty name is not reported as taken, yet it still disables the buttons. A non-zero request id
// disables them too, so a second click cannot send another request while the first is awaited.
Kiv_Branch_Window_Check kiv_branch_window_check(Kiv_Project *project, std::string_view name, u64 request_id) {
    Kiv_Branch_Window_Check c;
    c.name_taken = !name.empty() && kiv_project_get_branch(project, name) != nullptr;
    c.buttons_disabled = c.name_taken || name.empty() || request_id != 0;
    return c;
}

void kiv_gui_branch_window_open(Kiv_Client *client, u32 project_id, u32 branch_id, u32 cl_id) {
    if (!client || !app->gui || !app->gui->main_window) return;
    std::string refusal = kiv_branch_window_refusal(client, project_id, branch_id, cl_id);
    if (!refusal.empty()) {
        log_error("%", refusal);
        return;
    }
    // The refusal test has already range-checked both ids, so they index the arrays directly from
    // here on.
    Kiv_Project *project = &client->project_db.projects[project_id - 1];
    const std::string &branch = project->branch_db.branches[branch_id - 1].data.name;
    Kiv_Gui_Main_Window *main = app->gui->main_window;
    for (Bucket_Locator id : main->window_ids) {
        Kiv_Entity *e = kiv_entity_manager_find(&app->entity_manager, id);
        // The main window's list holds windows of several types, so the type must match before the
        // cast below.
        if (!e || e->type != kiv_entity_type<Window>()) continue;
        Window *w = reinterpret_cast<Window *>(e);
        if (w->project_id == project_id && w->branch_id == branch_id && w->cl_id == cl_id &&
            w->client_window.client_session_id == client->session_id) {
            // Focusing needs a current ImGui context. Without one the call still returns here, so
            // no duplicate window is made.
            if (ImGui::GetCurrentContext()) ImGui::SetWindowFocus(w->client_window.window.title.c_str());
            return;
        }
    }
    // ImGui does not display what follows "##" but hashes it into the window's identity, so two
    // clients showing the same changelist get separate windows.
    std::string_view title =
        tprint("Branch From {%:%:%}##%", project->data.name, branch, kiv_cl_id_tprint(cl_id), client->session_id);
    Window *w = kiv_window_create<Window>(main, title, false, client->session_id);
    w->project_id = project_id;
    w->branch_id = branch_id;
    w->cl_id = cl_id;
    w->client_window.window.render = kiv_gui_branch_window_render;
    w->client_window.window.close = kiv_gui_branch_window_close;
}

static const char *state_names[] = {"Active", "Inactive", "Deleted"};

void kiv_gui_branch_window_render(Kiv_Window *window) {
    Window *w = reinterpret_cast<Window *>(window);
    // The record keeps a session id, not a client pointer, so a client that has gone away is
    // noticed here and the window closes.
    Kiv_Client *client = app->gui ? kiv_gui_find_client(app->gui, w->client_window.client_session_id) : nullptr;
    if (!client || w->project_id < 1 || w->project_id > client->project_db.projects.size()) {
        kiv_gui_branch_window_close(window);
        return;
    }
    Kiv_Project *project = &client->project_db.projects[w->project_id - 1];
    bool open = true;
    gui_next_window_inside(window->title.c_str(), ImVec2(500 * gui_scale, 400 * gui_scale), ImGuiCond_Once);
    if (ImGui::Begin(window->title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
        gui_text_capture_start();
        // The form layout is shared by the whole GUI. It is put back before the block ends, or
        // later forms would inherit these widths.
        Kiv_Gui_Form_Layout saved = gui_form_layout;
        gui_form_layout.label_width = 150 * gui_scale;
        gui_form_layout.input_width = ImGui::GetContentRegionAvail().x - gui_form_layout.label_width;
        // One buffer serves every branch window, because it is refilled from the window's own name
        // each frame. It holds 127 characters and the terminator.
        static char buffer[128];
        ImGui::TextUnformatted("Name");
        ImGui::SameLine(gui_form_layout.label_width);
        size_t n = std::min(w->branch_name.size(), sizeof buffer - 1);
        memcpy(buffer, w->branch_name.data(), n);
        buffer[n] = 0;
        ImGui::SetNextItemWidth(gui_form_layout.input_width);
        if (ImGui::InputTextWithHint("##branch-name", "", buffer, sizeof buffer)) w->branch_name = buffer;
        ImGui::TextUnformatted("State");
        ImGui::SameLine(gui_form_layout.label_width);
        ImGui::SetNextItemWidth(gui_form_layout.input_width);
        if (ImGui::BeginCombo("##branch-state", state_names[(u8)w->branch_state])) {
            if (ImGui::Selectable("Active", w->branch_state == Kiv_Branch_State::ACTIVE))
                w->branch_state = Kiv_Branch_State::ACTIVE;
            if (ImGui::Selectable("Inactive", w->branch_state == Kiv_Branch_State::INACTIVE))
                w->branch_state = Kiv_Branch_State::INACTIVE;
            ImGui::EndCombo();
        }
        // Checked after the input field, so the message and the buttons already follow the text
        // typed in this frame.
        Kiv_Branch_Window_Check check = kiv_branch_window_check(project, w->branch_name, w->request_id);
        if (check.name_taken)
            ImGui::TextColored(KIV_GUI_ERROR_COLOR, "There is already a Branch with that name");
        else
            ImGui::NewLine();
        ImGui::BeginDisabled(check.buttons_disabled);
        bool only = ImGui::Button("Branch Only");
        ImGui::SameLine();
        bool and_switch = ImGui::Button("Branch And Switch");
        ImGui::EndDisabled();
        if (only || and_switch)
            w->request_id =
                kiv_client_add_branch(client, project->data.id, w->branch_name, w->cl_id, w->branch_state, and_switch);
        gui_form_layout = saved;
        gui_text_capture_stop();
    }
    ImGui::End();
    // Runs outside the Begin block, so a collapsed or clipped window closes as well. If no request
    // id came back from the click, the window stays open.
    if (w->request_id != 0 && !kiv_gui_request_awaited(client, w->request_id)) {
        w->request_id = 0;
        open = false;
    }
    // Closing comes last, after End, because it destroys the window that the code above still
    // reads.
    if (!open) kiv_gui_branch_window_close(window);
}

void kiv_gui_branch_window_close(Kiv_Window *window) {
    if (app->gui && app->gui->main_window) kiv_window_destroy(app->gui->main_window, window);
}
