// Sections: names and what is left out - asset ids - files - folders and the scan's stack - the full rebuild -
// reported paths. The listings the scan takes are made in Kiv_Ws_Scan_Listing.
#include "workspace/Kiv_Ws_Scan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Platform/Platform_File.h"
#include "Platform/Platform_Memory.h"
#include "String_Cache/String_Cache.h"
#include "Utf8/Utf8.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"
#include "util/Kiv_File_System.h"
#include "workspace/Kiv_Watcher.h"
#include "workspace/Kiv_Ws_Bases.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_File_Db.h"
#include "workspace/Kiv_Ws_File_Tree.h"
#include "workspace/Kiv_Ws_Ignored_Tracked.h"
#include "workspace/Kiv_Ws_Patterns.h"
#include "workspace/Kiv_Ws_Scan_Listing.h"

using Status = Kiv_Workspace_File_Status;
namespace Ev = File_Change_Events;

// ---- Names and what is left out -------------------------------------------------

static void report_once(Kiv_Workspace *workspace, std::string_view relative_path, std::string_view why) {
    auto [it, fresh] = workspace->ws_file_db.reported_paths.emplace(std::string(relative_path), true);
    if (fresh) log_warn("Skipping '%': %", relative_path, why);
}

static bool is_plain_ascii(std::string_view name) {
    // Eight bytes at a time: none may have the high bit, lie below a blank,
    // be DEL or a backslash (the tests for zero bytes of Hacker's Delight).
    constexpr u64 ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull;
    auto has_zero = [](u64 v) { return (v - ONES) & ~v & HIGHS; };
    size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        u64 w;
        memcpy(&w, name.data() + i, 8);
        if ((w & HIGHS) | ((w - ONES * 0x20) & ~w & HIGHS) | has_zero(w ^ (ONES * 0x7F)) | has_zero(w ^ (ONES * '\\')))
            return false;
    }
    name.remove_prefix(i);
    for (char c : name) {
        u8 b = (u8)c;
        if (b < 0x20 || b >= 0x7F || c == '\\') return false;
    }
    return true;
}

bool kiv_ws_name_is_usable(Kiv_Workspace *workspace, std::string_view relative_path, std::string_view name) {
    if (is_plain_ascii(name)) return true;  // the common case needs no character decoding
    if (!utf8_is_valid(name)) {
        report_once(workspace, relative_path, "its name is not valid UTF-8");
        return false;
    }
    for (char c : name) {
        if (c == '\\') {
            report_once(workspace, relative_path, "its name holds a backslash");
            return false;
        }
        if ((u8)c < 0x20 || c == 0x7F) {
            report_once(workspace, relative_path, "its name holds a control character");
            return false;
        }
    }
    return true;
}

static void warn_case_collision(Kiv_Workspace *workspace, std::string_view relative_path, std::string_view kept) {
    auto [it, fresh] = workspace->ws_file_db.reported_paths.emplace(std::string(relative_path), true);
    if (fresh) log_warn("'%' differs only in case from '%', ignoring it", relative_path, kept);
}

static void record_ignore(Kiv_Client_Reconcile *reconcile, std::string_view path_norm, Kiv_Ignore ignore,
                          std::string_view left_out_because = {}) {
    if (reconcile->ignore_cache && !path_norm.empty())
        reconcile->ignore_cache->data_list.push_back({std::string(path_norm), ignore, std::string(left_out_because)});
}

// A path never tracked whatever the ignore file says: named once, and
// given its reason in the ignore inspector.
static void leave_out(Kiv_Ws_Client *client, std::string_view relative_path, std::string_view path_norm,
                      std::string_view why) {
    report_once(client->workspace, relative_path, why);
    record_ignore(&client->reconcile_in_progress, path_norm, Kiv_Ignore::IGNORED, why);
}

// A write cut short (a kill) leaves its temporary beside the file: never the
// user's, and removed once its process is gone. Only a write the workspace
// recorded leaves one: any other file of such a name is the user's.
static bool is_left_temporary(Kiv_Ws_Client *client, std::string_view relative_path, std::string_view path_norm) {
    if (!kiv_ws_is_recorded_temporary(client, path_norm)) return false;
    if (remove_dead_replacement_leftover(client->workspace->path + std::string(relative_path)))
        log_debug("Removed '%', left by a write that was cut short", relative_path);
    record_ignore(&client->reconcile_in_progress, path_norm, Kiv_Ignore::IGNORED, "it is a temporary of a write");
    return true;
}

// The .kiv/ or .kiv_server/ folder of a workspace inside this one: named
// once, for both. Gives the reason it is left out, empty for any other folder.
static std::string nested_workspace_folder(Kiv_Workspace *workspace, std::string_view relative_path,
                                           std::string_view path_norm) {
    std::string_view name = kiv_path_file_name_noalloc(relative_path);
    if (name.size() == relative_path.size() || !kiv_ws_is_own_folder_name(kiv_path_file_name_noalloc(path_norm)))
        return {};
    std::string_view nested = relative_path.substr(0, relative_path.size() - name.size());
    auto [it, fresh] = workspace->ws_file_db.reported_paths.emplace(std::string(nested) + ".kiv/", true);
    if (fresh) log_warn("Workspace nested at '%': its .kiv/ and .kiv_server/ folders are left out", nested);
    return sprint("it belongs to the workspace nested at '%'", nested);
}

// Read through, a link would publish bytes from anywhere on the machine.
static constexpr std::string_view LINK_LEFT_OUT = "it is a symbolic link, which is never followed";
static constexpr std::string_view SPECIAL_LEFT_OUT = "it is not a regular file";

