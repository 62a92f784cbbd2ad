#pragma once
// The part of a client that its workspace's file tree, scans, reconcile and
// watchers work on: the reconcile's members of the client record, what they
// read (workspace, projects, string cache, the logged-in user), and the
// client-side operations they call, as procedures the client sets.
#define XXH_STATIC_LINKING_ONLY  // the hash state lives inside the running reconcile
#include <atomic>
#include <memory>
#include <thread>
#include <xxhash.h>

#include "Platform/Platform_File.h"
#include "Platform/Platform_Watcher.h"
#include "String_Cache/String_Cache.h"
#include "repo/Kiv_Project.h"
#include "workspace/Kiv_Workspace.h"

DV_ENUM(Kiv_Client_State, u8, (IDLE, 0), (RECONCILING, 1), (GETTING, 2), (SHELVING, 3))

// The larger type includes the work of the smaller ones.
DV_ENUM(Kiv_Reconcile_Type, s64, (NONE, 0), (PATHS, 1), (FULL, 2), (FULL_RELOAD_IGNORE, 3), (FULL_DISCARD_CACHED, 4))

struct Kiv_Reconcile_Path {
    std::string full_path;  // absolute; a folder's ends with "/"
    File_Change_Event events = 0;
};

DV_ENUM(Kiv_Ignore, u8, (NOT_IGNORED, 0), (IGNORED_BUT_CHILD_MAY_NOT_BE, 1), (IGNORED, 2))

struct Kiv_Ignore_Data {
    std::string relative_path_norm;
    Kiv_Ignore ignore = Kiv_Ignore::NOT_IGNORED;
    std::string left_out_because;  // set for a path the scan leaves out whatever the ignore file says
};
// Every path a scan examined with its decision (the ignore inspector's).
struct Kiv_Ignore_Cache {
    Array<Kiv_Ignore_Data> data_list;
};

struct Kiv_Reconcile_Request {
    Kiv_Reconcile_Type type = Kiv_Reconcile_Type::NONE;
    Array<Kiv_Reconcile_Path> paths;  // arrival order
    bool revert_local_changes = false;
    bool reload_locks = false;
    Kiv_Ignore_Cache *ignore_cache = nullptr;
};

DV_ENUM(Kiv_Client_Reconcile_State, u8, (NONE, 0), (REBUILDING_WS_FILES, 1), (COMPUTING_CHECKSUMS, 2), (RECONCILING, 3))

constexpr s64 KIV_RECONCILE_READ_BYTES = 4194304;
constexpr s64 KIV_RECONCILE_MIN_READ_BYTES = 65536;  // the read buffer for files smaller than this

constexpr u32 KIV_SCAN_ID_UNKNOWN = ~0u;

// A folder as the scan takes it: its entries in byte order of their names,
// each with its key and, for a file, the hash of its whole key, and which of
// them are folders the scan goes into (links and ignored folders are not).
// Made on the listing threads (Kiv_Ws_Scan_Listing.h) or on the scan's own.
struct Kiv_Folder_Listing {
    std::string path;       // absolute, ends with "/"
    std::string path_norm;  // the folder's key: "" for the root, else ends with "/"
    bool listed = false;
    Array<Directory_Entry_Info> entries;
    Array<std::string> lowered;  // the entries' keys
    bool any_upper_case = false;
    Array<u64> norm_hashes;     // of a file entry's whole key; 0 for the others
    Array<u32> change_stamps;   // of a file entry (kiv_ws_change_stamp)
    Array<Kiv_Ignore> ignores;  // of each entry's whole key (a folder's ending with "/")
    Array<u32> folders_below;   // entries, in order
};

// The listings of the running reconcile's scans: made ahead of the scan, a
// batch of folders at a time (Kiv_Ws_Scan_Listing.h).
struct Kiv_Scan_Listings;
struct Kiv_Scan_Listings_Free {
    void operator()(Kiv_Scan_Listings *listings) const;
};
using Kiv_Scan_Listings_Owner = std::unique_ptr<Kiv_Scan_Listings, Kiv_Scan_Listings_Free>;

