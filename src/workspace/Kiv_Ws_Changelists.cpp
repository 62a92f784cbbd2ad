/*
 * Keeps each file's membership on two sides that must agree: the changelist's list of file
 * locators and the changelist id in the file's transient data, where 0 means none. Adding,
 * removing and moving a file change both sides. On disk a changelist holds paths instead of
 * locators, so saving looks each file up in the tree, while loading leaves the lists empty and
 * puts the changelist ids into the file database's caches. The default changelist is a separate id
 * in the workspace's own config, saved here whenever this code changes it.
 */
#include "workspace/Kiv_Ws_Changelists.h"

#include <algorithm>

#include "String_Cache/String_Cache.h"
#include "repo/Kiv_Asset_Path.h"
#include "workspace/Kiv_Ws_Client.h"
#include "workspace/Kiv_Ws_File_Tree.h"

static void save_config(Kiv_Workspace *workspace) {
    if (workspace->save_config) (void)workspace->save_config(workspace);  // the saver logs its own failure
}

Kiv_Workspace_Changelist *kiv_workspace_find_changelist(Kiv_Workspace *workspace, s64 id) {
    for (Kiv_Workspace_Changelist &cl : workspace->ws_changelists)
        if (cl.id == id) return &cl;
    return nullptr;
}

// Ids start at 1 because 0 stands for no changelist, and gaps are filled: with 1 and 3 taken the
// new one gets 2.
Kiv_Workspace_Changelist *kiv_workspace_create_changelist(Kiv_Workspace *workspace, bool make_default) {
    s32 id = 1;
    while (kiv_workspace_find_changelist(workspace, id)) id++;
    Kiv_Workspace_Changelist cl;
    cl.id = id;
    workspace->ws_changelists.push_back(std::move(cl));
    // The first changelist becomes the default even when the caller did not ask for it, so a list
    // that is not empty starts out with one.
    if (make_default || workspace->ws_changelists.size() == 1) {
        workspace->default_ws_cl_id = id;
        save_config(workspace);
    }
    return &workspace->ws_changelists.back();
}

void kiv_ws_cl_reset(Kiv_Workspace_Changelist *changelist) {
    changelist->shelf_id = {};
    changelist->state = Kiv_Workspace_Changelist_State::NONE;
    // Swapping with an empty temporary gives the storage back, which clear() need not do.
    std::string().swap(changelist->comment);
    Array<Flat_Array_Locator>().swap(changelist->files);
    changelist->ui.shelf_cache.reset();
}

// The pointer must point into ws_changelists itself, since its distance from the start of the
// array is the index that gets erased.
void kiv_workspace_destroy_changelist(Kiv_Workspace *workspace, Kiv_Workspace_Changelist *changelist) {
    kiv_ws_cl_reset(changelist);
    bool is_default = changelist->id == workspace->default_ws_cl_id;
    // The default is only emptied while others exist, so the default id goes on naming a real
    // changelist.
    if (is_default && workspace->ws_changelists.size() > 1) return;
    workspace->ws_changelists.erase(workspace->ws_changelists.begin() +
                                    (changelist - workspace->ws_changelists.data()));
    // The default gets this far only as the last one left, so the list is now empty and 0 records
    // that there is no default.
    if (is_default) {
        workspace->default_ws_cl_id = 0;
        save_config(workspace);
    }
}

// With create false this can still change and save the default id; the flag only decides whether
// an empty list gets a first changelist.
Kiv_Workspace_Changelist *kiv_workspace_get_default_changelist(Kiv_Workspace *workspace, bool create) {
    if (workspace->ws_changelists.empty()) return create ? kiv_workspace_create_changelist(workspace, true) : nullptr;
    if (Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(workspace, workspace->default_ws_cl_id)) return cl;
    // The stored id names no changelist, so the last in the list takes over: with ids 1 and 4 and
    // a default of 2, it becomes 4.
    workspace->default_ws_cl_id = workspace->ws_changelists.back().id;
    save_config(workspace);
    return &workspace->ws_changelists.back();
}

