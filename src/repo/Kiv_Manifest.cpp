/*
 * Finds where an asset's content lies by looking it up in per-revision manifests cached in
 * project->cl_db.manifests. A lookup goes through kiv_project_load_manifest, which reads the file
 * on a cache miss, builds the asset index and renews the expiry time, and then
 * kiv_manifest_get_entry goes from asset id to entry through that index. A newly built manifest
 * enters the same cache through kiv_project_add_manifest. Two further checks compare entries with
 * the chunk files on disk. Returned pointers refer to cached data, so they must not be used after
 * kiv_project_free_old_manifests has dropped the manifest.
 */
#include "repo/Kiv_Manifest.h"

#include "repo/Kiv_Chunk.h"
#include "repo/Kiv_Repo_Files.h"
#include "repo/Kiv_Repo_Paths.h"
#include "repo/Kiv_Revision.h"

constexpr f64 MANIFEST_IN_USE_SECONDS = 86400;

// Must run again after entries are added, removed or reordered, because the table stores
// positions. emplace keeps the first position when an asset id occurs twice, so a lookup finds the
// earlier entry.
void kiv_manifest_build_index(Kiv_Changelist_Manifest *m) {
    m->asset_to_entry.clear();
    m->asset_to_entry.reserve(m->entries.size());
    for (size_t i = 0; i < m->entries.size(); ++i) m->asset_to_entry.emplace(m->entries[i].asset_id, (s64)i);
}

static Kiv_Changelist_Manifest *find_cached(Kiv_Project *project, Kiv_Shelf_Id shelf) {
    auto it = project->cl_db.manifests.find(shelf);
    return it == project->cl_db.manifests.end() ? nullptr : &it->second;
}

Kiv_Changelist_Manifest *kiv_project_load_manifest(Kiv_Project *project, u32 cl_id, u32 revision) {
    Kiv_Shelf_Id shelf{cl_id, revision};
    Kiv_Changelist_Manifest *m = find_cached(project, shelf);
    if (!m) {
        std::string path(kiv_project_get_cl_revision_path_talloc(project, cl_id, revision, KIV_MANIFEST_FILE));
        log_debug("Loading Manifest: %", path);
        Kiv_Dv_File file = kiv_read_dv(path);
        Kiv_Changelist_Manifest loaded;
        // Set before reading, so that a revision without a file is cached under its own id. A
        // decoded file overwrites it, which is what the comparison below relies on.
        loaded.shelf_id = shelf;
        if (file.read) {
            s64 offset = file.offset;
            bool ok = file.format == Dv_Format::BINARY && (file.data_version == 8 || file.data_version == 9) &&
                      read_binary(Dv_In(file.bytes), &offset, &loaded);
            // Cached under another shelf id it would never be found again,
            // and the revision would look empty.
            if (!ok || !(loaded.shelf_id == shelf)) {
                log_error("Failed to load %", path);
                return nullptr;
            }
            // Built before the manifest enters the cache, since lookups consult only this table
            // and never scan the entries.
            kiv_manifest_build_index(&loaded);
            if (file.data_version == 8) {
                kiv_log_file_upgrade(path, 8);
                (void)kiv_project_save_manifest(
                    project, &loaded);  // best effort: the old file still loads and upgrades next time
            }
        }
        m = &project->cl_db.manifests.emplace(shelf, std::move(loaded)).first->second;
    }
    // Runs on cache hits too, so each successful lookup extends the time. The dirty flag makes the
    // next kiv_project_save_manifest_db write the new times to manifest.db.
    m->time_expires = dideri_add_seconds(current_time(), MANIFEST_IN_USE_SECONDS);
    project->cl_db.manifests_dirty = true;
    return m;
}

bool kiv_project_save_manifest(const Kiv_Project *project, const Kiv_Changelist_Manifest *m) {
    if (!m) return true;
    std::string path(kiv_project_get_cl_revision_path_talloc(project, m->shelf_id.cl_id, m->shelf_id.cl_revision,
                                                             KIV_MANIFEST_FILE));
    log_debug("Saving Manifest %", path);
    if (!kiv_repo_save_binary(path, *m)) return false;
    return true;
}

bool kiv_project_add_manifest(Kiv_Project *project, Kiv_Changelist_Manifest &&manifest) {
    // Copied out first because the manifest is moved into the cache below.
    Kiv_Shelf_Id shelf = manifest.shelf_id;
    if (find_cached(project, shelf)) {
        log_error("Trying to add a manifest to cl % revision % but there's already one, ignoring", shelf.cl_id,
                  shelf.cl_revision);
        return false;
    }
    Kiv_Changelist_Manifest *m = &project->cl_db.manifests.emplace(shelf, std::move(manifest)).first->second;
    kiv_manifest_build_index(m);
    // The manifest is already cached here, so it stays usable in memory when the save fails, and a
    // second add for the same shelf is then refused.
    return kiv_project_save_manifest(project, m);
}

const Kiv_Changelist_Manifest_Entry *kiv_manifest_get_entry(const Kiv_Changelist_Manifest *m, u32 asset_id) {
    if (!m) return nullptr;
    auto it = m->asset_to_entry.find(asset_id);
    // The index can be stale if entries changed after it was built, so the stored position is
    // checked against the current count before use.
    if (it == m->asset_to_entry.end() || it->second < 0 || it->second >= (s64)m->entries.size()) return nullptr;
    return &m->entries[(size_t)it->second];
}

