// Sections: event names, masks and instances - the system's queue of records -
// watches - changes taken and emitted - processing and release.
#include "Platform/Platform_Watcher.h"

#include <errno.h>
#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "Base/Base.h"
#include "Platform/Platform_File.h"
#include "Platform/Platform_Time.h"
#include "Utf8/Utf8.h"

namespace Ev = File_Change_Events;

// ---- Event names, masks and instances ---------------------------------------------

std::string_view file_change_events_tprint(File_Change_Event events) {
    static const struct {
        s64 bit;
        const char *name;
    } names[] = {{Ev::ADDED, "ADDED"},       {Ev::MODIFIED, "MODIFIED"},
                 {Ev::MOVED, "MOVED"},       {Ev::MOVED_FROM, "MOVED_FROM"},
                 {Ev::MOVED_TO, "MOVED_TO"}, {Ev::ATTRIBUTES_CHANGED, "ATTRIBUTES_CHANGED"},
                 {Ev::REMOVED, "REMOVED"},   {Ev::SCAN_CHILDREN, "SCAN_CHILDREN"}};
    std::string text;
    for (const auto &n : names) {
        if (!(events & n.bit)) continue;
        if (!text.empty()) text += '|';
        text += n.name;
    }
    return tcopy(text);
}

static u32 mask_of(File_Change_Event events) {
    u32 mask = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
    if (events & (Ev::ADDED | Ev::MOVED | Ev::REMOVED)) mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    // touch and utimensat show only as IN_ATTRIB; writes through mmap only at close.
    if (events & Ev::MODIFIED) mask |= IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
    if (events & Ev::ATTRIBUTES_CHANGED) mask |= IN_ATTRIB;
    return mask;
}

// Every instance not yet released, for the process's end to hand over.
static std::mutex open_instances_lock;
static Array<int> open_instances;

Array<int> watcher_open_instances() {
    std::lock_guard hold(open_instances_lock);
    return open_instances;
}

// ---- The system's queue of records ------------------------------------------------

#ifdef KIV_TEST_COMMANDS
// KIV_TEST_WATCH_QUEUE_EVENTS=<n>: the system's queue holds n records, so
// that a test overflows it with a few files (read_records drops the rest).
static s64 test_queue_limit() {
    static const s64 limit = [] {
        const char *value = ::getenv("KIV_TEST_WATCH_QUEUE_EVENTS");
        return value ? std::max<s64>(0, ::atoll(value)) : 0;
    }();
    return limit;
}
#endif

// How many records the system holds unread for an instance before it drops
// the rest, saying so with one overflow record.
static s64 queue_limit() {
#ifdef KIV_TEST_COMMANDS
    if (test_queue_limit() > 0) return test_queue_limit();
#endif
    static const s64 limit = [] {
        long long n = 0;
        if (FILE *f = ::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
            if (::fscanf(f, "%lld", &n) != 1) n = 0;
            ::fclose(f);
        }
        return n > 0 ? (s64)n : (s64)16384;
    }();
    return limit;
}

#ifdef KIV_TEST_COMMANDS
// What the system would have given with the test's queue: the records read
// since the queue was last found empty count against it, and past it what
// is left is dropped for one overflow record.
static ssize_t as_if_queue_held_test_limit(File_Watcher *watcher, char *buffer, ssize_t n) {
    if (test_queue_limit() == 0) return n;
    if (n <= 0) {
        watcher->test_records_unread = 0;
        return n;
    }
    for (ssize_t at = 0; at + (ssize_t)sizeof(inotify_event) <= n;) {
        if (watcher->test_records_unread >= test_queue_limit()) {
            inotify_event overflow;
            memset(&overflow, 0, sizeof overflow);
            overflow.wd = -1;
            overflow.mask = IN_Q_OVERFLOW;
            memcpy(buffer + at, &overflow, sizeof overflow);
            char lost[4096];
            while (read(watcher->fd, lost, sizeof lost) > 0) {}
            watcher->test_records_unread = 0;
            return at + (ssize_t)sizeof overflow;
        }
        inotify_event ev;
        memcpy(&ev, buffer + at, sizeof ev);
        at += (ssize_t)sizeof(inotify_event) + ev.len;
        watcher->test_records_unread++;
    }
    return n;
}
#endif

