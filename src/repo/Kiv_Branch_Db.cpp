#include "repo/Kiv_Branch_Db.h"

#include "Platform/Platform_File.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Lock_Db.h"
#include "repo/Kiv_Repo_Files.h"
#include "util/Kiv_File_System.h"
#include "util/Kiv_Utils.h"

bool kiv_project_load_branch_db(Kiv_Project *project) {
    std::string path = kiv_branch_db_path(project->path);
    Kiv_Dv_File file = kiv_read_dv(path);
    if (!file.read) {
        if (file.missing) return true;
        log_error("Failed to deserialize branches from %", path);
        kiv_project_note_unreadable(project, path);
        return false;
    }
    Array<Kiv_Branch_Data> records;
    if (file.data_version < 8 || !kiv_repo_read_text(file, &records) ||
        !kiv_repo_text_is_whole(file, records, "branches") || !kiv_repo_ids_match_positions(records, "Branch", path)) {
        log_error("Failed to deserialize branches from %", path);
        kiv_project_note_unreadable(project, path);
        return false;
    }

    bool ok = true;
    Array<Kiv_Branch> &branches = project->branch_db.branches;
    branches.reserve(branches.size() + records.size());
    for (Kiv_Branch_Data &record : records) {
        Kiv_Branch &branch = branches.emplace_back();
        branch.data = std::move(record);
        ok &= kiv_branch_load(&branch, project);
    }
    if (file.data_version < CURRENT_DATA_VERSION) {
        kiv_log_file_upgrade(path, file.data_version);
        ok &= kiv_project_save_branch_db(project);
    }
    return ok;
}

bool kiv_project_save_branch_db(const Kiv_Project *project) {
    std::string path = kiv_branch_db_path(project->path);
    Array<Kiv_Branch_Data> records;
    records.reserve(project->branch_db.branches.size());
    for (const Kiv_Branch &b : project->branch_db.branches) records.push_back(b.data);
    if (!kiv_repo_save_text(path, records, "branches")) return false;
    return true;
}

// The heads hold nothing cl.db and the commits do not: the branch's newest
// commit (or the changelist it starts from), its newest stable commit, and
// the newest commit that merged one of its changelists. The server makes a
// lost or damaged branch_info anew from them, saying so, where the branch
// would otherwise start over from nothing.
static bool rebuild_branch_info(Kiv_Branch *branch, Kiv_Project *project, std::string_view folder,
                                std::string_view why) {
    Kiv_Branch_Info info{};
    info.head_cl_id = branch->data.root_cl_id;
    const Array<Kiv_Changelist_Entry> &entries = project->cl_db.cl_entries;
    for (const Kiv_Changelist_Entry &e : entries) {
        if (e.commit_id == 0) continue;
        if (e.branch_id == branch->data.id) {
            info.head_cl_id = e.cl_id;
            if (e.stable_state == Kiv_Stable_State::STABLE) info.stable_head_cl_id = e.cl_id;
        }
        Kiv_Changelist cl;
        if (!kiv_project_load_cl(project, e.cl_id, &cl)) continue;  // the start's check names it
        for (const Kiv_Merge &m : cl.committed_revision.merges) {
            const Kiv_Changelist_Entry *me = kiv_project_get_cl_entry(project, m.cl_id);
            if (me && me->branch_id == branch->data.id) info.merged_to_cl_id = e.cl_id;
        }
        kiv_cl_free(&cl);
    }
    branch->info = info;
    if (info.head_cl_id == 0 && info.merged_to_cl_id == 0) return true;  // nothing to tell: a new branch
    log_warn("% %; the heads of branch % of project % are made anew from cl.db (head changelist %)",
             kiv_branch_info_path(folder), why, branch->data.name, project->data.name, info.head_cl_id);
    return kiv_branch_save(branch, folder);
}

