/*
 * Draws the bar above the workspace views and starts the actions behind its buttons. The first
 * half decides without drawing: which changelist a get would lead to, whether the workspace is
 * behind or ahead of it, and what a typed path refers to. The second half turns these answers into
 * colours, disabled states and tooltips, and queues a get or selects a file when the user acts.
 * The chosen get type lives in the workspace and steers the target, the label and the queued call
 * alike.
 */
#include "gui/Kiv_Gui_Header_Bar.h"

#include <imgui.h>

#include "Platform/Platform_File.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Get.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Connection.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Hooks.h"
#include "gui/Kiv_Gui_Library.h"
#include "gui/Kiv_Gui_Main_Window.h"
#include "gui/Kiv_Gui_Shell.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "repo/Kiv_Ids.h"
#include "workspace/Kiv_Workspace_Ui.h"
#include "workspace/Kiv_Ws_Bases.h"
#include "workspace/Kiv_Ws_File_Tree.h"

// How many out-of-date files the get button's tooltip names of each kind.
static constexpr size_t GET_TOOLTIP_NAMES = 8;

// ---- Decisions ------------------------------------------------------------------

Kiv_Gui_Get_Target kiv_gui_get_target(const Kiv_Branch *branch, Kiv_Get_Type type, u32 current,
                                      const Kiv_Ws_Out_Of_Date &out_of_date) {
    Kiv_Gui_Get_Target t;
    if (!branch) return t;
    // For the latest changelist any difference counts as behind. A stable one is compared by
    // number, since a workspace may have passed it: with stable 40, being at 45 is ahead and at 30
    // is behind.
    if (type == Kiv_Get_Type::GET_LATEST) {
        t.target = branch->info.head_cl_id;
        t.behind = t.target != 0 && current != t.target;
    } else {
        t.target = branch->info.stable_head_cl_id;
        if (t.target != 0 && current != t.target) {
            t.ahead = current > t.target;
            t.behind = current < t.target;
        }
    }
    // Files out of date make the workspace behind even when its changelist is already the target.
    // Being ahead rules this out, so the two flags are never set together.
    if (t.target != 0 && !t.ahead && out_of_date.replaced + out_of_date.changed > 0) {
        t.behind = true;
        t.out_of_date = kiv_ws_out_of_date_note(out_of_date);
    }
    return t;
}

// Follows the links between committed changelists, because ids may have gaps. With 12 linked to 9
// and 9 to 7, a workspace at 7 is 2 behind, not 5. An id of 0 or one beyond the entries ends the
// walk.
s64 kiv_gui_count_behind(const Kiv_Changelist_Db &cl_db, u32 target, u32 current) {
    s64 count = 0;
    u32 id = target;
    while (id != 0 && id <= (u32)cl_db.cl_entries.size() && id > current) {
        count++;
        // Ids start at 1 and entries at index 0.
        u32 previous = cl_db.cl_entries[id - 1].prev_committed_cl_id;
        // A link to itself or to a later changelist could otherwise keep the loop running for
        // ever.
        if (previous >= id) break;  // a chain only goes back
        id = previous;
    }
    return count;
}

std::string kiv_gui_get_tooltip(const Kiv_Gui_Get_Target &t, Kiv_Get_Type type, const Kiv_Branch &branch,
                                const Kiv_Changelist_Db &cl_db, u32 current) {
    if (t.ahead)
        return sprint("Ahead of latest stable changelist (%)", kiv_cl_id_tprint(branch.info.stable_head_cl_id));
    if (!t.behind) return {};
    // At the target, only the files below make it behind.
    std::string text;
    if (current != t.target && type == Kiv_Get_Type::GET_STABLE)
        text = sprint("Latest stable changelist: %", kiv_cl_id_tprint(t.target));
    else if (current != t.target)
        text = sprint("Latest changelist: % (% behind)", kiv_cl_id_tprint(t.target),
                      kiv_gui_count_behind(cl_db, t.target, current));
    std::string note = t.out_of_date;
    if (!note.empty()) {
        // Drops the note's last character; the test for an empty note must come first, since
        // pop_back on an empty string is undefined.
        note.pop_back();
        if (!text.empty()) text += "\n";
        text += note;
    }
    return text;
}

std::string_view kiv_gui_get_type_label(Kiv_Get_Type type) {
    return type == Kiv_Get_Type::GET_STABLE ? "Get Stable" : "Get Latest";
}

static std::string_view get_type_tooltip(Kiv_Get_Type type) {
    return type == Kiv_Get_Type::GET_STABLE ? "Get the latest changelist committed marked as stable."
                                            : "Get the latest changelist committed.";
}