// A folder that failed to list: unless it went away meanwhile, it is named
// once with the system's reason and its tracked files are kept for now, not
// taken for deleted.
static void note_unlisted(Kiv_Ws_Client *client, std::string_view relative_path, std::string_view path_norm) {
    std::string full = client->workspace->path + std::string(relative_path);
    Array<Directory_Entry> entries;
    if (list_directory(full, &entries)) return;       // listed now: the next report of it rescans
    if (errno == ENOENT || errno == ENOTDIR) return;  // gone: its removal is reported
    std::string why = "it cannot be listed (" + last_error_text() + ")";
    auto &unlisted = client->workspace->ws_file_db.unlisted_folders;
    auto [it, fresh] = unlisted.try_emplace(std::string(path_norm), why);
    if (fresh || it->second != why) log_warn("Skipping '%': %", relative_path, why);
    it->second = why;
    record_ignore(&client->reconcile_in_progress, path_norm, Kiv_Ignore::IGNORED, why);
}

// ---- Asset ids ------------------------------------------------------------------

static u32 asset_id_of(Kiv_Project *project, Kiv_Branch *branch, std::string_view path_norm) {
    if (!branch || !project || path_norm.empty()) return 0;
    return kiv_project_get_asset_id(project, path_norm, true);
}

static bool children_current(const Kiv_Asset_Children &c, const Kiv_Asset_Path_Db &db) {
    return c.paths != nullptr && c.paths == db.asset_paths.data() && c.path_slots == db.asset_paths.size() &&
           c.path_count == db.cached_relative_paths_to_ids.size() && c.last_asset_id == db.last_asset_id;
}

static void index_asset_children(Kiv_Asset_Children *c, const Kiv_Asset_Path_Db &db) {
    const Array<Kiv_Asset_Path> &paths = db.asset_paths;
    // Counted one place further on, so that placing the ids moves each
    // parent's start to where the next one's begins: no array of places.
    c->starts.assign(paths.size() + 3, 0);
    c->folders = 0;
    for (const Kiv_Asset_Path &e : paths) {
        if (e.asset_id != 0 && e.parent_asset_id <= paths.size()) c->starts[e.parent_asset_id + 2]++;
        if (e.asset_id != 0 && e.name.ends_with('/')) c->folders++;
    }
    for (size_t i = 2; i < c->starts.size(); i++) c->starts[i] += c->starts[i - 1];
    c->ids.resize(c->starts.back());
    for (const Kiv_Asset_Path &e : paths)
        if (e.asset_id != 0 && e.parent_asset_id <= paths.size())
            c->ids[c->starts[e.parent_asset_id + 1]++] = e.asset_id;
    c->starts.pop_back();
    c->paths = paths.data();
    c->path_slots = paths.size();
    c->path_count = db.cached_relative_paths_to_ids.size();
    c->last_asset_id = db.last_asset_id;
}

// The ids of a full scan's folder's files, when the index still holds.
static void take_file_ids(Kiv_Ws_Client *client, Kiv_Scan_Frame *frame) {
    Kiv_Full_Scan *scan = &client->reconcile_in_progress.full_scan;
    Kiv_Project *project = kiv_ws_client_project(client);
    if (!scan->started || !project || !children_current(scan->asset_children, project->asset_path_db)) return;
    const Kiv_Asset_Children &c = scan->asset_children;
    u32 folder_id = frame->path_norm.empty() ? 0 : kiv_project_get_asset_id(project, frame->path_norm, true);
    frame->has_file_ids = true;
    if (!frame->path_norm.empty() && folder_id == 0) return;  // an untracked folder holds no tracked file
    if ((size_t)folder_id + 1 >= c.starts.size()) return;
    const Array<Kiv_Asset_Path> &paths = project->asset_path_db.asset_paths;
    frame->file_ids.reserve(c.starts[folder_id + 1] - c.starts[folder_id]);
    for (u32 i = c.starts[folder_id]; i < c.starts[folder_id + 1]; i++) {
        const Kiv_Asset_Path &e = paths[c.ids[i] - 1];
        if (!e.name.ends_with('/')) frame->file_ids.try_emplace(std::string_view(e.name)).first->second = e.asset_id;
    }
}

// A file's asset id as asset_id_of finds it, from its folder's ids when it can.
static u32 file_asset_id(Kiv_Ws_Client *client, const Kiv_Scan_Frame &frame, size_t i, std::string_view path_norm,
                         Kiv_Project *project, Kiv_Branch *branch) {
    if (!branch || !project || path_norm.empty()) return 0;
    if (!frame.has_file_ids ||
        !children_current(client->reconcile_in_progress.full_scan.asset_children, project->asset_path_db))
        return kiv_project_get_asset_id(project, path_norm, true);
    if (frame.file_id_at[i] != KIV_SCAN_ID_UNKNOWN) return frame.file_id_at[i];
    auto it = frame.file_ids.find(std::string_view(frame.listing.lowered[i]));
    return it == frame.file_ids.end() ? 0 : it->second;
}

// ---- Files ----------------------------------------------------------------------

