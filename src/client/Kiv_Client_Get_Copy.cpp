// The copy stage of a get and its end. Every file is written beside its
// place and renamed over it only once all its bytes arrived and matched
// their checksum, so a get stopped at any point (connection lost, process
// killed) leaves each file at its old or its new content; the next get
// finds the finished ones already in place. Paths come from the server's
// names and are checked to stay inside the workspace, through no link.
//
// The decoding and writing run on the decoder's workers, a few assets ahead;
// everything else (paths, checks, placing, records, messages) stays here and
// in asset order, as if one asset were copied after the other. A downloaded
// asset may have been decoded during the download already, into a temporary
// inside the workspace's own folder: its copy takes that job over and the
// temporary is renamed into place instead (same file system only).
//
// Sections: paths and places - the decoder and early copies - one asset's copy - creating and deleting - the
// changelists and the end - the copy stage - decoding during the download.
#include <algorithm>
#include <cctype>

#include "app/Kiv_Main_Loop.h"
#include "client/Kiv_Client_Get.h"
#include "client/Kiv_Client_Get_Decode.h"
#include "client/Kiv_Client_Get_Responses.h"
#include "client/Kiv_Client_Plugin.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Chunk.h"
#include "repo/Kiv_Cl_Expression.h"
#include "repo/Kiv_History.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Manifest.h"
#include "repo/Kiv_Manifest_Db.h"
#include "repo/Kiv_Repo_Paths.h"
#include "repo/Kiv_Revision.h"
#include "util/Kiv_File_System.h"
#include "util/Kiv_Utils.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Merge_Db.h"
#include "workspace/Kiv_Peer_Paths.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Ws_Assets.h"
#include "workspace/Kiv_Ws_Bases.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_File_Db.h"
#include "workspace/Kiv_Ws_File_Tree.h"
#include "workspace/Kiv_Ws_Shelf_Cache.h"

using Get_State = Kiv_Changelist_Get_State;
using Get_Type = Kiv_Changelist_Get_Type;
using Action = Kiv_Get_Asset_Action;

constexpr s64 GET_BLOCK_BUFFER_BYTES = 131072;
// Assets decoded ahead of the one put in place next.
constexpr size_t GET_COPIES_IN_FLIGHT = 8;
// Downloaded assets decoding at once while the download goes on.
constexpr size_t EARLY_DECODES_IN_FLIGHT = 8;
// What the disk must keep free besides the rest of the download and the
// decodes under way for one more asset to be decoded early: the files it
// replaces stay until the copy, so early decodes must not take the room
// the download and the copy need.
constexpr s64 EARLY_DECODE_SPARE_BYTES = 64ll << 20;

// One asset's copy from its preparation to its place.
struct Kiv_Get_Copy_Slot {
    std::unique_ptr<Kiv_Get_Decode_Job> job = std::make_unique<Kiv_Get_Decode_Job>();
    Replacement_File replacement;
    Kiv_Get_Place place;
    s64 manifest_size = 0;
    bool queued = false;
    std::string failure;  // why it could not start, told when its turn comes
};

