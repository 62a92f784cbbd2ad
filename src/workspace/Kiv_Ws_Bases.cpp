// Sections: the file - an earlier version's workspace - bases and writes under way - the user's work - out of
// date - commits.
#include "workspace/Kiv_Ws_Bases.h"

#include <algorithm>

#include "Platform/Platform_File.h"
#include "Platform/Platform_Save_Writer.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Chunk.h"
#include "repo/Kiv_Manifest_Db.h"
#include "repo/Kiv_Repo_Files.h"
#include "util/Kiv_File_System.h"
#include "workspace/Kiv_Ws_Db_Read.h"
#include "workspace/Kiv_Ws_File_Tree.h"
#include "workspace/Kiv_Ws_Ignored_Tracked.h"

using Status = Kiv_Workspace_File_Status;
namespace Flags = Kiv_Ws_Base_Flags;

static constexpr std::string_view BASES_FILE = "file_bases.db";
static constexpr std::string_view UNREADABLE_SUFFIX = ".unreadable";

// Every change to the two tables has to be counted here. has_changes lets the next save write, and
// version is part of the key by which kiv_ws_out_of_date_kept knows its answer is stale.
static void changed(Kiv_Ws_Bases *b) {
    b->has_changes = true;
    b->version++;
}

// ---- The file ---------------------------------------------------------------------

static std::string bases_path(std::string_view workspace_path, u32 project_id) {
    // Without a project there is no path, and kiv_ws_bases_save takes an empty path as nothing to
    // write.
    if (project_id == 0) return {};
    return sprint("%0%0%/%", workspace_path, KIV_WORKSPACE_FOLDER, project_id, BASES_FILE);
}

std::string kiv_ws_bases_path(const Kiv_Workspace *ws) { return bases_path(ws->path, ws->project_id); }

void kiv_ws_bases_load(Kiv_Workspace *ws) {
    Kiv_Ws_Bases &b = ws->bases;
    // Starts from an empty record, so that each early return below leaves nothing behind of the
    // project loaded before.
    b = Kiv_Ws_Bases{};
    if (ws->project_id == 0) return;
    // Set before the read, because kiv_ws_bases_build_if_needed refuses to build a record whose
    // project is not the workspace's.
    b.project_id = ws->project_id;
    const std::string path = kiv_ws_bases_path(ws);
    Kiv_Ws_Bases_Save saved;
    const Dv_Load_Result read = kiv_load_dv_binary(path, &saved);
    if (read == Dv_Load_Result::MISSING) {
        b.needs_building = true;
        return;
    }
    // An upgraded file is as good as a loaded one. One of another project is not, however well it
    // reads: its asset ids would name other files here.
    if ((read != Dv_Load_Result::LOADED && read != Dv_Load_Result::UPGRADED) || saved.project_id != ws->project_id) {
        // Made again from the workspace's changelist: close to what it held,
        // and the file stays for whoever wants to look at it.
        const std::string aside = path + std::string(UNREADABLE_SUFFIX);
        log_error("Failed to load %, keeping it as % and recording the files' revisions again from changelist %", path,
                  aside, ws->current_cl_id);
        (void)move_file(path, aside, true);  // a failure leaves it in place, to be set aside again
        b.needs_building = true;
        return;
    }
    b.bases.reserve(saved.bases.size());
    // Asset ids start at 1, so an entry with 0 names nothing and is skipped. Should an id come
    // twice, the later entry wins.
    for (const Kiv_Ws_File_Base &base : saved.bases)
        if (base.asset_id != 0) b.bases[base.asset_id] = base;
    for (const Kiv_Ws_File_Base &base : saved.writing)
        if (base.asset_id != 0) {
            b.writing[base.asset_id] = base;
            // writing loses its entries as they are settled. This list keeps the ids for as long
            // as the record is loaded, for the search for leftover temporaries at the end of this
            // file.
            b.written_at_open.push_back(base.asset_id);
        }
}