Kiv_Scan_Result kiv_ws_file_db_process_file(Kiv_Ws_Client *client, std::string_view relative_path,
                                            std::string_view path_norm, const Directory_Entry_Info *entry,
                                            Kiv_Project *project, Kiv_Branch *branch, const Kiv_Listed_File *listed) {
    Kiv_Workspace *workspace = client->workspace;
    Kiv_Client_Reconcile *reconcile = &client->reconcile_in_progress;
    if (is_left_temporary(client, relative_path, path_norm)) return {};
    Kiv_Ignore ignore = listed ? listed->ignore : kiv_workspace_get_ignore_relative_path_norm(workspace, path_norm);
    if (ignore != Kiv_Ignore::NOT_IGNORED) {
        record_ignore(reconcile, path_norm, ignore);
        return {};
    }
    s64 size = 0;
    Dideri_Time time;
    u32 stamp = 0;
    if (entry) {
        size = entry->size;
        time = entry->modification_time;
        stamp = listed ? listed->change_stamp : kiv_ws_change_stamp(entry->change_time, entry->inode);
    } else {
        File_Info info;
        std::string full = workspace->path + std::string(relative_path);
        if (!get_file_info(full, &info)) {
            record_ignore(reconcile, path_norm, Kiv_Ignore::NOT_IGNORED);
            // Gone already: its removal is reported next, no rebuild needed.
            return {nullptr, file_exists(full)};
        }
        if (info.is_directory) return {};
        if (info.is_symlink || !info.is_regular) {
            leave_out(client, relative_path, path_norm, info.is_symlink ? LINK_LEFT_OUT : SPECIAL_LEFT_OUT);
            return {};
        }
        size = info.size;
        time = info.modification_time;
        stamp = kiv_ws_change_stamp(info.change_time, info.inode);
    }
    Kiv_Workspace_File_Create_Info create;
    create.relative_path = relative_path;
    create.relative_path_norm = path_norm;
    create.size = size;
    create.time = time;
    create.change_stamp = stamp;
    create.asset_id = listed ? listed->asset_id : asset_id_of(project, branch, path_norm);
    create.relative_path_norm_hash = listed ? listed->path_norm_hash : 0;
    Kiv_Workspace_File *node = kiv_ws_file_db_create(workspace, create, reconcile, project, branch);
    record_ignore(reconcile, path_norm, ignore);
    return {node, false};
}

// What a full scan gave a node, so that its end need not look the asset up.
static void note_found(Kiv_Ws_Client *client, const Kiv_Workspace_File *node) {
    Kiv_Full_Scan *scan = &client->reconcile_in_progress.full_scan;
    if (!scan->started || !node || node->asset_id == 0) return;
    if (scan->asset_ids_found.size() <= node->asset_id) scan->asset_ids_found.resize((size_t)node->asset_id + 1);
    scan->asset_ids_found[node->asset_id] = true;
}

// ---- Folders and the scan's stack -----------------------------------------------

// Lists a folder into a frame, new or one closed before (whose allocations
// it keeps), and asks for the folders the scan goes into next to be listed
// ahead. False when it cannot be listed.
static bool open_frame(Kiv_Ws_Client *client, std::string_view relative_path, std::string_view path_norm,
                       Kiv_Ignore ignore, Kiv_Scan_Frame *frame) {
    Kiv_Workspace *workspace = client->workspace;
    frame->seen.clear();
    frame->next = 0;
    frame->folders_asked = 0;
    frame->children.clear();
    frame->children_in_order = true;
    frame->last_child_was_folder = frame->last_child_was_deleted = false;
    frame->file_ids.clear();
    frame->has_file_ids = false;
    frame->relative_path = relative_path;
    frame->path_norm = path_norm;
    frame->ignore = ignore;
    std::string path = workspace->path + frame->relative_path;
    if (!kiv_scan_take_listing(client, path, frame->path_norm, &frame->listing)) return false;
    if (!workspace->ws_file_db.unlisted_folders.empty()) workspace->ws_file_db.unlisted_folders.erase(frame->path_norm);
    frame->file_id_at.assign(frame->listing.entries.size(), KIV_SCAN_ID_UNKNOWN);
    frame->children.reserve(frame->listing.entries.size());
    take_file_ids(client, frame);
    return true;
}

// Children come in byte order of their names: in the children order too,
// unless a folder follows a file, a folder's name with its "/" sorts before
// the one before it, or one is a deleted node.
static void add_child(Kiv_Scan_Frame *frame, const Kiv_Workspace_File &child) {
    if (frame->children_in_order && !frame->children.empty()) {
        const Kiv_Workspace_File_Status DEL = Kiv_Workspace_File_Status::DEL;
        if (child.transient_data.status == DEL || frame->last_child_was_deleted ||
            (child.is_directory && !frame->last_child_was_folder) ||
            (child.is_directory && !(frame->last_child_name < kiv_ws_file_name(child))))
            frame->children_in_order = false;
    }
    frame->children.push_back(child.id);
    frame->last_child_was_folder = child.is_directory;
    frame->last_child_was_deleted = child.transient_data.status == Kiv_Workspace_File_Status::DEL;
    if (child.is_directory) frame->last_child_name = kiv_ws_file_name(child);
}

// The folder node of a finished frame, linked to its children; none for a
// folder that may hold exceptions but kept nothing.
static Kiv_Workspace_File *close_frame(Kiv_Ws_Client *client, Kiv_Scan_Frame *frame, Kiv_Project *project,
                                       Kiv_Branch *branch) {
    Kiv_Workspace *workspace = client->workspace;
    Kiv_Client_Reconcile *reconcile = &client->reconcile_in_progress;
    record_ignore(reconcile, frame->path_norm, frame->ignore);
    if (frame->children.empty() && frame->ignore == Kiv_Ignore::IGNORED_BUT_CHILD_MAY_NOT_BE) return nullptr;
    auto &children = frame->children;
    auto before = [&](Flat_Array_Locator a, Flat_Array_Locator b) {
        return kiv_ws_file_sorts_before(*kiv_ws_file_get(workspace, a), *kiv_ws_file_get(workspace, b));
    };
    // Listed in byte order, children are mostly in order already.
    if (!frame->children_in_order && !std::is_sorted(children.begin(), children.end(), before))
        std::stable_sort(children.begin(), children.end(), before);
    Kiv_Workspace_File_Create_Info create;
    create.relative_path = frame->relative_path;
    create.relative_path_norm = frame->path_norm;
    create.is_directory = true;
    create.asset_id = asset_id_of(project, branch, frame->path_norm);
    Kiv_Workspace_File *folder = kiv_ws_file_db_create(workspace, create, reconcile, project, branch);
    note_found(client, folder);
    s64 size = 0;
    folder->children.assign(children.data(), children.size());
    children.clear();
    for (Flat_Array_Locator id : folder->children) {
        Kiv_Workspace_File *child = kiv_ws_file_get(workspace, id);
        child->parent = folder->id;
        if (child->transient_data.status != Status::DEL) size += child->fs_data.size;
    }
    folder->fs_data.size = size;
    return folder;
}

