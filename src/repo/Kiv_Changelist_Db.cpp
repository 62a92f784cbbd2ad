// Sections: entries - changelists in memory - loading and saving a changelist - unstored revisions - the index.
#include "repo/Kiv_Changelist_Db.h"

#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Repo_Files.h"
#include "repo/Kiv_Repo_Paths.h"
#include "repo/Kiv_Revision.h"
#include "util/Kiv_File_System.h"
#include "util/Kiv_Utils.h"

// ---- Entries --------------------------------------------------------------------

Kiv_Changelist_Entry *kiv_project_get_cl_entry(Kiv_Project *project, u32 cl_id) {
    // Ids start at 1 and positions at 0, so changelist 1 is entries[0]; id 0 and ids past the end
    // give null. The pointer leads into the array itself and must not be kept across a call that
    // adds or removes entries.
    Array<Kiv_Changelist_Entry> &entries = project->cl_db.cl_entries;
    if (cl_id < 1 || cl_id > entries.size()) return nullptr;
    return &entries[cl_id - 1];
}

bool kiv_project_add_cl_entry(Kiv_Project *project, const Kiv_Changelist_Entry &entry) {
    // Adds an entry above the present end and fills any gap below it, so that position and id keep
    // matching. An id the index already covers is refused, never overwritten.
    Kiv_Changelist_Db *db = &project->cl_db;
    u64 count = db->cl_entries.size();
    if ((u64)entry.cl_id < count + 1) {
        log_error("Refusing changelist entry % in project %: the index already holds % entries",
                  kiv_cl_id_tprint(entry.cl_id), project->data.name, count);
        return false;
    }
    // An entry that directly follows the last one counts as synced. One that leaves a gap does not
    // move last_synced_cl_id, so kiv_project_add_cl_entries can still replace it and the
    // placeholders before it.
    if (entry.cl_id == count + 1) {
        db->last_synced_cl_id = entry.cl_id;
    } else {
        // With 5 entries and a new id 8, placeholders 6 and 7 go in first, with nothing but their
        // id set, and 8 then lands at position 7.
        for (u64 id = count + 1; id < entry.cl_id; ++id) {
            Kiv_Changelist_Entry placeholder{};
            placeholder.cl_id = (u32)id;
            db->cl_entries.push_back(placeholder);
        }
    }
    db->cl_entries.push_back(entry);
    return true;
}

bool kiv_project_add_cl_entries(Kiv_Project *project, std::span<const Kiv_Changelist_Entry> entries) {
    Kiv_Changelist_Db *db = &project->cl_db;
    // Entries past last_synced_cl_id are placeholders or guesses; the batch
    // replaces them, so it has to continue the synced run exactly.
    u32 next = db->last_synced_cl_id + 1;
    // An empty index has no run to continue, so the batch must begin at 1 whatever
    // last_synced_cl_id says.
    if (db->cl_entries.empty()) next = 1;
    // The whole batch is checked before anything is removed, so a refusal leaves the index as it
    // was. With 5 synced and 8 entries held, the batch must run 6, 7 and so on; old entries 6 to 8
    // are then dropped and the new 6 takes position 5.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].cl_id != next + (u32)i) {
            log_error("Refusing % changelist entries for project % that do not continue at %", entries.size(),
                      project->data.name, kiv_cl_id_tprint(next));
            return false;
        }
    }
    // Ids rise with position, so looking at the last entry is enough to know whether anything lies
    // above the synced run. An empty batch passes the check too and still clears those entries.
    if (!db->cl_entries.empty() && db->cl_entries.back().cl_id > db->last_synced_cl_id) {
        s64 above = 0;
        for (const Kiv_Changelist_Entry &e : db->cl_entries) above += e.cl_id > db->last_synced_cl_id;
        log_debug("Clearing cl entries up to % (% entries)", db->last_synced_cl_id, above);
        while (!db->cl_entries.empty() && db->cl_entries.back().cl_id > db->last_synced_cl_id)
            db->cl_entries.pop_back();
    }
    db->cl_entries.insert(db->cl_entries.end(), entries.begin(), entries.end());
    if (!entries.empty()) db->last_synced_cl_id = entries.back().cl_id;
    return true;
}

