/*
 * Loads and saves the project list and each project's own databases, and keeps the rule that
 * project N sits at position N-1. kiv_project_db_load reads project.db, then calls
 * kiv_project_load for each record, which loads the parts in a fixed order and repairs branch
 * heads between them. Adding fills gaps with placeholders and deleting only changes the state, so
 * positions never shift. The remaining functions look up, compare, copy or release project data.
 */
#include "repo/Kiv_Project_Db.h"

#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Repo_Files.h"
#include "repo/Kiv_Repo_Paths.h"
#include "repo/Kiv_Tag_Db.h"
#include "util/Kiv_File_System.h"

bool kiv_project_db_load(Kiv_Project_Db *db, std::string_view root) {
    std::string path = kiv_project_db_path(root);
    Kiv_Dv_File file = kiv_read_dv(path);
    if (!file.read) {
        if (file.missing) return true;
        log_error("Failed to load data from %", path);
        db->unreadable_file = path;
        return false;
    }

    Array<Kiv_Project_Data> records;
    bool ok = false;
    if (file.data_version == 8) {
        Array<Kiv_Project_Data__dv8> old;
        ok = kiv_repo_read_text(file, &old);
        for (Kiv_Project_Data__dv8 &o : old) records.push_back(convert(std::move(o)));
    } else if (file.data_version >= 9) {
        ok = kiv_repo_read_text(file, &records) && kiv_repo_text_is_whole(file, records, "projects");
    }
    // Later lookups index by id, so a file whose ids are out of step is refused before any project
    // is added. The ids are checked against positions in the file, so they fit db->projects only
    // if that list was empty on entry.
    if (!ok || !kiv_repo_ids_match_positions(records, "Project", path)) {
        log_error("Failed to load data from %", path);
        db->unreadable_file = path;
        return false;
    }

    bool all_loaded = true;
    db->projects.reserve(db->projects.size() + records.size());
    for (Kiv_Project_Data &record : records) {
        Kiv_Project &project = db->projects.emplace_back();
        project.data = std::move(record);
        // A project that fails to load stays in the list, because removing it would shift the ids
        // after it. The failure shows only in the result.
        all_loaded &= kiv_project_load(&project, kiv_project_folder(root, project.data.id));
    }

    // Runs after all projects are in the list, since the save writes project.db from that list.
    if (file.data_version < CURRENT_DATA_VERSION) {
        kiv_log_file_upgrade(path, file.data_version);
        all_loaded &= kiv_project_db_save(db, root);
    }
    return all_loaded;
}

bool kiv_project_db_save(const Kiv_Project_Db *db, std::string_view root) {
    std::string path = kiv_project_db_path(root);
    Array<Kiv_Project_Data> records;
    records.reserve(db->projects.size());
    for (const Kiv_Project &p : db->projects) records.push_back(p.data);
    if (!kiv_write_dv(path, records, "projects")) {
        log_error("Couldn't save file %", path);
        return false;
    }
    return true;
}

// A commit whose index was saved is durable even when its branch head was
// not: the index's newest commits name their branches. Server and client
// both save the index before the branch heads, so a kill between the two
// leaves either of them here.
static void repair_branch_heads(Kiv_Project *project) {
    const Array<Kiv_Changelist_Entry> &entries = project->cl_db.cl_entries;
    for (u32 id = project->cl_db.head_cl_id; id >= 1 && id <= entries.size();) {
        const Kiv_Changelist_Entry &e = entries[id - 1];
        Kiv_Branch *b = kiv_project_get_branch_by_id(project, e.branch_id);
        // Stops at the first commit whose branch head has already reached it. For example, with
        // commits 12 and 11 on branches 2 and 3 and heads at 9 and 11, branch 2 moves to 12 and
        // the walk ends at 11. Heads only ever move forward here.
        if (!b || e.commit_id == 0 || b->info.head_cl_id >= id) break;
        log_warn("The head of branch % was saved at % before its commit %; it is moved there", b->data.name,
                 kiv_cl_id_tprint(b->info.head_cl_id), kiv_cl_id_tprint(id));
        b->info.head_cl_id = id;
        // Written back at once, or every later load would repair it again
        // (a sync that brings nothing new saves no branch).
        (void)kiv_branch_save(b, kiv_project_get_branch_path_talloc(project, b->data.id));  // logged by the saver
        // Guarantees that id falls on each round, so a damaged chain cannot loop forever. A
        // previous id of 0 ends the loop through its condition.
        if (e.project_prev_committed_cl_id >= id) break;  // the chain only runs backwards
        id = e.project_prev_committed_cl_id;
    }
}

