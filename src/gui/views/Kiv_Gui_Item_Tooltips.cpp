/*
 * Builds the tooltip texts for workspace files and repository assets, and draws the row that shows
 * an asset in a change list. The text builders return plain strings, and thin wrappers hand these
 * to the tooltip, so wording and drawing stay apart. A row first gets its label, which also
 * records whether the branch knows the asset; that flag then picks between the full asset tooltip
 * and the one made from the id alone. Asset ids start at 1 and index the project's path arrays at
 * id - 1, so 0 stands for no asset throughout.
 */
#include "gui/views/Kiv_Gui_Item_Tooltips.h"

#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Library.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_History.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Lock_Db.h"
#include "users/Kiv_User_Db.h"
#include "util/Kiv_Utils.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Merge_Db.h"
#include "workspace/Kiv_Ws_Changelists.h"

std::string_view kiv_content_type_text(Kiv_Content_Type content) {
    switch (content) {
        case Kiv_Content_Type::BINARY: return "Binary";
        case Kiv_Content_Type::TEXT: return "Text";
        default: return "Unknown";
    }
}

// A linear search that accepts a null revision. The result points into the revision's own changes,
// so it must not outlive them or a change to that array.
const Kiv_Asset_Change *kiv_revision_find_change(const Kiv_Changelist_Revision *revision, u32 asset_id) {
    if (!revision) return nullptr;
    for (const Kiv_Asset_Change &change : revision->changes)
        if (change.asset_id == asset_id) return &change;
    return nullptr;
}

// Gives an empty view for a missing project, id 0 or an id out of range. The view refers to text
// held elsewhere, so a caller that keeps it must copy it.
std::string_view kiv_gui_asset_cached_path(const Kiv_Project *project, u32 asset_id) {
    if (!project || asset_id == 0 || asset_id > project->asset_path_db.last_asset_id) return {};
    const Array<std::string_view> &paths = project->asset_path_db.cached_ids_to_relative_paths;
    // The cached array may be shorter than the last asset id suggests, so its own size is checked
    // as well before indexing.
    if (asset_id > paths.size()) return {};
    return paths[asset_id - 1];
}

// The newest revision at or before the changelist, with its place from 1.
static Kiv_Asset_Revision_Found revision_at(const Kiv_Asset &asset, u32 cl_id) {
    // Scans from the end and stops at the first fit, which relies on revisions being stored in
    // ascending changelist order. With revisions at 3, 7 and 12, changelist 9 gives the one at 7
    // with place 2, while changelist 2 gives an empty result.
    for (size_t i = asset.revisions.size(); i-- > 0;)
        if (asset.revisions[i].cl_id <= cl_id) return {&asset.revisions[i], (s64)i + 1};
    return {};
}

static bool same_content(const Kiv_Asset_Change &a, s64 size, u64 checksum) {
    return a.size == size && a.checksum == checksum;
}

static std::string_view conflict_state_text(Kiv_Conflict_State state) {
    switch (state) {
        case Kiv_Conflict_State::NEEDS_RESOLVING: return "Needs to be resolved";
        case Kiv_Conflict_State::RESOLVED_OURS: return "Resolved (Kept Ours)";
        case Kiv_Conflict_State::RESOLVED_THEIRS: return "Resolved (Got Theirs)";
        case Kiv_Conflict_State::RESOLVED_MANUAL: return "Resolved (Merged Manually)";
        default: return "None";
    }
}