// ---- Changelists in memory ------------------------------------------------------

Kiv_Changelist *kiv_project_create_cl(Kiv_Project *project, const Kiv_Branch &branch, u32 owner_id) {
    // Reserves an id by saving the index first and only then puts the changelist in memory. The
    // changelist's own file is not written here. Null means the index could not be saved.
    Kiv_Changelist_Db *db = &project->cl_db;
    const size_t count = db->cl_entries.size();
    // Above every changelist the folder holds too: one whose entry the index
    // lost still holds its id, and its files would be taken for the new one's.
    u32 id = std::max((u32)count, db->highest_cl_folder_id) + 1;
    // Kept for the undo below, because adding the entry may move it. With 10 entries and a highest
    // folder of 12 the new id is 13, and the entry comes in behind placeholders 11 and 12.
    u32 last_synced = db->last_synced_cl_id;
    Kiv_Changelist_Entry entry{};
    entry.cl_id = id;
    entry.branch_id = branch.data.id;
    entry.owner_id = owner_id;
    kiv_project_add_cl_entry(project, entry);
    if (!kiv_project_save_cl_db(project)) {
        // Cutting back to the old count removes the new entry together with any placeholders added
        // before it. The synced mark has to go back as well, or it could point past the last
        // entry.
        db->cl_entries.resize(count);
        db->last_synced_cl_id = last_synced;
        return nullptr;
    }
    Kiv_Changelist cl{};
    cl.id = id;
    cl.branch_id = branch.data.id;
    cl.owner = owner_id;
    auto [it, added] = db->cls_loaded.insert_or_assign(id, std::move(cl));
    return &it->second;
}

Kiv_Changelist *kiv_project_add_cl(Kiv_Project *project, Kiv_Changelist &&cl) {
    // Read before cl is handed over to the table. The id must not be loaded yet: try_emplace keeps
    // a changelist that is already there, and the assertion reports the clash.
    u32 id = cl.id;
    auto [it, added] = project->cl_db.cls_loaded.try_emplace(id, std::move(cl));
    assert_and_break(added);
    return &it->second;
}

bool kiv_project_update_linked_cl(Kiv_Project *project, const Kiv_Changelist &cl) {
    // A linked changelist is the one whose work was committed under another id. If 9 is committed
    // with linked_id 4, then 4 becomes COMMITTED_LATER with linked_id 9, so the two point at each
    // other. Without a commit or a link there is nothing to do, which counts as success.
    if (cl.state != Kiv_Changelist_State::COMMITTED || cl.linked_id == 0) return true;
    // Taken before the table may change under cl.
    u32 id = cl.id, linked_id = cl.linked_id, branch_id = cl.branch_id, owner = cl.owner;
    Dideri_Time commit_time = cl.commit_time;
    Kiv_Changelist *l = kiv_project_get_cl(project, linked_id);
    if (!l) {
        // The linked changelist cannot be loaded, so a new record with the branch and owner of the
        // committed one takes its place.
        Kiv_Changelist fresh{};
        fresh.id = linked_id;
        fresh.branch_id = branch_id;
        fresh.owner = owner;
        auto [it, added] = project->cl_db.cls_loaded.insert_or_assign(linked_id, std::move(fresh));
        l = &it->second;
    }
    l->state = Kiv_Changelist_State::COMMITTED_LATER;
    l->linked_id = id;
    // The linked changelist keeps no committed revision of its own; its linked_id leads to the
    // changelist that has one.
    l->committed_revision = Kiv_Changelist_Revision{};
    l->commit_time = commit_time;
    // A failed save gives false, but the changes to the loaded copy remain.
    return kiv_project_save_cl(project, *l);
}