namespace {

// ---- Paths and places -----------------------------------------------------------

std::string_view shelf_text(const Kiv_Shelve_Asset &a) { return kiv_shelf_id_tprint({a.cl_id, a.cl_revision}); }

// The true-case relative path of the asset at its revision, checked into a
// full path inside the workspace whose folders on the way are no links.
bool full_path_of(Kiv_Client *c, Kiv_Project *project, const Kiv_Shelve_Asset &a, std::string_view *relative,
                  std::string_view *full, std::string_view *reason) {
    Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(project, a.cl_id);
    Kiv_Branch *branch = entry ? kiv_client_get_loaded_branch(c, project, entry->branch_id) : nullptr;
    *relative = branch ? kiv_build_true_relative_path_talloc(a.asset_id, project, branch, a.cl_id, a.cl_revision)
                       : std::string_view();
    if (relative->empty()) {
        *reason = "couldn't determine its true relative path";
        return false;
    }
    if (!kiv_workspace_get_checked_path_talloc(c->workspace, *relative, full)) {
        *reason = tprint("its path '%' would not stay inside the workspace", *relative);
        return false;
    }
    // Each folder on the way must be a real folder: a link there could lead
    // the write anywhere.
    std::string_view rel = *relative;
    if (rel.ends_with('/')) rel.remove_suffix(1);
    for (size_t at = rel.find('/'); at != std::string_view::npos; at = rel.find('/', at + 1)) {
        File_Info info;
        std::string_view folder = kiv_os_path_talloc(kiv_workspace_get_path_talloc(c->workspace, rel.substr(0, at)));
        if (get_file_info(folder, &info, false) && info.is_symlink) {
            *reason = tprint("its folder % is a link", folder);
            return false;
        }
    }
    File_Info info;
    if (relative->ends_with('/') && get_file_info(kiv_os_path_talloc(*full), &info, false) && info.is_symlink) {
        *reason = tprint("% is a link", *full);
        return false;
    }
    return true;
}

// What a path the file system refused for its length is told with.
std::string_view name_too_long_text() { return last_error_is_name_too_long() ? ", name too long" : ""; }

std::string_view parent_of(std::string_view full) { return kiv_path_split(full).directory; }

// A get killed while it wrote a file left its temporary beside it: the next
// write of that file removes it, when the write cut short was recorded (a
// file of the user's may have such a name too).
void clear_leftovers(Kiv_Client *c, u32 asset_id, std::string_view os_path) {
    s64 removed = kiv_ws_remove_recorded_leftovers(c->workspace, asset_id, os_path);
    if (removed > 0) log_debug("Removed % leftover(s) of an earlier get beside %", removed, os_path);
}

void drop_replacement(Kiv_Client *c) {
    Kiv_Changelist_Get *get = &c->get;
    if (file_is_open(get->workspace_file)) file_close(&get->workspace_file);
    if (!c->get_replacement.temporary.empty()) (void)delete_file(c->get_replacement.temporary);
    c->get_replacement = Replacement_File{};
}

// Notes what the copy of the asset may replace (Kiv_Get_Place); true when
// that took a look at os_path itself, found in *info.
bool note_place(Kiv_Client *c, Kiv_Project *project, const Kiv_Shelve_Asset &a, std::string_view os_path,
                Kiv_Get_Place *place, File_Info *info) {
    *place = Kiv_Get_Place{};
    std::string_view path = kiv_client_asset_path_norm(project, a.asset_id);
    const Kiv_Workspace_File *file =
        path.empty() ? nullptr : kiv_workspace_get_with_relative_path_norm(c->workspace, path);
    place->path = std::string(os_path);
    if (file && !file->is_directory) {
        place->path = std::string(kiv_os_path_talloc(kiv_workspace_get_path_talloc(c->workspace, file->relative_path)));
        place->existed = !file->was_deleted && file->transient_data.status != Kiv_Workspace_File_Status::DEL;
        place->size = file->fs_data.size;
        place->time = file->fs_data.time;
        place->change_stamp = file->change_stamp;
        place->has_checksum = file->fs_data.size < 1 || file->fs_data.checksum != 0;
        place->checksum = file->fs_data.checksum;
        return false;
    }
    // A folder there (one the get deletes first) is no file the copy replaces.
    place->existed = get_file_info(os_path, info, false) && !info->is_directory;
    place->size = info->size;
    place->time = info->modification_time;
    place->change_stamp = place->existed ? kiv_ws_change_stamp(info->change_time, info->inode) : 0;
    return true;
}

// The content's checksum as the reconcile computes it (0 for no bytes), in
// the get's buffer; false when the file cannot be read.
bool file_checksum(Kiv_Changelist_Get *get, std::string_view os_path, u64 *out) {
    File f;
    if (!file_open(&f, os_path, File_Mode::READ)) return false;
    XXH64_state_t hash;
    XXH64_reset(&hash, KIV_CONTENT_CHECKSUM_SEED);
    s64 total = 0, got = 0;
    while ((got = file_read(f, get->file_buffer.data(), (s64)get->file_buffer.size())) > 0) {
        XXH64_update(&hash, get->file_buffer.data(), (size_t)got);
        total += got;
    }
    file_close(&f);
    *out = total == 0 ? 0 : XXH64_digest(&hash);
    return got == 0;
}

// The copy's place still holds what the get found there; a file that was
// only touched (same bytes) counts as unchanged.
bool place_unchanged(Kiv_Client *c) {
    const Kiv_Get_Place &place = c->get_place;
    const std::string &os_path = place.path;
    File_Info now;
    const bool exists = get_file_info(os_path, &now, false);
    if (exists != place.existed) return false;
    if (!exists) return true;
    if (!now.is_regular || now.size != place.size) return false;
    if (now.modification_time == place.time && kiv_ws_change_stamp(now.change_time, now.inode) == place.change_stamp)
        return true;
    u64 checksum = 0;
    return place.has_checksum && file_checksum(&c->get, os_path, &checksum) && checksum == place.checksum;
}

// A file saved while the get ran is local work: it stays, with a conflict
// when the tree knows it, as a local change found by the plan would.
void keep_local_work(Kiv_Client *c, Kiv_Project *project, const Kiv_Shelve_Asset &a) {
    Kiv_Workspace *ws = c->workspace;
    std::string_view path = kiv_client_asset_path_norm(project, a.asset_id);
    Kiv_Workspace_File *file = path.empty() ? nullptr : kiv_workspace_get_with_relative_path_norm(ws, path);
    log_warn("Keeping local file % since it was changed while the get ran",
             path.empty() ? std::string_view(c->get_place.path) : path);
    if (file && kiv_client_get_conflict(&c->ws, file).state == Kiv_Conflict_State::NONE) {
        kiv_client_add_conflict(&c->ws, file, {a.cl_id, a.cl_revision}, false);
        if (!kiv_client_save_conflict_db(&c->ws)) log_error("Failed to save the conflict database");
    }
    Kiv_Reconcile_Path changed;
    changed.full_path = file ? std::string(kiv_workspace_get_path_talloc(ws, file->relative_path)) : c->get_place.path;
    changed.events = File_Change_Events::MODIFIED;
    kiv_client_request_reconcile(&c->ws, changed);
}

// A file renamed in letter case only was written under its new name: the
// old name goes (on a disk that ignores case both name the new file).
void drop_old_name(Kiv_Client *c) {
    const std::string &old_path = c->get_place.path, &new_path = c->get_replacement.path;
    if (old_path == new_path) return;
    File_Info old_file, new_file;
    if (!get_file_info(old_path, &old_file, false) || !get_file_info(new_path, &new_file, false) ||
        old_file.inode == new_file.inode)
        return;
    if (!delete_file(old_path)) {
        log_error("Couldn't remove %, which the get wrote anew as %", old_path, new_path);
        return;
    }
    kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Path{old_path, File_Change_Events::REMOVED});
}

// What the reconcile would record of a file the get just wrote at os_path,
// taken from the copy itself so that the bytes are not read again: on the
// file's node when the tree has it at that path, else in the cache a new
// node takes it from. A no-commit mark the user set stays.
void record_written(Kiv_Client *c, const Kiv_Shelve_Asset &a, std::string_view os_path, const File_Info &info,
                    Kiv_Workspace_File_Fs_Data fs) {
    Kiv_Workspace *ws = c->workspace;
    Kiv_Workspace_File_Db *db = &ws->ws_file_db;
    fs.size = info.size;
    fs.time = info.modification_time;
    if (info.size == 0) fs.checksum = 0;
    const u32 stamp = kiv_ws_change_stamp(info.change_time, info.inode);
    auto keep_manual = [&](Kiv_No_Commit before) {
        return (Kiv_No_Commit)((u8)fs.no_commit | ((u8)before & (u8)Kiv_No_Commit::MANUAL));
    };
    Kiv_Workspace_File *file = kiv_workspace_get_with_asset_id(ws, kiv_client_get_project(c), a.asset_id);
    if (file && !file->is_directory &&
        kiv_os_path_talloc(kiv_workspace_get_path_talloc(ws, file->relative_path)) == os_path) {
        const bool counted = file->transient_data.status != Kiv_Workspace_File_Status::DEL;
        const s64 delta = counted ? info.size - file->fs_data.size : 0;
        fs.no_commit = keep_manual(file->fs_data.no_commit);
        file->fs_data = fs;
        file->change_stamp = stamp;
        // Folder sizes are the sums of what they hold.
        for (Kiv_Workspace_File *at = kiv_ws_file_get(ws, file->parent); at && delta != 0;
             at = kiv_ws_file_get(ws, at->parent))
            at->fs_data.size += delta;
    } else {
        // Under the key the scan will look it up by: a path the project has
        // no asset for is an untracked file to it.
        Kiv_Project *project = kiv_client_get_project(c);
        std::string norm =
            os_path.starts_with(ws->path) ? kiv_ws_path_norm_alloc(os_path.substr(ws->path.size())) : std::string();
        Kiv_Workspace_File_Cached_Data *cached = nullptr;
        if (project && !norm.empty() && kiv_project_get_asset_id(project, norm, true) == 0) {
            auto it = db->untracked_assets_data.find(norm);
            if (it == db->untracked_assets_data.end())
                it = db->untracked_assets_data
                         .emplace(string_cache_get(db->string_cache, norm), Kiv_Workspace_File_Cached_Data{})
                         .first;
            cached = &it->second;
        } else {
            cached = &db->cl_assets_data[a.asset_id];
        }
        fs.no_commit = keep_manual(cached->fs_data.no_commit);
        cached->fs_data = fs;
        cached->change_stamp = stamp;
        cached->written_by_get = true;
    }
    db->has_new_checksums = true;
}

