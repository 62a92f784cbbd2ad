// The client's side of the editor link: the link's life, the requests an
// editor sends (queued with everything else the client does, so an editor's
// commit is the same commit as the command line's), the records the editor
// sees, and the notifications the client sends on its own.
//
// Sections: the link; records for the editor; notifications; queueing a
// request; answering a request.
#include "client/Kiv_Client_Plugin.h"

#include "Platform/Platform_File.h"
#include "Utf8/Unicode_Case_Unique.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Get.h"
#include "plugin/Kiv_Plugin.h"
#include "plugin/Kiv_Plugin_Serialize.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_History.h"
#include "repo/Kiv_Lock_Db.h"
#include "util/Kiv_File_System.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_File_Tree.h"
#include "workspace/Kiv_Ws_Patterns.h"

using Req = Kiv_Plugin_Request_Type;

// ---- The link -----------------------------------------------------------------------

static void on_connected(void *data) { kiv_client_plugin_notification_workspace_info((Kiv_Client *)data); }
// Hands the request over for good: the queueing function either frees it, when it refuses it, or
// leaves it with the queue entry.
static void on_request(Kiv_Plugin_Request *request, void *data) {
    kiv_client_queue_plugin_request((Kiv_Client *)data, request);
}
static void on_notification(Kiv_Plugin_Notification *notification, void *data) {
    kiv_client_handle_plugin_notification((Kiv_Client *)data, *notification);
}

void kiv_client_open_plugin_link(Kiv_Client *c) {
    // Opening twice is harmless, as an existing link is kept. Without a workspace there is no path
    // to open the link for.
    if (c->plugin || !c->workspace) return;
    c->plugin = new Kiv_Plugin();
    // The callbacks are set before the init, so that the link has them from its first event on.
    // Each gets the client as its data, which must therefore outlive the link.
    c->plugin->connected_callback = {&on_connected, c};
    c->plugin->request_callback = {&on_request, c};
    c->plugin->notification_callback = {&on_notification, c};
    kiv_plugin_init(c->plugin, c->workspace->path);
}

// The pointer is cleared once the link is deleted: the connection test then answers false, a later
// open makes a new link, and plugin requests still queued end without an answer.
void kiv_client_close_plugin_link(Kiv_Client *c) {
    if (!c->plugin) return;
    kiv_plugin_deinit(c->plugin);
    delete c->plugin;
    c->plugin = nullptr;
}

bool kiv_client_plugin_is_connected(const Kiv_Client *c) { return c->plugin && kiv_plugin_is_connected(c->plugin); }

// The link must exist, as c->plugin is passed on untested. The record is serialized before this
// returns, so it may point into temporary memory or into the workspace's own arrays.
static void send(Kiv_Client *c, const Kiv_Plugin_Notification &n) {
    kiv_plugin_send(c->plugin, kiv_plugin_serialize(n));
}

// ---- Records for the editor ------------------------------------------------------------

static std::string_view user_name(Kiv_Client *c, u32 user_id) {
    return kiv_user_db_get_username_or_email_to_print(&c->user_db, user_id);
}

// 0 when the path is empty, unknown, or there is no current project.
static u32 asset_id_of_path(Kiv_Client *c, std::string_view relative_path) {
    Kiv_Project *project = kiv_client_get_project(c);
    if (!project || relative_path.empty()) return 0;
    return kiv_project_get_asset_id(project, relative_path, false);
}

// Puts one file's record together from three places: the workspace tree gives status and lock
// flags, the conflict table the base and remote revisions, the branch the lock's owner and the
// head. It starts zeroed, so whatever a place does not know stays 0 or empty.
Kiv_Plugin_File kiv_client_plugin_file(Kiv_Client *c, std::string_view relative_path) {
    Kiv_Workspace *ws = c->workspace;
    Kiv_Plugin_File out = kiv_plugin_zeroed<Kiv_Plugin_File>();
    // The ignore patterns and the tree are asked with the lower-case form, while the asset lookup
    // further down gets the path as it was sent.
    std::string_view norm = tcopy(utf8_to_lower_unique(relative_path));
    bool ignored = kiv_workspace_get_ignore_relative_path_norm(ws, norm) == Kiv_Ignore::IGNORED;
    Kiv_Workspace_File *f =
        kiv_ws_file_db_has_tree(&ws->ws_file_db) ? kiv_workspace_get_with_relative_path_norm(ws, norm) : nullptr;
    // No file in the tree: a path the project knows is reported as DEL, an unknown one as NONE,
    // and an ignored one as IGNORED whichever of the two it was. The asset id stays 0 in this
    // record.
    if (!f) {
        out.status =
            asset_id_of_path(c, relative_path) != 0 ? Kiv_Plugin_File_Status::DEL : Kiv_Plugin_File_Status::NONE;
        if (ignored) out.status = Kiv_Plugin_File_Status::IGNORED;
        return out;
    }
    out.asset_id = f->asset_id;
    // Ignored wins over the file's own status, but the lock flags are still passed on. The cast
    // carries the bare number over, so the workspace's status values and the plugin's must stay
    // numbered alike; the same goes for the conflict state below.
    out.status = ignored ? Kiv_Plugin_File_Status::IGNORED : (Kiv_Plugin_File_Status)f->transient_data.status;
    out.lock = f->transient_data.lock_flags;
    // A file without an asset id has no entry to look for in the conflict table, which is keyed by
    // that id.
    if (f->asset_id != 0) {
        auto it = ws->conflict_db.conflicts.find(f->asset_id);
        if (it != ws->conflict_db.conflicts.end()) {
            const Kiv_Conflict &k = it->second;
            out.conflict.state = (Kiv_Plugin_File_Conflict_State)k.state;
            out.conflict.base_cl_id = k.base_shelf_id.cl_id;
            out.conflict.base_cl_revision = k.base_shelf_id.cl_revision;
            out.conflict.remote_cl_id = k.remote_shelf_id.cl_id;
            out.conflict.remote_cl_revision = k.remote_shelf_id.cl_revision;
        }
    }
    if (Kiv_Branch *branch = kiv_client_get_branch(c).branch) {
        if (out.lock != 0) {
            // The flags and the branch's lock table are separate records. When the flags say
            // locked but the table has no lock, the owner is left empty.
            if (const Kiv_Lock *lock = kiv_branch_get_lock(branch, f->asset_id))
                out.lock_owner = kiv_plugin_string(user_name(c, lock->owner));
        }
        if (f->asset_id != 0) {
            const Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, f->asset_id);
            // The newest revision is the last one: with revisions from changelists 12, 30 and 47
            // the head is 47. An asset without revisions leaves it 0.
            if (asset && !asset->revisions.empty()) out.head_cl_id = asset->revisions.back().cl_id;
        }
    }
    return out;
}

