/*
 * Draws each changelist section from one running y held in Changes_Frame. For every changelist,
 * kiv_changes_section_plan says whether the section is off screen, needs its header, or starts
 * part way down its rows; section_header and section_rows then draw that much and y moves on to
 * the next section. Headers only note hover and open changes in the frame. The panel acts on them
 * after the loop, setting the context menu requests in the workspace's ui and saving the
 * changelists once.
 */
#include "gui/views/Kiv_Gui_Changes_Panel.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <cmath>
#include <imgui.h>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Library.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "gui/views/Kiv_Gui_Ws_File.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Revision.h"
#include "workspace/Kiv_Workspace_Ui.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_Cl_Text.h"
#include "workspace/Kiv_Ws_File_Tree.h"

// Only the line feed is cut off, so a carriage return before it stays: "ab\r\nc" gives "ab\r".
std::string_view kiv_get_first_line_noalloc(std::string_view text) {
    size_t end = text.find('\n');
    return end == std::string_view::npos ? text : text.substr(0, end);
}

// ImGui shows only what stands before "##", so changelist 7 with the comment "Fix" yields
// "Fix##ws_cl_7" and reads "Fix".
Kiv_Gui_Ws_Cl_Label kiv_gui_ws_cl_get_comment_talloc(const Kiv_Workspace_Changelist &changelist, bool no_commit_mark) {
    Kiv_Ws_Cl_Comment_Line line = kiv_ws_cl_get_comment_one_line_talloc(changelist, true);
    return {tprint("%0%##ws_cl_%", no_commit_mark ? KIV_ICON_NO_COMMIT " " : "", line.text, changelist.id),
            line.continued};
}

Kiv_Ws_Cl_Shelf_State kiv_ws_cl_shelf_state(const Kiv_Workspace_Changelist &changelist, Kiv_Project *project) {
    Kiv_Ws_Cl_Shelf_State s;
    if (changelist.shelf_id.cl_id == 0 || !project) return s;
    s.cl = kiv_project_get_cl(project, changelist.shelf_id.cl_id);
    if (!s.cl) return s;
    // Relies on the order of the enum: COMMITTED and every state after it count as gone.
    s.gone = s.cl->state >= Kiv_Changelist_State::COMMITTED;
    // Revisions count from 1 up to num_revisions, so a shelf taken at revision 2 is outdated once
    // the changelist has 3.
    s.outdated = changelist.shelf_id.cl_revision < s.cl->num_revisions;
    return s;
}

std::string kiv_changes_header_tooltip_text(const Kiv_Workspace_Changelist &changelist, bool more_lines,
                                            const Kiv_Ws_Cl_Shelf_State &shelf, bool no_commit_in_comment) {
    std::string t;
    if (more_lines) t += changelist.comment + "\n\n";
    // A shelf can be both gone and outdated; only the first is told.
    if (shelf.gone)
        t += "Shelf no longer exists\n";
    else if (shelf.outdated)
        t += "Shelf outdated\n";
    if (no_commit_in_comment) t += "No commit: In comment\n";
    print_to(t, "Changes: %", (s64)changelist.files.size());
    return t;
}

// With a header of 20, rows of 10, y 0 and a view from 145 to 345, the header is out of view,
// first_row is floor(125 / 10) = 12 and rows_top is 20 + 120 = 140, so the row cut by the view's
// top edge is still drawn.
Kiv_Changes_Section_Plan kiv_changes_section_plan(f32 y, f32 view_top, f32 view_bottom, f32 header_height,
                                                  f32 row_height, bool open, s64 file_count) {
    Kiv_Changes_Section_Plan plan;
    f32 height = header_height + (open ? (f32)file_count * row_height : 0);
    if (y > view_bottom || y + height < view_top) {
        plan.skip = true;
        return plan;
    }
    // A closed section cannot get here: its height is the header alone, so the test above has
    // already skipped it.
    if (view_top > y + header_height) {
        plan.draw_header = false;
        plan.first_row = (s64)std::floor((view_top - (y + header_height)) / row_height);
        plan.rows_top = y + header_height + (f32)plan.first_row * row_height;
    }
    return plan;
}

