#include "plugin/Kiv_Plugin.h"

#include <cstring>

#include "Base/Format.h"
#include "Base/Log.h"
#include "plugin/Kiv_Plugin_Serialize.h"

namespace {

struct Chunk_Header {
    u64 id;
    s64 total;
    s64 length;
    Kiv_Plugin_Data_Type type;
};

s64 fixed_size_of(Kiv_Plugin_Data_Type type) {
    switch (type) {
        case Kiv_Plugin_Data_Type::REQUEST: return KIV_PLUGIN_REQUEST_SIZE;
        case Kiv_Plugin_Data_Type::RESPONSE: return KIV_PLUGIN_RESPONSE_SIZE;
        case Kiv_Plugin_Data_Type::NOTIFICATION: return KIV_PLUGIN_NOTIFICATION_SIZE;
    }
    return 1;  // an unknown kind is joined and then released unread
}

bool connect_writer(Kiv_Plugin *p, bool quiet) {
    return shm_channel_connect(&p->shm_writer, kiv_plugin_writer_name(p), quiet);
}

void erase_at(Array<Kiv_Plugin_Data> *list, size_t i) { list->erase(list->begin() + (s64)i); }

}  // namespace

// Chunks that do not fit the message they name (another total or type, more
// bytes than it holds) are refused with the message: its bytes could never
// be trusted again.
void kiv_plugin_receive_chunk(Kiv_Plugin *p, const u8 *chunk, s64 size) {
    if (size < KIV_PLUGIN_CHUNK_HEADER) return;
    Chunk_Header h;
    std::memcpy(&h.id, chunk, 8);
    std::memcpy(&h.total, chunk + 8, 8);
    std::memcpy(&h.length, chunk + 16, 8);
    std::memcpy(&h.type, chunk + 24, 1);
    if (h.length < 0 || h.length != size - KIV_PLUGIN_CHUNK_HEADER) return;  // not a chunk: dropped
    size_t index = 0;
    while (index < p->incoming.size() && p->incoming[index].id != h.id) index++;
    if (index == p->incoming.size()) {
        if (h.total < fixed_size_of(h.type) || h.total > KIV_PLUGIN_MAX_MESSAGE) {
            log_error("Dropping plugin message % of % bytes: not a size a message of its kind can have", h.id,
                      h.total);
            return;
        }
        s64 unfinished = 0;
        for (const Kiv_Plugin_Data &d : p->incoming) unfinished += d.cursor < d.count;
        if (unfinished >= KIV_PLUGIN_MAX_INCOMPLETE) {
            log_error("Dropping plugin message %: too many messages are still incomplete", h.id);
            return;
        }
        Kiv_Plugin_Data d{};
        d.id = h.id;
        d.count = h.total;
        d.type = h.type;
        d.bytes = (u8 *)allocate(h.total);
        p->incoming.push_back(d);
    }
    Kiv_Plugin_Data &d = p->incoming[index];
    if (h.total != d.count || h.type != d.type || h.length > d.count - d.cursor) {
        log_error("Dropping plugin message %: a chunk does not belong to it", h.id);
        kiv_plugin_data_free(&d);
        erase_at(&p->incoming, index);
        return;
    }
    if (h.length > 0) std::memcpy(d.bytes + d.cursor, chunk + KIV_PLUGIN_CHUNK_HEADER, (size_t)h.length);
    d.cursor += h.length;
}

namespace {

void store_workspace_info(Kiv_Plugin *p, const Kiv_Plugin_Workspace_Info &info) {
    p->workspace_info = info;
    s64 ids = info.committed_cl_ids.count;
    p->workspace_info_cl_ids.resize((size_t)ids);
    if (ids > 0) std::memcpy(p->workspace_info_cl_ids.data(), info.committed_cl_ids.data, (size_t)ids * 4);
    p->workspace_info_branch.assign(kiv_plugin_view(info.branch_str));
    p->workspace_info.committed_cl_ids = {ids, ids > 0 ? p->workspace_info_cl_ids.data() : nullptr};
    p->workspace_info.branch_str = {(s64)p->workspace_info_branch.size(),
                                    p->workspace_info_branch.empty() ? nullptr : p->workspace_info_branch.data()};
}

void dispatch(Kiv_Plugin *p, Kiv_Plugin_Data d) {
    switch (d.type) {
        case Kiv_Plugin_Data_Type::REQUEST:
            if (p->request_callback.proc) {
                if (Kiv_Plugin_Request *r = kiv_plugin_deserialize_request(&d)) {
                    p->request_callback.proc(r, p->request_callback.data);  // it owns the block now
                    return;
                }
                log_error("Dropping plugin request %: its block is not a sound request", d.id);
            }
            break;
        case Kiv_Plugin_Data_Type::RESPONSE:
            if (p->c_response_callback) {
                if (Kiv_Plugin_Response *r = kiv_plugin_read_response_talloc(p, &d))
                    p->c_response_callback(r);
                else
                    log_error("Dropping plugin response %: its block is not a sound response", d.id);
            }
            break;
        case Kiv_Plugin_Data_Type::NOTIFICATION:
            if (Kiv_Plugin_Notification *n = kiv_plugin_read_notification(&d)) {
                if (n->type == Kiv_Plugin_Notification_Type::WORKSPACE_INFO) store_workspace_info(p, n->workspace_info);
                if (p->notification_callback.proc)
                    p->notification_callback.proc(n, p->notification_callback.data);
                else if (p->c_notification_callback)
                    p->c_notification_callback(n);
            } else {
                log_error("Dropping plugin notification %: its block is not a sound notification", d.id);
            }
            break;
    }
    kiv_plugin_data_free(&d);
}

}  // namespace

