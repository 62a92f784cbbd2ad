// Sections: requests; start and cancel; restart checks; stage 2 (checksums);
// stage 3 (reconciling); the stages; client glue. Stage 1, the scan, is
// workspace/Kiv_Ws_Scan.cpp's.
#include "workspace/Kiv_Reconcile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Build_Flags.h"
#include "repo/Kiv_Chunk.h"
#include "repo/Kiv_Content_Config.h"
#include "util/Kiv_Utils.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Merge_Db.h"
#include "workspace/Kiv_Watcher.h"
#include "workspace/Kiv_Ws_Bases.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_File_Db.h"
#include "workspace/Kiv_Ws_File_Tree.h"
#include "workspace/Kiv_Ws_Ignored_Tracked.h"
#include "workspace/Kiv_Ws_Patterns.h"
#include "workspace/Kiv_Ws_Scan.h"
#include "workspace/Kiv_Ws_Scan_Listing.h"
#include "workspace/Kiv_Ws_Shelf_Cache.h"

using Status = Kiv_Workspace_File_Status;
using Stage = Kiv_Client_Reconcile_State;
namespace Ev = File_Change_Events;
namespace Lock = Kiv_Workspace_File_Lock_Flags;

// Every delay and duration of the reconcile is taken from this one clock. A client that supplies
// procs.now must therefore supply it for the whole run, or times from two clocks would be
// compared.
f64 kiv_ws_client_now(Kiv_Ws_Client *client) {
    return client->procs.now ? client->procs.now(client->procs.data) : seconds_since_init();
}

// Without the callback there is no limit: the loops that ask this run to their end within one
// call.
bool kiv_ws_client_has_time_left(Kiv_Ws_Client *client) {
    return !client->procs.has_time_left || client->procs.has_time_left(client->procs.data);
}

Kiv_Project *kiv_ws_client_project(Kiv_Ws_Client *client) {
    u32 id = client->workspace ? client->workspace->project_id : 0;
    // Ids count from 1, so id 3 is element 2 of the array. Id 0 and ids past the end give null,
    // which callers have to handle.
    if (!client->project_db || id == 0 || id > client->project_db->projects.size()) return nullptr;
    return &client->project_db->projects[id - 1];
}

Kiv_Branch *kiv_ws_client_branch(Kiv_Ws_Client *client, Kiv_Project *project) {
    u32 id = client->workspace ? client->workspace->branch_id : 0;
    // Takes a null project and answers null, so the result of kiv_ws_client_project can be handed
    // on untested.
    if (!project || id == 0 || id > project->branch_db.branches.size()) return nullptr;
    return &project->branch_db.branches[id - 1];
}

// ---- Requests ---------------------------------------------------------------------

void kiv_client_request_reconcile(Kiv_Ws_Client *client, Kiv_Reconcile_Type type, bool revert_local_changes,
                                  Kiv_Ignore_Cache *ignore_cache) {
    if (!client->root_file_watcher && !client->watchers_coming) return;
    Kiv_Reconcile_Request *request = &client->reconcile_request;
    // The type only rises while a request waits: PATHS followed by FULL becomes FULL, and a later
    // PATHS leaves it there. This rests on the enum's values being ordered by how much each type
    // covers.
    if (type > request->type) request->type = type;
    request->revert_local_changes = revert_local_changes;
    request->ignore_cache = ignore_cache;
    // Each new request moves the start further away, so a burst of changes is taken up once, after
    // it has been quiet for reconcile_delay_seconds.
    client->time_can_reconcile = kiv_ws_client_now(client) + client->reconcile_delay_seconds;
}

// A file of a running shelve changed: that shelve is stale.
static void abort_shelve_of(Kiv_Ws_Client *client, std::string_view relative_path) {
    if (client->state != Kiv_Client_State::SHELVING || !client->procs.find_shelve) return;
    Kiv_Workspace_File *node = kiv_workspace_get_with_relative_path(client->workspace, relative_path);
    if (!node ||
        (node->state != Kiv_Workspace_File_State::WAITING_UPLOAD && node->state != Kiv_Workspace_File_State::UPLOADING))
        return;
    // The shelve is looked up through the changelist that holds the file; 0 means that no running
    // shelve belongs to it.
    u64 shelve_id = client->procs.find_shelve(client->procs.data, node->transient_data.ws_cl_id);
    if (shelve_id == 0) return;
    log_warn("% was being shelved and was changed, will abort shelve %", relative_path, shelve_id);
    if (client->procs.abort_shelve) client->procs.abort_shelve(client->procs.data, shelve_id);
}

static std::string joined(const Array<std::string> &texts) {
    std::string out;
    for (const std::string &t : texts) out += (out.empty() ? "" : ", ") + t;
    return out;
}

// Content flags named or drawn like the project's build flags would be taken for them.
static void warn_of_flag_clashes(std::span<const Kiv_Content_Flag> content_flags, const Kiv_Project &project) {
    // The summary's two bits are tested apart, so a project can get the warning for names, the one
    // for icons, or both.
    Kiv_Build_Flag_Duplicates d = kiv_get_duplicated_build_flags_talloc(project.data.build_flags, content_flags);
    if (d.summary & KIV_BUILD_FLAG_NAME_OF_CONTENT_FLAG)
        log_warn(
            "Some content flags use the same name used by build flags, which can cause some confusion (%). Are you "
            "sure this is what you want?",
            joined(d.names));
    if (d.summary & KIV_BUILD_FLAG_ICON_OF_CONTENT_FLAG)
        log_warn(
            "Some content flags use the same icon used by build flags, which can cause some confusion (%). Are you "
            "sure this is what you want?",
            joined(d.icons));
}