// How many entries ahead of its node a file's table lookups are begun.
static constexpr size_t LOOKUPS_AHEAD = 4;

// Begins the lookups of tables too large for the caches that the node of a
// file entry will make: nodes are made at the speed of those misses.
static void prefetch_file_lookups(Kiv_Ws_Client *client, Kiv_Scan_Frame *frame, size_t i, Kiv_Branch *branch) {
    const Kiv_Folder_Listing &l = frame->listing;
    const Directory_Entry_Info &e = l.entries[i];
    if (e.is_directory || !e.is_file || !e.has_info || e.is_symlink) return;
    Kiv_Workspace_File_Db *db = &client->workspace->ws_file_db;
    const u64 hash = l.norm_hashes[i];
    if (db->string_cache) db->string_cache->cache.prefetch(hash);
    db->relative_path_norm_to_ws_file.prefetch(hash);
    if (!branch || !frame->has_file_ids) return;
    auto it = frame->file_ids.find(std::string_view(l.lowered[i]));
    frame->file_id_at[i] = it == frame->file_ids.end() ? 0 : it->second;  // looked up once
    if (it == frame->file_ids.end()) {
        db->untracked_assets_data.prefetch(hash);
        return;
    }
    const u64 id_hash = flat_table_hash(it->second);
    db->cl_assets_data.prefetch(id_hash);
    // The node's status is judged against its base, a table as large as the tree.
    client->workspace->bases.bases.prefetch(id_hash);
}

// Files made between two reads of the clock by a sliced scan: a read costs
// about as much as a file's node, and this many take well under a millisecond.
static constexpr s64 FILES_PER_CLOCK_READ = 32;

static void note_nodes_made(Kiv_Ws_Client *client);

// Works through the stack until it is empty (then *result is the outermost
// folder's node, or none) or, when sliced, the tick has no time left (asked
// before each folder's work and every FILES_PER_CLOCK_READ files).
static bool run_scan(Kiv_Ws_Client *client, Array<Kiv_Scan_Frame> *stack, Kiv_Project *project, Kiv_Branch *branch,
                     bool sliced, Kiv_Workspace_File **result) {
    Kiv_Workspace *workspace = client->workspace;
    std::string child_path, child_norm, key;
    s64 files_unchecked = 0;
    Kiv_Scan_Frame spare;  // the last frame closed, lending its allocations to the next one opened
    kiv_scan_list_ahead(client, *stack);
    while (!stack->empty()) {
        Kiv_Scan_Frame *frame = &stack->back();
        const Kiv_Folder_Listing &listing = frame->listing;
        const size_t entries = listing.entries.size();
        if (sliced) {
            bool at_file = frame->next < entries && !listing.entries[frame->next].is_directory;
            if (!at_file || ++files_unchecked >= FILES_PER_CLOCK_READ) {
                files_unchecked = 0;
                if (!kiv_ws_client_has_time_left(client)) return false;
            }
        }
        if (frame->next >= entries) {
            // A file to read again means a save of the file database at the end.
            if (!client->reconcile_in_progress.ws_files_need_checksums.empty())
                kiv_workspace_prepare_fs_data_save(workspace);
            Kiv_Workspace_File *folder = close_frame(client, frame, project, branch);
            note_nodes_made(client);
            spare = std::move(*frame);
            stack->pop_back();
            if (stack->empty()) {
                *result = folder;
                return true;
            }
            if (folder) add_child(&stack->back(), *folder);
            continue;
        }
        size_t i = frame->next++;
        if (i == 0)
            for (size_t j = 0; j < LOOKUPS_AHEAD && j < entries; j++) prefetch_file_lookups(client, frame, j, branch);
        if (i + LOOKUPS_AHEAD < entries) prefetch_file_lookups(client, frame, i + LOOKUPS_AHEAD, branch);
        const Directory_Entry_Info &e = listing.entries[i];
        child_path.assign(frame->relative_path).append(e.name);
        if (!kiv_ws_name_is_usable(workspace, child_path, e.name)) continue;
        if (e.is_symlink || (e.has_info && !e.is_directory && !e.is_file)) {
            child_norm.assign(frame->path_norm).append(listing.lowered[i]);
            if (kiv_workspace_get_ignore_relative_path_norm(workspace, child_norm) == Kiv_Ignore::NOT_IGNORED)
                leave_out(client, child_path, child_norm, e.is_symlink ? LINK_LEFT_OUT : SPECIAL_LEFT_OUT);
            continue;
        }
        if (!e.has_info) continue;  // vanished since it was listed
        key.assign(listing.lowered[i]);
        if (e.is_directory) key += '/';
        if (listing.any_upper_case) {
            auto [it, fresh] = frame->seen.emplace(key, i);
            if (!fresh) {
                warn_case_collision(workspace, child_path, frame->relative_path + listing.entries[it->second].name);
                continue;
            }
        }
        child_norm.assign(frame->path_norm).append(key);
        if (!e.is_directory) {
            Kiv_Listed_File listed;
            listed.asset_id = file_asset_id(client, *frame, i, child_norm, project, branch);
            listed.path_norm_hash = listing.norm_hashes[i];
            listed.change_stamp = listing.change_stamps[i];
            listed.ignore = listing.ignores[i];
            Kiv_Scan_Result r =
                kiv_ws_file_db_process_file(client, child_path, child_norm, &e, project, branch, &listed);
            note_found(client, r.node);
            if (r.node) add_child(frame, *r.node);
            continue;
        }
        child_path += '/';
        Kiv_Ignore ignore = listing.ignores[i];
        if (ignore == Kiv_Ignore::IGNORED) {
            record_ignore(&client->reconcile_in_progress, child_norm, ignore,
                          nested_workspace_folder(workspace, child_path, child_norm));
            continue;
        }
        Kiv_Scan_Frame child = std::move(spare);
        // A folder below that cannot be listed is left out; the scan goes on.
        if (open_frame(client, child_path, child_norm, ignore, &child)) {
            stack->push_back(std::move(child));
            kiv_scan_list_ahead(client, *stack);
        } else {
            note_unlisted(client, child_path, child_norm);
            spare = std::move(child);
        }
    }
    return true;
}