// The array and the strings it points to are both in temporary memory, so the caller's views may
// go away after this, but the result has to be serialized before that memory is reused.
static Kiv_Plugin_Array<Kiv_Plugin_String> paths_talloc(std::span<const std::string_view> paths) {
    auto *elements = talloc_array<Kiv_Plugin_String>((s64)paths.size());
    for (size_t i = 0; i < paths.size(); i++) elements[i] = kiv_plugin_string(tcopy(paths[i]));
    return {(s64)paths.size(), elements};
}

Kiv_Plugin_Ws_Cl kiv_client_plugin_ws_cl_talloc(Kiv_Client *c, const Kiv_Workspace_Changelist &changelist) {
    Kiv_Workspace *ws = c->workspace;
    Kiv_Plugin_Ws_Cl out = kiv_plugin_zeroed<Kiv_Plugin_Ws_Cl>();
    out.ws_cl_id = changelist.id;
    out.cl_id = changelist.shelf_id.cl_id;
    out.comment = kiv_plugin_string(tcopy(changelist.comment));
    Array<std::string_view> paths;
    paths.reserve(changelist.files.size());
    for (Flat_Array_Locator locator : changelist.files) {
        // A locator that no longer leads to a file gives an empty path instead of being left out,
        // so the paths keep the number and order of the changelist's files.
        Kiv_Workspace_File *f = kiv_ws_file_get(ws, locator);
        paths.push_back(f ? f->relative_path : std::string_view());
    }
    out.relative_paths = paths_talloc(paths);
    out.is_default = changelist.id == ws->default_ws_cl_id;
    return out;
}

// ---- Notifications -------------------------------------------------------------------------

void kiv_client_plugin_notification_workspace_info(Kiv_Client *c) {
    // Runs when an editor connects and again after a PING was answered; without a connected editor
    // it does nothing.
    if (!kiv_client_plugin_is_connected(c)) return;
    Kiv_Workspace *ws = c->workspace;
    Kiv_Plugin_Notification n = kiv_plugin_zeroed<Kiv_Plugin_Notification>();
    n.type = Kiv_Plugin_Notification_Type::WORKSPACE_INFO;
    Kiv_Client_Branch here = kiv_client_get_branch(c);
    // Without a current project and branch the notification still goes out, with its info zeroed,
    // so the editor hears that there is nothing to show.
    if (here.project && here.branch) {
        Kiv_Plugin_Workspace_Info &info = n.workspace_info;
        info.project_id = ws->project_id;
        info.branch_id = ws->branch_id;
        info.head_cl_id = here.branch->info.head_cl_id;
        info.current_cl_id = ws->current_cl_id;
        // Points at the workspace's own array rather than a copy. That holds because send
        // serializes the record before anything can change the array.
        info.committed_cl_ids = {(s64)ws->committed_cl_ids.size(), ws->committed_cl_ids.data()};
        info.branch_str = kiv_plugin_string(tprint("%:%", here.project->data.name, here.branch->data.name));
    }
    send(c, n);
}

void kiv_client_plugin_notification_files_changed(Kiv_Client *c, std::span<const Flat_Array_Locator> files) {
    if (!kiv_client_plugin_is_connected(c) || files.empty()) return;
    Kiv_Workspace *ws = c->workspace;
    // Room for every locator, but only files that still resolve are filled in and counted: of 5
    // locators with 2 gone, 3 entries are sent, without gaps.
    auto *entries = talloc_array<Kiv_Plugin_File_Changed>((s64)files.size());
    s64 count = 0;
    for (Flat_Array_Locator locator : files) {
        Kiv_Workspace_File *f = kiv_ws_file_get(ws, locator);
        if (!f) continue;
        entries[count].relative_path = kiv_plugin_string(f->relative_path);
        // The whole state of the file is worked out afresh, not just what changed, so the editor
        // can replace the record it had.
        entries[count].file = kiv_client_plugin_file(c, f->relative_path);
        count++;
    }
    Kiv_Plugin_Notification n = kiv_plugin_zeroed<Kiv_Plugin_Notification>();
    n.type = Kiv_Plugin_Notification_Type::FILES_CHANGED;
    n.files_changed = {count, entries};
    send(c, n);
}

// The asset's path on the current branch, when the record is about it.
static std::string_view lock_path_talloc(Kiv_Client *c, u32 project_id, u32 branch_id, u32 asset_id) {
    Kiv_Client_Branch here = kiv_client_get_branch(c);
    // The asset's path is built from the current branch, so an id from any other branch or project
    // gives an empty path, which the callers take as a reason to send nothing.
    if (!here.branch || here.branch->data.id != branch_id || here.branch->project_id != project_id) return {};
    return kiv_build_true_relative_path_talloc(asset_id, here.project, here.branch, c->workspace->current_cl_id, 0);
}