// Does not check for an earlier membership: a file that is still in a changelist has to be removed
// from it first, or two lists will hold it.
void kiv_workspace_add_file_to_changelist(Kiv_Workspace *workspace, Kiv_Workspace_File *file, s64 ws_cl_id) {
    Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(workspace, ws_cl_id);
    if (!cl) cl = kiv_workspace_get_default_changelist(workspace, true);
    // Takes the id from the changelist found, as the fallback to the default may have chosen
    // another than ws_cl_id.
    file->transient_data.ws_cl_id = cl->id;
    cl->files.push_back(file->id);
}

void kiv_workspace_remove_file_from_changelist(Kiv_Workspace *workspace, Kiv_Workspace_File *file) {
    if (file->transient_data.ws_cl_id != 0) {
        if (Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(workspace, file->transient_data.ws_cl_id)) {
            auto it = std::find(cl->files.begin(), cl->files.end(), file->id);
            if (it != cl->files.end()) cl->files.erase(it);
        }
    }
    // Cleared even when the changelist or the entry in it was not found, so no file keeps an id
    // that leads nowhere.
    file->transient_data.ws_cl_id = 0;
}

// The file leaves its old changelist before the test is made. Without force, a file that does not
// belong in a changelist therefore ends up in none, rather than staying where it was.
void kiv_workspace_move_to_changelist(Kiv_Workspace *workspace, Kiv_Workspace_Changelist *target,
                                      Kiv_Workspace_File *file, bool force) {
    if (file->transient_data.ws_cl_id == target->id) return;
    s32 target_id = target->id;  // the reference may not survive a list change
    kiv_workspace_remove_file_from_changelist(workspace, file);
    if (force || kiv_ws_file_should_be_in_ws_cl(workspace, file)) {
        Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(workspace, target_id);
        file->transient_data.ws_cl_id = target_id;
        cl->files.push_back(file->id);
    }
}

Kiv_No_Commit kiv_ws_cl_get_no_commit(const Kiv_Workspace_Changelist &changelist, std::string_view keyword) {
    // An empty keyword means the check is off; without the first test, find would match it in
    // every comment.
    if (!keyword.empty() && changelist.comment.find(keyword) != std::string::npos) return Kiv_No_Commit::IN_FILE;
    return Kiv_No_Commit::NONE;
}

// Puts the keyword in front without looking for one already there: "NC" and "fix" give "NC fix",
// and a second call gives "NC NC fix".
void kiv_ws_cl_set_no_commit(Kiv_Workspace_Changelist *changelist, std::string_view keyword) {
    if (keyword.empty()) return;
    changelist->comment = sprint("% %", keyword, changelist->comment);
}

// Copies the comment without any occurrence of the keyword, also one inside a word, and drops one
// neighbouring space with it so that no double space is left.
void kiv_ws_cl_clear_no_commit(Kiv_Workspace_Changelist *changelist, std::string_view keyword) {
    if (keyword.empty()) return;
    const std::string &c = changelist->comment;
    std::string out;
    size_t i = 0;
    while (i < c.size()) {
        if (c.compare(i, keyword.size(), keyword) == 0) {
            // Between two spaces the one already copied goes: "a NC b" has "a " in out, which
            // shrinks to "a", and the copy goes on with " b". Elsewhere the space after the
            // keyword is skipped, so "NC fix" becomes "fix".
            if (!out.empty() && out.back() == ' ' && i > 0 && c[i - 1] == ' ') {
                out.pop_back();
                i += keyword.size();
            } else {
                i += keyword.size();
                if (i < c.size() && c[i] == ' ') i++;
            }
            continue;
        }
        out.push_back(c[i++]);
    }
    changelist->comment = std::move(out);
}

void kiv_workspace_clear_merges(Kiv_Workspace *workspace, u32 asset_id) {
    // The database is marked as changed only when an entry was really erased, so clearing an asset
    // without merges causes no save.
    if (workspace->merge_db.merges.erase(asset_id) > 0) workspace->merge_db.has_changes = true;
}