Kiv_Changelist *kiv_project_get_cl(Kiv_Project *project, u32 cl_id) {
    // Returns the loaded changelist or reads it from its file. An id outside the index gives null
    // without looking at the disk. The pointer holds until the changelist is taken out of the
    // table, as kiv_project_free_old_cls does with idle ones.
    Kiv_Changelist_Db *db = &project->cl_db;
    if (cl_id == 0 || cl_id > db->cl_entries.size()) return nullptr;
    f64 now = kiv_repo_tick_time();
    auto found = db->cls_loaded.find(cl_id);
    if (found != db->cls_loaded.end()) {
        // Each access restarts the idle time that kiv_project_free_old_cls measures.
        found->second.last_access_time = now;
        return &found->second;
    }
    Kiv_Changelist cl{};
    // A failure is not remembered, so the next call tries the file again.
    if (!kiv_project_load_cl(project, cl_id, &cl)) return nullptr;
    auto [it, added] = db->cls_loaded.try_emplace(cl_id, std::move(cl));
    Kiv_Changelist *stored = &it->second;
    if (kiv_repo_is_server()) {
        stored->sync_state = Kiv_Changelist_Sync_State::SYNCED;
    } else {
        // A client's file may be behind the server, so the id is queued for a query and for a
        // rebuild of its content flags. This happens once per load, since a changelist already in
        // the table returns further up.
        stored->sync_state = Kiv_Changelist_Sync_State::NOT_SYNCED;
        push(&db->cl_ids_need_query, cl_id);
        push(&db->cl_ids_need_rebuild_content_flags, cl_id);
    }
    stored->last_access_time = now;
    return stored;
}

Kiv_Changelist *kiv_project_get_previous_committed_cl(Kiv_Project *project, u32 cl_id) {
    // The step back comes from the index, not from the changelist files. Null can mean an unknown
    // id, no earlier commit, or an earlier changelist that does not load.
    Kiv_Changelist_Entry *e = kiv_project_get_cl_entry(project, cl_id);
    if (!e || e->prev_committed_cl_id == 0) return nullptr;
    return kiv_project_get_cl(project, e->prev_committed_cl_id);
}

// ---- Loading and saving a changelist --------------------------------------------

bool kiv_project_load_cl(Kiv_Project *project, u32 cl_id, Kiv_Changelist *out) {
    // Reads the file in whatever version it has, checks it, takes back an unfinished commit, and
    // saves it again if it was upgraded. out is written only on success, and the table of loaded
    // changelists is left to the caller.
    std::string path(kiv_project_get_cl_path_talloc(project, cl_id, KIV_CL_FILE));
    Kiv_Dv_File file = kiv_read_dv(path);
    if (!file.read) return false;
    Kiv_Changelist cl{};
    Dv_Load_Result r = kiv_repo_read_text_any_version(file, &cl);
    if (r != Dv_Load_Result::LOADED && r != Dv_Load_Result::UPGRADED) {
        log_error(file.data_version > 8 ? "Failed to load %" : "failed to load %", path);
        return false;
    }
    if (!kiv_repo_text_is_whole(file, cl, "cl")) {
        log_error("Failed to load %: it does not hold what was saved, it was cut or changed", path);
        kiv_cl_free(&cl);
        return false;
    }
    // The caller files the record under cl_id, so the id inside has to agree with the folder it
    // came from.
    if (cl.id != cl_id) {
        log_error("Failed to load %: it holds changelist %", path, kiv_cl_id_tprint(cl.id));
        return false;
    }
    // A commit whose index could not be saved never happened, though it may
    // have left its changelist files saved as committed.
    const u32 head = project->cl_db.head_cl_id;
    // Say head is 20. A COMMITTED changelist 21 without a link becomes SHELVED again; with
    // linked_id 15 it becomes CREATED with no revisions. Changelist 15, COMMITTED_LATER with
    // linked_id 21, becomes SHELVED. In each case the link is cleared.
    bool unfinished = false;
    if (kiv_repo_is_server() && cl.state == Kiv_Changelist_State::COMMITTED && cl.id > head) {
        unfinished = true;
        // A changelist the commit made for a later commit goes back to unused.
        cl.state = cl.linked_id != 0 ? Kiv_Changelist_State::CREATED : Kiv_Changelist_State::SHELVED;
        if (cl.linked_id != 0) cl.num_revisions = 0;
        // Cleared last, because the two statements above still decide by it.
        cl.linked_id = 0;
    } else if (kiv_repo_is_server() && cl.state == Kiv_Changelist_State::COMMITTED_LATER && cl.linked_id > head) {
        unfinished = true;
        cl.state = Kiv_Changelist_State::SHELVED;
        cl.linked_id = 0;
    }
    if (unfinished) {
        kiv_cl_revision_free(&cl.committed_revision);
        cl.committed_revision = Kiv_Changelist_Revision{};
        cl.commit_time = Dideri_Time{};
        log_warn("% was left committed by a commit that could not finish; it is shelved again",
                 kiv_cl_id_tprint(cl_id));
    }
    // This comes after the commit is taken back, so the upgraded file holds the corrected state. A
    // file already in the current version is not rewritten here.
    if (r == Dv_Load_Result::UPGRADED) {
        kiv_log_file_upgrade(path, file.data_version);
        (void)kiv_project_save_cl(project, cl);  // best effort: the old file still loads and upgrades next time
    }
    *out = std::move(cl);
    return true;
}