bool kiv_branch_load(Kiv_Branch *branch, Kiv_Project *project) {
    std::string folder(kiv_project_get_branch_path_talloc(project, branch->data.id));
    branch->project_id = project->data.id;
    std::string path = kiv_branch_info_path(folder);
    Kiv_Dv_File file = kiv_read_dv(path);
    if (!file.read) {
        if (file.missing) return !kiv_repo_is_server() || rebuild_branch_info(branch, project, folder, "is missing");
        log_error("Failed to load %", path);
        kiv_project_note_unreadable(project, path);
        return false;
    }
    // Heads that do not decode are not taken as zero: a later save would
    // move the branch back to its start.
    Kiv_Branch_Info info;
    Dv_Load_Result r = kiv_repo_read_text_any_version(file, &info);
    if ((r != Dv_Load_Result::LOADED && r != Dv_Load_Result::UPGRADED) ||
        !kiv_repo_text_is_whole(file, info, "branch_info")) {
        if (kiv_repo_is_server()) return rebuild_branch_info(branch, project, folder, "does not read whole");
        log_error("Failed to load %", path);
        kiv_project_note_unreadable(project, path);
        return false;
    }
    branch->info = info;
    if (r == Dv_Load_Result::LOADED) return true;
    // Every file of the branch is carried to the current version at once.
    kiv_branch_init(branch, project, folder);
    kiv_log_file_upgrade(path, file.data_version);
    return kiv_branch_save(branch, folder);
}

bool kiv_branch_save(const Kiv_Branch *branch, std::string_view branch_folder) {
    std::string path = kiv_branch_info_path(branch_folder);
    if (!kiv_repo_save_text(path, branch->info, "branch_info")) return false;
    return true;
}

// Builds the database of a branch that starts at a changelist from its
// parent branch as it stood at that changelist, and saves it. True at once
// for a branch without a root changelist or one already loaded.
static bool kiv_project_build_asset_db_for_branch(Kiv_Project *project, Kiv_Branch *branch) {
    u32 root = branch->data.root_cl_id;
    if (root == 0 || branch->load_state == Kiv_Branch_Load_State::LOADED) return true;
    Kiv_Changelist *root_cl = kiv_project_get_cl(project, root);
    if (!root_cl) return false;
    u32 parent_id = root_cl->branch_id;
    // A parent is always older than its child; anything else would recurse for ever.
    if (parent_id == 0 || parent_id >= branch->data.id) return false;
    Kiv_Branch *parent = kiv_project_get_branch_by_id(project, parent_id);
    if (!parent) return false;
    std::string parent_folder(kiv_project_get_branch_path_talloc(project, parent_id));
    if (!kiv_branch_init(parent, project, parent_folder)) return false;

    log_info("Building asset database for branch % from it's root {%:%}", branch->data.name, parent->data.name,
             kiv_cl_id_tprint(root));
    f64 start = seconds_since_init();
    kiv_branch_deinit_asset_db(branch);
    Kiv_Asset_Db *db = &branch->asset_db;
    db->assets.reserve(parent->asset_db.assets.size());
    for (const auto &[id, pa] : parent->asset_db.assets) {
        size_t revisions = 0, names = 0;
        while (revisions < pa.revisions.size() && pa.revisions[revisions].cl_id <= root) ++revisions;
        if (revisions == 0) continue;
        while (names < pa.names.size() && pa.names[names].cl_id <= root) ++names;
        Kiv_Asset a{};
        a.id = pa.id;
        a.names.assign(pa.names.begin(), pa.names.begin() + (ptrdiff_t)names);
        a.revisions.assign(pa.revisions.begin(), pa.revisions.begin() + (ptrdiff_t)revisions);
        kiv_asset_db_add(db, std::move(a));
    }
    db->built_from_head_cl_id = root;
    if (!kiv_asset_db_save(db, kiv_project_get_branch_path_talloc(project, branch->data.id))) {
        kiv_branch_deinit_asset_db(branch);
        return false;
    }
    log_info("Building asset database for branch % took %", branch->data.name,
             kiv_time_high_precision_tprint(seconds_since_init() - start));
    return true;
}

// ---- Files made anew ------------------------------------------------------------
// asset.db and lock.db hold nothing the server could not make again: the
// assets are what the branch's commits name, and a lock is its owner's claim,
// made again by locking. One that does not read whole, or that a branch
// which stood (its branch_info written) has lost on the server, is made
// anew with a line that says so, where keeping it would fail every request
// on the branch.

static bool lost_from_standing_branch(std::string_view branch_folder, const std::string &path) {
    return kiv_repo_is_server() && !file_exists(path) && file_exists(kiv_branch_info_path(branch_folder));
}