bool kiv_ws_bases_save(Kiv_Workspace *ws) {
    Kiv_Ws_Bases &b = ws->bases;
    const std::string path = kiv_ws_bases_path(ws);
    // A record that still needs building is incomplete. Once on disk, the next load would find the
    // file and take it for the whole truth, so the build would never run.
    if (!b.has_changes || path.empty() || b.needs_building) return true;
    // Sorted by asset id so that the same content gives the same file, whatever order the table
    // iterates in.
    auto sorted = [](const Kiv_Ws_Base_Table &table) {
        Array<Kiv_Ws_File_Base> records;
        records.reserve(table.size());
        for (const auto &[asset_id, base] : table) records.push_back(base);
        std::sort(records.begin(), records.end(),
                  [](const Kiv_Ws_File_Base &x, const Kiv_Ws_File_Base &y) { return x.asset_id < y.asset_id; });
        return records;
    };
    Kiv_Ws_Bases_Save saved;
    saved.project_id = ws->project_id;
    saved.bases = sorted(b.bases);
    saved.writing = sorted(b.writing);
    (void)make_directory_recursive(path.substr(0, path.rfind('/') + 1));  // the save says it when it is missing
    if (!kiv_repo_save_binary(path, saved)) return false;
    // Cleared only after the save was accepted: after a failure the changes still count and the
    // next call tries again.
    b.has_changes = false;
    return true;
}

bool kiv_ws_bases_save_durably(Kiv_Workspace *ws) {
    if (!kiv_ws_bases_save(ws)) return false;
    if (!save_writer_running()) return true;  // a save is whole when it returns
    // Asked after the save above, so the number covers it. It also covers an earlier save of this
    // record that may still be queued when this call had nothing new to write. With 12 issued, a
    // flushed count of 12 or more after the wait is success, and 11 is a failure.
    const u64 mine = save_writer_issued();
    save_writer_go();
    save_writer_wait_all();
    if (save_writer_flushed() >= mine) return true;
    log_error("Failed to save %", kiv_ws_bases_path(ws));
    return false;
}

// Goes by ws->project_id as it is at the call. The branch switch therefore calls it twice: before
// moving, for the old project's file, and after moving, for a stale file in the new project's
// folder.
void kiv_ws_bases_leave_project(Kiv_Workspace *ws) {
    if (ws->project_id != 0) (void)delete_file(kiv_ws_bases_path(ws));  // may not exist
    ws->bases = Kiv_Ws_Bases{};
}

// ---- An earlier version's workspace -------------------------------------------------

