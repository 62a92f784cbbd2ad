#include "server/Kiv_Server_Unanswered_Shelves.h"

#include "Platform/Platform_File.h"
#include "app/Kiv_Main_Loop.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Manifest.h"
#include "repo/Kiv_Repo_Files.h"
#include "repo/Kiv_Repo_Paths.h"
#include "repo/Kiv_Revision.h"

static void save_notes(const Kiv_Server *server) {
    // Logged; a note lost only keeps its shelf, one left over frees a shelf
    // whose workspace shelves it anew.
    (void)kiv_repo_save_text(kiv_server_get_path_talloc(server, KIV_UNANSWERED_SHELVES_FILE),
                             server->unanswered_shelves, "unanswered_shelves");
}

bool kiv_server_load_unanswered_shelves(Kiv_Server *server) {
    std::string path(kiv_server_get_path_talloc(server, KIV_UNANSWERED_SHELVES_FILE));
    Kiv_Dv_File file = kiv_read_dv(path);
    if (!file.read) {
        if (file.missing) return true;
        log_error("Failed to load %", path);
        return false;
    }
    Array<Kiv_Unanswered_Shelf> notes;
    if (!kiv_repo_read_text(file, &notes) || !kiv_repo_text_is_whole(file, notes, "unanswered_shelves")) {
        log_error("Failed to load %", path);
        return false;
    }
    const f64 now = kiv_tick_clock();
    for (Kiv_Unanswered_Shelf &s : notes) {
        s.connection_id = 0;  // no connection of this run
        s.gone_at = now;
    }
    server->unanswered_shelves = std::move(notes);
    return true;
}

void kiv_server_note_unanswered_shelf(Kiv_Server *server, const Kiv_Connection *c, u32 project_id, u32 cl_id) {
    Kiv_Unanswered_Shelf &s = server->unanswered_shelves.emplace_back();
    s.project_id = project_id;
    s.cl_id = cl_id;
    s.user_id = c->user_id;
    s.connection_id = c->id;
    s.gone_at = -1;
    s.taken_up = false;
    save_notes(server);
}

void kiv_server_note_shelf_named(Kiv_Server *server, const Kiv_Connection *c, const Kiv_Command_Request &request) {
    if (server->unanswered_shelves.empty()) return;
    u32 project_id = 0, cl_id = 0;
    bool own_connection_only = false;
    switch (request.type) {
        case Kiv_Command_Type::SHELVE_SYNC:
            // What follows the answer: any other connection may sync a
            // changelist only to show it.
            project_id = request.data.shelve_sync.project_id;
            cl_id = request.data.shelve_sync.cl_id;
            own_connection_only = true;
            break;
        case Kiv_Command_Type::SHELVE_BEGIN:
            project_id = request.data.shelve_begin.project_id;
            cl_id = request.data.shelve_begin.cl_id;
            break;
        case Kiv_Command_Type::COMMIT:
            project_id = request.data.commit.project_id;
            cl_id = request.data.commit.cl_id;
            break;
        case Kiv_Command_Type::SHELF_REMOVE:
            project_id = request.data.shelf_remove.project_id;
            cl_id = request.data.shelf_remove.cl_id;
            break;
        default: return;
    }
    // Another user's work on the changelist says nothing of its owner's workspace.
    auto names = [&](const Kiv_Unanswered_Shelf &s) {
        return s.project_id == project_id && s.cl_id == cl_id && s.user_id == c->user_id &&
               (!own_connection_only || s.connection_id == c->id);
    };
    bool changed = false;
    const bool takes_up = request.type == Kiv_Command_Type::SHELVE_BEGIN || request.type == Kiv_Command_Type::COMMIT;
    for (Kiv_Unanswered_Shelf &s : server->unanswered_shelves) {
        if (takes_up && names(s) && !s.taken_up) {
            s.taken_up = true;
            changed = true;
        }
    }
    if (!takes_up) changed |= std::erase_if(server->unanswered_shelves, names) != 0;
    if (changed) save_notes(server);
}

void kiv_server_unanswered_shelves_connection_gone(Kiv_Server *server, const Kiv_Connection *c) {
    for (Kiv_Unanswered_Shelf &s : server->unanswered_shelves)
        if (s.connection_id == c->id && s.gone_at < 0) s.gone_at = kiv_tick_clock();
}

static s64 folder_bytes(std::string_view folder) {
    Array<Directory_Entry_Info> entries;
    if (!list_directory_with_info(folder, &entries)) return 0;
    s64 total = 0;
    for (const Directory_Entry_Info &e : entries)
        if (e.is_file && !e.is_symlink) total += e.size;
    return total;
}