// Sorts one changed path into the pending request. Locks, ignore and config files have effects of
// their own first; what is left and not ignored joins the list for a PATHS reconcile. The order of
// the tests matters, since several of them return early.
void kiv_client_request_reconcile(Kiv_Ws_Client *client, const Kiv_Reconcile_Path &path) {
    Kiv_Workspace *workspace = client->workspace;
    if (!workspace || (!client->root_file_watcher && !client->watchers_coming)) return;
    Kiv_Reconcile_Request *request = &client->reconcile_request;
    std::string_view full = path.full_path;
    if (!full.starts_with(workspace->path)) return;  // only paths inside the workspace are reconciled
    std::string_view relative = full.substr(workspace->path.size());
    // Before everything else: a pending full reconcile must not hide a file
    // that changed under a running shelve.
    abort_shelve_of(client, relative);
    // A waiting full scan will see this path anyway, so only the start is put off. The ignore file
    // still goes on, because its change has to raise the request from FULL to FULL_RELOAD_IGNORE.
    if (request->type >= Kiv_Reconcile_Type::FULL && relative != KIV_IGNORE_FILE_NAME) {
        client->time_can_reconcile = kiv_ws_client_now(client) + client->reconcile_delay_seconds;
        return;
    }
    if (relative.starts_with(".kiv/") || relative.starts_with(".kiv_server/")) return;
    // Only noted here: kiv_client_reconcile reads the locks when it starts. The path itself goes
    // on below like any other, which is what asks for that start.
    if (relative == KIV_LOCKS_FILE_NAME) {
        request->reload_locks = true;
    } else if (relative == KIV_IGNORE_FILE_NAME) {
        log_info("Kiv ignore file changed, requesting reload and full reconcile");
        // A running scan still works by the old ignore entries, so it is given up first. The
        // cancel leaves the pending request alone and does nothing when no reconcile is running.
        kiv_client_reconcile_cancel(client);
        kiv_client_request_reconcile(client, Kiv_Reconcile_Type::FULL_RELOAD_IGNORE, false, nullptr);
        return;
    } else if (relative == KIV_CONFIG_FILE_NAME) {
        // Read at once rather than at the next reconcile, so the project's content flags are
        // rebuilt right away. The file then goes on below and is reconciled as well.
        Kiv_Workspace_File_Db *db = &workspace->ws_file_db;
        if (kiv_workspace_load_config(workspace->path, &db->content_flags, &db->config_file_info))
            log_info("% reloaded, processing all opened changelists' content flags", KIV_CONFIG_FILE_NAME);
        else
            log_error("Failed to load %", KIV_CONFIG_FILE_NAME);
        if (Kiv_Project *project = kiv_ws_client_project(client)) {
            warn_of_flag_clashes(db->content_flags, *project);
            kiv_project_rebuild_content_flags(db->content_flags, project);
        }
    }
    std::string norm = kiv_ws_path_norm_alloc(relative);
    if (kiv_workspace_get_ignore_relative_path_norm(workspace, norm) == Kiv_Ignore::IGNORED) return;
    log_debug("Path '%' changed: %", relative, file_change_events_tprint(path.events));
    // An event on the workspace folder itself names nothing narrower to rescan, so everything is
    // scanned and the folder watches count as out of date. The PATHS request further down cannot
    // lower the type again.
    if (full == workspace->path) {
        client->folder_watches_current = false;
        request->paths.clear();
        kiv_client_request_reconcile(client, Kiv_Reconcile_Type::FULL, false, nullptr);
    }
    request->paths.push_back(path);
    kiv_client_request_reconcile(client, Kiv_Reconcile_Type::PATHS, false, nullptr);
}

// ---- Start and cancel -------------------------------------------------------------

static void request_locks_for_changelists(Kiv_Ws_Client *client) {
    // Asks for the locks that files already in changelists need, for use after the lock rules were
    // read again. Files without an asset and files locked locally are left out.
    Kiv_Project *project = kiv_ws_client_project(client);
    if (!project || !kiv_ws_client_branch(client, project)) return;
    Kiv_Workspace *workspace = client->workspace;
    Array<Flat_Array_Locator> files;
    for (const Kiv_Workspace_Changelist &cl : workspace->ws_changelists) {
        for (Flat_Array_Locator id : cl.files) {
            Kiv_Workspace_File *f = kiv_ws_file_get(workspace, id);
            if (!f || f->asset_id == 0 || (f->transient_data.lock_flags & Lock::LOCK_LOCAL)) continue;
            // Asset ids count from 1, and the id is checked against both the last id and the
            // array's size before id - 1 is used. An id out of range gives an empty path, which is
            // then tested like any other.
            const auto &paths = project->asset_path_db.cached_ids_to_relative_paths;
            std::string_view path = f->asset_id <= project->asset_path_db.last_asset_id && f->asset_id <= paths.size()
                                        ? std::string_view(paths[f->asset_id - 1])
                                        : std::string_view();
            if (kiv_ws_file_db_requires_lock(workspace, path)) files.push_back(id);
        }
    }
    if (!files.empty() && client->procs.request_lock) client->procs.request_lock(client->procs.data, files, false);
}

// Letter case aside, as the tree's keys are made; ASCII text is compared in
// place, only other text is lowered into copies.
static bool begins_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    auto lower = [](u8 ch) { return ch >= 'A' && ch <= 'Z' ? (u8)(ch + ('a' - 'A')) : ch; };
    for (size_t i = 0; i < prefix.size(); i++) {
        const u8 a = (u8)text[i], b = (u8)prefix[i];
        // The high bit in either byte means text outside ASCII, where changing case byte by byte
        // is wrong. The answer then comes from the normalised forms of the whole prefix; "SRC/a.c"
        // against "src/" never gets here and is settled in place.
        if ((a | b) & 0x80)
            return kiv_ws_path_norm_alloc(text.substr(0, prefix.size())) == kiv_ws_path_norm_alloc(prefix);
        if (lower(a) != lower(b)) return false;
    }
    return true;
}

