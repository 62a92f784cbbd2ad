// Sections: the ring's header - opening and reattaching - names and the reader's side - the writer's side.
#include "Platform/Platform_Shm.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Base/Log.h"

// ---- The ring's header ----------------------------------------------------------

namespace {

constexpr u64 SHM_MAGIC = 0x31304d4853564b4bull;  // "KKVSHM01"
constexpr u32 KIND_MESSAGE = 1;
constexpr u32 KIND_PADDING = 2;
constexpr s64 MESSAGE_HEADER = 16;  // u32 size, u32 kind, u64 writer number

// The positions count bytes for ever (never wrapped); each side writes only
// its own, so the ring needs no lock.
struct Shm_Header {
    u64 magic;
    u64 capacity;
    s64 reader_pid;
    u64 reader_start;  // the reader's start time: a reused pid is not the reader
    std::atomic<u32> reader_closed;
    std::atomic<u64> last_writer;  // writers count themselves in as they connect
    alignas(64) std::atomic<u64> write_pos;
    alignas(64) std::atomic<u64> read_pos;
};
static_assert(std::atomic<u64>::is_always_lock_free && std::atomic<u32>::is_always_lock_free,
              "the positions are shared between processes");
constexpr s64 HEADER_SIZE = (sizeof(Shm_Header) + 63) / 64 * 64;

s64 align8(s64 n) { return (n + 7) & ~(s64)7; }

Shm_Header *header_of(const Shm_Channel &c) { return (Shm_Header *)c.memory; }
u8 *ring_of(const Shm_Channel &c) { return c.memory + HEADER_SIZE; }

// Fields 3 (the state letter) and 22 (the start time) of /proc/<pid>/stat;
// false when it cannot be read.
bool process_stat(s64 pid, char *state, u64 *start) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", (long long)pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[1024];
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return false;
    buffer[n] = 0;
    // The command name may hold anything up to its last ')'.
    char *p = std::strrchr(buffer, ')');
    if (!p || p[1] != ' ' || !p[2]) return false;
    *state = p[2];
    int field = 2;
    for (p++; *p && field < 22; p++)
        if (*p == ' ') field++;
    *start = std::strtoull(p, nullptr, 10);
    return true;
}

// 0 when it cannot be read.
u64 process_start_time(s64 pid) {
    char state = 0;
    u64 start = 0;
    return process_stat(pid, &state, &start) ? start : 0;
}

bool reader_alive(const Shm_Header *h) {
    s64 pid = h->reader_pid;
    if (pid <= 0 || h->reader_closed.load(std::memory_order_acquire)) return false;
    if (::kill((pid_t)pid, 0) != 0 && errno == ESRCH) return false;
    u64 start = process_start_time(pid);
    return start == 0 || start == h->reader_start;
}

void unmap(Shm_Channel *c) {
    if (c->memory) ::munmap(c->memory, (size_t)c->mapping_size);
    if (c->fd >= 0) ::close(c->fd);
    c->memory = nullptr;
    c->mapping_size = 0;
    c->fd = -1;
    c->inode = 0;
}

// ---- Opening and reattaching ----------------------------------------------------

enum class Opened : u8 { OK, ABSENT, REFUSED };

// Opens an existing object of this user and maps it; checks only what every
// side needs (owner, mode, a whole header).
Opened open_existing(Shm_Channel *c, std::string_view name, bool quiet = false) {
    int fd = ::shm_open(c->object_name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        if (errno == ENOENT) return Opened::ABSENT;
        if (!quiet) log_error("Failed to open shared memory channel %: %", name, std::strerror(errno));
        return Opened::REFUSED;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        if (!quiet)
            log_error("Shared memory channel % is not this user's own (owner %, mode %), refusing it", name,
                      (u64)st.st_uid, format_int((u32)(st.st_mode & 0777), 8));
        ::close(fd);
        return Opened::REFUSED;
    }
    if (st.st_size < HEADER_SIZE + 8) {
        ::close(fd);
        return Opened::ABSENT;  // being created, or not a channel: nobody reads it
    }
    void *memory = ::mmap(nullptr, (size_t)st.st_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        if (!quiet) log_error("Failed to map shared memory channel %: %", name, std::strerror(errno));
        ::close(fd);
        return Opened::REFUSED;
    }
    c->memory = (u8 *)memory;
    c->mapping_size = st.st_size;
    c->fd = fd;
    c->inode = (u64)st.st_ino;
    return Opened::OK;
}

bool header_valid(const Shm_Channel &c) {
    const Shm_Header *h = header_of(c);
    return h->magic == SHM_MAGIC && (s64)h->capacity == c.mapping_size - HEADER_SIZE && h->capacity % 8 == 0;
}