// One read of the instance's queue: whole records, none (-1, EAGAIN) once it is empty.
static ssize_t read_records(File_Watcher *watcher) {
    ssize_t n = read(watcher->fd, watcher->read_buffer.data(), watcher->read_buffer.size());
#ifdef KIV_TEST_COMMANDS
    n = as_if_queue_held_test_limit(watcher, watcher->read_buffer.data(), n);
#endif
    return n;
}

// Reads away what the queue holds, when every watch it can name is dropped.
// A loss it tells of is kept for the next process_changes.
static void discard_queued_records(File_Watcher *watcher) {
    for (;;) {
        ssize_t n = read_records(watcher);
        if (n <= 0) return;
        for (ssize_t at = 0; at + (ssize_t)sizeof(inotify_event) <= n;) {
            inotify_event ev;
            memcpy(&ev, watcher->read_buffer.data() + at, sizeof ev);
            if (ev.mask & IN_Q_OVERFLOW) watcher->events_lost = true;
            at += (ssize_t)sizeof(inotify_event) + ev.len;
        }
    }
}

// ---- Watches ----------------------------------------------------------------------

bool init(File_Watcher *watcher, File_Watcher_Callback callback, void *user_data, File_Change_Event events_to_watch,
          f32 merge_window_seconds, bool watch_recursively, bool verbose, s32 buffer_size) {
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err == EMFILE)
            log_error("No inotify instance left for this user (%, %); raise fs.inotify.max_user_instances", err,
                      strerror(err));
        else
            log_error("inotify_init1 failed: %, %", err, strerror(err));
        return false;
    }
    {
        std::lock_guard hold(open_instances_lock);
        open_instances.push_back(fd);
    }
    watcher->fd = fd;
    watcher->callback = callback;
    watcher->user_data = user_data;
    watcher->events_to_watch = events_to_watch;
    watcher->merge_window_seconds = merge_window_seconds;
    watcher->watch_recursively = watch_recursively;
    watcher->verbose = verbose;
    watcher->buffer_size = buffer_size;
    watcher->read_buffer.resize(FILE_WATCHER_READ_BUFFER_BYTES);
    return true;
}

// A folder this user may not read is left unwatched with its subtree, said
// at debug level only: its scan reports it once, and a failure to watch it
// must not cost the watches of everything beside it.
static bool cannot_read(int err) { return err == EACCES || err == EPERM; }

static bool add_watch(File_Watcher *watcher, Directory_Info *directory, const std::string &subpath, bool *skipped) {
    *skipped = false;
    std::string path =
        subpath.empty() ? directory->name : directory->name + "/" + subpath.substr(0, subpath.size() - 1);
    int wd = inotify_add_watch(watcher->fd, path.c_str(), mask_of(watcher->events_to_watch));
    if (wd < 0) {
        int err = errno;
        if (cannot_read(err)) {
            log_debug("Not watching %: %", path, strerror(err));
            *skipped = true;
            return true;
        }
        log_error("os_create_directory_notification encountered an error in inotify_add_watch: %, %\n", err,
                  strerror(err));
        if (err == ENOSPC) log_error("The inotify watch limit is reached; raise fs.inotify.max_user_watches");
        return false;
    }
    watcher->watches[wd] = File_Watch{directory, subpath};
    return true;
}

static bool counts_subfolders(u64 file_system_type) {
    switch (file_system_type) {
        case 0xEF53:      // ext2, ext3, ext4
        case 0x58465342:  // xfs
        case 0x01021994:  // tmpfs
            return true;
        default: return false;
    }
}

