#include "workspace/Kiv_Ws_File_Db.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory>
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
    read->records_result = kiv_load_dv_binary(path, &read->records);
    if (loaded(read->records_result)) read->stamps_result = kiv_load_dv_binary(stamps_path, &read->stamps);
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

void kiv_workspace_drop_fs_data_read_ahead() { kiv_read_ahead_drop(&fs_data_read_ahead); }

void kiv_workspace_load_fs_data(Kiv_Workspace *workspace, Kiv_Ws_Index_Room *index_room) {
    std::string path = kiv_workspace_fs_data_path(workspace);
    std::string stamps_path = kiv_workspace_file_stamps_path(workspace);
    Fs_Data_Read read;
    if (!kiv_read_ahead_take(&fs_data_read_ahead, {path, stamps_path}, &read)) read_fs_data_files(path, stamps_path, &read);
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
    for (Flat_Array_Locator id : folder->children) {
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

// The walk above cut in ranges that threads make at once: a range is a
// stored file or a folder's subtree, in the walk's order.
struct Fs_Data_Range {
    const Kiv_Workspace_File *node = nullptr;
    s64 record_bytes = 0, stamp_bytes = 0;  // what it makes, then where it starts
};

static bool walked(const Kiv_Workspace_File *node) {
    return node && node->asset_id != 0 &&
           (node->is_directory || node->transient_data.status != Kiv_Workspace_File_Status::DEL ||
            node->fs_data.no_commit != Kiv_No_Commit::NONE);
}

// At least about this many ranges a thread, so that one taking longer than
// the others leaves little to wait for.
static constexpr size_t RANGES_A_THREAD = 16;
// Below this many paths the walk is one, on the calling thread.
static constexpr s64 PATHS_WORTH_THREADS = 16384;
static constexpr s64 MOST_THREADS = 6;

// The root's subtrees, opened level by level until there are enough ranges
// (or nothing left to open).
static Array<Fs_Data_Range> fs_data_ranges(Kiv_Workspace *workspace, const Kiv_Workspace_File *root, size_t wanted) {
    Array<Fs_Data_Range> ranges, opened;
    for (Flat_Array_Locator id : root->children) {
        const Kiv_Workspace_File *node = kiv_ws_file_get(workspace, id);
        if (walked(node)) ranges.push_back({node});
    }
    for (int level = 0; level < 8 && ranges.size() < wanted; level++) {
        bool any = false;
        opened.clear();
        for (const Fs_Data_Range &r : ranges) {
            if (!r.node->is_directory) {
                opened.push_back(r);
                continue;
            }
            any = true;
            for (Flat_Array_Locator id : r.node->children) {
                const Kiv_Workspace_File *node = kiv_ws_file_get(workspace, id);
                if (walked(node)) opened.push_back({node});
            }
        }
        if (!any) break;
        ranges.swap(opened);
    }
    return ranges;
}

template <class Fn> static void for_each_fs_data_of(Kiv_Workspace *workspace, const Kiv_Workspace_File &node, const Fn &record) {
    if (node.is_directory) for_each_fs_data(workspace, &node, record);
    else record(node);
}

static Kiv_Workspace_File_Stamp stamp_of(const Kiv_Workspace_File &node) { return {node.asset_id, node.change_stamp}; }

// The work of fs_data_bytes_in_ranges, shared by its threads. Everything is
// taken in turns (prefault, count, write), so that a thread the system runs
// late finds nothing left to do and holds nobody up; it may still run once
// the save is over, touching nothing but this.
struct Fs_Data_Work {
    Kiv_Workspace *workspace = nullptr;
    Array<Fs_Data_Range> ranges;
    size_t step = 1;
    Kiv_Dv_Binary_Array_Writer<Kiv_Workspace_File_Db_Fs_Data> *records = nullptr;
    Kiv_Dv_Binary_Array_Writer<Kiv_Workspace_File_Stamp> *stamps = nullptr;
    Memory_Range rooms[2];
    Dv_Out record_out, stamp_out;  // set with the places
    std::atomic<size_t> next_prefault{0}, next_counted{0}, next_written{0};
    std::atomic<size_t> counted{0}, written{0};
    std::atomic<s64> record_count{0}, stamp_count{0};
    std::mutex mutex;
    std::condition_variable placed_or_written;
    bool placed = false;
};

static constexpr s64 PREFAULT_PIECE = 256 << 10;

// The places of the ranges, and the files' whole size: the room is
// committed by now, so the zeros the sizes bring cost no faults.
static void place_ranges(Fs_Data_Work *w) {
    s64 record_at = w->records->made, stamp_at = w->stamps->made;
    for (Fs_Data_Range &r : w->ranges) {
        s64 n = r.record_bytes, m = r.stamp_bytes;
        r.record_bytes = record_at;
        r.stamp_bytes = stamp_at;
        record_at += n;
        stamp_at += m;
    }
    w->records->bytes->resize((size_t)record_at);
    w->stamps->bytes->resize((size_t)stamp_at);
    w->records->made = record_at;
    w->stamps->made = stamp_at;
    w->records->count = w->record_count;
    w->stamps->count = w->stamp_count;
    w->record_out = Dv_Out(*w->records->bytes);
    w->stamp_out = Dv_Out(*w->stamps->bytes);
}

// The calling thread goes straight to the count, which touches no room.
static void fs_data_work(Fs_Data_Work *w, bool prefaults) {
    const size_t n = w->ranges.size();
    const s64 first_pieces = (w->rooms[0].size + PREFAULT_PIECE - 1) / PREFAULT_PIECE;
    const s64 pieces = first_pieces + (w->rooms[1].size + PREFAULT_PIECE - 1) / PREFAULT_PIECE;
    for (s64 k; prefaults && (k = (s64)w->next_prefault.fetch_add(1)) < pieces;) {
        const Memory_Range &room = w->rooms[k < first_pieces ? 0 : 1];
        const s64 at = (k < first_pieces ? k : k - first_pieces) * PREFAULT_PIECE;
        prefault_memory((u8 *)room.memory + at, std::min(PREFAULT_PIECE, room.size - at));
    }
    s64 my_records = 0, my_stamps = 0;
    size_t my_counted = 0;
    for (size_t first; (first = w->next_counted.fetch_add(w->step)) < n;) {
        for (size_t i = first; i < std::min(n, first + w->step); i++, my_counted++) {
            Fs_Data_Range &r = w->ranges[i];
            for_each_fs_data_of(w->workspace, *r.node, [&](const Kiv_Workspace_File &node) {
                r.record_bytes += binary_size(kiv_ws_file_db_fs_data(node));
                my_records++;
                if (node.change_stamp != 0) {
                    r.stamp_bytes += binary_size(stamp_of(node));
                    my_stamps++;
                }
            });
        }
    }
    w->record_count += my_records;
    w->stamp_count += my_stamps;
    if (my_counted > 0 && w->counted.fetch_add(my_counted) + my_counted == n) {
        place_ranges(w);
        std::lock_guard lock(w->mutex);
        w->placed = true;
        w->placed_or_written.notify_all();
    } else {
        std::unique_lock lock(w->mutex);
        w->placed_or_written.wait(lock, [&] { return w->placed; });
    }
    // Only what a claim of a range gives is touched: once every range is
    // claimed, the bytes may be gone.
    const Dv_Out record_out = w->record_out, stamp_out = w->stamp_out;
    size_t my_written = 0;
    for (size_t first; (first = w->next_written.fetch_add(w->step)) < n;) {
        for (size_t i = first; i < std::min(n, first + w->step); i++, my_written++) {
            s64 record_at = w->ranges[i].record_bytes, stamp_at = w->ranges[i].stamp_bytes;
            for_each_fs_data_of(w->workspace, *w->ranges[i].node, [&](const Kiv_Workspace_File &node) {
                bool ok = write_binary(record_out, &record_at, kiv_ws_file_db_fs_data(node));
                if (node.change_stamp != 0) ok = write_binary(stamp_out, &stamp_at, stamp_of(node)) && ok;
                assert_and_break(ok);
            });
        }
    }
    if (my_written > 0 && w->written.fetch_add(my_written) + my_written == n) {
        std::lock_guard lock(w->mutex);
        w->placed_or_written.notify_all();
    }
}

// Both files' bytes in ranges: the threads count what each range makes, then
// each writes its ranges at their places. The room's pages are committed by
// the threads meanwhile, each a part.
static void fs_data_bytes_in_ranges(Kiv_Workspace *workspace, const Kiv_Workspace_File *root, s64 threads,
                                    Kiv_Dv_Binary_Array_Writer<Kiv_Workspace_File_Db_Fs_Data> *records,
                                    Kiv_Dv_Binary_Array_Writer<Kiv_Workspace_File_Stamp> *stamps) {
    auto w = std::make_shared<Fs_Data_Work>();
    w->workspace = workspace;
    w->ranges = fs_data_ranges(workspace, root, (size_t)threads * RANGES_A_THREAD);
    w->step = std::max<size_t>(1, w->ranges.size() / ((size_t)threads * RANGES_A_THREAD));
    w->records = records;
    w->stamps = stamps;
    w->rooms[0] = {records->bytes->data(), (s64)records->bytes->capacity()};
    w->rooms[1] = {stamps->bytes->data(), (s64)stamps->bytes->capacity()};
    if (w->ranges.empty()) return place_ranges(w.get());
    threads = std::min<s64>(threads, (s64)w->ranges.size());
    for (s64 k = 1; k < threads; k++) {
        try {
            std::thread([w] { fs_data_work(w.get(), true); }).detach();
        } catch (...) {
            break;  // the ones started and this one do it all
        }
    }
    fs_data_work(w.get(), false);
    std::unique_lock lock(w->mutex);
    w->placed_or_written.wait(lock, [&] { return w->written.load() == w->ranges.size(); });
}

void kiv_workspace_fs_data_bytes(Kiv_Workspace *workspace, std::string *record_bytes, std::string *stamp_bytes, s64 threads) {
    Kiv_Workspace_File_Db *db = &workspace->ws_file_db;
    const Kiv_Workspace_File *root = kiv_ws_file_root(workspace);
    // Both files' bytes are made straight from the tree, without arrays of
    // the records.
    const s64 expected = (s64)db->relative_path_norm_to_ws_file.size();
    Kiv_Dv_Binary_Array_Writer<Kiv_Workspace_File_Db_Fs_Data> records;
    Kiv_Dv_Binary_Array_Writer<Kiv_Workspace_File_Stamp> stamps;
    kiv_dv_binary_array_begin(&records, record_bytes, expected);
    kiv_dv_binary_array_begin(&stamps, stamp_bytes, expected);
    if (threads <= 0) threads = expected < PATHS_WORTH_THREADS ? 1 : std::clamp<s64>((s64)std::thread::hardware_concurrency(), 1, MOST_THREADS);
    if (root && threads > 1) {
        fs_data_bytes_in_ranges(workspace, root, threads, &records, &stamps);
    } else if (root) {
        // The room is committed on a thread of its own ahead of the walk
        // that fills it: the walk would otherwise take a page fault every 4
        // KiB. A small tree's is not worth a thread.
        std::thread prefault;
        if (record_bytes->capacity() >= (256 << 10)) {
            try {
                prefault = std::thread([stamps_room = stamp_bytes->data(), stamps_size = (s64)stamp_bytes->capacity(),
                                        records_room = record_bytes->data(), records_size = (s64)record_bytes->capacity()] {
                    prefault_memory(stamps_room, stamps_size);
                    prefault_memory(records_room, records_size);
                });
            } catch (...) {
            }
        }
        for_each_fs_data(workspace, root, [&](const Kiv_Workspace_File &node) {
            kiv_dv_binary_array_add(&records, kiv_ws_file_db_fs_data(node));
            if (node.change_stamp != 0) kiv_dv_binary_array_add(&stamps, stamp_of(node));
        });
        if (prefault.joinable()) prefault.join();
    }
    kiv_dv_binary_array_end(&records);
    kiv_dv_binary_array_end(&stamps);
}

bool kiv_workspace_save_fs_data(Kiv_Workspace *workspace) {
    Kiv_Workspace_File_Db *db = &workspace->ws_file_db;
    Kiv_Workspace_File *root = kiv_ws_file_root(workspace);
    if (!root || !db->has_new_checksums) return true;
    // A crash must never leave records of bytes the disk did not keep.
    if (!kiv_workspace_flush_files(workspace)) return false;
    // The stamps after the records: a stamp older than its record only makes
    // that file be read again.
    std::string path = kiv_workspace_fs_data_path(workspace);
    std::string stamps_path = kiv_workspace_file_stamps_path(workspace);
    std::string record_bytes, stamp_bytes;
    kiv_workspace_fs_data_bytes(workspace, &record_bytes, &stamp_bytes);
    const bool written = save_file_atomic_taking(path, std::move(record_bytes));
    if (!written || !save_file_atomic_taking(stamps_path, std::move(stamp_bytes))) {
        log_error("Failed to write %", written ? stamps_path : path);
        return false;
    }
    db->has_new_checksums = false;
    return true;
}
