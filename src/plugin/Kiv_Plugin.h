#pragma once
// One end of the link between a workspace's client (the program's end) and
// an editor that loaded libkiv_plugin.so (the editor's end). Each end reads
// the channel it created and writes to the other end's; a message travels as
// chunks of at most KIV_PLUGIN_CHUNK_PAYLOAD bytes behind a 32-byte header:
//   0 id u64 | 8 total size s64 | 16 payload size L s64 | 24 data type u8 | 25 zero[7] | 32 payload
// Nothing runs in the background: each update reads at most one chunk,
// hands every complete message to its owner and writes at most one chunk of
// every waiting message.
//
// The program's end talks to one editor session at a time: the writer that
// connected to its channel last (editors restart many times while the program
// runs, and each one numbers its requests from 1 again). What was under way
// with an earlier session, half-received messages and answers not yet sent,
// is dropped when the next one connects or when its editor goes, so a
// session never receives what was meant for another.
#include <string>

#include "Base/Context.h"
#include "Platform/Platform_Shm.h"
#include "plugin/Kiv_Plugin_Records.h"

constexpr s64 KIV_PLUGIN_CHANNEL_CAPACITY = 262144;
constexpr s64 KIV_PLUGIN_CHUNK_HEADER = 32;
constexpr s64 KIV_PLUGIN_CHUNK_PAYLOAD = 65231;
// A peer's total sizes are bounded, and so is the number of its messages
// still being joined: a block is allocated whole at its first chunk.
constexpr s64 KIV_PLUGIN_MAX_MESSAGE = 64ll * 1024 * 1024;
// When a new one would pass the bound, the one that waited longest for its
// next chunk gives way; one that waits this long is dropped anyway.
constexpr s64 KIV_PLUGIN_MAX_INCOMPLETE = 4;
constexpr f64 KIV_PLUGIN_INCOMPLETE_TIMEOUT_SECONDS = 30;
// How often an end whose channel could not be created tries again.
constexpr f64 KIV_PLUGIN_CHANNEL_RETRY_SECONDS = 0.5;
// How often the editor's end reads the program's process record, beside the
// cheap look at every update: a killed program its parent has not collected.
constexpr f64 KIV_PLUGIN_PROGRAM_CHECK_SECONDS = 1.0;

struct Kiv_Plugin_Connected_Delegate {
    void (*proc)(void *data) = nullptr;
    void *data = nullptr;
};
// The delegate takes over the request (its block and lists: kiv_plugin_free_request).
struct Kiv_Plugin_Request_Delegate {
    void (*proc)(Kiv_Plugin_Request *request, void *data) = nullptr;
    void *data = nullptr;
};
struct Kiv_Plugin_Notification_Delegate {
    void (*proc)(Kiv_Plugin_Notification *notification, void *data) = nullptr;
    void *data = nullptr;
};

// The host's procedures (the editor's end); the C header declares the same.
using Kiv_Plugin_Alloc_Proc = void *(*)(s64 size);
using Kiv_Plugin_Free_Proc = void (*)(void *pointer);
using Kiv_Plugin_Realloc_Proc = void *(*)(void *pointer, s64 new_size, s64 old_size);
using Kiv_Plugin_Logger_Proc = void (*)(Kiv_Plugin_String message, u8 level);
using Kiv_Plugin_Response_Proc = void (*)(Kiv_Plugin_Response *response);
using Kiv_Plugin_Notification_Proc = void (*)(Kiv_Plugin_Notification *notification);

// A request the editor's end sent and has no answer to yet.
struct Kiv_Plugin_Pending {
    u64 id = 0;
    Kiv_Plugin_Request_Type type = Kiv_Plugin_Request_Type::PING;
};

// A message being received, and when its last chunk came.
struct Kiv_Plugin_Incoming {
    Kiv_Plugin_Data data{};
    f64 last_chunk_time = 0;
};