// Puts the text together from the file on disk, the asset's revisions in the branch, and the
// pending state in the workspace. Parts without data are either shown as N/A or left out. The
// revision arguments describe a shelf: the shown one and, if given, its latest one.
std::string kiv_gui_ws_file_tooltip_text(Kiv_Ws_Client *ws, Kiv_User_Db *users, const Kiv_Workspace_File &file,
                                         u32 cl_id, const Kiv_Changelist_Revision *revision,
                                         const Kiv_Changelist_Revision *latest_revision) {
    Kiv_Workspace *workspace = ws->workspace;
    Kiv_Project *project = kiv_ws_client_project(ws);
    Kiv_Branch *branch = kiv_ws_client_branch(ws, project);
    Kiv_Asset *asset = branch && file.asset_id != 0 ? kiv_asset_db_get(&branch->asset_db, file.asset_id) : nullptr;

    std::string t;
    print_to(t, "Name: %", kiv_ws_file_name(file));
    if (file.asset_id != 0)
        print_to(t, "\nId: %", file.asset_id);
    else
        t += "\nId: N/A";

    // Size and checksum start as those of the file on disk. They are replaced only when a
    // committed changelist is asked for and the asset has a revision at or before it.
    s64 size = file.fs_data.size;
    u64 checksum = file.fs_data.checksum;
    Kiv_Asset_Revision_Found r;
    if (asset) {
        Kiv_Changelist *cl = cl_id != 0 ? kiv_project_get_cl(project, cl_id) : nullptr;
        if (cl && cl->state >= Kiv_Changelist_State::COMMITTED) {
            r = revision_at(*asset, cl_id);
            if (r.revision) {
                size = r.revision->size;
                checksum = r.revision->checksum;
            }
        } else {
            // Without a committed changelist, such as for a shelf or id 0, the revision is the one
            // the workspace has; size and checksum stay those on disk.
            r = kiv_asset_get_revision_for_workspace(*asset, workspace->committed_cl_ids, workspace->current_cl_id);
        }
    }
    if (r.revision) {
        // A found revision implies a non-null asset, since r is filled only inside the asset check
        // above. The second or third of three revisions reads 2/3 or 3/3.
        print_to(t, "\nRevision: %/%", r.index, (s64)asset->revisions.size());
        print_to(t, "\nChangelist: %", kiv_cl_id_tprint(r.revision->cl_id));
    } else {
        t += "\nRevision: N/A\nChangelist: N/A";
    }
    print_to(t, "\nSize: %", kiv_size_tprint(size));
    // A folder has no bytes of its own: a checksum of 0 and an unknown content would mislead.
    if (!file.is_directory) {
        print_to(t, "\nChecksum: %", checksum);
        print_to(t, "\nContent: %", kiv_content_type_text(file.fs_data.content));
    }

    // Compared as a number because the two reasons can be combined: a nonzero value that is
    // neither of the named ones is reported as both.
    u8 no_commit = (u8)file.fs_data.no_commit;
    if (no_commit == (u8)Kiv_No_Commit::IN_FILE)
        t += "\nNo commit: In file";
    else if (no_commit == (u8)Kiv_No_Commit::MANUAL)
        t += "\nNo commit: Explicit";
    else if (no_commit != 0)
        t += "\nNo commit: In file and explicit";

    // The file's own lock flags are tested first, so the branch is searched for a lock only when
    // the file is marked.
    if (file.transient_data.lock_flags != 0 && branch && users)
        if (const Kiv_Lock *lock = kiv_branch_get_lock(branch, file.asset_id))
            print_to(t, "\nLocks: %", kiv_lock_tprint(*lock, users, 3));

    std::span<const Kiv_Merge> merges = kiv_client_get_merges(ws, &file);
    if (!merges.empty()) {
        t += "\nMerges: ";
        for (size_t i = 0; i < merges.size(); i++) {
            if (i) t += ", ";
            t += kiv_cl_id_tprint(merges[i].cl_id);
            if (merges[i].type == Kiv_Merge_Type::CHERRY_PICK) t += "(Cherry Picked)";
        }
    }
    if (file.asset_id != 0)
        if (const Kiv_Conflict *conflict = kiv_client_get_conflict(ws, file.asset_id))
            print_to(t, "\nConflict: %", conflict_state_text(conflict->state));

    if (revision) {
        t += "\n";
        const Kiv_Asset_Change *change = kiv_revision_find_change(revision, file.asset_id);
        // The latest revision is looked at only when it differs from the shown one; otherwise
        // there can be no remote change to report.
        const Kiv_Asset_Change *latest = latest_revision && latest_revision != revision
                                             ? kiv_revision_find_change(latest_revision, file.asset_id)
                                             : nullptr;
        if (change) {
            // Remote means that the latest shelved content differs from the shown shelved content;
            // local means that the file on disk differs from the shown one. If the shown change
            // has size 100, the file on disk 120, and the latest matches the shown one, the text
            // is "Shelved, local changes". A file absent from the latest revision is not marked as
            // remote.
            bool remote = latest && !same_content(*latest, change->size, change->checksum);
            // A folder has no content to compare, so it never counts as locally changed.
            if (file.is_directory || same_content(*change, file.fs_data.size, file.fs_data.checksum)) {
                t += "Shelved";
                if (remote) t += ", remote changes";
            } else {
                t += remote ? "Shelved, local and remote changes" : "Shelved, local changes";
            }
            if (file.transient_data.ws_cl_id != 0) {
                Kiv_Workspace_Changelist *ws_cl =
                    kiv_workspace_find_changelist(workspace, file.transient_data.ws_cl_id);
                // The file sits in a workspace changelist tied to another shelf than the one
                // shown, which the user should know before relying on this shelf.
                if (ws_cl && ws_cl->shelf_id.cl_id != cl_id) t += "\nWarning: Not in shelf's workspace changelist!";
            }
        } else {
            t += "Not Shelved";
            // Absent from the shown revision but present in the latest: it was shelved later.
            if (latest) t += ", remote changes";
        }
    }

    switch (file.state) {
        case Kiv_Workspace_File_State::WAITING_UPLOAD: t += "\nWaiting to upload..."; break;
        case Kiv_Workspace_File_State::UPLOADING:
            print_to(t, "\nUploading: %", kiv_percentage_tprint(file.state_progress));
            break;
        case Kiv_Workspace_File_State::WAITING_SHELVING: t += "\nWaiting to shelve..."; break;
        case Kiv_Workspace_File_State::COMMITTING: t += "\nWaiting commit..."; break;
        case Kiv_Workspace_File_State::COMPUTING_CHECKSUM:
            print_to(t, "\nChecksuming: %", kiv_percentage_tprint(file.state_progress));
            break;
        default: break;
    }
    return t;
}