// What an earlier version recorded in the branch folder of the files a switch
// left (and a get that did not end well wrote): their bytes, not their revision.
// clang-format off
DV_RECORD(Kiv_Switched_File,
    (u32, asset_id, "dv"),
    (s64, size, "dv"),
    (u64, checksum, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Switched_File, 24, (asset_id, 0), (size, 8), (checksum, 16))
static constexpr std::string_view SWITCHED_FILE = "switched.db";

// asset_cl_ids answers only for the changelists it was built with. After the workspace moves or
// commits, the list is stale until it is rebuilt, and a 0 or an older id in it proves nothing.
static bool asset_list_current(const Kiv_Workspace *ws) {
    const Kiv_Workspace_Assets &a = ws->assets;
    return a.built_with_current_cl_id == ws->current_cl_id && a.built_with_committed_cl_ids == ws->committed_cl_ids;
}

void kiv_ws_bases_build_if_needed(Kiv_Ws_Client *client) {
    Kiv_Workspace *ws = client->workspace;
    Kiv_Ws_Bases &b = ws->bases;
    if (!b.needs_building || b.project_id != ws->project_id) return;
    Kiv_Project *project = kiv_ws_client_project(client);
    Kiv_Branch *branch = kiv_ws_client_branch(client, project);
    // needs_building stays set on this return, so a later call tries again once the branch and its
    // asset list are there.
    if (!branch || branch->load_state != Kiv_Branch_Load_State::LOADED || !asset_list_current(ws)) return;
    const Array<u32> &held = ws->assets.asset_cl_ids;
    for (size_t i = 0; i < held.size(); i++) {
        if (held[i] == 0) continue;
        // The list is indexed by asset id less one: held[4] == 120 means asset 5 at changelist
        // 120.
        const u32 asset_id = (u32)i + 1;
        const Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, asset_id);
        const Kiv_Asset_Revision *r = asset ? kiv_asset_revision_at_cl(*asset, held[i]) : nullptr;
        // When the revision is a deletion the workspace has no bytes of the asset, so it gets no
        // base, the same as after a deletion that landed.
        if (!r || r->change_type == Kiv_Asset_Change_Type::DEL) continue;
        b.bases[asset_id] =
            kiv_ws_base_of_revision(asset_id, *r, kiv_ws_asset_path_norm(project, asset_id).ends_with('/'));
    }
    const std::string switched = sprint("%0%", ws->branch_path, SWITCHED_FILE);
    Array<Kiv_Switched_File> left;
    u32 data_version = 0;
    if (!ws->branch_path.empty())
        (void)kiv_ws_db_read(switched, &left, &data_version);  // an unreadable one is logged and ignored
    for (const Kiv_Switched_File &f : left) {
        if (f.asset_id == 0) continue;
        const bool folder = kiv_ws_asset_path_norm(project, f.asset_id).ends_with('/');
        // Replaces what the loop above assumed for this asset. The recorded size and checksum
        // still let holds_bytes tell an edited file from an untouched one, though the revision is
        // unknown.
        b.bases[f.asset_id] = {f.asset_id, folder ? Flags::FOLDER : 0u, {KIV_BASE_UNKNOWN_CL, 0}, f.size, f.checksum};
    }
    // Must come before the save below, which writes nothing while this is set.
    b.needs_building = false;
    changed(&b);
    if (!b.bases.empty())
        log_debug(
            "Recorded the revision of % file(s) from changelist % (the workspace was last used by an earlier "
            "version)",
            b.bases.size(), ws->current_cl_id);
    if (!kiv_ws_bases_save(ws)) return;  // logged; switched.db stays for the next try
    if (!left.empty() || file_exists(switched)) (void)delete_file(switched);
}

// ---- Bases and writes under way ---------------------------------------------------

const Kiv_Ws_File_Base *kiv_ws_base(const Kiv_Workspace *ws, u32 asset_id) {
    // The pointer leads into the table: look it up again after a set, a drop or a settled write
    // instead of keeping it.
    auto it = ws->bases.bases.find(asset_id);
    return it == ws->bases.bases.end() ? nullptr : &it->second;
}

Kiv_Ws_File_Base kiv_ws_base_of_revision(u32 asset_id, const Kiv_Asset_Revision &r, bool folder) {
    Kiv_Ws_File_Base base;
    base.asset_id = asset_id;
    base.flags = (folder ? Flags::FOLDER : 0u) | (r.change_type == Kiv_Asset_Change_Type::DEL ? Flags::DELETED : 0u);
    base.revision = {r.cl_id, r.cl_revision};
    // A folder or a deletion has no content to compare, so size and checksum keep their defaults.
    if (!folder && r.change_type != Kiv_Asset_Change_Type::DEL) {
        base.size = r.size;
        // An empty file gets checksum 0 whatever its revision records, the same value
        // kiv_ws_read_content gives for one.
        base.checksum = r.size > 0 ? r.checksum : 0;
    }
    return base;
}

void kiv_ws_base_set(Kiv_Workspace *ws, const Kiv_Ws_File_Base &base) {
    if (base.asset_id == 0) return;
    auto [it, made] = ws->bases.bases.try_emplace(base.asset_id);
    // Setting an equal base again is no change: it causes no save and no new out-of-date list. A
    // fresh entry counts as a change in any case.
    if (!made && it->second == base) return;
    it->second = base;
    changed(&ws->bases);
}

