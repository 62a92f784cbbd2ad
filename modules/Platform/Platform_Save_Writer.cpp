// Sections: the writer's records - closing replaced files - flushing - the writer's loop - start, stop and counts -
// handing saves over.
#include "Platform/Platform_Save_Writer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "Platform/Platform_Wait.h"

// ---- The writer's records -------------------------------------------------------

namespace {

struct Pending {
    u64 number = 0;
    std::string path;    // the file replaced; empty for an fsync of an open file
    std::string synced;  // the name of that open file, for a failure's text
    std::string temporary;
    u32 permissions = 0666;
    std::string bytes;     // what reads of path see until the rename
    int fd = -1;           // the temporary's, or a duplicate of the synced file's
    bool rewrite = false;  // its flush failed: written anew before the next try
    // The fsync of fd, which the flushers start as soon as the save is let
    // go (under the writer's lock), while an earlier group may still be
    // renamed. NOT_STARTED, RUNNING, then DONE with its errno (0: on the disk).
    int sync_state = 0;
    int sync_error = 0;
};

constexpr int NOT_STARTED = 0, RUNNING = 1, DONE = 2;

struct Writer {
    std::mutex mutex;
    std::condition_variable work;  // the writer's: something to flush, or the stop
    std::condition_variable done;  // the waiters': a flush ended
    std::thread thread;
    std::thread::id saver;
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
    // Handed over and not yet flushed, oldest first. Only the writer pops,
    // only the saver pushes; a deque keeps its elements in place meanwhile.
    std::deque<Pending> queue;
    std::atomic<size_t> waiting{0};  // queue.size(), read without the lock
    std::atomic<u64> issued{0};
    std::atomic<u64> released{0};  // the saves up to this one may be flushed
    std::atomic<u64> flushed{0};
    std::atomic<u64> failures{0};
    Save_Writer_Counts counts;
    Array<std::string> failure_texts;
    // The flushers: threads that fsync what is let go while the writer
    // renames an earlier group, so that one group's flushes overlap the
    // last one's renames. Entries stay in the queue until their fsync is
    // done (the writer waits for that before it pops them).
    std::deque<Pending *> to_sync;
    std::condition_variable sync_work;  // the flushers': something to fsync, or the stop
    std::condition_variable synced;     // the writer's: an fsync ended
    Array<std::thread> flushers;
    bool flushers_stopping = false;
};

// Never destroyed: a process that ends without the stop just loses its
// thread, and with it the saves it was told nothing of.
Writer &writer() {
    static Writer *w = new Writer;
    return *w;
}

thread_local bool on_writer_thread = false;

constexpr auto RETRY_AFTER = std::chrono::milliseconds(500);

std::string folder_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

bool fsync_fd(int fd) {
    for (;;) {
        if (::fsync(fd) == 0) return true;
        if (errno != EINTR) return false;
    }
}

#ifdef KIV_TEST_COMMANDS
// Test builds only: while the file named by the variable exists, flushes
// wait (KIV_TEST_HELD_FLUSHES) or fail (KIV_TEST_FAILING_FLUSHES).
bool marker_exists(const char *variable) {
    const char *marker = ::getenv(variable);
    return marker && *marker && ::access(marker, F_OK) == 0;
}
#endif

#ifdef KIV_TEST_COMMANDS
// Test builds only (save_writer_test_mark): the number of the last save
// that may be renamed, 0 while no limit is set.
std::atomic<u64> renamed_saves_limit{0};

// Past the limit nothing is renamed any more: what the disk keeps is what a
// kill after those saves leaves. Tells the test so, then waits to be killed.
void hold_past_limit(u64 number) {
    const u64 limit = renamed_saves_limit.load();
    if (limit == 0 || number <= limit) return;
    const char *value = ::getenv("KIV_TEST_RENAMED_SAVES");
    std::string_view text = value ? value : "";
    size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        std::string marker = std::string(text.substr(colon + 1)) + "/saves.held";
        int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
#endif

// ---- Closing replaced files -----------------------------------------------------

// The last close of a replaced file frees its pages and blocks, which its
// rename would do itself: a few milliseconds for one of megabytes, and as
// much for a small one while the journal is busy with other flushes. Every
// save's old file is held open over the rename and closed on a thread of its
// own that nothing waits for: not the writer, nor the stop. The end of a
// process takes the ones still held (save_writer_take_replaced_files).
struct Dropper {
    std::mutex mutex;
    std::condition_variable work;
    Array<int> fds;
    bool started = false;
};

Dropper &dropper() {
    static Dropper *d = new Dropper;
    return *d;
}

void dropper_loop() {
    Dropper &d = dropper();
    std::unique_lock lock(d.mutex);
    for (;;) {
        d.work.wait(lock, [&] { return !d.fds.empty(); });
        // One at a time: the rest stay for the process's end to take.
        const int fd = d.fds.front();
        d.fds.erase(d.fds.begin());
        lock.unlock();
        ::close(fd);
        lock.lock();
    }
}

// Started with the writer's thread, once for the process.
void start_dropper() {
    Dropper &d = dropper();
    std::lock_guard lock(d.mutex);
    if (d.started) return;
    try {
        std::thread(dropper_loop).detach();
        d.started = true;
    } catch (...) {}
}

void close_later(int fd) {
    Dropper &d = dropper();
    {
        std::lock_guard lock(d.mutex);
        if (d.started) {
            d.fds.push_back(fd);
            d.work.notify_one();
            return;
        }
    }
    ::close(fd);
}

// Old files waiting for their close, at most: a large group of saves on a
// busy disk must not use up the process's descriptors.
constexpr size_t MOST_HELD = 64;

// The file a save replaces; -1 when there is none to hold, or enough held.
int open_replaced(const Pending &e) {
    {
        Dropper &d = dropper();
        std::lock_guard lock(d.mutex);
        if (d.fds.size() >= MOST_HELD) return -1;
    }
    int fd;
    do fd = ::open(e.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// ---- Flushing -------------------------------------------------------------------

// A save whose flush failed gets a new temporary with its bytes.
bool rewrite(Writer &w, Pending *e) {
    if (e->fd >= 0) ::close(e->fd);
    e->fd = -1;
    if (!e->temporary.empty()) ::unlink(e->temporary.c_str());
    Replacement_File r;
    bool opened = replacement_file_open(&r, e->path, e->permissions);
    {
        // Listings read the temporary's name.
        std::lock_guard lock(w.mutex);
        e->temporary = opened ? r.temporary : std::string();
    }
    if (!opened) return false;
    e->fd = r.file.fd;
    if (!file_write(r.file, e->bytes)) return false;
    e->rewrite = false;
    return true;
}

// A rewritten entry's fsync is the writer's own: the flushers never see it.
void mark_synced_here(Writer &w, Pending *e) {
    std::lock_guard lock(w.mutex);
    e->sync_state = DONE;
    e->sync_error = 0;
}

bool fsync_or_error(int fd, int *error) {
    if (fsync_fd(fd)) return true;
    *error = errno;
    return false;
}

// Runs the fsync of an entry taken from to_sync (the lock held on entry
// and on return).
void sync_entry(Writer &w, Pending *e, std::unique_lock<std::mutex> &lock) {
    e->sync_state = RUNNING;
    const int fd = e->fd;
    lock.unlock();
    int error = 0;
    (void)fsync_or_error(fd, &error);
    lock.lock();
    e->sync_error = error;
    e->sync_state = DONE;
    w.synced.notify_all();
}

void flusher_loop() {
    on_writer_thread = true;
    Writer &w = writer();
    std::unique_lock lock(w.mutex);
    for (;;) {
        w.sync_work.wait(lock, [&] { return w.flushers_stopping || !w.to_sync.empty(); });
        if (w.to_sync.empty()) return;  // stopping, nothing left
        Pending *e = w.to_sync.front();
        w.to_sync.pop_front();
        sync_entry(w, e, lock);
    }
}

// Wakes a flusher for each of n fsyncs just queued (the lock held), not
// every one of them: a group of two files takes two.
void wake_flushers(Writer &w, size_t n) {
    for (size_t i = 0; i < std::min(n, w.flushers.size()); i++) w.sync_work.notify_one();
}

// Waits until every entry of the group has its fsync done, doing the ones
// no flusher has taken yet itself, and gives their errors.
void wait_for_syncs(Writer &w, const Array<Pending *> &group, Array<int> *errors) {
    std::unique_lock lock(w.mutex);
    for (;;) {
        bool all_done = true, synced_one = false;
        for (Pending *e : group) {
            if (e->sync_state == NOT_STARTED) {
                auto it = std::find(w.to_sync.begin(), w.to_sync.end(), e);
                if (it != w.to_sync.end()) w.to_sync.erase(it);
                sync_entry(w, e, lock);
                synced_one = true;
            }
            if (e->sync_state != DONE) all_done = false;
        }
        if (all_done) break;
        // The lock was let go for a flush of its own: an end told meanwhile
        // is seen by looking again, not by waiting for it.
        if (!synced_one) w.synced.wait(lock);
    }
    for (size_t i = 0; i < group.size(); i++)
        if ((*errors)[i] == 0) (*errors)[i] = group[i]->sync_error;
}

// Flushes the descriptors (folders) all at once on the flushers: the file
// system takes flushes that wait together in one journal commit or two,
// where one after the other each waits for its own.
void flush_all(Writer &w, const Array<int> &fds, Array<int> *errors) {
    Array<Pending> syncs(fds.size());
    Array<Pending *> waited;
    {
        std::lock_guard lock(w.mutex);
        for (size_t i = 0; i < fds.size(); i++) {
            syncs[i].fd = fds[i];
            if ((*errors)[i] != 0)
                syncs[i].sync_state = DONE;
            else
                w.to_sync.push_back(&syncs[i]);
            waited.push_back(&syncs[i]);
        }
        wake_flushers(w, waited.size());
    }
    wait_for_syncs(w, waited, errors);
}

// One group: the first n waiting saves. Gives how many of them are done
// (flushed and renamed, in order); the rest wait for another try.
size_t flush_group(Writer &w, size_t n, bool last_try) {
    Array<Pending *> group;
    {
        std::lock_guard lock(w.mutex);
        for (size_t i = 0; i < n; i++) group.push_back(&w.queue[i]);
    }
#ifdef KIV_TEST_COMMANDS
    const bool failing = marker_exists("KIV_TEST_FAILING_FLUSHES");
#else
    const bool failing = false;
#endif
    Array<std::string> texts;
    Array<int> errors(n, 0);  // of each save's flush, 0 when it is on the disk
    for (size_t i = 0; i < n; i++) {
        Pending *e = group[i];
        if (!e->rewrite) continue;
        // Written anew here, and flushed here too.
        mark_synced_here(w, e);
        if (!rewrite(w, e))
            errors[i] = errno != 0 ? errno : EIO;
        else
            (void)fsync_or_error(e->fd, &errors[i]);
    }
    wait_for_syncs(w, group, &errors);
    for (size_t i = 0; i < n && failing; i++) errors[i] = EIO;
    size_t good = n;
    for (size_t i = 0; i < n; i++) {
        Pending *e = group[i];
        if (errors[i] == 0) continue;
        texts.push_back((e->path.empty() ? e->synced : e->path) + ": " + std::strerror(errors[i]));
        // A synced file has nothing to write again: its failure is only told.
        if (e->path.empty()) continue;
        e->rewrite = true;
        good = i;
        break;
    }
    size_t held = 0;
    for (size_t i = 0; i < good; i++) {
        Pending *e = group[i];
        ::close(e->fd);
        e->fd = -1;
        if (e->path.empty()) continue;
#ifdef KIV_TEST_COMMANDS
        hold_past_limit(e->number);
#endif
        const int replaced = open_replaced(*e);
        if (::rename(e->temporary.c_str(), e->path.c_str()) == 0) {
            if (replaced >= 0) {
                close_later(replaced);
                held++;
            }
            continue;
        }
        int error = errno;
        if (replaced >= 0) ::close(replaced);
        texts.push_back(e->path + ": " + std::strerror(error));
        // A folder that is gone takes nothing: the save is given up.
        if (error == ENOENT) {
            ::unlink(e->temporary.c_str());
            continue;
        }
        e->rewrite = true;
        good = i;
        break;
    }
    // A whole save leaves the renames to the system's next flush.
    Array<std::string> folders;
    for (size_t i = 0; i < good && save_guarantee() == Save_Guarantee::DURABLE; i++) {
        if (group[i]->path.empty()) continue;
        std::string folder = folder_of(group[i]->path);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    Array<int> folder_fds;
    for (const std::string &folder : folders) {
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) folder_fds.push_back(fd);
    }
    Array<int> folder_errors(folder_fds.size(), 0);
    flush_all(w, folder_fds, &folder_errors);
    for (int fd : folder_fds) ::close(fd);
    if (last_try && good < n) {
        // Nothing more comes: what is left stays as it was on the disk.
        for (size_t i = good; i < n; i++) {
            Pending *e = group[i];
            if (e->fd >= 0) ::close(e->fd);
            if (!e->temporary.empty()) ::unlink(e->temporary.c_str());
            if (i > good && !e->path.empty()) texts.push_back(e->path + ": not flushed before the stop");
        }
        good = n;
    }
    // Freed after the waiters are told: a large save's bytes take about a
    // millisecond to give back.
    Array<Pending> done;
    {
        std::lock_guard lock(w.mutex);
        u64 last = 0;
        for (size_t i = 0; i < good; i++) {
            last = w.queue.front().number;
            done.push_back(std::move(w.queue.front()));
            w.queue.pop_front();
        }
        w.waiting = w.queue.size();
        if (last) w.flushed = last;
        w.counts.flushes += 1;
        w.counts.held += held;
        if (!texts.empty()) {
            w.counts.failures += 1;
            w.failures += 1;
            for (std::string &t : texts) w.failure_texts.push_back(std::move(t));
        }
    }
    w.done.notify_all();
    wake_signal_raise(process_wake_signal());
    return good;
}

// ---- The writer's loop ----------------------------------------------------------

// Lets go of every save handed over (the lock held): their fsyncs start at
// once, all of a piece's saves being written by then, so that they go to
// the disk together.
void release_all(Writer &w) {
    const u64 from = w.released, to = w.issued;
    size_t pushed = 0;
    for (Pending &e : w.queue)
        if (e.number > from && e.number <= to) {
            w.to_sync.push_back(&e);
            pushed++;
        }
    w.released = to;
    wake_flushers(w, pushed);
}

constexpr size_t FLUSHERS = 7;  // with the writer, 8 flushes at once

void writer_loop() {
    on_writer_thread = true;
    Writer &w = writer();
    // Started here, so that the saver's thread never waits for them.
    start_dropper();
    for (size_t k = 0; k < FLUSHERS; k++) {
        try {
            std::thread t(flusher_loop);
            std::lock_guard lock(w.mutex);
            w.flushers.push_back(std::move(t));
        } catch (...) {
            break;  // the ones started and the writer do it all
        }
    }
    for (;;) {
        size_t n = 0;
        bool stopping = false;
        {
            std::unique_lock lock(w.mutex);
            w.work.wait(lock, [&] { return w.stopping || (!w.queue.empty() && w.queue.front().number <= w.released); });
        }
#ifdef KIV_TEST_COMMANDS
        while (marker_exists("KIV_TEST_HELD_FLUSHES") && !w.stopping)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
#endif
        {
            // The group: every save let go while the last flush ran.
            std::lock_guard lock(w.mutex);
            stopping = w.stopping;
            if (stopping) release_all(w);
            while (n < w.queue.size() && w.queue[n].number <= w.released) n++;
        }
        if (n == 0) return;  // stopping, nothing left
        size_t good = flush_group(w, n, stopping);
        if (good < n) {
            std::unique_lock lock(w.mutex);
            w.work.wait_for(lock, RETRY_AFTER, [&] { return w.stopping.load(); });
        }
    }
}

bool is_saver() {
    Writer &w = writer();
    return w.running.load() && std::this_thread::get_id() == w.saver;
}

}  // namespace

// ---- Start, stop and counts -----------------------------------------------------

bool save_writer_start() {
    Writer &w = writer();
    if (w.running) return true;
    w.stopping = false;
    w.saver = std::this_thread::get_id();
    try {
        w.thread = std::thread(writer_loop);
    } catch (...) {
        return false;
    }
    w.running = true;
    return true;
}

bool save_writer_stop() {
    Writer &w = writer();
    if (!w.running) return true;
    const u64 failures_before = w.failures;
    {
        std::lock_guard lock(w.mutex);
        w.stopping = true;
    }
    w.work.notify_all();
    w.thread.join();
    {
        std::lock_guard lock(w.mutex);
        w.flushers_stopping = true;
    }
    w.sync_work.notify_all();
    for (std::thread &t : w.flushers) t.join();
    w.flushers.clear();
    w.flushers_stopping = false;
    w.running = false;
    // Nothing waits any more: whatever was held back for a save goes now.
    w.flushed = w.issued.load();
    w.done.notify_all();
    return w.failures == failures_before;
}

bool save_writer_running() { return writer().running; }

Array<int> save_writer_take_replaced_files() {
    Dropper &d = dropper();
    std::lock_guard lock(d.mutex);
    Array<int> fds;
    fds.swap(d.fds);
    return fds;
}
bool save_writer_takes_this_thread() { return is_saver(); }
u64 save_writer_issued() { return writer().issued; }

#ifdef KIV_TEST_COMMANDS
void save_writer_test_mark() {
    const char *value = ::getenv("KIV_TEST_RENAMED_SAVES");
    if (!value || !*value || renamed_saves_limit.load() != 0) return;
    renamed_saves_limit = writer().issued + (u64)std::strtoull(value, nullptr, 10);
}
#endif
u64 save_writer_flushed() { return writer().flushed; }
u64 save_writer_failures() { return writer().failures; }

void save_writer_wait_all() {
    Writer &w = writer();
    if (!w.running || on_writer_thread) return;
    save_writer_go();
    std::unique_lock lock(w.mutex);
    const u64 target = w.issued, failures = w.failures;
    w.done.wait(lock, [&] { return w.flushed >= target || w.failures != failures || !w.running; });
}

Save_Writer_Counts save_writer_counts() {
    Writer &w = writer();
    std::lock_guard lock(w.mutex);
    return w.counts;
}

Array<std::string> save_writer_take_failure_texts() {
    Writer &w = writer();
    std::lock_guard lock(w.mutex);
    Array<std::string> texts = std::move(w.failure_texts);
    w.failure_texts.clear();
    return texts;
}

// ---- Handing saves over ---------------------------------------------------------

static void hand_over(Pending &&p) {
    Writer &w = writer();
    {
        std::lock_guard lock(w.mutex);
        const u64 number = w.issued + 1;
        p.number = number;
        w.queue.push_back(std::move(p));
        w.issued = number;
        w.waiting = w.queue.size();
        w.counts.saves += 1;
    }
}

void save_writer_go() {
    Writer &w = writer();
    if (!w.running || w.released == w.issued) return;
    {
        std::lock_guard lock(w.mutex);
        release_all(w);
    }
    w.work.notify_one();
}

bool save_writer_take(Replacement_File *r, std::string_view data, u32 permissions, std::string *owned) {
    if (!is_saver()) return false;
    Pending p;
    p.path = r->path;
    p.permissions = permissions;
    p.temporary = r->temporary;
    if (owned)
        p.bytes = std::move(*owned);
    else
        p.bytes = std::string(data);
    p.fd = r->file.fd;
    r->file.fd = -1;
    hand_over(std::move(p));
    return true;
}

bool save_writer_take_sync(File file, std::string_view name) {
    if (!is_saver()) return false;
    Pending p;
    p.synced = std::string(name);
    do p.fd = ::fcntl(file.fd, F_DUPFD_CLOEXEC, 0);
    while (p.fd < 0 && errno == EINTR);
    if (p.fd < 0) return false;
    hand_over(std::move(p));
    return true;
}

bool save_writer_pending_bytes(std::string_view path, std::string *out, u32 *permissions) {
    Writer &w = writer();
    if (w.waiting == 0 || on_writer_thread) return false;
    std::lock_guard lock(w.mutex);
    for (auto it = w.queue.rbegin(); it != w.queue.rend(); ++it) {
        if (it->path.empty() || it->path != path) continue;
        *out = it->bytes;
        if (permissions) *permissions = it->permissions;
        return true;
    }
    return false;
}

void save_writer_wait_for_path(std::string_view path, bool below) {
    Writer &w = writer();
    if (w.waiting == 0 || on_writer_thread) return;
    while (below && path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    std::unique_lock lock(w.mutex);
    u64 newest = 0;
    for (const Pending &p : w.queue) {
        if (p.path.empty()) continue;
        std::string_view target = p.path;
        bool hit = target == path ||
                   (below && target.size() > path.size() && target.starts_with(path) && target[path.size()] == '/');
        if (hit) newest = p.number;
    }
    if (newest == 0) return;
    w.counts.waits += 1;
    if (w.released < newest) {
        release_all(w);
        w.work.notify_one();
    }
    const u64 failures = w.failures;
    w.done.wait(lock, [&] { return w.flushed >= newest || w.failures != failures || !w.running; });
}

void save_writer_patch_listing(std::string_view folder, Array<Directory_Entry> *entries) {
    Writer &w = writer();
    if (w.waiting == 0 || on_writer_thread) return;
    std::string prefix(folder);
    if (!prefix.ends_with('/')) prefix += '/';
    std::lock_guard lock(w.mutex);
    for (const Pending &p : w.queue) {
        if (p.path.size() <= prefix.size() || !p.path.starts_with(prefix)) continue;
        std::string_view name = std::string_view(p.path).substr(prefix.size());
        if (name.find('/') != std::string_view::npos) continue;
        std::string_view temporary = std::string_view(p.temporary).substr(std::min(p.temporary.size(), prefix.size()));
        std::erase_if(*entries, [&](const Directory_Entry &e) { return e.name == temporary; });
        bool listed =
            std::any_of(entries->begin(), entries->end(), [&](const Directory_Entry &e) { return e.name == name; });
        if (!listed) entries->push_back(Directory_Entry{std::string(name), false, false});
    }
}
