// UPLOAD_ASSET: content pieces of the transfers a SHELVE asked for,
// compressed into the new revision's chunk files as they arrive and checked
// against their checksums when a file's last byte is in.
#include <cerrno>

#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Chunk.h"
#include "repo/Kiv_Ids.h"
#include "server/Kiv_Server_Shelve.h"

namespace {

// The request must carry the bytes its sizes claim and name no more
// transfers than are left, before any byte is used.
Kiv_Command_Error check_request_shape(const Kiv_Changelist_Shelve &s, const Kiv_Upload_Asset_Request &request,
                                      s64 *failed_id) {
    s64 total = 0;
    for (const Kiv_Transfer_Info &t : request.upload_transfers) {
        *failed_id = t.transfer_id;
        if (t.transfer_size < 0 || t.transfer_size > (s64)request.bytes.size() - total)
            return Kiv_Command_Error::TRANSFER_FAILED_SIZE_TOO_BIG;
        total += t.transfer_size;
    }
    if (s.index_ack < 0 || (s64)request.upload_transfers.size() > (s64)s.transfers.size() - s.index_ack) {
        *failed_id = request.upload_transfers.front().transfer_id;
        return Kiv_Command_Error::TRANSFER_UNEXPECTED_ID;
    }
    *failed_id = 0;
    return Kiv_Command_Error::NONE;
}

}  // namespace

void kiv_server_upload_asset(Kiv_Server *server, Kiv_Connection *c, const Kiv_Upload_Asset_Request &request,
                             Kiv_Upload_Asset_Response *response, Kiv_Command_Error *error) {
    *error = Kiv_Command_Error::NONE;
    response->failed_transfer_id = 0;
    Kiv_Changelist_Shelve *s = kiv_server_find_shelve(c, request.shelve_id);
    if (!s) {
        *error = Kiv_Command_Error::SHELVE_NOT_FOUND;
        return;
    }
    s64 failed_id = 0;
    Kiv_Server_Branch found = kiv_server_get_branch(server, s->project_id, s->branch_id);
    Kiv_Changelist *cl = found.branch ? kiv_project_get_cl(found.project, s->cl_id) : nullptr;
    if (!cl || cl->transient_state != Kiv_Changelist_Transient_State::BEING_SHELVED) {
        *error = Kiv_Command_Error::SHELVE_NOT_FOUND;
    } else if (!request.upload_transfers.empty()) {
        *error = check_request_shape(*s, request, &failed_id);
    }
    Kiv_Changelist_Shelve_Server_Only &so = s->server_only;
    s64 position = 0;
    for (size_t i = 0; *error == Kiv_Command_Error::NONE && i < request.upload_transfers.size(); i++) {
        const Kiv_Transfer_Info &info = request.upload_transfers[i];
        failed_id = info.transfer_id;
        Kiv_Asset_Transfer &t = s->transfers[(size_t)s->index_ack];
        if (t.transfer_id != info.transfer_id) {
            *error = Kiv_Command_Error::TRANSFER_UNEXPECTED_ID;
            break;
        }
        if (t.state == Kiv_Asset_Transfer_State::NONE) {
            if (kiv_chunk_should_start_new(s->manifest_offset, t.size)) {
                s->manifest_chunk += 1;
                s->manifest_offset = 0;
                (void)file_sync_in_group(s->file, kiv_project_get_manifest_chunk_path_talloc(
                                                      found.project, s->cl_id, so.cl_revision.revision, s->manifest_chunk - 1));
                file_close(&s->file);
            }
            if (!file_is_open(s->file)) {
                std::string_view path = kiv_project_get_manifest_chunk_path_talloc(
                    found.project, s->cl_id, so.cl_revision.revision, s->manifest_chunk);
                if (!file_open(&s->file, path, File_Mode::WRITE)) {
                    kiv_connection_log(c, Kiv_Log_Level::ERROR, "Failed to open chunk file %: %", path,
                                       last_error_text());
                    *error = Kiv_Command_Error::TRANSFER_FAILED_MANIFEST_CHUNK;
                    break;
                }
            }
            // Every asset is its own stream, so each is stored at the same level.
            kiv_compressor_reset(&so.compressor);
            XXH64_reset(&t.hash_data, KIV_CONTENT_CHECKSUM_SEED);
            t.state = Kiv_Asset_Transfer_State::IN_PROGRESS;
        }
        if (info.transfer_size > t.size - t.transferred) {
            *error = Kiv_Command_Error::TRANSFER_FAILED_SIZE_TOO_BIG;
            break;
        }
        if (info.transfer_size > 0) {
            const u8 *piece = request.bytes.data() + position;
            position += info.transfer_size;
            t.transferred += info.transfer_size;
            errno = 0;  // only the write of the compressed bytes sets it
            if (!kiv_compress(&so.compressor, piece, info.transfer_size, s->file, t.transferred == t.size,
                              &so.decompressor)) {
                if (errno != 0) {
                    // A full disk, not a fault of the data.
                    kiv_connection_log(c, Kiv_Log_Level::ERROR, "Failed to write the chunk file of %: %",
                                       kiv_asset_id_tprint(t.asset_id), last_error_text());
                    *error = Kiv_Command_Error::DISK_SAVE_FAIL;
                    break;
                }
                kiv_connection_log(c, Kiv_Log_Level::ERROR,
                                   "Failed to compress uploaded data for %. Since this would lead to corruption of "
                                   "data, aborting shelve.",
                                   kiv_asset_id_tprint(t.asset_id));
                *error = Kiv_Command_Error::TRANSFER_FAILED_COMPRESSION;
                break;
            }
            XXH64_update(&t.hash_data, piece, (size_t)info.transfer_size);
        }
        if (t.transferred == t.size) {
            u64 computed = t.size > 0 ? XXH64_digest(&t.hash_data) : 0;
            if (computed != t.checksum) {
                kiv_connection_log(c, Kiv_Log_Level::ERROR, "Checksum for % failed. Expected % but computed %",
                                   kiv_asset_id_tprint(t.asset_id), t.checksum, computed);
                *error = Kiv_Command_Error::TRANSFER_FAILED_CHECKSUM;
                break;
            }
            t.state = Kiv_Asset_Transfer_State::FINISHED;
            Kiv_Changelist_Manifest_Entry entry{t.asset_id, s->manifest_chunk, s->manifest_offset,
                                                so.compressor.total_compressed_bytes, Kiv_Storage_Type::COMPRESSED};
            s->manifest.entries.push_back(entry);
            s->manifest_offset += entry.size;
            kiv_connection_log(c, Kiv_Log_Level::DEBUG,
                               "Finished uploading % (checksum: %, chunk: %, offset: %, size: %)",
                               kiv_asset_id_tprint(t.asset_id), t.checksum, entry.chunk, entry.offset, entry.size);
            s->index_ack += 1;
        } else if (i + 1 != request.upload_transfers.size()) {
            *error = Kiv_Command_Error::TRANSFER_FAILED_SIZE_TOO_SMALL;
            break;
        }
    }
    if (*error == Kiv_Command_Error::NONE) return;
    response->failed_transfer_id = failed_id;
    Kiv_Command_Error ignored;
    kiv_server_shelve_abort(server, c, request.shelve_id, &ignored);
}