bool same_path(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

// A copy under way writes or replaces this path (in any letter case).
bool path_in_flight(Kiv_Client *c, std::string_view os_path) {
    for (const Kiv_Get_Copy_Slot *slot : c->get_copies)
        if (same_path(slot->replacement.path, os_path) || same_path(slot->place.path, os_path)) return true;
    return false;
}

// ---- The decoder and early copies -----------------------------------------------

enum class Prepared : u8 { READY, TAKEN, FAILED, LATER };

// The get's decoder, made at its first job; its flushes during the get go to
// the workspace's file system.
Kiv_Get_Decoder *decoder_of(Kiv_Client *c) {
    if (!c->get_decoder) c->get_decoder = kiv_get_decoder_create(kiv_os_path_talloc(c->workspace->path));
    return c->get_decoder;
}

std::string_view early_folder_talloc(Kiv_Client *c) {
    return kiv_os_path_talloc(kiv_client_get_path_talloc(c, "get/"));
}

void erase_from_open(Kiv_Get_Early_Copies *early, Kiv_Get_Early_Copy *e) {
    auto at = std::find(early->open.begin(), early->open.end(), e);
    if (at != early->open.end()) early->open.erase(at);
}

// The list holds one record fewer of the asset's revision.
void uncount_early_copy(Kiv_Get_Early_Copies *early, const Kiv_Shelve_Asset &a) {
    auto key = std::make_tuple(a.asset_id, a.cl_id, a.cl_revision);
    if (auto it = early->counts.find(key); it != early->counts.end() && --it->second == 0) early->counts.erase(it);
}

// Takes the front record out of the list; the caller owns it.
Kiv_Get_Early_Copy *pop_early_copy(Kiv_Get_Early_Copies *early) {
    Kiv_Get_Early_Copy *e = early->all.front();
    early->all.pop_front();
    if (e->job) early->queued -= 1;
    erase_from_open(early, e);
    uncount_early_copy(early, e->asset);
    return e;
}

// Stops the job, closes its files and removes its temporary.
void discard_early_copy(Kiv_Client *c, Kiv_Get_Early_Copy *e) {
    if (Kiv_Get_Decode_Job *job = e->job.get()) {
        kiv_get_decoder_cancel(c->get_decoder, job);
        if (file_is_open(job->chunk)) file_close(&job->chunk);
        if (file_is_open(job->out)) file_close(&job->out);
        if (!e->temporary.empty()) (void)delete_file(e->temporary);
    }
    delete e;
}

// The early copy of the asset's download, taken out of the list, or null
// when there is none of use. Those before it are of assets the copy passed
// over (the list keeps the copy's order): they go.
Kiv_Get_Early_Copy *take_early_copy(Kiv_Client *c, const Kiv_Shelve_Asset &a,
                                    const Kiv_Changelist_Manifest_Entry &entry) {
    Kiv_Get_Early_Copies *early = c->get_early;
    if (!early || !early->counts.contains(std::make_tuple(a.asset_id, a.cl_id, a.cl_revision))) return nullptr;
    for (;;) {
        Kiv_Get_Early_Copy *e = pop_early_copy(early);
        if (e->asset.asset_id != a.asset_id || e->asset.cl_id != a.cl_id || e->asset.cl_revision != a.cl_revision) {
            discard_early_copy(c, e);
            continue;
        }
        // Only a job on the very bytes the copy would read, scanned as it would scan them.
        if (!e->job || e->chunk != entry.chunk || e->offset != entry.offset || e->size != entry.size ||
            e->job->keyword != c->ws.no_commit_keyword) {
            discard_early_copy(c, e);
            return nullptr;
        }
        return e;
    }
}

// Gives the temporary the permissions a file created with mode gets (the
// umask takes its bits), as the replacement beside the file would have. The
// umask is read once, off a probe file: asking the system for it sets it.
bool set_created_mode(std::string_view folder, const std::string &temporary, u32 mode) {
    static s64 masked = -1;  // the bits the umask takes; -1 until known
    if (masked < 0) {
        File probe;
        std::string probe_path;
        if (!own_temporary_open(folder, "mode", 0777, &probe, &probe_path)) return false;
        File_Info info;
        const bool known = get_file_info(probe_path, &info, false);
        file_close(&probe);
        (void)delete_file(probe_path);
        if (!known) return false;
        masked = 0777 & ~(s64)(info.permissions & 0777);
    }
    return set_file_permissions(temporary, mode & ~(u32)masked & 0777);
}

// The slot takes the early copy's job over, its temporary to be renamed to
// os_path; false (the early copy gone) when it cannot be moved there.
bool adopt_early_copy(Kiv_Client *c, Kiv_Get_Early_Copy *e, std::string_view os_path, u32 mode,
                      Kiv_Get_Copy_Slot *slot) {
    Kiv_Get_Decode_Job *job = e->job.get();
    std::string_view folder = early_folder_talloc(c);
    bool ok = same_file_system(folder, parent_of(os_path));
    // A finished job gave its files up; the replacement holds its temporary open until the rename.
    if (ok && !file_is_open(job->out)) ok = file_open(&job->out, e->temporary, File_Mode::READ);
    if (ok && mode != 0666) ok = set_created_mode(folder, e->temporary, mode);
    if (!ok) {
        discard_early_copy(c, e);
        return false;
    }
    if (file_is_open(slot->job->chunk)) file_close(&slot->job->chunk);
    slot->replacement = Replacement_File{job->out, std::string(os_path), std::move(e->temporary)};
    slot->job = std::move(e->job);
    delete e;
    return true;
}

// ---- One asset's copy -----------------------------------------------------------

// Opens the asset's chunk at its entry and its replacement file; a failure
// leaves its reason in the slot. LATER: a copy under way has the same path.
// TAKEN: the job is one the download queued already.
Prepared prepare_copy(Kiv_Client *c, Kiv_Project *project, const Kiv_Shelve_Asset &a, Kiv_Get_Copy_Slot *slot) {
    Kiv_Changelist_Get *get = &c->get;
    auto fail = [&](std::string_view reason) {
        slot->failure = sprint("Failed to copy % from %, %", kiv_asset_id_tprint(a.asset_id), shelf_text(a), reason);
        if (file_is_open(slot->job->chunk)) file_close(&slot->job->chunk);
        return Prepared::FAILED;
    };
    const Kiv_Changelist_Manifest_Entry *entry =
        kiv_manifest_get_entry(kiv_project_load_manifest(project, a.cl_id, a.cl_revision), a.asset_id);
    if (!entry) return fail("couldn't find it in the manifest");
    std::string_view chunk_path =
        kiv_project_get_manifest_chunk_path_talloc(project, a.cl_id, a.cl_revision, entry->chunk);
    if (!file_open(&slot->job->chunk, kiv_os_path_talloc(chunk_path), File_Mode::READ))
        return fail(tprint("couldn't open chunk %", chunk_path));
    slot->manifest_size = slot->job->stored_size = entry->size;
    if (entry->offset < 0 || !file_seek(slot->job->chunk, entry->offset))
        return fail(tprint("couldn't offset to position in chunk % (% bytes)", chunk_path, entry->offset));
    std::string_view relative, full, reason;
    if (!full_path_of(c, project, a, &relative, &full, &reason)) return fail(reason);
    std::string_view os_path = kiv_os_path_talloc(full);
    Kiv_Get_Place place;
    File_Info info;
    const bool looked = note_place(c, project, a, os_path, &place, &info);
    if (path_in_flight(c, os_path) || path_in_flight(c, place.path)) {
        file_close(&slot->job->chunk);
        return Prepared::LATER;
    }
    log_debug("Copying % (%)", relative, kiv_size_tprint(slot->manifest_size));
    // The folder an early copy is moved into must be there; a replacement
    // made beside the file makes it only when it finds it missing, so that
    // a folder of many files is not made again for each.
    Kiv_Get_Early_Copy *early = take_early_copy(c, a, *entry);
    if (early) (void)kiv_create_directory_recursive(parent_of(os_path));
    clear_leftovers(c, a.asset_id, os_path);
    slot->place = std::move(place);
    const bool exists = looked ? slot->place.existed : get_file_info(os_path, &info, false);
    u32 mode = exists && info.is_regular ? (info.permissions & 0777) : 0666;
    if (early && adopt_early_copy(c, early, os_path, mode, slot)) return Prepared::TAKEN;
    bool opened = replacement_file_open(&slot->replacement, os_path, mode);
    if (!opened && !early && last_error_is_missing())
        opened = kiv_create_directory_recursive(parent_of(os_path)) &&
                 replacement_file_open(&slot->replacement, os_path, mode);
    if (!opened) return fail(tprint("couldn't open workspace file %0%", full, name_too_long_text()));
    slot->job->out = slot->replacement.file;
    slot->job->keyword = c->ws.no_commit_keyword;
    slot->job->written = Kiv_Workspace_File_Fs_Data{};
    return Prepared::READY;
}

// The checksum the asset's content must have, or a reason.
bool expected_checksum(Kiv_Client *c, Kiv_Project *project, const Kiv_Shelve_Asset &a, u64 *out,
                       std::string_view *reason) {
    Kiv_Changelist *cl = kiv_project_get_cl(project, a.cl_id);
    if (!cl) {
        *reason = "couldn't verify if it is correct since we couldn't load shelf data (which should never happen!)";
        return false;
    }
    if (cl->state == Kiv_Changelist_State::COMMITTED && cl->committed_revision.revision == a.cl_revision) {
        Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(project, a.cl_id);
        Kiv_Branch *branch = entry ? kiv_client_get_loaded_branch(c, project, entry->branch_id) : nullptr;
        const Kiv_Asset *asset = branch ? kiv_asset_db_get(&branch->asset_db, a.asset_id) : nullptr;
        if (!asset) {
            *reason =
                "couldn't verify if it is correct since the asset wasn't present in the asset db (which should "
                "never happen!)";
            return false;
        }
        const Kiv_Asset_Revision *r = kiv_asset_revision_at(*asset, a.cl_id);
        if (!r) {
            *reason =
                "couldn't verify if it is correct since there was no asset revision for this shelf (which "
                "should never happen!)";
            return false;
        }
        *out = r->checksum;
        return true;
    }
    const Kiv_Changelist_Revision *rev = kiv_project_get_cl_revision(project, cl, a.cl_revision);
    if (!rev) {
        *reason = "couldn't verify if it is correct since we couldn't load the shelf (which should never happen!)";
        return false;
    }
    for (const Kiv_Asset_Change &change : rev->changes)
        if (change.asset_id == a.asset_id) {
            *out = change.checksum;
            return true;
        }
    *reason =
        "couldn't verify if it is correct since we couldn't find the asset change in the shelf (which should "
        "never happen!)";
    return false;
}

// A get of a changelist or of chosen revisions leaves the file resting on
// the revision it wrote (an unshelve's or a merge's bytes are a change over
// the file's base, which stays). flags: FOLDER, DELETED.
void rest_on_written(Kiv_Client *c, Kiv_Project *project, const Kiv_Shelve_Asset &a, u32 flags, s64 size,
                     u64 checksum) {
    const Get_Type type = c->get.type;
    if (type != Get_Type::GET_CL && type != Get_Type::GET_ASSETS) return;
    if (kiv_client_asset_path_norm(project, a.asset_id).ends_with('/')) flags |= Kiv_Ws_Base_Flags::FOLDER;
    if (flags & (Kiv_Ws_Base_Flags::FOLDER | Kiv_Ws_Base_Flags::DELETED)) size = checksum = 0;
    kiv_ws_base_wrote(c->workspace, {a.asset_id, flags, {a.cl_id, a.cl_revision}, size, size > 0 ? checksum : 0});
}

enum class Step : u8 { DONE, FAILED };

// Why an asset's stored blocks could not be read (a READ_FAILED or a
// CORRUPT_BLOCK), in the order the block's reading meets the faults.
std::string_view block_reason(const Kiv_Get_Decode_Job &job) {
    const Kiv_Content_Block_Fault &f = job.fault;
    const s64 left = job.stored_left_before;
    if (job.result == Kiv_Content_Result::READ_FAILED) {
        if (!f.size_read) return "couldn't read the compressed block size";
        return tprint("couldn't read the compressed block (expected % bytes and only read %)", f.block_size,
                      f.bytes_read);
    }
    if (left < 4)
        return tprint("read more bytes than was expecting when reading compressed block size (bytes left %, read %)",
                      left, 4);
    if (f.block_size > left - 4)
        return tprint("couldn't read the compressed block (expected to read % but block size was %)", left - 4,
                      f.block_size);
    // Negative, empty, or larger than any block this program writes.
    return tprint("read an invalid compressed block size (% bytes)", f.block_size);
}

// The asset's decoded content proved and put in place; the slot's
// replacement and place are the client's now.
Step finish_copy(Kiv_Client *c, Kiv_Project *project, const Kiv_Shelve_Asset &a, const Kiv_Get_Decode_Job &job,
                 s64 manifest_size) {
    Kiv_Changelist_Get *get = &c->get;
    auto fail = [&](std::string_view reason) {
        log_error("Failed to copy % from %, %", kiv_asset_id_tprint(a.asset_id), shelf_text(a), reason);
        log_debug("Failed to copy % from %, errors occurred while copying to %, the file is kept as it was",
                  kiv_asset_id_tprint(a.asset_id), shelf_text(a), c->get_replacement.path);
        drop_replacement(c);
        return Step::FAILED;
    };
    get->bytes_ack += job.decoded;
    // Bytes the local chunk does not hold as its manifest says: a crash took
    // them, or the disk spoiled them.
    auto damaged = [&](std::string_view reason) {
        Kiv_Shelf_Id id{a.cl_id, a.cl_revision};
        if (std::find(get->manifests_damaged.begin(), get->manifests_damaged.end(), id) == get->manifests_damaged.end())
            get->manifests_damaged.push_back(id);
        return fail(reason);
    };
    switch (job.result) {
        case Kiv_Content_Result::OK: break;
        case Kiv_Content_Result::WRITE_FAILED:
            return fail(tprint("couldn't decompress and write to file % (bytes left %/%)", c->get_replacement.path,
                               job.stored_left, manifest_size));
        case Kiv_Content_Result::READ_FAILED:
        case Kiv_Content_Result::CORRUPT_BLOCK: return damaged(block_reason(job));
        default:
            return damaged(tprint("couldn't decompress and write to file % (bytes left %/%)", c->get_replacement.path,
                                  job.stored_left, manifest_size));
    }
    u64 expected = 0;
    std::string_view reason;
    if (!expected_checksum(c, project, a, &expected, &reason)) return fail(reason);
    const u64 computed = job.checksum;
    if (computed != expected)
        return damaged(tprint("incorrect checksum detected (expected % and computed %)", expected, computed));
    get->workspace_file = File{};  // the replacement owns it now
#ifdef KIV_TEST_COMMANDS
    test_hold_at("get_file_replace");
#endif
    // A choice of the user's to write over local work (a revert) is kept to.
    if (!kiv_get_overwrites_local_work(*get) && !place_unchanged(c)) {
        kiv_ws_base_not_written(c->workspace, a.asset_id);
        keep_local_work(c, project, a);
        replacement_file_abandon(&c->get_replacement);
        c->get_replacement = Replacement_File{};
        return Step::DONE;
    }
    File_Info info;
    if (!replacement_file_commit_unsynced(&c->get_replacement, &info)) {
        log_error("Failed to copy % from %, couldn't put % in place", kiv_asset_id_tprint(a.asset_id), shelf_text(a),
                  c->get_replacement.path);
        c->get_replacement = Replacement_File{};
        return Step::FAILED;
    }
    // Flushed with the get's other files (finish_get), before anything records it.
    kiv_workspace_note_unflushed_file(c->workspace, c->get_replacement.path);
    if (info.inode != 0 || get_file_info(c->get_replacement.path, &info, false)) {
        Kiv_Workspace_File_Fs_Data written = job.written;
        written.checksum = computed;
        record_written(c, a, c->get_replacement.path, info, written);
    }
    rest_on_written(c, project, a, 0, info.size, computed);
    drop_old_name(c);
    c->get_replacement = Replacement_File{};
    return Step::DONE;
}

// ---- Creating and deleting ------------------------------------------------------

bool do_create(Kiv_Client *c, Kiv_Project *project, const Kiv_Shelve_Asset &a) {
    auto fail = [&](std::string_view reason) {
        log_error("Failed to create % from %, %", kiv_asset_id_tprint(a.asset_id), shelf_text(a), reason);
        return false;
    };
    if (a.asset_id == 0) return fail("which should never happen, assets should always have an id > 0!");
    std::string_view relative, full, reason;
    if (!full_path_of(c, project, a, &relative, &full, &reason)) return fail(reason);
    std::string_view os_path = kiv_os_path_talloc(full);
    if (relative.ends_with('/')) {
        if (!kiv_create_directory_recursive(os_path)) return fail(tprint("couldn't create the directory %", full));
        return true;
    }
    log_debug("Creating %", relative);
    if (!kiv_create_directory_recursive(parent_of(os_path)))
        return fail(tprint("couldn't create path to open and write %0%", full, name_too_long_text()));
    clear_leftovers(c, a.asset_id, os_path);
    File_Info info;
    if (get_file_info(os_path, &info, false) && info.is_regular && info.size == 0) return true;
    Replacement_File empty;
    if (!replacement_file_open(&empty, os_path) || !replacement_file_commit_unsynced(&empty, &info))
        return fail(tprint("couldn't open and write %0%", full, name_too_long_text()));
    kiv_workspace_note_unflushed_file(c->workspace, os_path);
    if (info.inode != 0 || get_file_info(os_path, &info, false)) {
        Kiv_Workspace_File_Fs_Data written;
        written.content = Kiv_Content_Type::TEXT;  // as the reconcile takes an empty file
        record_written(c, a, os_path, info, written);
    }
    return true;
}

// Removes the tracked, unchanged files below a folder and the folders left
// empty; anything else (untracked or changed files) stays with its folders.
bool delete_unchanged(Kiv_Client *c, Kiv_Workspace_File *node) {
    Kiv_Workspace *ws = c->workspace;
    std::string_view full;
    if (!kiv_workspace_get_checked_path_talloc(ws, node->relative_path, &full)) return false;
    std::string_view os_path = kiv_os_path_talloc(full);
    if (!node->is_directory) {
        // The user's delete of it left nothing there to keep.
        if (node->transient_data.status == Kiv_Workspace_File_Status::DEL) return !file_exists(os_path);
        if (node->asset_id == 0 || node->transient_data.status != Kiv_Workspace_File_Status::NONE) return false;
        return delete_file(os_path);
    }
    File_Info info;
    if (get_file_info(os_path, &info, false) && info.is_symlink) return false;
    bool all = true;
    Array<Flat_Array_Locator> children(node->children.begin(), node->children.end());
    for (Flat_Array_Locator id : children)
        if (Kiv_Workspace_File *child = kiv_ws_file_get(ws, id)) all = delete_unchanged(c, child) && all;
    return all && delete_directory(os_path);
}

// A tracked file the tree has no node of (an ignore rule hides it) goes
// like any other when it still holds its base's bytes; an edit of the
// user's stays. Nothing there, or a folder, is nothing to delete.
bool delete_unlisted_unchanged(Kiv_Client *c, u32 asset_id, std::string_view path) {
    Kiv_Workspace *ws = c->workspace;
    const Kiv_Ws_File_Base *base = kiv_ws_base(ws, asset_id);
    if (path.empty() || path.ends_with('/') || !base || (base->flags & Kiv_Ws_Base_Flags::DELETED)) return true;
    std::string os_path(kiv_os_path_talloc(kiv_workspace_get_path_talloc(ws, path)));
    bool is_directory = false;
    s64 size = 0;
    u64 checksum = 0;
    if (!kiv_ws_read_content(os_path, &is_directory, &size, &checksum) || is_directory) return true;
    if (size != base->size || checksum != base->checksum) return true;
    log_debug("Deleting %", path);
    if (delete_file(os_path)) return true;
    log_error("Failed to delete % from the disk, maybe some other process is holding it?", path);
    return false;
}

bool do_delete(Kiv_Client *c, Kiv_Project *project, const Kiv_Shelve_Asset &a) {
    Kiv_Workspace *ws = c->workspace;
    std::string_view path = kiv_client_asset_path_norm(project, a.asset_id);
    Kiv_Workspace_File *file = path.empty() ? nullptr : kiv_workspace_get_with_relative_path_norm(ws, path);
    if (!file) return delete_unlisted_unchanged(c, a.asset_id, path);
    const bool records = c->get.type == Get_Type::GET_CL || c->get.type == Get_Type::GET_ASSETS;
    // Gone already (what may be at its path now is another entry, of the
    // other kind): nothing of it is left to delete, but the files it held,
    // gone with it, rest on the deletion as it does.
    if (file->was_deleted || file->transient_data.status == Kiv_Workspace_File_Status::DEL) {
        if (file->is_directory && records) kiv_ws_base_deleted_below(ws, file);
        return true;
    }
    log_debug("Deleting %", file->relative_path);
    std::string_view full = kiv_workspace_get_path_talloc(ws, file->relative_path);
    bool ok = delete_unchanged(c, file);
    if (file->is_directory && records) kiv_ws_base_deleted_below(ws, file);
    Kiv_Reconcile_Path reconcile;
    reconcile.full_path = std::string(full);
    reconcile.events = File_Change_Events::REMOVED;
    kiv_client_request_reconcile(&c->ws, reconcile);
    if (!ok && file_exists(kiv_os_path_talloc(full)) && !file->is_directory) {
        log_error("Failed to delete % from %, %", kiv_asset_id_tprint(a.asset_id), shelf_text(a),
                  "maybe some other process is holding it?");
        return false;
    }
    return true;
}

// ---- The changelists and the end ------------------------------------------------

Kiv_Workspace_Changelist *unshelve_target(Kiv_Client *c, Kiv_Project *project, Kiv_Changelist_Get *get) {
    Kiv_Workspace *ws = c->workspace;
    Kiv_Workspace_Changelist *target = nullptr;
    for (Kiv_Workspace_Changelist &wcl : ws->ws_changelists)
        if (wcl.shelf_id.cl_id == get->shelf_id.cl_id) target = &wcl;
    if (!target) {
        target = kiv_workspace_create_changelist(ws, false);
        target->shelf_id = get->shelf_id;
    }
    Kiv_Changelist *cl = project ? kiv_project_get_cl(project, get->shelf_id.cl_id) : nullptr;
    if (const Kiv_Changelist_Revision *rev =
            cl ? kiv_project_get_cl_revision(project, cl, get->shelf_id.cl_revision) : nullptr;
        rev && rev->comment != target->comment)
        target->comment = rev->comment;
    return target;
}

void place_file(Kiv_Client *c, Kiv_Project *project, u32 asset_id, Kiv_Workspace_Changelist *target) {
    Kiv_Workspace *ws = c->workspace;
    std::string_view path = kiv_client_asset_path_norm(project, asset_id);
    Kiv_Workspace_File *file = path.empty() ? nullptr : kiv_workspace_get_with_relative_path_norm(ws, path);
    if (file) {
        if (target)
            kiv_workspace_move_to_changelist(ws, target, file, true);
        else if (file->transient_data.ws_cl_id == 0)
            kiv_workspace_add_file_to_changelist(ws, file, 0);
        return;
    }
    // What the copy recorded of the file stays.
    Kiv_Workspace_File_Cached_Data &data = ws->ws_file_db.cl_assets_data[asset_id];
    data.transient_data = Kiv_Workspace_File_Transient_Data{};
    data.transient_data.ws_cl_id = target ? target->id : 0;
}

void bookkeeping(Kiv_Client *c, Kiv_Project *project, Kiv_Changelist_Get *get, const Kiv_Get_Asset &ga,
                 Kiv_Workspace_Changelist *target) {
    const u32 asset_id = ga.shelve_asset.asset_id;
    switch (get->type) {
        case Get_Type::MERGE_CL_FULL:
        case Get_Type::MERGE_CL_CHERRY_PICK:
            kiv_client_add_merge(
                &c->ws, asset_id,
                Kiv_Merge{ga.shelve_asset.cl_id,
                          get->type == Get_Type::MERGE_CL_FULL ? Kiv_Merge_Type::FULL : Kiv_Merge_Type::CHERRY_PICK});
            place_file(c, project, asset_id, nullptr);
            break;
        case Get_Type::UNSHELVE_CL: place_file(c, project, asset_id, target); break;
        default:
            if (kiv_client_get_conflict(&c->ws, asset_id)) place_file(c, project, asset_id, nullptr);
            break;
    }
}

void finish_get(Kiv_Client *c, Kiv_Project *project) {
    Kiv_Changelist_Get *get = &c->get;
    Kiv_Workspace *ws = c->workspace;
    // One flush for every file written, before any database says the
    // workspace holds them; the failure is the get's.
    if (!kiv_workspace_flush_files(ws)) get->num_file_errors += 1;
    kiv_client_get_save_manifests(c);
    if (!kiv_client_save_merge_db(&c->ws)) log_error("Failed to save the merge database");
    if (project && !kiv_project_save_manifest_db(project)) log_error("Failed to save the manifest database");
    std::string_view elapsed = kiv_time_tprint(seconds_since_init() - get->start_time);
    bool want_reconcile = false;
    const s64 errors = get->num_file_errors;
    if (errors > 0) {
        switch (get->type) {
            case Get_Type::GET_CL:
                log_error("Get % failed with % error(s), staying on changelist %. Time elapsed: %",
                          kiv_cl_id_tprint(get->shelf_id.cl_id), errors, kiv_cl_id_tprint(ws->current_cl_id), elapsed);
                break;
            case Get_Type::UNSHELVE_CL:
                log_error("Unshelve % failed with % error(s). Time elapsed: %", kiv_shelf_id_tprint(get->shelf_id),
                          errors, elapsed);
                break;
            case Get_Type::GET_ASSETS:
            case Get_Type::GET_ASSETS_ONLY:
                log_error("Get assets failed with % error(s). Time elapsed: %", errors, elapsed);
                break;
            case Get_Type::MERGE_CL_FULL:
                log_error("Merge failed with % error(s). Time elapsed: %", errors, elapsed);
                break;
            case Get_Type::MERGE_CL_CHERRY_PICK:
                log_error("Merge (Cherry Picked) failed with % error(s). Time elapsed: %", errors, elapsed);
                break;
        }
        kiv_client_queue_note_failure(c);
    } else {
        switch (get->type) {
            case Get_Type::GET_CL: {
                want_reconcile = get->shelf_id.cl_id != ws->current_cl_id && get->assets.empty();
                for (Kiv_Workspace_Changelist &wcl : ws->ws_changelists) {
                    if (wcl.shelf_id.cl_id == 0 || !project) continue;
                    Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(project, wcl.shelf_id.cl_id);
                    Kiv_Changelist *cl = entry ? kiv_project_get_cl(project, wcl.shelf_id.cl_id) : nullptr;
                    if (cl && cl->state != Kiv_Changelist_State::SHELVED) {
                        wcl.comment.clear();
                        wcl.shelf_id = {0, 0};
                    }
                }
                kiv_client_set_current_cl_id(c, get->shelf_id.cl_id);
                kiv_workspace_update_assets(&c->ws, false);
                kiv_client_plugin_notification_workspace_info(c);
                if (!get->assets.empty())
                    log_info("Processed %/% assets (%)", get->assets.size(), get->assets.size(),
                             kiv_percentage_tprint(1.0f));
                log_info("Get % succeeded, Current changelist %. Time elapsed: %", kiv_cl_id_tprint(ws->current_cl_id),
                         kiv_cl_id_tprint(ws->current_cl_id), elapsed);
                break;
            }
            case Get_Type::UNSHELVE_CL: {
                Kiv_Workspace_Changelist *target = unshelve_target(c, project, get);
                target->shelf_id.cl_revision = get->shelf_id.cl_revision;
                kiv_workspace_rebuild_shelf_cache(&c->ws, target);
                if (!kiv_workspace_save_changelists(&c->ws)) log_error("Failed to save the workspace changelists");
                log_info("Unshelve % succeeded. Time elapsed: %", kiv_shelf_id_tprint(get->shelf_id), elapsed);
                break;
            }
            case Get_Type::GET_ASSETS:
                log_info("Get assets succeeded. Time elapsed: %", elapsed);
                want_reconcile = true;
                break;
            case Get_Type::GET_ASSETS_ONLY: log_info("Get assets succeeded. Time elapsed: %", elapsed); break;
            case Get_Type::MERGE_CL_FULL: log_info("Merge succeeded. Time elapsed: %", elapsed); break;
            case Get_Type::MERGE_CL_CHERRY_PICK:
                log_info("Merge (Cherry Picked) succeeded. Time elapsed: %", elapsed);
                break;
        }
    }
    kiv_client_get_settle_writes(c);
    drop_replacement(c);
    kiv_client_get_abandon_copies(c);
    kiv_changelist_get_free(get);
    if (want_reconcile) kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Type::FULL, false, nullptr);
    c->ws.state = Kiv_Client_State::IDLE;
}

}  // namespace