bool kiv_project_save_cl(const Kiv_Project *project, const Kiv_Changelist &cl) {
    std::string path(kiv_project_get_cl_path_talloc(project, cl.id, KIV_CL_FILE));
    // Keeps everything up to and including the last separator of either kind: "x/12/cl" gives
    // "x/12/". The folder is created first because a new changelist may not have one yet.
    std::string folder = path.substr(0, path.find_last_of("/\\") + 1);
    if (!kiv_create_directory_recursive(folder)) {
        log_error("Failed to create directory %, couldn't save %", folder, path);
        return false;
    }
    log_debug("Opening: %", path);
    if (!kiv_repo_save_text(path, cl, "cl")) return false;
    return true;
}

void kiv_cl_free(Kiv_Changelist *cl) {
    for (Kiv_Changelist_Revision &r : cl->revisions) kiv_cl_revision_free(&r);
    // Swapping with an empty temporary gives up the array's storage along with its elements.
    Array<Kiv_Changelist_Revision>().swap(cl->revisions);
    // Each changelist owns its committed revision outright.
    kiv_cl_revision_free(&cl->committed_revision);
}

s64 kiv_project_free_old_cls(Kiv_Project *project, f64 max_idle_seconds) {
    // Drops changelists that have been idle for longer than the limit and returns how many. With a
    // limit of 60 at time 100, one last used at 39 goes and one last used at 40 stays. Pointers to
    // a dropped changelist are dead afterwards.
    f64 now = kiv_repo_tick_time();
    s64 freed = 0;
    auto &table = project->cl_db.cls_loaded;
    for (auto it = table.begin(); it != table.end();) {
        Kiv_Changelist &cl = it->second;
        // A changelist in the middle of a shelve or a commit is still held.
        bool busy = cl.transient_state != Kiv_Changelist_Transient_State::IDLE;
        if (!busy && max_idle_seconds < now - cl.last_access_time) {
            kiv_cl_free(&cl);
            // erase returns the next position, so the loop steps forward itself only when the
            // changelist stays.
            it = table.erase(it);
            ++freed;
        } else {
            ++it;
        }
    }
    return freed;
}

// ---- Unstored revisions ---------------------------------------------------------

void kiv_project_remove_unstored_revisions(Kiv_Project *project, u32 cl_id, Array<std::string> *removed) {
    // Deletes revision folders numbered above the changelist's revision count, such as 3 when it
    // has 2. Folder names are gathered first, so a changelist without revision folders is never
    // loaded.
    std::string folder(kiv_project_get_cl_path_talloc(project, cl_id, ""));
    Array<Directory_Entry> entries;
    if (!list_directory(folder, &entries)) return;
    Array<u32> revisions;
    for (const Directory_Entry &e : entries) {
        u32 revision = 0;
        if (e.is_directory && kiv_id_of_folder_name(e.name, &revision)) revisions.push_back(revision);
    }
    if (revisions.empty()) return;
    // Asked before kiv_project_get_cl, which adds the changelist to the table. The answer decides
    // at the end whether it was loaded just for this check and can be released again.
    bool was_loaded = project->cl_db.cls_loaded.contains(cl_id);
    const Kiv_Changelist *cl = kiv_project_get_cl(project, cl_id);
    if (!cl) return;
    for (u32 revision : revisions) {
        // The count is the one after loading: a changelist that kiv_project_load_cl set back to
        // CREATED has 0 revisions, so its numbered folders go too.
        if (revision <= cl->num_revisions) continue;
        std::string path(kiv_project_get_cl_revision_path_talloc(project, cl_id, revision, ""));
        if (delete_directory_recursive(path)) removed->push_back(std::move(path));
    }
    if (!was_loaded && cl->transient_state == Kiv_Changelist_Transient_State::IDLE) {
        auto it = project->cl_db.cls_loaded.find(cl_id);
        kiv_cl_free(&it->second);
        project->cl_db.cls_loaded.erase(it);
    }
}

