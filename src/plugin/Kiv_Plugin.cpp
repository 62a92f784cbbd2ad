// Sections: receiving chunks - dispatch - sessions and the update - sending and reading.
#include "plugin/Kiv_Plugin.h"

#include <algorithm>
#include <cstring>

#include "Base/Format.h"
#include "Base/Log.h"
#include "Platform/Platform_Time.h"
#include "plugin/Kiv_Plugin_Serialize.h"

// ---- Receiving chunks -----------------------------------------------------------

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

template <class T> void erase_at(Array<T> *list, size_t i) { list->erase(list->begin() + (s64)i); }

}  // namespace

void kiv_plugin_drop_incomplete(Kiv_Plugin *p) {
    for (Kiv_Plugin_Incoming &m : p->incoming) kiv_plugin_data_free(&m.data);
    p->incoming.clear();
}

void kiv_plugin_drop_incomplete_before(Kiv_Plugin *p, f64 time) {
    for (size_t i = 0; i < p->incoming.size();) {
        Kiv_Plugin_Incoming &m = p->incoming[i];
        if (m.data.cursor < m.data.count && m.last_chunk_time < time) {
            log_error("Dropping plugin message %: no next chunk came for % seconds", m.data.id,
                      KIV_PLUGIN_INCOMPLETE_TIMEOUT_SECONDS);
            kiv_plugin_data_free(&m.data);
            erase_at(&p->incoming, i);
        } else {
            i++;
        }
    }
}

// Chunks that do not fit the message they name (another total or type, more
// bytes than it holds) are refused with the message: its bytes could never
// be trusted again.
void kiv_plugin_receive_chunk(Kiv_Plugin *p, const u8 *chunk, s64 size, f64 now) {
    if (size < KIV_PLUGIN_CHUNK_HEADER) return;
    Chunk_Header h;
    std::memcpy(&h.id, chunk, 8);
    std::memcpy(&h.total, chunk + 8, 8);
    std::memcpy(&h.length, chunk + 16, 8);
    std::memcpy(&h.type, chunk + 24, 1);
    if (h.length < 0 || h.length != size - KIV_PLUGIN_CHUNK_HEADER) return;  // not a chunk: dropped
    size_t index = 0;
    while (index < p->incoming.size() && p->incoming[index].data.id != h.id) index++;
    if (index == p->incoming.size()) {
        if (h.total < fixed_size_of(h.type) || h.total > KIV_PLUGIN_MAX_MESSAGE) {
            log_error("Dropping plugin message % of % bytes: not a size a message of its kind can have", h.id, h.total);
            return;
        }
        // Complete ones were handed on in the update that completed them.
        if ((s64)p->incoming.size() >= KIV_PLUGIN_MAX_INCOMPLETE) {
            size_t stalest = 0;
            for (size_t i = 1; i < p->incoming.size(); i++)
                if (p->incoming[i].last_chunk_time < p->incoming[stalest].last_chunk_time) stalest = i;
            log_error("Dropping plugin message %: too many messages are still incomplete",
                      p->incoming[stalest].data.id);
            kiv_plugin_data_free(&p->incoming[stalest].data);
            erase_at(&p->incoming, stalest);
        }
        Kiv_Plugin_Incoming m;
        m.data.id = h.id;
        m.data.count = h.total;
        m.data.type = h.type;
        m.data.bytes = (u8 *)allocate(h.total);
        p->incoming.push_back(m);
        index = p->incoming.size() - 1;
    }
    Kiv_Plugin_Incoming &m = p->incoming[index];
    Kiv_Plugin_Data &d = m.data;
    if (h.total != d.count || h.type != d.type || h.length > d.count - d.cursor) {
        log_error("Dropping plugin message %: a chunk does not belong to it", h.id);
        kiv_plugin_data_free(&d);
        erase_at(&p->incoming, index);
        return;
    }
    if (h.length > 0) std::memcpy(d.bytes + d.cursor, chunk + KIV_PLUGIN_CHUNK_HEADER, (size_t)h.length);
    d.cursor += h.length;
    m.last_chunk_time = now;
}

// ---- Dispatch -------------------------------------------------------------------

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

void forget_pending(Kiv_Plugin *p, u64 request_id) {
    for (size_t i = 0; i < p->pending.size(); i++) {
        if (p->pending[i].id == request_id) {
            erase_at(&p->pending, i);
            return;
        }
    }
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
            if (Kiv_Plugin_Response *r = kiv_plugin_read_response_talloc(p, &d)) {
                forget_pending(p, r->request_id);
                if (p->c_response_callback) p->c_response_callback(r);
            } else {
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
        if (p->incoming[i].data.cursor != p->incoming[i].data.count) {
            i++;
            continue;
        }
        Kiv_Plugin_Data d = p->incoming[i].data;
        erase_at(&p->incoming, i);
        dispatch(p, d);
    }
}