// Reduces the list to the fewest paths that cover it. Given "w/src/a.c", "w/src/" and "w/src/a.c"
// again, the first pass joins the two equal paths and their events, the sort puts "w/src/" in
// front, and the last pass drops "w/src/a.c" as lying below it. What is left is ordered by length,
// no longer by arrival.
void kiv_reconcile_merge_paths(Array<Kiv_Reconcile_Path> *paths) {
    Array<Kiv_Reconcile_Path> &list = *paths;
    // The first of each byte-equal path stands for all of them; the table's
    // keys view the list, which stays put until the end.
    Array<u32> order;
    order.reserve(list.size());
    {
        Table<std::string_view, u32> first;
        first.reserve(list.size());
        for (u32 i = 0; i < (u32)list.size(); i++) {
            auto [at, added] = first.try_emplace(std::string_view(list[i].full_path), i);
            if (added)
                order.push_back(i);
            else
                list[at->second].events |= list[i].events;
        }
    }
    // A folder's path is shorter than any path below it, so with the shortest first each folder is
    // in the table before its contents are looked up. Among equal lengths the order of arrival
    // stays.
    std::stable_sort(order.begin(), order.end(),
                     [&](u32 a, u32 b) { return list[a].full_path.size() < list[b].full_path.size(); });

    // A path below a folder kept before it goes: the folder's scan covers it.
    // Folders are looked up by their lower-cased form at each "/" of a path.
    Array<std::string> norms(order.size());
    // The array has its full size from the start because the folder table's keys view these
    // strings; growing it later would leave the keys dangling.
    for (size_t p = 0; p < order.size(); p++) kiv_ws_path_norm_append(&norms[p], list[order[p]].full_path);
    Table<std::string_view, u32> folders;
    Array<bool> keep(order.size(), true);
    for (size_t p = 0; p < order.size(); p++) {
        std::string_view norm = norms[p];
        // Tries each leading folder with its slash: "w/src/a.c" looks up "w/" and then "w/src/".
        // The slash belongs to the key, so "w/src/" does not cover "w/src2/a.c".
        for (size_t slash = norm.find('/'); slash != std::string_view::npos; slash = norm.find('/', slash + 1)) {
            auto found = folders.find(norm.substr(0, slash + 1));
            if (found == folders.end()) continue;
            keep[p] = false;
            // The same folder in another letter case.
            if (slash + 1 == norm.size()) list[found->second].events |= list[order[p]].events;
            break;
        }
        // Only kept paths that end in "/" can cover others. A folder that was dropped need not be
        // entered, since the one covering it covers its contents too.
        if (keep[p] && norm.ends_with('/')) folders.emplace(norm, order[p]);
    }
    Array<Kiv_Reconcile_Path> merged;
    merged.reserve(order.size());
    for (size_t p = 0; p < order.size(); p++)
        if (keep[p]) merged.push_back(std::move(list[order[p]]));
    list.swap(merged);
}

// Turns the waiting request into the running reconcile, but scans nothing itself: it fills
// reconcile_in_progress and sets the states from which kiv_client_handle_reconcile goes on. Where
// it returns early the client's state is left as it was.
void kiv_client_reconcile(Kiv_Ws_Client *client) {
    client->is_working = true;
    if (client->state != Kiv_Client_State::IDLE) {
        log_debug("Cannot reconcile, state: %. Ignoring", client->state);
        return;
    }
    Kiv_Reconcile_Request *request = &client->reconcile_request;
    if (request->type == Kiv_Reconcile_Type::NONE) return;
    f64 now = kiv_ws_client_now(client);
    // Set before the ignore file is read, so that a failure there waits this long before the next
    // try instead of trying on each update.
    client->time_can_reconcile = now + KIV_RECONCILE_DELAY_SECONDS;
    Kiv_Workspace *workspace = client->workspace;
    // The opening read the ignore file; the first scan reads it again when
    // that failed, so that no scan runs without its entries.
    const bool reload_ignore =
        request->type >= Kiv_Reconcile_Type::FULL_RELOAD_IGNORE || !kiv_ws_file_db_has_tree(&workspace->ws_file_db);
    // The request has not been touched yet, so returning here leaves its type, paths and flags in
    // place, and the same request is taken up again after the delay.
    if (reload_ignore && !kiv_workspace_load_ignore(workspace)) {
        log_warn(
            "Failed to reload % file, most likely some editor is preventing us from accessing it. Will retry in %s...",
            KIV_IGNORE_FILE_NAME, KIV_RECONCILE_DELAY_SECONDS);
        return;
    }
    if (request->reload_locks) {
        request->reload_locks = false;
        // The new rules have to be loaded before locks are requested, as
        // kiv_ws_file_db_requires_lock decides which files need one.
        kiv_ws_file_db_load_locks(workspace);
        request_locks_for_changelists(client);
    }
    Kiv_Client_Reconcile *r = &client->reconcile_in_progress;
    r->ignore_cache = request->ignore_cache;
    bool revert = request->revert_local_changes;
    Kiv_Reconcile_Type type = request->type;
    // The request is emptied as soon as its values are copied. Changes that come in while the
    // reconcile runs then gather in a fresh request and are not lost or mixed with this one.
    request->type = Kiv_Reconcile_Type::NONE;
    request->revert_local_changes = false;
    request->ignore_cache = nullptr;

    r->reconcile_paths.clear();
    if (type == Kiv_Reconcile_Type::PATHS) {
        for (Kiv_Reconcile_Path &p : request->paths) {
            // Asked again although queued paths passed this test before: the load above may just
            // have brought in entries that were not known when the path was queued.
            if (kiv_workspace_get_ignore_full_path(workspace, p.full_path) == Kiv_Ignore::IGNORED) {
                log_debug("Path % ignored, skipping", p.full_path);
                continue;
            }
            r->reconcile_paths.push_back(std::move(p));
        }
        kiv_reconcile_merge_paths(&r->reconcile_paths);
    }
    // For a full reconcile the queued paths go unread, because the scan of the whole tree covers
    // them.
    Array<Kiv_Reconcile_Path>().swap(request->paths);

    if (type == Kiv_Reconcile_Type::FULL_DISCARD_CACHED) {
        log_debug("Reconciling % (discarding all cached data)", workspace->path);
    } else if (type >= Kiv_Reconcile_Type::FULL) {
        log_debug("Reconciling %", workspace->path);
    } else if (r->reconcile_paths.size() >= 2) {
        log_debug("Reconciling % paths", r->reconcile_paths.size());
    } else if (r->reconcile_paths.size() == 1) {
        log_debug("Reconciling %", r->reconcile_paths[0].full_path);
    } else {
        // Each queued path was ignored. The request is already used up and the state is still
        // IDLE, so nothing runs until the next change.
        log_debug("Reconciling paths, but there wasn't any path to reconcile");
        return;
    }
    client->state = Kiv_Client_State::RECONCILING;
    r->state = Stage::REBUILDING_WS_FILES;
    r->type = type;
    r->revert_local_changes = revert;
    // Has to be asked before the scan, which builds the tree. finish uses it to treat the first
    // run as one over the whole tree, even when only paths were requested.
    r->is_first_reconcile = !kiv_ws_file_db_has_tree(&workspace->ws_file_db);
    r->time_started = now;
    r->progress_index = 0;
    r->tracked_ignored.clear();
    r->ignored_folders.clear();
    r->ignored_on_disk.clear();
}

