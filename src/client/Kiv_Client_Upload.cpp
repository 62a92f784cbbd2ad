// The upload step of a shelve: the plain bytes of the files the server asked
// for, in its order, one file open at a time and read in pieces no larger
// than one request carries. Several small files share a request; a large one
// spans several, one request per driver call.
#include "client/Kiv_Client.h"
#include "repo/Kiv_Ids.h"
#include "util/Kiv_Utils.h"
#include "workspace/Kiv_Ws_File_Tree.h"

constexpr s64 UPLOAD_PAYLOAD_BUDGET = 65292;
constexpr s64 UPLOAD_ENTRY_BYTES = 16;

using File_State = Kiv_Workspace_File_State;

// Opens the transfer's file; false (logged) when it cannot be had.
static bool start_transfer(Kiv_Client *c, Kiv_Changelist_Shelve *s, Kiv_Asset_Transfer *t) {
    Kiv_Project *project = kiv_client_get_project(c, s->project_id);
    std::string_view path_norm = kiv_client_asset_path_norm(project, t->asset_id);
    Kiv_Workspace_File *f =
        path_norm.empty() ? nullptr : kiv_workspace_get_with_relative_path_norm(c->workspace, path_norm);
    if (!f || f->is_directory) {
        log_error("There's no file with normalized path '%'", path_norm);
        return false;
    }
    if (f->state != File_State::WAITING_UPLOAD) {
        log_error("% is not waiting for its upload (%), aborting", f->relative_path, kiv_ws_file_state_name(f->state));
        return false;
    }
    f->state = File_State::UPLOADING;
    log_debug("Uploading % (%)", f->relative_path, kiv_size_tprint(f->fs_data.size));
    std::string full = c->workspace->path + std::string(f->relative_path);
    if (!file_open(&s->file, full, File_Mode::READ_NO_LINK)) {
        s->file = File{};
        log_error("Failed to open file with normalized path '%'", path_norm);
        return false;
    }
    t->state = Kiv_Asset_Transfer_State::IN_PROGRESS;
    return true;
}

void kiv_client_shelve_upload(Kiv_Client *c, Kiv_Changelist_Shelve *s) {
    if (!kiv_client_get_branch(c, s->project_id, s->branch_id).branch) return;
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::UPLOAD_ASSET;
    Kiv_Upload_Asset_Request &q = r.data.upload_asset;
    q.shelve_id = s->id;
    s64 budget = UPLOAD_PAYLOAD_BUDGET;
    bool failed = false;
    while (budget >= 1 && s->index_sent < (s64)s->transfers.size()) {
        Kiv_Asset_Transfer *t = &s->transfers[(size_t)s->index_sent];
        if (t->state == Kiv_Asset_Transfer_State::NONE && !start_transfer(c, s, t)) {
            failed = true;
            break;
        }
        if (q.bytes.capacity() < (size_t)UPLOAD_PAYLOAD_BUDGET) q.bytes.reserve((size_t)UPLOAD_PAYLOAD_BUDGET);
        budget -= UPLOAD_ENTRY_BYTES;
        if (budget < 1) break;
        // Never more than the file should still hold, plus one byte to see that it grew.
        const s64 left = t->size - t->sent;
        const s64 want = std::min(budget, left + 1);
        const size_t at = q.bytes.size();
        q.bytes.resize(at + (size_t)want);
        s64 got = 0;
        while (got < want) {
            s64 n = file_read(s->file, q.bytes.data() + at + got, want - got);
            if (n <= 0) break;
            got += n;
        }
        q.bytes.resize(at + (size_t)got);
        if (got == 0 && t->size != 0 && t->sent < t->size) {
            log_error("% was changed since shelving started, expected to read % bytes but instead read % bytes",
                      kiv_asset_id_tprint(t->asset_id), t->size, t->sent);
            failed = true;
            break;
        }
        t->sent += got;
        if (t->sent > t->size) {
            log_error("% was changed since shelving started, read more bytes than expected",
                      kiv_asset_id_tprint(t->asset_id));
            failed = true;
            break;
        }
        // An empty file's entry carries no bytes but is acknowledged like any other.
        q.upload_transfers.push_back(Kiv_Transfer_Info{t->transfer_id, got});
        s->bytes_sent += got;
        budget -= got;
        if (t->sent == t->size) {
            t->state = Kiv_Asset_Transfer_State::FINISHED;
            s->index_sent += 1;
            log_debug("Upload Finished (transfer_id: %, %, size: %, checksum: %)", t->transfer_id,
                      kiv_asset_id_tprint(t->asset_id), t->size, t->checksum);
            file_close(&s->file);
            s->file = File{};
        }
    }
    if (failed) {
        file_close(&s->file);
        kiv_client_shelve_abort(c, s->id);
        return;
    }
    if (!q.upload_transfers.empty()) kiv_client_push_request(c, std::move(r));
}