// ---- The copy stage -------------------------------------------------------------

void kiv_client_get_copy(Kiv_Client *c) {
    Kiv_Changelist_Get *get = &c->get;
    c->get_copy_waits = false;
    if (get->file_buffer.empty()) get->file_buffer.assign((size_t)GET_BLOCK_BUFFER_BYTES, 0);
    Kiv_Project *project = kiv_client_get_project(c);
    const s64 count = (s64)get->assets.size();
    const s64 ack_at_start = get->index_ack;
    if (get->type == Get_Type::GET_ASSETS_ONLY) get->index_sent = get->index_ack = count;
    Kiv_Workspace_Changelist *target =
        get->type == Get_Type::UNSHELVE_CL && get->index_ack < count ? unshelve_target(c, project, get) : nullptr;
    // Assets [index_ack, index_sent) are copies under way, one slot each in
    // c->get_copies; any other action runs only when none is.
    auto start_next_copy = [&]() {
        if (get->index_sent >= count || c->get_copies.size() >= GET_COPIES_IN_FLIGHT) return false;
        const Kiv_Get_Asset &next = get->assets[(size_t)get->index_sent];
        if (next.action != Action::COPY) return false;
        auto *slot = new Kiv_Get_Copy_Slot;
        Prepared prepared = prepare_copy(c, project, next.shelve_asset, slot);
        if (prepared == Prepared::LATER) {
            delete slot;
            return false;
        }
        if (prepared == Prepared::READY) {
            slot->queued = true;
            kiv_get_decoder_queue(decoder_of(c), slot->job.get());
        }
        if (prepared == Prepared::TAKEN) slot->queued = true;
        c->get_copies.push_back(slot);
        get->index_sent += 1;
        return true;
    };
    while (get->index_ack < count && project) {
        if (!kiv_has_time_left_in_tick()) break;
        const Kiv_Get_Asset ga = get->assets[(size_t)get->index_ack];
        bool ok = true;
        if (get->index_ack < get->index_sent) {
            Kiv_Get_Copy_Slot *slot = c->get_copies.front();
            if (slot->queued && !slot->job->done.load(std::memory_order_acquire)) {
                if (start_next_copy()) continue;
                c->get_copy_waits = true;
                return;  // a worker that finishes wakes the loop
            }
            c->get_copies.erase(c->get_copies.begin());
            if (file_is_open(slot->job->chunk)) file_close(&slot->job->chunk);
            drop_replacement(c);
            c->get_replacement = std::move(slot->replacement);
            c->get_place = std::move(slot->place);
            get->workspace_file = c->get_replacement.file;
            if (!slot->queued) {
                log_error("%", slot->failure);
                drop_replacement(c);
                ok = false;
            } else {
                ok = finish_copy(c, project, ga.shelve_asset, *slot->job, slot->manifest_size) == Step::DONE;
            }
            delete slot;
        } else if (ga.action == Action::COPY) {
            if (!start_next_copy()) {
                c->get_copy_waits = true;
                return;
            }
            continue;
        } else {
            drop_replacement(c);
            get->index_sent += 1;
            switch (ga.action) {
                case Action::CREATE: ok = do_create(c, project, ga.shelve_asset); break;
                case Action::DELETE: ok = do_delete(c, project, ga.shelve_asset); break;
                case Action::IGNORE:
                case Action::COPY: break;
            }
        }
        get->index_ack += 1;
        // A copy's own end said what its bytes are.
        if (!ok || ga.action == Action::IGNORE)
            kiv_ws_base_not_written(c->workspace, ga.shelve_asset.asset_id);
        else if (ga.action == Action::CREATE)
            rest_on_written(c, project, ga.shelve_asset, 0, 0, 0);
        else if (ga.action == Action::DELETE)
            rest_on_written(c, project, ga.shelve_asset, Kiv_Ws_Base_Flags::DELETED, 0, 0);
        if (!ok)
            get->num_file_errors += 1;
        else
            bookkeeping(c, project, get, ga, target);
    }
    if (!project && get->index_ack < count) {
        // Without its project nothing can be written: every asset fails.
        get->num_file_errors += count - get->index_ack;
        get->index_sent = get->index_ack = count;
    }
    if (get->index_ack < count) {
        f32 p0 = (f32)ack_at_start / (f32)count, p1 = (f32)get->index_ack / (f32)count;
        if ((s64)(p0 * 10) != (s64)(p1 * 10))
            log_info("Processed %/% assets (%)", get->index_ack, count, kiv_percentage_tprint(p1));
        return;
    }
    finish_get(c, project);
}