// One folder of a scan under way: its listing and the children made so far.
struct Kiv_Scan_Frame {
    std::string relative_path;  // ends with "/"; "" for the root
    std::string path_norm;
    Kiv_Ignore ignore = Kiv_Ignore::NOT_IGNORED;
    Kiv_Folder_Listing listing;
    size_t folders_asked = 0;         // of listing.folders_below, those asked to be listed ahead
    Table<std::string, size_t> seen;  // key -> entry kept
    size_t next = 0;
    Array<Flat_Array_Locator> children;  // made, not yet linked
    // Whether they are in the children order as they came; what that asks of the last one.
    bool children_in_order = true;
    bool last_child_was_folder = false, last_child_was_deleted = false;
    std::string_view last_child_name;  // a folder's, with its "/" (interned: lives with the node)
    // The asset ids of the folder's files by key, from the scan's index.
    Flat_Table<std::string_view, u32> file_ids;
    Array<u32> file_id_at;  // of a file entry, found with its lookups ahead (KIV_SCAN_ID_UNKNOWN: not yet)
    bool has_file_ids = false;
};

// The project's asset paths by parent, taken at the start of a full scan:
// a folder's files find their ids among its own children, not in the table
// of every path (a cache miss or two per file). Any change to the asset
// paths since then sends the lookups back to that table.
struct Kiv_Asset_Children {
    Array<u32> starts;  // by parent id (0: the root), into ids; one more at the end
    Array<u32> ids;
    size_t folders = 0;  // paths of folders among them
    const Kiv_Asset_Path *paths = nullptr;
    size_t path_slots = 0;
    size_t path_count = 0;
    u32 last_asset_id = 0;
};

// The thread that commits the memory of the nodes a full scan is about to
// make, kept a few slices ahead of the scan so that the cached data the
// nodes take over is given back before the whole tree's memory is
// committed. It waits for the scan to tell it that a slice of the nodes is
// made (slices), woken only then: it never polls. Moved over or destroyed,
// it is told to stop and joined.
constexpr u32 KIV_PREFAULT_SLICES = 32;
struct Kiv_Prefault_Pace {
    std::atomic<u32> slices{0};  // of KIV_PREFAULT_SLICES, made by the scan
    std::atomic<bool> stop{false};
};
struct Kiv_Prefault_Thread {
    std::thread thread;
    std::shared_ptr<Kiv_Prefault_Pace> pace;
    s64 from = 0, expected = 0;  // the nodes' count when it began, and those it commits room for
    u32 slices_told = 0;
    Kiv_Prefault_Thread() = default;
    Kiv_Prefault_Thread(Kiv_Prefault_Thread &&other) noexcept
        : thread(std::move(other.thread)),
          pace(std::move(other.pace)),
          from(other.from),
          expected(other.expected),
          slices_told(other.slices_told) {}
    Kiv_Prefault_Thread &operator=(Kiv_Prefault_Thread &&other) noexcept {
        join();
        thread = std::move(other.thread);
        pace = std::move(other.pace);
        from = other.from;
        expected = other.expected;
        slices_told = other.slices_told;
        return *this;
    }
    ~Kiv_Prefault_Thread() { join(); }
    void join() {
        if (pace) {
            pace->stop = true;
            pace->slices.store(KIV_PREFAULT_SLICES);
            pace->slices.notify_all();
        }
        if (thread.joinable()) thread.join();
    }
};

// A full scan goes folder by folder over as many ticks as it needs: the
// folders being listed, innermost last.
struct Kiv_Full_Scan {
    bool started = false;
    Array<Kiv_Scan_Frame> stack;
    Array<bool> asset_ids_found;  // by asset id: a node of this scan holds it
    Kiv_Asset_Children asset_children;
    // Commits the memory of the nodes the scan is about to make.
    Kiv_Prefault_Thread prefault;
};

struct Kiv_Client_Reconcile {
    Kiv_Client_Reconcile_State state = Kiv_Client_Reconcile_State::NONE;
    Kiv_Reconcile_Type type = Kiv_Reconcile_Type::NONE;
    bool revert_local_changes = false;
    bool is_first_reconcile = false;
    f64 time_started = 0;
    f64 time_started_checksums = 0;
    f64 time_started_reconciling = 0;
    f64 time_loading_fs_data = 0;
    s64 progress_index = 0;
    Array<Kiv_Reconcile_Path> reconcile_paths;  // by byte length; empty for a full reconcile
    Array<Flat_Array_Locator> ws_files_need_checksums;
    s64 ws_file_checksum_bytes_read = 0;
    s64 checksum_bytes_read = 0;
    s64 checksum_bytes_size = 0;
    Array<Flat_Array_Locator> ws_files_need_lock;
    File file;
    Array<u8> file_buffer;
    XXH64_state_t hash_data{};
    std::string no_commit_left;  // the rest of a keyword cut by the end of a read
    Kiv_Ignore_Cache *ignore_cache = nullptr;
    Kiv_Full_Scan full_scan;
    // The folders its scans go into, listed ahead of them.
    Kiv_Scan_Listings_Owner listings;
    // Tracked paths the ignore rules now leave out, kept as the server has
    // them (the outermost ignored part of each, once), the decisions of the
    // folders on their way and whether each such part is still on disk.
    Array<std::string> tracked_ignored;
    Table<std::string, bool> ignored_folders;
    Table<std::string, bool> ignored_on_disk;
};