void kiv_ws_base_drop(Kiv_Workspace *ws, u32 asset_id) {
    if (ws->bases.bases.erase(asset_id) > 0) changed(&ws->bases);
}

void kiv_ws_base_will_write(Kiv_Workspace *ws, const Kiv_Ws_File_Base &base) {
    if (base.asset_id == 0) return;
    // One write per asset: a second one replaces the first. The table of bases is left alone until
    // the write lands, so a write cut short still has the old base to fall back on.
    ws->bases.writing[base.asset_id] = base;
    changed(&ws->bases);
}

// Takes the write recorded for an asset out of the record, when there is one.
static bool take_write(Kiv_Ws_Bases *b, u32 asset_id, Kiv_Ws_File_Base *write) {
    auto it = b->writing.find(asset_id);
    if (it == b->writing.end()) return false;
    *write = it->second;
    // The record ends here whatever became of the write. The caller holds the only copy and has to
    // decide from it whether the base changes.
    b->writing.erase(it);
    changed(b);
    return true;
}

void kiv_ws_base_written(Kiv_Workspace *ws, u32 asset_id) {
    // A copy, because the entry is erased before kiv_ws_base_wrote reads it.
    Kiv_Ws_File_Base landed;
    if (take_write(&ws->bases, asset_id, &landed)) kiv_ws_base_wrote(ws, landed);
}

void kiv_ws_base_not_written(Kiv_Workspace *ws, u32 asset_id) {
    if (ws->bases.writing.erase(asset_id) > 0) changed(&ws->bases);
}

void kiv_ws_base_wrote(Kiv_Workspace *ws, const Kiv_Ws_File_Base &base) {
    kiv_ws_base_not_written(ws, base.asset_id);
    if (base.flags & Flags::DELETED)
        kiv_ws_base_drop(ws, base.asset_id);
    else
        kiv_ws_base_set(ws, base);
}

void kiv_ws_base_will_delete_below(Kiv_Workspace *ws, const Kiv_Workspace_File *folder) {
    // Walks the tree's nodes, so it has to run while they still stand, before the deletion. The
    // folder's own write is left to the caller. An untracked child is passed over together with
    // everything below it.
    for (Flat_Array_Locator id : folder->children) {
        const Kiv_Workspace_File *child = kiv_ws_file_get(ws, id);
        if (!child || child->asset_id == 0) continue;
        if (const Kiv_Ws_File_Base *base = kiv_ws_base(ws, child->asset_id)) {
            // Keeps the revision and content of the old base and only adds the flag. A tracked
            // child without a base gets no write, but a folder without one is still walked.
            Kiv_Ws_File_Base gone = *base;
            gone.flags |= Flags::DELETED;
            kiv_ws_base_will_write(ws, gone);
        }
        if (child->is_directory) kiv_ws_base_will_delete_below(ws, child);
    }
}

void kiv_ws_base_deleted_below(Kiv_Workspace *ws, const Kiv_Workspace_File *folder) {
    for (Flat_Array_Locator id : folder->children) {
        const Kiv_Workspace_File *child = kiv_ws_file_get(ws, id);
        if (!child || child->asset_id == 0) continue;
        kiv_ws_base_not_written(ws, child->asset_id);
        // A folder's deletion can stop halfway. A file still on the disk keeps its old base, and
        // only those really gone lose theirs.
        if (!file_exists(kiv_os_path_talloc(kiv_workspace_get_path_talloc(ws, child->relative_path))))
            kiv_ws_base_drop(ws, child->asset_id);
        if (child->is_directory) kiv_ws_base_deleted_below(ws, child);
    }
}

void kiv_ws_bases_drop_writes(Kiv_Workspace *ws) {
    if (ws->bases.writing.empty()) return;
    // The bases stay as they are: a write that landed has already changed its base, and one that
    // did not must not.
    ws->bases.writing.clear();
    changed(&ws->bases);
}

// ---- The user's work --------------------------------------------------------------

