/*
 * Decides whether a changelist can be shelved or committed now, and words the progress of a
 * running shelve. The checks go from the outside in: something to send, the connection, the
 * client, the changelist's state, then its files. Commit mode lays two more over that result, on
 * the comment and on the shelf; they can add a block but not lift one.
 */
#include "gui/views/Kiv_Gui_Shelve_Window_Model.h"

#include "client/Kiv_Client.h"
#include "repo/Kiv_Asset_Db.h"
#include "util/Kiv_Utils.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Ws_Bases.h"
#include "workspace/Kiv_Ws_File_Tree.h"

using Cl_State = Kiv_Workspace_Changelist_State;

// The first of the changelist's files that keeps it from going now.
static bool file_blocks(Kiv_Client *client, const Kiv_Workspace_Changelist &changelist, bool commit_mode,
                        std::string_view *reason) {
    Kiv_Workspace *workspace = client->workspace;
    Kiv_Branch *branch = kiv_client_get_branch(client).branch;
    for (Flat_Array_Locator id : changelist.files) {
        Kiv_Workspace_File *file = kiv_ws_file_get(workspace, id);
        if (!file) continue;
        // A file that is not idle blocks both modes and leaves the reason empty.
        if (file->state != Kiv_Workspace_File_State::IDLE) return true;
        // Shelving asks no more than idle files; conflicts and newer revisions hold up a commit
        // only, and only for files with an asset id.
        if (!commit_mode || file->asset_id == 0) continue;
        if (kiv_client_get_conflict(&client->ws, file).state == Kiv_Conflict_State::NEEDS_RESOLVING) {
            *reason = tprint("% has conflicts that need to be resolved before committing", file->relative_path);
            return true;
        }
        // Conflicts are tested before this skip, so a file without a status still blocks while its
        // conflict is unresolved.
        if (file->transient_data.status == Kiv_Workspace_File_Status::NONE) continue;
        switch (kiv_ws_commit_check(workspace, branch, file)) {
            case Kiv_Ws_Commit_Check::OK: break;
            case Kiv_Ws_Commit_Check::OTHER_BYTES:
                *reason = tprint("% was changed over another branch's bytes, you need to get latest before committing",
                                 file->relative_path);
                return true;
            case Kiv_Ws_Commit_Check::NEWER_REVISION:
                *reason =
                    tprint("% has a newer version, you need to get latest before committing", file->relative_path);
                return true;
        }
    }
    return false;
}

Kiv_Shelve_Window_Checks kiv_shelve_window_checks(Kiv_Client *client, const Kiv_Workspace_Changelist &changelist,
                                                  bool commit_mode, s64 num_selected, bool shelved, s64 missing,
                                                  std::string_view no_commit_keyword) {
    Kiv_Shelve_Window_Checks c;
    // With no shelf, no selected row and no comment the result is blocked without a reason, even
    // when the connection is down. A comment alone, with num_selected 0, is enough to reach the
    // checks below.
    bool nothing_chosen = changelist.shelf_id.cl_id == 0 && num_selected == 0 && changelist.comment.empty();
    bool files_checked = false;
    if (!nothing_chosen) {
        if (client->connection->state != Kiv_Connection_State::AUTHENTICATED)
            c.reason = "Not connected to the Server";
        else if (client->ws.state != Kiv_Client_State::IDLE)
            c.reason = "Client busy...";
        else if (changelist.state == Cl_State::NONE) {
            files_checked = true;
            c.blocked = file_blocks(client, changelist, commit_mode, &c.reason);
        }
    }
    if (!files_checked) {
        c.blocked = true;
        // Searched even when a reason is already set, so a lost connection does not hide the
        // progress. The result points at the client's own entry, not at a copy.
        if (changelist.state != Cl_State::NONE)
            for (Kiv_Changelist_Shelve &shelve : client->shelves_in_progress)
                if (shelve.ws_cl_id == changelist.id) {
                    c.progress = &shelve;
                    break;
                }
    }
    if (!commit_mode) return c;
    // The empty test matters: an empty keyword is found at position 0 of every comment and would
    // block each commit.
    if (!no_commit_keyword.empty() && changelist.comment.find(no_commit_keyword) != std::string::npos) {
        c.blocked = true;
        c.reason = "No commit: In comment";
        c.message = c.reason;
    } else if (shelved && missing > 0) {
        c.blocked = true;
        // An earlier reason, such as the lost connection, stays as the tooltip, while the message
        // still tells how many assets are missing.
        if (c.reason.empty())
            c.reason =
                "Before you can commit you need to move them to this workspace changelist, unshelve them or remove "
                "them "
                "from this shelf.";
        c.message = tprint("% shelved assets missing from workspace changelist.", missing);
    }
    return c;
}

static std::string_view fraction_tprint(s64 part, s64 whole) {
    // A whole of 0 gives 0 instead of a division by zero; 1 of 4 gives 0.25.
    return kiv_percentage_tprint(whole > 0 ? (f32)part / (f32)whole : 0.0f);
}

std::string_view kiv_shelve_progress_tprint(const Kiv_Changelist_Shelve &shelve, f64 now) {
    std::string_view elapsed = kiv_time_tprint(now - shelve.start_time);
    using State = Kiv_Changelist_Shelve_State;
    s64 files = (s64)shelve.ws_files.size();
    // index_ack is measured against the file count in two steps but against num_reverts while
    // reverts are sent; the upload goes by bytes.
    switch (shelve.state) {
        case State::BEGIN_SHELVING: return tprint("Requesting Permission... (%)", elapsed);
        case State::REQUESTING_ASSET_IDS:
            return tprint("Requesting Asset Ids... % (%)", fraction_tprint(shelve.index_ack, files), elapsed);
        case State::SENDING_REVERTS:
            return tprint("Requesting Reverts... % (%)", fraction_tprint(shelve.index_ack, shelve.num_reverts),
                          elapsed);
        case State::SHELVING:
            return tprint("Preparing Upload... % (%)", fraction_tprint(shelve.index_ack, files), elapsed);
        case State::UPLOADING:
            return tprint("Uploading % (% / %) (%)", fraction_tprint(shelve.bytes_ack, shelve.bytes_size),
                          kiv_size_tprint(shelve.bytes_ack), kiv_size_tprint(shelve.bytes_size), elapsed);
        default: return {};
    }
}