// The device of a folder whose file system counts a folder's subfolders in
// its link count (2 then means none), or 0: on others (btrfs, network and
// FUSE file systems) the count says nothing.
static u64 device_counting_subfolders(const std::string &path) {
    struct statfs fs;
    struct stat st;
    if (::statfs(path.c_str(), &fs) != 0 || ::lstat(path.c_str(), &st) != 0) return 0;
    return counts_subfolders((u64)(u32)fs.f_type) ? (u64)st.st_dev : 0;
}

// The same for a folder already looked at, its file system's kind asked once
// a device for all the folders of one registration.
static u64 device_counting_subfolders(File_Watcher *watcher, const std::string &path, const struct stat &st) {
    u64 device = (u64)st.st_dev;
    for (const auto &[known, counts] : watcher->device_kinds)
        if (known == device) return counts ? device : 0;
    struct statfs fs;
    if (::statfs(path.c_str(), &fs) != 0) return 0;
    bool counts = counts_subfolders((u64)(u32)fs.f_type);
    watcher->device_kinds.push_back({device, counts});
    return counts ? device : 0;
}

// The device of a directory not looked at yet: its own is taken after its watch.
static constexpr u64 DEVICE_UNKNOWN = ~0ull;

// Adds the folder first and lists it after, so that nothing created in
// between goes unseen; links are never followed. A folder without
// subfolders (told by its link count, on the counting device) is not listed.
static bool add_tree(File_Watcher *watcher, Directory_Info *directory, const std::string &subpath,
                     u64 counting_device) {
    if (!subpath.empty() && watcher->filter &&
        !watcher->filter(watcher, directory->name + "/" + subpath, watcher->user_data))
        return true;
    bool skipped = false;
    if (!add_watch(watcher, directory, subpath, &skipped)) return false;
    if (skipped || !watcher->watch_recursively) return true;
    Array<Directory_Entry> entries;
    std::string path = subpath.empty() ? directory->name : directory->name + "/" + subpath;
    struct stat st;
    bool looked = counting_device != 0 && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (looked && counting_device == DEVICE_UNKNOWN) counting_device = device_counting_subfolders(watcher, path, st);
    if (looked && counting_device != 0 && (u64)st.st_dev == counting_device && st.st_nlink == 2) return true;
    if (counting_device == DEVICE_UNKNOWN) counting_device = 0;
    if (!list_directory(path, &entries)) return true;  // gone already; its removal is reported
    for (const Directory_Entry &e : entries)
        if (e.is_directory && !e.is_symlink && !add_tree(watcher, directory, subpath + e.name + "/", counting_device))
            return false;
    return true;
}

static void remove_watches(File_Watcher *watcher, Directory_Info *directory, std::string_view below) {
    for (auto it = watcher->watches.begin(); it != watcher->watches.end();) {
        if (it->second.directory == directory && std::string_view(it->second.subpath).starts_with(below)) {
            inotify_rm_watch(watcher->fd, it->first);
            it = watcher->watches.erase(it);
        } else {
            ++it;
        }
    }
}

bool add_directories(File_Watcher *watcher, const Array<std::string> &paths) {
    assert_and_break(watcher->callback != nullptr);
    for (const std::string &p : paths) {
        auto *directory = new Directory_Info{p};
        for (char &c : directory->name)
            if (c == '\\') c = '/';
        while (directory->name.size() > 1 && directory->name.back() == '/') directory->name.pop_back();
        if (!add_tree(watcher, directory, "", DEVICE_UNKNOWN)) {
            remove_watches(watcher, directory, "");
            delete directory;
            return false;
        }
        watcher->directories.push_back(directory);
    }
    return true;
}

static void release_directory(File_Watcher *watcher, size_t index) {
    Directory_Info *directory = watcher->directories[index];
    remove_watches(watcher, directory, "");
    delete directory;
    watcher->directories[index] = watcher->directories.back();
    watcher->directories.pop_back();
}