// From 140 to 345 with rows of 10 this gives 20 + 2 = 22. One extra row covers the part row at the
// bottom edge, the other is spare.
s64 kiv_changes_rows_to_draw(f32 rows_top, f32 view_bottom, f32 row_height) {
    if (rows_top >= view_bottom) return 0;
    return (s64)std::floor((view_bottom - rows_top) / row_height) + 2;
}

// One frame's facts the sections share.
struct Changes_Frame {
    Kiv_Client *client = nullptr;
    Kiv_Project *project = nullptr;
    f32 y = 0;
    f32 view_bottom = 0;
    // The first header found under the mouse; it points into the workspace's own changelists.
    Kiv_Workspace_Changelist *hovered = nullptr;
    bool open_changed = false;
};

static void section_header(Changes_Frame *f, Kiv_Workspace_Changelist *cl, bool open,
                           const Kiv_Ws_Cl_Shelf_State &shelf) {
    Kiv_Workspace *workspace = f->client->workspace;
    // The changelist's own flag decides the state each frame, so ImGui's stored state cannot drift
    // from what gets saved.
    ImGui::SetNextItemOpen(open, ImGuiCond_Always);
    const std::string &keyword = app->preferences.no_commit;
    // An empty keyword must be ruled out first, since find would match it in every comment.
    bool in_comment = !keyword.empty() && cl->comment.find(keyword) != std::string::npos;
    Kiv_Gui_Ws_Cl_Label label = kiv_gui_ws_cl_get_comment_talloc(*cl, in_comment);
    bool not_default = cl->id != workspace->default_ws_cl_id;
    if (not_default) ImGui::PushStyleColor(ImGuiCol_Header, ImGui::GetStyleColorVec4(ImGuiCol_TitleBgActive));
    bool coloured = shelf.gone || shelf.outdated;
    if (coloured)
        ImGui::PushStyleColor(ImGuiCol_Text,
                              shelf.gone ? KIV_GUI_ERROR_COLOR : ImGui::GetStyleColorVec4(ImGuiCol_PlotLinesHovered));
    std::string text(label.text);
    bool is_open = ImGui::CollapsingHeader(text.c_str(), 0);
    cl->ui.is_open = is_open;
    // The colours come off in reverse order of pushing. The text colour goes first so that the
    // tooltip below is not drawn in it.
    if (coloured) ImGui::PopStyleColor();
    if (!f->hovered && ImGui::IsItemHovered()) {
        f->hovered = cl;
        if (ImGui::GetIO().KeyCtrl && gui_key_pressed(GLFW_KEY_A, true))
            for (Flat_Array_Locator id : cl->files)
                if (Kiv_Workspace_File *file = kiv_ws_file_get(workspace, id))
                    kiv_workspace_select(workspace, file, KIV_SELECT_ADD, 0);
    }
    if (gui_item_hovered_for_tooltip())
        gui_set_tooltip(kiv_changes_header_tooltip_text(*cl, label.more_lines, shelf, in_comment));
    if (is_open != open) f->open_changed = true;
    if (not_default) ImGui::PopStyleColor();
}

