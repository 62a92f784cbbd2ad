// Sections: kills at a counted step in tests - opening and reading - failing writes in tests - writing and
// flushing - locks and whole files - replacement files - disks - atomic saves - file information - folders, moves and
// copies - listing folders - the process's environment.
#include "Platform/Platform_File.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>

#include "Platform/Platform_Save_Writer.h"
#include "Platform/Platform_Threads.h"
#ifdef KIV_TEST_COMMANDS
#include <algorithm>
#include <cstdio>
#endif

// ---- Kills at a counted step in tests ------------------------------------------

#ifdef KIV_TEST_COMMANDS
namespace {

// KIV_TEST_KILL_AT="<n>": the process SIGKILLs itself instead of taking its
// n-th step on the disk (a file opened for writing, a whole file saved, a
// replacement renamed into place, a file or folder deleted or moved, an
// appended log flushed), so that a test kills a command at the same point
// of its work on every machine, however loaded. With "<n>:<pid>" it kills
// that process there instead (a server: at that point it has answered all
// the command waited for) and goes on once it is gone. A server's own steps
// are not counted: when its saves of derived files run is the disk's
// doing. Only the first thread's steps count: the others' order against it
// is the scheduler's. What that thread handed to the save writer before
// lands first, as it would have had the process gone on.
struct Step_Kill {
    s64 at = 0;      // the step; 0: none
    pid_t whom = 0;  // 0: this process
    pid_t pid = 0;   // the process (and its first thread) whose steps count
};

const Step_Kill &step_kill() {
    static const Step_Kill k = [] {
        Step_Kill k;
        k.pid = ::getpid();
        const char *value = ::getenv("KIV_TEST_KILL_AT");
        if (!value || !*value) return k;
        char *end = nullptr;
        k.at = std::max<s64>(0, (s64)std::strtoll(value, &end, 10));
        if (*end == ':') k.whom = (pid_t)std::strtol(end + 1, nullptr, 10);
        return k;
    }();
    return k;
}

// Gone, or a zombie its parent has still to wait for, with none of its
// threads left: its files and sockets are closed either way. The first
// thread of a process killed is a zombie at once, while the others still
// end.
bool has_ended(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char text[512];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return true;
    text[n] = 0;
    const char *close = std::strrchr(text, ')');  // the name may hold anything
    if (!close || (close[2] != 'Z' && close[2] != 'X')) return false;
    std::snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
    DIR *tasks = ::opendir(path);
    if (!tasks) return true;
    int threads = 0;
    while (dirent *e = ::readdir(tasks)) threads += e->d_name[0] != '.';
    ::closedir(tasks);
    return threads <= 1;
}

void count_step() {
    const Step_Kill &k = step_kill();
    // A helper the process clones to end it is no step of its work.
    if (k.at == 0 || ::gettid() != k.pid) return;
    static s64 taken = 0;  // the first thread's alone
    if (++taken != k.at) return;
    save_writer_wait_all();
    if (k.whom == 0) ::kill(::getpid(), SIGKILL);
    if (::kill(k.whom, SIGKILL) != 0) return;
    for (int waited_ms = 0; waited_ms < 30000 && !has_ended(k.whom); waited_ms++) ::usleep(1000);
}

}  // namespace
#else
static void count_step() {}
#endif

// ---- Opening and reading --------------------------------------------------------

static std::string z(std::string_view s) { return std::string(s); }

bool file_open(File *file, std::string_view path, File_Mode mode, u32 permissions) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case File_Mode::READ: flags |= O_RDONLY; break;
        case File_Mode::WRITE: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
        case File_Mode::READ_WRITE: flags |= O_RDWR | O_CREAT; break;
        case File_Mode::APPEND: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
        case File_Mode::READ_NO_LINK: flags |= O_RDONLY | O_NOFOLLOW; break;
    }
    if (mode != File_Mode::READ && mode != File_Mode::READ_NO_LINK) count_step();
    save_writer_wait_for_path(path);
    int fd;
    do fd = ::open(z(path).c_str(), flags, (mode_t)permissions);
    while (fd < 0 && errno == EINTR);
    file->fd = fd;
    return fd >= 0;
}

void file_close(File *file) {
    if (file->fd >= 0) ::close(file->fd);
    file->fd = -1;
}

s64 file_read(File file, void *buffer, s64 size) {
    for (;;) {
        ssize_t r = ::read(file.fd, buffer, (size_t)size);
        if (r < 0 && errno == EINTR) continue;
        return (s64)r;
    }
}

// ---- Failing writes in tests ----------------------------------------------------

