/*
 * Builds the list of comparisons offered for a file and draws it as a submenu. The list is worked
 * out first without touching ImGui; each entry carries a label and a pair of ids, and a click
 * queues a diff of that pair. Whether the hovered row is a history row decides which branch is
 * searched, which content the "no differences" labels compare with, and what stands on the second
 * side. The same pass also decides whether the submenu is offered at all.
 */
#include "gui/views/Kiv_Gui_File_Diff_Submenu.h"

#include <imgui.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "gui/Kiv_Gui_Elements.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "gui/views/Kiv_Gui_File_Context_Menu.h"
#include "gui/views/Kiv_Gui_View_Links.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Revision.h"
#include "workspace/Kiv_Workspace_Ui.h"
#include "workspace/Kiv_Ws_File_Tree.h"

using Status = Kiv_Workspace_File_Status;

// The newest revision whose changelist is at or below cl_id; -1 for none.
static s64 newest_at_or_below(const Kiv_Asset &asset, u32 cl_id) {
    // Walks back from the end, which relies on revisions being stored in rising changelist order.
    // For changelists 3, 7 and 12, a cl_id of 9 gives index 1 (changelist 7) and a cl_id of 2
    // gives -1.
    for (s64 i = (s64)asset.revisions.size() - 1; i >= 0; i--)
        if (asset.revisions[(size_t)i].cl_id <= cl_id) return i;
    return -1;
}

static const char *same_suffix(bool same) { return same ? " (no differences)" : ""; }

// Each early return leaves offered false, which the drawing code turns into a greyed-out entry.
Kiv_File_Diff_Menu kiv_file_diff_menu(Kiv_Client *client, const Kiv_Workspace_File &file) {
    Kiv_File_Diff_Menu m;
    Kiv_Workspace *ws = client->workspace;
    const Kiv_Workspace_Ui *ui = ws->ui;
    bool history = ui && ui->hovered_ws_file_is_history;
    Kiv_Shelf_Id hovered = ui ? ui->hovered_ws_file_shelf_id : Kiv_Shelf_Id{};
    Kiv_Client_Branch place = kiv_client_get_branch(client);
    if (!place.branch) return m;
    Kiv_Project *project = place.project;
    Kiv_Branch *branch = place.branch;
    if (history) {
        const Array<Kiv_Changelist_Entry> &entries = project->cl_db.cl_entries;
        // Changelist and branch ids count from 1 and the arrays from 0. The range tests must come
        // before the subtraction, as an id of 0 would wrap to a huge index.
        if (hovered.cl_id < 1 || hovered.cl_id > entries.size()) return m;
        u32 branch_id = entries[hovered.cl_id - 1].branch_id;
        if (branch_id < 1 || branch_id > project->branch_db.branches.size()) return m;
        branch = &project->branch_db.branches[branch_id - 1];
        // A history row can belong to a branch other than the client's, which may not be loaded
        // yet; the asset lookup below needs its data.
        if (branch->load_state != Kiv_Branch_Load_State::LOADED)
            (void)kiv_branch_init(branch, project, kiv_client_get_path_talloc(client, project->data.id, branch_id));
    }
    Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, file.asset_id);
    if (!asset) return m;
    s64 count = (s64)asset->revisions.size();
    // The least that can be compared is two revisions, or one revision and a modified local file.
    // An unmodified file with a single revision gets no submenu.
    if (!(count > 1 || (count >= 1 && file.transient_data.status == Status::MOD))) return m;
    m.offered = true;

    // size and checksum stand for the content of the hovered row. They start as the local file,
    // become the newest revision at or below the row's changelist for a history row, and are
    // replaced once more by the shelved change when that changelist is a shelf.
    s64 size = file.fs_data.size;
    u64 checksum = file.fs_data.checksum;
    s64 reference_index = -1;
    if (history) {
        reference_index = newest_at_or_below(*asset, hovered.cl_id);
        if (reference_index >= 0) {
            size = asset->revisions[(size_t)reference_index].size;
            checksum = asset->revisions[(size_t)reference_index].checksum;
        }
    }
    // The second side of the shelf and revision entries: the hovered changelist for a history row,
    // otherwise {0, 0} for the local file.
    Kiv_Shelf_Id b = history ? hovered : Kiv_Shelf_Id{};
    if (hovered.cl_id != 0) {
        Kiv_Changelist *cl = kiv_project_get_cl(project, hovered.cl_id);
        if (cl && cl->state == Kiv_Changelist_State::SHELVED) {
            auto change_of = [&](Kiv_Changelist_Revision *rev) -> const Kiv_Asset_Change * {
                for (size_t i = 0; rev && i < rev->changes.size(); i++)
                    if (rev->changes[i].asset_id == file.asset_id) return &rev->changes[i];
                return nullptr;
            };
            if (history) {
                if (const Kiv_Asset_Change *c =
                        change_of(kiv_project_get_cl_revision(project, cl, hovered.cl_revision))) {
                    size = c->size;
                    checksum = c->checksum;
                }
            }
            // Newest shelf revision first. Revision numbers start at 1, so the unsigned counter
            // ends the loop on reaching 0 and never wraps. Shelf revisions that do not hold this
            // file add no entry.
            for (u32 r = cl->num_revisions; r >= 1; r--) {
                Kiv_Changelist_Revision *rev = kiv_project_get_cl_revision(project, cl, r);
                const Kiv_Asset_Change *c = change_of(rev);
                if (!c) continue;
                bool same = c->size == size && c->checksum == checksum;
                m.shelf_items.push_back(
                    {sprint("Shelf %#%0%", cl->id, rev->revision, same_suffix(same)), {cl->id, r}, b, false, false});
            }
        }
    }
    if (history && reference_index >= 0) {
        const Kiv_Asset_Revision &ref = asset->revisions[(size_t)reference_index];
        bool same = size == file.fs_data.size && checksum == file.fs_data.checksum;
        m.has_local = true;
        m.local = {sprint("Local%", same_suffix(same)), {ref.cl_id, ref.cl_revision}, {}, false, false};
    }
    s64 shortcut = -1;  // a revision number
    if (!history) {
        shortcut = kiv_asset_get_revision_for_workspace(*asset, ws->committed_cl_ids, ws->current_cl_id).index;
        if (shortcut == 0) shortcut = -1;
    } else if (file.transient_data.ui_cl_id != 0) {
        // newest_at_or_below gives an index from 0, but shortcut is matched against i + 1, so the
        // mark lands on the revision before the one found: index 4 is revision #5, and #4 gets the
        // shortcut. Index 0 has nothing before it and gives none.
        s64 at = newest_at_or_below(*asset, file.transient_data.ui_cl_id);
        shortcut = at >= 1 ? at : -1;
    }
    for (s64 i = count - 1; i >= 0; i--) {
        const Kiv_Asset_Revision &r = asset->revisions[(size_t)i];
        bool same = r.size == size && r.checksum == checksum;
        std::string label = sprint(same ? "#% (cl %, no differences)" : "#% (cl %)", i + 1, r.cl_id);
        // Read before the push, so ten entries stay in the submenu itself. With 12 revisions, #12
        // to #3 are listed directly and #2 and #1 go under "Older".
        bool older = m.revisions.size() >= 10;
        m.revisions.push_back({std::move(label), {r.cl_id, r.cl_revision}, b, i + 1 == shortcut, older});
    }
    // Needs a modified hovered file and at least two selected rows. The loop then looks for a
    // modified file in the selection, because the hovered file is not assumed to be part of it.
    if (file.transient_data.status == Status::MOD && ui && ui->selected_ws_files.size() > 1) {
        for (Flat_Array_Locator id : ui->selected_ws_files) {
            Kiv_Workspace_File *f = kiv_ws_file_get(ws, id);
            m.all_selected = m.all_selected || (f && f->transient_data.status == Status::MOD);
        }
    }
    return m;
}