static bool holds_bytes(const Kiv_Ws_File_Base &base, bool is_directory, s64 size, u64 checksum) {
    // For a folder only the kind counts. A file where the base is a folder, or the reverse, never
    // matches.
    if (base.flags & Flags::FOLDER) return is_directory;
    if (is_directory) return false;
    // Checksums are compared only when the sizes agree and there are bytes: 118 bytes against a
    // base of 120 differ at once, and two empty files match whatever their checksums say.
    return size == base.size && (size < 1 || checksum == base.checksum);
}

// A write recorded for a file that is there: it landed when the file holds
// what it wrote; otherwise the file keeps the base it had.
static void settle_write_over(Kiv_Workspace *ws, u32 asset_id, bool is_directory, s64 size, u64 checksum) {
    Kiv_Ws_Bases &b = ws->bases;
    Kiv_Ws_File_Base w;
    // Example: the base is of changelist 10 and a write of 14 was cut short. If the file holds the
    // bytes of 14, its base becomes 14. If it holds anything else the base stays 10, and the
    // status then compares the file with that.
    if (!take_write(&b, asset_id, &w)) return;
    // The table is changed directly, here and below, because take_write has already counted the
    // change.
    if (!(w.flags & Flags::DELETED) && holds_bytes(w, is_directory, size, checksum)) b.bases[asset_id] = w;
    // An entry of the other kind there (a folder where the file went, made
    // by the same get) means the deletion landed.
    const bool other_kind = ((w.flags & Flags::FOLDER) != 0) != is_directory;
    if ((w.flags & Flags::DELETED) && other_kind) b.bases.erase(asset_id);
}

Status kiv_ws_file_base_status(Kiv_Workspace *ws, const Kiv_Workspace_File *file) {
    if (file->asset_id == 0) return Status::ADD;
    // Settled before the base is looked up, since settling can replace or remove it. Outside of a
    // cut write the table is empty and each file is spared the lookup.
    if (!ws->bases.writing.empty())
        settle_write_over(ws, file->asset_id, file->is_directory, file->fs_data.size, file->fs_data.checksum);
    const Kiv_Ws_File_Base *base = kiv_ws_base(ws, file->asset_id);
    if (!base || (base->flags & Flags::DELETED)) return Status::ADD;
    return holds_bytes(*base, file->is_directory, file->fs_data.size, file->fs_data.checksum) ? Status::NONE
                                                                                              : Status::MOD;
}

bool kiv_ws_missing_file_is_deleted(Kiv_Workspace *ws, u32 asset_id) {
    Kiv_Ws_Bases &b = ws->bases;
    Kiv_Ws_File_Base w;
    // The write is taken whatever its kind, and only a deletion removes the base. A first write of
    // a new file that never landed leaves no base, so the answer is false: the user deleted
    // nothing.
    if (take_write(&b, asset_id, &w) && (w.flags & Flags::DELETED)) b.bases.erase(asset_id);
    const Kiv_Ws_File_Base *base = kiv_ws_base(ws, asset_id);
    return base && !(base->flags & Flags::DELETED);
}

bool kiv_ws_read_content(std::string_view os_path, bool *is_directory, s64 *size, u64 *checksum) {
    File_Info info;
    if (!get_file_info(os_path, &info, false)) return false;
    *is_directory = info.is_directory;
    *size = 0;
    *checksum = 0;
    if (info.is_directory) return true;
    File f;
    if (!file_open(&f, os_path, File_Mode::READ)) {
        *size = info.size;
        *checksum = ~0ull;  // unreadable: never taken for anyone's bytes
        return true;
    }
    XXH64_state_t hash;
    // The seed has to be the one the revisions' checksums were made with, or every untouched file
    // with bytes would read as modified.
    XXH64_reset(&hash, KIV_CONTENT_CHECKSUM_SEED);
    Array<u8> buffer(1 << 20);
    // The size given is the count of bytes hashed, not the one from the file info, so size and
    // checksum describe the same bytes even when the file grows meanwhile.
    s64 total = 0;
    for (s64 got; (got = file_read(f, buffer.data(), (s64)buffer.size())) > 0; total += got)
        XXH64_update(&hash, buffer.data(), (size_t)got);
    file_close(&f);
    *size = total;
    *checksum = total == 0 ? 0 : XXH64_digest(&hash);
    return true;
}

