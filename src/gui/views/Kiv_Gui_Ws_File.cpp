/*
 * Draws a row in layers and then handles the input on it. The row's look and label are worked out
 * first, then the progress bar, the icon and a selectable are placed over one another. If the row
 * is hovered, clicks and keys go to the gesture procedures, which change the selection and the
 * state in workspace->ui. The row is recorded as hovered before any gesture runs, because the
 * external diff reads the hovered shelf from there.
 */
#include "gui/views/Kiv_Gui_Ws_File.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "app/Kiv_App.h"
#include "app/Kiv_Open_With.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Library.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "gui/views/Kiv_Gui_Item_Tooltips.h"
#include "repo/Kiv_Asset_Db.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Merge_Db.h"
#include "workspace/Kiv_Workspace_Ui.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_File_Tree.h"

namespace Lock = Kiv_Workspace_File_Lock_Flags;
namespace Ui = Kiv_Workspace_File_Ui_Flags;
using Status = Kiv_Workspace_File_Status;

// An open folder still gets the closed icon when the caller asks for it. Content of any type but
// BINARY gets the text icon.
std::string_view kiv_gui_ws_file_icon(const Kiv_Workspace_File &file, bool always_closed_folder_icon) {
    if (file.is_directory) {
        bool open = (file.transient_data.ui_flags & Ui::OPEN) && !always_closed_folder_icon;
        return open ? KIV_ICON_FOLDER_OPEN : KIV_ICON_FOLDER;
    }
    return file.fs_data.content == Kiv_Content_Type::BINARY ? KIV_ICON_FILE_BINARY : KIV_ICON_FILE_TEXT;
}

// The KIV_STATUS colours carry an alpha of 0, so text drawn with them would be invisible unless
// the alpha is set here.
static ImVec4 rgb_with_alpha(ImU32 rgb, f32 alpha) {
    ImVec4 c = ImGui::ColorConvertU32ToFloat4(rgb);
    c.w = alpha;
    return c;
}

// A missing change counts as a difference, so a file the revision does not hold is reported as
// differing.
static bool differs(const Kiv_Asset_Change *change, s64 size, u64 checksum) {
    return !change || change->size != size || change->checksum != checksum;
}

Kiv_Gui_Ws_File_Look kiv_gui_ws_file_look(const Kiv_Workspace_File &file, const Kiv_Gui_Ws_File_Options &options) {
    Kiv_Gui_Ws_File_Look look;
    Status status = options.status_override != Status::NONE ? options.status_override : file.transient_data.status;
    ImU32 rgb = 0;
    switch (status) {
        case Status::ADD: rgb = KIV_STATUS_ADD_RGB; break;
        case Status::MOD: rgb = KIV_STATUS_MOD_RGB; break;
        case Status::DEL: rgb = KIV_STATUS_DEL_RGB; break;
        default:
            // Unchanged files leave here with the style's colour and without any shelf comparison,
            // unless the view wants them grey.
            if (!options.show_unchanged_in_grey) return look;
            rgb = KIV_STATUS_NONE_RGB;
            break;
    }
    look.has_colour = true;
    f32 alpha = 1.0f;
    if (const Kiv_Asset_Change *change = kiv_revision_find_change(options.revision, file.asset_id)) {
        // Faded text means the local file matches the shown revision: size 120 on both sides with
        // equal checksums gives 0.6, size 121 locally gives 1.0. Folders have no content to
        // compare and fade as soon as the revision holds them.
        if (file.is_directory || !differs(change, file.fs_data.size, file.fs_data.checksum)) alpha = 0.6f;
        // The same pointer means the newest revision is the one on show, so there is nothing to
        // compare. Otherwise the newest is compared with the shown revision, not with the local
        // file, and a file missing from the newest counts as changed.
        if (options.latest_revision && options.latest_revision != options.revision)
            look.shelf_changed = differs(kiv_revision_find_change(options.latest_revision, file.asset_id), change->size,
                                         change->checksum);
    }
    look.colour = rgb_with_alpha(rgb, alpha);
    return look;
}