void kiv_client_plugin_notification_lock_request(Kiv_Client *c, u64 id, const Kiv_Notification_Lock_Request &r) {
    std::string_view path = lock_path_talloc(c, r.project_id, r.branch_id, r.asset_id);
    if (path.empty()) return;
    Kiv_Plugin_Notification n = kiv_plugin_zeroed<Kiv_Plugin_Notification>();
    n.type = Kiv_Plugin_Notification_Type::LOCK_REQUEST;
    // The id goes out with the request, so that a DISMISS from the editor can name the
    // notification it is done with.
    n.id = id;
    n.lock_request.relative_path = kiv_plugin_string(path);
    n.lock_request.requester = kiv_plugin_string(user_name(c, r.requester_id));
    send(c, n);
}

void kiv_client_plugin_notification_lock_response(Kiv_Client *c, u64 id, const Kiv_Notification_Lock_Response &r) {
    std::string_view path = lock_path_talloc(c, r.project_id, r.branch_id, r.asset_id);
    if (path.empty()) return;
    Kiv_Plugin_Notification n = kiv_plugin_zeroed<Kiv_Plugin_Notification>();
    n.type = Kiv_Plugin_Notification_Type::LOCK_RESPONSE;
    n.id = id;
    n.lock_response.relative_path = kiv_plugin_string(path);
    // Id 0 stands for no known responder: the name is left empty rather than looked up.
    if (r.responder_id != 0) n.lock_response.responder = kiv_plugin_string(user_name(c, r.responder_id));
    n.lock_response.accepted = r.accepted;
    send(c, n);
}

void kiv_client_handle_plugin_notification(Kiv_Client *c, const Kiv_Plugin_Notification &n) {
    // DISMISS is the one type acted on; any other notification from the editor is ignored.
    if (n.type == Kiv_Plugin_Notification_Type::DISMISS)
        kiv_client_dismiss_actionable_notification(c, n.dismiss.notification_id);
}

// ---- Queueing a request -------------------------------------------------------------------

static Array<Flat_Array_Locator> locators_of(Kiv_Client *c, Kiv_Plugin_Array<Kiv_Plugin_String> paths) {
    // Paths that name no file are dropped, so the result may be shorter than the list and must not
    // be matched to it by index. Before the tree is there, the result is empty.
    Array<Flat_Array_Locator> out;
    if (!kiv_ws_file_db_has_tree(&c->workspace->ws_file_db)) return out;
    for (s64 i = 0; i < paths.count; i++) {
        Flat_Array_Locator l = kiv_workspace_get_id_with_relative_path(c->workspace, kiv_plugin_view(paths.data[i]));
        if (kiv_ws_file_get(c->workspace, l)) out.push_back(l);
    }
    return out;
}

// The override is a folder inside the workspace, written as an absolute
// path ending in '/' without '.' or '..' parts, no longer than a path the
// system takes, and still inside it once its links are resolved (one pass
// over the path, whatever its depth): a peer may not make the client write
// anywhere else.
bool kiv_plugin_temp_path_is_allowed(std::string_view workspace_path, std::string_view folder) {
    // An empty folder means that no override was asked for, which is allowed.
    if (folder.empty()) return true;
    if ((s64)folder.size() > KIV_MAX_RELATIVE_PATH_BYTES) return false;
    // A plain text test comes first. It also settles that the folder is longer than the workspace
    // path, so the workspace itself is refused and the substr below has something left.
    if (folder.size() <= workspace_path.size() || !folder.starts_with(workspace_path) || folder.back() != '/')
        return false;
    // For the workspace /w/ and the folder /w/tmp/a/ the rest is tmp/a/, checked as tmp and then
    // a. A doubled slash gives an empty part and is refused, and so is the rest's own leading
    // slash when the workspace path lacks its closing one.
    std::string_view rest = folder.substr(workspace_path.size());
    while (!rest.empty()) {
        // A slash is found on every round, because the folder was seen to end in one and each
        // round removes just past a slash. That keeps slash + 1 within rest.
        size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        if (part.empty() || part == "." || part == ".." || (s64)part.size() > KIV_MAX_PATH_COMPONENT_BYTES)
            return false;
        // Control characters are refused. The cast to u8 matters: bytes of a UTF-8 letter are 0x80
        // and up, and as a signed char they would be negative and count as below 0x20.
        for (char ch : part)
            if ((u8)ch < 0x20 || ch == 0x7f) return false;
        rest.remove_prefix(slash + 1);
    }
    std::string real_workspace = get_resolved_path(workspace_path);
    std::string real_folder = get_resolved_path(folder);
    // A path that cannot be resolved proves nothing about where it leads, so it counts as refused.
    if (real_workspace.empty() || real_folder.empty()) return false;
    // Without the closing slash, a workspace /w would also be a prefix of /wx/tmp. With it, only
    // what lies below /w/ can match.
    if (real_workspace.back() != '/') real_workspace += '/';
    // The size test refuses a folder whose links lead back to the workspace itself.
    return real_folder.size() > real_workspace.size() && real_folder.starts_with(real_workspace);
}

