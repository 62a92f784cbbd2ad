#include "workspace/Kiv_Ws_Scan.h"

#include <algorithm>

#include "Utf8/Utf8.h"
#include "util/Kiv_File_System.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_File_Db.h"
#include "workspace/Kiv_Ws_File_Tree.h"
#include "workspace/Kiv_Ws_Patterns.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"

using Status = Kiv_Workspace_File_Status;
namespace Ev = File_Change_Events;

static void report_once(Kiv_Workspace *workspace, std::string_view relative_path, std::string_view why) {
    auto [it, fresh] = workspace->ws_file_db.reported_paths.emplace(std::string(relative_path), true);
    if (fresh) log_warn("Skipping '%': %", relative_path, why);
}

static bool is_utf8(std::string_view text) {
    while (!text.empty()) {
        std::string_view c = utf8_get_first_character_noalloc(text);
        if (c.size() == 1 && (u8)c[0] >= 0x80) return false;
        text.remove_prefix(c.size());
    }
    return true;
}

bool kiv_ws_name_is_usable(Kiv_Workspace *workspace, std::string_view relative_path, std::string_view name) {
    if (!is_utf8(name)) {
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

static void record_ignore(Kiv_Client_Reconcile *reconcile, std::string_view path_norm, Kiv_Ignore ignore) {
    if (reconcile->ignore_cache && !path_norm.empty())
        reconcile->ignore_cache->data_list.push_back({std::string(path_norm), ignore});
}

static u32 asset_id_of(Kiv_Project *project, Kiv_Branch *branch, std::string_view path_norm) {
    if (!branch || !project || path_norm.empty()) return 0;
    return kiv_project_get_asset_id(project, path_norm, true);
}

Kiv_Scan_Result kiv_ws_file_db_process_file(Kiv_Ws_Client *client, std::string_view relative_path,
                                            std::string_view path_norm, const Directory_Entry_Info *entry,
                                            Kiv_Project *project, Kiv_Branch *branch) {
    Kiv_Workspace *workspace = client->workspace;
    Kiv_Client_Reconcile *reconcile = &client->reconcile_in_progress;
    Kiv_Ignore ignore = kiv_workspace_get_ignore_relative_path_norm(workspace, path_norm);
    if (ignore != Kiv_Ignore::NOT_IGNORED) {
        record_ignore(reconcile, path_norm, ignore);
        return {};
    }
    s64 size = 0;
    Dideri_Time time;
    if (entry) {
        size = entry->size;
        time = entry->modification_time;
    } else {
        File_Info info;
        std::string full = workspace->path + std::string(relative_path);
        if (!get_file_info_following_links(full, &info)) {
            record_ignore(reconcile, path_norm, Kiv_Ignore::NOT_IGNORED);
            // Gone already: its removal is reported next, no rebuild needed.
            return {nullptr, file_exists(full)};
        }
        if (info.is_directory) return {};
        size = info.size;
        time = info.modification_time;
    }
    Kiv_Workspace_File_Create_Info create;
    create.relative_path = relative_path;
    create.relative_path_norm = path_norm;
    create.size = size;
    create.time = time;
    create.asset_id = asset_id_of(project, branch, path_norm);
    Kiv_Workspace_File *node = kiv_ws_file_db_create(workspace, create, reconcile, project, branch);
    record_ignore(reconcile, path_norm, ignore);
    return {node, false};
}

Kiv_Scan_Result kiv_ws_file_db_process_directory(Kiv_Ws_Client *client, std::string_view relative_path,
                                                 std::string_view path_norm, Kiv_Project *project, Kiv_Branch *branch) {
    Kiv_Workspace *workspace = client->workspace;
    Kiv_Client_Reconcile *reconcile = &client->reconcile_in_progress;
    Kiv_Ignore ignore = kiv_workspace_get_ignore_relative_path_norm(workspace, path_norm);
    if (ignore == Kiv_Ignore::IGNORED) {
        record_ignore(reconcile, path_norm, ignore);
        return {};
    }
    Array<Directory_Entry_Info> entries;
    if (!list_directory_with_info(workspace->path + std::string(relative_path), &entries)) {
        record_ignore(reconcile, path_norm, ignore);
        return {nullptr, true};
    }
    // Byte order, so that of names differing only in case the first is kept.
    std::sort(entries.begin(), entries.end(),
              [](const Directory_Entry_Info &a, const Directory_Entry_Info &b) { return a.name < b.name; });
    // Two names can share a key only where lower-casing changes one of them,
    // so the table of keys is filled only for a folder that has such a name.
    Array<std::string> lowered(entries.size());
    bool any_changes = false;
    for (size_t i = 0; i < entries.size(); i++) any_changes |= kiv_ws_path_norm_append(&lowered[i], entries[i].name);
    Table<std::string_view, size_t> seen;  // key -> entry kept
    Array<Flat_Array_Locator> children;  // nodes may move while more are added
    children.reserve(entries.size());
    std::string child_path, child_norm;
    for (size_t i = 0; i < entries.size(); i++) {
        const Directory_Entry_Info &e = entries[i];
        child_path.assign(relative_path).append(e.name);
        if (!kiv_ws_name_is_usable(workspace, child_path, e.name)) continue;
        if (e.is_link_to_directory) {
            auto [it, fresh] = workspace->ws_file_db.reported_paths.emplace(child_path, true);
            if (fresh) log_debug("Not following the link to a folder '%'", child_path);
            continue;
        }
        if (!e.has_info || (!e.is_directory && !e.is_file)) continue;  // vanished, dangling, or no file at all
        if (e.is_directory) lowered[i] += '/';
        if (any_changes) {
            auto [it, fresh] = seen.emplace(lowered[i], i);
            if (!fresh) {
                warn_case_collision(workspace, child_path, std::string(relative_path) + entries[it->second].name);
                continue;
            }
        }
        child_norm.assign(path_norm).append(lowered[i]);
        if (e.is_directory) child_path += '/';
        Kiv_Scan_Result r;
        if (e.is_directory) {
            r = kiv_ws_file_db_process_directory(client, child_path, child_norm, project, branch);
        } else {
            r = kiv_ws_file_db_process_file(client, child_path, child_norm, &e, project, branch);
        }
        if (r.node) children.push_back(r.node->id);
    }
    if (children.empty() && ignore == Kiv_Ignore::IGNORED_BUT_CHILD_MAY_NOT_BE) {
        record_ignore(reconcile, path_norm, ignore);
        return {};
    }
    std::stable_sort(children.begin(), children.end(), [&](Flat_Array_Locator a, Flat_Array_Locator b) {
        return kiv_ws_file_sorts_before(*kiv_ws_file_get(workspace, a), *kiv_ws_file_get(workspace, b));
    });
    Kiv_Workspace_File_Create_Info create;
    create.relative_path = relative_path;
    create.relative_path_norm = path_norm;
    create.is_directory = true;
    create.asset_id = asset_id_of(project, branch, path_norm);
    Kiv_Workspace_File *folder = kiv_ws_file_db_create(workspace, create, reconcile, project, branch);
    s64 size = 0;
    folder->children.reserve(children.size());
    for (Flat_Array_Locator id : children) {
        Kiv_Workspace_File *child = kiv_ws_file_get(workspace, id);
        folder->children.push_back(id);
        child->parent = folder->id;
        if (child->transient_data.status != Status::DEL) size += child->fs_data.size;
    }
    folder->fs_data.size = size;
    record_ignore(reconcile, path_norm, ignore);
    return {folder, false};
}

void kiv_ws_file_db_process_existing_file(Kiv_Workspace_File *node, s64 size, Dideri_Time time,
                                          Kiv_Client_Reconcile *reconcile) {
    node->fs_data.size = size;
    node->fs_data.time = time;
    node->state = Kiv_Workspace_File_State::COMPUTING_CHECKSUM;
    node->fs_data.checksum = 0;
    node->state_progress = 0;
    reconcile->checksum_bytes_size += size;
    reconcile->ws_files_need_checksums.push_back(node->id);
}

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

static bool full_rebuild(Kiv_Ws_Client *client, Kiv_Project *project, Kiv_Branch *branch) {
    Kiv_Workspace *workspace = client->workspace;
    Kiv_Workspace_File_Db *db = &workspace->ws_file_db;
    Kiv_Client_Reconcile *reconcile = &client->reconcile_in_progress;
    for (Kiv_Workspace_Changelist &cl : workspace->ws_changelists) cl.files.clear();
    bool first = !kiv_ws_file_db_has_tree(db);
    if (!first) {
        db->cl_assets_data.reserve(db->cl_assets_data.size() + db->relative_path_norm_to_ws_file.size());
        kiv_ws_file_db_destroy(workspace, kiv_ws_file_root(workspace), false,
                               reconcile->type == Kiv_Reconcile_Type::FULL_DISCARD_CACHED, true);
        db->root_id = {};
    } else if (branch) {
        f64 start = kiv_ws_client_now(client);
        kiv_workspace_load_fs_data(workspace);
        reconcile->time_loading_fs_data = kiv_ws_client_now(client) - start;
        kiv_workspace_load_changelists(client);
    }
    Kiv_Scan_Result root = kiv_ws_file_db_process_directory(client, "", "", project, branch);
    if (!root.node) return false;  // the workspace folder itself cannot be listed
    db->root_id = root.node->id;
    if (branch && workspace->current_cl_id != 0) {
        const Array<u32> &held = workspace->assets.asset_cl_ids;
        for (size_t i = 0; i < held.size(); i++) {
            if (held[i] == 0) continue;
            u32 asset_id = (u32)i + 1;
            if (kiv_workspace_get_with_asset_id(workspace, project, asset_id)) continue;
            if (Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, asset_id))
                kiv_ws_file_db_create_deleted(workspace, *asset, reconcile, project, branch);
        }
    }
    if (first && branch) apply_locks_first_reconcile(client, project, branch);
    return true;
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
            if (!get_file_info_following_links(std::string(full), &info)) {
                log_debug("Couldn't get OS information for %", full);
                return !file_exists(std::string(full));
            }
            if (node && !node->is_directory) {
                s64 old_size = node->transient_data.status == Status::DEL ? 0 : node->fs_data.size;
                kiv_ws_file_db_process_existing_file(node, info.size, info.modification_time, reconcile);
                for (Kiv_Workspace_File *at = kiv_ws_file_get(workspace, node->parent); at; at = kiv_ws_file_get(workspace, at->parent))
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
            if (parent) kiv_workspace_add_child(workspace, kiv_ws_file_get(workspace, parent_id), r.node);
            else if (was_root) workspace->ws_file_db.root_id = r.node->id;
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
    bool full = !path || reconcile->type >= Kiv_Reconcile_Type::FULL || !kiv_ws_file_db_has_tree(&client->workspace->ws_file_db);
    if (full) return full_rebuild(client, project, branch);
    return path_step(client, *path, project, branch);
}
