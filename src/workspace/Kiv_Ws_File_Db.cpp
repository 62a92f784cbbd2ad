#include "workspace/Kiv_Ws_File_Db.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "Platform/Platform_File.h"
#include "Platform/Platform_Memory.h"
#include "String_Cache/String_Cache.h"
#include "util/Kiv_File_System.h"
#include "util/Kiv_Read_Ahead.h"
#include "workspace/Kiv_Ws_File_Tree.h"

std::string kiv_workspace_fs_data_path(const Kiv_Workspace *workspace) {
    return sprint("%0.kiv/%0%", workspace->path, KIV_WS_FILES_FILE_NAME);
}

std::string kiv_workspace_file_stamps_path(const Kiv_Workspace *workspace) {
    return sprint("%0.kiv/%0%", workspace->path, KIV_WS_FILE_STAMPS_FILE_NAME);
}

// What the two files give, and the cache they make on their own.
struct Fs_Data_Read {
    Dv_Load_Result records_result = Dv_Load_Result::MISSING;
    Dv_Load_Result stamps_result = Dv_Load_Result::MISSING;
    Array<Kiv_Workspace_File_Db_Fs_Data> records;
    Array<Kiv_Workspace_File_Stamp> stamps;
    std::string records_bytes, stamps_bytes;  // the files as read
    bool in_table = false;
    decltype(Kiv_Workspace_File_Db::cl_assets_data) table;
    // Empty tables of the paths of the tree the records describe, reserved
    // and committed on the reading thread: the scan's thread would otherwise
    // take a page fault in them at every few nodes.
    decltype(Kiv_Workspace_File_Db::relative_path_norm_to_ws_file) paths_room;
    String_Cache::Table_Type strings_room;
    Kiv_Ws_Index_Room index_room;
};

static bool loaded(Dv_Load_Result r) { return r == Dv_Load_Result::LOADED || r == Dv_Load_Result::TOO_NEW; }

static void read_fs_data_files(const std::string &path, const std::string &stamps_path, Fs_Data_Read *read) {
    // The binary reader checks the count against the bytes before it
    // allocates, so a damaged count loads nothing instead of a huge array.
    read->records_result = kiv_load_dv_binary(path, &read->records, nullptr, &read->records_bytes);
    if (loaded(read->records_result))
        read->stamps_result = kiv_load_dv_binary(stamps_path, &read->stamps, nullptr, &read->stamps_bytes);
}

// The records into the cache, then the stamps of the files they name.
template <class Cache> static void merge_fs_data(const Fs_Data_Read &read, Cache *cache) {
    if (!loaded(read.records_result)) return;
    cache->reserve(cache->size() + read.records.size());
    for (const Kiv_Workspace_File_Db_Fs_Data &record : read.records) {
        auto [it, fresh] = cache->try_emplace(record.asset_id);
        it->second.fs_data = record.fs_data;
        it->second.change_stamp = 0;
    }
    if (!loaded(read.stamps_result)) return;
    for (const Kiv_Workspace_File_Stamp &stamp : read.stamps) {
        auto it = cache->find(stamp.asset_id);
        if (it != cache->end()) it->second.change_stamp = stamp.change_stamp;
    }
}

// Entries the string table's room keeps beyond the tree's paths, for the
// client's other texts.
static constexpr size_t STRINGS_BESIDE_THE_TREE = 4096;
// Below this many records the tables grow as they fill.
static constexpr size_t RECORDS_WORTH_A_ROOM = 4096;

template <class Table> static void make_room(Table *table, size_t n) {
    table->reserve(n);  // writes the index
    prefault_memory(table->entries, table->room * (s64)sizeof(table->entries[0]));
    prefault_memory(table->entry_slots, table->room * (s64)sizeof(table->entry_slots[0]));
}

// False for a file too small to be worth it.
static bool make_tree_room(Fs_Data_Read *read) {
    if (!loaded(read->records_result) || read->records.size() < RECORDS_WORTH_A_ROOM) return false;
    size_t nodes = kiv_ws_tree_expected_nodes(read->records.size());
    make_room(&read->paths_room, nodes);
    make_room(&read->strings_room, nodes + STRINGS_BESIDE_THE_TREE);
    for (Array<u32> *a : {&read->index_room.starts, &read->index_room.ids}) {
        a->reserve(nodes + 3);
        prefault_memory(a->data(), (s64)(a->capacity() * sizeof(u32)));
    }
    return true;
}