// Describes the asset as of a changelist, so an old changelist shows the name the asset had then.
// Size and checksum are left out when no revision is found, which includes changelist 0.
std::string kiv_gui_asset_tooltip_text(const Kiv_Asset &asset, u32 cl_id) {
    std::string_view name;
    // The newest name at or before the changelist wins, which relies on ascending order. With
    // names set at 2 and 8, changelist 5 shows the first and changelist 0 the last; a changelist
    // before them all leaves the name empty.
    for (size_t i = asset.names.size(); i-- > 0;) {
        if (cl_id == 0 || asset.names[i].cl_id <= cl_id) {
            name = asset.names[i].true_name;
            break;
        }
    }
    Kiv_Asset_Revision_Found r = cl_id != 0 ? revision_at(asset, cl_id) : Kiv_Asset_Revision_Found{};
    std::string t;
    print_to(t, "Name: %\n", name);
    print_to(t, "Id: %\n", asset.id);
    print_to(t, "Revision: %/%\n", r.index, (s64)asset.revisions.size());
    print_to(t, "Changelist: %\n", kiv_cl_id_tprint(cl_id));
    if (r.revision) {
        print_to(t, "Size: %\n", kiv_size_tprint(r.revision->size));
        print_to(t, "Checksum: %\n", r.revision->checksum);
    }
    return t;
}

// Stands in for the asset tooltip when the branch has no such asset. It keeps the same fields in
// the same order, with fixed placeholders, and takes the name from the project's path table if the
// id is within it.
std::string kiv_gui_asset_id_tooltip_text(u32 asset_id, const Kiv_Project *project) {
    std::string_view name;
    if (project && asset_id != 0 && asset_id <= project->asset_path_db.asset_paths.size())
        name = project->asset_path_db.asset_paths[asset_id - 1].name;
    std::string t;
    print_to(t, "Name: %\n", name);
    print_to(t, "Id: %\n", asset_id);
    t += "Revision: N/A\nChangelist: N/A\nSize: 0\nChecksum: 0\n";
    return t;
}

// A null file sets no tooltip. A heading, if given, is put above the text with a blank line
// between them.
void kiv_gui_ws_file_tooltip(const Kiv_Workspace_File *file, Kiv_Client *client, u32 cl_id,
                             const Kiv_Changelist_Revision *revision, const Kiv_Changelist_Revision *latest_revision,
                             std::string_view heading) {
    if (!file) return;
    std::string tip =
        kiv_gui_ws_file_tooltip_text(&client->ws, &client->user_db, *file, cl_id, revision, latest_revision);
    gui_set_tooltip(heading.empty() ? tip : sprint("%\n\n%", heading, tip));
}

void kiv_gui_asset_tooltip(const Kiv_Asset *asset, u32 cl_id) {
    if (asset) gui_set_tooltip(kiv_gui_asset_tooltip_text(*asset, cl_id));
}

void kiv_gui_asset_id_tooltip(u32 asset_id, const Kiv_Project *project) {
    gui_set_tooltip(kiv_gui_asset_id_tooltip_text(asset_id, project));
}

// ---- Asset row ------------------------------------------------------------------