Kiv_Scan_Result kiv_ws_file_db_process_directory(Kiv_Ws_Client *client, std::string_view relative_path,
                                                 std::string_view path_norm, Kiv_Project *project, Kiv_Branch *branch) {
    Kiv_Workspace *workspace = client->workspace;
    Kiv_Client_Reconcile *reconcile = &client->reconcile_in_progress;
    Kiv_Ignore ignore = kiv_workspace_get_ignore_relative_path_norm(workspace, path_norm);
    if (ignore == Kiv_Ignore::IGNORED) {
        record_ignore(reconcile, path_norm, ignore, nested_workspace_folder(workspace, relative_path, path_norm));
        return {};
    }
    Array<Kiv_Scan_Frame> stack(1);
    if (!open_frame(client, relative_path, path_norm, ignore, &stack[0])) {
        note_unlisted(client, relative_path, path_norm);
        // One that cannot be listed is reported and left out: no rebuild can list it either.
        if (workspace->ws_file_db.unlisted_folders.contains(std::string(path_norm))) return {};
        record_ignore(reconcile, path_norm, ignore);
        return {nullptr, true};
    }
    Kiv_Workspace_File *folder = nullptr;
    run_scan(client, &stack, project, branch, false, &folder);
    return {folder, false};
}

void kiv_ws_file_db_process_existing_file(Kiv_Workspace_File *node, const File_Info &info,
                                          Kiv_Client_Reconcile *reconcile) {
    const s64 size = info.size;
    node->fs_data.size = size;
    node->fs_data.time = info.modification_time;
    node->change_stamp = kiv_ws_change_stamp(info.change_time, info.inode);
    node->state = Kiv_Workspace_File_State::COMPUTING_CHECKSUM;
    node->fs_data.checksum = 0;
    node->state_progress = 0;
    reconcile->checksum_bytes_size += size;
    reconcile->ws_files_need_checksums.push_back(node->id);
}

// ---- The full rebuild -----------------------------------------------------------

// The locks of the branch set on the first tree of a workspace.
static void apply_locks_first_reconcile(Kiv_Ws_Client *client, Kiv_Project *project, Kiv_Branch *branch) {
    Kiv_Workspace *workspace = client->workspace;
    for (auto &[asset_id, lock] : branch->lock_db.locks) {
        Kiv_Workspace_File *file = kiv_workspace_get_with_asset_id(workspace, project, asset_id);
        if (!file) continue;
        kiv_ws_file_set_lock_flags(file, branch, workspace->ws_file_db.user_id);
        if (kiv_ws_file_should_be_in_ws_cl(workspace, file) && file->transient_data.ws_cl_id == 0)
            kiv_workspace_add_file_to_changelist(workspace, file, 0);
    }
}

// The bytes of that many interned paths, by the mean of a sample of the
// project's (0 without one).
static s64 expected_path_bytes(Kiv_Project *project, size_t nodes) {
    if (!project) return 0;
    const Array<std::string_view> &paths = project->asset_path_db.cached_ids_to_relative_paths;
    constexpr size_t SAMPLES = 64;
    size_t step = std::max<size_t>(1, paths.size() / SAMPLES), taken = 0;
    s64 bytes = 0;
    for (size_t i = 0; i < paths.size(); i += step, taken++) bytes += (s64)paths[i].size() + 1;
    return taken == 0 ? 0 : bytes * (s64)nodes / (s64)taken;
}

// Empties the changelists, keeps the old tree's data in the caches and, on
// the first scan of an opening, loads ws_files.db and the changelists.
static void begin_full_rebuild(Kiv_Ws_Client *client, Kiv_Branch *branch) {
    Kiv_Workspace *workspace = client->workspace;
    Kiv_Workspace_File_Db *db = &workspace->ws_file_db;
    Kiv_Client_Reconcile *reconcile = &client->reconcile_in_progress;
    for (Kiv_Workspace_Changelist &cl : workspace->ws_changelists) cl.files.clear();
    if (kiv_ws_file_db_has_tree(db)) {
        db->cl_assets_data.reserve(db->cl_assets_data.size() + db->relative_path_norm_to_ws_file.size());
        kiv_ws_file_db_destroy(workspace, kiv_ws_file_root(workspace), false,
                               reconcile->type == Kiv_Reconcile_Type::FULL_DISCARD_CACHED, true);
        db->root_id = {};
    } else if (branch && !db->caches_loaded) {
        db->caches_loaded = true;
        f64 start = kiv_ws_client_now(client);
        Kiv_Ws_Index_Room room;
        kiv_workspace_load_fs_data(workspace, &room);
        Kiv_Asset_Children *children = &reconcile->full_scan.asset_children;
        if (room.starts.capacity() > children->starts.capacity()) children->starts = std::move(room.starts);
        if (room.ids.capacity() > children->ids.capacity()) children->ids = std::move(room.ids);
        // About one node per record: the tables grow once, not by rehashing.
        size_t expected = kiv_ws_tree_expected_nodes(db->cl_assets_data.size());
        db->relative_path_norm_to_ws_file.reserve(expected);
        if (db->string_cache) {
            string_cache_reserve(db->string_cache, db->string_cache->entry_count + (s64)expected);
            string_cache_reserve_text(db->string_cache, expected_path_bytes(kiv_ws_client_project(client), expected));
        }
        reconcile->time_loading_fs_data = kiv_ws_client_now(client) - start;
        kiv_workspace_load_changelists(client);
    }
}