// A FILE_GET's copies are written before it is answered, so that its answer
// tells which of them are there: they go in the queue ahead of it. A folder
// the client refuses gets no copies, and the answer is the error.
static bool queue_file_get_copies(Kiv_Client *c, const Kiv_Plugin_Request_File_Get &get) {
    std::string_view folder = kiv_plugin_view(get.temp_path_override);
    if (!c->plugin) return false;
    if (!kiv_plugin_temp_path_is_allowed(c->workspace->path, folder)) {
        log_error("Refusing the plugin's temporary folder %: it is not a folder inside the workspace %",
                  kiv_plugin_value_tprint(folder), c->workspace->path);
        return false;
    }
    // A copy whose path would be longer than the system takes is refused
    // with the rest, before any folder is made for it.
    Kiv_Project *project = kiv_client_get_project(c);
    // This first pass only measures. Nothing is queued or stored until every path has passed, so a
    // refusal at the last file leaves no copies of the earlier ones in the queue. Without an
    // override there is nothing to measure.
    for (s64 i = 0; i < get.files.count && !folder.empty(); i++) {
        const Kiv_PLugin_File_Get &g = get.files.data[i];
        if (g.asset_id == 0 || g.cl_id == 0) continue;
        std::string_view path = kiv_client_remote_copy_path_talloc(
            c, project, g.asset_id, Kiv_Shelf_Id{g.cl_id, g.cl_revision}, folder, nullptr);
        if ((s64)path.size() > KIV_MAX_RELATIVE_PATH_BYTES) {
            log_error("Refusing the plugin's temporary folder %: the copy of asset % would have a path of % bytes",
                      kiv_plugin_value_tprint(folder), g.asset_id, path.size());
            return false;
        }
    }
    // The diffs queued below are not told the folder, so the override has to be on the link before
    // them. It is stored as a string of its own, since folder is only a view into the request. An
    // empty folder clears an earlier override.
    if (folder != c->plugin->temp_path_override) c->plugin->temp_path_override = std::string(folder);
    // The queued copies are not checked here: one that could not be queued or written has no file
    // at its path later, and its result in the answer is then false.
    for (s64 i = 0; i < get.files.count; i++) {
        const Kiv_PLugin_File_Get &g = get.files.data[i];
        if (g.asset_id == 0 || g.cl_id == 0) continue;  // names no revision: no copy
        (void)kiv_client_queue_diff(c, g.asset_id, Kiv_Shelf_Id{g.cl_id, g.cl_revision}, Kiv_Shelf_Id{0, 0},
                                    Kiv_Diff_Type::FROM_PLUGIN);
    }
    return true;
}

// One result per file asked for: its copy is where the editor finds it.
static Kiv_Plugin_Array<bool> file_get_results_talloc(Kiv_Client *c, const Kiv_Plugin_Request_File_Get &get) {
    auto *results = talloc_array<bool>(get.files.count);
    std::string_view folder = kiv_plugin_view(get.temp_path_override);
    Kiv_Project *project = kiv_client_get_project(c);
    // The results stand in the order of the files asked for. An entry that names no revision keeps
    // an empty path and gets false, so the editor can match the two lists by index.
    for (s64 i = 0; i < get.files.count; i++) {
        const Kiv_PLugin_File_Get &g = get.files.data[i];
        std::string_view path;
        if (g.asset_id != 0 && g.cl_id != 0)
            path = kiv_client_remote_copy_path_talloc(c, project, g.asset_id, Kiv_Shelf_Id{g.cl_id, g.cl_revision},
                                                      folder, nullptr);
        // The path is built with the same folder and revision as in the length check before
        // queueing. The two calls must stay alike, or a copy would be measured under one name and
        // looked for under another.
        results[i] = !path.empty() && file_exists(kiv_os_path_talloc(path));
    }
    return {get.files.count, results};
}

// The files go into a changelist of their own, which is committed; what it
// took is kept, so that a commit that does not go through can give every
// file back to the changelist it came from. None of the paths naming a
// changed file leaves nothing to commit, and no changelist.
static bool commit_new_changelist(Kiv_Client *c, const Kiv_Plugin_Request_File_Commit &r,
                                  Kiv_Queued_Plugin_Request *out) {
    Kiv_Workspace *ws = c->workspace;
    // Without the tree no path can be turned into a file, so this stops before a changelist is
    // made.
    if (!kiv_ws_file_db_has_tree(&ws->ws_file_db)) return false;
    Kiv_Workspace_Changelist *created = kiv_workspace_create_changelist(ws, false);
    if (!created) return false;
    // The id is kept instead of the pointer: once files start to move, the changelist is looked up
    // again each time rather than trusted to lie where it was.
    s32 id = created->id;
    created->comment = std::string(kiv_plugin_view(r.comment));
    for (s64 i = 0; i < r.relative_paths.count; i++) {
        Kiv_Workspace_File *f = kiv_workspace_get_with_relative_path(ws, kiv_plugin_view(r.relative_paths.data[i]));
        // A path listed twice is skipped the second time. Otherwise the new changelist would be
        // noted as the place the file came from, and an undo could not return it to its real one.
        if (!f || f->transient_data.ws_cl_id == id) continue;
        s32 from = f->transient_data.ws_cl_id;
        kiv_workspace_move_to_changelist(ws, kiv_workspace_find_changelist(ws, id), f, false);
        // Only a move that took effect is noted, because the undo should touch just the files this
        // request really moved.
        if (f->transient_data.ws_cl_id == id) out->moved.push_back({f->id, from});
    }
    Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(ws, id);
    if (!cl) return false;
    // The check comes after the loop, since paths may have been given and still have named nothing
    // that can be moved. The empty changelist is destroyed, so that a refused request leaves none
    // behind.
    if (cl->files.empty()) {
        log_error("Nothing to commit for the plugin: none of its % paths names a changed file", r.relative_paths.count);
        kiv_workspace_destroy_changelist(ws, cl);
        return false;
    }
    // The id is how the answer finds this changelist later. Starting the commit does not tell how
    // it ends; commit_went_through judges that once the workspace is idle again.
    out->ws_cl_id = id;
    kiv_client_commit(c, cl, !r.keep_locks, 0, KIV_NO_TIME);
    return true;
}

// A commit went through when its changelist is gone, or, for the default
// one, which stays, when it is left empty and unshelved.
static bool commit_went_through(Kiv_Workspace *ws, s64 ws_cl_id) {
    // A changelist that is not found counts as committed. An id that never existed looks the same,
    // so callers have to know that the commit was started before they ask.
    const Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(ws, ws_cl_id);
    return !cl || (cl->id == ws->default_ws_cl_id && cl->files.empty() && cl->shelf_id.cl_id == 0);
}

