// The conflict stage of a get: before anything is written, every asset is
// checked against the local work at its path. A file with local changes is
// never written over or deleted; it gets a conflict, or is left alone.
//
// The file tree may not know a file yet (no scan since the process started,
// or the watchers have not reported it): such a file's bytes on disk are
// compared with what the workspace should hold, so that an unknown edit is
// kept too, and a file that already holds the target (a get that stopped
// half way) is not written again.
//
// Sections: what the disk and the workspace hold - the target's content - local work - merges - one asset - the
// conflict stage.
#include "client/Kiv_Client_Get.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Chunk.h"
#include "repo/Kiv_Cl_Expression.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Revision.h"
#include "util/Kiv_File_System.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Merge_Db.h"
#include "workspace/Kiv_Peer_Paths.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Ws_Bases.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_File_Tree.h"
#include "workspace/Kiv_Ws_Patterns.h"

using Get_State = Kiv_Changelist_Get_State;
using Get_Type = Kiv_Changelist_Get_Type;
using Action = Kiv_Get_Asset_Action;
using Status = Kiv_Workspace_File_Status;

namespace {

// ---- What the disk and the workspace hold ---------------------------------------

struct Disk_Content {
    bool exists = false;
    bool is_directory = false;
    s64 size = 0;
    u64 checksum = 0;
};

Disk_Content read_disk_content(std::string_view path) {
    Disk_Content d;
    File_Info info;
    if (!get_file_info(path, &info, false)) return d;
    d.exists = true;
    d.is_directory = info.is_directory;
    if (d.is_directory || info.is_symlink) return d;
    d.size = info.size;
    File f;
    if (!file_open(&f, path, File_Mode::READ)) {
        d.checksum = ~0ull;  // unreadable: never taken for a match
        return d;
    }
    XXH64_state_t hash;
    XXH64_reset(&hash, KIV_CONTENT_CHECKSUM_SEED);
    Array<u8> buffer(1 << 20);
    for (;;) {
        s64 got = file_read(f, buffer.data(), (s64)buffer.size());
        if (got <= 0) break;
        XXH64_update(&hash, buffer.data(), (size_t)got);
    }
    file_close(&f);
    d.checksum = XXH64_digest(&hash);
    return d;
}

struct Conflict_Pass {
    Kiv_Client *c;
    Kiv_Project *project;
    Kiv_Branch *ws_branch;
    Kiv_Changelist_Get *get;
    Array<Kiv_Asset_Change> own_changes;
    // Chosen assets written over whatever the files hold (a revert, a file's
    // history): the caller asked for exactly that. A download of a
    // changelist's changes is no such choice and keeps local work.
    bool overwrites = false;
    // Where each asset's change lies in a changelist revision's changes, by
    // (changelist id, revision): made once per revision the get names, so
    // that a get of many files finds each one's change at once.
    Table<u64, Table<u32, u32>> change_at{};
    // Folders on the way of the get's paths found free of a local file of
    // their name, each looked at once.
    Table<std::string, bool> folders_clear{};
};

// The change of asset_id in rev, the revision cl_revision of changelist
// cl_id; the first one when it holds several, as a search from the front.
const Kiv_Asset_Change *change_of(Conflict_Pass &p, u32 cl_id, u32 cl_revision, const Kiv_Changelist_Revision &rev,
                                  u32 asset_id) {
    auto [index, made] = p.change_at.try_emplace(((u64)cl_id << 32) | cl_revision);
    if (made) {
        index->second.reserve(rev.changes.size());
        for (u32 i = 0; i < (u32)rev.changes.size(); i++) index->second.try_emplace(rev.changes[i].asset_id, i);
    }
    auto found = index->second.find(asset_id);
    if (found == index->second.end() || found->second >= rev.changes.size()) return nullptr;
    const Kiv_Asset_Change &change = rev.changes[found->second];
    return change.asset_id == asset_id ? &change : nullptr;
}

std::string_view asset_path(const Conflict_Pass &p, u32 asset_id) {
    return kiv_client_asset_path_norm(p.project, asset_id);
}

// The revision of the workspace's branch the file of an asset rests on, or
// null (no base, or one of another branch's revision).
const Kiv_Asset_Revision *workspace_revision(const Conflict_Pass &p, u32 asset_id) {
    const Kiv_Ws_File_Base *base = kiv_ws_base(p.c->workspace, asset_id);
    const Kiv_Asset *asset = base ? kiv_asset_db_get(&p.ws_branch->asset_db, asset_id) : nullptr;
    if (!asset || (base->flags & Kiv_Ws_Base_Flags::DELETED)) return nullptr;
    for (size_t i = asset->revisions.size(); i-- > 0;)
        if (asset->revisions[i].cl_id == base->revision.cl_id) return &asset->revisions[i];
    return nullptr;
}

void request_reconcile_of(Kiv_Client *c, std::string_view full_path) {
    Kiv_Reconcile_Path path;
    path.full_path = std::string(full_path);
    path.events = File_Change_Events::MODIFIED;
    kiv_client_request_reconcile(&c->ws, path);
}

// ---- The target's content -------------------------------------------------------

// The content size of a COPY: from the source branch's asset db, else from
// the changelist revision's change.
s64 content_size(Conflict_Pass &p, const Kiv_Shelve_Asset &a, const Kiv_Asset_Revision **r_out,
                 const Kiv_Asset **source_out) {
    *r_out = nullptr;
    *source_out = nullptr;
    Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(p.project, a.cl_id);
    Kiv_Branch *source = entry ? kiv_client_get_loaded_branch(p.c, p.project, entry->branch_id) : nullptr;
    if (const Kiv_Asset *asset = source ? kiv_asset_db_get(&source->asset_db, a.asset_id) : nullptr) {
        if (const Kiv_Asset_Revision *r = kiv_asset_revision_at(*asset, a.cl_id)) {
            *r_out = r;
            *source_out = asset;
            // The committed revision's size; a shelf's own change may differ.
            Kiv_Changelist *cl = kiv_project_get_cl(p.project, a.cl_id);
            if (!cl || cl->state != Kiv_Changelist_State::SHELVED) return r->size;
        }
    }
    Kiv_Changelist *cl = kiv_project_get_cl(p.project, a.cl_id);
    if (!cl) {
        log_error("Failed to load % to get the size for %", kiv_shelf_id_tprint({a.cl_id, 0}),
                  kiv_asset_id_tprint(a.asset_id));
        return 0;
    }
    if (cl->state != Kiv_Changelist_State::SHELVED)
        log_warn(
            "While trying to get the size for % found that % is not shelved, which in theory shouldn't happen. "
            "Will keep going to try to find its size...",
            kiv_asset_id_tprint(a.asset_id), kiv_shelf_id_tprint({a.cl_id, a.cl_revision}));
    const Kiv_Changelist_Revision *rev =
        cl->state != Kiv_Changelist_State::SHELVED && a.cl_revision == cl->committed_revision.revision
            ? &cl->committed_revision
            : kiv_project_get_cl_revision(p.project, cl, a.cl_revision);
    if (!rev) {
        log_error("Failed to load % to get the size for %", kiv_shelf_id_tprint({a.cl_id, a.cl_revision}),
                  kiv_asset_id_tprint(a.asset_id));
        return 0;
    }
    const Kiv_Asset_Change *change = change_of(p, a.cl_id, rev->revision, *rev, a.asset_id);
    return change ? change->size : 0;
}

// The content a COPY must write: size and checksum.
bool target_content(Conflict_Pass &p, const Kiv_Shelve_Asset &a, s64 *size, u64 *checksum) {
    Kiv_Changelist *cl = kiv_project_get_cl(p.project, a.cl_id);
    if (!cl) return false;
    const Kiv_Changelist_Revision *rev =
        cl->state != Kiv_Changelist_State::SHELVED && a.cl_revision == cl->committed_revision.revision
            ? &cl->committed_revision
            : kiv_project_get_cl_revision(p.project, cl, a.cl_revision);
    if (const Kiv_Asset_Change *change = rev ? change_of(p, a.cl_id, rev->revision, *rev, a.asset_id) : nullptr) {
        *size = change->size;
        *checksum = change->checksum;
        return true;
    }
    const Kiv_Asset_Revision *r = nullptr;
    Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(p.project, a.cl_id);
    Kiv_Branch *source = entry ? kiv_client_get_loaded_branch(p.c, p.project, entry->branch_id) : nullptr;
    if (const Kiv_Asset *asset = source ? kiv_asset_db_get(&source->asset_db, a.asset_id) : nullptr)
        r = kiv_asset_revision_at(*asset, a.cl_id);
    if (!r) return false;
    *size = r->size;
    *checksum = r->checksum;
    return true;
}

void count_for_copying(Conflict_Pass &p, Kiv_Get_Asset *ga, s64 size) {
    if (ga->action != Action::COPY) return;
    if (size > 0) {
        p.get->bytes_size += size;
        return;
    }
    ga->action = Action::IGNORE;
    log_error(
        "Failed to determine the size of % in order to copy to our workspace. This should be impossible, since if we "
        "can't find the asset's data we can't really copy it, ignoring it since there's nothing else we can do",
        kiv_asset_id_tprint(ga->shelve_asset.asset_id));
}

// ---- Local work -----------------------------------------------------------------

void add_conflict(Conflict_Pass &p, Kiv_Workspace_File *file, const Kiv_Shelve_Asset &a, bool remote_deleted) {
    kiv_client_add_conflict(&p.c->ws, file, {a.cl_id, a.cl_revision}, remote_deleted);
}

// A file at the asset's path that is not the asset's: never committed, or
// not seen by the tree yet.
bool is_untracked(const Kiv_Workspace_File *file, u32 asset_id) { return !file || file->asset_id != asset_id; }

// A base says the workspace got the asset: its file was committed, even
// where the tree does not hold it (an ignore rule hides it).
bool rests_on_a_revision(const Conflict_Pass &p, u32 asset_id) {
    const Kiv_Ws_File_Base *base = kiv_ws_base(p.c->workspace, asset_id);
    return base && !(base->flags & Kiv_Ws_Base_Flags::DELETED);
}

// The get leaves the local bytes in place: the asset's conflict follows the
// revision that arrived, and the user is told when the file is one the get
// would otherwise have taken for the asset's own.
void keep_local_work(Conflict_Pass &p, const Kiv_Workspace_File *file, const Kiv_Shelve_Asset &a, bool remote_deleted) {
    const Kiv_Conflict *existing = kiv_client_get_conflict(&p.c->ws, a.asset_id);
    const Kiv_Shelf_Id arriving{a.cl_id, a.cl_revision};
    const Kiv_Conflict_Arrival arrival = kiv_conflict_arrival(existing, arriving, true);
    std::string_view path = asset_path(p, a.asset_id);
    if (arrival == Kiv_Conflict_Arrival::RAISE_AGAIN)
        log_warn(
            "Keeping local file %: it changed on the server again after its conflict was resolved, so the "
            "conflict needs resolving again",
            path);
    else if (arrival == Kiv_Conflict_Arrival::ADD && is_untracked(file, a.asset_id) &&
             !rests_on_a_revision(p, a.asset_id))
        log_warn(
            "Keeping local file %, which was never committed, in place of the one of that name that arrived: "
            "it has a conflict to resolve",
            path);
    const bool deleted = file && file->transient_data.status == Status::DEL;
    kiv_client_conflict_arrives(&p.c->ws, a.asset_id, deleted, arriving, remote_deleted, arrival);
    // The tree learns that the file is now the asset's, so that the conflict
    // holds its commit back.
    if (file && is_untracked(file, a.asset_id))
        request_reconcile_of(p.c, kiv_workspace_get_path_talloc(p.c->workspace, file->relative_path));
}

// ---- Merges ---------------------------------------------------------------------

bool names_merge_of(const Kiv_Changelist &cl, u32 cl_id) {
    for (const Kiv_Merge &m : cl.committed_revision.merges)
        if (m.cl_id == cl_id) return true;
    return false;
}

enum class Merge_Outcome : u8 { NO_CONFLICT, SAME_CONTENT, REGISTER };

// A merged asset the workspace has not changed: whether the merged history
// reaches the revision the workspace holds (a common ancestor, or a
// changelist that merged it already). Only when it does not are the
// contents compared.
Merge_Outcome check_merged_history(Conflict_Pass &p, const Kiv_Asset *source, const Kiv_Asset_Revision *r,
                                   const Kiv_Workspace_File *file, Kiv_Get_Asset *ga) {
    const s64 n = source && r ? (r - source->revisions.data()) + 1 : 0;
    if (n < 2) return Merge_Outcome::REGISTER;
    const bool matched = file->is_directory || (r->size == file->fs_data.size && r->checksum == file->fs_data.checksum);
    if (matched) {
        ga->action = Action::IGNORE;
        log_debug("Merging % there's no conflict. Size %, checksum % (matches local file)",
                  kiv_asset_id_tprint(ga->shelve_asset.asset_id), file->fs_data.size, file->fs_data.checksum);
        return Merge_Outcome::NO_CONFLICT;
    }
    const Kiv_Asset_Revision *q = workspace_revision(p, ga->shelve_asset.asset_id);
    if (q) {
        // One revision's two tests; true when it decides.
        auto meets = [&](const Kiv_Asset_Revision &rev) {
            if (rev.cl_id == q->cl_id) {
                log_debug("Merging % there's no conflict, found common ancestor in %", kiv_ws_file_name(*file),
                          kiv_cl_id_tprint(q->cl_id));
                return true;
            }
            const Kiv_Changelist *cl = kiv_project_get_cl(p.project, rev.cl_id);
            if (cl && names_merge_of(*cl, q->cl_id)) {
                log_debug("Merging % there's no conflict, it was already merged in %", kiv_ws_file_name(*file),
                          kiv_cl_id_tprint(q->cl_id));
                return true;
            }
            return false;
        };
        bool below = false;
        for (s64 i = n - 1; i >= 0; i--) {
            const Kiv_Asset_Revision &rev = source->revisions[(size_t)i];
            if (rev.cl_id < q->cl_id) {
                below = true;
                break;
            }
            if (meets(rev)) return Merge_Outcome::NO_CONFLICT;
        }
        // The oldest revision was looked at without a decision: a later
        // revision of the source branch may have merged it since.
        if (!below && (size_t)n < source->revisions.size() && meets(source->revisions.back()))
            return Merge_Outcome::NO_CONFLICT;
    }
    if (r->size == file->fs_data.size && r->checksum == file->fs_data.checksum) {
        log_debug("Merging % there's no conflict. Size %, checksum % (matches local file)", kiv_ws_file_name(*file),
                  r->size, r->checksum);
        ga->action = Action::IGNORE;
        return Merge_Outcome::SAME_CONTENT;
    }
    log_debug("Merging % has conflict! Size %, checksum %", kiv_ws_file_name(*file), file->fs_data.size,
              file->fs_data.checksum);
    return Merge_Outcome::REGISTER;
}

// ---- One asset ------------------------------------------------------------------

// A file at the path that the tree does not know: whether its bytes are
// local work (neither what the workspace holds nor, for a COPY, the target).
enum class Unknown_File : u8 { NONE, UNCHANGED, IS_TARGET, LOCAL_WORK };

Unknown_File judge_unknown_file(Conflict_Pass &p, const Kiv_Get_Asset &ga, std::string_view relative_path) {
    std::string_view full;
    if (!kiv_workspace_get_checked_path_talloc(p.c->workspace, relative_path, &full)) return Unknown_File::NONE;
    Disk_Content d = read_disk_content(kiv_os_path_talloc(full));
    if (!d.exists) return Unknown_File::NONE;
    // A folder where a file goes, or a file where a folder goes, is the entry
    // of that name's other kind: its own deletion decides what of it stays,
    // and what stays makes the write fail rather than be skipped.
    if (d.is_directory != relative_path.ends_with('/')) return Unknown_File::NONE;
    if (d.is_directory) return Unknown_File::UNCHANGED;
    if (kiv_ws_is_builtin_default_file(relative_path, d.size, d.checksum)) return Unknown_File::NONE;
    if (ga.action == Action::COPY || ga.action == Action::CREATE) {
        s64 size = 0;
        u64 checksum = 0;
        if (ga.action == Action::CREATE) checksum = kiv_content_checksum(nullptr, 0);
        if ((ga.action == Action::CREATE || target_content(p, ga.shelve_asset, &size, &checksum)) && d.size == size &&
            (size == 0 || d.checksum == checksum))
            return Unknown_File::IS_TARGET;
    }
    // Unchanged while it holds the bytes it rests on.
    const Kiv_Ws_File_Base *base = kiv_ws_base(p.c->workspace, ga.shelve_asset.asset_id);
    if (base && !(base->flags & (Kiv_Ws_Base_Flags::DELETED | Kiv_Ws_Base_Flags::FOLDER)) && base->size == d.size &&
        (d.size == 0 || base->checksum == d.checksum))
        return Unknown_File::UNCHANGED;
    return Unknown_File::LOCAL_WORK;
}

// Whether a path on disk is a folder, a file (or anything else), or nothing.
enum class Disk_Kind : u8 { NONE, FOLDER, FILE };

Disk_Kind disk_kind(const Kiv_Workspace *ws, std::string_view relative_path) {
    std::string_view full;
    File_Info info;
    if (!kiv_workspace_get_checked_path_talloc(ws, relative_path, &full) ||
        !get_file_info(kiv_os_path_talloc(full), &info, false))
        return Disk_Kind::NONE;
    return info.is_directory ? Disk_Kind::FOLDER : Disk_Kind::FILE;
}

bool is_regular_file(const Kiv_Workspace *ws, std::string_view relative_path) {
    std::string_view full;
    File_Info info;
    return kiv_workspace_get_checked_path_talloc(ws, relative_path, &full) &&
           get_file_info(kiv_os_path_talloc(full), &info, false) && info.is_regular;
}

// The workspace holds the path as an asset it rests on a revision of: the
// get's own delete of it, or the local work in it, decides what of it stays.
// A file the tree has no node of (an ignore rule hides it) counts while it
// holds its base's bytes: the get deletes it like any other then.
bool is_tracked(const Conflict_Pass &p, std::string_view path_norm) {
    const Kiv_Workspace_File *node = kiv_workspace_get_with_relative_path_norm(p.c->workspace, path_norm);
    if (!node) {
        const u32 id = path_norm.ends_with('/') ? 0 : kiv_project_get_asset_id(p.project, std::string(path_norm), true);
        const Kiv_Ws_File_Base *base = id != 0 ? kiv_ws_base(p.c->workspace, id) : nullptr;
        if (!base || (base->flags & (Kiv_Ws_Base_Flags::DELETED | Kiv_Ws_Base_Flags::FOLDER))) return false;
        std::string_view full;
        if (!kiv_workspace_get_checked_path_talloc(p.c->workspace, path_norm, &full)) return false;
        const Disk_Content d = read_disk_content(kiv_os_path_talloc(full));
        return d.exists && !d.is_directory && d.size == base->size && (d.size == 0 || d.checksum == base->checksum);
    }
    const Kiv_Ws_File_Base *base = node->asset_id != 0 ? kiv_ws_base(p.c->workspace, node->asset_id) : nullptr;
    return base && !(base->flags & Kiv_Ws_Base_Flags::DELETED);
}

// An asset passed over for the user's entry kept as ours in its place: the
// file rests on the revision that entry replaces, so that the asset is the
// user's delete, which a commit of the entry carries.
void pass_over_as_ours(Conflict_Pass &p, const Kiv_Shelve_Asset &a, bool is_folder) {
    Kiv_Ws_File_Base base{a.asset_id, is_folder ? Kiv_Ws_Base_Flags::FOLDER : 0u, {a.cl_id, a.cl_revision}, 0, 0};
    if (!is_folder && !target_content(p, a, &base.size, &base.checksum)) return;
    kiv_ws_base_set(p.c->workspace, base);
}

// The conflict of the asset of a local entry (path normalised, a folder's
// ending with "/"): its remote deletion kept as the user's work; null when
// it has none.
const Kiv_Conflict *conflict_of_path(Conflict_Pass &p, std::string_view path_norm) {
    const u32 id = kiv_project_get_asset_id(p.project, std::string(path_norm), true);
    return id != 0 ? kiv_client_get_conflict(&p.c->ws, id) : nullptr;
}

// The arriving asset waits for the conflict that holds the local entry in
// its way: passed over when the user kept the entry as ours, left for now
// otherwise. Nothing of it is written.
void wait_for(Conflict_Pass &p, Kiv_Get_Asset *ga, const Kiv_Conflict &holding, std::string_view path,
              std::string_view entry, bool is_folder) {
    ga->action = Action::IGNORE;
    if (holding.state == Kiv_Conflict_State::RESOLVED_OURS)
        pass_over_as_ours(p, ga->shelve_asset, is_folder);
    else
        log_debug("Not writing % since % is kept with a conflict", path, entry);
}

// A new file or folder whose name, or a folder above it, holds on disk an
// entry of the other kind (a folder where the file goes, a file where the
// folder goes) that the get does not remove: never committed, or kept with
// a conflict against its own deletion. Nothing of the user's is written
// over: the asset gets a conflict (or waits for the entry's own, or for the
// folder's above it), which a commit waits for as for any other; the get
// itself goes on. Kept as ours, the user's entry stays and the asset is
// passed over. True when it decided.
bool meets_other_kind(Conflict_Pass &p, Kiv_Get_Asset *ga, std::string_view path) {
    Kiv_Workspace *ws = p.c->workspace;
    const Kiv_Shelve_Asset &a = ga->shelve_asset;
    const bool is_folder = path.ends_with('/');
    std::string_view name = is_folder ? path.substr(0, path.size() - 1) : path;
    for (size_t at = name.find('/'); at != std::string_view::npos; at = name.find('/', at + 1)) {
        std::string_view above = name.substr(0, at);
        auto [clear, first] = p.folders_clear.try_emplace(std::string(above), true);
        if (first)
            clear->second =
                disk_kind(ws, above) != Disk_Kind::FILE || (is_tracked(p, above) && !conflict_of_path(p, above));
        if (clear->second) continue;
        // The file's own conflict speaks for what would go below it, else the folder's.
        const Kiv_Conflict *holding = conflict_of_path(p, above);
        if (!holding) holding = conflict_of_path(p, std::string(above) + "/");
        if (holding) {
            wait_for(p, ga, *holding, path, above, is_folder);
            return true;
        }
        if (!is_regular_file(ws, above)) {
            // A link (or the like) is never written through, nor a file of the user's.
            ga->action = Action::IGNORE;
            log_error("Not writing % since % is a local file, which was never committed", path, above);
            p.get->num_file_errors += 1;
            return true;
        }
        // The user's file took the folder's place: the asset is in conflict
        // with it (the get goes on), as an entry of the other kind at its own
        // name is below.
        ga->action = Action::IGNORE;
        const Kiv_Shelf_Id arriving{a.cl_id, a.cl_revision};
        kiv_client_conflict_arrives(
            &p.c->ws, a.asset_id, true, arriving, false,
            kiv_conflict_arrival(kiv_client_get_conflict(&p.c->ws, a.asset_id), arriving, true));
        const Kiv_Conflict *conflict = kiv_client_get_conflict(&p.c->ws, a.asset_id);
        if (conflict && conflict->state == Kiv_Conflict_State::RESOLVED_OURS) {
            pass_over_as_ours(p, a, is_folder);
            return true;
        }
        log_error("Not writing % since % is a local file, which was never committed: it has a conflict to resolve",
                  path, above);
        return true;
    }
    const Disk_Kind kind = disk_kind(ws, name);
    if (kind == Disk_Kind::NONE || (kind == Disk_Kind::FOLDER) == is_folder) return false;
    const std::string other = is_folder ? std::string(name) : std::string(path) + "/";
    if (const Kiv_Conflict *kept = conflict_of_path(p, other)) {
        wait_for(p, ga, *kept, path, other, is_folder);
        return true;
    }
    // Tracked, the get's own deletion of it clears the way; but a folder that
    // holds local work stays for it, in the way.
    const bool tracked = is_tracked(p, other);
    const Kiv_Workspace_File *entry = kiv_workspace_get_with_relative_path_norm(ws, other);
    const bool holds_work = tracked && entry && entry->is_directory && kiv_ws_first_change_below(ws, entry);
    if (tracked && !holds_work) return false;
    ga->action = Action::IGNORE;
    const Kiv_Shelf_Id arriving{a.cl_id, a.cl_revision};
    const Kiv_Conflict_Arrival arrival =
        kiv_conflict_arrival(kiv_client_get_conflict(&p.c->ws, a.asset_id), arriving, true);
    kiv_client_conflict_arrives(&p.c->ws, a.asset_id, true, arriving, false, arrival);
    const Kiv_Conflict *conflict = kiv_client_get_conflict(&p.c->ws, a.asset_id);
    if (conflict && conflict->state == Kiv_Conflict_State::RESOLVED_OURS) {
        pass_over_as_ours(p, a, is_folder);
        return true;
    }
    if (holds_work)
        log_error(
            "Keeping local folder %, which holds changes of yours, where the file % arrived: it has a conflict "
            "to resolve",
            other, path);
    else
        log_error("Keeping local % %, which was never committed, where the % % arrived: it has a conflict to resolve",
                  is_folder ? "file" : "folder", other, is_folder ? "folder" : "file", path);
    return true;
}

void resolve_one(Conflict_Pass &p, Kiv_Get_Asset *ga) {
    Kiv_Workspace *ws = p.c->workspace;
    const Kiv_Shelve_Asset &a = ga->shelve_asset;
    const Get_Type type = p.get->type;
    std::string_view path = asset_path(p, a.asset_id);
    Kiv_Workspace_File *file = path.empty() ? nullptr : kiv_workspace_get_with_relative_path_norm(ws, path);
    // Not on disk at its path (no node, or a node of a file gone): what may
    // be there is an entry of the other kind.
    const bool absent = !file || file->transient_data.status == Status::DEL;
    if (absent && !path.empty() && !p.overwrites && (ga->action == Action::COPY || ga->action == Action::CREATE) &&
        meets_other_kind(p, ga, path))
        return;

    // Bytes on disk that the tree has not seen are judged by content.
    if (!file && !path.empty()) {
        Unknown_File judged = judge_unknown_file(p, *ga, path);
        if (judged == Unknown_File::IS_TARGET && ga->action != Action::DELETE) {
            ga->action = Action::IGNORE;
            return;
        }
        if (judged == Unknown_File::LOCAL_WORK && !p.overwrites) {
            log_error("Keeping local file % since it holds changes this workspace does not know of yet", path);
            if (ga->action != Action::IGNORE) keep_local_work(p, nullptr, a, ga->action == Action::DELETE);
            ga->action = Action::IGNORE;
            std::string_view full;
            if (kiv_workspace_get_checked_path_talloc(ws, path, &full)) request_reconcile_of(p.c, full);
            return;
        }
    }
    // A file never committed that holds exactly the default this program
    // wrote is no one's work: the committed file takes its place.
    const bool builtin_default =
        file && is_untracked(file, a.asset_id) && !file->is_directory && file->transient_data.status == Status::ADD &&
        kiv_ws_is_builtin_default_file(file->relative_path_norm, file->fs_data.size, file->fs_data.checksum);
    const bool local_change = file && file->transient_data.status != Status::NONE && !builtin_default;
    const bool has_conflict = kiv_client_get_conflict(&p.c->ws, a.asset_id) != nullptr;

    switch (ga->action) {
        case Action::COPY: {
            const Kiv_Asset_Revision *r = nullptr;
            const Kiv_Asset *source = nullptr;
            s64 size = content_size(p, a, &r, &source);
            if (!kiv_asset_db_get(&p.ws_branch->asset_db, a.asset_id)) {
                log_debug("Merging % there's no conflict (doesn't exist)", kiv_asset_id_tprint(a.asset_id));
                if (!local_change) {
                    count_for_copying(p, ga, size);
                    return;
                }
            }
            if (!file || p.overwrites) {
                count_for_copying(p, ga, size);
                return;
            }
            if (local_change) {
                for (size_t i = 0; i < p.own_changes.size(); i++) {
                    if (p.own_changes[i].asset_id != a.asset_id) continue;
                    Kiv_Asset_Change change = p.own_changes[i];
                    p.own_changes.erase(p.own_changes.begin() + (s64)i);
                    if (change.size == file->fs_data.size && change.checksum == file->fs_data.checksum) {
                        count_for_copying(p, ga, size);
                        return;
                    }
                    break;
                }
                // Local work stays: with or without an earlier conflict the file is not written.
                keep_local_work(p, file, a, false);
                ga->action = Action::IGNORE;
                return;
            }
            if (type == Get_Type::MERGE_CL_FULL || type == Get_Type::MERGE_CL_CHERRY_PICK) {
                switch (check_merged_history(p, source, r, file, ga)) {
                    case Merge_Outcome::NO_CONFLICT:
                        log_debug("Merging % there's no conflict. Size %, checksum %", kiv_ws_file_name(*file),
                                  file->fs_data.size, file->fs_data.checksum);
                        count_for_copying(p, ga, size);
                        return;
                    case Merge_Outcome::SAME_CONTENT: return;
                    case Merge_Outcome::REGISTER: break;
                }
                if (has_conflict || ws->current_cl_id == 0) {
                    count_for_copying(p, ga, size);
                    return;
                }
                if (!r ||
                    (!file->is_directory && (r->size != file->fs_data.size || r->checksum != file->fs_data.checksum))) {
                    add_conflict(p, file, a, false);
                    if (file->transient_data.ws_cl_id == 0) kiv_workspace_add_file_to_changelist(ws, file, 0);
                }
                ga->action = Action::IGNORE;
                return;
            }
            // The newer revision written over the file leaves an earlier
            // resolution nothing to stand for.
            if (type == Get_Type::GET_CL && has_conflict)
                kiv_client_conflict_arrives(&p.c->ws, a.asset_id, false, {a.cl_id, a.cl_revision}, false,
                                            kiv_conflict_arrival(kiv_client_get_conflict(&p.c->ws, a.asset_id),
                                                                 {a.cl_id, a.cl_revision}, false));
            count_for_copying(p, ga, size);
            return;
        }
        case Action::DELETE:
            if (p.overwrites) return;
            // A folder's own status is no work: what it holds is judged
            // file by file, and the delete leaves the changed ones in place.
            if (file && !file->is_directory &&
                (file->transient_data.status == Status::ADD || file->transient_data.status == Status::MOD)) {
                // A delete never takes local work with it, conflict or not.
                keep_local_work(p, file, a, true);
                ga->action = Action::IGNORE;
            }
            return;
        case Action::CREATE:
            // A folder there holds nothing of its own to keep: found where it
            // goes, it rests on the revision, whatever its files hold. One the
            // user deleted stays deleted.
            if (p.overwrites || (file && file->is_directory && file->transient_data.status != Status::DEL)) return;
            if (file && local_change) {
                ga->action = Action::IGNORE;
                if (!file->is_directory && file->fs_data.size > 0 && ws->current_cl_id != 0) {
                    keep_local_work(p, file, a, false);
                    if (file->transient_data.ws_cl_id == 0) kiv_workspace_add_file_to_changelist(ws, file, 0);
                }
                request_reconcile_of(p.c, kiv_workspace_get_path_talloc(ws, file->relative_path));
            }
            return;
        case Action::IGNORE: return;
    }
}

// ---- The conflict stage ---------------------------------------------------------

// The get's writes are recorded before the first of them, with the base
// each gives (the file of a folder's deletion, and what it holds, leave
// theirs): should the get stop at any point, even killed, each file is then
// found to rest on what it holds, and no file the get wrote reads as the
// user's edit. Files found holding the target already rest on it from here.
// False when the record could not be saved: then nothing may be written.
bool record_get_writes(Conflict_Pass &p) {
    Kiv_Workspace *ws = p.c->workspace;
    Kiv_Changelist_Get *get = p.get;
    for (const Kiv_Get_Asset &ga : get->assets) {
        const Kiv_Shelve_Asset &a = ga.shelve_asset;
        const bool folder = asset_path(p, a.asset_id).ends_with('/');
        Kiv_Ws_File_Base base{a.asset_id, folder ? Kiv_Ws_Base_Flags::FOLDER : 0u, {a.cl_id, a.cl_revision}, 0, 0};
        switch (ga.action) {
            case Action::COPY:
                if (!target_content(p, a, &base.size, &base.checksum)) continue;
                break;
            case Action::CREATE: break;
            case Action::DELETE: {
                base.flags |= Kiv_Ws_Base_Flags::DELETED;
                const Kiv_Workspace_File *file = kiv_workspace_get_with_asset_id(ws, p.project, a.asset_id);
                if (file && file->is_directory) kiv_ws_base_will_delete_below(ws, file);
                break;
            }
            case Action::IGNORE: continue;
        }
        kiv_ws_base_will_write(ws, base);
    }
    for (const Kiv_Ws_File_Base &base : get->adopted) kiv_ws_base_will_write(ws, base);
    get->writes_recorded = true;
    if (!kiv_ws_bases_save_durably(ws)) {
        log_error(
            "Not writing the get's files: % could not be saved, and without it the files written would read "
            "as local changes",
            kiv_ws_bases_path(ws));
        return false;
    }
    for (const Kiv_Ws_File_Base &base : get->adopted) kiv_ws_base_written(ws, base.asset_id);
    return true;
}

}  // namespace