// A writer whose reader has gone takes the channel now under the name, when
// that is another object with a live reader.
bool reattach(Shm_Channel *w) {
    Shm_Channel fresh;
    fresh.object_name = w->object_name;
    fresh.name = w->name;
    if (open_existing(&fresh, w->name) != Opened::OK) return false;
    if (fresh.inode == w->inode || !header_valid(fresh) || !reader_alive(header_of(fresh))) {
        unmap(&fresh);
        return false;
    }
    unmap(w);
    *w = std::move(fresh);
    w->writer_number = header_of(*w)->last_writer.fetch_add(1, std::memory_order_acq_rel) + 1;
    return true;
}

}  // namespace

// ---- Names and the reader's side ------------------------------------------------

std::string shm_object_name(std::string_view name) {
    u64 hash = 0xcbf29ce484222325ull;  // FNV-1a: any byte of the name, one path component out
    for (char ch : name) {
        hash ^= (u8)ch;
        hash *= 0x100000001b3ull;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "/kiv-%u-%016llx", (unsigned)::geteuid(), (unsigned long long)hash);
    return buffer;
}

s64 shm_channel_max_message(s64 capacity) { return align8(capacity) - MESSAGE_HEADER; }

bool shm_channel_create(Shm_Channel *c, std::string_view name, s64 capacity, bool quiet) {
    *c = {};
    c->name = std::string(name);
    c->object_name = shm_object_name(name);
    capacity = align8(capacity);
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; attempt++) {
        fd = ::shm_open(c->object_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) break;
        if (errno != EEXIST || attempt == 1) {
            if (!quiet) log_error("Failed to create shared memory channel %: %", name, std::strerror(errno));
            return false;
        }
        // Left by a reader that ended without removing it, or in use.
        Shm_Channel old;
        old.object_name = c->object_name;
        Opened opened = open_existing(&old, name, quiet);
        if (opened == Opened::REFUSED) return false;
        if (opened == Opened::OK && header_valid(old) && reader_alive(header_of(old))) {
            if (!quiet) log_error("Shared memory channel % is in use by process %", name, header_of(old)->reader_pid);
            unmap(&old);
            return false;
        }
        unmap(&old);
        ::shm_unlink(c->object_name.c_str());
    }
    s64 size = HEADER_SIZE + capacity;
    // The mode asked for at creation loses bits to the umask only; set it whole.
    if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, size) != 0) {
        log_error("Failed to size shared memory channel %: %", name, std::strerror(errno));
        ::close(fd);
        ::shm_unlink(c->object_name.c_str());
        return false;
    }
    void *memory = ::mmap(nullptr, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        log_error("Failed to map shared memory channel %: %", name, std::strerror(errno));
        ::close(fd);
        ::shm_unlink(c->object_name.c_str());
        return false;
    }
    struct stat st {};
    (void)::fstat(fd, &st);
    c->memory = (u8 *)memory;
    c->mapping_size = size;
    c->fd = fd;
    c->inode = (u64)st.st_ino;
    Shm_Header *h = header_of(*c);
    h->capacity = (u64)capacity;
    h->reader_pid = (s64)::getpid();
    h->reader_start = process_start_time(h->reader_pid);
    h->reader_closed.store(0);
    h->last_writer.store(0);
    h->write_pos.store(0);
    h->read_pos.store(0);
    std::atomic_thread_fence(std::memory_order_release);
    h->magic = SHM_MAGIC;  // last: a writer takes only a whole header
    return true;
}

Shm_Poll shm_channel_poll(Shm_Channel *c, Shm_Message *message) {
    if (!c->memory) return Shm_Poll::NOTHING;
    Shm_Header *h = header_of(*c);
    const u64 capacity = (u64)(c->mapping_size - HEADER_SIZE);
    u8 *ring = ring_of(*c);
    for (;;) {
        u64 r = h->read_pos.load(std::memory_order_relaxed);
        u64 w = h->write_pos.load(std::memory_order_acquire);
        if (r == w) return Shm_Poll::NOTHING;
        u64 available = w - r;
        u64 offset = r % capacity;
        const char *damage = nullptr;
        u32 size = 0, kind = 0;
        if (available > capacity || r % 8 != 0 || w % 8 != 0) {
            damage = "positions out of range";
        } else {
            std::memcpy(&size, ring + offset, 4);
            std::memcpy(&kind, ring + offset + 4, 4);
            if (kind == KIND_PADDING) {
                if (capacity - offset > available) {
                    damage = "padding past the written end";
                } else {
                    h->read_pos.store(r + (capacity - offset), std::memory_order_release);
                    continue;
                }
            } else if (kind != KIND_MESSAGE) {
                damage = "unknown message kind";
            } else {
                u64 total = (u64)align8((s64)size + MESSAGE_HEADER);
                if (offset + total > capacity || total > available) damage = "message past the written end";
            }
        }
        if (damage) {
            log_error("Shared memory channel % is damaged (%), dropping what it holds", c->name, damage);
            h->read_pos.store(w, std::memory_order_release);
            return Shm_Poll::FATAL;
        }
        message->data = ring + offset + MESSAGE_HEADER;
        message->size = (s64)size;
        std::memcpy(&message->writer, ring + offset + 8, 8);
        message->advance = (u64)align8((s64)size + MESSAGE_HEADER);
        return Shm_Poll::MESSAGE;
    }
}