// A FILE_COMMIT that did not go through leaves the workspace as it found it:
// each file back in its changelist, and the one made for it gone.
static void undo_file_commit(Kiv_Client *c, const Kiv_Queued_Plugin_Request &q) {
    Kiv_Workspace *ws = c->workspace;
    Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(ws, q.ws_cl_id);
    // Nothing is undone when the changelist is gone, or when its state shows that something is
    // still going on with it.
    if (!cl || cl->state != Kiv_Workspace_Changelist_State::NONE) return;
    for (const Kiv_Queued_Plugin_Moved_File &m : q.moved) {
        Kiv_Workspace_File *f = kiv_ws_file_get(ws, m.file);
        // Only files still in the request's changelist go back. One that has vanished or was moved
        // elsewhere in the meantime is left as it is.
        if (!f || f->transient_data.ws_cl_id != q.ws_cl_id) continue;
        // Out of the one changelist before it goes into the other, so the file is never listed in
        // both. The pointer from the top is not used after these changes; the changelist is found
        // anew by its id before it is destroyed.
        kiv_workspace_remove_file_from_changelist(ws, f);
        kiv_workspace_add_file_to_changelist(ws, f, m.from_ws_cl_id);
    }
    if (Kiv_Workspace_Changelist *left = kiv_workspace_find_changelist(ws, q.ws_cl_id))
        kiv_workspace_destroy_changelist(ws, left);
    (void)kiv_workspace_save_changelists(&c->ws);  // logged; memory holds the changelists
    log_info("The plugin's commit did not go through: its files are back in their changelists");
}

// Every conflict of the paths is resolved by hand, or the answer says not.
static bool resolve_paths(Kiv_Client *c, Kiv_Plugin_Array<Kiv_Plugin_String> paths) {
    Kiv_Workspace *ws = c->workspace;
    if (!kiv_client_get_project(c)) return false;
    // An empty list answers false: nothing was resolved.
    bool all = paths.count > 0;
    for (s64 i = 0; i < paths.count; i++) {
        std::string_view path = kiv_plugin_view(paths.data[i]);
        u32 asset_id = asset_id_of_path(c, path);
        // A path without a conflict spoils the answer but does not stop the rest: of three paths
        // with a bad one in the middle, the first and third are resolved and the answer is still
        // false.
        if (asset_id == 0 || !ws->conflict_db.conflicts.contains(asset_id)) {
            log_error("Cannot resolve % for the plugin: it has no conflict", kiv_plugin_value_tprint(path));
            all = false;
            continue;
        }
        kiv_client_set_conflict(&c->ws, asset_id, Kiv_Conflict_State::RESOLVED_MANUAL);
    }
    // Logged by the saver; the table in memory holds the resolutions.
    bool saved = kiv_conflict_db_save(&ws->conflict_db, kiv_client_get_path_talloc(c, ws->project_id, ws->branch_id));
    // A failed save makes the answer an error even when every path was resolved in memory.
    return all && saved;
}

// Starts what the request asks for; false when it could not be set off.
static bool start_work(Kiv_Client *c, Kiv_Plugin_Request *request, Kiv_Queued_Plugin_Request *out) {
    Kiv_Workspace *ws = c->workspace;
    auto &content = request->content;
    // Runs when the request is queued, not when it is answered. Requests that need the server or
    // the queue are set off here; those that only read or rearrange the workspace's changelists
    // fall to the default and are done while the answer is built.
    switch (request->type) {
        case Req::WS_CL_COMMIT: {
            Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(ws, content.ws_cl_commit.ws_cl_id);
            if (!cl) return false;
            // The comment is replaced before the commit takes it. Unlike FILE_COMMIT, this request
            // has no undo, so the new comment stays when the commit fails.
            cl->comment = std::string(kiv_plugin_view(content.ws_cl_commit.comment));
            kiv_client_commit(c, cl, !content.ws_cl_commit.keep_locks, 0, KIV_NO_TIME);
            return true;
        }
        // Locking, unlocking and reverting count as started even when no path named a file. Their
        // outcome is read from the file records in the answer.
        case Req::FILE_LOCK:
            kiv_client_request_lock(c, locators_of(c, content.file_lock.relative_paths), 0,
                                    Kiv_Lock_Request_Type::MANUAL);
            return true;
        case Req::FILE_UNLOCK:
            kiv_client_request_unlock(c, locators_of(c, content.file_unlock.relative_paths), false);
            return true;
        case Req::FILE_REVERT:
            kiv_client_revert(c, locators_of(c, content.file_revert.relative_paths), false);
            return true;
        case Req::FILE_RESOLVE: return resolve_paths(c, content.file_resolve.relative_paths);
        case Req::FILE_COMMIT: return commit_new_changelist(c, content.file_commit, out);
        case Req::FILE_GET: return queue_file_get_copies(c, content.file_get);
        case Req::LOCK_GIVE: {
            u32 asset_id = asset_id_of_path(c, kiv_plugin_view(content.lock_give.relative_path));
            Kiv_User *user = kiv_user_db_get_by_email_or_username(&c->user_db, kiv_plugin_view(content.lock_give.user));
            // Both names are looked up before the test, so one message serves both failures. When
            // file and user are both unknown, it is the file that gets named.
            if (asset_id == 0 || !user) {
                log_error("Cannot give the lock of % to % for the plugin: %",
                          kiv_plugin_value_tprint(kiv_plugin_view(content.lock_give.relative_path)),
                          kiv_plugin_value_tprint(kiv_plugin_view(content.lock_give.user)),
                          asset_id == 0 ? "no such file" : "no such user");
                return false;
            }
            return kiv_client_request_give_lock(c, asset_id, user->data.id, content.lock_give.give);
        }
        case Req::LOCK_ASK: {
            std::string_view path = kiv_plugin_view(content.lock_ask.relative_path);
            if (kiv_client_ask_lock(c, asset_id_of_path(c, path))) return true;
            log_error("Cannot ask for the lock of % for the plugin: nobody else holds it",
                      kiv_plugin_value_tprint(path));
            return false;
        }
        // Whether the get arrives is not known yet; the answer compares the workspace's changelist
        // with the one asked for.
        case Req::CL_GET: kiv_client_get(c, content.cl_get.cl_id, true); return true;
        default: return true;  // the answer alone does the work
    }
}

