// A get's answers. Downloaded bytes go from the response straight into the
// chunk file, in the stored form the server keeps (size fields and LZ4
// blocks); nothing is checked here: the copy into the workspace proves each
// asset against its checksum. An asset whose bytes are all written may be
// decoded at once, into a temporary inside the workspace's own folder that
// the copy moves into place once proved. The chunk file stays open between
// responses, so a transfer split over several of them is written
// contiguously; a revision's manifest is checked against its chunks when the
// download moves on to another revision and at the end, and saved at the end
// of the get. The chunks are a cache that the get does not wait to flush: a
// crash may take bytes a saved manifest names, so they are checked when read
// (their lengths when a get plans to copy from them, their content against
// each asset's checksum as it is copied) and downloaded again when damaged.
//
// Sections: writing the chunks - abandoning, saving and cancelling - the answers - the stable changelist.
#include "client/Kiv_Client_Get_Responses.h"

#include <algorithm>

#include "client/Kiv_Client_Answers.h"
#include "client/Kiv_Client_Get.h"
#include "repo/Kiv_Chunk.h"
#include "repo/Kiv_Cl_Expression.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Manifest.h"
#include "repo/Kiv_Repo_Paths.h"
#include "util/Kiv_File_System.h"
#include "util/Kiv_Utils.h"

// ---- Writing the chunks ---------------------------------------------------------