static void end_full_rebuild(Kiv_Ws_Client *client, Kiv_Workspace_File *root, Kiv_Project *project, Kiv_Branch *branch,
                             const Array<bool> &found) {
    Kiv_Workspace *workspace = client->workspace;
    Kiv_Client_Reconcile *reconcile = &client->reconcile_in_progress;
    workspace->ws_file_db.root_id = root->id;
    if (branch) {
        // A write recorded by a process that ended before it did, of a file
        // the scan made no node of, is settled by what the disk holds.
        kiv_ws_bases_settle_writes(client);
        // What rests on a revision and was not found is the user's delete.
        Array<u32> based;
        based.reserve(workspace->bases.bases.size());
        for (const auto &[asset_id, base] : workspace->bases.bases)
            if (!(base.flags & Kiv_Ws_Base_Flags::DELETED)) based.push_back(asset_id);
        std::sort(based.begin(), based.end());
        for (u32 asset_id : based) {
            if (asset_id < found.size() && found[asset_id]) continue;
            if (kiv_workspace_get_with_asset_id(workspace, project, asset_id)) continue;
            if (!workspace->ws_file_db.unlisted_folders.empty() &&
                kiv_ws_path_in_unlisted_folder(workspace, kiv_ws_asset_path_norm(project, asset_id)))
                continue;
            if (kiv_ws_tracked_kept_by_ignore(client, project, branch, asset_id)) continue;
            // An asset the branch does not have is missing from none of its files.
            if (Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, asset_id))
                kiv_ws_file_db_create_deleted(workspace, *asset, reconcile, project, branch);
        }
    }
    if (reconcile->is_first_reconcile && branch) apply_locks_first_reconcile(client, project, branch);
}

// The slots of about one node per cached file, those of the tables of paths
// the nodes go in, the room of the paths' copies and of the folders' arrays
// of children, committed on a thread of their own: a fresh page costs the
// thread that first writes it a fault (a tenth of a scan's time).
static void prefault_nodes(Kiv_Ws_Client *client, Kiv_Prefault_Thread *prefault) {
    Kiv_Workspace_File_Db *db = &client->workspace->ws_file_db;
    auto &nodes = db->ws_files;
    size_t files = db->cl_assets_data.size() + db->untracked_assets_data.size();
    // The project's count of folders, when it has one, instead of a guess:
    // each slot committed and left unfilled stays in memory with the tree.
    const Kiv_Asset_Children &known = client->reconcile_in_progress.full_scan.asset_children;
    size_t nodes_for_files =
        known.paths ? kiv_ws_tree_expected_nodes(files, known.folders) : kiv_ws_tree_expected_nodes(files);
    // Slots freed by the tree just dropped are filled first, and are committed already.
    s64 freed = nodes.num_available - (nodes.allocated - nodes.entries.count);
    s64 expected = (s64)nodes_for_files - freed;
    s64 from = nodes.entries.count, to = std::min(nodes.allocated, from + expected);
    if (files == 0 || to <= from) return;
    // Within what init committed: growth in place never moves these slots.
    // The string cache's entries stay put while the scan stays within their
    // reserve (the indexes' slots were written when they were made).
    Array<Memory_Range> ranges = {{nodes.entries.data + from, (to - from) * (s64)sizeof(nodes.entries.data[0])}};
    if (String_Cache *strings = db->string_cache) {
        ranges.push_back({strings->entries + strings->entry_count,
                          (strings->entry_room - strings->entry_count) * (s64)sizeof(String_Cache::Entry)});
        ranges.push_back({strings->block_at, strings->block_left});  // the paths' copies
    }
    // The folders' arrays of children, cut from this thread's heap.
    for (const Memory_Range &r : heap_room_ahead(expected * (s64)sizeof(Flat_Array_Locator) * 5 / 4))
        ranges.push_back(r);
    prefault->pace = std::make_shared<Kiv_Prefault_Pace>();
    prefault->from = from;
    prefault->expected = expected;
    prefault->slices_told = 0;
    prefault->thread = std::thread([ranges = std::move(ranges), pace = prefault->pace] {
        // What the loads' threads freed goes back to the system before the
        // tree's memory comes on top of it; here, the scan does not wait for it.
        release_free_heap_memory();
        // The scan fills every range from its start at about the same pace:
        // a slice of each in turn, so that it catches up with none of them,
        // and never more than a few slices ahead of it.
        constexpr u32 SLICES_AHEAD = 4;
        for (u32 k = 0; k < KIV_PREFAULT_SLICES; k++) {
            for (u32 made = pace->slices.load(); made + SLICES_AHEAD < k && !pace->stop; made = pace->slices.load())
                pace->slices.wait(made);
            if (pace->stop) return;
            for (const Memory_Range &r : ranges) {
                s64 lo = r.size * k / KIV_PREFAULT_SLICES, hi = r.size * (k + 1) / KIV_PREFAULT_SLICES;
                prefault_memory((char *)r.memory + lo, hi - lo);
            }
        }
    });
}