static std::unique_ptr<Kiv_Read_Ahead<Fs_Data_Read>> fs_data_read_ahead;

// The files' bytes as loaded, and the temporaries of their next save made
// from them on a thread (kiv_workspace_prepare_fs_data_save). A scan that
// finds a few files changed leaves nearly all of both files as they were:
// their save then writes and flushes those blocks alone.
struct Fs_Data_File_Ahead {
    std::string path, base;
    Prepared_Replacement prepared;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    bool written = false;
    // A temporary that could not be made leaves its file to a save as usual.
    // Once written it is the save's, while this thread still flushes it: the
    // save's blocks and its own flush follow at once.
    void start() {
        if (base.empty()) return;
        try {
            thread = std::thread([this] {
                File flush;
                (void)prepared_replacement_make(&prepared, path, std::move(base), &flush);
                {
                    std::lock_guard lock(mutex);
                    written = true;
                }
                changed.notify_all();
                if (file_is_open(flush)) {
                    (void)file_sync(flush);  // a failure is the save's own flush's to find
                    file_close(&flush);
                }
            });
        } catch (...) {
        }
    }
    Prepared_Replacement *written_whole() {
        std::unique_lock lock(mutex);
        if (thread.joinable()) changed.wait(lock, [&] { return written; });
        return &prepared;
    }
    ~Fs_Data_File_Ahead() {
        if (thread.joinable()) thread.join();
        prepared_replacement_abandon(&prepared);
    }
};
struct Fs_Data_Save_Ahead {
    const Kiv_Workspace *workspace = nullptr;
    s64 record_count = 0;
    bool started = false;
    Fs_Data_File_Ahead records, stamps;
};
static std::unique_ptr<Fs_Data_Save_Ahead> fs_data_save_ahead;
// The last one a save took, kept until its flushes end: the save goes on
// without waiting for them.
static std::unique_ptr<Fs_Data_Save_Ahead> fs_data_save_spent;

// The first slots of the tree's nodes are committed with the room: the scan
// fills them before its own prefault thread is under way.
static constexpr s64 FIRST_NODES_COMMITTED = 16384;

void kiv_workspace_read_fs_data_ahead(const Kiv_Workspace *workspace) {
    const auto &nodes = workspace->ws_file_db.ws_files;
    s64 first = std::clamp<s64>(nodes.allocated - nodes.entries.count, 0, FIRST_NODES_COMMITTED);
    Memory_Range first_nodes = {nodes.entries.data ? nodes.entries.data + nodes.entries.count : nullptr,
                                first * (s64)sizeof(nodes.entries.data[0])};
    kiv_read_ahead_start(&fs_data_read_ahead, {kiv_workspace_fs_data_path(workspace), kiv_workspace_file_stamps_path(workspace)},
                         [first_nodes](const Array<std::string> &paths, Fs_Data_Read *read) {
                             read_fs_data_files(paths[0], paths[1], read);
                             read->in_table = true;
                             merge_fs_data(*read, &read->table);
                             if (make_tree_room(read)) prefault_memory(first_nodes.memory, first_nodes.size);
                         });
}

void kiv_workspace_drop_fs_data_read_ahead() {
    kiv_read_ahead_drop(&fs_data_read_ahead);
    fs_data_save_ahead.reset();
    fs_data_save_spent.reset();
}

// A smaller file is written and flushed whole in about the time its blocks
// take: a temporary ahead would only add a flush and a thread.
static constexpr size_t BYTES_WORTH_A_SAVE_AHEAD = 256 << 10;

