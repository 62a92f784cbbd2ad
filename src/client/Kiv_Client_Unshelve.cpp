// Unshelving plans a get of one shelf into the workspace; the get pipeline
// does the rest, so local work is kept (conflicts instead) and every path
// the server named is checked before anything is written.
#include <algorithm>

#include "client/Kiv_Client_Get.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Cl_Expression.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Manifest.h"
#include "repo/Kiv_Revision.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_File_Tree.h"

using Action = Kiv_Get_Asset_Action;

namespace {

void log_plan(const Kiv_Changelist_Get &get) {
    std::string_view shelf = kiv_shelf_id_tprint(get.shelf_id);
    log_debug("Unshelve %: To Create/Delete/Copy: %", shelf, get.assets.size());
    for (const Kiv_Get_Asset &a : get.assets)
        log_debug("\t%",
                  tprint("{action = %, shelve_asset = {cl_id = %, cl_revision = %, asset_id = %}}", enum_name(a.action),
                         a.shelve_asset.cl_id, a.shelve_asset.cl_revision, a.shelve_asset.asset_id));
    log_debug("Unshelve %: To Transfer: %", shelf, get.transfers.size());
    for (const Kiv_Asset_Transfer &t : get.transfers)
        log_debug("\t%", tprint("{transfer_id = %, project_id = %, cl_id = %, cl_revision = %, asset_id = %}",
                                t.transfer_id, t.project_id, t.cl_id, t.cl_revision, t.asset_id));
}

}  // namespace