static void section_rows(Changes_Frame *f, Kiv_Workspace_Changelist *cl, s64 first,
                         const Kiv_Ws_Cl_Shelf_State &shelf) {
    Kiv_Workspace *workspace = f->client->workspace;
    Kiv_Changelist_Revision *revision = nullptr;
    Kiv_Changelist_Revision *latest = nullptr;
    if (shelf.cl) {
        revision = kiv_project_get_cl_revision(f->project, shelf.cl, cl->shelf_id.cl_revision);
        latest = kiv_project_get_cl_revision(f->project, shelf.cl, shelf.cl->num_revisions);
    }
    Kiv_Gui_Ws_File_Options options;
    options.show_relative_path = true;
    options.show_unchanged_in_grey = true;
    options.always_closed_folder_icon = true;
    options.rows = cl->files;
    options.anchor_from_previous_selection = true;
    options.shelf_id = cl->shelf_id;
    options.revision = revision;
    options.latest_revision = latest;
    options.ctrl_a_selects_changelist = true;
    options.ws_cl = cl;

    s64 count = (s64)cl->files.size();
    s64 n = kiv_changes_rows_to_draw(f->y, f->view_bottom, gui_row_height);
    s64 drawn = 0;
    s64 i = first;
    // Counts drawn rows apart from the index, because a locator that no longer resolves is passed
    // over without using up a row of the view.
    for (; i < count && drawn < n; i++) {
        Kiv_Workspace_File *file = kiv_ws_file_get(workspace, cl->files[(size_t)i]);
        if (!file) continue;
        ImGui::SetCursorPosY(f->y);
        options.row_index = i;
        kiv_gui_ws_file(file, f->client, options);
        f->y += gui_row_height;
        drawn++;
    }
    // Leaves room for the rows below the view, which keeps the scroll range and the next section's
    // place right.
    if (i < count) f->y += (f32)(count - i) * gui_row_height;
    ImGui::SetCursorPosY(f->y);
}

void kiv_gui_changes_panel(Kiv_Client *client) {
    Kiv_Workspace *workspace = client->workspace;
    Kiv_Workspace_Ui *ui = workspace ? workspace->ui : nullptr;
    if (!ui) return;
    Changes_Frame f;
    f.client = client;
    f.project = kiv_client_get_project(client);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, gui_row_item_spacing);
    ImGui::BeginChild("changes-panel-files", ImVec2(0, 0), false,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysHorizontalScrollbar);
    f32 height = ImGui::GetContentRegionAvail().y;
    f32 scroll = ImGui::GetScrollY();
    // Cursor positions in the child include the scrolled part, so the visible range is scroll to
    // scroll + height in the same units as y.
    f.view_bottom = scroll + height;
    f.y = ImGui::GetCursorPosY();
    // A collapsing header is one frame high in this style; rows follow it directly.
    f32 header_height = gui_frame_height;

    for (Kiv_Workspace_Changelist &cl : workspace->ws_changelists) {
        // Read before the header is drawn: a click on it changes the rows from the next frame on.
        bool open = cl.ui.is_open;
        Kiv_Changes_Section_Plan plan = kiv_changes_section_plan(f.y, scroll, f.view_bottom, header_height,
                                                                 gui_row_height, open, (s64)cl.files.size());
        if (plan.skip) {
            f.y += header_height + (open ? (f32)cl.files.size() * gui_row_height : 0);
            ImGui::SetCursorPosY(f.y);
            continue;
        }
        ImGui::PushID(cl.id);
        Kiv_Ws_Cl_Shelf_State shelf = kiv_ws_cl_shelf_state(cl, f.project);
        if (plan.draw_header) {
            ImGui::SetCursorPosY(f.y);
            section_header(&f, &cl, open, shelf);
            f.y += header_height;
            ImGui::SetCursorPosY(f.y);
        } else {
            f.y = plan.rows_top;
            ImGui::SetCursorPosY(f.y);
        }
        if (open) section_rows(&f, &cl, plan.first_row, shelf);
        ImGui::PopID();
    }
    // Moving the cursor alone need not extend the content; an empty item at the end makes skipped
    // sections count towards the scroll height.
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::EndChild();

    if (f.hovered) {
        ui->hovered_ws_cl = f.hovered;
        if (ImGui::IsMouseReleased(1)) {
            kiv_workspace_select(workspace, nullptr, KIV_SELECT_REPLACE, 0);
            ui->wants_open_ws_cl_context_menu = true;
        }
    } else if (ImGui::IsMouseClicked(1) && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) &&
               !ui->wants_open_ws_file_context_menu) {
        ui->wants_open_ws_context_menu = true;
    }
    ImGui::PopStyleVar();
    if (f.open_changed) (void)kiv_workspace_save_changelists(&client->ws);  // logged; the sections stay as they are
}