// Keeps what a load read, for the save after it.
static void keep_for_save_ahead(const Kiv_Workspace *workspace, const std::string &path, const std::string &stamps_path,
                                Fs_Data_Read *read) {
    fs_data_save_ahead.reset();
    if (read->records_result != Dv_Load_Result::LOADED || read->records_bytes.size() < BYTES_WORTH_A_SAVE_AHEAD) return;
    auto ahead = std::make_unique<Fs_Data_Save_Ahead>();
    ahead->workspace = workspace;
    ahead->record_count = (s64)read->records.size();
    ahead->records.path = path;
    ahead->records.base = std::move(read->records_bytes);
    ahead->stamps.path = stamps_path;
    if (read->stamps_result == Dv_Load_Result::LOADED) ahead->stamps.base = std::move(read->stamps_bytes);
    fs_data_save_ahead = std::move(ahead);
}

// Writing the temporaries slows the scan's own work on the disk's files by
// more than they take: they are begun once the scan has found nearly all of
// the files the database holds (as many of its records are left unmatched),
// and are flushed while the changed files are read and the records made.
static constexpr s64 RECORDS_LEFT_TO_PREPARE = 8;  // a share of them: 1/8

void kiv_workspace_prepare_fs_data_save(const Kiv_Workspace *workspace) {
    Fs_Data_Save_Ahead *a = fs_data_save_ahead.get();
    if (!a || a->started || a->workspace != workspace) return;
    if ((s64)workspace->ws_file_db.cl_assets_data.size() > a->record_count / RECORDS_LEFT_TO_PREPARE) return;
    a->started = true;
    if (a->records.path != kiv_workspace_fs_data_path(workspace)) return;  // kept for a workspace gone since
    a->records.start();
    a->stamps.start();
}

void kiv_workspace_load_fs_data(Kiv_Workspace *workspace, Kiv_Ws_Index_Room *index_room) {
    std::string path = kiv_workspace_fs_data_path(workspace);
    std::string stamps_path = kiv_workspace_file_stamps_path(workspace);
    Fs_Data_Read read;
    if (!kiv_read_ahead_take(&fs_data_read_ahead, {path, stamps_path}, &read)) read_fs_data_files(path, stamps_path, &read);
    keep_for_save_ahead(workspace, path, stamps_path, &read);
    Kiv_Workspace_File_Db *db = &workspace->ws_file_db;
    auto &cache = db->cl_assets_data;
    if (read.in_table && cache.empty()) cache = std::move(read.table);
    else merge_fs_data(read, &cache);
    db->relative_path_norm_to_ws_file.grow_into(std::move(read.paths_room));
    if (db->string_cache) db->string_cache->cache.grow_into(std::move(read.strings_room));
    if (index_room) *index_room = std::move(read.index_room);
}

// Calls record(node) for each stored file of the folder's subtree, depth
// first in children order.
template <class Fn> static void for_each_fs_data(Kiv_Workspace *workspace, const Kiv_Workspace_File *folder, const Fn &record) {
    // The nodes miss the caches: each is asked for a few children ahead.
    constexpr size_t AHEAD = 6;
    const Array<Flat_Array_Locator> &children = folder->children;
    for (size_t i = 0; i < children.size(); i++) {
        if (i + AHEAD < children.size()) prefetch_by_locator(&workspace->ws_file_db.ws_files, children[i + AHEAD]);
        Flat_Array_Locator id = children[i];
        const Kiv_Workspace_File *node = kiv_ws_file_get(workspace, id);
        if (!node || node->asset_id == 0) continue;
        if (node->is_directory) {
            for_each_fs_data(workspace, node, record);
        } else if (node->transient_data.status != Kiv_Workspace_File_Status::DEL ||
                   node->fs_data.no_commit != Kiv_No_Commit::NONE) {
            record(*node);
        }
    }
}

void kiv_workspace_note_unflushed_file(Kiv_Workspace *workspace, std::string_view os_path) {
    Kiv_Workspace_File_Db *db = &workspace->ws_file_db;
    db->has_unflushed_files = true;
    if (db->flush_whole_file_system) return;
    if ((s64)db->unflushed_files.size() >= KIV_WS_MOST_FILES_FLUSHED_ONE_BY_ONE) {
        db->flush_whole_file_system = true;
        Array<std::string>().swap(db->unflushed_files);
        return;
    }
    db->unflushed_files.emplace_back(os_path);
}