static bool path_before(std::string_view a, std::string_view b) { return a < b; }

void kiv_order_ws_files(Array<Kiv_Workspace_File *> *files) {
    std::stable_sort(files->begin(), files->end(), [](const Kiv_Workspace_File *a, const Kiv_Workspace_File *b) {
        return path_before(a->relative_path, b->relative_path);
    });
}

// Every locator must still lead to a file, since the comparison uses the result without a null
// test. Sanitizing drops the stale ones before it calls this.
void kiv_order_ws_file_ids(Kiv_Workspace *workspace, Array<Flat_Array_Locator> *files) {
    std::stable_sort(files->begin(), files->end(), [&](Flat_Array_Locator a, Flat_Array_Locator b) {
        return path_before(kiv_ws_file_get(workspace, a)->relative_path, kiv_ws_file_get(workspace, b)->relative_path);
    });
}

void kiv_workspace_sanitize_ws_cl(Kiv_Workspace *workspace, Kiv_Workspace_Changelist *changelist) {
    Array<Flat_Array_Locator> kept;
    kept.reserve(changelist->files.size());
    for (Flat_Array_Locator id : changelist->files) {
        Kiv_Workspace_File *file = kiv_ws_file_get(workspace, id);
        if (!file) continue;
        if (kiv_ws_file_should_be_in_ws_cl(workspace, file)) {
            kept.push_back(id);
        } else {
            // Sets the id directly instead of calling the remove function, which would erase from
            // the very list this loop is walking; the list is replaced by kept afterwards.
            file->transient_data.ws_cl_id = 0;
            kiv_workspace_clear_merges(workspace, file->asset_id);
        }
    }
    kiv_order_ws_file_ids(workspace, &kept);
    changelist->files = std::move(kept);
}

void kiv_workspace_sanitize_ws_cls(Kiv_Workspace *workspace) {
    for (Kiv_Workspace_Changelist &cl : workspace->ws_changelists) kiv_workspace_sanitize_ws_cl(workspace, &cl);
}

static bool has_project_and_branch(Kiv_Ws_Client *client) {
    Kiv_Project *project = kiv_ws_client_project(client);
    return project && kiv_ws_client_branch(client, project);
}

bool kiv_workspace_save_changelists(Kiv_Ws_Client *client) {
    if (!has_project_and_branch(client)) return false;
    Kiv_Workspace *workspace = client->workspace;
    // The changelists in memory lack what the unreadable file holds, and saving them would
    // overwrite it.
    if (workspace->ws_changelists_unreadable) return false;  // its load said why
    Array<Kiv_Workspace_Changelist_Save> saves;
    saves.reserve(workspace->ws_changelists.size());
    for (const Kiv_Workspace_Changelist &cl : workspace->ws_changelists) {
        Kiv_Workspace_Changelist_Save save;
        save.id = cl.id;
        save.shelf_id = cl.shelf_id;
        save.comment = cl.comment;
        save.is_open = cl.ui.is_open;
        for (Flat_Array_Locator id : cl.files) {
            Kiv_Workspace_File *file = kiv_ws_file_get(workspace, id);
            if (!file) continue;
            // Only an untracked file has its manual no-commit mark stored here, as a "!" before
            // the path, such as "!src/a.txt"; loading strips it again.
            bool manual = file->asset_id == 0 && ((u8)file->fs_data.no_commit & (u8)Kiv_No_Commit::MANUAL);
            save.file_paths.push_back(manual ? sprint("!%", file->relative_path_norm)
                                             : std::string(file->relative_path_norm));
        }
        saves.push_back(std::move(save));
    }
    return kiv_ws_cl_db_save(saves, workspace->branch_path);
}

bool kiv_ws_cl_db_save(const Array<Kiv_Workspace_Changelist_Save> &changelists, std::string_view branch_folder) {
    std::string path = sprint("%0%", branch_folder, KIV_WS_CHANGELISTS_FILE_NAME);
    // Most reconciles end with the changelists they began with.
    if (kiv_write_dv_unless_same(path, changelists, "ws_cls")) return true;
    log_error("Failed to save %", path);
    return false;
}