void kiv_client_get_resolve_conflicts(Kiv_Client *c) {
    Kiv_Changelist_Get *get = &c->get;
    get->state = Get_State::RESOLVING_CONFLICTS;
    get->bytes_ack = 0;
    get->bytes_size = 0;
    Kiv_Workspace *ws = c->workspace;
    Kiv_Project *project = kiv_client_get_project(c);
    Kiv_Branch *ws_branch = project ? kiv_client_get_loaded_branch(c, project, ws->branch_id) : nullptr;
    if (get->type != Get_Type::GET_ASSETS_ONLY && project && ws_branch) {
        Conflict_Pass p{c, project, ws_branch, get, {}};
        p.overwrites = kiv_get_overwrites_local_work(*get);
        if (get->type == Get_Type::UNSHELVE_CL) {
            for (const Kiv_Workspace_Changelist &wcl : ws->ws_changelists) {
                if (wcl.shelf_id.cl_id != get->shelf_id.cl_id || wcl.shelf_id.cl_id == 0) continue;
                Kiv_Changelist *cl = kiv_project_get_cl(project, wcl.shelf_id.cl_id);
                const Kiv_Changelist_Revision *rev =
                    cl ? kiv_project_get_cl_revision(project, cl, wcl.shelf_id.cl_revision) : nullptr;
                if (rev) p.own_changes = rev->changes;
                break;
            }
        }
        for (Kiv_Get_Asset &ga : get->assets) resolve_one(p, &ga);
        if ((get->type == Get_Type::GET_CL || get->type == Get_Type::GET_ASSETS) && !record_get_writes(p)) {
            for (Kiv_Get_Asset &ga : get->assets)
                if (ga.action != Action::IGNORE) {
                    ga.action = Action::IGNORE;
                    get->num_file_errors += 1;
                }
            kiv_ws_bases_drop_writes(ws);
        }
        if (!kiv_client_save_merge_db(&c->ws)) log_error("Failed to save the merge database");
        if (!kiv_client_save_conflict_db(&c->ws)) log_error("Failed to save the conflict database");
    }
    get->index_ack = 0;
    get->index_sent = 0;
    get->state = Get_State::COPYING;
    if (!get->assets.empty()) log_debug("Copying % assets to workspace", get->assets.size());
}