// Looks only at the lengths the request states, before anything is queued or started for it. An
// empty result means it is accepted; otherwise the text completes the log line of the caller.
std::string_view kiv_client_plugin_request_refusal_tprint(const Kiv_Plugin_Request &request) {
    auto longest = [](Kiv_Plugin_Array<Kiv_Plugin_String> paths) {
        s64 n = 0;
        // The longest path decides for the whole list, so a single one that is too long refuses
        // the request. An empty list measures 0 and passes.
        for (s64 i = 0; i < paths.count; i++) n = std::max(n, paths.data[i].count);
        return n;
    };
    const auto &in = request.content;
    s64 path = 0, folder = 0;
    switch (request.type) {
        case Req::WS_CL_CREATE: path = longest(in.ws_cl_create.relative_paths); break;
        case Req::WS_CL_MOVE_FILES: path = longest(in.ws_cl_move_files.relative_paths); break;
        // These six are all read through file_state, and several are answered through it too, so
        // their contents must keep the list of paths in the same place.
        case Req::FILE_STATE:
        case Req::FILE_LOCK:
        case Req::FILE_UNLOCK:
        case Req::FILE_REVERT:
        case Req::FILE_RESOLVE:
        case Req::FILE_HISTORY: path = longest(in.file_state.relative_paths); break;
        case Req::FILE_COMMIT: path = longest(in.file_commit.relative_paths); break;
        case Req::LOCK_GIVE: path = in.lock_give.relative_path.count; break;
        case Req::LOCK_ASK: path = in.lock_ask.relative_path.count; break;
        case Req::FILE_GET: folder = in.file_get.temp_path_override.count; break;
        default: break;
    }
    // The limit itself is still allowed; only a longer path is refused.
    if (path > KIV_MAX_RELATIVE_PATH_BYTES)
        return tprint("a path of % bytes, and a path has at most %", path, KIV_MAX_RELATIVE_PATH_BYTES);
    if (folder > KIV_MAX_RELATIVE_PATH_BYTES)
        return tprint("a temporary folder of % bytes, and a path has at most %", folder, KIV_MAX_RELATIVE_PATH_BYTES);
    return {};
}

// True when it went to the session, which is the one the link talks to.
static bool send_response(Kiv_Client *c, const Kiv_Plugin_Response &response, u64 session) {
    // The link must exist here. False means that the answer was dropped because the session it was
    // for has ended, and it is not tried again.
    if (!kiv_plugin_send_to_session(c->plugin, kiv_plugin_serialize(response), session)) {
        log_info("Dropping the answer to plugin request % (%): the plugin that asked has gone", response.request_id,
                 enum_name(response.type));
        return false;
    }
    log_debug("Queuing outgoing response: {request_id = %, type = %, error = %}", response.request_id,
              enum_name(response.type), response.error);
    return true;
}

// A new entry may sit in the queue proper or among those still waiting to be added, so both lists
// are searched. The pointer is good only until either list changes.
static Kiv_Queued_Request *queued_entry(Kiv_Client *c, u64 id) {
    for (Array<Kiv_Queued_Request> *list : {&c->request_queue.requests, &c->request_queue.requests_waiting_add})
        for (Kiv_Queued_Request &r : *list)
            if (r.id == id) return &r;
    return nullptr;
}

void kiv_client_queue_plugin_request(Kiv_Client *c, Kiv_Plugin_Request *request) {
    // Taken now, because by the time of the answer another editor may be on the link. Without a
    // link it is 0.
    u64 session = c->plugin ? c->plugin->session : 0;
    if (std::string_view refused = kiv_client_plugin_request_refusal_tprint(*request); !refused.empty()) {
        log_error("Refusing plugin request % (%): it holds %", request->id, enum_name(request->type), refused);
        // A refused request never enters the queue. It is answered with an error at once if there
        // is a link, and freed here in either case, as no entry will own it.
        if (c->plugin) {
            Kiv_Plugin_Response response = kiv_plugin_zeroed<Kiv_Plugin_Response>();
            response.request_id = request->id;
            response.type = request->type;
            response.error = true;
            send_response(c, response, session);
        }
        kiv_plugin_free_request(request);
        return;
    }
    log_info("Queueing Plugin Request: %", kiv_plugin_request_tprint(*request));
    Kiv_Queued_Request *q = kiv_queued_request_create(c, Kiv_Queued_Request_Type::PLUGIN_REQUEST, 0, 0);
    // The entry is filled in completely before the work starts. After that q is not used again,
    // because the work may queue entries of its own and shift the lists; only the id is carried
    // over.
    q->data.plugin.request = request;
    q->data.plugin.session = session;
    q->proc = &kiv_queued_plugin_request_proc;
    const u64 id = q->id;
    // The work runs as this entry's: what it queues goes ahead of the answer,
    // and a refusal on its way, by the client or the server, marks it.
    Kiv_Queued_Plugin_Request outcome;
    // The former id is put back afterwards instead of 0, so a request queued while another one
    // runs does not cut that one off from its own work.
    const u64 saved = c->request_queue.current_request_id;
    c->request_queue.current_request_id = id;
    // The outcome is gathered in a local, since the entry may move while the work queues more.
    outcome.started = start_work(c, request, &outcome);
    c->request_queue.current_request_id = saved;
    // Looked up again by id. If the entry has already gone, there is nowhere to note the outcome
    // and it is let go.
    if (Kiv_Queued_Request *entry = queued_entry(c, id)) {
        entry->data.plugin.started = outcome.started;
        entry->data.plugin.ws_cl_id = outcome.ws_cl_id;
        entry->data.plugin.moved = std::move(outcome.moved);
    }
}