// Sorts the shelf's changes into creates, deletes, copies and transfers, then hands that plan to
// the get pipeline. Files and asset_ids together form one filter, and when both are empty the
// whole shelf is taken. Each refusal returns before the get is marked as started.
void kiv_client_unshelve(Kiv_Client *c, Kiv_Shelf_Id shelf_id, std::span<const Flat_Array_Locator> files,
                         std::span<const u32> asset_ids) {
    Kiv_Workspace *ws = c->workspace;
    std::string_view shelf_text = kiv_shelf_id_tprint(shelf_id);
    Kiv_Client_Branch here = kiv_client_get_branch(c);
    Kiv_Project *project = here.project;
    if (!project || !here.branch) {
        log_error("Unshelve %: No active branch, ignoring", shelf_text);
        return;
    }
    Kiv_Changelist_Get *get = &c->get;
    // The client has a single get record and the plan is written straight into it, so a running
    // get would have its transfers mixed with these.
    if (get->state != Kiv_Changelist_Get_State::NONE) {
        log_error("Unshelve %: Get is already in progress, ignoring", shelf_text);
        return;
    }
    // Only where a get may start: a shelve or reconcile in progress must not
    // have its state taken over, and nothing goes out while disconnected.
    if (!kiv_client_get_may_start(c, false)) return;
    Kiv_Changelist *cl = kiv_project_get_cl(project, shelf_id.cl_id);
    if (!cl) {
        log_error("Unshelve %: No changelist with id %, ignoring", shelf_text, kiv_cl_id_tprint(shelf_id.cl_id));
        return;
    }
    if (cl->num_revisions == 0) {
        log_error("Unshelve %: Changelist % has no revisions, ignoring", shelf_text, kiv_cl_id_tprint(shelf_id.cl_id));
        return;
    }
    // Revisions count from 1, so 0 names no shelf; a changelist with 3 revisions accepts 1 to 3.
    if (shelf_id.cl_revision == 0) {
        log_error("Unshelve %: Trying to unshelve invalid revision, ignoring. Valid revisions [1,%]",
                  kiv_shelf_id_tprint({shelf_id.cl_id, 0}), cl->num_revisions);
        return;
    }
    const Kiv_Changelist_Revision *rev = kiv_project_get_cl_revision(project, cl, shelf_id.cl_revision);
    if (!rev) {
        log_warn(
            "Unshelve %: Trying to unshelve a revision that is not known locally, requesting a sync to the server "
            "instead. Please retry once the sync is finished.",
            shelf_text);
        (void)kiv_client_shelve_sync(c, shelf_id.cl_id, Kiv_Post_Shelve_Options{});
        return;
    }
    // Taken from the arguments and not from the table, because files without an asset id leave the
    // table empty. Judged by the table alone, such a call would look like a request for the whole
    // shelf.
    const bool filtered = !files.empty() || !asset_ids.empty();
    Table<u32, bool> filter;
    filter.reserve(files.size() + asset_ids.size());
    // Locators that no longer lead to a file, and files without an asset id, are left out. An
    // asset named in both lists ends up in the table once.
    for (Flat_Array_Locator id : files)
        if (const Kiv_Workspace_File *f = kiv_ws_file_get(ws, id); f && f->asset_id != 0) filter[f->asset_id] = true;
    for (u32 asset_id : asset_ids)
        if (asset_id != 0) filter[asset_id] = true;
    if (filtered && filter.empty()) {
        log_warn("Unshelve %: Tried to unshelve specific files, but none of them had valid asset ids, ignoring",
                 shelf_text);
        return;
    }

    // The workspace changelist this shelf belongs to, or null if the workspace has none for it. It
    // decides below whether files that already match are moved.
    Kiv_Workspace_Changelist *own = nullptr;
    for (Kiv_Workspace_Changelist &wcl : ws->ws_changelists)
        if (wcl.shelf_id.cl_id == shelf_id.cl_id) {
            own = &wcl;
            break;
        }

    // Each change lands in at most one of the four lists, so the number of changes is enough room
    // for any of them.
    const size_t n = rev->changes.size();
    Array<Kiv_Get_Asset> creates, deletes, copies;
    creates.reserve(n);
    deletes.reserve(n);
    copies.reserve(n);
    get->transfers.reserve(n);
    for (const Kiv_Asset_Change &change : rev->changes) {
        if (filtered && !filter.contains(change.asset_id)) continue;
        const Kiv_Shelve_Asset asset{shelf_id.cl_id, shelf_id.cl_revision, change.asset_id};
        if (change.type == Kiv_Asset_Change_Type::DEL) {
            deletes.push_back({Action::DELETE, asset});
            continue;
        }
        // Relies on the order of the enum: types after DEL have no plan here and are skipped.
        if (change.type > Kiv_Asset_Change_Type::DEL) continue;
        // Without content there is nothing to download or copy, so the entry is simply created.
        if (change.size <= 0) {
            creates.push_back({Action::CREATE, asset});
            continue;
        }
        // An unknown path leaves file null, which skips the comparison with the workspace and
        // leads on to a copy or a transfer.
        std::string_view path = kiv_client_asset_path_norm(project, change.asset_id);
        Kiv_Workspace_File *file = path.empty() ? nullptr : kiv_workspace_get_with_relative_path_norm(ws, path);
        // A file deleted locally keeps its recorded data but not its bytes.
        if (file && !file->is_directory && file->transient_data.status != Kiv_Workspace_File_Status::DEL &&
            file->fs_data.size == change.size && file->fs_data.checksum == change.checksum) {
            // The workspace already holds this very content, so nothing is fetched. The file is
            // only put into the shelf's own changelist, if there is one.
            if (own) kiv_workspace_move_to_changelist(ws, own, file, true);
            continue;
        }
        // An asset listed in the local manifest of this shelf revision is planned as a copy, which
        // saves the download; the others become transfers.
        if (kiv_manifest_get_entry(kiv_project_load_manifest(project, shelf_id.cl_id, shelf_id.cl_revision),
                                   change.asset_id)) {
            copies.push_back({Action::COPY, asset});
            continue;
        }
        // The counter lives in the client and goes up before use, so ids go on from one get to the
        // next: after 7 the next transfer is 8.
        get->transfers.push_back(kiv_asset_transfer_of(++c->last_transfer_id, ws->project_id, asset));
    }
    // Creates go by ascending asset id whatever the order of the changes, so 12, 5, 9 become 5, 9,
    // 12. Deletes and copies keep the order of the shelf.
    std::stable_sort(creates.begin(), creates.end(), [](const Kiv_Get_Asset &a, const Kiv_Get_Asset &b) {
        return a.shelve_asset.asset_id < b.shelve_asset.asset_id;
    });
    // Applies to filtered calls only; an unfiltered unshelve goes on even with an empty plan, as
    // when every file already matches. The get's state is still NONE here, so returning does not
    // block a later one.
    if (filtered && creates.empty() && deletes.empty() && copies.empty() && get->transfers.empty()) {
        log_warn("Unshelved %: Trying to unshelve specific files, but not of them belong to this shelf. Ignoring",
                 shelf_text);
        return;
    }

    get->type = Kiv_Changelist_Get_Type::UNSHELVE_CL;
    // From here the get counts as in progress, and another unshelve is refused until the state is
    // back at NONE.
    get->state = Kiv_Changelist_Get_State::BEGIN_GETTING;
    get->project_id = ws->project_id;
    get->branch_id = ws->branch_id;
    get->shelf_id = shelf_id;
    get->start_time = seconds_since_init();
    get->client_request_id = c->request_queue.current_request_id;
    get->bytes_size = 0;
    // The assets are laid out as creates, then deletes, then copies. Transfers stay in their own
    // list, since their content has to come from the server first.
    get->assets.reserve(creates.size() + deletes.size() + copies.size());
    get->assets.insert(get->assets.end(), creates.begin(), creates.end());
    get->assets.insert(get->assets.end(), deletes.begin(), deletes.end());
    get->assets.insert(get->assets.end(), copies.begin(), copies.end());
    // Logged while the plan is complete but not yet sent. The client state turns to GETTING only
    // if the begin request below returns something other than 0.
    log_plan(*get);
    // The shelf is named by each transfer, not by the get.
    if (kiv_client_send_get_begin(c, get, Kiv_Shelf_Id{0, 0}) != 0) c->ws.state = Kiv_Client_State::GETTING;
}
