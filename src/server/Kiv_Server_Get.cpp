// Gets: GET_BEGIN announces how many transfers a get has, GET_UPDATE names
// them (changelist, revision, asset) and learns their stored sizes, and one
// DOWNLOAD_ASSETS streams their stored bytes, page after page, straight from
// the chunk files. A page is built only when the peer's outgoing ring has
// room for it, so a slow reader holds back nobody but itself.
#include "app/Kiv_Main_Loop.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Manifest.h"
#include "server/Kiv_Server.h"

namespace {

constexpr s64 PAGE_TRANSFER_BYTES = 16;  // a transfer's id and size in a page
// GET_BEGIN's count is a client's word: room is made for no more than one
// frame of GET_UPDATE ids could name at once.
constexpr s64 MAX_TRANSFER_RESERVE = 65536 / 8;

const Kiv_Changelist_Manifest_Entry *entry_of(Kiv_Project *project, const Kiv_Asset_Transfer &t) {
    return kiv_manifest_get_entry(kiv_project_load_manifest(project, t.cl_id, t.cl_revision), t.asset_id);
}

}  // namespace

void kiv_server_get_free(Kiv_Server_Get *get) {
    file_close(&get->manifest_chunk_file);
    *get = Kiv_Server_Get{};
}

void kiv_server_get_cancel(const Kiv_Connection *c, Kiv_Server_Get *get) {
    if (get->state == Kiv_Changelist_Get_State::NONE) return;
    // The server numbers no gets: the id the log names is 0.
    kiv_connection_log(c, Kiv_Log_Level::WARN, "Cancelling get 0 for cl %#%", get->shelf_id.cl_id,
                       get->shelf_id.cl_revision);
    kiv_server_get_free(get);
}

void kiv_server_get_begin(Kiv_Server *server, Kiv_Connection *c, const Kiv_Get_Begin_Request &request,
                          Kiv_Command_Error *error) {
    Kiv_Project *project = kiv_server_get_project_by_id(server, request.project_id);
    if (!project) {
        *error = Kiv_Command_Error::PROJECT_UNKNOWN_ID;
        return;
    }
    if (request.branch_id == 0 || request.branch_id > project->branch_db.branches.size()) {
        *error = Kiv_Command_Error::BRANCH_UNKNOWN_ID;
        return;
    }
    *error = Kiv_Command_Error::NONE;
    if (request.shelf_id.cl_id != 0 && !kiv_project_get_cl(project, request.shelf_id.cl_id))
        *error = Kiv_Command_Error::CHANGELIST_UNKNOWN_ID;
    if (request.num_transfers < 1) return;
    // A new get starts from nothing: transfers left by an earlier one that
    // never finished must not be sent as if they belonged to this one.
    Kiv_Server_Get *get = &kiv_server_session(server, c)->get;
    file_close(&get->manifest_chunk_file);
    get->transfers.clear();
    get->project_id = request.project_id;
    get->branch_id = request.branch_id;
    get->shelf_id = request.shelf_id;
    get->state = Kiv_Changelist_Get_State::SENDING_ASSET_IDS;
    get->transfers.reserve((size_t)std::min(request.num_transfers, MAX_TRANSFER_RESERVE));
    get->index_sent = request.num_transfers;
    get->index_ack = 0;
    get->bytes_sent = 0;
    kiv_connection_log(c, Kiv_Log_Level::DEBUG, "[Get {%,%}] Asked for cl %#% with % transfers", get->project_id,
                       get->branch_id, request.shelf_id.cl_id, request.shelf_id.cl_revision, request.num_transfers);
}

void kiv_server_get_update(Kiv_Server *server, Kiv_Connection *c, const Kiv_Get_Update_Request &request,
                           Kiv_Get_Update_Response *response, Kiv_Command_Error *error) {
    Kiv_Server_Get *get = &kiv_server_session(server, c)->get;
    if (get->state != Kiv_Changelist_Get_State::SENDING_ASSET_IDS) {
        *error = Kiv_Command_Error::GET_NOT_IN_PROGRESS;
        return;
    }
    // Both lists pair element by element, and no more than announced.
    const s64 count = (s64)request.transfer_ids.size();
    if ((s64)request.shelve_assets.size() != count || count > get->index_sent - get->index_ack) {
        kiv_connection_log(c, Kiv_Log_Level::ERROR, "[Get {%,%}] Refusing % transfer ids with % shelve assets",
                           get->project_id, get->branch_id, count, request.shelve_assets.size());
        *error = Kiv_Command_Error::INTERNAL_ERROR;
        return;
    }
    Kiv_Server_Branch found = kiv_server_get_branch(server, get->project_id, get->branch_id);
    if (!found.branch) {
        *error = Kiv_Command_Error::BRANCH_UNKNOWN_ID;
        return;
    }
    Kiv_Project *project = found.project;
    *error = Kiv_Command_Error::NONE;
    response->transfer_sizes.reserve((size_t)count);
    for (s64 i = 0; i < count; i++) {
        const Kiv_Shelve_Asset &asset = request.shelve_assets[(size_t)i];
        const Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(project, asset.cl_id);
        if (!entry || entry->cl_id != asset.cl_id) {
            *error = Kiv_Command_Error::CHANGELIST_UNKNOWN_ID;
            return;
        }
        if (entry->branch_id != found.branch->data.id) {
            Kiv_Branch *other = kiv_project_get_branch_by_id(project, entry->branch_id);
            if (other && other->load_state != Kiv_Branch_Load_State::LOADED)
                kiv_branch_init(other, project, kiv_project_get_branch_path_talloc(project, other->data.id));
        }
        // Only a revision that exists is looked up, so no empty manifest is
        // cached for a revision a later shelve will write.
        const Kiv_Changelist *cl = kiv_project_get_cl(project, asset.cl_id);
        const Kiv_Changelist_Manifest_Entry *stored = nullptr;
        if (cl && asset.cl_revision >= 1 && asset.cl_revision <= cl->num_revisions)
            stored = kiv_manifest_get_entry(kiv_project_load_manifest(project, asset.cl_id, asset.cl_revision),
                                            asset.asset_id);
        if (!stored) {
            *error = Kiv_Command_Error::TRANSFER_NO_MANIFEST_ENTRY;
            return;
        }
        Kiv_Asset_Transfer t = kiv_asset_transfer_of(request.transfer_ids[(size_t)i], get->project_id, asset);
        t.size = stored->size;
        get->transfers.push_back(t);
        response->transfer_sizes.push_back(stored->size);
        kiv_connection_log(c, Kiv_Log_Level::DEBUG, "[Get {%,%}] Adding transfer id % for asset id %", get->project_id,
                           get->branch_id, t.transfer_id, t.asset_id);
        get->index_ack += 1;
    }
    if (get->index_ack == get->index_sent) {
        get->state = Kiv_Changelist_Get_State::DOWNLOADING;
        get->index_sent = 0;
        get->index_ack = 0;
    }
}