void kiv_ws_bases_settle_writes(Kiv_Ws_Client *client) {
    Kiv_Workspace *ws = client->workspace;
    if (ws->bases.writing.empty()) return;
    Kiv_Project *project = kiv_ws_client_project(client);
    Kiv_Branch *branch = kiv_ws_client_branch(client, project);
    Array<u32> ids;
    // The ids are copied first, because settling erases entries from the table being walked.
    for (const auto &[asset_id, w] : ws->bases.writing) ids.push_back(asset_id);
    for (u32 asset_id : ids) {
        // A file the tree holds is settled when its content is known.
        if (project && kiv_workspace_get_with_asset_id(ws, project, asset_id)) continue;
        std::string path;
        bool is_directory = false;
        s64 size = 0;
        u64 checksum = 0;
        // An asset whose path cannot be told is handled like a file that is missing: a recorded
        // deletion counts as landed, any other write is dropped.
        const bool named = project && branch && kiv_ws_asset_true_path(project, branch, asset_id, &path);
        // No scan walks where an ignore rule hides the file: the temporary a
        // cut write left beside it goes now, while the record still says
        // whose it is; once the rule goes it would read as the user's file.
        if (named) (void)kiv_ws_remove_recorded_leftovers(ws, asset_id, ws->path + path);
        if (named && kiv_ws_read_content(ws->path + path, &is_directory, &size, &checksum))
            settle_write_over(ws, asset_id, is_directory, size, checksum);
        else
            (void)kiv_ws_missing_file_is_deleted(ws, asset_id);
    }
}

// ---- Out of date ------------------------------------------------------------------

u32 kiv_ws_expected_cl(const Kiv_Workspace *ws, u32 asset_id) {
    const Array<u32> &held = ws->assets.asset_cl_ids;
    // Id 0 and ids past the end give 0: with three entries, asset 3 reads the last one and asset 4
    // gives 0.
    return asset_id >= 1 && asset_id <= held.size() ? held[asset_id - 1] : 0;
}

static u32 base_cl(const Kiv_Ws_File_Base *base) {
    // No base and a deleted one both give 0, the value kiv_ws_expected_cl has for an asset the
    // branch does not hold, so the two compare directly. Base 10 with 14 expected is out of date,
    // as is base 10 with 0 expected, while 0 with 0 is not.
    return !base || (base->flags & Flags::DELETED) ? 0 : base->revision.cl_id;
}

bool kiv_ws_base_out_of_date(const Kiv_Workspace *ws, u32 asset_id) {
    // Without the list of what the branch holds nothing can be told.
    if (!asset_list_current(ws)) return false;
    return base_cl(kiv_ws_base(ws, asset_id)) != kiv_ws_expected_cl(ws, asset_id);
}

bool kiv_ws_gone_by(const Kiv_Workspace *ws, u32 asset_id, u32 cl_id) {
    // With the workspace at 20 and nothing held of the asset, it is gone by 18 but not by 25,
    // which the workspace has not reached. A stale list gives false.
    return asset_list_current(ws) && ws->current_cl_id >= cl_id && kiv_ws_expected_cl(ws, asset_id) == 0;
}