// Appends the marks in a fixed order: lock, conflict, shelf, merge, no-commit. The text is built
// in a local string and returned through tcopy, as a view into the local would dangle.
std::string_view kiv_gui_ws_file_label_talloc(Kiv_Ws_Client *ws, const Kiv_Workspace_File &file,
                                              const Kiv_Gui_Ws_File_Options &options, bool shelf_changed) {
    std::string t(options.show_relative_path ? file.relative_path : kiv_ws_file_name(file));
    u8 locks = file.transient_data.lock_flags;
    if (locks != 0) {
        t += " ";
        // One icon stands for all the flags, the first match winning: LOCK_OWNER together with
        // LOCK_LOCAL shows the owner icon.
        t += (locks & Lock::LOCK_OWNER)   ? KIV_ICON_LOCK_OWNER
             : (locks & Lock::LOCK_LOCAL) ? KIV_ICON_LOCK_REMOTE
                                          : KIV_ICON_LOCK_ONLY_REMOTE;
    }
    // Every state other than NONE and NEEDS_RESOLVING shows as resolved, whichever side was kept.
    Kiv_Conflict_State conflict = kiv_client_get_conflict(ws, &file).state;
    if (conflict == Kiv_Conflict_State::NEEDS_RESOLVING)
        t += " " KIV_ICON_NEEDS_RESOLVING;
    else if (conflict != Kiv_Conflict_State::NONE)
        t += " " KIV_ICON_RESOLVED;
    if (shelf_changed || options.force_shelf_download_mark) t += " " KIV_ICON_SHELF_DOWNLOAD;
    if (!kiv_client_get_merges(ws, &file).empty()) t += " " KIV_ICON_MERGED;
    if (file.fs_data.no_commit != Kiv_No_Commit::NONE) t += " " KIV_ICON_NO_COMMIT;
    return tcopy(t);
}

// Scans from the start and returns the first match, or -1, which callers treat as "no range". A
// view that passes row_index spares the scan.
static s64 position_in(std::span<const Flat_Array_Locator> rows, Flat_Array_Locator id) {
    for (size_t i = 0; i < rows.size(); i++)
        if (rows[i] == id) return (s64)i;
    return -1;
}

// Selects the clicked row, then on Shift adds the rows between it and the anchor. Without rows, a
// known position or an anchor, the click selects just the one row.
void kiv_gui_ws_file_click(Kiv_Workspace *workspace, Kiv_Workspace_File *file, const Kiv_Gui_Ws_File_Options &options,
                           bool ctrl, bool shift) {
    // Shift wins when Ctrl is held too.
    u8 mode = shift ? KIV_SELECT_ADD : ctrl ? KIV_SELECT_TOGGLE : KIV_SELECT_REPLACE;
    s32 tag = (s32)options.shelf_id.cl_id;
    kiv_workspace_select(workspace, file, mode, tag);
    if (options.rows.empty() || !shift || !workspace->ui) return;
    s64 r = options.row_index >= 0 ? options.row_index : position_in(options.rows, file->id);
    if (r < 0) return;
    s64 a = options.anchor_index;
    const Array<Flat_Array_Locator> &selection = workspace->ui->selected_ws_files;
    // The clicked row was selected just above and is taken to be the last entry, so the entry
    // before it serves as the anchor.
    if (a < 0 && options.anchor_from_previous_selection && selection.size() >= 2)
        a = position_in(options.rows, selection[selection.size() - 2]);
    if (a < 0) return;
    // Both ends are left out, since the clicked row is already selected and the anchor was chosen
    // earlier. Anchor 2 and row 6 add rows 3, 4 and 5; neighbouring rows add none. The upper bound
    // is capped at the row count in case the anchor lies past the end.
    s64 from = std::min(a, r) + 1;
    s64 to = std::min(std::max(a, r), (s64)options.rows.size());
    for (s64 i = from; i < to; i++)
        if (Kiv_Workspace_File *f = kiv_ws_file_get(workspace, options.rows[(size_t)i]))
            kiv_workspace_select(workspace, f, KIV_SELECT_ADD, tag);
}

void kiv_gui_ws_file_right_click(Kiv_Workspace *workspace, Kiv_Workspace_File *file,
                                 const Kiv_Gui_Ws_File_Options &options) {
    // A right click inside the selection keeps it, so the menu can act on all of it; one outside
    // replaces it with this row.
    bool selected = file->transient_data.ui_flags & Ui::SELECTED;
    kiv_workspace_select(workspace, file, selected ? KIV_SELECT_ADD : KIV_SELECT_REPLACE, (s32)options.shelf_id.cl_id);
    if (!workspace->ui) return;
    // Only a request: the menu is not opened here, and the changelist is noted for it.
    workspace->ui->wants_open_ws_file_context_menu = true;
    workspace->ui->hovered_ws_cl = options.ws_cl;
}