bool kiv_server_download_assets(Kiv_Server *server, Kiv_Connection *c, Kiv_Download_Assets_Response *response,
                                Kiv_Command_Error *error) {
    Kiv_Server_Get *get = &kiv_server_session(server, c)->get;
    *error = Kiv_Command_Error::NONE;
    // Waiting here would block the GET_UPDATE queued behind this request for good.
    if (get->state != Kiv_Changelist_Get_State::DOWNLOADING) {
        *error = Kiv_Command_Error::GET_NOT_IN_PROGRESS;
        return true;
    }
    Kiv_Server_Branch found = kiv_server_get_branch(server, get->project_id, get->branch_id);
    auto fail = [&](Kiv_Command_Error e) {
        *error = e;
        kiv_server_get_cancel(c, get);
        return true;
    };
    if (!found.branch) return fail(Kiv_Command_Error::BRANCH_UNKNOWN_ID);
    Kiv_Project *project = found.project;

    s64 budget = KIV_RESPONSE_BUDGET;
    const s64 count = (s64)get->transfers.size();
    while (get->index_sent < count && budget >= PAGE_TRANSFER_BYTES + 1) {
        Kiv_Asset_Transfer &t = get->transfers[(size_t)get->index_sent];
        const Kiv_Changelist_Manifest_Entry *entry = entry_of(project, t);
        if (!entry) return fail(Kiv_Command_Error::TRANSFER_NO_MANIFEST_ENTRY);
        if (t.state == Kiv_Asset_Transfer_State::NONE) {
            kiv_connection_log(c, Kiv_Log_Level::DEBUG, "Get started transfer id % for % in %", t.transfer_id,
                               kiv_asset_id_tprint(t.asset_id), kiv_shelf_id_tprint(t.cl_id, t.cl_revision));
            file_close(&get->manifest_chunk_file);
            std::string_view path =
                kiv_project_get_manifest_chunk_path_talloc(project, t.cl_id, t.cl_revision, entry->chunk);
            if (!file_open(&get->manifest_chunk_file, path, File_Mode::READ)) {
                kiv_connection_log(c, Kiv_Log_Level::ERROR, "Failed to open file %", path);
                return fail(Kiv_Command_Error::TRANSFER_FAILED_MANIFEST_CHUNK);
            }
            t.state = Kiv_Asset_Transfer_State::IN_PROGRESS;
        }
        if (t.state == Kiv_Asset_Transfer_State::IN_PROGRESS) {
            budget -= PAGE_TRANSFER_BYTES;
            if (response->bytes.capacity() == 0) response->bytes.reserve((size_t)budget);
            s64 want = std::min(budget, t.size - t.sent);
            s64 got = 0;
            if (want > 0) {
                size_t at = response->bytes.size();
                response->bytes.resize(at + (size_t)want);
                if (file_seek(get->manifest_chunk_file, entry->offset + t.sent))
                    got = file_read(get->manifest_chunk_file, response->bytes.data() + at, want);
                response->bytes.resize(at + (size_t)std::max<s64>(got, 0));
                // A chunk that ends before its entry does would stall the download for good.
                if (got <= 0) {
                    kiv_connection_log(c, Kiv_Log_Level::ERROR, "Failed to read % bytes of % from its chunk file", want,
                                       kiv_asset_id_tprint(t.asset_id));
                    return fail(Kiv_Command_Error::TRANSFER_FAILED_MANIFEST_CHUNK);
                }
            }
            budget -= got;
            response->transfer_ids.push_back(t.transfer_id);
            response->transfer_sizes.push_back(got);
            t.sent += got;
            get->bytes_sent += got;
            if (t.sent == t.size) {
                t.state = Kiv_Asset_Transfer_State::FINISHED;
                kiv_connection_log(c, Kiv_Log_Level::DEBUG,
                                   "[Get {%,%}] Finished transfer id % for asset_id % in shelveid {%,%}",
                                   get->project_id, get->branch_id, t.transfer_id, t.asset_id, t.cl_id, t.cl_revision);
            }
        }
        if (t.state == Kiv_Asset_Transfer_State::FINISHED) {
            get->index_sent += 1;
            if (get->index_sent == count) {
                kiv_server_get_free(get);
                return true;
            }
        }
        if (!kiv_has_time_left_in_tick()) break;
    }
    return false;
}