// Tells the thread committing the nodes' memory how far the scan is, when
// it has made another slice of them.
static void note_nodes_made(Kiv_Ws_Client *client) {
    Kiv_Prefault_Thread &prefault = client->reconcile_in_progress.full_scan.prefault;
    if (!prefault.pace || prefault.expected <= 0) return;
    const s64 made = client->workspace->ws_file_db.ws_files.entries.count - prefault.from;
    const u32 slices = (u32)std::clamp<s64>(made * KIV_PREFAULT_SLICES / prefault.expected, 0, KIV_PREFAULT_SLICES);
    if (slices <= prefault.slices_told) return;
    prefault.slices_told = slices;
    prefault.pace->slices.store(slices);
    prefault.pace->slices.notify_one();
}

Kiv_Scan_Step kiv_workspace_reconcile_full_step(Kiv_Ws_Client *client) {
    Kiv_Client_Reconcile *reconcile = &client->reconcile_in_progress;
    Kiv_Full_Scan *scan = &reconcile->full_scan;
    Kiv_Project *project = kiv_ws_client_project(client);
    Kiv_Branch *branch = kiv_ws_client_branch(client, project);
    if (!scan->started) {
        reconcile->time_loading_fs_data = 0;
        begin_full_rebuild(client, branch);
        scan->started = true;
        if (project) {
            scan->asset_ids_found.assign(project->asset_path_db.cached_ids_to_relative_paths.size() + 1, false);
            index_asset_children(&scan->asset_children, project->asset_path_db);
        }
        prefault_nodes(client, &scan->prefault);
        scan->stack.resize(1);
        Kiv_Ignore ignore = Kiv_Ignore::NOT_IGNORED;
        if (!open_frame(client, "", "", ignore, &scan->stack[0])) {
            // The workspace folder itself cannot be listed: no tree for now.
            kiv_ws_client_join_watchers_handed_over(client);
            *scan = Kiv_Full_Scan{};
            kiv_scan_drop_listings(client);
            return Kiv_Scan_Step::FAILED;
        }
    } else if (!project || !children_current(scan->asset_children, project->asset_path_db)) {
        // Paths taken in since the last slice (a project sync) may have moved
        // the array whose names the folders' ids view: their files look their
        // ids up in the table instead.
        for (Kiv_Scan_Frame &frame : scan->stack) {
            frame.file_ids.clear();
            frame.has_file_ids = false;
        }
    }
    Kiv_Workspace_File *root = nullptr;
    if (!run_scan(client, &scan->stack, project, branch, true, &root)) return Kiv_Scan_Step::MORE;
    Array<bool> found = std::move(scan->asset_ids_found);
    kiv_ws_client_join_watchers_handed_over(client);
    *scan = Kiv_Full_Scan{};
    kiv_scan_drop_listings(client);
    end_full_rebuild(client, root, project, branch, found);
    return Kiv_Scan_Step::DONE;
}

void kiv_workspace_list_paths_ahead(Kiv_Ws_Client *client) {
    // Without a tree the paths give way to a full rebuild, which lists on its own.
    if (!kiv_ws_file_db_has_tree(&client->workspace->ws_file_db)) return;
    const std::string &root = client->workspace->path;
    Array<std::string> folders;
    for (const Kiv_Reconcile_Path &p : client->reconcile_in_progress.reconcile_paths)
        if (p.full_path.ends_with('/') && p.full_path.size() > root.size() && p.full_path.starts_with(root) &&
            (p.events & (Ev::ADDED | Ev::MOVED_TO | Ev::MODIFIED)))
            folders.push_back(p.full_path);
    if (folders.empty()) return;
    kiv_scan_queue_folders(client, folders);
    kiv_scan_list_ahead(client, {});
}

void kiv_workspace_cancel_full_scan(Kiv_Ws_Client *client) {
    kiv_ws_client_join_watchers_handed_over(client);
    Kiv_Full_Scan *scan = &client->reconcile_in_progress.full_scan;
    for (Kiv_Scan_Frame &frame : scan->stack)
        for (Flat_Array_Locator id : frame.children)
            kiv_ws_file_db_destroy(client->workspace, kiv_ws_file_get(client->workspace, id), false, false, false);
    *scan = Kiv_Full_Scan{};
    kiv_scan_drop_listings(client);  // a rebuild lists the tree afresh
}

// ---- Reported paths -------------------------------------------------------------

static bool full_rebuild(Kiv_Ws_Client *client) {
    kiv_workspace_cancel_full_scan(client);
    auto saved = client->procs.has_time_left;
    client->procs.has_time_left = nullptr;  // this one runs to its end
    Kiv_Scan_Step step = kiv_workspace_reconcile_full_step(client);
    client->procs.has_time_left = saved;
    return step == Kiv_Scan_Step::DONE;
}

// The node of a reported path, unless the path only differs in case from a
// node whose own name is still on disk: that one is a second file of the
// same key, reported and left alone.
static Kiv_Workspace_File *node_of(Kiv_Ws_Client *client, std::string_view relative_path, bool *collides) {
    Kiv_Workspace *workspace = client->workspace;
    Kiv_Workspace_File *node = kiv_workspace_get_with_relative_path(workspace, relative_path);
    *collides = false;
    if (node && node->relative_path != relative_path) {
        std::string own = workspace->path + std::string(node->relative_path);
        if (node->transient_data.status != Status::DEL && file_exists(own) &&
            file_exists(workspace->path + std::string(relative_path))) {
            warn_case_collision(workspace, relative_path, node->relative_path);
            *collides = true;
        }
    }
    return node;
}