std::string kiv_gui_header_place_text(const Kiv_Project *project, const Kiv_Branch *branch) {
    if (!project) return "";
    if (!branch) return project->data.name;
    return sprint("%:%", project->data.name, branch->data.name);
}

Kiv_Gui_Path_Found kiv_gui_header_path_enter(Kiv_Workspace *ws, std::string_view text) {
    // Workspace paths use '/' on this system: no separator is turned around.
    Kiv_Gui_Path_Found r;
    // Text that does not begin with the workspace's path is discarded, and the field gets that
    // path back, cut to leave room for the zero byte.
    const std::string &root = ws->path;
    if (text.substr(0, root.size()) != root) {
        r.text = root.substr(0, (size_t)KIV_WORKSPACE_UI_PATH_BUFFER - 1);
        return r;
    }
    r.text = std::string(text);
    // The slash is added only while it still fits: after it, the text has at most the buffer's
    // size less one, which leaves the zero its place.
    if (r.text.back() != '/' && is_directory(r.text) && (s64)r.text.size() < KIV_WORKSPACE_UI_PATH_BUFFER - 1)
        r.text += '/';
    Kiv_Workspace_File *f = kiv_workspace_get_with_relative_path(ws, std::string_view(r.text).substr(root.size()));
    // An entry whose parent cannot be looked up is not handed out; the caller then updates the
    // field's text but selects nothing.
    if (f && kiv_ws_file_get(ws, f->parent)) r.file = f;
    return r;
}

// ---- In the frame ---------------------------------------------------------------

void kiv_gui_header_start_get(Kiv_Client *c, Kiv_Get_Type type, const Kiv_Client_Branch &place) {
    // Both pointers must be set. The get button ensures a branch, as it is enabled only with a
    // nonzero target, which kiv_gui_get_target never gives without one.
    const u32 project_id = place.project->data.id, branch_id = place.branch->data.id;
    if (type == Kiv_Get_Type::GET_LATEST) {
        kiv_client_queue_get(c, project_id, branch_id, 0u);
    } else if (place.branch->info.stable_head_cl_id == 0) {
        // Passing this 0 on would queue the very same call as Get Latest, so a branch without a
        // stable changelist ends here with a log line.
        log_info("%:% does not have any stable changelist", place.project->data.name, place.branch->data.name);
    } else {
        kiv_client_queue_get(c, project_id, branch_id, place.branch->info.stable_head_cl_id);
    }
}

static void path_field(Kiv_Client *c) {
    Kiv_Workspace *ws = c->workspace;
    // The view state is made on first use, before its path buffer is handed to the input field.
    if (!ws->ui) kiv_workspace_ui_create(ws);
    Kiv_Workspace_Ui *ui = ws->ui;
    // A tiny negative width stretches the field to the right edge.
    ImGui::SetNextItemWidth(-FLT_MIN);
    bool entered = ImGui::InputText("##workspace-path", ui->workspace_path.data(), (size_t)KIV_WORKSPACE_UI_PATH_BUFFER,
                                    ImGuiInputTextFlags_EnterReturnsTrue);
    // With EnterReturnsTrue the field answers true only on Enter, so a half-typed path is not
    // looked up.
    if (!entered) return;
    Kiv_Gui_Path_Found found = kiv_gui_header_path_enter(ws, std::string_view(ui->workspace_path.data()));
    // Written back even when no file was found, so the field shows the added slash or the restored
    // workspace path.
    kiv_workspace_ui_set_path(ws, found.text);
    if (found.file) {
        kiv_workspace_select(ws, found.file, KIV_SELECT_REPLACE, 0);
        kiv_workspace_ui_set_scroll_to(ws, found.file);
    }
}