// Drops the running reconcile and frees what it held, in whichever stage it was. Outside
// RECONCILING it does nothing, so callers need not test the state. The waiting request is kept;
// work already done on the file nodes is not undone.
void kiv_client_reconcile_cancel(Kiv_Ws_Client *client) {
    if (client->state != Kiv_Client_State::RECONCILING) return;
    Kiv_Client_Reconcile *r = &client->reconcile_in_progress;
    log_debug("Cancelling reconcile after %s", kiv_ws_client_now(client) - r->time_started);
    kiv_workspace_cancel_full_scan(client);
    r->state = Stage::NONE;
    r->progress_index = 0;
    Array<Kiv_Reconcile_Path>().swap(r->reconcile_paths);
    Array<Flat_Array_Locator>().swap(r->ws_files_need_checksums);
    Array<Flat_Array_Locator>().swap(r->ws_files_need_lock);
    r->checksum_bytes_read = 0;
    r->checksum_bytes_size = 0;
    // The checksum stage can leave its file open from one tick to the next, so a cancel between
    // ticks has to close it.
    if (file_is_open(r->file)) file_close(&r->file);
    memset((void *)&r->hash_data, 0, sizeof r->hash_data);
    client->state = Kiv_Client_State::IDLE;
}

// ---- Restart ----------------------------------------------------------------------

static void restart(Kiv_Ws_Client *client, const char *file, int line, std::string_view failed_path = {}) {
    if (!failed_path.empty())
        log_debug("Needs restart reconcile: %:% (failed to open %)", file, line, failed_path);
    else if (file)
        log_debug("Needs restart reconcile: %:%", file, line);
    // The FULL request made below covers these paths. It goes through the usual delay, so the new
    // run begins only when things have been quiet for a while, not in this same call.
    Array<Kiv_Reconcile_Path>().swap(client->reconcile_request.paths);
    kiv_client_reconcile_cancel(client);
    kiv_client_request_reconcile(client, Kiv_Reconcile_Type::FULL, false, nullptr);
}
// A macro, so that the log names the line that asked for the restart and not one inside restart.
#define KIV_RESTART(client) restart(client, __FILE_NAME__, __LINE__)

// A removal inside what a paths reconcile is rescanning makes the rescan
// stale. A full reconcile is never restarted by a removal: a steady trickle
// of them would keep it from ever finishing; removals found meanwhile wait in
// the request for the next reconcile, and files that vanish before they are
// hashed are passed over.
static bool removal_needs_restart(Kiv_Ws_Client *client) {
    const Kiv_Client_Reconcile *r = &client->reconcile_in_progress;
    // An empty list is how a reconcile of the whole tree is recognised, here and in
    // kiv_client_handle_reconcile.
    if (r->reconcile_paths.empty()) return false;
    for (const Kiv_Reconcile_Path &queued : client->reconcile_request.paths) {
        // With "w/src/" being rescanned, a queued removal of "w/src/a.c" asks for a restart. A
        // running path that is a single file, or a folder that was itself removed, does not, nor
        // does a queued change without REMOVED.
        if (!(queued.events & Ev::REMOVED)) continue;
        for (const Kiv_Reconcile_Path &running : r->reconcile_paths)
            if (running.full_path.ends_with('/') && !(running.events & Ev::REMOVED) &&
                begins_with_nocase(queued.full_path, running.full_path))
                return true;
    }
    return false;
}

// ---- Stage 2: checksums -------------------------------------------------------------

static std::string_view asset_path_norm(const Kiv_Project *project, u32 asset_id) {
    return kiv_ws_asset_path_norm(project, asset_id);
}

// Sets the file's status against its base and brings changelist, merges and locks in line with it.
// A file whose content is unchanged but whose name differs in letter case counts as modified. The
// size, checksum and times in fs_data have to be settled before the call.
static void decide_status(Kiv_Ws_Client *client, Kiv_Project *project, Kiv_Branch *branch, Kiv_Workspace_File *file,
                          bool empty) {
    Kiv_Workspace *workspace = client->workspace;
    Status status = kiv_ws_file_base_status(workspace, file);
    if (status == Status::NONE)
        if (const Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, file->asset_id);
            asset && kiv_ws_file_is_case_renamed(workspace, *asset, *file))
            status = Status::MOD;
    file->transient_data.status = status;
    if (status == Status::NONE) {
        // Unchanged: an empty file leaves its changelist, with its merges cleared, unless
        // kiv_ws_file_should_be_in_ws_cl holds it there. A file with content loses its merges only
        // when it is in no changelist.
        if (empty) {
            if (!kiv_ws_file_should_be_in_ws_cl(workspace, file)) {
                kiv_workspace_clear_merges(workspace, file->asset_id);
                kiv_workspace_remove_file_from_changelist(workspace, file);
            }
        } else if (file->transient_data.ws_cl_id == 0) {
            kiv_workspace_clear_merges(workspace, file->asset_id);
        }
        return;
    }
    // A file that already belongs to a changelist stays in it; only one without is added.
    if (file->transient_data.ws_cl_id == 0) kiv_workspace_add_file_to_changelist(workspace, file, 0);
    if (file->asset_id != 0 && !(file->transient_data.lock_flags & Lock::LOCK_LOCAL) &&
        kiv_ws_file_db_requires_lock(workspace, asset_path_norm(project, file->asset_id)))
        client->reconcile_in_progress.ws_files_need_lock.push_back(file->id);
}

