/*
 * Keeps manifest.db in step with the manifest cache and uses its rows to delete expired revision
 * folders, and separately works out which assets a branch holds at a changelist. Cache changes set
 * manifests_dirty, and the save that takes only the project turns the cache into rows and clears
 * the flag. Expiry works on rows read from the file instead, and writes the survivors back through
 * the overload that takes rows. The listing loads the changelist's branch and picks one revision
 * per asset.
 */
#include "repo/Kiv_Manifest_Db.h"

#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Repo_Files.h"
#include "repo/Kiv_Repo_Paths.h"
#include "repo/Kiv_Revision.h"

bool kiv_project_save_manifest_db(const Kiv_Project *project, std::span<const Kiv_Manifest_Db_Entry> entries) {
    std::string path = kiv_manifest_db_path(project->path);
    Array<Kiv_Manifest_Db_Entry> rows(entries.begin(), entries.end());
    if (!kiv_repo_save_text(path, rows, "manifests")) return false;
    return true;
}

bool kiv_project_save_manifest_db(Kiv_Project *project) {
    Kiv_Changelist_Db *db = &project->cl_db;
    if (!db->manifests_dirty) return true;
    Array<Kiv_Manifest_Db_Entry> rows;
    rows.reserve(db->manifests.size());
    for (const auto &[shelf, m] : db->manifests) {
        Kiv_Manifest_Db_Entry row{};
        row.shelf_id = shelf;
        row.time_expires = m.time_expires;
        rows.push_back(row);
    }
    // The flag is cleared only after a successful write, so a failed save is tried again by the
    // next call.
    if (!kiv_project_save_manifest_db(project, rows)) return false;
    db->manifests_dirty = false;
    return true;
}

bool kiv_project_load_manifest_db(Kiv_Project *project, Array<Kiv_Manifest_Db_Entry> *entries) {
    std::string path = kiv_manifest_db_path(project->path);
    Kiv_Dv_File file = kiv_read_dv(path);
    if (!file.read) {
        if (file.missing) return true;
        log_error("Failed to load manifest db entries");
        return false;
    }
    if (file.data_version >= 9) {
        Array<Kiv_Manifest_Db_Entry> rows;
        if (!kiv_repo_read_text(file, &rows)) {
            log_error("Failed to load manifest db entries");
            return false;
        }
        // Appended only once the whole file has been read, so a failure leaves the caller's rows
        // untouched.
        entries->insert(entries->end(), rows.begin(), rows.end());
        return true;
    }
    // Without the flag the save below would return early and leave the old file in place. The old
    // rows are not handed to the caller, so entries gains nothing on this path.
    project->cl_db.manifests_dirty = true;
    kiv_log_file_upgrade(path, file.data_version);
    return kiv_project_save_manifest_db(project);
}

s64 kiv_project_expire_cached_revisions(Kiv_Project *project, Dideri_Time now) {
    Array<Kiv_Manifest_Db_Entry> rows;
    if (!kiv_project_load_manifest_db(project, &rows)) return 0;
    s64 dropped = 0;
    for (size_t i = 0; i < rows.size();) {
        if (rows[i].time_expires > now) {
            ++i;
            continue;
        }
        std::string_view folder =
            kiv_project_get_cl_revision_path_talloc(project, rows[i].shelf_id.cl_id, rows[i].shelf_id.cl_revision, "");
        if (is_directory(folder)) delete_directory_recursive(folder);
        // The last row fills the gap and i stays put, so the moved row is examined next. With rows
        // A, B, C and A expired, the list becomes C, B and C is tested at index 0. Row order is
        // not kept.
        rows[i] = rows.back();
        rows.pop_back();
        ++dropped;
    }
    // best effort: logged; the expired entries are dropped again on the next load
    if (dropped > 0) (void)kiv_project_save_manifest_db(project, rows);
    return dropped;
}

Kiv_Branch *kiv_project_get_cl_assets_branch(Kiv_Project *project, u32 cl_id) {
    // Changelist ids start at 1 and sit at position id - 1, so 0 has to be refused before the
    // subtraction.
    if (cl_id == 0 || cl_id > project->cl_db.cl_entries.size()) return nullptr;
    u32 branch_id = project->cl_db.cl_entries[cl_id - 1].branch_id;
    Kiv_Branch *branch = kiv_project_get_branch_by_id(project, branch_id);
    if (!branch || !kiv_branch_init(branch, project, kiv_project_get_branch_path_talloc(project, branch_id))) {
        log_error("Can't list the assets of % in project %: its branch % can't be loaded",
                  kiv_shelf_id_tprint(cl_id, 0), project->data.name, branch_id);
        return nullptr;
    }
    return branch;
}

// Scans from the newest revision back, which relies on revisions being in ascending cl_id order.
// With revisions at 3, 7 and 12, changelist 10 skips 12 and settles on 7. If 7 is a deletion the
// result is null; the search does not go on to 3.
const Kiv_Asset_Revision *kiv_asset_revision_at_cl(const Kiv_Asset &asset, u32 cl_id) {
    for (size_t i = asset.revisions.size(); i-- > 0;) {
        const Kiv_Asset_Revision &r = asset.revisions[i];
        if (r.cl_id > cl_id) continue;
        return r.change_type != Kiv_Asset_Change_Type::DEL ? &r : nullptr;
    }
    return nullptr;
}

std::span<Kiv_Cl_Asset> kiv_project_get_cl_assets_talloc(Kiv_Project *project, u32 cl_id) {
    Kiv_Branch *branch = kiv_project_get_cl_assets_branch(project, cl_id);
    if (!branch) return {};
    const auto &assets = branch->asset_db.assets;
    // Sized for every asset of the branch, as the number that exist at the changelist is known
    // only after the loop. The returned span covers just the n filled slots.
    Kiv_Cl_Asset *out = talloc_array<Kiv_Cl_Asset>((s64)assets.size());
    s64 n = 0;
    for (const auto &[id, a] : assets) {
        if (const Kiv_Asset_Revision *r = kiv_asset_revision_at_cl(a, cl_id)) {
            Kiv_Cl_Asset *slot = new (&out[n++]) Kiv_Cl_Asset{};
            slot->asset_id = id;
            slot->revision = *r;
        }
    }
    return {out, (size_t)n};
}