static std::string_view parent_path_of(std::string_view relative_path) {
    if (relative_path.size() < 2) return "";
    for (size_t i = relative_path.size() - 1; i-- > 0;)
        if (relative_path[i] == '/' || relative_path[i] == '\\') return relative_path.substr(0, i + 1);
    return "";
}

static bool path_step(Kiv_Ws_Client *client, const Kiv_Reconcile_Path &p, Kiv_Project *project, Kiv_Branch *branch) {
    Kiv_Workspace *workspace = client->workspace;
    Kiv_Client_Reconcile *reconcile = &client->reconcile_in_progress;
    bool discard = reconcile->type == Kiv_Reconcile_Type::FULL_DISCARD_CACHED;
    std::string_view full = p.full_path;
    if (!full.starts_with(workspace->path)) return false;
    std::string relative(full.substr(workspace->path.size()));
    if (relative.empty()) return false;  // the workspace folder itself: only a full rebuild covers it
    File_Change_Event e = p.events;
    bool is_folder = relative.back() == '/';
    std::string_view name = kiv_path_file_name_noalloc(relative);
    if (!kiv_ws_name_is_usable(workspace, relative, is_folder ? name.substr(0, name.size() - 1) : name)) return true;

    bool collides = false;
    Kiv_Workspace_File *node = node_of(client, relative, &collides);
    if (collides) return true;
    // A change of mode may make a file readable again: its bytes are read anew.
    if ((e & Ev::ATTRIBUTES_CHANGED) && !is_folder && kiv_ws_file_unreadable(workspace, node)) e |= Ev::MODIFIED;

    if (e & (Ev::ADDED | Ev::MOVED_FROM | Ev::MOVED_TO | Ev::REMOVED)) {
        if (node && node->parent.index >= 0) {
            Kiv_Workspace_File *parent = kiv_ws_file_get(workspace, node->parent);
            // Unlinked first, so its size leaves the ancestors once.
            if (parent) kiv_workspace_remove_child(workspace, parent, node);
            kiv_ws_file_db_destroy(workspace, node, (e & (Ev::MOVED_FROM | Ev::REMOVED)) != 0, discard, false);
            node = nullptr;
        }
    }
    if (e & (Ev::ADDED | Ev::MOVED_TO)) {
        std::string parent_path(parent_path_of(relative));
        Flat_Array_Locator parent_id = kiv_workspace_get_id_with_relative_path(workspace, parent_path);
        if (!kiv_ws_file_get(workspace, parent_id)) return false;
        std::string norm = kiv_ws_path_norm_alloc(relative);
        if (is_folder) {
            Kiv_Scan_Result r = kiv_ws_file_db_process_directory(client, relative, norm, project, branch);
            if (r.failed) {
                log_debug("Couldn't process directory %", full);
                // A folder that went away again: its removal follows.
                return !file_exists(std::string(full));
            }
            if (r.node) kiv_workspace_add_child(workspace, kiv_ws_file_get(workspace, parent_id), r.node);
            return true;
        }
        Kiv_Scan_Result r = kiv_ws_file_db_process_file(client, relative, norm, nullptr, project, branch);
        if (r.failed) {
            log_debug("Couldn't process file %", full);
            return false;
        }
        if (r.node) kiv_workspace_add_child(workspace, kiv_ws_file_get(workspace, parent_id), r.node);
        return true;
    }
    if (e & Ev::MODIFIED) {
        if (!is_folder) {
            File_Info info;
            if (!get_file_info(full, &info)) {
                log_debug("Couldn't get OS information for %", full);
                return !file_exists(std::string(full));
            }
            if (node && !node->is_directory && info.is_regular) {
                s64 old_size = node->transient_data.status == Status::DEL ? 0 : node->fs_data.size;
                kiv_ws_file_db_process_existing_file(node, info, reconcile);
                for (Kiv_Workspace_File *at = kiv_ws_file_get(workspace, node->parent); at;
                     at = kiv_ws_file_get(workspace, at->parent))
                    at->fs_data.size += info.size - old_size;
            }
            return true;
        }
        if (!node) return false;
        Flat_Array_Locator parent_id = node->parent;
        Kiv_Workspace_File *parent = kiv_ws_file_get(workspace, parent_id);
        if (parent) kiv_workspace_remove_child(workspace, parent, node);
        bool was_root = node->id == workspace->ws_file_db.root_id;
        std::string path(node->relative_path), norm(node->relative_path_norm);
        kiv_ws_file_db_destroy(workspace, node, false, discard, false);
        Kiv_Scan_Result r = kiv_ws_file_db_process_directory(client, path, norm, project, branch);
        if (r.failed) return false;
        if (r.node) {
            if (parent)
                kiv_workspace_add_child(workspace, kiv_ws_file_get(workspace, parent_id), r.node);
            else if (was_root)
                workspace->ws_file_db.root_id = r.node->id;
        }
        return true;
    }
    return true;
}

bool kiv_workspace_reconcile(Kiv_Ws_Client *client, const Kiv_Reconcile_Path *path) {
    Kiv_Client_Reconcile *reconcile = &client->reconcile_in_progress;
    reconcile->time_loading_fs_data = 0;
    Kiv_Project *project = kiv_ws_client_project(client);
    Kiv_Branch *branch = kiv_ws_client_branch(client, project);
    bool full = !path || reconcile->type >= Kiv_Reconcile_Type::FULL ||
                !kiv_ws_file_db_has_tree(&client->workspace->ws_file_db);
    if (full) return full_rebuild(client);
    return path_step(client, *path, project, branch);
}