Kiv_Ws_Out_Of_Date kiv_ws_out_of_date(Kiv_Ws_Client *client, size_t names_max) {
    Kiv_Ws_Out_Of_Date o;
    Kiv_Workspace *ws = client->workspace;
    Kiv_Project *project = kiv_ws_client_project(client);
    if (!project || !kiv_ws_client_branch(client, project) || !asset_list_current(ws)) return o;
    Array<std::pair<std::string_view, bool>> found;  // path, changed
    auto look = [&](u32 asset_id) {
        std::string_view path = kiv_ws_asset_path_norm(project, asset_id);
        // A folder holds nothing of its own: its files tell.
        if (path.empty() || path.ends_with('/')) return;
        // Another asset, or an untracked file, may stand at the path now. It is not this asset's
        // file, so the asset counts as missing.
        const Kiv_Workspace_File *file = kiv_workspace_get_with_relative_path_norm(ws, path);
        if (file && file->asset_id != asset_id) file = nullptr;
        // Gone, and not of the branch: nothing for a get to bring or remove.
        if (!file && kiv_ws_expected_cl(ws, asset_id) == 0) return;
        // Relies on the status the last reconcile gave the file, which is why reconciles_finished
        // is part of the key in kiv_ws_out_of_date_kept.
        const bool changed = file && file->transient_data.status != Status::NONE;
        found.push_back({file ? file->relative_path : path, changed});
    };
    // The first pass takes assets that have a base, the second those the branch holds without one,
    // so no asset is looked at twice.
    for (const auto &[asset_id, base] : ws->bases.bases)
        if (base_cl(&base) != kiv_ws_expected_cl(ws, asset_id)) look(asset_id);
    const Array<u32> &held = ws->assets.asset_cl_ids;
    for (size_t i = 0; i < held.size(); i++)
        if (held[i] != 0 && !kiv_ws_base(ws, (u32)i + 1)) look((u32)i + 1);
    // Sorted by path so that the names kept under names_max are the same ones each time. The
    // entries are views, copied into strings only for the result.
    std::sort(found.begin(), found.end());
    for (const auto &[path, changed] : found) {
        s64 &count = changed ? o.changed : o.replaced;
        Array<std::string> &names = changed ? o.changed_names : o.replaced_names;
        // Every file is counted, also those past names_max: 30 files with room for 10 names give a
        // count of 30 and 10 names.
        count++;
        if (names.size() < names_max) names.push_back(std::string(path));
    }
    return o;
}

const Kiv_Ws_Out_Of_Date &kiv_ws_out_of_date_kept(Kiv_Ws_Client *client, size_t names_max) {
    Kiv_Ws_Bases &b = client->workspace->bases;
    // Each part stands for one input of the answer: the bases, the branch's list, the files'
    // statuses and the number of names asked for.
    const u64 key[4] = {b.version, client->workspace->assets.version, client->reconciles_finished, names_max};
    if (!std::equal(key, key + 4, b.out_of_date_key)) {
        b.out_of_date = kiv_ws_out_of_date(client, names_max);
        std::copy(key, key + 4, b.out_of_date_key);
        // A list that is not made yet tells nothing: asked again next time.
        if (!asset_list_current(client->workspace)) b.out_of_date_key[0] = ~0ull;
    }
    return b.out_of_date;
}

static void add_names(std::string *text, const Array<std::string> &names, s64 count) {
    for (const std::string &name : names) *text += sprint("   %\n", name);
    // The remainder the names leave out: a count of 30 with 10 names ends in "+20".
    if (count > (s64)names.size()) *text += sprint("   +%\n", count - (s64)names.size());
}

std::string kiv_ws_out_of_date_note(const Kiv_Ws_Out_Of_Date &o) {
    std::string text;
    if (o.replaced > 0) {
        text += sprint("% file(s) hold another revision than the workspace's changelist, which a get replaces:\n",
                       o.replaced);
        add_names(&text, o.replaced_names, o.replaced);
    }
    if (o.changed > 0) {
        text += sprint(
            "% changed file(s) rest on another revision than the workspace's changelist and cannot be committed "
            "before a get keeps them with a conflict:\n",
            o.changed);
        add_names(&text, o.changed_names, o.changed);
    }
    return text;
}

// ---- Commits ----------------------------------------------------------------------