struct Kiv_Plugin {
    std::string workspace_path;
    std::string temp_path_override;  // empty: none
    Shm_Channel shm_reader;
    Shm_Channel shm_writer;
    u64 last_id = 0;
    Array<Kiv_Plugin_Incoming> incoming;
    Array<Kiv_Plugin_Data> outgoing;  // in the order queued
    // The program's end: the number of the editor's writer it talks to
    // (0: the editor found at init, or none yet). Answers are for one session.
    u64 session = 0;
    // The read channel was refused: tried again now and then, logged once.
    bool channel_refused = false;
    f64 next_channel_try = 0;
    // The editor's end: its requests without an answer, in the order sent.
    // When the program goes, each it had received any of is answered here
    // with an error, and the end waits for the next program.
    Array<Kiv_Plugin_Pending> pending;
    f64 next_program_check = 0;
    // The number of the last program's writer a message came from, and once
    // it has gone, the one whose leftovers in the channel are dropped (the
    // next program's writer counts higher).
    u64 program_writer = 0;
    u64 gone_writer = 0;
    Kiv_Plugin_Connected_Delegate connected_callback;
    Kiv_Plugin_Request_Delegate request_callback;
    Kiv_Plugin_Notification_Delegate notification_callback;
    Kiv_Plugin_Response_Proc c_response_callback = nullptr;
    Kiv_Plugin_Notification_Proc c_notification_callback = nullptr;
    bool is_c_interface = false;
    // The last workspace information received; its list and text point into
    // the two owned copies below.
    Kiv_Plugin_Workspace_Info workspace_info{};
    Array<u32> workspace_info_cl_ids;
    std::string workspace_info_branch;
    Kiv_Plugin_Alloc_Proc alloc_proc = nullptr;
    Kiv_Plugin_Free_Proc free_proc = nullptr;
    Kiv_Plugin_Realloc_Proc realloc_proc = nullptr;
    Kiv_Plugin_Logger_Proc logger_proc = nullptr;
    // The editor's end runs under this context (the host's allocator and
    // logger, its own temporary storage); unused on the program's end.
    Context plugin_context{};
    Temporary_Storage plugin_temporary{};
};

// is_c_interface and the delegates are set before. Success shows in
// shm_reader and shm_writer.
void kiv_plugin_init(Kiv_Plugin *plugin, std::string_view workspace_path);
// One step; true when it did work. Delegates and callbacks run inside.
bool kiv_plugin_update(Kiv_Plugin *plugin);
// The same at a given time (seconds_since_init), for the time-outs.
bool kiv_plugin_update(Kiv_Plugin *plugin, f64 now);
void kiv_plugin_deinit(Kiv_Plugin *plugin);
bool kiv_plugin_is_connected(const Kiv_Plugin *plugin);

// The two halves of receiving, as the update runs them: one chunk joined to
// its message by id (a block that is not a chunk is dropped), then every
// complete message handed to the owner in list order.
void kiv_plugin_receive_chunk(Kiv_Plugin *plugin, const u8 *chunk, s64 size, f64 now = 0);
void kiv_plugin_dispatch_complete(Kiv_Plugin *plugin);
// Drops the messages still being received: all of them, or those whose last
// chunk came before the time given.
void kiv_plugin_drop_incomplete(Kiv_Plugin *plugin);
void kiv_plugin_drop_incomplete_before(Kiv_Plugin *plugin, f64 time);

// Appends a block built by kiv_plugin_serialize; the entry owns it from now.
void kiv_plugin_send(Kiv_Plugin *plugin, Kiv_Plugin_Data data);
// The editor's end: the same for a request, which waits for its answer
// (kiv_plugin_update answers it with an error when the program goes).
void kiv_plugin_send_request(Kiv_Plugin *plugin, const Kiv_Plugin_Request &request);
// The same for an answer to that session: released unsent when the end no
// longer talks to it (its editor went, or another came). True when queued.
bool kiv_plugin_send_to_session(Kiv_Plugin *plugin, Kiv_Plugin_Data data, u64 session);
// The response reader with its nested lists in the context's temporary storage.
Kiv_Plugin_Response *kiv_plugin_read_response_talloc(Kiv_Plugin *plugin, Kiv_Plugin_Data *data);

// The channel an end reads and the one it writes to.
std::string kiv_plugin_reader_name(const Kiv_Plugin *plugin);
std::string kiv_plugin_writer_name(const Kiv_Plugin *plugin);