// A file whose bytes cannot be read: named once with the system's reason,
// taken for changed (its changelist then cannot be shelved) and never
// given cached data, so that each later scan tries it again.
static void mark_unreadable(Kiv_Ws_Client *client, Kiv_Project *project, Kiv_Branch *branch, Kiv_Workspace_File *file,
                            const std::string &why) {
    auto &unreadable = client->workspace->ws_file_db.unreadable_files;
    auto [it, fresh] = unreadable.try_emplace(std::string(file->relative_path_norm), why);
    // The table remembers the last reason for each path, so the same failure in scan after scan
    // logs once, while a different reason logs again.
    if (fresh || it->second != why)
        log_warn(
            "Can't read '%' (%): it is left as it is, and no changelist holding it can be shelved or committed "
            "until it can be read",
            file->relative_path, why);
    it->second = why;
    file->fs_data.checksum = 0;
    file->fs_data.time = Dideri_Time{};
    file->change_stamp = 0;
    file->state = Kiv_Workspace_File_State::IDLE;
    file->state_progress = 1;
    if (branch) decide_status(client, project, branch, file, false);
}

static bool has_zero_byte(const u8 *bytes, s64 n) { return memchr(bytes, 0, (size_t)n) != nullptr; }

// Looks for the keyword in one block and across the border to the next. With the keyword "STOP"
// and a block ending in "ST", keyword_left becomes "OP"; when the next block begins with "OP" the
// file is flagged. The keyword must not be empty, as its first byte is read to find candidates.
static void search_keyword(Kiv_Workspace_File_Fs_Data *fs_data, std::string *keyword_left, std::string_view keyword,
                           const u8 *bytes, s64 n) {
    std::string_view b((const char *)bytes, (size_t)n);
    if (!keyword_left->empty()) {
        bool found = b.size() >= keyword_left->size() && b.starts_with(*keyword_left);
        // Cleared whether or not it matched: a remainder only has meaning at the very start of the
        // next block. After a mismatch the block is searched from its beginning as usual.
        keyword_left->clear();
        if (found) {
            fs_data->no_commit = (Kiv_No_Commit)((u8)fs_data->no_commit | (u8)Kiv_No_Commit::IN_FILE);
            return;
        }
    }
    size_t at = 0;
    while (at < b.size()) {
        const void *hit = memchr(b.data() + at, keyword[0], b.size() - at);
        if (!hit) return;
        at = (size_t)((const char *)hit - b.data());
        size_t left = b.size() - at;
        if (left >= keyword.size()) {
            if (b.compare(at, keyword.size(), keyword) == 0) {
                fs_data->no_commit = (Kiv_No_Commit)((u8)fs_data->no_commit | (u8)Kiv_No_Commit::IN_FILE);
                return;
            }
        } else if (b.compare(at, left, keyword.substr(0, left)) == 0) {
            *keyword_left = std::string(keyword.substr(left));
            return;
        }
        // Moves on by one byte and not by the keyword's length, so that overlapping starts are
        // seen: "AAB" in "AAAB" fails at 0 and is found at 1.
        at++;
    }
}

// To be called once before a file's first block. It clears only the IN_FILE bit and keeps the
// other bits of no_commit; a remainder left from the file before would otherwise be matched
// against this one.
void kiv_ws_content_scan_begin(Kiv_Workspace_File_Fs_Data *fs_data, std::string *keyword_left) {
    fs_data->content = Kiv_Content_Type::UNKNOWN;
    fs_data->no_commit = (Kiv_No_Commit)((u8)fs_data->no_commit & ~(u8)Kiv_No_Commit::IN_FILE);
    keyword_left->clear();
}

// Takes the blocks of one file in order, between kiv_ws_content_scan_begin and
// kiv_ws_content_scan_end. The state is kept in fs_data and keyword_left, so calls may be spread
// over several ticks.
void kiv_ws_content_scan(Kiv_Workspace_File_Fs_Data *fs_data, std::string *keyword_left, std::string_view keyword,
                         const u8 *bytes, s64 n) {
    bool in_file = (u8)fs_data->no_commit & (u8)Kiv_No_Commit::IN_FILE;
    // A zero byte makes the file binary for good and takes back a keyword found earlier: with the
    // keyword in block 1 and a zero byte in block 3, the file ends as BINARY without the IN_FILE
    // bit.
    if (fs_data->content == Kiv_Content_Type::UNKNOWN && has_zero_byte(bytes, n)) {
        fs_data->content = Kiv_Content_Type::BINARY;
        fs_data->no_commit = (Kiv_No_Commit)((u8)fs_data->no_commit & ~(u8)Kiv_No_Commit::IN_FILE);
        in_file = false;
    }
    if (!keyword.empty() && fs_data->content != Kiv_Content_Type::BINARY && !in_file)
        search_keyword(fs_data, keyword_left, keyword, bytes, n);
}

void kiv_ws_content_scan_end(Kiv_Workspace_File_Fs_Data *fs_data, std::string *keyword_left) {
    // Only after the last block is it known that no zero byte came, so the content stays UNKNOWN
    // until here and then becomes TEXT.
    if (fs_data->content == Kiv_Content_Type::UNKNOWN) fs_data->content = Kiv_Content_Type::TEXT;
    keyword_left->clear();
}