// The branch's asset database as read, or emptied to be built again from
// the branch's commits (rebuilt then says so).
static bool load_asset_db(Kiv_Branch *branch, Kiv_Project *project, std::string_view branch_folder,
                          bool *needs_catch_up, bool *rebuilt) {
    *rebuilt = false;
    const std::string path = kiv_asset_db_path(branch_folder);
    if (kiv_branch_init_asset_db(branch, project, branch_folder, needs_catch_up)) {
        if (!lost_from_standing_branch(branch_folder, path)) return true;
        log_warn("% is missing; it is built anew from the commits of branch % of project %", path, branch->data.name,
                 project->data.name);
    } else if (file_exists(path)) {
        log_warn("% does not read whole; it is built anew from the commits of branch % of project %", path,
                 branch->data.name, project->data.name);
    } else {
        return false;
    }
    kiv_branch_deinit_asset_db(branch);
    branch->asset_db.built_from_head_cl_id = 0;
    *needs_catch_up = false;  // the branch's build and catch-up below make it whole
    *rebuilt = true;
    return true;
}

// The server locks only assets its paths hold: a lock of any other is no
// lock it gave, and the file's bytes were changed. (A client's paths may
// lag behind the locks it was told of.)
static bool locks_name_known_assets(const Kiv_Branch *branch, const Kiv_Project *project) {
    if (!kiv_repo_is_server()) return true;
    for (const auto &[id, lock] : branch->lock_db.locks)
        if (id > project->asset_path_db.last_asset_id) return false;
    return true;
}

static bool load_locks(Kiv_Branch *branch, Kiv_Project *project, std::string_view branch_folder) {
    const std::string path = kiv_lock_db_path(branch_folder);
    if (kiv_branch_load_locks(branch, branch_folder) && locks_name_known_assets(branch, project)) {
        if (!lost_from_standing_branch(branch_folder, path)) return true;
        log_warn("% is missing; the locks of branch % of project % are released and the file written anew", path,
                 branch->data.name, project->data.name);
    } else {
        log_warn(
            "% does not read whole; the locks of branch % of project % are released and the file written anew, so "
            "their owners lock again",
            path, branch->data.name, project->data.name);
    }
    kiv_branch_unload_locks(branch);
    return kiv_branch_save_locks(branch, branch_folder);
}

bool kiv_branch_init(Kiv_Branch *branch, Kiv_Project *project, std::string_view branch_folder) {
    bool became_loaded = false, rebuilt = false;
    if (branch->load_state == Kiv_Branch_Load_State::NOT_LOADED) {
        bool needs_catch_up = false;
        if (!load_asset_db(branch, project, branch_folder, &needs_catch_up, &rebuilt) ||
            (needs_catch_up &&
             !(kiv_asset_db_catch_up(branch, project) && kiv_asset_db_save(&branch->asset_db, branch_folder))) ||
            !load_locks(branch, project, branch_folder)) {
            kiv_branch_deinit(branch);
            return false;
        }
        bool needs_build = branch->data.root_cl_id != 0 && branch->asset_db.assets.empty();
        branch->load_state = needs_build ? Kiv_Branch_Load_State::NEEDS_ASSET_DB_BUILT : Kiv_Branch_Load_State::LOADED;
        became_loaded = !needs_build;
    }
    if (branch->load_state == Kiv_Branch_Load_State::NEEDS_ASSET_DB_BUILT) {
        if (!kiv_project_build_asset_db_for_branch(project, branch)) return false;
        branch->load_state = Kiv_Branch_Load_State::LOADED;
    } else if (!became_loaded) {
        return true;
    }
    // The branch's own commits after what the database holds; one built
    // anew is saved even when they add nothing, so the damage is told once.
    if (branch->asset_db.built_from_head_cl_id < branch->info.head_cl_id || rebuilt) {
        if (!kiv_asset_db_catch_up(branch, project) || !kiv_asset_db_save(&branch->asset_db, branch_folder)) {
            kiv_branch_deinit(branch);
            return false;
        }
    }
    return true;
}

void kiv_branch_deinit(Kiv_Branch *branch) {
    kiv_branch_deinit_asset_db(branch);
    kiv_branch_unload_locks(branch);
    branch->load_state = Kiv_Branch_Load_State::NOT_LOADED;
}

void kiv_branch_set_state(Kiv_Branch *branch, Kiv_Branch_State state) {
    if (branch->data.state == Kiv_Branch_State::DELETED || state == Kiv_Branch_State::DELETED) return;
    branch->data.state = state;
}