// The entry's failed mark goes along, as it may have been set after start_work returned true.
// False says that the request could not be answered yet.
bool kiv_queued_plugin_request_proc(Kiv_Client *c, Kiv_Queued_Request *request) {
    return kiv_client_handle_plugin_request(c, request->data.plugin, request->failed);
}

// ---- Answering a request ------------------------------------------------------------------

static Kiv_Plugin_Array<Kiv_Plugin_File> files_talloc(Kiv_Client *c, Kiv_Plugin_Array<Kiv_Plugin_String> paths) {
    // One record for each path in the order asked, so the editor can match them by index; an
    // unknown path still gets one, with status NONE.
    auto *files = talloc_array<Kiv_Plugin_File>(paths.count);
    for (s64 i = 0; i < paths.count; i++) files[i] = kiv_client_plugin_file(c, kiv_plugin_view(paths.data[i]));
    return {paths.count, files};
}

// The revisions must run from oldest to newest. The first one, or one right after a deletion,
// brings the file into being: changes ADD, MOD, DEL, MOD are reported as ADD, MOD, DEL, ADD.
static Kiv_Plugin_File_Status revision_status(std::span<const Kiv_Asset_Revision> revisions, size_t i) {
    if (i == 0 || revisions[i - 1].change_type == Kiv_Asset_Change_Type::DEL) return Kiv_Plugin_File_Status::ADD;
    return revisions[i].change_type == Kiv_Asset_Change_Type::DEL ? Kiv_Plugin_File_Status::DEL
                                                                  : Kiv_Plugin_File_Status::MOD;
}

static Kiv_Plugin_Array<Kiv_Plugin_File_History> histories_talloc(Kiv_Client *c,
                                                                  Kiv_Plugin_Array<Kiv_Plugin_String> paths) {
    Kiv_Client_Branch here = kiv_client_get_branch(c);
    // Without a current branch the list is empty, not one blank history for each path.
    if (!here.project || !here.branch) return {0, nullptr};
    auto *histories = talloc_array<Kiv_Plugin_File_History>(paths.count);
    for (s64 i = 0; i < paths.count; i++) {
        // Cleared before the lookup, so a path without an asset keeps an empty history and the
        // others stay at their index.
        histories[i] = {};
        u32 asset_id = asset_id_of_path(c, kiv_plugin_view(paths.data[i]));
        const Kiv_Asset *asset = asset_id ? kiv_asset_db_get(&here.branch->asset_db, asset_id) : nullptr;
        if (!asset) continue;
        const auto &revisions = asset->revisions;
        auto *out = talloc_array<Kiv_Plugin_File_Revision>((s64)revisions.size());
        for (size_t k = 0; k < revisions.size(); k++) {
            Kiv_Plugin_File_Revision &r = out[k];
            r = kiv_plugin_zeroed<Kiv_Plugin_File_Revision>();
            r.cl_id = revisions[k].cl_id;
            r.cl_revision = revisions[k].cl_revision;
            r.size = revisions[k].size;
            r.status = revision_status(revisions, k);
            // A changelist this client does not hold yet leaves time, user and comment empty.
            if (const Kiv_Changelist *cl = kiv_project_get_cl(here.project, r.cl_id)) {
                r.time = cl->commit_time;
                r.user = kiv_plugin_string(user_name(c, cl->committed_revision.owner));
                r.cl_comment = kiv_plugin_string(tcopy(cl->committed_revision.comment));
                // Branch ids count from 1 and the array from 0: id 3 is branches[2]. Id 0 or one
                // beyond the array leaves the branch name empty. It is the changelist's own
                // branch, which may differ from the current one.
                Kiv_Branch *branch = cl->branch_id >= 1 && cl->branch_id <= here.project->branch_db.branches.size()
                                         ? &here.project->branch_db.branches[cl->branch_id - 1]
                                         : nullptr;
                if (branch) r.branch = kiv_plugin_string(tprint("%:%", here.project->data.name, branch->data.name));
            }
        }
        histories[i].revisions = {(s64)revisions.size(), out};
    }
    return {paths.count, histories};
}

// Requests awaited or kept back, a shelve or a get under way: the work a
// request started may still change the answer.
static bool workspace_is_busy(const Kiv_Client *c) {
    const Kiv_Connection *conn = c->connection;
    // Kept-back requests are those from current_index on: index 2 of 5 entries is busy, 5 of 5 is
    // not. Every kind of work that can change an answer has to be part of this test, or the editor
    // would be told a state from before it ended.
    return conn->requests.count > 0 || c->requests.current_index < (s64)c->requests.entries.size() ||
           !c->shelves_in_progress.empty() || c->get.state != Kiv_Changelist_Get_State::NONE ||
           c->ws.state != Kiv_Client_State::IDLE;
}