Kiv_Ws_Commit_Check kiv_ws_commit_check(const Kiv_Workspace *ws, Kiv_Branch *branch, const Kiv_Workspace_File *file) {
    if (!file || file->asset_id == 0 || !branch) return Kiv_Ws_Commit_Check::OK;
    const Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, file->asset_id);
    // The newest revision on the branch, which may lie past the changelist the workspace is at.
    const Kiv_Asset_Revision *head = asset && !asset->revisions.empty() ? &asset->revisions.back() : nullptr;
    const bool head_holds = head && head->change_type != Kiv_Asset_Change_Type::DEL;
    // A folder holds no bytes to commit over a teammate's: one the head has
    // (two users made it, or its base is another branch's) rests on it.
    if (file->is_directory && head_holds && file->transient_data.status != Status::DEL) return Kiv_Ws_Commit_Check::OK;
    // Without a base, or with a deleted one, the file is new to the workspace and passes only
    // where the head holds nothing. With a base, the head must be of exactly that changelist; a
    // head that is a deletion fails.
    const Kiv_Ws_File_Base *base = kiv_ws_base(ws, file->asset_id);
    const bool ok =
        !base || (base->flags & Flags::DELETED) ? !head_holds : head_holds && head->cl_id == base->revision.cl_id;
    if (ok) return Kiv_Ws_Commit_Check::OK;
    // With the head at 14 and the base at 10, a workspace whose changelist expects 10 is merely
    // behind: NEWER_REVISION. If it expects 14, the base itself is wrong for it: OTHER_BYTES. A
    // stale asset list also gives NEWER_REVISION, as nothing is out of date then.
    return kiv_ws_base_out_of_date(ws, file->asset_id) ? Kiv_Ws_Commit_Check::OTHER_BYTES
                                                       : Kiv_Ws_Commit_Check::NEWER_REVISION;
}

// ---- Temporaries of writes --------------------------------------------------------

static std::string_view folder_of(std::string_view path) {
    size_t slash = path.rfind('/');
    // Keeps the slash, so the name is what follows at folder.size(): "a/b.txt" gives "a/", and
    // "b.txt" gives an empty folder.
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
}

bool kiv_ws_is_recorded_temporary(Kiv_Ws_Client *client, std::string_view path_norm) {
    std::string_view folder = folder_of(path_norm);
    std::string_view name = path_norm.substr(folder.size());
    // The name alone rules out ordinary files before the recorded writes are walked.
    if (!is_replacement_temporary(name)) return false;
    if (is_own_replacement_temporary(name)) return true;
    const Kiv_Project *project = kiv_ws_client_project(client);
    if (!project) return false;
    // Goes by the writes recorded at opening, not by those under way, since a scan may have
    // settled them while their temporaries are still there.
    for (u32 asset_id : client->workspace->bases.written_at_open) {
        std::string_view written = kiv_ws_asset_path_norm(project, asset_id);
        if (folder_of(written) == folder && is_replacement_temporary_of(name, written.substr(folder.size())))
            return true;
    }
    return false;
}

s64 kiv_ws_remove_recorded_leftovers(Kiv_Workspace *ws, u32 asset_id, std::string_view os_path) {
    const Array<u32> &recorded = ws->bases.written_at_open;
    // Without a recorded write, a file of such a name beside this one may be the user's, so
    // nothing is touched.
    if (std::find(recorded.begin(), recorded.end(), asset_id) == recorded.end()) return 0;
    std::string_view folder = folder_of(os_path);
    std::string_view name = os_path.substr(folder.size());
    Array<Directory_Entry> entries;
    // The path has to use forward slashes. Without one there is no folder to list and nothing is
    // removed.
    if (folder.empty() || !list_directory(folder, &entries)) return 0;
    s64 removed = 0;
    for (const Directory_Entry &e : entries) {
        // A temporary whose process still runs may be a write under way and stays, as do folders
        // and symbolic links.
        if (e.is_directory || e.is_symlink || !is_replacement_temporary_of(e.name, name) ||
            !is_dead_replacement_temporary(e.name))
            continue;
        // Only deletions that succeeded are counted.
        removed += delete_file(std::string(folder) + e.name);
    }
    return removed;
}
