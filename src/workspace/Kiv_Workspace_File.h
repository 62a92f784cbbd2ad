#pragma once
// A workspace file: what the file system said of it when its checksum was
// last computed (the records of ws_files.db, each stored as its 48-byte
// image), and the node of the workspace file tree that carries it.
#include "Base/Types.h"
#include "Dv_Serialization/Dv_Serialization.h"
#include "Flat_Array/Flat_Array.h"
#include "Flat_Table/Flat_Table.h"
#include "Platform/Platform_Time.h"
#include "repo/Kiv_Content_Config.h"
#include "repo/Kiv_Content_Type.h"
#include "util/Kiv_File_System.h"
#include "util/Kiv_Path_Match.h"

// A bit set: MANUAL is set by the user, IN_FILE when the no-commit keyword
// was found in the content.
DV_ENUM(Kiv_No_Commit, u8, (NONE, 0), (MANUAL, 2), (IN_FILE, 4))

// clang-format off
DV_RECORD(Kiv_Workspace_File_Fs_Data,
    (Dideri_Time, time, "dv"),  // last write
    (s64, size, "dv"),
    (u64, checksum, "dv"),  // 0 on a non-empty file: still to be computed
    (Kiv_Content_Type, content, "dv"),
    (Kiv_No_Commit, no_commit, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Workspace_File_Fs_Data, 40, (time, 0), (size, 16), (checksum, 24), (content, 32), (no_commit, 33))

// clang-format off
DV_RECORD(Kiv_Workspace_File_Db_Fs_Data,
    (u32, asset_id, "dv"),
    (Kiv_Workspace_File_Fs_Data, fs_data, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Workspace_File_Db_Fs_Data, 48, (asset_id, 0), (fs_data, 8))

// A tool can set a file's last-write time back (cp -p, touch -r, an archive
// unpacked), never its change time nor its inode number: a stamp of those two
// (kiv_ws_change_stamp) tells such an edit from an unchanged file. 0 is
// unknown. Kept beside ws_files.db, in ws_file_stamps.db.
// clang-format off
DV_RECORD(Kiv_Workspace_File_Stamp,
    (u32, asset_id, "dv"),
    (u32, change_stamp, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Workspace_File_Stamp, 8, (asset_id, 0), (change_stamp, 4))

// ---- The file tree --------------------------------------------------------------
// Every file and folder of a workspace is one node; tracked files missing on
// disk stay as DEL nodes. Nodes live in a Flat_Array and are named by
// locators, which stay valid while other nodes come and go.

// Transfer state; COMPUTING_CHECKSUM while queued for or under hashing.
enum class Kiv_Workspace_File_State : u8 {
    IDLE = 0,
    WAITING_UPLOAD = 1,
    UPLOADING = 2,
    WAITING_SHELVING = 3,
    COMMITTING = 4,
    COMPUTING_CHECKSUM = 5,
};

DV_ENUM(Kiv_Workspace_File_Status, u8, (NONE, 0), (ADD, 1), (MOD, 2), (DEL, 3))

// Bit sets.
namespace Kiv_Workspace_File_Lock_Flags {
constexpr u8 LOCK_LOCAL = 1;   // this user holds or has asked for the lock
constexpr u8 LOCK_REMOTE = 2;  // another user holds it, or asks for it while this user holds it
constexpr u8 LOCK_OWNER = 4;   // this user holds it
constexpr u8 LOCK_LOCAL_MASK = 5;
}  // namespace Kiv_Workspace_File_Lock_Flags
namespace Kiv_Workspace_File_Ui_Flags {
constexpr u8 SELECTED = 1;
constexpr u8 OPEN = 2;
}  // namespace Kiv_Workspace_File_Ui_Flags

struct Kiv_Workspace_File_Transient_Data {
    s32 ws_cl_id = 0;  // the workspace changelist holding the file, 0 none
    u32 ui_cl_id = 0;
    u8 ui_flags = 0;
    Kiv_Workspace_File_Status status = Kiv_Workspace_File_Status::NONE;
    u8 lock_flags = 0;
};

// A record's place in ws_files.db as loaded (its index there): a save
// after a few changes rewrites those records in place.
constexpr u32 KIV_WS_RECORD_UNKNOWN = UINT32_MAX;

// What a destroyed node leaves behind, so that a rebuilt tree keeps its
// changelists, flags and checksums.
struct Kiv_Workspace_File_Cached_Data {
    Kiv_Workspace_File_Transient_Data transient_data;
    u32 record_at = KIV_WS_RECORD_UNKNOWN;  // in its padding: the tables stay 64 bytes an entry
    Kiv_Workspace_File_Fs_Data fs_data;
    u32 change_stamp = 0;  // of the file fs_data describes
    // Recorded by a get for the file it just put in place, before any node:
    // the file is there, only a reconcile of its path has not made the node.
    bool written_by_get = false;
};

// A folder's children, in one block that begins with their count and room:
// a file's is a null pointer, 8 bytes where a vector would cost every node 24.
struct Kiv_Ws_Children {
    Kiv_Ws_Children() = default;
    Kiv_Ws_Children(const Kiv_Ws_Children &other) { assign(other.begin(), other.size()); }
    Kiv_Ws_Children(Kiv_Ws_Children &&other) noexcept : block(std::exchange(other.block, nullptr)) {}
    Kiv_Ws_Children &operator=(const Kiv_Ws_Children &other) {
        if (this != &other) assign(other.begin(), other.size());
        return *this;
    }
    Kiv_Ws_Children &operator=(Kiv_Ws_Children &&other) noexcept {
        if (this != &other) {
            free_block();
            block = std::exchange(other.block, nullptr);
        }
        return *this;
    }
    ~Kiv_Ws_Children() { free_block(); }

    size_t size() const { return block ? block->count : 0; }
    bool empty() const { return size() == 0; }
    Flat_Array_Locator *begin() { return block ? block->ids : nullptr; }
    Flat_Array_Locator *end() { return begin() + size(); }
    const Flat_Array_Locator *begin() const { return block ? block->ids : nullptr; }
    const Flat_Array_Locator *end() const { return begin() + size(); }
    Flat_Array_Locator operator[](size_t i) const { return block->ids[i]; }

    void insert(size_t at, Flat_Array_Locator id);
    void erase(size_t at);
    // Holds the count ids from ids, in one block of just their size.
    void assign(const Flat_Array_Locator *ids, size_t count);
    // Frees the block: the node holds no children and nothing for them.
    void reset() { free_block(); }

private:
    struct Block {
        u32 count = 0, room = 0;
        Flat_Array_Locator ids[1];  // room of them
    };
    static Block *make_block(u32 room);
    void free_block();
    Block *block = nullptr;
};
static_assert(sizeof(Kiv_Ws_Children) == 8);

// Members by size, largest first: a tree holds one node per file, and
// padding between them would cost every node.
struct Kiv_Workspace_File {
    Flat_Array_Locator id;
    std::string_view relative_path;       // case as on disk, interned; folders end with "/"; "" for the root
    std::string_view relative_path_norm;  // lower-cased, interned: the key of lookups and patterns
    Kiv_Ws_Children children;
    Flat_Array_Locator parent;
    Kiv_Workspace_File_Fs_Data fs_data;
    u32 asset_id = 0;      // 0: untracked
    u32 change_stamp = 0;  // of the file fs_data describes
    f32 state_progress = 0;
    u32 record_at = KIV_WS_RECORD_UNKNOWN;  // of the record it was made from
    Kiv_Workspace_File_Transient_Data transient_data;
    bool is_directory = false;
    Kiv_Workspace_File_State state = Kiv_Workspace_File_State::IDLE;
    bool was_deleted = false;
};
// The array's valid flag fits in the last byte: 128 bytes a node in all.
static_assert(sizeof(Flat_Array<Kiv_Workspace_File>::Entry) <= 128);

// The last part of the node's path; a folder's keeps its "/". Not a member:
// found again in a few bytes, it would cost every node 16.
inline std::string_view kiv_ws_file_name(const Kiv_Workspace_File &file) {
    return kiv_path_file_name_noalloc(file.relative_path);
}

// The stored view of a node (ws_files.db).
inline Kiv_Workspace_File_Db_Fs_Data kiv_ws_file_db_fs_data(const Kiv_Workspace_File &file) {
    return {file.asset_id, file.fs_data};
}

struct Kiv_Workspace_File_Create_Info {
    std::string_view relative_path;
    std::string_view relative_path_norm;
    bool is_deleted = false;  // tracked but not on disk
    bool is_directory = false;
    s64 size = 0;
    Dideri_Time time;
    u32 change_stamp = 0;
    u32 asset_id = 0;
    u64 relative_path_norm_hash = 0;  // its flat_table_hash when the caller has it, else 0
};

struct String_Cache;

struct Kiv_Workspace_File_Db {
    Flat_Array<Kiv_Workspace_File> ws_files;
    Flat_Array_Locator root_id;  // index -1 while there is no tree
    Array<Kiv_Path_Match_Entry> ignore_entries;
    Array<Kiv_Path_Match_Entry> lock_entries;
    Array<Kiv_Content_Flag> content_flags;
    bool has_new_checksums = false;  // ws_files.db is behind
    // Files were written without a flush of their own (a get's): they are
    // flushed before ws_files.db may describe them. Their paths while they
    // are few; past that the whole file system is flushed at once.
    bool has_unflushed_files = false;
    Array<std::string> unflushed_files;
    bool flush_whole_file_system = false;
    // One entry per file each: flat tables, so that a scan allocates nothing per file.
    Flat_Table<u32, Kiv_Workspace_File_Cached_Data> cl_assets_data;
    Flat_Table<std::string_view, Kiv_Workspace_File_Cached_Data> untracked_assets_data;  // keys interned
    // Every node but the root by its relative_path_norm: the number of a node
    // is its slot in ws_files + 1.
    Flat_Index relative_path_norm_to_ws_file;
    Kiv_OS_File_Info locks_file_info;
    Kiv_OS_File_Info config_file_info;
    // The client's string cache, which every path of the tree is interned in.
    String_Cache *string_cache = nullptr;
    u32 user_id = 0;  // whose locks count as this user's
    // ws_files.db and ws_changelists.db were read into the caches (once per
    // opening, also when the first scan was cancelled half way).
    bool caches_loaded = false;
    // Names reported once as unusable (not UTF-8, holding a backslash, or differing
    // only in case from a sibling), so that a scan never repeats the warning.
    Table<std::string, bool> reported_paths;
    // What cannot be read now, by normalised path, with the system's reason:
    // a file whose bytes are unknown (shown marked, never shelved) and a
    // folder that cannot be listed (whose tracked files are not taken for
    // deleted). Each is reported once when it enters.
    Table<std::string, std::string> unreadable_files;
    Table<std::string, std::string> unlisted_folders;
    // The tracked paths an ignore rule now matches, as last named.
    std::string tracked_ignored_reported;
};

// Frees every node and table; the database is new again.
void kiv_ws_file_db_deinit(Kiv_Workspace_File_Db *db);