// ---- The index ------------------------------------------------------------------

bool kiv_project_load_cl_db(Kiv_Project *project) {
    // The queues and the highest folder id are set before the file is read, so they are ready even
    // when there is no index yet. A missing file is a success with an empty index.
    Kiv_Changelist_Db *db = &project->cl_db;
    std::string path = kiv_cl_db_path(project->path);
    init(&db->cl_ids_need_query, 512);
    init(&db->cl_ids_need_sync, 512);
    init(&db->cl_ids_need_rebuild_content_flags, 512);
    if (kiv_repo_is_server()) db->highest_cl_folder_id = kiv_project_highest_cl_folder_id(project);
    Kiv_Changelist_Db loaded;
    u32 version = 0;
    std::string bytes;
    Dv_Load_Result r = kiv_load_dv_binary(path, &loaded, &version, &bytes);
    if (r == Dv_Load_Result::MISSING) return true;
    bool ok = r == Dv_Load_Result::UPGRADED ||
              (r == Dv_Load_Result::LOADED && kiv_repo_binary_is_whole(version, bytes, loaded));
    // Lookups go by position, so a single row out of place makes the whole index unusable.
    for (size_t i = 0; ok && i < loaded.cl_entries.size(); ++i) ok = loaded.cl_entries[i].cl_id == (u32)(i + 1);
    if (!ok) {
        log_error("Failed to deserialize %", path);
        kiv_project_note_unreadable(project, path);
        return false;
    }
    // Only the stored members are taken over, which leaves the queues and the highest folder id
    // set above intact. They must be in place before the upgrade loop: kiv_project_get_cl refuses
    // ids beyond cl_entries, and kiv_project_load_cl compares commits with head_cl_id.
    db->head_cl_id = loaded.head_cl_id;
    db->cl_entries = std::move(loaded.cl_entries);
    db->last_synced_cl_id = loaded.last_synced_cl_id;
    if (r != Dv_Load_Result::UPGRADED) return true;

    // Every changelist file is carried along to the current version.
    bool server = kiv_repo_is_server();
    s64 purged_total = 0;
    for (u32 id = 1; id <= db->cl_entries.size(); ++id) {
        // Loading is what upgrades the changelist: kiv_project_load_cl saves an older file in the
        // current form.
        Kiv_Changelist *cl = kiv_project_get_cl(project, id);
        if (!cl) continue;
        for (u32 rev = 1; rev <= cl->num_revisions; ++rev) {
            if (server) {
                // The server loads each revision and throws the copy away at once. A client
                // deletes its cached revisions instead of carrying them along.
                Kiv_Changelist_Revision dropped;
                if (kiv_project_load_cl_revision(project, *cl, rev, &dropped)) kiv_cl_revision_free(&dropped);
            } else {
                Kiv_Revision_Delete d = kiv_project_delete_cl_revision(project, id, rev);
                if (!d.ok) continue;
                log_info("Purged cached % during upgrade (%)", kiv_shelf_id_tprint(id, rev), kiv_size_tprint(d.bytes));
                purged_total += d.bytes;
            }
        }
    }
    if (purged_total > 0)
        log_info("Purged a total of % from cached changelist revisions", kiv_size_tprint(purged_total));
    // Saved last, so an upgrade that stops halfway leaves the old index file in place and the next
    // load goes through the changelists again.
    return kiv_project_save_cl_db(project);
}

bool kiv_project_save_cl_db(const Kiv_Project *project) {
    // Callers need the result: kiv_project_create_cl takes its new entry back when this fails.
    std::string path = kiv_cl_db_path(project->path);
    if (!kiv_repo_save_binary(path, project->cl_db)) return false;
    return true;
}