#ifdef KIV_TEST_COMMANDS
namespace {

struct Failing_Writes {
    std::mutex mutex;
    bool set_up = false;
    s64 remaining = -1;  // bytes the counted files still take; negative: off
    std::string path;    // the counted file or folder, canonical, no trailing '/'; empty: every file
    bool full = false;   // from now on every regular file fails
    // A folder on a full disk of its own: the files below it fail from the
    // start, the rest of the process writes as usual.
    std::string full_folder;  // canonical, no trailing '/'; empty: none
};

Failing_Writes &failing_writes() {
    static Failing_Writes f;
    return f;
}

// Descriptors name their files by canonical path.
std::string canonical(std::string_view path) {
    std::string p = z(path);
    if (char *resolved = p.empty() ? nullptr : ::realpath(p.c_str(), nullptr)) {
        p = resolved;
        ::free(resolved);
    }
    while (!p.empty() && p.back() == '/') p.pop_back();
    return p;
}

void set_failing_writes(Failing_Writes *f, s64 budget, std::string_view path) {
    f->set_up = true;
    f->remaining = budget;
    f->full = false;
    f->path = canonical(path);
}

void set_up_from_environment(Failing_Writes *f) {
    if (f->set_up) return;
    f->set_up = true;
    const char *value = ::getenv("KIV_TEST_FAILING_WRITES");
    if (const char *folder = ::getenv("KIV_TEST_FULL_FOLDER"); folder && *folder) f->full_folder = canonical(folder);
    if (!value || !*value) return;
    char *end = nullptr;
    long long budget = ::strtoll(value, &end, 10);
    if (end == value || budget < 0) return;
    set_failing_writes(f, budget, *end == ':' ? std::string_view(end + 1) : std::string_view());
}

bool is_regular(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The canonical name is path, lies below it, or is a replacement's
// temporary of it (written beside it).
bool name_below(std::string_view name, std::string_view path) {
    if (!name.starts_with(path)) return false;
    std::string_view rest = name.substr(path.size());
    return rest.empty() || rest[0] == '/' || rest.starts_with(REPLACEMENT_TEMPORARY_MARK);
}

// The file open as fd is path or lies below it.
bool is_below(std::string_view path, int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    ssize_t n = ::readlink(link, target, sizeof target);
    return n > 0 && name_below(std::string_view(target, (size_t)n), path);
}

bool is_counted(const Failing_Writes &f, int fd) { return f.path.empty() || is_below(f.path, fd); }

bool on_full_folder(const Failing_Writes &f, int fd) {
    return !f.full_folder.empty() && is_regular(fd) && is_below(f.full_folder, fd);
}

// KIV_TEST_FULL_DISK="<marker>": while the marker file exists, the disk of
// every regular file is full.
bool full_disk_marked(int fd) {
    const char *marker = ::getenv("KIV_TEST_FULL_DISK");
    return marker && *marker && is_regular(fd) && ::access(marker, F_OK) == 0;
}

// How many of size bytes the disk still takes for fd.
s64 writable_bytes(int fd, s64 size) {
    Failing_Writes &f = failing_writes();
    std::lock_guard lock(f.mutex);
    set_up_from_environment(&f);
    if (on_full_folder(f, fd) || full_disk_marked(fd)) return 0;
    if (f.remaining < 0 || !is_regular(fd)) return size;
    if (f.full) return 0;
    if (!is_counted(f, fd)) return size;
    s64 n = std::min(size, f.remaining);
    f.remaining -= n;
    f.full = n < size;
    return n;
}

bool sync_fails(int fd) {
    Failing_Writes &f = failing_writes();
    std::lock_guard lock(f.mutex);
    set_up_from_environment(&f);
    return (f.full && is_regular(fd)) || on_full_folder(f, fd) || full_disk_marked(fd);
}

// A full disk fails the flush of a whole file system too.
bool sync_fails_everywhere() {
    Failing_Writes &f = failing_writes();
    std::lock_guard lock(f.mutex);
    set_up_from_environment(&f);
    return f.full;
}

}  // namespace

void file_set_failing_writes(s64 budget, std::string_view path) {
    Failing_Writes &f = failing_writes();
    std::lock_guard lock(f.mutex);
    set_failing_writes(&f, budget, path);
}

void test_hold_at(std::string_view point) {
    static std::atomic<bool> held{false};
    const char *value = ::getenv("KIV_TEST_HOLD");
    std::string_view hold = value ? value : "";
    size_t colon = hold.find(':');
    if (colon == std::string_view::npos || hold.substr(0, colon) != point || held.exchange(true)) return;
    std::string folder = z(hold.substr(colon + 1));
    if (!folder.empty() && folder.back() != '/') folder += '/';
    if (!write_entire_file(folder + z(point) + ".held", "")) return;
    const std::string go = folder + z(point) + ".go";
    for (int waited_ms = 0; waited_ms < 60000 && !file_exists(go); waited_ms += 5) ::usleep(5000);
}
#endif

// ---- Writing and flushing -------------------------------------------------------

// At the file's position, or at offset when it is not negative.
static bool write_all(File file, const void *data, s64 size, s64 offset) {
    const u8 *p = (const u8 *)data;
#ifdef KIV_TEST_COMMANDS
    const s64 wanted = size;
    size = writable_bytes(file.fd, size);
#endif
    while (size > 0) {
        ssize_t w = offset < 0 ? ::write(file.fd, p, (size_t)size) : ::pwrite(file.fd, p, (size_t)size, (off_t)offset);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        size -= w;
        if (offset >= 0) offset += w;
    }
#ifdef KIV_TEST_COMMANDS
    if (p != (const u8 *)data + wanted) {
        errno = ENOSPC;
        return false;
    }
#endif
    return true;
}

bool file_write(File file, const void *data, s64 size) { return write_all(file, data, size, -1); }

bool file_write_at(File file, s64 offset, const void *data, s64 size) {
    return offset >= 0 && write_all(file, data, size, offset);
}

bool file_write(File file, std::string_view data) { return file_write(file, data.data(), (s64)data.size()); }

bool file_seek(File file, s64 offset) { return ::lseek(file.fd, (off_t)offset, SEEK_SET) == (off_t)offset; }

s64 file_size(File file) {
    struct stat st;
    if (fstat(file.fd, &st) != 0) return -1;
    return (s64)st.st_size;
}

bool file_truncate(File file, s64 size) { return ::ftruncate(file.fd, (off_t)size) == 0; }
bool file_sync(File file) {
#ifdef KIV_TEST_COMMANDS
    if (sync_fails(file.fd)) {
        errno = ENOSPC;
        return false;
    }
#endif
    return ::fsync(file.fd) == 0;
}

bool file_sync_in_group(File file, std::string_view name) {
    count_step();
#ifdef KIV_TEST_COMMANDS
    if (sync_fails(file.fd)) {
        errno = ENOSPC;
        return false;
    }
#endif
    return save_writer_take_sync(file, name) || file_sync(file);
}

bool file_system_sync(std::string_view path) {
#ifdef KIV_TEST_COMMANDS
    if (sync_fails_everywhere()) {
        errno = ENOSPC;
        return false;
    }
#endif
    int fd;
    do fd = ::open(z(path).c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    bool ok = ::syncfs(fd) == 0;
    int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

void file_start_writeback(File file) {
    if (file.fd >= 0) (void)::sync_file_range(file.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

// A path gone since (removed or renamed away) holds nothing to flush.
static bool sync_path(const std::string &path) {
    File f;
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ENOENT;
    f.fd = fd;
    bool ok = file_sync(f);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

// Each flush of a file ends in a flush of the disk's cache that waits for
// the disk alone, so a few threads flushing side by side wait together
// instead of one after the other. A short list stays on the caller's thread.
constexpr size_t MOST_SYNC_THREADS = 8;
constexpr size_t PATHS_PER_SYNC_THREAD = 32;

static bool sync_paths(std::span<const std::string> paths) {
    const size_t threads = std::min(MOST_SYNC_THREADS, paths.size() / PATHS_PER_SYNC_THREAD);
    if (threads < 2) {
        for (const std::string &path : paths)
            if (!sync_path(path)) return false;
        return true;
    }
    std::atomic<size_t> next{0};
    std::atomic<int> failure{0};  // the first failure's errno
    auto run = [&] {
        for (size_t i = 0; failure.load() == 0 && (i = next.fetch_add(1)) < paths.size();) {
            if (sync_path(paths[i])) continue;
            int expected = 0;
            failure.compare_exchange_strong(expected, errno != 0 ? errno : EIO);
        }
    };
    Array<std::thread> helpers;
    try {
        for (size_t i = 1; i < threads; i++) helpers.emplace_back(run);
    } catch (...) {  // fewer threads only take longer
    }
    run();
    for (std::thread &t : helpers) t.join();
    if (failure.load() == 0) return true;
    errno = failure.load();
    return false;
}

bool files_sync(std::span<const std::string> paths, std::string_view top) {
    if (!sync_paths(paths)) return false;
    std::unordered_set<std::string> folders;
    for (const std::string &path : paths) {
        if (path.size() < 2 || !path.starts_with(top)) continue;
        for (size_t at = path.rfind('/', path.size() - 2); at != std::string::npos && at + 1 >= top.size();
             at = at == 0 ? std::string::npos : path.rfind('/', at - 1))
            if (!folders.insert(path.substr(0, at + 1)).second) break;  // the rest is in already
    }
    Array<std::string> listed(folders.begin(), folders.end());
    return sync_paths(listed);
}

// ---- Locks and whole files ------------------------------------------------------

bool file_lock_exclusive(File file, bool wait) {
    for (;;) {
        if (::flock(file.fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return true;
        if (errno != EINTR) return false;
    }
}

void file_unlock(File file) { ::flock(file.fd, LOCK_UN); }

bool file_read_all(File file, std::string *out, s64 max_bytes) {
    out->clear();
    s64 size = file_size(file);
    if (size > max_bytes) return false;
    if (size > 0) out->reserve((size_t)size);
    char buf[65536];
    for (;;) {
        s64 r = file_read(file, buf, sizeof buf);
        if (r < 0) return false;
        if (r == 0) return true;
        // The file may grow while it is read.
        if ((s64)out->size() > max_bytes - r) return false;
        out->append(buf, (size_t)r);
    }
}

Read_Result read_entire_file(std::string_view path, std::string *out, s64 max_bytes) {
    // Non-blocking, so that opening a FIFO does not wait for a writer; only a
    // regular file is read, never a FIFO or a device such as /dev/zero.
    out->clear();
    if (save_writer_pending_bytes(path, out)) {
        if ((s64)out->size() <= max_bytes) return Read_Result::OK;
        out->clear();
        return Read_Result::FAILED;
    }
    int fd;
    do fd = ::open(z(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ENOENT ? Read_Result::MISSING : Read_Result::FAILED;
    File f{fd};
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fcntl(fd, F_SETFL, O_RDONLY) == 0 &&
              file_read_all(f, out, max_bytes);
    file_close(&f);
    if (!ok) out->clear();
    return ok ? Read_Result::OK : Read_Result::FAILED;
}

bool write_entire_file(std::string_view path, std::string_view data, u32 permissions) {
    File f;
    if (!file_open(&f, path, File_Mode::WRITE, permissions)) return false;
    bool ok = file_write(f, data);
    file_close(&f);
    return ok;
}

// ---- Replacement files ----------------------------------------------------------

static void sync_parent_directory(std::string_view path) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string_view::npos ? std::string(".") : std::string(path.substr(0, slash + 1));
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Bytes a name in a folder may hold (NAME_MAX of the file systems we run on).
static constexpr size_t NAME_BYTES_LIMIT = 255;

// Asked for every temporary and every name a watcher reports; a fork's
// child asks the system again.
static std::atomic<s32> own_pid_known{0};
static s32 own_pid() {
    s32 pid = own_pid_known.load(std::memory_order_relaxed);
    if (pid != 0) return pid;
    static std::once_flag forked;
    std::call_once(forked, [] { pthread_atfork(nullptr, nullptr, [] { own_pid_known.store(0); }); });
    pid = (s32)::getpid();
    own_pid_known.store(pid, std::memory_order_relaxed);
    return pid;
}

// <path>.tmp.<pid>.<n>; a name too long for that keeps only as much of its
// start (whole UTF-8 characters) as fits, which the process id and the
// counter still make unique.
static std::string temporary_path(std::string_view path, u64 n) {
    std::string ending = z(REPLACEMENT_TEMPORARY_MARK) + std::to_string(own_pid()) + "." + std::to_string(n);
    size_t slash = path.rfind('/');
    size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
    std::string_view name = path.substr(name_at);
    if (name.size() + ending.size() > NAME_BYTES_LIMIT) {
        size_t keep = NAME_BYTES_LIMIT - ending.size();
        while (keep > 0 && ((u8)name[keep] & 0xC0) == 0x80) keep--;
        name = name.substr(0, keep);
    }
    return z(path.substr(0, name_at)) + z(name) + ending;
}

// Creates a temporary file of this save's own beside path: created
// exclusively, so parallel saves of one file (threads or processes) never
// write, rename or remove each other's.
static bool create_own_temporary(std::string_view path, u32 permissions, File *file, std::string *tmp) {
    static std::atomic<u64> counter{0};
    for (int attempt = 0; attempt < 100; attempt++) {
        *tmp = temporary_path(path, counter.fetch_add(1));
        int fd;
        do fd = ::open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, (mode_t)permissions);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            file->fd = fd;
            return true;
        }
        // A leftover of an earlier process with our id: not ours to remove.
        if (errno != EEXIST) return false;
    }
    return false;
}

bool replacement_file_open(Replacement_File *r, std::string_view path, u32 permissions) {
    r->path = z(path);
    return create_own_temporary(path, permissions, &r->file, &r->temporary);
}

static void info_of(const struct stat &st, File_Info *info);

static bool commit_replacement(Replacement_File *r, bool sync, bool sync_folder, File_Info *placed = nullptr) {
    if (!file_is_open(r->file)) return false;
    bool ok = !sync || file_sync(r->file);
    if (ok) ok = ::rename(r->temporary.c_str(), r->path.c_str()) == 0;
    if (!ok) {
        int saved = errno;
        file_close(&r->file);
        ::unlink(r->temporary.c_str());
        errno = saved;
        return false;
    }
    // Still open, the file itself answers: the rename set its change time,
    // and no look-up of its path is needed.
    struct stat st;
    if (placed && ::fstat(r->file.fd, &st) == 0) info_of(st, placed);
    file_close(&r->file);
    if (sync_folder) sync_parent_directory(r->path);
    return true;
}

bool replacement_file_commit(Replacement_File *r) {
    count_step();
    return commit_replacement(r, true, true);
}
bool replacement_file_commit_unsynced(Replacement_File *r, File_Info *placed) {
    count_step();
    if (placed) placed->inode = 0;
    return commit_replacement(r, false, false, placed);
}

void replacement_file_abandon(Replacement_File *r) {
    if (!file_is_open(r->file)) return;
    int saved = errno;
    file_close(&r->file);
    ::unlink(r->temporary.c_str());
    errno = saved;
}

// The process id of a temporary's name (<file>.tmp.<pid>.<n>, the file's
// name maybe cut short), 0 when the name is none of ours.
static s32 replacement_owner(std::string_view name) {
    // Most names end otherwise: no search through them.
    if (name.empty() || name.back() < '0' || name.back() > '9') return 0;
    size_t at = name.rfind(REPLACEMENT_TEMPORARY_MARK);
    if (at == std::string_view::npos || at == 0) return 0;
    std::string_view rest = name.substr(at + REPLACEMENT_TEMPORARY_MARK.size());
    size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot + 1 == rest.size() || dot > 9) return 0;
    for (size_t i = 0; i < rest.size(); i++)
        if (i != dot && (rest[i] < '0' || rest[i] > '9')) return 0;
    return (s32)std::strtol(std::string(rest.substr(0, dot)).c_str(), nullptr, 10);
}

bool is_own_replacement_temporary(std::string_view name) {
    const s32 owner = replacement_owner(name);
    return owner != 0 && owner == own_pid();
}

bool is_replacement_temporary(std::string_view name) { return replacement_owner(name) > 0; }

bool is_replacement_temporary_of(std::string_view name, std::string_view file_name) {
    if (replacement_owner(name) <= 0) return false;
    std::string_view start = name.substr(0, name.rfind(REPLACEMENT_TEMPORARY_MARK));
    if (start == file_name) return true;
    // A name too long keeps only its start (whole UTF-8 characters).
    return name.size() + 4 > NAME_BYTES_LIMIT && file_name.size() > start.size() && file_name.starts_with(start);
}

// The process that made a temporary of this name is gone: what it left is no one's.
static bool is_dead_replacement_leftover(std::string_view name) {
    s32 pid = replacement_owner(name);
    if (pid <= 0 || pid == own_pid()) return false;
    // EPERM: it runs under another user.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

bool is_dead_replacement_temporary(std::string_view name) { return is_dead_replacement_leftover(name); }

bool remove_dead_replacement_leftover(std::string_view path) {
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return is_dead_replacement_leftover(name) && ::unlink(z(path).c_str()) == 0;
}

static s64 remove_dead_replacement_leftovers_of(std::string_view folder, const Array<Directory_Entry> &entries) {
    s64 removed = 0;
    for (const Directory_Entry &e : entries) {
        if (e.is_directory || e.is_symlink || !is_dead_replacement_leftover(e.name)) continue;
        removed += ::unlink((z(folder) + e.name).c_str()) == 0;
    }
    return removed;
}

s64 remove_dead_replacement_leftovers(std::string_view folder) {
    Array<Directory_Entry> entries;
    if (!list_directory(folder, &entries)) return 0;
    return remove_dead_replacement_leftovers_of(folder, entries);
}

// One listing of each folder serves its files and its subfolders.
s64 remove_dead_replacement_leftovers_below(std::string_view folder, std::string_view passed_over) {
    Array<Directory_Entry> entries;
    if (!list_directory(folder, &entries)) return 0;
    s64 removed = remove_dead_replacement_leftovers_of(folder, entries);
    for (const Directory_Entry &e : entries)
        if (e.is_directory && !e.is_symlink && e.name != passed_over)
            removed += remove_dead_replacement_leftovers_below(z(folder) + e.name + "/");
    return removed;
}

bool own_temporary_open(std::string_view folder, std::string_view name, u32 permissions, File *file,
                        std::string *temporary) {
    return create_own_temporary(z(folder) + z(name), permissions, file, temporary);
}

// ---- Disks ----------------------------------------------------------------------

s64 disk_free_bytes(std::string_view path) {
    struct statvfs st;
    if (::statvfs(z(path).c_str(), &st) != 0) return -1;
    return (s64)st.f_bavail * (s64)st.f_frsize;
}

bool same_file_system(std::string_view a, std::string_view b) {
    struct stat sa, sb;
    if (::stat(z(a).c_str(), &sa) != 0 || ::stat(z(b).c_str(), &sb) != 0) return false;
#ifdef KIV_TEST_COMMANDS
    {
        // The full folder of a test is a disk of its own.
        Failing_Writes &f = failing_writes();
        std::lock_guard lock(f.mutex);
        set_up_from_environment(&f);
        if (!f.full_folder.empty() &&
            name_below(canonical(a), f.full_folder) != name_below(canonical(b), f.full_folder))
            return false;
    }
#endif
    return sa.st_dev == sb.st_dev;
}

// ---- Atomic saves ---------------------------------------------------------------

static std::atomic<Save_Guarantee> guarantee_of_saves{Save_Guarantee::DURABLE};

void set_save_guarantee(Save_Guarantee guarantee) { guarantee_of_saves = guarantee; }
Save_Guarantee save_guarantee() { return guarantee_of_saves; }

// A link is not followed: a save replaces it. A save still waiting for its
// flush is what the file will hold, a regular file made with at most the
// permissions it asked for: for the thread whose saves queue behind it, it
// answers without a look at the disk; another thread waits for it first.
static bool file_holds_exactly(std::string_view path, std::string_view data, u32 permissions) {
    std::string waiting;
    u32 waiting_permissions = 0;
    if (save_writer_takes_this_thread() && save_writer_pending_bytes(path, &waiting, &waiting_permissions))
        return waiting == data && (waiting_permissions & ~permissions) == 0;
    save_writer_wait_for_path(path);
    int fd;
    do fd = ::open(z(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    File f{fd};
    struct stat st;
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777 & ~permissions) == 0 &&
                (u64)st.st_size == data.size();
    char buffer[65536];
    for (size_t at = 0; same && at < data.size();) {
        s64 got = file_read(f, buffer, (s64)std::min(sizeof buffer, data.size() - at));
        same = got > 0 && memcmp(buffer, data.data() + at, (size_t)got) == 0;
        if (same) at += (size_t)got;
    }
    file_close(&f);
    return same;
}

// A large save first lets go of the old file's cached pages: the new file's
// pages are then made of those, at a fraction of the cost of pages fresh
// from the system, and the old file has fewer to free once it is replaced.
static void drop_cached_pages(std::string_view path) {
    int fd;
    do fd = ::open(z(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return;
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// A file for its owner alone is made exactly so, whatever the umask: no
// later change of its mode has to wait for the rename.
static bool open_replacement(Replacement_File *r, std::string_view path, u32 permissions) {
    if (!replacement_file_open(r, path, permissions)) return false;
    if ((permissions & 077) == 0) (void)::fchmod(r->file.fd, (mode_t)permissions);
    return true;
}

// Blocks of the file system's size: a block the save leaves as the base
// had it is neither written nor flushed again.
static constexpr size_t PREPARED_BLOCK = 4096;

// Past this many bytes the blocks are compared by a few threads at once:
// the comparison reads both whole, on the saver's thread.
static constexpr size_t PREPARED_BYTES_COMPARED_APART = 1 << 20;

// Writes the blocks of data marked in differs.
static bool write_blocks(File file, std::string_view data, const Array<u8> &differs) {
    const size_t blocks = differs.size();
    for (size_t b = 0; b < blocks;) {
        if (!differs[b]) {
            b++;
            continue;
        }
        size_t end = b + 1;
        while (end < blocks && differs[end]) end++;
        const size_t at = b * PREPARED_BLOCK, n = std::min(end * PREPARED_BLOCK, data.size()) - at;
        if (!file_write_at(file, (s64)at, data.data() + at, (s64)n)) return false;
        b = end;
    }
    return true;
}

// Writes into a temporary holding base what makes it hold data.
static bool write_differences(File file, std::string_view base, std::string_view data) {
    const size_t blocks = (data.size() + PREPARED_BLOCK - 1) / PREPARED_BLOCK;
    Array<u8> differs(blocks);
    auto compare = [&](size_t from, size_t to) {
        for (size_t b = from; b < to; b++) {
            const size_t at = b * PREPARED_BLOCK, n = std::min(PREPARED_BLOCK, data.size() - at);
            differs[b] = at + n > base.size() || memcmp(base.data() + at, data.data() + at, n) != 0;
        }
    };
    run_in_shares(blocks, data.size() < PREPARED_BYTES_COMPARED_APART ? 1 : 4, compare);
    if (!write_blocks(file, data, differs)) return false;
    return data.size() >= base.size() || file_truncate(file, (s64)data.size());
}

static bool prepared_for(const Prepared_Replacement *p, std::string_view path, u32 permissions) {
    return p && p->ready && p->replacement.path == path && p->permissions == permissions;
}

// A prepared temporary no save will use goes; its base stays for the owner
// to free (prepared_replacement_abandon) when that costs the saver nothing.
static void use_up(Prepared_Replacement *p) {
    replacement_file_abandon(&p->replacement);
    p->replacement = Replacement_File{};
    p->ready = false;
}

// Over a prepared temporary, differs marks the blocks of data that may
// differ from what it holds (its base, compared when not given).
static bool save_replacing(std::string_view path, std::string_view data, u32 permissions, bool durable,
                           std::string *owned = nullptr, Prepared_Replacement *prepared = nullptr,
                           const Array<u8> *differs = nullptr) {
    Replacement_File r;
    bool written;
    if (prepared_for(prepared, path, permissions)) {
        r = std::move(prepared->replacement);
        prepared->replacement = Replacement_File{};  // its descriptor and temporary are r's now
        prepared->ready = false;
        written = differs ? write_blocks(r.file, data, *differs) : write_differences(r.file, prepared->base, data);
    } else {
        if (prepared) use_up(prepared);
        if (data.size() >= SAVE_WRITER_LARGE_BYTES) drop_cached_pages(path);
        if (!open_replacement(&r, path, permissions)) return false;
        written = file_write(r.file, data);
    }
    if (!written) {
        replacement_file_abandon(&r);
        return false;
    }
#ifdef KIV_TEST_COMMANDS
    // The full disk of a test fails the save here, as the flush in place would.
    if (sync_fails(r.file.fd)) {
        replacement_file_abandon(&r);
        errno = ENOSPC;
        return false;
    }
#endif
    if (save_writer_take(&r, data, permissions, owned)) return true;
    return commit_replacement(&r, true, durable);
}

bool save_file_atomic_unless_same(std::string_view path, std::string_view data, u32 permissions) {
    count_step();
    const bool durable = guarantee_of_saves == Save_Guarantee::DURABLE;
    return file_holds_exactly(path, data, permissions) || save_replacing(path, data, permissions, durable);
}

// A WHOLE save leaves a file that already holds the bytes as it is.
static bool save_atomic(std::string_view path, std::string_view data, u32 permissions, std::string *owned) {
    count_step();
    const bool durable = guarantee_of_saves == Save_Guarantee::DURABLE;
    if (!durable && file_holds_exactly(path, data, permissions)) return true;
    return save_replacing(path, data, permissions, durable, owned);
}

bool save_file_atomic(std::string_view path, std::string_view data, u32 permissions) {
    return save_atomic(path, data, permissions, nullptr);
}

bool save_file_atomic_taking(std::string_view path, std::string &&data, u32 permissions) {
    return save_atomic(path, data, permissions, &data);
}

bool prepared_replacement_make(Prepared_Replacement *p, std::string_view path, std::string &&base, File *flush,
                               u32 permissions) {
    prepared_replacement_abandon(p);
    if (base.size() >= SAVE_WRITER_LARGE_BYTES) drop_cached_pages(path);
    if (!open_replacement(&p->replacement, path, permissions)) return false;
    bool ok = file_write(p->replacement.file, base);
    if (ok) {
        do flush->fd = ::fcntl(p->replacement.file.fd, F_DUPFD_CLOEXEC, 0);
        while (flush->fd < 0 && errno == EINTR);
        ok = flush->fd >= 0;
    }
    if (!ok) {
        replacement_file_abandon(&p->replacement);
        return false;
    }
    p->base = std::move(base);
    p->permissions = permissions;
    p->ready = true;
    return true;
}

void prepared_replacement_abandon(Prepared_Replacement *p) {
    use_up(p);
    std::string().swap(p->base);
}

// A save over a prepared temporary (or none) of bytes known to be changed,
// or to be looked at in the file first.
static bool save_over(std::string_view path, std::string &data, u32 permissions, Prepared_Replacement *prepared,
                      bool changed, const Array<u8> *differs = nullptr) {
    count_step();
    const bool durable = guarantee_of_saves == Save_Guarantee::DURABLE;
    if (!durable && !changed && file_holds_exactly(path, data, permissions)) {
        if (prepared) use_up(prepared);
        return true;
    }
    return save_replacing(path, data, permissions, durable, &data, prepared, differs);
}

bool save_file_atomic_taking_over(std::string_view path, std::string &&data, Prepared_Replacement *prepared,
                                  u32 permissions) {
    // Bytes other than the base the file held are taken for a change without
    // a read of the file: at worst it is written with what it holds already.
    return save_over(path, data, permissions, prepared,
                     prepared_for(prepared, path, permissions) && prepared->base != data);
}

bool prepared_replacement_ready_for(const Prepared_Replacement *prepared, std::string_view path, u32 permissions) {
    return prepared_for(prepared, path, permissions);
}

bool save_file_atomic_patching_over(std::string_view path, Prepared_Replacement *prepared,
                                    std::span<const File_Patch> patches, u32 permissions) {
    if (!prepared_for(prepared, path, permissions)) {
        errno = EINVAL;
        return false;
    }
    const size_t size = prepared->base.size();
    for (const File_Patch &p : patches)
        if (p.at < 0 || (size_t)p.at > size || p.bytes.size() > size - (size_t)p.at) {
            errno = EINVAL;
            return false;
        }
    std::string data = std::move(prepared->base);
    Array<u8> differs((size + PREPARED_BLOCK - 1) / PREPARED_BLOCK);
    bool changed = false;
    for (const File_Patch &p : patches) {
        if (p.bytes.empty()) continue;
        memcpy(data.data() + p.at, p.bytes.data(), p.bytes.size());
        for (size_t b = (size_t)p.at / PREPARED_BLOCK; b <= ((size_t)p.at + p.bytes.size() - 1) / PREPARED_BLOCK; b++)
            differs[b] = 1;
        changed = true;
    }
    return save_over(path, data, permissions, prepared, changed, &differs);
}

// ---- File information -----------------------------------------------------------

static Dideri_Time time_of(const struct timespec &ts) { return dideri_from_unix(ts.tv_sec, ts.tv_nsec); }

static void info_of(const struct stat &st, File_Info *info) {
    info->size = (s64)st.st_size;
    info->modification_time = time_of(st.st_mtim);
    info->change_time = time_of(st.st_ctim);
    info->inode = (u64)st.st_ino;
    info->is_directory = S_ISDIR(st.st_mode);
    info->is_symlink = S_ISLNK(st.st_mode);
    info->is_regular = S_ISREG(st.st_mode);
    info->permissions = (u32)(st.st_mode & 07777);
}

bool get_file_info(std::string_view path, File_Info *info, bool follow_links) {
    save_writer_wait_for_path(path);
    struct stat st;
    if ((follow_links ? ::stat(z(path).c_str(), &st) : ::lstat(z(path).c_str(), &st)) != 0) return false;
    info_of(st, info);
    return true;
}

bool file_exists(std::string_view path) {
    save_writer_wait_for_path(path);
    struct stat st;
    return ::lstat(z(path).c_str(), &st) == 0;
}

bool is_directory(std::string_view path) {
    struct stat st;
    return ::stat(z(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool set_file_permissions(std::string_view path, u32 permissions) {
    save_writer_wait_for_path(path);
    return ::chmod(z(path).c_str(), (mode_t)permissions) == 0;
}

bool set_file_modification_time(std::string_view path, Dideri_Time time) {
    s64 s, ns;
    dideri_to_unix(time, &s, &ns);
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = (time_t)s;
    times[1].tv_nsec = (long)ns;
    return ::utimensat(AT_FDCWD, z(path).c_str(), times, 0) == 0;
}

u32 set_file_creation_mask(u32 mask) { return (u32)::umask((mode_t)(mask & 0777)); }

// ---- Folders, moves and copies --------------------------------------------------

bool make_directory(std::string_view path, u32 permissions) {
    std::string p = z(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (::mkdir(p.c_str(), (mode_t)permissions) == 0) return true;
    return errno == EEXIST && is_directory(p);
}

bool make_directory_recursive(std::string_view path, u32 permissions) {
    // Mostly the folder or its parent is there already: one step instead of
    // two system calls a level.
    if (make_directory(path, permissions)) return true;
    std::string p = z(path);
    for (size_t i = 1; i < p.size(); i++) {
        if (p[i] != '/') continue;
        std::string part = p.substr(0, i);
        if (!make_directory(part, permissions)) return false;
    }
    return make_directory(p, permissions);
}

bool delete_file(std::string_view path) {
    count_step();
    save_writer_wait_for_path(path);
    return ::unlink(z(path).c_str()) == 0;
}
bool delete_directory(std::string_view path) {
    count_step();
    save_writer_wait_for_path(path, true);
    return ::rmdir(z(path).c_str()) == 0;
}

static bool delete_tree_at(int parent_fd, const char *name) {
    int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return ::unlinkat(parent_fd, name, 0) == 0;  // a file or a link
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (dirent *e = ::readdir(dir)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        bool sub_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            sub_dir = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (sub_dir)
            ok = delete_tree_at(fd, e->d_name) && ok;
        else
            ok = ::unlinkat(fd, e->d_name, 0) == 0 && ok;
    }
    ::closedir(dir);
    return ::unlinkat(parent_fd, name, AT_REMOVEDIR) == 0 && ok;
}

bool delete_directory_recursive(std::string_view path) {
    count_step();
    save_writer_wait_for_path(path, true);
    std::string p = z(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return delete_tree_at(AT_FDCWD, p.c_str());
}

bool move_file(std::string_view from, std::string_view to, bool replace) {
    count_step();
    save_writer_wait_for_path(from, true);
    save_writer_wait_for_path(to, true);
    if (!replace) {
        // renameat2 with RENAME_NOREPLACE is not everywhere; link+unlink keeps
        // the no-replace promise without a race on regular files.
        if (::link(z(from).c_str(), z(to).c_str()) == 0) return ::unlink(z(from).c_str()) == 0;
        if (errno == EEXIST) return false;
        if (file_exists(to)) return false;
    }
    return ::rename(z(from).c_str(), z(to).c_str()) == 0;
}

bool copy_file(std::string_view from, std::string_view to, bool replace) {
    if (!replace && file_exists(to)) return false;
    File in;
    if (!file_open(&in, from, File_Mode::READ)) return false;
    struct stat st;
    u32 permissions = ::fstat(in.fd, &st) == 0 ? (u32)(st.st_mode & 0777) : 0644;
    File out;
    if (!file_open(&out, to, File_Mode::WRITE, permissions)) {
        file_close(&in);
        return false;
    }
    bool ok = true;
    char buf[1 << 16];
    for (;;) {
        s64 r = file_read(in, buf, sizeof buf);
        if (r < 0) ok = false;
        if (r <= 0) break;
        if (!file_write(out, buf, r)) {
            ok = false;
            break;
        }
    }
    file_close(&in);
    file_close(&out);
    return ok;
}

// ---- Listing folders ------------------------------------------------------------

// Calls each(folder descriptor, entry) for every name but "." and "..".
template <class Each> static bool for_each_directory_entry(std::string_view path, Each each) {
    DIR *dir = ::opendir(z(path).c_str());
    if (!dir) return false;
    int dfd = ::dirfd(dir);
    while (dirent *e = ::readdir(dir))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) each(dfd, e);
    ::closedir(dir);
    return true;
}

bool list_directory(std::string_view path, Array<Directory_Entry> *entries) {
    entries->clear();
    bool listed = for_each_directory_entry(path, [&](int dfd, const dirent *e) {
        Directory_Entry entry;
        entry.name = e->d_name;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                entry.is_directory = S_ISDIR(st.st_mode);
                entry.is_symlink = S_ISLNK(st.st_mode);
            }
        } else {
            entry.is_directory = e->d_type == DT_DIR;
            entry.is_symlink = e->d_type == DT_LNK;
        }
        entries->push_back(std::move(entry));
    });
    if (listed) save_writer_patch_listing(path, entries);
    return listed;
}

static void fill_entry_info(Directory_Entry_Info *entry, const struct stat &st) {
    entry->has_info = true;
    entry->size = (s64)st.st_size;
    entry->modification_time = time_of(st.st_mtim);
    entry->change_time = time_of(st.st_ctim);
    entry->inode = (u64)st.st_ino;
}

bool list_directory_with_info(std::string_view path, Array<Directory_Entry_Info> *entries) {
    save_writer_wait_for_path(path, true);
    entries->clear();
    return for_each_directory_entry(path, [&](int dfd, const dirent *e) {
        Directory_Entry_Info entry;
        entry.name = e->d_name;
        struct stat st;
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode)) {
                entry.is_symlink = true;
                struct stat target;
                if (::fstatat(dfd, e->d_name, &target, 0) == 0) {
                    entry.is_link_to_directory = S_ISDIR(target.st_mode);
                    entry.is_file = S_ISREG(target.st_mode);
                    if (entry.is_file) fill_entry_info(&entry, target);
                }
            } else {
                entry.is_directory = S_ISDIR(st.st_mode);
                entry.is_file = S_ISREG(st.st_mode);
                fill_entry_info(&entry, st);
            }
        }
        entries->push_back(std::move(entry));
    });
}

// ---- The process's environment --------------------------------------------------

std::string get_current_directory() {
    char buf[4096];
    if (!::getcwd(buf, sizeof buf)) return std::string();
    return std::string(buf);
}

std::string get_canonical_path(std::string_view path) {
    char *resolved = ::realpath(z(path).c_str(), nullptr);
    if (!resolved) return std::string();
    std::string result(resolved);
    ::free(resolved);
    return result;
}

std::string get_resolved_path(std::string_view path) {
    std::string written(path);
    if (written.empty() || written[0] != '/') written = get_current_directory() + "/" + written;
    // "." and ".." first, as the path reads: a ".." after a link goes back
    // to where the link stands, not to the folder above its target.
    Array<std::string_view> parts;
    for (size_t at = 0; at < written.size();) {
        size_t slash = written.find('/', at);
        if (slash == std::string::npos) slash = written.size();
        std::string_view part = std::string_view(written).substr(at, slash - at);
        at = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string resolved;
    bool exists = true;  // below a part that does not exist nothing does
    for (size_t i = 0; i < parts.size(); i++) {
        if (!exists) {  // appended in place: a deep path yet to be made costs no copies
            resolved += '/';
            resolved += parts[i];
            continue;
        }
        std::string next = resolved + "/" + std::string(parts[i]);
        struct stat st;
        if (::lstat(next.c_str(), &st) != 0) {
            if (errno != ENOENT) return "";  // below a file, or a path the system cannot take
            exists = false;
            resolved = std::move(next);
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            std::string target = get_canonical_path(next);
            if (target.empty()) return "";
            resolved = target == "/" ? std::string() : std::move(target);
        } else if (S_ISDIR(st.st_mode) || i + 1 == parts.size()) {
            resolved = std::move(next);
        } else {
            return "";
        }
    }
    return resolved.empty() ? "/" : resolved;
}

bool set_current_directory(std::string_view path) { return ::chdir(z(path).c_str()) == 0; }

std::string get_environment_variable(std::string_view name) {
    const char *v = ::getenv(z(name).c_str());
    return v ? std::string(v) : std::string();
}

std::string get_home_directory() {
    std::string home = get_environment_variable("HOME");
    if (!home.empty()) return home;
    if (passwd *pw = ::getpwuid(::getuid())) return pw->pw_dir ? std::string(pw->pw_dir) : std::string();
    return std::string();
}

std::string get_host_name() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return std::string();
    return std::string(buf);
}

s64 get_processor_count() {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (s64)n : 1;
}

s32 get_process_id() { return (s32)::getpid(); }

std::string get_executable_path() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    return std::string(buf, (size_t)n);
}

std::string last_error_text() { return std::string(strerror(errno)); }
bool last_error_is_name_too_long() { return errno == ENAMETOOLONG; }
bool last_error_is_missing() { return errno == ENOENT; }