void kiv_gui_header_bar(Kiv_Gui *gui, Kiv_Client *c) {
    Kiv_Workspace *ws = c->workspace;
    Kiv_Client_Branch place = kiv_client_get_branch(c);
    bool idle = c->ws.state == Kiv_Client_State::IDLE;
    Kiv_Connection_State state = c->connection->state;

    // This padding stays in force until after the branch button, so the buttons up to there share
    // one height.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(15 * gui_scale, 4 * gui_scale));
    ImGui::SetCursorPosX(8 * gui_scale);
    Kiv_Gui_Get_Target target = kiv_gui_get_target(place.branch, ws->get_type, ws->current_cl_id,
                                                   kiv_ws_out_of_date_kept(&c->ws, GET_TOOLTIP_NAMES));
    // A get needs a known target, a client that is not busy and an authenticated connection. The
    // colour below does not depend on the last two, so a workspace that is behind shows it while
    // offline too.
    bool can_get = target.target != 0 && idle && state == Kiv_Connection_State::AUTHENTICATED;
    ImGui::BeginDisabled(!can_get);
    // Either flag implies a branch, because without one kiv_gui_get_target returns with both
    // false. The tooltip relies on this when it dereferences place.branch.
    bool coloured = target.behind || target.ahead;
    if (coloured)
        ImGui::PushStyleColor(ImGuiCol_Text,
                              target.behind ? gui_colors.get_latest_behind : gui_colors.get_latest_ahead);
    std::string label = sprint("%##get", kiv_gui_get_type_label(ws->get_type));
    if (ImGui::Button(label.c_str())) kiv_gui_header_start_get(c, ws->get_type, place);
    if (coloured) ImGui::PopStyleColor();
    ImGui::EndDisabled();
    // Counted only while the tooltip shows.
    if (coloured && gui_item_hovered_for_tooltip())
        gui_set_tooltip(
            kiv_gui_get_tooltip(target, ws->get_type, *place.branch, place.project->cl_db, ws->current_cl_id));

    // Without horizontal spacing the arrow touches the get button and the two look like one
    // control. It is popped before the popup, whose items keep the normal spacing.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, gui_item_spacing.y));
    ImGui::SameLine();
    if (ImGui::ArrowButton("##get-latest-type", ImGuiDir_Down)) ImGui::OpenPopup("##choose-get-type");
    ImGui::PopStyleVar();
    if (ImGui::BeginPopup("##choose-get-type")) {
        for (Kiv_Get_Type type : {Kiv_Get_Type::GET_LATEST, Kiv_Get_Type::GET_STABLE}) {
            if (ImGui::MenuItem(std::string(kiv_gui_get_type_label(type)).c_str(), nullptr, ws->get_type == type)) {
                // Picking a type only stores it; nothing is fetched until the get button is
                // pressed.
                ws->get_type = type;
                (void)kiv_client_save_workspace(c);  // logged; the choice holds for this run
            }
            if (gui_item_hovered_for_tooltip()) gui_set_tooltip(get_type_tooltip(type));
        }
        ImGui::EndPopup();
    }

    ImGui::SameLine();
    bool has_projects = !c->project_db.projects.empty();
    ImGui::BeginDisabled(!idle || !has_projects);
    // Kept in a variable so that the colour's push and pop test the same value, even if the
    // button's action changes the branch in between.
    bool select = !place.branch;
    if (select && has_projects) ImGui::PushStyleColor(ImGuiCol_Text, gui_colors.get_latest_behind);
    if (ImGui::Button(select ? "Select Branch" : "Switch Branch")) {
        gui->projects_open = true;
        if (gui_view_hooks.projects_window_open) gui_view_hooks.projects_window_open(c);
    }
    if (select && has_projects) ImGui::PopStyleColor();
    ImGui::EndDisabled();
    ImGui::PopStyleVar();
    std::string place_text = kiv_gui_header_place_text(place.project, place.branch);
    if (!place_text.empty()) {
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(place_text.c_str());
        if (gui_item_hovered_for_tooltip())
            gui_set_tooltip(place.branch
                                ? tprint("Project %, branch %", place.project->data.name, place.branch->data.name)
                                : tprint("Project %: no branch chosen yet", place.project->data.name));
    }

    if (state == Kiv_Connection_State::DISCONNECTED) {
        const char *text = "Connect to Server";
        f32 w = ImGui::CalcTextSize(text).x + 2 * gui_frame_padding.x;
        // Places the button by its right edge, so its width has to be worked out from the text
        // before it is drawn.
        ImGui::SameLine(ImGui::GetContentRegionMax().x - 16 * gui_scale - w - gui_frame_padding.x);
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_PlotLinesHovered));
        if (ImGui::Button(text)) kiv_gui_connect_to_server(gui);
        ImGui::PopStyleColor();
    }
    path_field(c);
}

// Takes up the same height whether or not the bar is drawn, so what lies below does not jump when
// there is no client or a workspace is being created.
void kiv_gui_header_bar_frame(Kiv_Gui *gui, Kiv_Client *client, f32 height) {
    ImVec2 start = ImGui::GetCursorPos();
    if (client && !gui->is_creating_workspace) {
        ImGui::SetCursorPosY(start.y + gui_window_padding.y);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, gui_window_padding);
        ImGui::Indent(gui_window_padding.x);
        kiv_gui_header_bar(gui, client);
        ImGui::Unindent(gui_window_padding.x);
        ImGui::PopStyleVar();
    }
    // Going back to the start makes the reserved height count from there, whatever the bar itself
    // used.
    ImGui::SetCursorPos(start);
    ImGui::Dummy(ImVec2(0, height));
}
