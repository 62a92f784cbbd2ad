#pragma once
// Directory watchers over inotify: a set of watched directories (each with
// its whole subtree when recursive), read without blocking and turned into
// per-path changes whose events are merged, handed to a callback. It knows
// nothing of workspaces.
#include "Base/Types.h"

// A bit set.
using File_Change_Event = s64;
namespace File_Change_Events {
constexpr s64 ADDED = 1;
constexpr s64 MODIFIED = 2;
constexpr s64 MOVED = 4;
constexpr s64 MOVED_FROM = 8;
constexpr s64 MOVED_TO = 16;
constexpr s64 ATTRIBUTES_CHANGED = 32;
constexpr s64 REMOVED = 64;
constexpr s64 SCAN_CHILDREN = 128;  // events were lost: rescan the directory
constexpr s64 ALL_EVENTS = ADDED | MODIFIED | MOVED | ATTRIBUTES_CHANGED | REMOVED;
}  // namespace File_Change_Events

// "ADDED|MOVED" for log lines, in temporary storage.
std::string_view file_change_events_tprint(File_Change_Event events);

struct File_Change {
    std::string full_path;  // the directory's name, "/", the reported name
    File_Change_Event events = 0;
    f32 time_of_last_change = 0;
    // False when every event merged here was of a file: the path is no
    // folder, or a later event says so.
    bool maybe_directory = true;
};

struct File_Watcher;
using File_Watcher_Callback = void (*)(File_Watcher *watcher, const File_Change &change, void *user_data);
// Whether a folder below a watched directory (its full path, ending with "/")
// gets a watch of its own; a folder refused is left out with its subtree.
using File_Watcher_Filter = bool (*)(File_Watcher *watcher, std::string_view folder_path, void *user_data);

struct Directory_Info {
    std::string name;  // "/"-separated, no trailing "/"
};

struct File_Watch {
    Directory_Info *directory = nullptr;
    std::string subpath;  // below the directory, "" or ending with "/"
};

struct File_Watcher {
    File_Watcher_Callback callback = nullptr;  // set exactly when initialised
    void *user_data = nullptr;
    File_Change_Event events_to_watch = 0;
    f32 merge_window_seconds = 0;
    bool watch_recursively = false;
    bool verbose = false;
    // On inotify the events of every directory share one kernel queue; the
    // read buffer is sized for inotify's records, not by this.
    s32 buffer_size = 0;
    Array<File_Change> changes;
    Table<std::string, s64> change_index;  // full_path -> position in changes
    Array<Directory_Info *> directories;
    File_Watcher_Filter filter = nullptr;  // none: every folder of a recursive watch

    int fd = -1;                     // the inotify instance
    Table<int, File_Watch> watches;  // by watch descriptor
    // Devices seen by the registrations since the last read of changes, with
    // whether their file system counts subfolders in a folder's link count.
    Array<std::pair<u64, bool>> device_kinds;
    Array<char> read_buffer;
    bool events_lost = false;  // an overflow read away with the records of dropped watches
#ifdef KIV_TEST_COMMANDS
    s64 test_records_unread = 0;  // against the queue of KIV_TEST_WATCH_QUEUE_EVENTS
#endif
};

constexpr s64 FILE_WATCHER_READ_BUFFER_BYTES = 65536;
// Bytes of events taken in one process_changes; the rest waits a call.
constexpr s64 FILE_WATCHER_MAX_READ_PER_CALL = 1 << 20;

// False (logged, naming the limit to raise when there is one) when no
// inotify instance can be had.
bool init(File_Watcher *watcher, File_Watcher_Callback callback, void *user_data, File_Change_Event events_to_watch,
          f32 merge_window_seconds, bool watch_recursively, bool verbose, s32 buffer_size);
// Starts watching each path in turn; stops at the first failure, keeping
// what was added before it.
bool add_directories(File_Watcher *watcher, const Array<std::string> &paths);
// Stops watching every directory whose name equals a path byte for byte;
// pending changes stay queued.
void remove_directories(File_Watcher *watcher, const Array<std::string> &paths);
// The same for every directory; what the system queued of them is read away
// (an overflow it tells of still reaches the next process_changes).
void remove_all_directories(File_Watcher *watcher);

struct File_Watcher_Result {
    bool emitted = false;  // a change went to the callback
    bool pending = false;
    f64 wait = 0;  // seconds until the next pending change is due
};
// Reads what the system reported (at most FILE_WATCHER_MAX_READ_PER_CALL
// bytes) and emits the changes that are due.
File_Watcher_Result process_changes(File_Watcher *watcher);
// Takes a block of raw inotify records as read from the instance.
void file_watcher_take_events(File_Watcher *watcher, const char *bytes, s64 size);
// Closes the instance and frees everything; the watcher is bare again.
void release(File_Watcher *watcher);
// The inotify instances of every watcher initialised and not yet released.
Array<int> watcher_open_instances();