namespace {

using Get_State = Kiv_Changelist_Get_State;

Kiv_Changelist_Get *get_of(Kiv_Client *c) { return &c->get; }

bool is_none(Kiv_Shelf_Id id) { return id.cl_id == 0 || id.cl_revision == 0; }

bool close_chunk(Kiv_Changelist_Get *get) {
    if (file_is_open(get->manifest_chunk_file)) file_close(&get->manifest_chunk_file);
    return true;
}

// Checks the manifest being extended against its chunk files and notes it
// for saving.
bool finish_manifest(Kiv_Changelist_Get *get, Kiv_Project *project, Kiv_Changelist_Manifest *manifest) {
    if (!manifest) return true;
    Kiv_Shelf_Id id = manifest->shelf_id;
    // The failure was reported by what failed; this line only follows up.
    if (!kiv_project_validate_manifest(project, id.cl_id, id.cl_revision)) {
        log_debug("Manifest for % doesn't match its chunk files, aborting get", kiv_shelf_id_tprint(id));
        return false;
    }
    if (std::find(get->manifests_to_save.begin(), get->manifests_to_save.end(), id) == get->manifests_to_save.end())
        get->manifests_to_save.push_back(id);
    return true;
}

// The asset's path in the project, or its id when the path is not known.
std::string downloaded_name(const Kiv_Project *project, const Kiv_Asset_Transfer &t) {
    std::string_view path = project ? kiv_client_asset_path_norm(project, t.asset_id) : std::string_view();
    return path.empty() ? std::string(kiv_asset_id_tprint(t.asset_id)) : std::string(path);
}

// Opens the chunk the cursor names for writing at the cursor. Bytes past it
// are left by a download that was cancelled half way; no entry refers to
// them, and kept they would make the chunk longer than its manifest says.
bool open_chunk(Kiv_Project *project, Kiv_Changelist_Get *get, const Kiv_Asset_Transfer &t) {
    std::string_view path =
        kiv_project_get_manifest_chunk_path_talloc(project, t.cl_id, t.cl_revision, get->manifest_chunk);
    std::string_view folder = kiv_project_get_cl_revision_path_talloc(project, t.cl_id, t.cl_revision, "");
    if (!kiv_create_directory_recursive(folder)) {
        log_error("Transfer id % failed to create chunk directory path %", t.transfer_id, folder);
        return false;
    }
    if (!file_open(&get->manifest_chunk_file, kiv_os_path_talloc(path), File_Mode::READ_WRITE)) {
        log_error("ransfer id % failed to open manifest chunk %", t.transfer_id, path);
        return false;
    }
    // Cut only when longer: a file system takes a cut to nothing as a file
    // being replaced, and writes it out at its close.
    if ((file_size(get->manifest_chunk_file) > get->manifest_offset &&
         !file_truncate(get->manifest_chunk_file, get->manifest_offset)) ||
        !file_seek(get->manifest_chunk_file, get->manifest_offset)) {
        log_debug("Transfer id % failed to set position % in file %. File length is %", t.transfer_id,
                  get->manifest_offset, path, file_size(get->manifest_chunk_file));
        file_close(&get->manifest_chunk_file);
        return false;
    }
    log_debug("Transfer id % opened manifest file % with offset %", t.transfer_id, path, get->manifest_offset);
    return true;
}

// Writes this response's bytes; false at the first failure, logged. consumed
// counts the bytes of the response written so far; the caller checks that
// they were all of them.
bool store_transfers(Kiv_Client *c, Kiv_Project *project, const Kiv_Download_Assets_Response &r, s64 *consumed) {
    Kiv_Changelist_Get *get = get_of(c);
    Kiv_Changelist_Manifest *manifest = nullptr;
    if (!is_none(get->manifest_shelf_id)) {
        log_debug("Starting DownloadAssets, trying to load manifest for %",
                  kiv_shelf_id_tprint(get->manifest_shelf_id));
        if (project)
            manifest =
                kiv_project_load_manifest(project, get->manifest_shelf_id.cl_id, get->manifest_shelf_id.cl_revision);
        if (!manifest) {
            log_error("Couldn't open manifest for %, aborting get", kiv_shelf_id_tprint(get->manifest_shelf_id));
            return false;
        }
    }
    // The two lists pair element by element, and every run lies inside bytes.
    if (r.transfer_sizes.size() != r.transfer_ids.size()) {
        log_error("Get received % transfer ids with % transfer sizes", r.transfer_ids.size(), r.transfer_sizes.size());
        return false;
    }
    const s64 total = (s64)r.bytes.size();
    for (size_t i = 0; i < r.transfer_ids.size(); i++) {
        if (get->index_ack >= (s64)get->transfers.size()) {
            log_error("Get received more assets than we expected");
            return false;
        }
        Kiv_Asset_Transfer &t = get->transfers[(size_t)get->index_ack];
        if (r.transfer_ids[i] != t.transfer_id) {
            log_error("Expected transfer id % but received %", t.transfer_id, r.transfer_ids[i]);
            return false;
        }
        Kiv_Shelf_Id revision{t.cl_id, t.cl_revision};
        if (!(revision == get->manifest_shelf_id)) {
            if (!close_chunk(get) || !finish_manifest(get, project, manifest)) return false;
            get->manifest_shelf_id = revision;
            manifest =
                project && !is_none(revision) ? kiv_project_load_manifest(project, t.cl_id, t.cl_revision) : nullptr;
            if (!manifest) {
                log_error("Failed to open manifest for %, aborting get", kiv_shelf_id_tprint(revision));
                return false;
            }
            get->manifest_chunk = 0;
            get->manifest_offset = 0;
            if (!manifest->entries.empty()) {
                const Kiv_Changelist_Manifest_Entry &last = manifest->entries.back();
                get->manifest_chunk = last.chunk;
                get->manifest_offset = last.offset + last.size;
            }
        }
        if (t.state == Kiv_Asset_Transfer_State::NONE) {
            log_debug("Starting transfer id % for % in % (%)", t.transfer_id, kiv_asset_id_tprint(t.asset_id),
                      kiv_shelf_id_tprint(revision), kiv_size_tprint(t.size));
            if (kiv_chunk_should_start_new(get->manifest_offset, t.size)) {
                if (!close_chunk(get)) return false;
                get->manifest_chunk += 1;
                get->manifest_offset = 0;
            }
            if (!file_is_open(get->manifest_chunk_file) && !open_chunk(project, get, t)) return false;
            t.state = Kiv_Asset_Transfer_State::IN_PROGRESS;
        }
        const s64 n = r.transfer_sizes[i];
        if (n < 0 || n > total - *consumed) {
            log_error("Transfer id % claims % bytes but the answer holds % more", t.transfer_id, n, total - *consumed);
            return false;
        }
        t.transferred += n;
        if (t.transferred > t.size) {
            log_error("Transfer id % expected % bytes for % but received % bytes", t.transfer_id, t.size,
                      kiv_asset_id_tprint(t.asset_id), t.transferred);
            return false;
        }
        if (!file_write(get->manifest_chunk_file, r.bytes.data() + *consumed, n)) {
            // What the user must read: the file that could not take the bytes, and why.
            std::string why = last_error_text();
            log_error("Failed to write the download of % to %: %, aborting get", downloaded_name(project, t),
                      kiv_project_get_manifest_chunk_path_talloc(project, t.cl_id, t.cl_revision, get->manifest_chunk),
                      why);
            log_debug("Transfer id % failed to write. Is file valid? %", t.transfer_id,
                      file_is_open(get->manifest_chunk_file));
            return false;
        }
        get->manifest_offset += n;
        *consumed += n;
        get->bytes_ack += n;
        if (t.transferred == t.size) {
            log_debug("Finished transfer id % for % in %", t.transfer_id, kiv_asset_id_tprint(t.asset_id),
                      kiv_shelf_id_tprint(revision));
            t.state = Kiv_Asset_Transfer_State::FINISHED;
            Kiv_Changelist_Manifest_Entry entry;
            entry.asset_id = t.asset_id;
            entry.chunk = get->manifest_chunk;
            entry.offset = get->manifest_offset - t.size;
            entry.size = t.size;
            entry.storage = Kiv_Storage_Type::COMPRESSED;
            manifest->entries.push_back(entry);
            manifest->asset_to_entry[t.asset_id] = (s64)manifest->entries.size() - 1;
            log_debug("Transfer id % adding manifest entry for % - offset: %, size : %", t.transfer_id,
                      kiv_asset_id_tprint(t.asset_id), entry.offset, entry.size);
            get->assets.push_back({Kiv_Get_Asset_Action::COPY, {t.cl_id, t.cl_revision, t.asset_id}});
            get->index_ack += 1;
            kiv_client_get_downloaded(c, {t.cl_id, t.cl_revision, t.asset_id}, entry);
        }
    }
    return true;
}

}  // namespace