bool kiv_client_handle_plugin_request(Kiv_Client *c, const Kiv_Queued_Plugin_Request &queued, bool failed) {
    // The work started when the request was queued must have been answered
    // first, so that the answer shows its outcome.
    if (workspace_is_busy(c)) return false;
    // With the link closed or no request left, there is nobody to answer. True lets the entry
    // finish rather than wait forever.
    if (!c->plugin || !queued.request) return true;
    const Kiv_Plugin_Request &request = *queued.request;
    Kiv_Workspace *ws = c->workspace;
    // Zeroed, so error is false unless a case sets it, and a type without a case answers with
    // empty content.
    Kiv_Plugin_Response response = kiv_plugin_zeroed<Kiv_Plugin_Response>();
    response.request_id = request.id;
    response.type = request.type;
    auto &in = request.content;
    auto &out = response.content;
    auto save = [&] { (void)kiv_workspace_save_changelists(&c->ws); };  // logged; memory holds the changelists
    // The changelist is looked up again for every file, because a move may change the list it lies
    // in. Paths that name no file are passed over and do not make the request fail.
    auto move_paths = [&](s32 ws_cl_id, Kiv_Plugin_Array<Kiv_Plugin_String> paths) {
        for (s64 i = 0; i < paths.count; i++) {
            Kiv_Workspace_File *f = kiv_workspace_get_with_relative_path(ws, kiv_plugin_view(paths.data[i]));
            Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(ws, ws_cl_id);
            if (f && cl) kiv_workspace_move_to_changelist(ws, cl, f, false);
        }
    };
    switch (request.type) {
        case Req::PING: out.ping.process_id = get_process_id(); break;
        case Req::WS_CL_LIST: {
            auto *cls = talloc_array<Kiv_Plugin_Ws_Cl>((s64)ws->ws_changelists.size());
            // The records point into temporary memory, which only has to last until send_response
            // serializes them at the end of this call.
            for (size_t i = 0; i < ws->ws_changelists.size(); i++)
                cls[i] = kiv_client_plugin_ws_cl_talloc(c, ws->ws_changelists[i]);
            out.ws_cl_list.ws_cls = {(s64)ws->ws_changelists.size(), cls};
            break;
        }
        case Req::WS_CL_CREATE: {
            Kiv_Workspace_Changelist *created = kiv_workspace_create_changelist(ws, true);
            if (!created) {
                response.error = true;
                break;
            }
            // Kept as an id, since moving the files may leave the pointer stale. The record for
            // the answer is made from a fresh lookup after the moves, so it lists the files that
            // really arrived.
            s32 id = created->id;
            created->comment = std::string(kiv_plugin_view(in.ws_cl_create.comment));
            // Without the tree the changelist is still made, with its comment but no files.
            if (kiv_ws_file_db_has_tree(&ws->ws_file_db)) move_paths(id, in.ws_cl_create.relative_paths);
            save();
            if (Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(ws, id))
                out.ws_cl_create = kiv_client_plugin_ws_cl_talloc(c, *cl);
            break;
        }
        case Req::WS_CL_DELETE: {
            Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(ws, in.ws_cl_delete.ws_cl_id);
            // Only an empty changelist can be deleted this way; one that still holds files has to
            // be emptied first, so no file loses its changelist.
            if (!cl || !cl->files.empty()) {
                response.error = true;
                break;
            }
            kiv_workspace_destroy_changelist(ws, cl);
            save();
            break;
        }
        case Req::WS_CL_EDIT: {
            Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(ws, in.ws_cl_edit.ws_cl_id);
            if (!cl) {
                response.error = true;
                break;
            }
            cl->comment = std::string(kiv_plugin_view(in.ws_cl_edit.comment));
            save();
            break;
        }
        case Req::WS_CL_MOVE_FILES: {
            Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(ws, in.ws_cl_move_files.ws_cl_id);
            if (!cl) {
                response.error = true;
                break;
            }
            if (kiv_ws_file_db_has_tree(&ws->ws_file_db)) move_paths(cl->id, in.ws_cl_move_files.relative_paths);
            save();
            break;
        }
        // A commit that went through removes its changelist (the default one
        // stays behind empty and unshelved); one that named no changelist, or
        // no changed file, did nothing.
        case Req::WS_CL_COMMIT:
            // The order matters: for an id that never named a changelist, commit_went_through
            // alone would find nothing and report success. Started is false in that case and
            // settles it.
            response.error = !queued.started || !commit_went_through(ws, in.ws_cl_commit.ws_cl_id);
            break;
        case Req::FILE_COMMIT:
            // Asks about the changelist that start_work made and noted in the entry, as the
            // request itself names only paths.
            response.error = !queued.started || !commit_went_through(ws, queued.ws_cl_id);
            // The undo is for a commit that was set off and failed. One that never started has no
            // files waiting in a changelist to be given back.
            if (response.error && queued.started) undo_file_commit(c, queued);
            break;
        case Req::FILE_STATE:
        case Req::FILE_LOCK:
        case Req::FILE_UNLOCK:
        // No error is set for these. The records are made after the work has settled, so they show
        // what became of each file, such as a lock that was not obtained.
        case Req::FILE_REVERT: out.file_state.files = files_talloc(c, in.file_state.relative_paths); break;
        case Req::FILE_HISTORY: out.file_history.histories = histories_talloc(c, in.file_history.relative_paths); break;
        case Req::FILE_GET:
            if (!queued.started)
                response.error = true;  // no copy was written
            else
                out.file_get.success = file_get_results_talloc(c, in.file_get);
            break;
        // Done once the server took it: a refusal on the way marked the entry.
        case Req::FILE_RESOLVE:
        case Req::LOCK_GIVE:
        // Started alone is not enough here: the request may have been sent and then turned down,
        // which only the entry's failed mark tells.
        case Req::LOCK_ASK: response.error = !queued.started || failed; break;
        case Req::CL_GET: {
            u32 cl_id = in.cl_get.cl_id;
            if (cl_id != 0) {
                // The get must have landed exactly on the changelist asked for; ending on an older
                // or a newer one is an error.
                response.error = ws->current_cl_id != cl_id;
            } else {
                Kiv_Branch *branch = kiv_client_get_branch(c).branch;
                // Id 0 asks for the head, so the comparison is with the branch's head as known
                // when answering: at head 52, a workspace on 52 is fine and one on 50 is an error.
                // Without a branch there is no head to have reached.
                response.error = !branch || ws->current_cl_id != branch->info.head_cl_id;
            }
            break;
        }
        default: break;  // unknown types: empty
    }
    // The editor that asked may have gone, and the next one numbers its
    // requests from 1 again: the answer is for the session that asked only.
    if (send_response(c, response, queued.session) && request.type == Req::PING)
        kiv_client_plugin_notification_workspace_info(c);
    // True even when the answer was dropped: the work is done, and trying again could not bring
    // back the session that asked.
    return true;
}