void shm_channel_done(Shm_Channel *c, const Shm_Message &message) {
    if (!c->memory) return;
    Shm_Header *h = header_of(*c);
    h->read_pos.store(h->read_pos.load(std::memory_order_relaxed) + message.advance, std::memory_order_release);
}

void shm_channel_release(Shm_Channel *c) {
    if (c->memory) {
        header_of(*c)->reader_closed.store(1, std::memory_order_release);
        // Only our own object goes: the name may already be another reader's.
        struct stat st {};
        int fd = ::shm_open(c->object_name.c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (fd >= 0) {
            if (::fstat(fd, &st) == 0 && (u64)st.st_ino == c->inode) ::shm_unlink(c->object_name.c_str());
            ::close(fd);
        }
    }
    unmap(c);
}

// ---- The writer's side ----------------------------------------------------------

bool shm_channel_connect(Shm_Channel *c, std::string_view name, bool quiet) {
    *c = {};
    c->name = std::string(name);
    c->object_name = shm_object_name(name);
    Opened opened = open_existing(c, name);
    if (opened == Opened::OK && !header_valid(*c)) opened = Opened::ABSENT;
    if (opened == Opened::OK && !reader_alive(header_of(*c))) {
        // Its reader ended without removing it: nobody will ever read it.
        ::shm_unlink(c->object_name.c_str());
        opened = Opened::ABSENT;
    }
    if (opened == Opened::OK) {
        c->writer_number = header_of(*c)->last_writer.fetch_add(1, std::memory_order_acq_rel) + 1;
        return true;
    }
    unmap(c);
    if (opened == Opened::ABSENT && !quiet) log_error("Shared memory channel % does not exist", name);
    return false;
}

bool shm_channel_reserve(Shm_Channel *c, s64 size, Shm_Reservation *reservation) {
    if (!c->memory || size < 0) return false;
    // A reader that closed or ended reads nothing more: what is written
    // goes to the one now under the name, or waits for one.
    if (shm_channel_reader_gone(*c) && !reattach(c)) return false;
    Shm_Header *h = header_of(*c);
    const u64 capacity = (u64)(c->mapping_size - HEADER_SIZE);
    u8 *ring = ring_of(*c);
    u64 total = (u64)align8(size + MESSAGE_HEADER);
    u64 w = h->write_pos.load(std::memory_order_relaxed);
    u64 r = h->read_pos.load(std::memory_order_acquire);
    u64 used = w - r;
    u64 offset = w % capacity;
    u64 padding = offset + total > capacity ? capacity - offset : 0;
    if (total > capacity || used > capacity || w % 8 != 0 || capacity - used < padding + total) return false;
    if (padding) {
        u32 pad_size = (u32)(padding - 8), pad_kind = KIND_PADDING;  // the reader skips to the ring's end
        std::memcpy(ring + offset, &pad_size, 4);
        std::memcpy(ring + offset + 4, &pad_kind, 4);
        offset = 0;
    }
    u32 size32 = (u32)size, kind = KIND_MESSAGE;
    std::memcpy(ring + offset, &size32, 4);
    std::memcpy(ring + offset + 4, &kind, 4);
    std::memcpy(ring + offset + 8, &c->writer_number, 8);
    reservation->data = ring + offset + MESSAGE_HEADER;
    reservation->size = size;
    reservation->advance = padding + total;
    return true;
}

void shm_channel_commit(Shm_Channel *c, const Shm_Reservation &reservation) {
    if (!c->memory) return;
    Shm_Header *h = header_of(*c);
    h->write_pos.store(h->write_pos.load(std::memory_order_relaxed) + reservation.advance, std::memory_order_release);
}

void shm_channel_disconnect(Shm_Channel *c) {
    unmap(c);
    c->writer_number = 0;
}

bool shm_channel_reader_gone(const Shm_Channel &c, bool thorough) {
    if (!c.memory) return true;
    const Shm_Header *h = header_of(c);
    if (h->reader_closed.load(std::memory_order_acquire) || (::kill((pid_t)h->reader_pid, 0) != 0 && errno == ESRCH))
        return true;
    if (!thorough) return false;
    // Killed but not yet collected by its parent, or its number taken by another process.
    char state = 0;
    u64 start = 0;
    if (!process_stat(h->reader_pid, &state, &start)) return false;
    return state == 'Z' || state == 'X' || (h->reader_start != 0 && start != h->reader_start);
}

u64 shm_channel_last_writer(const Shm_Channel &c) {
    return c.memory ? header_of(c)->last_writer.load(std::memory_order_acquire) : 0;
}