std::string kiv_plugin_reader_name(const Kiv_Plugin *p) {
    return sprint(p->is_c_interface ? "Kiv_Plugin_C_%" : "Kiv_Plugin_%", p->workspace_path);
}
std::string kiv_plugin_writer_name(const Kiv_Plugin *p) {
    return sprint(p->is_c_interface ? "Kiv_Plugin_%" : "Kiv_Plugin_C_%", p->workspace_path);
}

void kiv_plugin_dispatch_complete(Kiv_Plugin *p) {
    for (size_t i = 0; i < p->incoming.size();) {
        if (p->incoming[i].cursor != p->incoming[i].count) {
            i++;
            continue;
        }
        Kiv_Plugin_Data d = p->incoming[i];
        erase_at(&p->incoming, i);
        dispatch(p, d);
    }
}

bool kiv_plugin_is_connected(const Kiv_Plugin *p) { return p && shm_channel_is_open(p->shm_writer); }

void kiv_plugin_init(Kiv_Plugin *p, std::string_view workspace_path) {
    p->workspace_path = std::string(workspace_path);
    if (!shm_channel_create(&p->shm_reader, kiv_plugin_reader_name(p), KIV_PLUGIN_CHANNEL_CAPACITY)) return;
    if (connect_writer(p, true) && p->connected_callback.proc) p->connected_callback.proc(p->connected_callback.data);
}

bool kiv_plugin_update(Kiv_Plugin *p) {
    if (!shm_channel_is_open(p->shm_reader)) return false;
    bool did_work = false;
    Shm_Message message;
    switch (shm_channel_poll(&p->shm_reader, &message)) {
        case Shm_Poll::FATAL: log_error("Fatal error reading from shared memory"); return true;
        case Shm_Poll::NOTHING: break;
        case Shm_Poll::MESSAGE:
            did_work = true;
            if (message.size >= KIV_PLUGIN_CHUNK_HEADER) {
                kiv_plugin_receive_chunk(p, message.data, message.size);
                if (!kiv_plugin_is_connected(p) && connect_writer(p, false)) {
                    log_info("Opened write channel to for communication with plugin on channel %",
                             p->shm_writer.name);
                    if (p->connected_callback.proc) p->connected_callback.proc(p->connected_callback.data);
                }
            }
            shm_channel_done(&p->shm_reader, message);
            break;
    }

    if (!p->incoming.empty()) {
        did_work = true;
        kiv_plugin_dispatch_complete(p);
    }

    if (p->outgoing.empty()) return did_work;
    if (!kiv_plugin_is_connected(p)) {
        if (connect_writer(p, false)) {
            log_info("Connected to write channel %", p->shm_writer.name);
        } else {
            log_error("Failed to connect to write channel %", kiv_plugin_writer_name(p));
            return true;
        }
    }
    for (size_t i = 0; i < p->outgoing.size();) {
        Kiv_Plugin_Data &d = p->outgoing[i];
        if (d.id == 0) d.id = ++p->last_id;
        s64 rest = d.count - d.cursor;
        if (rest > 0) {
            s64 length = rest < KIV_PLUGIN_CHUNK_PAYLOAD ? rest : KIV_PLUGIN_CHUNK_PAYLOAD;
            Shm_Reservation room;
            if (!shm_channel_reserve(&p->shm_writer, KIV_PLUGIN_CHUNK_HEADER + length, &room)) {
                i++;  // full: this one waits for a later update
                continue;
            }
            std::memset(room.data, 0, KIV_PLUGIN_CHUNK_HEADER);
            std::memcpy(room.data, &d.id, 8);
            std::memcpy(room.data + 8, &d.count, 8);
            std::memcpy(room.data + 16, &length, 8);
            std::memcpy(room.data + 24, &d.type, 1);
            std::memcpy(room.data + KIV_PLUGIN_CHUNK_HEADER, d.bytes + d.cursor, (size_t)length);
            shm_channel_commit(&p->shm_writer, room);
            d.cursor += length;
        }
        if (d.cursor >= d.count) {
            kiv_plugin_data_free(&d);
            erase_at(&p->outgoing, i);
        } else {
            i++;
        }
    }
    return true;
}

void kiv_plugin_deinit(Kiv_Plugin *p) {
    if (shm_channel_is_open(p->shm_writer)) shm_channel_disconnect(&p->shm_writer);
    if (shm_channel_is_open(p->shm_reader)) shm_channel_release(&p->shm_reader);
    p->workspace_path.clear();
    p->temp_path_override.clear();
    p->workspace_info = {};
    p->workspace_info_cl_ids = {};
    p->workspace_info_branch = {};
    for (Kiv_Plugin_Data &d : p->incoming) kiv_plugin_data_free(&d);
    for (Kiv_Plugin_Data &d : p->outgoing) kiv_plugin_data_free(&d);
    p->incoming = {};
    p->outgoing = {};
}

void kiv_plugin_send(Kiv_Plugin *p, Kiv_Plugin_Data data) {
    data.id = 0;
    data.cursor = 0;
    p->outgoing.push_back(data);
}

Kiv_Plugin_Response *kiv_plugin_read_response_talloc(Kiv_Plugin *, Kiv_Plugin_Data *data) {
    return kiv_plugin_read_response(data, temporary_allocator());
}