// False when the reconcile was restarted.
static bool compute_checksums(Kiv_Ws_Client *client) {
    // Hashes as many files as the tick allows and picks up where it stopped: progress_index names
    // the file, r->file its open handle, and hash_data and no_commit_left carry what was computed
    // from the blocks read so far.
    Kiv_Workspace *workspace = client->workspace;
    Kiv_Client_Reconcile *r = &client->reconcile_in_progress;
    Kiv_Project *project = kiv_ws_client_project(client);
    Kiv_Branch *branch = kiv_ws_client_branch(client, project);
    const std::string &keyword = client->no_commit_keyword;
    s64 start_index = r->progress_index;
    bool something_new = false;
    while (r->progress_index < (s64)r->ws_files_need_checksums.size()) {
        if (!kiv_ws_client_has_time_left(client)) break;
        Kiv_Workspace_File *file = kiv_ws_file_get(workspace, r->ws_files_need_checksums[(size_t)r->progress_index]);
        if (!file) {
            // The node can vanish between two ticks. A handle still open then belongs to it and
            // has to be closed, or the next file in the list would go on reading this one's bytes
            // into its own checksum.
            if (file_is_open(r->file)) file_close(&r->file);
            r->progress_index++;
            continue;
        }
        // Nothing to open or read: an empty file has checksum 0 by rule and counts as text.
        if (file->fs_data.size == 0) {
            log_debug("Reconciling % (%)", file->relative_path, kiv_size_tprint(0));
            file->fs_data.checksum = 0;
            file->state = Kiv_Workspace_File_State::IDLE;
            file->state_progress = 1;
            file->fs_data.content = Kiv_Content_Type::TEXT;
            r->progress_index++;
            something_new = true;
            if (branch) decide_status(client, project, branch, file, true);
            continue;
        }
        // An open handle means that the last tick ended within this file, so the open and the
        // resets below are skipped and reading goes on from the same position.
        if (!file_is_open(r->file)) {
            r->ws_file_checksum_bytes_read = 0;
            std::string path = workspace->path + std::string(file->relative_path);
            log_debug("Reconciling % (%)", file->relative_path, kiv_size_tprint(file->fs_data.size));
            if (!file_open(&r->file, path, File_Mode::READ_NO_LINK)) {
                // Saved at once, because the calls that follow may overwrite errno before it is
                // compared with ELOOP.
                const int error = errno;
                const std::string why = last_error_text();
                if (!file_exists(path)) {
                    // Removed since the scan: its removal waits in the request.
                    file->state = Kiv_Workspace_File_State::IDLE;
                    r->progress_index++;
                    continue;
                }
                if (error == ELOOP) {  // made a link since the scan, which the rescan leaves out
                    restart(client, __FILE_NAME__, __LINE__, path);
                    return false;
                }
                mark_unreadable(client, project, branch, file, why);
                r->progress_index++;
                something_new = true;
                continue;
            }
            // Once per file, not per tick: a reset on resuming would leave a checksum of only the
            // last part.
            XXH64_reset(&r->hash_data, KIV_CONTENT_CHECKSUM_SEED);
            kiv_ws_content_scan_begin(&file->fs_data, &r->no_commit_left);
        }
        bool at_end = false, failed = false;
        std::string read_error;
        // Time is asked between blocks, so a tick overruns by one block at most. Leaving the loop
        // this way keeps at_end false, which tells a pause from the end of the file.
        while (kiv_ws_client_has_time_left(client)) {
            s64 n = file_read(r->file, r->file_buffer.data(), (s64)r->file_buffer.size());
            if (n <= 0) {
                at_end = true;
                failed = n < 0;
                if (failed) read_error = last_error_text();
                break;
            }
            r->ws_file_checksum_bytes_read += n;
            r->checksum_bytes_read += n;
            file->state_progress = (f32)((f64)r->ws_file_checksum_bytes_read / (f64)file->fs_data.size);
            XXH64_update(&r->hash_data, r->file_buffer.data(), (size_t)n);
            kiv_ws_content_scan(&file->fs_data, &r->no_commit_left, keyword, r->file_buffer.data(), n);
        }
        if (!at_end) break;  // the tick is over; the file stays open
        file_close(&r->file);
        if (failed) {
            mark_unreadable(client, project, branch, file, read_error);
            r->progress_index++;
            something_new = true;
            continue;
        }
        // The file reads again, so its entry goes and a later failure will be logged anew. The
        // test for an empty table spares building a string for each file in the usual case.
        if (!workspace->ws_file_db.unreadable_files.empty())
            workspace->ws_file_db.unreadable_files.erase(std::string(file->relative_path_norm));
        file->fs_data.checksum = XXH64_digest(&r->hash_data);
        kiv_ws_content_scan_end(&file->fs_data, &r->no_commit_left);
        if (branch) decide_status(client, project, branch, file, false);
        file->state = Kiv_Workspace_File_State::IDLE;
        file->state_progress = 1;
        r->progress_index++;
        something_new = true;
    }
    // Reports only what this tick finished: starting at 10 and now at 14, it passes 4 locators
    // from index 10. It has to come before the list is freed below.
    if (r->progress_index > start_index && client->procs.files_changed)
        client->procs.files_changed(client->procs.data, r->ws_files_need_checksums.data() + start_index,
                                    r->progress_index - start_index);
    if (r->progress_index >= (s64)r->ws_files_need_checksums.size()) {
        Array<Flat_Array_Locator>().swap(r->ws_files_need_checksums);
        r->checksum_bytes_read = 0;
        r->checksum_bytes_size = 0;
        Array<u8>().swap(r->file_buffer);
        r->state = Stage::RECONCILING;
        r->progress_index = 0;
        (void)kiv_client_save_merge_db(client);  // logged; the changes stay marked for the next save
        r->time_started_reconciling = kiv_ws_client_now(client);
    }
    // Raised after any file got a new result, even when the stage goes on in the next tick.
    if (something_new) workspace->ws_file_db.has_new_checksums = true;
    return true;
}

// ---- Stage 3: reconciling -------------------------------------------------------------