bool kiv_plugin_is_connected(const Kiv_Plugin *p) { return p && shm_channel_is_open(p->shm_writer); }

// ---- Sessions and the update ----------------------------------------------------

namespace {

void call_connected(Kiv_Plugin *p) {
    if (p->connected_callback.proc) p->connected_callback.proc(p->connected_callback.data);
}

// Creates the read channel and meets the other end if it is there. A refusal
// (a name taken by an object that is not this user's, or in use) is logged
// the first time only: the update tries again now and then, and the link
// comes up once the name is free.
bool open_channel(Kiv_Plugin *p, f64 now) {
    bool quiet = p->channel_refused;
    if (!shm_channel_create(&p->shm_reader, kiv_plugin_reader_name(p), KIV_PLUGIN_CHANNEL_CAPACITY, quiet)) {
        p->channel_refused = true;
        p->next_channel_try = now + KIV_PLUGIN_CHANNEL_RETRY_SECONDS;
        return false;
    }
    if (quiet) log_info("Opened plugin channel % after it was refused", p->shm_reader.name);
    p->channel_refused = false;
    p->session = shm_channel_last_writer(p->shm_reader);
    if (connect_writer(p, true)) call_connected(p);
    return true;
}

// What the program's end had under way with its editor goes with the session.
void end_session(Kiv_Plugin *p) {
    kiv_plugin_drop_incomplete(p);
    if (!p->outgoing.empty()) log_info("Dropping % messages queued for the plugin that has gone", p->outgoing.size());
    for (Kiv_Plugin_Data &d : p->outgoing) kiv_plugin_data_free(&d);
    p->outgoing.clear();
    if (shm_channel_is_open(p->shm_writer)) shm_channel_disconnect(&p->shm_writer);
}

// The program's end, after each poll (a message read was written by a writer
// counted in by then): a writer that connected since is a new editor session,
// and a reader that went ends the session it had.
bool follow_editor(Kiv_Plugin *p) {
    u64 newest = shm_channel_last_writer(p->shm_reader);
    if (newest != p->session) {
        end_session(p);
        p->session = newest;
        if (connect_writer(p, false)) {
            log_info("Opened write channel to for communication with plugin on channel %", p->shm_writer.name);
            call_connected(p);
        }
        return true;
    }
    if (kiv_plugin_is_connected(p) && shm_channel_reader_gone(p->shm_writer)) {
        log_info("The plugin on channel % has gone", p->shm_writer.name);
        end_session(p);
        return true;
    }
    return false;
}

// The id of a request still wholly in outgoing: a next program can take it.
bool unsent_request(const Kiv_Plugin_Data &d, u64 *id) {
    if (d.type != Kiv_Plugin_Data_Type::REQUEST || d.cursor != 0 || d.count < 8) return false;
    std::memcpy(id, d.bytes, 8);
    return true;
}

// The editor's end: a program whose reader went (it ended, or closed its
// end) answers nothing more. Each request it had received any of is answered
// here with an error, what it half sent goes, and the end is not connected
// until a program opens the link again (one that starts meets this end's
// channel and writes first), which may already be there.
bool follow_program(Kiv_Plugin *p, f64 now) {
    if (!kiv_plugin_is_connected(p)) return false;
    bool thorough = now >= p->next_program_check;
    if (thorough) p->next_program_check = now + KIV_PLUGIN_PROGRAM_CHECK_SECONDS;
    if (!shm_channel_reader_gone(p->shm_writer, thorough)) return false;
    std::string channel = p->shm_writer.name;
    shm_channel_disconnect(&p->shm_writer);
    kiv_plugin_drop_incomplete(p);
    p->gone_writer = p->program_writer;
    Array<Kiv_Plugin_Pending> kept;
    for (size_t i = 0; i < p->outgoing.size();) {
        Kiv_Plugin_Data &d = p->outgoing[i];
        u64 id = 0;
        if (unsent_request(d, &id)) {
            for (const Kiv_Plugin_Pending &r : p->pending)
                if (r.id == id) kept.push_back(r);
            i++;
        } else if (d.cursor > 0) {
            kiv_plugin_data_free(&d);  // its start went to the program that has gone
            erase_at(&p->outgoing, i);
        } else {
            i++;
        }
    }
    Array<Kiv_Plugin_Pending> lost;
    for (const Kiv_Plugin_Pending &r : p->pending) {
        bool waits = false;
        for (const Kiv_Plugin_Pending &k : kept) waits = waits || k.id == r.id;
        if (!waits) lost.push_back(r);
    }
    p->pending = std::move(kept);
    log_error("The program on channel % has gone; % requests it had are answered with an error", channel, lost.size());
    for (const Kiv_Plugin_Pending &r : lost) {
        if (!p->c_response_callback) continue;
        Kiv_Plugin_Response response = kiv_plugin_zeroed<Kiv_Plugin_Response>();
        response.request_id = r.id;
        response.type = r.type;
        response.error = true;
        p->c_response_callback(&response);
    }
    if (connect_writer(p, true)) log_info("Connected to write channel %", p->shm_writer.name);
    return true;
}

}  // namespace