struct Kiv_Ws_Client;

// Requests merge: the larger type wins, every request makes it due 0.3 s later.
constexpr f64 KIV_RECONCILE_DELAY_SECONDS = 0.3;

// What the reconcile asks of the rest of the client. Any may be null: then
// nothing is done (has_time_left null: always time left).
struct Kiv_Ws_Client_Procs {
    void *data = nullptr;
    bool (*has_time_left)(void *data) = nullptr;
    f64 (*now)(void *data) = nullptr;  // monotonic seconds; null: seconds_since_init
    // Locks for tracked files; queue when the connection cannot send now.
    void (*request_lock)(void *data, const Array<Flat_Array_Locator> &files, bool queue_when_offline) = nullptr;
    // The id of the first shelve in progress of that workspace changelist, 0 none.
    u64 (*find_shelve)(void *data, s32 ws_cl_id) = nullptr;
    void (*abort_shelve)(void *data, u64 shelve_id) = nullptr;
    void (*revert_local_changes)(void *data) = nullptr;
    // Tells the server the workspace's project, branch and current
    // changelist, when the connection is logged in.
    void (*notify_current_cl)(void *data) = nullptr;
    void (*files_changed)(void *data, const Flat_Array_Locator *files, s64 count) = nullptr;
};

struct Kiv_Ws_Client {
    Kiv_Workspace *workspace = nullptr;
    Kiv_Project_Db *project_db = nullptr;
    String_Cache *string_cache = nullptr;
    u32 user_id = 0;                // whose locks are this user's; 0 before login
    std::string no_commit_keyword;  // the user's preference; empty: off

    bool is_working = false;
    u64 reconciles_finished = 0;  // for what is made of the tree's statuses
    Kiv_Client_State state = Kiv_Client_State::IDLE;
    File_Watcher *root_file_watcher = nullptr;
    File_Watcher *root_directories_file_watcher = nullptr;
    // The watchers are still being registered on their thread, beside the
    // first full scan: they come at that scan's end, and reconciles may be
    // asked for meanwhile.
    bool watchers_coming = false;
    // The folders' watches were just registered under the rules in force and
    // no event was lost since: the next full scan need not register them anew.
    bool folder_watches_current = false;
    // The run looks at the workspace once and reads no change after that (a
    // command that only reports): its watchers watch nothing, and no scan
    // registers a folder.
    bool watches_nothing = false;
    // The threads the scan lists folders on; below 0, as many as help here.
    s64 listing_threads = -1;
    s64 listing_batches = 0;  // batches of folders listed on them so far
    // The process's end frees the watches with the rest of it: dropping them
    // one by one first is time the end need not take.
    bool watches_left_to_exit = false;
    f64 time_can_reconcile = 0;
    // How long a request waits for more of a burst of saves.
    f64 reconcile_delay_seconds = KIV_RECONCILE_DELAY_SECONDS;
    // No reconcile starts while set, and what is queued does not wait for
    // one: files written ahead of their turn (the git import's next
    // checkout) are reconciled only once the work before them has ended.
    bool reconcile_held = false;
    Kiv_Reconcile_Request reconcile_request;
    Kiv_Client_Reconcile reconcile_in_progress;

    Kiv_Ws_Client_Procs procs;
};

f64 kiv_ws_client_now(Kiv_Ws_Client *client);
bool kiv_ws_client_has_time_left(Kiv_Ws_Client *client);
// The workspace's project and branch, either may be null.
Kiv_Project *kiv_ws_client_project(Kiv_Ws_Client *client);
Kiv_Branch *kiv_ws_client_branch(Kiv_Ws_Client *client, Kiv_Project *project);
