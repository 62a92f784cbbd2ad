/*
 * Loads, saves and deletes the per-revision records of changelists. Lookups go through the
 * changelist's in-memory list and read the disk only on a miss, while saving and deleting work on
 * the disk alone and leave that list as it is. Loading can itself write: on the server, a record
 * in an older layout is saved again in the current one.
 */
#include "repo/Kiv_Revision.h"

#include "repo/Kiv_Manifest.h"
#include "repo/Kiv_Repo_Files.h"
#include "util/Kiv_File_System.h"

Kiv_Changelist_Revision *kiv_project_get_cl_revision(Kiv_Project *project, Kiv_Changelist *cl, u32 revision) {
    if (revision < 1 || revision > cl->num_revisions) return nullptr;
    Array<Kiv_Changelist_Revision> &list = cl->revisions;
    // Searched from the back, where the newest revisions are.
    for (size_t i = list.size(); i-- > 0;)
        if (list[i].revision == revision) return &list[i];
    // Loaded into a local first, so a failed load leaves the list unchanged and the next call
    // tries again.
    Kiv_Changelist_Revision loaded;
    if (!kiv_project_load_cl_revision(project, *cl, revision, &loaded)) return nullptr;
    // Room for every revision at once, so that loading more of them never
    // reallocates the list.
    if (list.capacity() < cl->num_revisions && cl->num_revisions <= 4096) list.reserve(cl->num_revisions);
    size_t at = 0;
    while (at < list.size() && list[at].revision < revision) ++at;
    // Inserting 3 into a list of 1 and 4 puts it at index 1 and shifts 4, so a pointer held to 4
    // would then show revision 3.
    return &*list.insert(list.begin() + (ptrdiff_t)at, std::move(loaded));
}

bool kiv_project_load_cl_revision(Kiv_Project *project, const Kiv_Changelist &cl, u32 revision,
                                  Kiv_Changelist_Revision *out) {
    if (revision == 0 || revision > cl.num_revisions) return false;
    std::string path(kiv_project_get_cl_revision_path_talloc(project, cl.id, revision, KIV_CL_REVISION_FILE));
    Kiv_Dv_File file = kiv_read_dv(path);
    if (!file.read) return false;
    Kiv_Changelist_Revision r;
    Dv_Load_Result result = kiv_repo_read_text_any_version(file, &r);
    if (result != Dv_Load_Result::LOADED && result != Dv_Load_Result::UPGRADED) {
        log_error("Failed to load %", path);
        return false;
    }
    // The number inside must match the folder: lookups search the list by it, and saving picks the
    // folder from it.
    if (r.revision != revision) {
        log_error("Failed to load %: it holds revision %", path, r.revision);
        return false;
    }
    if (result == Dv_Load_Result::UPGRADED && kiv_repo_is_server()) {
        // The manifest comes before the record: once the record is saved in the current version,
        // later loads no longer take this branch and would not reach the manifest.
        kiv_project_load_manifest(project, cl.id, revision);
        kiv_log_file_upgrade(path, file.data_version);
        (void)kiv_project_save_cl_revision(project, cl,
                                           r);  // best effort: the old file still loads and upgrades next time
    }
    *out = std::move(r);
    return true;
}

bool kiv_project_save_cl_revision(const Kiv_Project *project, const Kiv_Changelist &cl,
                                  const Kiv_Changelist_Revision &revision) {
    // The folder comes from the record's own number, so revision.revision must be set before the
    // call.
    std::string folder(kiv_project_get_cl_revision_path_talloc(project, cl.id, revision.revision, ""));
    std::string path = folder + std::string(KIV_CL_REVISION_FILE);
    if (!kiv_create_directory_recursive(folder)) {
        log_error("Failed to create directory % to save %", folder, path);
        return false;
    }
    if (!kiv_repo_save_text(path, revision, "cl_revision")) return false;
    return true;
}

void kiv_cl_revision_free(Kiv_Changelist_Revision *revision) {
    // Swapping with an empty temporary releases the memory, which clear() would keep as capacity.
    std::string().swap(revision->comment);
    decltype(revision->renames)().swap(revision->renames);
    decltype(revision->changes)().swap(revision->changes);
    decltype(revision->merges)().swap(revision->merges);
    decltype(revision->build_flags)().swap(revision->build_flags);
}

// Gives the size the file had, or -1 when there is none; an empty file gives 0, which keeps the
// two cases apart for the chunk loop.
static s64 take_file(std::string_view path) {
    File_Info info;
    if (!get_file_info(path, &info)) return -1;
    delete_file(path);
    return info.size;
}

Kiv_Revision_Delete kiv_project_delete_cl_revision(Kiv_Project *project, u32 cl_id, u32 revision) {
    Kiv_Revision_Delete d;
    if (kiv_repo_is_server()) return d;
    std::string folder(kiv_project_get_cl_revision_path_talloc(project, cl_id, revision, ""));
    if (!is_directory(folder)) return d;
    s64 n = take_file(folder + std::string(KIV_MANIFEST_FILE));
    if (n > 0) d.bytes += n;
    // Chunks are numbered from 0 without gaps, so the first absent number ends the count. With 0,
    // 1 and 3 present, 3 is not counted but still goes with the folder below.
    for (s64 chunk = 0;; ++chunk) {
        n = take_file(sprint("%0%", folder, chunk));
        if (n < 0) break;
        d.bytes += n;
    }
    n = take_file(folder + std::string(KIV_CL_REVISION_FILE));
    if (n > 0) d.bytes += n;
    delete_directory_recursive(folder);
    d.ok = true;
    return d;
}