void kiv_plugin_init(Kiv_Plugin *p, std::string_view workspace_path) {
    p->workspace_path = std::string(workspace_path);
    (void)open_channel(p, seconds_since_init());
}

bool kiv_plugin_update(Kiv_Plugin *p) { return kiv_plugin_update(p, seconds_since_init()); }

bool kiv_plugin_update(Kiv_Plugin *p, f64 now) {
    if (!shm_channel_is_open(p->shm_reader)) {
        if (!p->channel_refused || now < p->next_channel_try || !open_channel(p, now)) return false;
    }
    bool did_work = false;
    // Before this update's message: what a program that has gone left
    // unanswered is told first, and the next one's messages come after.
    if (p->is_c_interface) did_work = follow_program(p, now);
    Shm_Message message;
    Shm_Poll polled = shm_channel_poll(&p->shm_reader, &message);
    if (!p->is_c_interface) did_work = follow_editor(p);
    switch (polled) {
        case Shm_Poll::FATAL:
            log_error("Fatal error reading from shared memory");
            // The channel dropped what it held: no message under way can complete.
            kiv_plugin_drop_incomplete(p);
            return true;
        case Shm_Poll::NOTHING: break;
        case Shm_Poll::MESSAGE:
            did_work = true;
            // The program's end reads only its session's writer, the editor's
            // none of a program that has gone: what an end that has gone left
            // in the channel is not for anyone.
            if (p->is_c_interface) p->program_writer = std::max(p->program_writer, message.writer);
            if (message.size >= KIV_PLUGIN_CHUNK_HEADER &&
                (p->is_c_interface ? message.writer > p->gone_writer : message.writer == p->session)) {
                kiv_plugin_receive_chunk(p, message.data, message.size, now);
                if (!kiv_plugin_is_connected(p) && connect_writer(p, false)) {
                    log_info("Opened write channel to for communication with plugin on channel %", p->shm_writer.name);
                    call_connected(p);
                }
            }
            shm_channel_done(&p->shm_reader, message);
            break;
    }

    if (!p->incoming.empty()) {
        did_work = true;
        kiv_plugin_dispatch_complete(p);
        kiv_plugin_drop_incomplete_before(p, now - KIV_PLUGIN_INCOMPLETE_TIMEOUT_SECONDS);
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
    p->session = 0;
    p->channel_refused = false;
    p->workspace_info = {};
    p->workspace_info_cl_ids = {};
    p->workspace_info_branch = {};
    p->pending = {};
    p->program_writer = 0;
    p->gone_writer = 0;
    kiv_plugin_drop_incomplete(p);
    for (Kiv_Plugin_Data &d : p->outgoing) kiv_plugin_data_free(&d);
    p->incoming = {};
    p->outgoing = {};
}

// ---- Sending and reading --------------------------------------------------------

void kiv_plugin_send(Kiv_Plugin *p, Kiv_Plugin_Data data) {
    data.id = 0;
    data.cursor = 0;
    p->outgoing.push_back(data);
}

void kiv_plugin_send_request(Kiv_Plugin *p, const Kiv_Plugin_Request &request) {
    p->pending.push_back({request.id, request.type});
    kiv_plugin_send(p, kiv_plugin_serialize(request));
}

bool kiv_plugin_send_to_session(Kiv_Plugin *p, Kiv_Plugin_Data data, u64 session) {
    if (session != p->session || !kiv_plugin_is_connected(p)) {
        kiv_plugin_data_free(&data);
        return false;
    }
    kiv_plugin_send(p, data);
    return true;
}

Kiv_Plugin_Response *kiv_plugin_read_response_talloc(Kiv_Plugin *, Kiv_Plugin_Data *data) {
    return kiv_plugin_read_response(data, temporary_allocator());
}