// Has two modes. With ctrl_a_selects_changelist and no Shift, it adds every file of the row's
// changelist. Otherwise it works on the tree: a folder adds itself and its children, a file adds
// the children of its parent folder.
void kiv_gui_ws_file_select_all(Kiv_Workspace *workspace, Kiv_Workspace_File *file,
                                const Kiv_Gui_Ws_File_Options &options, bool shift) {
    s32 tag = (s32)options.shelf_id.cl_id;
    if (options.ctrl_a_selects_changelist && !shift) {
        // Ids below 1 mean the file is in no changelist, so there is nothing to select.
        if (file->transient_data.ws_cl_id < 1) return;
        Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(workspace, file->transient_data.ws_cl_id);
        if (!cl) return;
        for (Flat_Array_Locator id : cl->files)
            if (Kiv_Workspace_File *f = kiv_ws_file_get(workspace, id))
                kiv_workspace_select(workspace, f, KIV_SELECT_ADD, tag);
        return;
    }
    if (file->is_directory) {
        kiv_workspace_select(workspace, file, KIV_SELECT_ADD, tag);
        kiv_workspace_select_children(workspace, file, -1, false);
        return;
    }
    // A file whose parent is not found leaves the selection as it is.
    if (Kiv_Workspace_File *parent = kiv_ws_file_get(workspace, file->parent))
        kiv_workspace_select_children(workspace, parent, -1, false);
}

// Picks the older side of the diff by what is hovered: on a history row the revision before the
// shown one, otherwise one based on the workspace's own revision.
u64 kiv_gui_ws_file_queue_external_diff(Kiv_Client *client, const Kiv_Workspace_File &file) {
    Kiv_Workspace *workspace = client->workspace;
    Kiv_Client_Branch here = kiv_client_get_branch(client);
    if (!here.branch || !workspace->ui) return 0;
    Kiv_Asset *asset = kiv_asset_db_get(&here.branch->asset_db, file.asset_id);
    if (!asset) return 0;
    const auto &revisions = asset->revisions;
    if (workspace->ui->hovered_ws_file_is_history) {
        Kiv_Shelf_Id h = workspace->ui->hovered_ws_file_shelf_id;
        if (h.cl_id == 0) return 0;
        // Walks back from the end to the last revision at or below the hovered changelist, which
        // needs revisions in ascending order. With changelists 3, 7 and 9 and 8 hovered, it stops
        // at 7 and compares against 3. Stopping at the first revision gives 0, as nothing comes
        // before it.
        for (size_t i = revisions.size(); i-- > 0;) {
            if (revisions[i].cl_id > h.cl_id) continue;
            if (i == 0) return 0;
            const Kiv_Asset_Revision &before = revisions[i - 1];
            return kiv_client_queue_diff(client, asset->id, {before.cl_id, before.cl_revision}, h,
                                         Kiv_Diff_Type::FROM_EXTERNAL_APP);
        }
        return 0;
    }
    Kiv_Asset_Revision_Found w =
        kiv_asset_get_revision_for_workspace(*asset, workspace->committed_cl_ids, workspace->current_cl_id);
    if (!w.revision) return 0;
    const Kiv_Asset_Revision *against = w.revision;
    // A file with no local change would equal the workspace's revision, so an earlier one is used.
    // Index 2 takes revisions[0]; a smaller index would reach before the start and returns 0.
    if (file.transient_data.status == Status::NONE) {
        if (w.index < 2) return 0;
        against = &revisions[(size_t)w.index - 2];
    }
    return kiv_client_queue_diff(client, asset->id, {against->cl_id, against->cl_revision},
                                 Kiv_Diff_Type::FROM_EXTERNAL_APP);
}