void remove_directories(File_Watcher *watcher, const Array<std::string> &paths) {
    assert_and_break(watcher->callback != nullptr);
    for (std::string p : paths) {
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        for (size_t i = 0; i < watcher->directories.size(); i++) {
            if (watcher->directories[i]->name == p) {
                release_directory(watcher, i);
                break;
            }
        }
    }
}

void remove_all_directories(File_Watcher *watcher) {
    assert_and_break(watcher->callback != nullptr);
    // One pass over the watches: directory by directory it would be one pass
    // each, which a thousand top-level folders make a pause of their own.
    // Each watch dropped queues a record of its end; read away as they come,
    // those of a large tree never fill the queue, whose overflow would read
    // as events lost (and ask for the rescan that registers them all again).
    const s64 between_reads = std::max<s64>(1, queue_limit() / 2);
    s64 dropped = 0;
    for (const auto &[wd, watch] : watcher->watches) {
        inotify_rm_watch(watcher->fd, wd);
        if (++dropped % between_reads == 0) discard_queued_records(watcher);
    }
    if (dropped > 0) discard_queued_records(watcher);
    Table<int, File_Watch>().swap(watcher->watches);
    for (Directory_Info *directory : watcher->directories) delete directory;
    Array<Directory_Info *>().swap(watcher->directories);
}

// ---- Changes taken and emitted ----------------------------------------------------

static void add_change(File_Watcher *watcher, std::string path, File_Change_Event events, bool of_directory) {
    f32 now = (f32)seconds_since_init();
    auto it = watcher->change_index.find(path);
    if (it != watcher->change_index.end()) {
        File_Change &change = watcher->changes[(size_t)it->second];
        if (watcher->verbose) log_debug("Deduplicating changes for %: % + %", path, change.events, events);
        change.events |= events;
        change.time_of_last_change = now;
        change.maybe_directory = change.maybe_directory || of_directory;
        return;
    }
    if (watcher->verbose) log_debug("Change for '%' issued at time %.", path, now);
    watcher->change_index.emplace(path, (s64)watcher->changes.size());
    watcher->changes.push_back(File_Change{std::move(path), events, now, of_directory});
}

// The queue is shared by every directory: each may have lost events.
static void report_lost_events(File_Watcher *watcher) {
    for (Directory_Info *d : watcher->directories) add_change(watcher, d->name, Ev::SCAN_CHILDREN | Ev::MODIFIED, true);
}

