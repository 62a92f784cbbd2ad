/*
 * Changes the view state of one workspace: its path buffer, selection, opened folders, scroll
 * target and hovered file. A selection is held twice, as the SELECTED bit in a node's ui_flags and
 * as the node's locator in the view state's list, so add_to_selection and deselect change both.
 * Locators are looked up again at each use, and one that finds no node is passed over. The view
 * state has to be created first: without it the setters return early, except that folders can
 * still be opened and closed, as that touches only the nodes.
 */
#include "workspace/Kiv_Workspace_Ui.h"

#include <algorithm>
#include <cstring>

#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Revision.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_Client.h"
#include "workspace/Kiv_Ws_File_Tree.h"

namespace Ui = Kiv_Workspace_File_Ui_Flags;

void kiv_workspace_ui_create(Kiv_Workspace *workspace) {
    // A second call keeps the existing record, with its selection and scroll target.
    if (workspace->ui) return;
    workspace->ui = new Kiv_Workspace_Ui;
    // Has to follow the assignment above, because set_path returns at once while ui is null.
    kiv_workspace_ui_set_path(workspace, workspace->path);
}

void kiv_workspace_ui_destroy(Kiv_Workspace *workspace) {
    delete workspace->ui;
    workspace->ui = nullptr;
}

std::string_view kiv_workspace_ui_path(const Kiv_Workspace_Ui *ui) {
    // The view points into the edit buffer, so a later edit or set_path changes what it shows.
    return ui->workspace_path.empty() ? std::string_view()
                                      : std::string_view(ui->workspace_path.data(), (size_t)ui->workspace_path_count);
}

void kiv_workspace_ui_set_path(Kiv_Workspace *workspace, std::string_view path) {
    Kiv_Workspace_Ui *ui = workspace->ui;
    if (!ui) return;
    if (ui->workspace_path.empty()) ui->workspace_path.resize(KIV_WORKSPACE_UI_PATH_BUFFER);
    // One byte is kept for the terminator: a path of 2,000 bytes gives n = 1023, and the 0 goes to
    // index 1023, the last of the buffer.
    size_t n = std::min(path.size(), (size_t)KIV_WORKSPACE_UI_PATH_BUFFER - 1);
    memcpy(ui->workspace_path.data(), path.data(), n);
    ui->workspace_path[n] = 0;
    ui->workspace_path_count = (s64)n;
}

static void add_to_selection(Kiv_Workspace_Ui *ui, Kiv_Workspace_File *file, s32 ws_cl_id) {
    // The bit stands in for a search of the list, so a file enters it only once. Adding a selected
    // file again just replaces its ui_cl_id.
    if (!(file->transient_data.ui_flags & Ui::SELECTED)) {
        file->transient_data.ui_flags |= Ui::SELECTED;
        ui->selected_ws_files.push_back(file->id);
    }
    file->transient_data.ui_cl_id = (u32)ws_cl_id;
}

static void deselect(Kiv_Workspace_Ui *ui, Kiv_Workspace_File *file) {
    file->transient_data.ui_flags &= (u8)~Ui::SELECTED;
    file->transient_data.ui_cl_id = 0;
    auto &list = ui->selected_ws_files;
    auto it = std::find(list.begin(), list.end(), file->id);
    // The last entry takes the place of the removed one, so nothing is shifted: taking A out of A,
    // B, C leaves C, B.
    if (it == list.end()) return;
    *it = list.back();
    list.pop_back();
}