void kiv_client_get_settle_writes(Kiv_Client *c) {
    Kiv_Changelist_Get *get = &c->get;
    if (!get->writes_recorded) return;
    get->writes_recorded = false;
    Kiv_Workspace *ws = c->workspace;
    kiv_ws_bases_drop_writes(ws);  // what has not landed by now did not
    // The record says the files hold what was written only once they do on
    // the disk; a failed flush leaves the record as it was saved, to be
    // settled by the files' bytes next time.
    if (!kiv_workspace_flush_files(ws)) return;
    (void)kiv_ws_bases_save(ws);  // logged; memory holds the bases, the next save writes them
}

void kiv_client_get_abandon_copies(Kiv_Client *c) {
    for (Kiv_Get_Copy_Slot *slot : c->get_copies) {
        if (slot->queued) kiv_get_decoder_cancel(c->get_decoder, slot->job.get());
        if (file_is_open(slot->job->chunk)) file_close(&slot->job->chunk);
        replacement_file_abandon(&slot->replacement);
        delete slot;
    }
    c->get_copies.clear();
    c->get_copy_waits = false;
    if (Kiv_Get_Early_Copies *early = c->get_early) {
        while (!early->all.empty()) discard_early_copy(c, pop_early_copy(early));
        delete early;
        c->get_early = nullptr;
    }
}