// The &= form does not short-circuit, so the later parts are still loaded after one has failed,
// and the result is true only if all of them succeeded.
bool kiv_project_load(Kiv_Project *project, std::string_view path) {
    project->path = std::string(path);
    bool ok = kiv_project_load_asset_path_db(project);
    // The index comes before the branches: upgrading a branch catches it up
    // from the changelist entries.
    ok &= kiv_project_load_cl_db(project);
    ok &= kiv_project_load_branch_db(project);
    // Needs both the index and the branches in memory, so it cannot move above either load.
    repair_branch_heads(project);
    ok &= kiv_project_load_tag_db(project);
    return ok;
}

bool kiv_project_save(Kiv_Project *project) {
    kiv_create_directory_recursive(project->path);
    bool ok = kiv_project_save_asset_path_db(project);
    // Keep this ahead of the branches: the repair on load can raise a head that lags behind the
    // index, but not lower one that is ahead of it.
    ok &= kiv_project_save_cl_db(project);
    ok &= kiv_project_save_branch_db(project);
    return ok;
}

// For a known id only the stored data is replaced; the path and the databases already in memory
// stay, and those of the argument are ignored. The pointer refers into the list, so a later add
// that grows the list can invalidate it.
Kiv_Project *kiv_project_db_add(Kiv_Project_Db *db, Kiv_Project &&project) {
    u32 id = project.data.id;
    assert_and_break(id >= 1);
    if (id <= db->projects.size()) {
        Kiv_Project &existing = db->projects[id - 1];
        existing.data = std::move(project.data);
        return &existing;
    }
    // Adding id 5 to a list of 2 creates placeholders with ids 3 and 4, after which the project
    // lands at position 4. The placeholders have an id but no name or path.
    while (db->projects.size() < id - 1) {
        Kiv_Project &placeholder = db->projects.emplace_back();
        placeholder.data.id = (u32)db->projects.size();
    }
    db->projects.push_back(std::move(project));
    return &db->projects.back();
}

// Ignores ASCII case and returns the first match whatever its state, so callers that care about
// deleted or inactive projects must check that themselves.
Kiv_Project *kiv_project_db_get(Kiv_Project_Db *db, std::string_view name) {
    for (Kiv_Project &p : db->projects)
        if (kiv_equals_nocase_ascii(p.data.name, name)) return &p;
    return nullptr;
}

Kiv_Project *kiv_project_db_get_by_id(Kiv_Project_Db *db, u32 project_id) {
    if (project_id < 1 || project_id > db->projects.size()) return nullptr;
    return &db->projects[project_id - 1];
}

// The entry stays in the list to keep the positions of later ids. False means an unknown id or a
// project that was already deleted.
bool kiv_project_db_del(Kiv_Project_Db *db, u32 project_id) {
    Kiv_Project *p = kiv_project_db_get_by_id(db, project_id);
    if (!p || p->data.state == Kiv_Project_State::DELETED) return false;
    p->data.state = Kiv_Project_State::DELETED;
    return true;
}

void kiv_project_db_set_active(Kiv_Project_Db *db, u32 project_id, bool active) {
    Kiv_Project *p = kiv_project_db_get_by_id(db, project_id);
    if (!p) return;
    kiv_project_set_state(&p->data, active ? Kiv_Project_State::ACTIVE : Kiv_Project_State::INACTIVE);
}

// Deletion is final and goes through kiv_project_db_del alone: this neither revives a deleted
// project nor deletes one, and ignores both requests silently.
void kiv_project_set_state(Kiv_Project_Data *data, Kiv_Project_State state) {
    if (data->state == Kiv_Project_State::DELETED || state == Kiv_Project_State::DELETED) return;
    data->state = state;
}

// Order counts: the same flags in another sequence are not equal. The two switches are compared as
// truth values, so differing nonzero values count as the same.
bool equal(const Array<Kiv_Build_Flag> &a, const Array<Kiv_Build_Flag> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const Kiv_Build_Flag &x = a[i], &y = b[i];
        if (x.name != y.name || x.icon != y.icon || x.id != y.id || (bool)x.affects_stable != (bool)y.affects_stable ||
            (bool)x.always_visible != (bool)y.always_visible)
            return false;
    }
    return true;
}

bool operator==(const Kiv_Project_Data &a, const Kiv_Project_Data &b) {
    return a.id == b.id && a.state == b.state && a.name == b.name && a.permissions == b.permissions &&
           equal(a.build_flags, b.build_flags);
}

void kiv_project_data_copy(Kiv_Project_Data *dst, const Kiv_Project_Data &src) {
    if (dst == &src) return;
    *dst = src;
}

// Swapping with empty temporaries releases the memory of the name and the flags. The id, state and
// permissions keep their values.
void kiv_project_data_free(Kiv_Project_Data *data) {
    std::string().swap(data->name);
    Array<Kiv_Build_Flag>().swap(data->build_flags);
}