Kiv_Gui_Asset_Label kiv_gui_asset_label_talloc(u32 asset_id, u32 cl_id, Kiv_Branch *branch, Kiv_Project *project,
                                               u32 user_id, bool show_shelf_download_mark) {
    // The text is the path, then a lock icon if the branch has a lock on the asset, then the
    // download mark if asked for. The path comes from the changelist's true names when the branch
    // has the asset, and from the project's cached paths otherwise.
    Kiv_Gui_Asset_Label label;
    if (project && asset_id != 0 && asset_id <= project->asset_path_db.asset_paths.size()) {
        std::string_view name = project->asset_path_db.asset_paths[asset_id - 1].name;
        // A folder is told by the trailing slash of its stored name.
        label.is_folder = !name.empty() && name.back() == '/';
    }
    std::string t;
    if (branch && project && kiv_asset_db_get(&branch->asset_db, asset_id)) {
        t = kiv_build_true_relative_path_talloc(asset_id, project, branch, cl_id, 0);
        // A changelist not stored here yet has no true names: its row still shows the path.
        if (t.empty()) t = kiv_gui_asset_cached_path(project, asset_id);
    } else {
        // The caller relies on this flag: when it is false, branch, project and asset were all
        // found, so the branch may be dereferenced.
        label.missing = true;
        t = kiv_gui_asset_cached_path(project, asset_id);
    }
    if (branch)
        if (const Kiv_Lock *lock = kiv_branch_get_lock(branch, asset_id)) {
            bool requested = false;
            // A user id of 0 means no connection, so it is not matched against the requests.
            for (const Kiv_Lock_Request &r : lock->requests)
                requested = requested || (user_id != 0 && r.user_id == user_id);
            t += " ";
            // Ownership takes precedence over a pending request, and a lock that is neither the
            // user's nor requested by the user gets the third icon.
            t += lock->owner == user_id ? KIV_ICON_LOCK_OWNER
                 : requested            ? KIV_ICON_LOCK_REMOTE
                                        : KIV_ICON_LOCK_ONLY_REMOTE;
        }
    if (show_shelf_download_mark) t += " " KIV_ICON_SHELF_DOWNLOAD;
    // The local string ends with this function, so the label gets a copy of its text.
    label.text = tcopy(t);
    return label;
}

static ImVec4 change_colour(Kiv_Asset_Change_Type type) {
    switch (type) {
        case Kiv_Asset_Change_Type::ADD: return ImVec4(149 / 255.f, 209 / 255.f, 99 / 255.f, 0.5f);
        case Kiv_Asset_Change_Type::MOD: return ImVec4(117 / 255.f, 172 / 255.f, 206 / 255.f, 0.5f);
        case Kiv_Asset_Change_Type::DEL: return ImVec4(206 / 255.f, 66 / 255.f, 80 / 255.f, 0.5f);
        default: return ImVec4(127 / 255.f, 127 / 255.f, 127 / 255.f, 1.0f);
    }
}

// Draws the icon and the row in the colour of the change, and returns whether the row is hovered
// for a tooltip, so that the caller can react to it.
bool kiv_gui_asset(u32 asset_id, Kiv_Asset_Change_Type change_type, u32 cl_id, Kiv_Branch *branch, Kiv_Project *project,
                   Kiv_Client *client, bool show_shelf_download_mark) {
    u32 user_id = client->connection ? client->connection->user_id : 0;
    Kiv_Gui_Asset_Label label =
        kiv_gui_asset_label_talloc(asset_id, cl_id, branch, project, user_id, show_shelf_download_mark);
    ImGui::PushID((int)asset_id);
    ImGui::PushStyleColor(ImGuiCol_Text, change_colour(change_type));
    ImGui::TextUnformatted(label.is_folder ? KIV_ICON_FOLDER : KIV_ICON_FILE_TEXT);
    ImGui::SameLine();
    // ImGui wants a null-terminated label, which the owned string guarantees.
    std::string text(label.text);
    ImGui::Selectable(text.c_str(), false, 0, ImVec2(0, gui_row_height));
    // The colour is popped before the tooltip is made, so the tooltip's text does not take it on.
    ImGui::PopStyleColor();
    // This asks about the last item, so hovering the icon beside the row does not count.
    bool hovered = gui_item_hovered_for_tooltip();
    if (hovered) {
        // A missing asset may come with a null branch, so that case must avoid the lookup in the
        // other arm.
        if (label.missing)
            kiv_gui_asset_id_tooltip(asset_id, project);
        else
            kiv_gui_asset_tooltip(kiv_asset_db_get(&branch->asset_db, asset_id), cl_id);
    }
    ImGui::PopID();
    return hovered;
}