// Works on a copy of the selection. Rows that do not resolve, are not modified, or have no asset
// or revision in the client's branch are passed over without stopping the rest.
void kiv_file_diff_all_selected(Kiv_Client *client) {
    Kiv_Workspace *ws = client->workspace;
    Kiv_Branch *branch = kiv_client_get_branch(client).branch;
    if (!branch || !ws->ui) return;
    Array<Flat_Array_Locator> selection = ws->ui->selected_ws_files;
    for (Flat_Array_Locator id : selection) {
        Kiv_Workspace_File *f = kiv_ws_file_get(ws, id);
        if (!f || f->transient_data.status != Status::MOD) continue;
        Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, f->asset_id);
        const Kiv_Asset_Revision *r = asset ? kiv_gui_workspace_revision(ws, *asset) : nullptr;
        if (r)
            kiv_client_queue_diff(client, f->asset_id, {r->cl_id, r->cl_revision}, {},
                                  Kiv_Diff_Type::FROM_EXTERNAL_APP);
    }
}

// The shortcut is text shown beside the label; drawing it does not make the key work. The asset id
// is tested after the item call, so the entry is drawn even when a click can do nothing.
static void item(Kiv_Client *client, u32 asset_id, const Kiv_File_Diff_Item &it) {
    if (kiv_gui_menu_item(it.label.c_str(), it.shortcut ? gui_shortcut(GLFW_KEY_D, true).data() : nullptr) &&
        asset_id != 0)
        kiv_client_queue_diff(client, asset_id, it.a, it.b, Kiv_Diff_Type::FROM_EXTERNAL_APP);
}

void kiv_gui_file_diff_submenu(Kiv_Client *client, Kiv_Workspace_File *file) {
    Kiv_File_Diff_Menu m = kiv_file_diff_menu(client, *file);
    if (!m.offered) {
        kiv_gui_menu_item("Diff", nullptr, false, false);
        return;
    }
    if (!kiv_gui_begin_menu("Diff")) return;
    for (const Kiv_File_Diff_Item &it : m.shelf_items) item(client, file->asset_id, it);
    if (m.has_local) item(client, file->asset_id, m.local);
    bool older_begun = false, older_open = false;
    for (const Kiv_File_Diff_Item &it : m.revisions) {
        // The older entries form the tail of the list, so the nested menu is begun once, at the
        // first of them. If it is closed, nothing further is to be drawn and the loop ends.
        if (it.older && !older_begun) {
            older_begun = true;
            older_open = kiv_gui_begin_menu("Older");
        }
        if (it.older && !older_open) break;
        item(client, file->asset_id, it);
    }
    // EndMenu may only follow a BeginMenu that returned true, which older_open records.
    if (older_open) ImGui::EndMenu();
    if (m.all_selected && kiv_gui_menu_item("All Selected With Changes")) kiv_file_diff_all_selected(client);
    ImGui::EndMenu();
}