void kiv_gui_ws_file(Kiv_Workspace_File *file, Kiv_Client *client, const Kiv_Gui_Ws_File_Options &options) {
    Kiv_Workspace *workspace = client->workspace;
    // The file's address keeps the widget ids of different rows apart, as they all use the same
    // "###row" suffix.
    ImGui::PushID(file);
    Kiv_Gui_Ws_File_Look look = kiv_gui_ws_file_look(*file, options);

    using State = Kiv_Workspace_File_State;
    // Negative means no bar. Waiting for shelving and committing have no progress of their own
    // here and show a full bar.
    f32 progress = -1;
    if (file->state == State::UPLOADING || file->state == State::COMPUTING_CHECKSUM)
        progress = file->state_progress;
    else if (file->state == State::WAITING_SHELVING || file->state == State::COMMITTING)
        progress = 1.0f;
    if (progress >= 0) {
        ImVec2 at = ImGui::GetCursorPos();
        gui_progress_bar(progress, ImVec2(ImGui::GetContentRegionAvail().x, gui_row_height), "");
        // Back to where the bar began, so that the icon and label are drawn on top of it.
        ImGui::SetCursorPos(at);
    }
    if (look.has_colour) ImGui::PushStyleColor(ImGuiCol_Text, look.colour);
    if (options.dimmed) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.5f);

    ImGuiIO &io = ImGui::GetIO();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + gui_row_padding);
    std::string_view icon = kiv_gui_ws_file_icon(*file, options.always_closed_folder_icon);
    ImGui::TextUnformatted(icon.data(), icon.data() + icon.size());
    // Acts on release over the icon, apart from the selectable's own clicks, and passes Shift
    // along.
    if (ImGui::IsItemHovered() && ImGui::IsMouseReleased(0))
        kiv_workspace_file_ui_open(workspace, file, !(file->transient_data.ui_flags & Ui::OPEN), io.KeyShift);
    ImGui::SameLine();
    // Undoes the padding that lowered the icon, so the selectable starts at the top of the row.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - gui_row_padding);

    std::string label(kiv_gui_ws_file_label_talloc(&client->ws, *file, options, look.shelf_changed));
    // A path wider than the row keeps its end: the file's name and its marks.
    std::string shown =
        gui_fit_text(label, ImGui::GetContentRegionAvail().x - 2 * ImGui::GetStyle().FramePadding.x, true);
    // Must be worked out before the suffix is added, or every row would count as shortened.
    bool shortened = shown.size() != label.size() || shown != label;
    // ImGui takes the id from "###" onwards, so the row keeps its id when its marks or its
    // shortened text change.
    shown += "###row";
    ImGui::Selectable(shown.c_str(), file->transient_data.ui_flags & Ui::SELECTED, 0, ImVec2(0, gui_row_height));
    // Popped before the tooltip is drawn, which would otherwise take on the row's colour and
    // dimming.
    if (options.dimmed) ImGui::PopStyleVar();
    if (look.has_colour) ImGui::PopStyleColor();

    if (ImGui::IsItemHovered()) {
        // The whole path first when the row shows only its end.
        if (gui_item_hovered_for_tooltip())
            kiv_gui_ws_file_tooltip(file, client, options.shelf_id.cl_id, options.revision, options.latest_revision,
                                    shortened ? std::string_view(label) : std::string_view());
        kiv_workspace_set_hovered_ws_file(&client->ws, file, options.shelf_id, options.ws_cl);
        if (ImGui::IsMouseClicked(0, false))
            kiv_gui_ws_file_click(workspace, file, options, io.KeyCtrl, io.KeyShift);
        else if (ImGui::IsMouseClicked(1))
            kiv_gui_ws_file_right_click(workspace, file, options);
        // ImGui reports the second press as a click too, so the selection above has already run in
        // this frame. A folder toggles if the view allows it, a file opens, and Alt on a file
        // queues the diff instead.
        if (ImGui::IsMouseDoubleClicked(0)) {
            if (file->is_directory) {
                if (options.double_click_toggles_folder)
                    kiv_workspace_file_ui_open(workspace, file, !(file->transient_data.ui_flags & Ui::OPEN),
                                               io.KeyShift);
            } else if (!io.KeyAlt) {
                (void)kiv_launch_open_default(app->preferences, *workspace, *file);  // logs its own failure
            } else {
                (void)kiv_gui_ws_file_queue_external_diff(client, *file);
            }
        }
        if (io.KeyCtrl && gui_key_pressed(GLFW_KEY_A, true))
            kiv_gui_ws_file_select_all(workspace, file, options, io.KeyShift);
    }
    ImGui::PopID();
}
