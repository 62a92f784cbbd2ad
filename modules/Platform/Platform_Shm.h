#pragma once
// Named message channels in POSIX shared memory: one reader, which creates
// the channel, and one writer, which connects to it. Messages arrive whole
// and in order; nothing ever waits.
//
// Safety: a channel is created with O_CREAT|O_EXCL and mode 0600, and an
// existing object is used only when this user owns it. An object left by a
// reader that is no longer running is removed by the next create or connect
// of its name, so a killed process leaks nothing for long. A writer whose
// reader went away (closed or ended) moves over to a new reader of the same
// name as soon as one appears; until then its reservations are refused.
//
// Writers are numbered in the order they connect to a channel (1, 2 ...),
// and every message carries its writer's number: a reader tells the writers
// that came one after the other apart, and what each of them wrote.
#include <string>
#include <string_view>

#include "Base/Types.h"

struct Shm_Channel {
    u8 *memory = nullptr;  // the mapping: the channel's header, then its ring
    s64 mapping_size = 0;
    int fd = -1;
    u64 inode = 0;
    u64 writer_number = 0;    // the writer's side: the number its connect got
    std::string object_name;  // "/kiv-<uid>-<hash of the channel's name>"
    std::string name;         // the channel's name as given
};

inline bool shm_channel_is_open(const Shm_Channel &channel) { return channel.memory != nullptr; }

struct Shm_Reservation {
    u8 *data = nullptr;  // room for exactly the size asked for
    s64 size = 0;
    u64 advance = 0;
};

struct Shm_Message {
    const u8 *data = nullptr;
    s64 size = 0;
    u64 advance = 0;
    u64 writer = 0;  // the number of the writer that wrote it
};

enum class Shm_Poll : u8 { NOTHING, MESSAGE, FATAL };

// The most bytes one message may hold in a channel of that capacity.
s64 shm_channel_max_message(s64 capacity);

// The reader's side. Failures are logged unless quiet.
bool shm_channel_create(Shm_Channel *reader, std::string_view name, s64 capacity, bool quiet = false);
// The number of the writer that connected last; 0 before any.
u64 shm_channel_last_writer(const Shm_Channel &reader);
// FATAL: the channel's contents are damaged (logged); what it held is
// dropped, so the next poll reads what comes after.
Shm_Poll shm_channel_poll(Shm_Channel *reader, Shm_Message *message);
void shm_channel_done(Shm_Channel *reader, const Shm_Message &message);
// Unmaps, closes and removes the name.
void shm_channel_release(Shm_Channel *reader);

// The writer's side. An absent channel is logged unless quiet; other
// failures always.
bool shm_channel_connect(Shm_Channel *writer, std::string_view name, bool quiet);
// False at once, without a word, when there is no room (or no live reader).
bool shm_channel_reserve(Shm_Channel *writer, s64 size, Shm_Reservation *reservation);
void shm_channel_commit(Shm_Channel *writer, const Shm_Reservation &reservation);
void shm_channel_disconnect(Shm_Channel *writer);
// True when the reader the writer is connected to closed its channel or ended.
// Thorough also reads the reader's process record (a file read, not for every
// poll): an ended process its parent has not collected yet, or its number
// reused by another, is gone too.
bool shm_channel_reader_gone(const Shm_Channel &writer, bool thorough = false);

// The object name a channel name maps to (one path component, whatever the
// channel name holds).
std::string shm_object_name(std::string_view name);