void kiv_workspace_select(Kiv_Workspace *workspace, Kiv_Workspace_File *file, u8 mode, s32 ws_cl_id) {
    Kiv_Workspace_Ui *ui = workspace->ui;
    if (!ui) return;
    // The other modes use file unchecked; turning a null into REPLACE here is what keeps them from
    // ever seeing one.
    if (!file) mode = KIV_SELECT_REPLACE;
    bool selected = file && (file->transient_data.ui_flags & Ui::SELECTED);
    switch (mode) {
        case KIV_SELECT_REPLACE:
            // The bits are cleared before the new file is added: if it was selected already, a bit
            // left set would keep add_to_selection from putting it back into the emptied list.
            for (Flat_Array_Locator id : ui->selected_ws_files) {
                if (Kiv_Workspace_File *f = kiv_ws_file_get(workspace, id)) {
                    f->transient_data.ui_flags &= (u8)~Ui::SELECTED;
                    f->transient_data.ui_cl_id = 0;
                }
            }
            ui->selected_ws_files.clear();
            if (file) add_to_selection(ui, file, ws_cl_id);
            break;
        case KIV_SELECT_ADD: add_to_selection(ui, file, ws_cl_id); break;
        case KIV_SELECT_REMOVE:
            if (selected) deselect(ui, file);
            break;
        case KIV_SELECT_TOGGLE:
            if (selected)
                deselect(ui, file);
            else
                add_to_selection(ui, file, ws_cl_id);
            break;
        default: break;
    }
}

void kiv_workspace_select_files(Kiv_Workspace *workspace, const Kiv_Workspace_Changelist &changelist) {
    if (!workspace->ui) return;
    // Clears the old selection once, so that the files can then be added one by one.
    kiv_workspace_select(workspace, nullptr, KIV_SELECT_REPLACE, 0);
    for (Flat_Array_Locator id : changelist.files)
        if (Kiv_Workspace_File *file = kiv_ws_file_get(workspace, id))
            kiv_workspace_select(workspace, file, KIV_SELECT_ADD, 0);
}

static void select_below(Kiv_Workspace *workspace, Kiv_Workspace_File *folder, u32 ui_cl_id, s64 ws_cl_id,
                         bool with_deleted) {
    for (Flat_Array_Locator id : folder->children) {
        Kiv_Workspace_File *child = kiv_ws_file_get(workspace, id);
        if (!child) continue;
        // A negative id lets every child pass, and 0 takes those in no changelist. A folder
        // skipped here or by the next test is not descended into, so nothing below it is added
        // either.
        if (ws_cl_id >= 0 && ws_cl_id != child->transient_data.ws_cl_id) continue;
        if (child->transient_data.status == Kiv_Workspace_File_Status::DEL && !with_deleted) continue;
        add_to_selection(workspace->ui, child, (s32)ui_cl_id);
        if (child->is_directory) select_below(workspace, child, ui_cl_id, ws_cl_id, with_deleted);
    }
}

void kiv_workspace_select_children(Kiv_Workspace *workspace, Kiv_Workspace_File *folder, s64 ws_cl_id,
                                   bool with_deleted) {
    if (!workspace->ui || !folder || !folder->is_directory || folder->children.empty()) return;
    // The folder itself is not added; its ui_cl_id is handed down to all that is selected below
    // it.
    select_below(workspace, folder, folder->transient_data.ui_cl_id, ws_cl_id, with_deleted);
}

void kiv_workspace_file_ui_open(Kiv_Workspace *workspace, Kiv_Workspace_File *folder, bool open, bool recursive) {
    if (!folder || !folder->is_directory) return;
    if (open)
        folder->transient_data.ui_flags |= Ui::OPEN;
    else
        folder->transient_data.ui_flags &= (u8)~Ui::OPEN;
    if (!recursive) return;
    // Folders come first among the children.
    for (Flat_Array_Locator id : folder->children) {
        Kiv_Workspace_File *child = kiv_ws_file_get(workspace, id);
        if (!child) continue;
        if (!child->is_directory) break;
        kiv_workspace_file_ui_open(workspace, child, open, true);
    }
}