void kiv_client_get_downloaded(Kiv_Client *c, const Kiv_Shelve_Asset &a, const Kiv_Changelist_Manifest_Entry &entry) {
    // A get into the chunks only never copies.
    if (c->get.type == Get_Type::GET_ASSETS_ONLY) return;
    if (!c->get_early) c->get_early = new Kiv_Get_Early_Copies;
    auto *e = new Kiv_Get_Early_Copy;
    e->asset = a;
    e->chunk = entry.chunk;
    e->offset = entry.offset;
    e->size = entry.size;
    c->get_early->all.push_back(e);
    c->get_early->counts[std::make_tuple(a.asset_id, a.cl_id, a.cl_revision)] += 1;
}

// ---- Decoding during the download -----------------------------------------------

namespace {

// The size of a committed revision's content, which the early decode needs
// room for; false for anything else (a shelf's change is left to the copy).
bool committed_size(Kiv_Client *c, Kiv_Project *project, const Kiv_Shelve_Asset &a, s64 *size) {
    Kiv_Changelist *cl = kiv_project_get_cl(project, a.cl_id);
    if (!cl || cl->state != Kiv_Changelist_State::COMMITTED || cl->committed_revision.revision != a.cl_revision)
        return false;
    Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(project, a.cl_id);
    Kiv_Branch *branch = entry ? kiv_client_get_loaded_branch(c, project, entry->branch_id) : nullptr;
    const Kiv_Asset *asset = branch ? kiv_asset_db_get(&branch->asset_db, a.asset_id) : nullptr;
    const Kiv_Asset_Revision *r = asset ? kiv_asset_revision_at(*asset, a.cl_id) : nullptr;
    if (!r || r->size <= 0) return false;
    *size = r->size;
    return true;
}

// Queues the early decode of e; false when it is left to the copy.
bool start_early_copy(Kiv_Client *c, Kiv_Project *project, Kiv_Get_Early_Copy *e, s64 running_bytes) {
    Kiv_Changelist_Get *get = &c->get;
    Kiv_Get_Early_Copies *early = c->get_early;
    if (!committed_size(c, project, e->asset, &e->decoded_size)) return false;
    std::string_view folder = early_folder_talloc(c);
    if (!early->folder_ready) {
        if (!kiv_create_directory_recursive(folder)) return false;
        // A get killed during its download left its temporaries here.
        s64 removed = remove_dead_replacement_leftovers(folder);
        if (removed > 0) log_debug("Removed % leftover(s) of an earlier get from %", removed, folder);
        early->folder_ready = true;
    }
    const s64 free = disk_free_bytes(folder);
    const s64 download_left = std::max<s64>(0, get->bytes_size - get->bytes_ack);
    if (free < 0 || free - download_left - running_bytes - e->decoded_size < EARLY_DECODE_SPARE_BYTES) return false;
    auto job = std::make_unique<Kiv_Get_Decode_Job>();
    std::string_view chunk_path =
        kiv_project_get_manifest_chunk_path_talloc(project, e->asset.cl_id, e->asset.cl_revision, e->chunk);
    if (!file_open(&job->chunk, kiv_os_path_talloc(chunk_path), File_Mode::READ)) return false;
    if (e->offset < 0 || !file_seek(job->chunk, e->offset) ||
        !own_temporary_open(folder, tprint("%", e->asset.asset_id), 0666, &job->out, &e->temporary)) {
        file_close(&job->chunk);
        return false;
    }
    job->stored_size = e->size;
    job->keyword = c->ws.no_commit_keyword;
    e->job = std::move(job);
    kiv_get_decoder_queue(decoder_of(c), e->job.get());
    return true;
}

}  // namespace