bool kiv_workspace_flush_files(Kiv_Workspace *workspace) {
    Kiv_Workspace_File_Db *db = &workspace->ws_file_db;
    if (!db->has_unflushed_files) return true;
    const bool whole = db->flush_whole_file_system || db->unflushed_files.empty();
    if (!(whole ? file_system_sync(workspace->path) : files_sync(db->unflushed_files, kiv_os_path_talloc(workspace->path)))) {
        log_error("Failed to flush the files written to % to the disk: %", workspace->path, last_error_text());
        return false;
    }
    db->has_unflushed_files = false;
    db->flush_whole_file_system = false;
    Array<std::string>().swap(db->unflushed_files);
    return true;
}

bool kiv_workspace_save_fs_data(Kiv_Workspace *workspace) {
    Kiv_Workspace_File_Db *db = &workspace->ws_file_db;
    Kiv_Workspace_File *root = kiv_ws_file_root(workspace);
    // What a load kept is this save's, or goes with it.
    struct Spent {
        std::unique_ptr<Fs_Data_Save_Ahead> ahead;
        ~Spent() {
            if (ahead) fs_data_save_spent = std::move(ahead);
        }
    } spent;
    if (fs_data_save_ahead && fs_data_save_ahead->workspace == workspace) spent.ahead = std::move(fs_data_save_ahead);
    Fs_Data_Save_Ahead *ahead = spent.ahead.get();
    if (!root || !db->has_new_checksums) {
        spent.ahead.reset();  // its temporaries, if begun, go now
        return true;
    }
    // A crash must never leave records of bytes the disk did not keep.
    if (!kiv_workspace_flush_files(workspace)) return false;
    // Both files' bytes are made straight from the tree, without arrays of
    // the records. The stamps after the records: a stamp older than its
    // record only makes that file be read again.
    std::string path = kiv_workspace_fs_data_path(workspace);
    std::string stamps_path = kiv_workspace_file_stamps_path(workspace);
    const s64 expected = (s64)db->relative_path_norm_to_ws_file.size();
    std::string record_bytes, stamp_bytes;
    Kiv_Dv_Binary_Array_Writer<Kiv_Workspace_File_Db_Fs_Data> records;
    Kiv_Dv_Binary_Array_Writer<Kiv_Workspace_File_Stamp> stamps;
    kiv_dv_binary_array_begin(&records, &record_bytes, expected);
    kiv_dv_binary_array_begin(&stamps, &stamp_bytes, expected);
    // Their room is committed on a thread of its own ahead of the walk that
    // fills it: the walk would otherwise take a page fault every 4 KiB. A
    // small tree's is not worth a thread.
    std::thread prefault;
    if (record_bytes.capacity() >= (256 << 10)) {
        try {
            prefault = std::thread([stamps_room = stamp_bytes.data(), stamps_size = (s64)stamp_bytes.capacity(),
                                    records_room = record_bytes.data(), records_size = (s64)record_bytes.capacity()] {
                prefault_memory(stamps_room, stamps_size);
                prefault_memory(records_room, records_size);
            });
        } catch (...) {
        }
    }
    for_each_fs_data(workspace, root, [&](const Kiv_Workspace_File &node) {
        kiv_dv_binary_array_add(&records, kiv_ws_file_db_fs_data(node));
        if (node.change_stamp != 0) kiv_dv_binary_array_add(&stamps, Kiv_Workspace_File_Stamp{node.asset_id, node.change_stamp});
    });
    if (prefault.joinable()) prefault.join();
    kiv_dv_binary_array_end(&records);
    kiv_dv_binary_array_end(&stamps);
    Prepared_Replacement unprepared;
    const bool written = save_file_atomic_taking_over(path, std::move(record_bytes), ahead ? ahead->records.written_whole() : &unprepared);
    if (!written ||
        !save_file_atomic_taking_over(stamps_path, std::move(stamp_bytes), ahead ? ahead->stamps.written_whole() : &unprepared)) {
        log_error("Failed to write %", written ? stamps_path : path);
        return false;
    }
    db->has_new_checksums = false;
    return true;
}