void kiv_workspace_ui_set_scroll_to(Kiv_Workspace *workspace, Kiv_Workspace_File *file) {
    Kiv_Workspace_Ui *ui = workspace->ui;
    if (!ui) return;
    if (!file) {
        ui->scroll_to_ws_file = {};
        return;
    }
    // Starts at the parent, so a folder given as the target is not opened itself, and climbs until
    // a parent locator finds no node.
    for (Kiv_Workspace_File *at = kiv_ws_file_get(workspace, file->parent); at;
         at = kiv_ws_file_get(workspace, at->parent))
        at->transient_data.ui_flags |= Ui::OPEN;
    ui->scroll_to_ws_file = file->id;
}

// The revision the workspace holds of the file: its shelf's when the
// workspace changelist holding it was shelved with it, else the one it has
// at the current changelist or from a commit made here since.
static Kiv_Shelf_Id held_revision(Kiv_Ws_Client *client, const Kiv_Workspace_File *file) {
    Kiv_Workspace *workspace = client->workspace;
    Kiv_Project *project = kiv_ws_client_project(client);
    Kiv_Branch *branch = kiv_ws_client_branch(client, project);
    if (!branch || file->asset_id == 0) return {};
    if (file->transient_data.ws_cl_id != 0) {
        Kiv_Workspace_Changelist *ws_cl = kiv_workspace_find_changelist(workspace, file->transient_data.ws_cl_id);
        Kiv_Changelist *cl =
            ws_cl && ws_cl->shelf_id.cl_id != 0 ? kiv_project_get_cl(project, ws_cl->shelf_id.cl_id) : nullptr;
        if (cl && cl->state == Kiv_Changelist_State::SHELVED) {
            Kiv_Shelf_Id shelf = ws_cl->shelf_id;
            // The shelf counts only if its revision changes this asset; otherwise the search goes
            // on in the asset's own revisions below.
            if (Kiv_Changelist_Revision *revision = kiv_project_get_cl_revision(project, cl, shelf.cl_revision))
                for (const Kiv_Asset_Change &change : revision->changes)
                    if (change.asset_id == file->asset_id) return shelf;
        } else if (cl) {
            return {cl->id, cl->committed_revision.revision};
        }
    }
    Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, file->asset_id);
    if (!asset) return {};
    // Commits made here go before current_cl_id, the last one in the list first: with 12 and 15
    // committed here and revisions from 9, 12 and 15, the answer is 15. The test comes before the
    // decrement, so the unsigned index stops at 0 and an empty list is skipped.
    for (size_t c = workspace->committed_cl_ids.size(); c-- > 0;)
        for (size_t r = asset->revisions.size(); r-- > 0;)
            if (asset->revisions[r].cl_id == workspace->committed_cl_ids[c])
                return {asset->revisions[r].cl_id, asset->revisions[r].cl_revision};
    // Read from the back, the first revision not after the current changelist wins: at 10,
    // revisions from 4, 9 and 12 give 9. This relies on the revisions being stored oldest first.
    if (workspace->current_cl_id != 0)
        for (size_t r = asset->revisions.size(); r-- > 0;)
            if (asset->revisions[r].cl_id <= workspace->current_cl_id)
                return {asset->revisions[r].cl_id, asset->revisions[r].cl_revision};
    return {};
}

void kiv_workspace_set_hovered_ws_file(Kiv_Ws_Client *client, Kiv_Workspace_File *file, Kiv_Shelf_Id shelf_id,
                                       const Kiv_Workspace_Changelist *changelist) {
    Kiv_Workspace_Ui *ui = client->workspace->ui;
    // A null file leaves the last hovered file in place.
    if (!ui || !file) return;
    ui->hovered_ws_file = file->id;
    ui->hovered_ws_file_shelf_id = shelf_id;
    // Tests the id passed in, not the field, which the next line may fill with the held revision;
    // a file hovered without a shelf id therefore never counts as history.
    ui->hovered_ws_file_is_history = !changelist && shelf_id.cl_id != 0;
    if (shelf_id.cl_id == 0) ui->hovered_ws_file_shelf_id = held_revision(client, file);
}