// ---- Abandoning, saving and cancelling ------------------------------------------

void kiv_client_get_abandon_requests(Kiv_Client *c) {
    kiv_connection_abandon_get_requests(c->connection);
    // Kept back ones are not sent at all.
    Kiv_Client_Kept_Requests &kept = c->requests;
    auto first = kept.entries.begin() + std::min<s64>(kept.current_index, (s64)kept.entries.size());
    auto end = std::remove_if(first, kept.entries.end(), [](const Kiv_Command_Request &r) {
        return r.type == Kiv_Command_Type::GET_BEGIN || r.type == Kiv_Command_Type::GET_UPDATE ||
               r.type == Kiv_Command_Type::DOWNLOAD_ASSETS;
    });
    for (auto it = end; it != kept.entries.end(); ++it) kiv_command_reset(&*it);
    kept.entries.erase(end, kept.entries.end());
    if (kept.current_index >= (s64)kept.entries.size()) {
        kept.entries.clear();
        kept.current_index = 0;
    }
}

void kiv_client_get_save_manifests(Kiv_Client *c) {
    Kiv_Changelist_Get *get = get_of(c);
    if (get->manifests_to_save.empty() && get->manifests_damaged.empty()) return;
    Kiv_Project *project = kiv_client_get_branch(c).project;
    for (Kiv_Shelf_Id id : get->manifests_damaged) {
        Kiv_Changelist_Manifest *m = project ? kiv_project_load_manifest(project, id.cl_id, id.cl_revision) : nullptr;
        if (!m) continue;
        log_warn("The downloaded copy of % is damaged, the next get downloads it again", kiv_shelf_id_tprint(id));
        kiv_client_get_forget_local_copy(project, m);
    }
    get->manifests_damaged.clear();
    for (Kiv_Shelf_Id id : get->manifests_to_save) {
        Kiv_Changelist_Manifest *m = project ? kiv_project_load_manifest(project, id.cl_id, id.cl_revision) : nullptr;
        // The saver logs its failure; the next get downloads these again.
        if (m) (void)kiv_project_save_manifest(project, m);
    }
    get->manifests_to_save.clear();
}

void kiv_client_get_cancel(Kiv_Client *c, bool reported) {
    if (c->ws.state == Kiv_Client_State::GETTING) {
        c->ws.is_working = true;
        c->ws.state = Kiv_Client_State::IDLE;
        kiv_client_queue_note_failure(c);  // a get that ends here did not do its work
    }
    kiv_client_get_abandon_requests(c);
    kiv_client_get_abandon_copies(c);
    kiv_client_get_settle_writes(c);
    kiv_client_get_save_manifests(c);  // what was downloaded stays of use
    kiv_client_get_drop(c, reported ? Kiv_Log_Level::DEBUG : Kiv_Log_Level::WARN);
}

// ---- The answers ----------------------------------------------------------------

Kiv_Response_Outcome kiv_client_handle_get_begin(Kiv_Client *c, Kiv_Command_Request *, Kiv_Command_Response *) {
    Kiv_Changelist_Get *get = get_of(c);
    if (get->state != Get_State::BEGIN_GETTING) {
        log_error("No ongoing get, ignoring.");
        return Kiv_Response_Outcome::FINISHED;
    }
    // With nothing to download the pipeline goes straight on to the conflicts.
    get->state = get->transfers.empty() ? Get_State::RESOLVING_CONFLICTS : Get_State::SENDING_ASSET_IDS;
    return Kiv_Response_Outcome::FINISHED;
}