void kiv_client_get_decode_ahead(Kiv_Client *c) {
    Kiv_Get_Early_Copies *early = c->get_early;
    Kiv_Project *project = kiv_client_get_project(c);
    if (!early || !project) return;
    s64 running_bytes = 0;
    for (size_t i = 0; i < early->open.size();) {
        Kiv_Get_Early_Copy *e = early->open[i];
        if (!e->job->done.load(std::memory_order_acquire)) {
            running_bytes += e->decoded_size;
            i++;
            continue;
        }
        // A finished one keeps no descriptors until the copy: a big get has thousands.
        if (file_is_open(e->job->chunk)) file_close(&e->job->chunk);
        if (file_is_open(e->job->out)) file_close(&e->job->out);
        early->open.erase(early->open.begin() + (s64)i);
    }
    while (early->queued < early->all.size() && early->open.size() < EARLY_DECODES_IN_FLIGHT) {
        Kiv_Get_Early_Copy *e = early->all[early->queued];
        if (!start_early_copy(c, project, e, running_bytes)) {
            // Left to the copy, which decodes it beside its place.
            early->all.erase(early->all.begin() + (s64)early->queued);
            uncount_early_copy(early, e->asset);
            delete e;
            continue;
        }
        early->queued += 1;
        early->open.push_back(e);
        running_bytes += e->decoded_size;
    }
}
