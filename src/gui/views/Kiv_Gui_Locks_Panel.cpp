/*
 * Draws one row for a lock of the workspace's branch each frame and keeps no state of its own. A
 * lock's asset id is turned into the project's path and that path into a workspace file; only when
 * this fails is the branch's asset drawn in its place.
 */
#include "gui/views/Kiv_Gui_Locks_Panel.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/views/Kiv_Gui_Item_Tooltips.h"
#include "gui/views/Kiv_Gui_Ws_File.h"
#include "repo/Kiv_Asset_Db.h"
#include "workspace/Kiv_Ws_File_Tree.h"

void kiv_gui_locks_panel(Kiv_Client *client) {
    // A floating panel's first size; a docked one is sized by its region.
    if (!(ImGui::GetCurrentWindow()->Flags & ImGuiWindowFlags_ChildWindow)) {
        // Scales below 1 count as 1: at 1.5 the panel first opens at 1200 by 900, at 0.8 still at
        // 800 by 600.
        f32 s = gui_scale > 1 ? gui_scale : 1;
        ImGui::SetWindowSize(ImVec2(800 * s, 600 * s), ImGuiCond_FirstUseEver);
    }
    Kiv_Client_Branch here = kiv_client_get_branch(client);
    if (!here.branch || !client->workspace) return;
    Kiv_Workspace *workspace = client->workspace;
    ImGui::Text("Number of Locks: %d", (int)here.branch->lock_db.locks.size());
    for (auto &[asset_id, lock] : here.branch->lock_db.locks) {
        std::string_view path = kiv_gui_asset_cached_path(here.project, lock.asset_id);
        ImGui::PushID((int)lock.asset_id);
        Kiv_Workspace_File *file = path.empty() ? nullptr : kiv_workspace_get_with_relative_path(workspace, path);
        if (file) {
            Kiv_Gui_Ws_File_Options options;
            options.show_relative_path = true;
            kiv_gui_ws_file(file, client, options);
        } else if (Kiv_Asset *asset = kiv_asset_db_get(&here.branch->asset_db, lock.asset_id)) {
            // Without a held revision the row falls back to NONE and changelist 0.
            Kiv_Asset_Revision_Found held =
                kiv_asset_get_revision_for_workspace(*asset, workspace->committed_cl_ids, workspace->current_cl_id);
            (void)kiv_gui_asset(lock.asset_id, held.revision ? held.revision->change_type : Kiv_Asset_Change_Type::NONE,
                                held.revision ? held.revision->cl_id : 0, here.branch, here.project, client, true);
        }
        // Reached even when neither lookup gave a row, so the ID stack stays balanced.
        ImGui::PopID();
    }
}