static void finish(Kiv_Ws_Client *client) {
    // Settles what only the completed scan can tell, such as deleted files, then saves and returns
    // the client to IDLE. Deletes come first, because they can add nodes and lock requests that
    // the later steps deal with.
    Kiv_Workspace *workspace = client->workspace;
    Kiv_Workspace_File_Db *db = &workspace->ws_file_db;
    Kiv_Client_Reconcile *r = &client->reconcile_in_progress;
    Kiv_Project *project = kiv_ws_client_project(client);
    Kiv_Branch *branch = kiv_ws_client_branch(client, project);
    if (branch) {
        // A scan of the whole tree made a node of every file there, so what
        // it left in the cache is gone. A reconcile of some paths left in it
        // the files of those paths it no longer found, and the files a get
        // wrote elsewhere, whose nodes a reconcile of their own paths makes:
        // those are on the disk, not deleted.
        const bool whole_tree = r->type >= Kiv_Reconcile_Type::FULL || r->is_first_reconcile;
        Array<u32> missing;
        missing.reserve(db->cl_assets_data.size());
        for (auto &[asset_id, data] : db->cl_assets_data)
            if (whole_tree || !data.written_by_get) missing.push_back(asset_id);
        // Sorted by id, so that deleted files are handled in the same order whatever order the
        // table happens to have.
        std::sort(missing.begin(), missing.end());
        for (u32 asset_id : missing) {
            std::string_view path = asset_path_norm(project, asset_id);
            // A file in a folder that could not be listed was not seen, which does not show that
            // it is gone, so no delete is made of it.
            if (!db->unlisted_folders.empty() && kiv_ws_path_in_unlisted_folder(workspace, path)) continue;
            Kiv_Workspace_File *node = kiv_workspace_get_with_relative_path_norm(workspace, path);
            if (!node && kiv_ws_tracked_kept_by_ignore(client, project, branch, asset_id)) continue;
            // Gone from the disk: the user's delete only where the file rested
            // on a revision, as a get left it.
            if (!node && !kiv_ws_missing_file_is_deleted(workspace, asset_id)) continue;
            // Of an asset the branch does not have: no node of its branch to
            // stand for it, yet the delete stays the user's, for the branch it
            // rests on (a get of this one lets it go).
            Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, asset_id);
            if (!node && !asset) continue;
            if (!node) node = kiv_ws_file_db_create_deleted(workspace, *asset, r, project, branch);
            if (!node) continue;
            if (!(node->transient_data.lock_flags & Lock::LOCK_LOCAL) && kiv_ws_file_db_requires_lock(workspace, path))
                r->ws_files_need_lock.push_back(node->id);
        }
        // When some entries were kept back, only the handled ones are erased; the rest, written by
        // a get, wait for the reconcile of their own paths.
        if (missing.size() == db->cl_assets_data.size())
            db->cl_assets_data.clear();
        else
            for (u32 asset_id : missing) db->cl_assets_data.erase(asset_id);
        kiv_ws_report_tracked_kept_by_ignore(client, whole_tree);
        // The keys are held in the string cache, so each is released before the table that names
        // them is emptied.
        for (auto &[key, data] : db->untracked_assets_data) string_cache_release(db->string_cache, key);
        db->untracked_assets_data.clear();
        kiv_workspace_sanitize_ws_cls(workspace);
        // No locks are asked for when local changes are to be reverted, since the changes that
        // would need them are about to go.
        if (!r->revert_local_changes && !r->ws_files_need_lock.empty() && client->procs.request_lock)
            client->procs.request_lock(client->procs.data, r->ws_files_need_lock, true);
        Array<Flat_Array_Locator>().swap(r->ws_files_need_lock);
    }
    Array<Kiv_Reconcile_Path>().swap(r->reconcile_paths);
    kiv_client_drop_conflicts_without_local_work(client);
    if (client->workspace->conflict_db.has_changes) (void)kiv_client_save_conflict_db(client);  // logged
    f64 saving_started = kiv_ws_client_now(client);
    (void)kiv_workspace_save_fs_data(workspace);  // logs its failure and keeps the flag, so the next reconcile retries
    (void)kiv_ws_bases_save(workspace);           // the same
    auto &cls = workspace->ws_changelists;
    // Runs backwards because destroying a changelist changes the array: the indexes still to be
    // visited stay valid.
    for (size_t i = cls.size(); i-- > 0;) {
        Kiv_Workspace_Changelist &cl = cls[i];
        // A shelved changelist gets its cache rebuilt and is never taken for an empty one, even
        // when its files list is empty.
        if (cl.shelf_id.cl_id != 0) {
            kiv_workspace_rebuild_shelf_cache(client, &cl);
        } else if (cl.id != workspace->default_ws_cl_id && cl.files.empty() && cl.comment.empty()) {
            kiv_workspace_destroy_changelist(workspace, &cl);
        }
    }
    // The loop spares the default changelist. When it is the only one left, not shelved and
    // without files or comment, it goes as well.
    if (cls.size() == 1 && cls[0].shelf_id.cl_id == 0 && cls[0].files.empty() && cls[0].comment.empty())
        kiv_workspace_destroy_changelist(workspace, &cls[0]);
    (void)kiv_workspace_save_changelists(client);  // logs its failure; needs a project and branch
    // A reconcile of paths gets by without this, as a change to either file is picked up when its
    // path is reported.
    if (r->type >= Kiv_Reconcile_Type::FULL) {
        kiv_workspace_load_config(workspace->path, &db->content_flags, &db->config_file_info);
        kiv_ws_file_db_load_locks(workspace);
    }
    r->state = Stage::NONE;
    client->reconciles_finished++;
    f64 now = kiv_ws_client_now(client);
    log_info("Reconciled Changes (%)", kiv_time_high_precision_tprint(now - r->time_started, false));
    log_debug(
        "  Rebuild Files: % (% loading cached data)\n  Computing Checksums: %\n  Diffing: % (% saving cached data)",
        kiv_time_high_precision_tprint(r->time_started_checksums - r->time_started, false),
        kiv_time_high_precision_tprint(r->time_loading_fs_data, false),
        kiv_time_high_precision_tprint(r->time_started_reconciling - r->time_started_checksums, false),
        kiv_time_high_precision_tprint(now - r->time_started_reconciling, false),
        kiv_time_high_precision_tprint(now - saving_started, false));
    // Set before the callback, so that the revert meets a client that is no longer reconciling and
    // can ask for new work.
    client->state = Kiv_Client_State::IDLE;
    if (r->revert_local_changes && client->procs.revert_local_changes)
        client->procs.revert_local_changes(client->procs.data);
}

// ---- The stages -----------------------------------------------------------------------