void file_watcher_take_events(File_Watcher *watcher, const char *bytes, s64 size) {
    s64 at = 0;
    while (at + (s64)sizeof(inotify_event) <= size) {
        inotify_event ev;
        memcpy(&ev, bytes + at, sizeof ev);
        const char *name_at = bytes + at + sizeof(inotify_event);
        at += (s64)sizeof(inotify_event) + ev.len;
        if (ev.mask & IN_Q_OVERFLOW) {
            report_lost_events(watcher);
            continue;
        }
        auto it = watcher->watches.find(ev.wd);
        if (it == watcher->watches.end()) continue;  // a watch already dropped
        File_Watch watch = it->second;
        if (ev.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
            if (ev.mask & IN_IGNORED) watcher->watches.erase(it);
            if ((ev.mask & IN_UNMOUNT) && watch.subpath.empty())
                add_change(watcher, watch.directory->name, Ev::SCAN_CHILDREN | Ev::MODIFIED, true);
            continue;
        }
        std::string_view name(name_at, strnlen(name_at, ev.len));
        if (name.empty()) continue;
        // This process's own temporaries are never a user's file: the rename
        // that puts one in place is reported under its name.
        if (is_own_replacement_temporary(name)) continue;
        if (!utf8_is_valid(name)) {
            if (watcher->verbose)
                log_debug("Skipping a name that is not UTF-8 in %/%", watch.directory->name, watch.subpath);
            continue;
        }
        std::string subpath = watch.subpath + std::string(name);
        std::string path = watch.directory->name + "/" + subpath;
        bool is_dir = ev.mask & IN_ISDIR;
        auto add_new_folder = [&] {
            return add_tree(watcher, watch.directory, subpath + "/", device_counting_subfolders(path));
        };
        File_Change_Event events = 0;
        if (ev.mask & IN_CREATE) {
            events |= Ev::ADDED;
            if (is_dir && watcher->watch_recursively) (void)add_new_folder();  // a failure is logged
        }
        if (ev.mask & IN_DELETE) {
            events |= Ev::REMOVED;
            if (is_dir) remove_watches(watcher, watch.directory, subpath + "/");
        }
        if (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
            if (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE) || (watcher->events_to_watch & Ev::MODIFIED))
                events |= Ev::MODIFIED;
            else
                events |= Ev::ATTRIBUTES_CHANGED;
        }
        if (ev.mask & IN_MOVED_FROM) {
            events |= Ev::MOVED | Ev::MOVED_FROM;
            if (is_dir && watcher->watch_recursively) remove_watches(watcher, watch.directory, subpath + "/");
        }
        if (ev.mask & IN_MOVED_TO) {
            events |= Ev::MOVED | Ev::MOVED_TO;
            if (is_dir && watcher->watch_recursively) (void)add_new_folder();  // logged
        }
        if (events) add_change(watcher, std::move(path), events, is_dir);
    }
}

static File_Watcher_Result emit_changes(File_Watcher *watcher) {
    File_Watcher_Result result;
    if (watcher->changes.empty()) return result;
    f32 now = (f32)seconds_since_init();
    result.wait = watcher->merge_window_seconds;
    for (size_t i = 0; i < watcher->changes.size();) {
        File_Change &change = watcher->changes[i];
        f64 remaining = watcher->merge_window_seconds - (now - change.time_of_last_change);
        if (remaining > 0) {
            result.wait = std::min(result.wait, remaining);
            i++;
            continue;
        }
        File_Change taken = std::move(change);
        watcher->change_index.erase(taken.full_path);
        if (i + 1 != watcher->changes.size()) {
            watcher->changes[i] = std::move(watcher->changes.back());
            watcher->change_index[watcher->changes[i].full_path] = (s64)i;
        }
        watcher->changes.pop_back();
        if (watcher->callback) watcher->callback(watcher, taken, watcher->user_data);
        result.emitted = true;
    }
    if (watcher->changes.empty()) {
        Array<File_Change>().swap(watcher->changes);
        watcher->change_index.clear();
    }
    result.pending = !watcher->changes.empty();
    return result;
}

// ---- Processing and release -------------------------------------------------------

File_Watcher_Result process_changes(File_Watcher *watcher) {
    assert_and_break(watcher->callback != nullptr);
    // A folder reported from here on may be on a file system mounted since.
    watcher->device_kinds.clear();
    if (watcher->events_lost) {
        watcher->events_lost = false;
        report_lost_events(watcher);
    }
    s64 taken = 0;
    while (taken < FILE_WATCHER_MAX_READ_PER_CALL) {
        ssize_t n = read_records(watcher);
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR) log_error("inotify read failed for watcher: %", strerror(errno));
            break;
        }
        if (n == 0) break;
        file_watcher_take_events(watcher, watcher->read_buffer.data(), (s64)n);
        taken += n;
    }
    return emit_changes(watcher);
}

void release(File_Watcher *watcher) {
    if (watcher->callback) remove_all_directories(watcher);
    if (watcher->fd >= 0) {
        {
            std::lock_guard hold(open_instances_lock);
            std::erase(open_instances, watcher->fd);
        }
        close(watcher->fd);
    }
    *watcher = File_Watcher{};
}