Kiv_Response_Outcome kiv_client_handle_get_update(Kiv_Client *c, Kiv_Command_Request *request,
                                                  Kiv_Command_Response *response) {
    Kiv_Changelist_Get *get = get_of(c);
    if (get->state == Get_State::NONE) {
        log_error("No ongoing get, ignoring.");
        return Kiv_Response_Outcome::FINISHED;
    }
    const Array<s64> &sizes = response->data.get_update.transfer_sizes;
    // Sizes pair with transfers by position only: any other count, or more
    // sizes than transfers are left, cannot be matched.
    if (sizes.size() != request->data.get_update.transfer_ids.size() ||
        (s64)sizes.size() > (s64)get->transfers.size() - get->index_ack) {
        kiv_client_get_cancel(c);
        return Kiv_Response_Outcome::FINISHED;
    }
    for (s64 size : sizes) {
        if (size < 0) {
            log_error("Get received the size % for transfer id %, aborting get", size,
                      get->transfers[(size_t)get->index_ack].transfer_id);
            kiv_client_get_cancel(c, true);
            return Kiv_Response_Outcome::FINISHED;
        }
        get->transfers[(size_t)get->index_ack].size = size;
        get->index_ack += 1;
        get->bytes_size += size;
    }
    if (get->index_ack == (s64)get->transfers.size()) {
        get->state = Get_State::DOWNLOADING;
        get->index_sent = 0;
        get->index_ack = 0;
        Kiv_Command_Request download;
        download.type = Kiv_Command_Type::DOWNLOAD_ASSETS;
        kiv_client_push_request(c, std::move(download));
        log_info("Downloading % assets (%)", get->transfers.size(), kiv_size_tprint(get->bytes_size));
    }
    return Kiv_Response_Outcome::FINISHED;
}

Kiv_Response_Outcome kiv_client_handle_download_assets(Kiv_Client *c, Kiv_Command_Request *,
                                                       Kiv_Command_Response *response) {
    Kiv_Changelist_Get *get = get_of(c);
    const Kiv_Download_Assets_Response &r = response->data.download_assets;
    const s64 bytes_ack_before = get->bytes_ack;
    s64 consumed = 0;
    Kiv_Project *project = kiv_client_get_branch(c).project;
    const bool stored = store_transfers(c, project, r, &consumed);
    if (!stored || consumed != (s64)r.bytes.size()) {
        // After a failure already reported it is only a follow-up.
        if (consumed != (s64)r.bytes.size())
            kiv_log(stored ? Kiv_Log_Level::ERROR : Kiv_Log_Level::DEBUG,
                    "Expected to process % bytes but processed % bytes (expected if we had an error processing the "
                    "downloads), aborting get",
                    r.bytes.size(), consumed);
        kiv_client_get_cancel(c, true);
        return Kiv_Response_Outcome::FINISHED;
    }
    const s64 count = (s64)get->transfers.size();
    kiv_client_get_decode_ahead(c);
    if (get->index_ack < count) {
        if (get->bytes_size > 0) {
            f32 p0 = (f32)bytes_ack_before / (f32)get->bytes_size;
            f32 p1 = (f32)get->bytes_ack / (f32)get->bytes_size;
            // Once per tenth of the download.
            if ((s64)(p0 / 0.1f) != (s64)(p1 / 0.1f))
                log_info("Downloaded %/% assets (%, % left)", get->index_ack, count, kiv_percentage_tprint(p1),
                         kiv_size_tprint(get->bytes_size - get->bytes_ack));
        }
        return Kiv_Response_Outcome::WAITING;
    }
    log_debug("Finished getting all transfers, closing chunk file and saving manifest");
    bool ok = close_chunk(get);
    if (ok && project && !is_none(get->manifest_shelf_id))
        ok = finish_manifest(
            get, project,
            kiv_project_load_manifest(project, get->manifest_shelf_id.cl_id, get->manifest_shelf_id.cl_revision));
    if (!ok) {
        kiv_client_get_cancel(c, true);
        return Kiv_Response_Outcome::FINISHED;
    }
    get->manifest_shelf_id = {0, 0};
    get->manifest_chunk = -1;
    get->manifest_offset = 0;
    if (count > 0) log_info("Downloaded %/% assets (%)", get->index_ack, count, kiv_percentage_tprint(1.0f));
    // The hand-over: the get pipeline's driver runs the conflict stage for
    // this state, and the copy into the workspace after it.
    get->state = Get_State::RESOLVING_CONFLICTS;
    return Kiv_Response_Outcome::FINISHED;
}

// ---- The stable changelist ------------------------------------------------------

void kiv_client_get_stable(Kiv_Client *c) {
    Kiv_Workspace *ws = c->workspace;
    if (!ws) return;
    Kiv_Client_Branch found = kiv_client_get_branch(c, ws->project_id, ws->branch_id);
    if (!found.branch || !found.project) return;
    u32 stable = found.branch->info.stable_head_cl_id;
    if (stable == 0) {
        log_error("%:% does not have any stable changelist", found.project->data.name, found.branch->data.name);
        return;
    }
    if (!c->start_get) {
        log_error("Cannot get changelist % of %:%, this client cannot start a get", stable, found.project->data.name,
                  found.branch->data.name);
        return;
    }
    c->start_get(c, stable, true);
}