Kiv_Branch *kiv_branch_db_add(Kiv_Branch_Db *db, Kiv_Branch &&branch) {
    u32 id = branch.data.id;
    assert_and_break(id >= 1);
    if (id <= db->branches.size()) {
        Kiv_Branch &existing = db->branches[id - 1];
        existing.data = std::move(branch.data);
        return &existing;
    }
    while (db->branches.size() < id - 1) {
        Kiv_Branch &placeholder = db->branches.emplace_back();
        placeholder.data.id = (u32)db->branches.size();
    }
    db->branches.push_back(std::move(branch));
    return &db->branches.back();
}

void kiv_branch_db_del(Kiv_Branch_Db *db, u32 branch_id) {
    if (branch_id < 1 || branch_id > db->branches.size()) return;
    db->branches[branch_id - 1].data.state = Kiv_Branch_State::DELETED;
}

void kiv_branch_db_set_active(Kiv_Branch_Db *db, u32 branch_id, bool active) {
    if (branch_id < 1 || branch_id > db->branches.size()) return;
    kiv_branch_set_state(&db->branches[branch_id - 1], active ? Kiv_Branch_State::ACTIVE : Kiv_Branch_State::INACTIVE);
}

Kiv_Branch *kiv_project_add_branch(Kiv_Project *project, Kiv_Branch &&branch) {
    Kiv_Branch *b = kiv_branch_db_add(&project->branch_db, std::move(branch));
    b->project_id = project->data.id;
    return b;
}

Kiv_Branch *kiv_project_get_branch(Kiv_Project *project, std::string_view name) {
    for (Kiv_Branch &b : project->branch_db.branches)
        if (kiv_equals_nocase_ascii(b.data.name, name)) return &b;
    return nullptr;
}

Kiv_Branch *kiv_project_get_branch_by_id(Kiv_Project *project, u32 branch_id) {
    if (branch_id < 1 || branch_id > project->branch_db.branches.size()) return nullptr;
    return &project->branch_db.branches[branch_id - 1];
}

bool kiv_project_set_cl_committed(Kiv_Project *project, const Kiv_Changelist &cl) {
    Kiv_Changelist_Db *db = &project->cl_db;
    Kiv_Changelist_Entry *e = kiv_project_get_cl_entry(project, cl.id);
    Kiv_Branch *b = e ? kiv_project_get_branch_by_id(project, e->branch_id) : nullptr;
    u32 project_head = db->head_cl_id;
    if (!e || !b || project_head >= cl.id || b->info.head_cl_id >= cl.id) {
        log_error(
            "Refusing to record the commit of % in project %: its entry or branch is missing or it is not above the "
            "heads",
            kiv_shelf_id_tprint(cl.id, 0), project->data.name);
        return false;
    }
    e->owner_id = cl.owner;
    Kiv_Changelist_Entry *h = kiv_project_get_cl_entry(project, project_head);
    if (h) {
        e->project_prev_committed_cl_id = project_head;
        e->project_commit_id = h->project_commit_id + 1;
        Kiv_Changelist_Entry *bh = kiv_project_get_cl_entry(project, b->info.head_cl_id);
        e->prev_committed_cl_id = bh ? b->info.head_cl_id : 0;
        e->commit_id = bh ? bh->commit_id + 1 : 1;
    } else {
        e->project_prev_committed_cl_id = 0;
        e->project_commit_id = 1;
        e->prev_committed_cl_id = 0;
        e->commit_id = 1;
    }
    b->info.head_cl_id = cl.id;

    bool saved = true;
    for (const Kiv_Merge &m : cl.committed_revision.merges) {
        Kiv_Changelist_Entry *me = kiv_project_get_cl_entry(project, m.cl_id);
        Kiv_Branch *mb = me ? kiv_project_get_branch_by_id(project, me->branch_id) : nullptr;
        if (!mb || mb->info.merged_to_cl_id >= cl.id) continue;
        mb->info.merged_to_cl_id = cl.id;
        saved &= kiv_branch_save(mb, kiv_project_get_branch_path_talloc(project, mb->data.id));
    }
    db->head_cl_id = cl.id;
    push(&db->cl_ids_need_rebuild_content_flags, cl.id);
    return saved;
}