bool kiv_ws_cl_db_load(Array<Kiv_Workspace_Changelist_Save> *changelists, std::string_view branch_folder) {
    std::string path = sprint("%0%", branch_folder, KIV_WS_CHANGELISTS_FILE_NAME);
    Kiv_Dv_File file = kiv_read_dv(path);
    // A missing file counts as success with nothing loaded, as on a branch that never saved
    // changelists; only a file that is there but cannot be read is a failure.
    if (!file.read) return file.missing;
    s64 offset = file.offset;
    // Parsed into a local array first, so a failure halfway leaves the caller's array as it was.
    Array<Kiv_Workspace_Changelist_Save> loaded;
    // Anything left unread would be lost by the next save: the file fails whole.
    if (!read_text(std::string_view(file.bytes), &offset, &loaded, 0) || !dv_text_rest_is_blank(file.bytes, offset)) {
        log_error("Failed to load workspace changelists");
        return false;
    }
    *changelists = std::move(loaded);
    // A file of data version 8 or lower is written back at once in the current form.
    if (file.data_version <= 8) {
        kiv_log_file_upgrade(path, file.data_version);
        (void)kiv_ws_cl_db_save(*changelists, branch_folder);  // logs its own failure; the next save tries again
    }
    return true;
}

bool kiv_workspace_load_changelists(Kiv_Ws_Client *client) {
    Kiv_Project *project = kiv_ws_client_project(client);
    if (!project || !kiv_ws_client_branch(client, project)) return false;
    Kiv_Workspace *workspace = client->workspace;
    Kiv_Workspace_File_Db *db = &workspace->ws_file_db;
    Array<Kiv_Workspace_Changelist_Save> saves;
    // A failed read does not stop the load: the function still returns true with no changelists
    // added, and the flag keeps later saves from replacing the file.
    workspace->ws_changelists_unreadable = !kiv_ws_cl_db_load(&saves, workspace->branch_path);
    for (Kiv_Workspace_Changelist_Save &save : saves) {
        Kiv_Workspace_Changelist cl;
        cl.id = save.id;
        cl.shelf_id = save.shelf_id;
        cl.comment = std::move(save.comment);
        cl.ui.is_open = save.is_open;
        for (std::string_view path : save.file_paths) {
            bool manual = path.starts_with('!');
            if (manual) path.remove_prefix(1);
            Kiv_Workspace_File_Cached_Data cached;
            cached.transient_data.ws_cl_id = cl.id;
            if (manual) cached.fs_data.no_commit = Kiv_No_Commit::MANUAL;
            u32 asset_id = kiv_project_get_asset_id(project, path, true);
            if (asset_id != 0) {
                // A tracked path's cached entry keeps its other data and takes only the changelist
                // id. A path listed in two changelists ends up in the later one.
                auto it = db->cl_assets_data.find(asset_id);
                if (it != db->cl_assets_data.end())
                    it->second.transient_data.ws_cl_id = cl.id;
                else
                    db->cl_assets_data.emplace(asset_id, cached);
            } else if (!path.empty()) {
                // The key for a new entry comes from the string cache, because path only views
                // into saves, which is gone when this function returns.
                auto it = db->untracked_assets_data.find(path);
                if (it != db->untracked_assets_data.end())
                    it->second = cached;
                else
                    db->untracked_assets_data.emplace(string_cache_get(db->string_cache, path), cached);
            }
        }
        workspace->ws_changelists.push_back(std::move(cl));
    }
    // Here a default id that matches nothing gets a new changelist, not the last existing one:
    // with 1 and 3 loaded and a default of 7, changelist 2 is made and becomes the default. An
    // empty list stays empty.
    if (!workspace->ws_changelists.empty() && !kiv_workspace_find_changelist(workspace, workspace->default_ws_cl_id))
        kiv_workspace_create_changelist(workspace, true);
    return true;
}