void kiv_client_handle_reconcile(Kiv_Ws_Client *client) {
    // Does one tick's work. The stages are tested one after the other and not as exclusive cases,
    // so a small reconcile runs from scan to finish in a single call, while a large one returns
    // when its time is up and resumes in the stage that r->state names.
    client->is_working = true;
    Kiv_Client_Reconcile *r = &client->reconcile_in_progress;
    // Tested on each call before any work, since the removals arrive between ticks.
    if (removal_needs_restart(client)) {
        KIV_RESTART(client);
        return;
    }
    if (r->state == Stage::REBUILDING_WS_FILES) {
        if (r->reconcile_paths.empty()) {
            // True only for the first step of a scan, so the watches are renewed once and before
            // any folder is read.
            if (!r->full_scan.started) {
                log_debug("Reconciling everything...");
                // Right after the watchers' start the watches are those this
                // scan would register: a second pass over every folder saves nothing.
                if (!client->folder_watches_current || r->type >= Kiv_Reconcile_Type::FULL_RELOAD_IGNORE) {
                    kiv_ws_client_join_watchers_handed_over(client);
                    kiv_client_init_root_directories_file_watcher(client);
                }
                // Fresh watches spare the set-up for one scan only; the next full scan registers
                // them again.
                client->folder_watches_current = false;
            }
            Kiv_Scan_Step step = kiv_workspace_reconcile_full_step(client);
            if (step == Kiv_Scan_Step::FAILED) {
                KIV_RESTART(client);
                return;
            }
            if (step == Kiv_Scan_Step::MORE) return;  // the tick is over; the scan goes on in the next call
        } else {
            // Has to run before the first path is taken. The listings it prepares are dropped
            // below, once all paths are through.
            if (r->progress_index == 0) kiv_workspace_list_paths_ahead(client);
            while (r->progress_index < (s64)r->reconcile_paths.size() && kiv_ws_client_has_time_left(client)) {
                const Kiv_Reconcile_Path &p = r->reconcile_paths[(size_t)r->progress_index];
                log_debug("Reconciling path %", p.full_path);
                if (!kiv_workspace_reconcile(client, &p)) {
                    KIV_RESTART(client);
                    return;
                }
                r->progress_index++;
            }
            // Out of time with paths left: progress_index stays, and the next call continues with
            // the path it names.
            if (r->progress_index < (s64)r->reconcile_paths.size()) return;
            kiv_scan_drop_listings(client);
        }
        r->progress_index = 0;
        r->time_started_checksums = kiv_ws_client_now(client);
        // With nothing to hash the second stage is skipped. Its start time also serves the third,
        // so the log shows no time spent on checksums.
        if (r->ws_files_need_checksums.empty()) {
            r->state = Stage::RECONCILING;
            r->time_started_reconciling = r->time_started_checksums;
        } else {
            r->state = Stage::COMPUTING_CHECKSUMS;
            // No larger than the largest file to read: making (zeroing) 4 MiB
            // costs more than reading a hundred small files.
            s64 largest = 0;
            for (Flat_Array_Locator id : r->ws_files_need_checksums)
                if (const Kiv_Workspace_File *file = kiv_ws_file_get(client->workspace, id))
                    largest = std::max(largest, file->fs_data.size);
            // A largest file below the minimum still gets a buffer of
            // KIV_RECONCILE_MIN_READ_BYTES, and one above KIV_RECONCILE_READ_BYTES is read in
            // several blocks. Reading cannot do without this step, as the buffer is freed after
            // each checksum stage.
            const s64 bytes = std::clamp<s64>(largest, KIV_RECONCILE_MIN_READ_BYTES, KIV_RECONCILE_READ_BYTES);
            if ((s64)r->file_buffer.size() < bytes) r->file_buffer.resize((size_t)bytes);
        }
    }
    // False means that a restart has already cleared the state, so nothing here may go on with it.
    // True can also mean a pause; the state is then still COMPUTING_CHECKSUMS and finish waits.
    if (r->state == Stage::COMPUTING_CHECKSUMS && !compute_checksums(client)) return;
    if (r->state == Stage::RECONCILING) finish(client);
}

// ---- Client glue ----------------------------------------------------------------------

void kiv_ws_client_init(Kiv_Ws_Client *client, Kiv_Workspace *workspace, Kiv_Project_Db *project_db,
                        String_Cache *string_cache) {
    client->workspace = workspace;
    client->project_db = project_db;
    client->string_cache = string_cache;
    kiv_ws_file_db_init(&workspace->ws_file_db, string_cache);
    // Copied at this point, so client->user_id has to be set before the call.
    workspace->ws_file_db.user_id = client->user_id;
}

void kiv_ws_client_deinit(Kiv_Ws_Client *client) {
    kiv_client_reconcile_cancel(client);
    Kiv_Client_Reconcile *r = &client->reconcile_in_progress;
    // The cancel above does nothing outside RECONCILING, so the handle is tested once more before
    // the struct holding it is replaced.
    if (file_is_open(r->file)) file_close(&r->file);
    *r = Kiv_Client_Reconcile{};
    client->reconcile_request = Kiv_Reconcile_Request{};
    kiv_ws_client_join_watchers_handed_over(client);
    if (client->workspace) kiv_ws_file_db_deinit(&client->workspace->ws_file_db);
}

// One tick of the client: takes in the watchers' events, starts a reconcile that is due and
// advances the running one. The result tells whether there was work, for a caller that wants to
// idle otherwise.
bool kiv_ws_client_update(Kiv_Ws_Client *client) {
    client->is_working = false;
    if (client->root_file_watcher && client->root_file_watcher->callback) {
        // The second watcher's events are processed only in a tick where the first emitted
        // nothing.
        File_Watcher_Result root = process_changes(client->root_file_watcher);
        if (root.emitted)
            client->is_working = true;
        else if (client->root_directories_file_watcher && client->root_directories_file_watcher->callback &&
                 process_changes(client->root_directories_file_watcher).emitted)
            client->is_working = true;
    }
    // Comes after the watchers, so that an event from this same tick can still put the start off.
    // When a reconcile does start here, the next test sees the new state and runs its first step
    // at once.
    if (client->state == Kiv_Client_State::IDLE && client->reconcile_request.type != Kiv_Reconcile_Type::NONE &&
        !client->reconcile_held && kiv_ws_client_now(client) >= client->time_can_reconcile)
        kiv_client_reconcile(client);
    if (client->state == Kiv_Client_State::RECONCILING) kiv_client_handle_reconcile(client);
    return client->is_working;
}