const Kiv_Changelist_Manifest_Entry *kiv_project_get_manifest_entry(Kiv_Project *project, u32 cl_id, u32 revision,
                                                                    u32 asset_id) {
    return kiv_manifest_get_entry(kiv_project_load_manifest(project, cl_id, revision), asset_id);
}

const Kiv_Changelist_Manifest_Entry *kiv_project_get_manifest_entry(Kiv_Project *project,
                                                                    const Kiv_Shelve_Asset &asset) {
    return kiv_project_get_manifest_entry(project, asset.cl_id, asset.cl_revision, asset.asset_id);
}

// Returns -1 for a chunk that is absent or not a regular file, which keeps it distinct from an
// existing empty chunk of size 0.
static s64 chunk_size(Kiv_Project *project, u32 cl_id, u32 revision, s64 chunk) {
    File_Info info;
    if (!get_file_info(kiv_project_get_manifest_chunk_path_talloc(project, cl_id, revision, chunk), &info) ||
        !info.is_regular)
        return -1;
    return info.size;
}

// Walks the entries once, with k as the current chunk and sum as the bytes its entries have filled
// so far. With sizes 100 and 50 in chunk 0, the entries must have offsets 0 and 100, and sum
// reaches 150. When the next entry names chunk 1, the file of chunk 0 must be 150 bytes long, and
// sum restarts at 0.
bool kiv_project_validate_manifest(Kiv_Project *project, u32 c, u32 r) {
    Kiv_Changelist_Manifest *m = kiv_project_load_manifest(project, c, r);
    if (!m) {
        log_error("[DATA CHECK FAIL] Manifest for shelve {%,%} coudln't be loaded", c, r);
        return false;
    }
    s64 k = 0, sum = 0;
    for (size_t i = 0; i < m->entries.size(); ++i) {
        const Kiv_Changelist_Manifest_Entry &e = m->entries[i];
        if (e.chunk != k) {
            s64 size = chunk_size(project, c, r, k);
            if (size != sum) {
                log_error(
                    "[DATA CHECK FAIL] Manifest for shelve {%,%} expected chunk % with size % but the file system is "
                    "reporting %",
                    c, r, k, sum, size);
                return false;
            }
            s64 old_k = k;
            k += 1;
            // k has moved on by exactly one, so both a skipped chunk and a step back to an earlier
            // one end here.
            if (e.chunk != k) {
                log_error("[DATA CHECK FAIL] Manifest for shelve {%,%} went from chunk % to chunk %", c, r, old_k,
                          e.chunk);
                return false;
            }
            // size equals sum at this point. A total of exactly KIV_MAX_CHUNK_SIZE already
            // justifies the new chunk; only a smaller total fails.
            if (!(size + e.size > KIV_MAX_CHUNK_SIZE - 1)) {
                log_error(
                    "[DATA CHECK FAIL] Manifest for shelve {%,%} bumped chunk to % but offset + size was still smaller "
                    "than max chunk size (% < %)",
                    c, r, k, e.offset + e.size, KIV_MAX_CHUNK_SIZE);
                return false;
            }
            sum = 0;
        }
        if (e.offset != sum) {
            log_error("[DATA CHECK FAIL] Manifest for shelve {%,%} expected offset % but found % on entry index %", c,
                      r, sum, e.offset, i);
            return false;
        }
        sum += e.size;
    }
    // The loop checks a chunk's length only on leaving it, so the last chunk is checked here. A
    // manifest without entries arrives with k and sum both 0 and passes only if chunk 0 exists and
    // is empty.
    s64 size = chunk_size(project, c, r, k);
    if (size != sum) {
        log_error(
            "[DATA CHECK FAIL] Manifest for shelve {%,%} expected chunk % with size % but the file system is reporting "
            "%",
            c, r, k, sum, size);
        return false;
    }
    return true;
}

bool kiv_project_manifest_chunks_hold(Kiv_Project *project, const Kiv_Changelist_Manifest &m) {
    // Remembers each chunk's length so the disk is asked once per chunk, not once per entry. A
    // missing chunk is stored as -1, so even an entry with offset 0 and size 0 fails against it.
    Table<s32, s64> sizes;  // per chunk
    for (const Kiv_Changelist_Manifest_Entry &e : m.entries) {
        auto it = sizes.find(e.chunk);
        if (it == sizes.end())
            it = sizes.emplace(e.chunk, chunk_size(project, m.shelf_id.cl_id, m.shelf_id.cl_revision, e.chunk)).first;
        if (e.offset < 0 || e.size < 0 || e.offset + e.size > it->second) return false;
    }
    return true;
}

void kiv_manifest_free(Kiv_Changelist_Manifest *m) {
    // Swapping with an empty temporary gives the storage back, which clear() need not do. The
    // manifest object itself and its other fields remain.
    decltype(m->asset_to_entry)().swap(m->asset_to_entry);
    decltype(m->entries)().swap(m->entries);
}

// A positive value reaches into the future: 0 drops what has expired by now, while 3600 also drops
// what would expire within the next hour.
s64 kiv_project_free_old_manifests(Kiv_Project *project, f64 seconds) {
    // Far enough for any use, short of overflowing the time's range.
    seconds = std::clamp(seconds, -1e18, 1e18);
    Dideri_Time limit = dideri_add_seconds(current_time(), seconds);
    s64 dropped = 0;
    auto &cache = project->cl_db.manifests;
    for (auto it = cache.begin(); it != cache.end();) {
        if (it->second.time_expires <= limit) {
            kiv_manifest_free(&it->second);
            // erase returns the next element, so the iterator advances only in the other branch.
            it = cache.erase(it);
            ++dropped;
        } else {
            ++it;
        }
    }
    return dropped;
}