// Whether the revision holds the content of each of its changes that has
// some: then nothing of it depends on the revision below.
static bool holds_all_its_content(Kiv_Project *project, Kiv_Changelist *cl, u32 revision) {
    const Kiv_Changelist_Revision *r =
        cl->state == Kiv_Changelist_State::COMMITTED && cl->committed_revision.revision == revision
            ? &cl->committed_revision
            : kiv_project_get_cl_revision(project, cl, revision);
    if (!r) return false;
    const Kiv_Changelist_Manifest *m = nullptr;
    for (const Kiv_Asset_Change &ch : r->changes) {
        if (ch.size <= 0 || (ch.type != Kiv_Asset_Change_Type::ADD && ch.type != Kiv_Asset_Change_Type::MOD)) continue;
        if (!m && !(m = kiv_project_load_manifest(project, cl->id, revision))) return false;
        if (!kiv_manifest_get_entry(m, ch.asset_id)) return false;
    }
    return true;
}

// The manifest of the shelf's first revision, if cached, goes before its files.
static void forget_cached_first_manifest(Kiv_Project *project, u32 cl_id) {
    auto cached = project->cl_db.manifests.find(Kiv_Shelf_Id{cl_id, 1});
    if (cached == project->cl_db.manifests.end()) return;
    kiv_manifest_free(&cached->second);
    project->cl_db.manifests.erase(cached);
}

// A taken-up shelf (revision 1) with a later revision on top: its stored
// content and manifest go once that revision holds all of its own. False
// while the note must stay.
static bool free_superseded_content(Kiv_Project *project, const Kiv_Unanswered_Shelf &s, s64 *bytes) {
    Kiv_Changelist *cl = kiv_project_get_cl(project, s.cl_id);
    if (!cl || cl->state == Kiv_Changelist_State::DELETED) return true;
    const u32 top = cl->state == Kiv_Changelist_State::COMMITTED ? cl->committed_revision.revision : cl->num_revisions;
    if (cl->state == Kiv_Changelist_State::COMMITTED && top <= 1) return true;  // committed as it was: in use
    if (top <= 1 || cl->transient_state != Kiv_Changelist_Transient_State::IDLE) return false;
    if (!holds_all_its_content(project, cl, top)) return false;
    forget_cached_first_manifest(project, s.cl_id);
    const std::string folder(kiv_project_get_cl_revision_path_talloc(project, s.cl_id, 1, ""));
    Array<Directory_Entry_Info> entries;
    if (!list_directory_with_info(folder, &entries)) return true;
    s64 held = 0;
    for (const Directory_Entry_Info &e : entries) {
        // The record stays; the manifest and the chunk files (named by their
        // numbers) go, but for the first chunk, which every revision has, emptied.
        if (!e.is_file || e.is_symlink || e.name == KIV_CL_REVISION_FILE) continue;
        if (e.name == "0" ? !write_entire_file(folder + e.name, "") : !delete_file(folder + e.name)) {
            log_error("Couldn't delete % of changelist % whose content a later revision holds", folder + e.name,
                      kiv_cl_id_tprint(s.cl_id));
            return false;
        }
        held += e.size;
    }
    log_info("Freed the content of shelf % of %: its client took it up unheard and shelved on top (% bytes)",
             kiv_shelf_id_tprint(s.cl_id, 1), kiv_user_id_tprint(s.user_id), held);
    *bytes += held;
    return true;
}

s64 kiv_server_free_unanswered_shelves(Kiv_Server *server, Kiv_Project *project, f64 seconds, s64 *bytes) {
    *bytes = 0;
    const f64 now = kiv_tick_clock();
    s64 freed = 0;
    const size_t erased = std::erase_if(server->unanswered_shelves, [&](const Kiv_Unanswered_Shelf &s) {
        if (s.project_id != project->data.id) return false;
        if (s.taken_up) return free_superseded_content(project, s, bytes);
        if (s.gone_at < 0 || now - s.gone_at <= seconds) return false;
        Kiv_Changelist *cl = kiv_project_get_cl(project, s.cl_id);
        // Only the shelf as its end left it: anything done to it since is someone's.
        if (!cl || cl->state != Kiv_Changelist_State::SHELVED || cl->num_revisions != 1 ||
            cl->transient_state != Kiv_Changelist_Transient_State::IDLE)
            return true;
        forget_cached_first_manifest(project, s.cl_id);
        const std::string folder(kiv_project_get_cl_revision_path_talloc(project, s.cl_id, 1, ""));
        const s64 held = folder_bytes(folder);
        if (!delete_directory_recursive(folder)) {
            log_error("Couldn't delete % of changelist % whose shelve's end never reached its client", folder,
                      kiv_cl_id_tprint(s.cl_id));
            return false;
        }
        cl->revisions.clear();
        cl->num_revisions = 0;
        cl->state = Kiv_Changelist_State::DELETED;
        (void)kiv_project_save_cl(project, *cl);  // logged; memory holds the state
        log_info("Freed changelist % of %: its shelve's end never reached its client (% bytes)",
                 kiv_cl_id_tprint(s.cl_id), kiv_user_id_tprint(s.user_id), held);
        *bytes += held;
        freed += 1;
        return true;
    });
    if (erased != 0) save_notes(server);
    return freed;
}
