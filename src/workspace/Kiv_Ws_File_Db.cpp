// Sections: paths - reading the files - work ahead and the load - patches of a save - flushing written files -
// saving.
#include "workspace/Kiv_Ws_File_Db.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "Platform/Platform_File.h"
#include "Platform/Platform_Memory.h"
#include "Platform/Platform_Threads.h"
#include "String_Cache/String_Cache.h"
#include "util/Kiv_File_System.h"
#include "util/Kiv_Read_Ahead.h"
#include "workspace/Kiv_Ws_File_Tree.h"

// ---- Paths ----------------------------------------------------------------------

std::string kiv_workspace_fs_data_path(const Kiv_Workspace *workspace) {
    return sprint("%0.kiv/%0%", workspace->path, KIV_WS_FILES_FILE_NAME);
}

std::string kiv_workspace_file_stamps_path(const Kiv_Workspace *workspace) {
    return sprint("%0.kiv/%0%", workspace->path, KIV_WS_FILE_STAMPS_FILE_NAME);
}

// ---- Reading the files ----------------------------------------------------------

// What the two files give, and the cache they make on their own.
struct Fs_Data_Read {
    Dv_Load_Result records_result = Dv_Load_Result::MISSING;
    Dv_Load_Result stamps_result = Dv_Load_Result::MISSING;
    Array<Kiv_Workspace_File_Db_Fs_Data> records;
    Array<Kiv_Workspace_File_Stamp> stamps;
    s64 records_size = 0, stamps_size = 0;  // of the files as read
    s64 record_count = 0;                   // also once the records went into the table
    Array<u32> stamp_at;  // of each record, its stamp's place in the stamps (KIV_WS_RECORD_UNKNOWN: none)
    bool in_table = false;
    decltype(Kiv_Workspace_File_Db::cl_assets_data) table;
    // Empty tables of the paths of the tree the records describe, reserved
    // and committed on the reading thread: the scan's thread would otherwise
    // take a page fault in them at every few nodes.
    decltype(Kiv_Workspace_File_Db::relative_path_norm_to_ws_file) paths_room;
    String_Cache_Room strings_room;
    Kiv_Ws_Index_Room index_room;
};

static bool loaded(Dv_Load_Result r) { return r == Dv_Load_Result::LOADED || r == Dv_Load_Result::TOO_NEW; }

static void read_fs_data_files(const std::string &path, const std::string &stamps_path, Fs_Data_Read *read) {
    // The binary reader checks the count against the bytes before it
    // allocates, so a damaged count loads nothing instead of a huge array.
    // The bytes go as soon as they are decoded; a save ahead reads them again.
    std::string records_bytes, stamps_bytes;
    read->records_result = kiv_load_dv_binary(path, &read->records, nullptr, &records_bytes);
    read->records_size = (s64)records_bytes.size();
    read->record_count = (s64)read->records.size();
    std::string().swap(records_bytes);
    if (loaded(read->records_result)) {
        read->stamps_result = kiv_load_dv_binary(stamps_path, &read->stamps, nullptr, &stamps_bytes);
        read->stamps_size = (s64)stamps_bytes.size();
    }
}

// The records into the cache, then the stamps of the files they name, each
// with its place in its file.
template <class Cache> static void merge_fs_data(Fs_Data_Read *read, Cache *cache) {
    if (!loaded(read->records_result)) return;
    const size_t count = read->records.size();
    const Array<Kiv_Workspace_File_Stamp> &stamps = read->stamps;
    const bool stamped = loaded(read->stamps_result);
    read->stamp_at.assign(count, KIV_WS_RECORD_UNKNOWN);
    cache->reserve(cache->size() + count);
    // Both files were saved in the same order, the stamps of some records
    // left out: a stamp that follows in that order goes with its record in
    // one lookup, the rest are looked up after.
    size_t in_order = 0;
    bool repeated = false;
    constexpr size_t AHEAD = 8;  // the table's slots miss the caches
    for (size_t k = 0; k < count; k++) {
        if (k + AHEAD < count) cache->prefetch(flat_table_hash(read->records[k + AHEAD].asset_id));
        const Kiv_Workspace_File_Db_Fs_Data &record = read->records[k];
        auto [it, fresh] = cache->try_emplace(record.asset_id);
        repeated |= !fresh;
        Kiv_Workspace_File_Cached_Data &cached = it->second;
        cached.fs_data = record.fs_data;
        cached.change_stamp = 0;
        cached.record_at = (u32)k;
        if (stamped && !repeated && in_order < stamps.size() && stamps[in_order].asset_id == record.asset_id) {
            cached.change_stamp = stamps[in_order].change_stamp;
            read->stamp_at[k] = (u32)in_order++;
        }
    }
    if (!stamped) return;
    // A record whose entry was there already (given twice, or held before
    // the load) may have lost a stamp taken above: every stamp again, in order.
    if (repeated) {
        in_order = 0;
        read->stamp_at.assign(count, KIV_WS_RECORD_UNKNOWN);
    }
    for (size_t k = in_order; k < stamps.size(); k++) {
        const Kiv_Workspace_File_Stamp &stamp = stamps[k];
        auto it = cache->find(stamp.asset_id);
        if (it == cache->end()) continue;
        it->second.change_stamp = stamp.change_stamp;
        if (it->second.record_at < count) read->stamp_at[it->second.record_at] = (u32)k;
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

// For about this many records; false for too few to be worth it.
static bool make_tree_room(Fs_Data_Read *read, size_t records) {
    if (records < RECORDS_WORTH_A_ROOM) return false;
    // The scan drains the cache into the nodes: emptied, its pages go back
    // to the system at once instead of staying with this thread's heap.
    read->table = decltype(read->table)(page_allocator());
    make_room(&read->table, records);
    size_t nodes = kiv_ws_tree_expected_nodes(records);
    read->paths_room.reserve(nodes);  // writes the slots
    string_cache_make_room(&read->strings_room, (s64)(nodes + STRINGS_BESIDE_THE_TREE));
    prefault_memory(read->strings_room.entries, read->strings_room.room * (s64)sizeof(String_Cache::Entry));
    for (Array<u32> *a : {&read->index_room.starts, &read->index_room.ids}) {
        a->reserve(nodes + 3);
        prefault_memory(a->data(), (s64)(a->capacity() * sizeof(u32)));
    }
    return true;
}

// ---- Work ahead and the load ----------------------------------------------------

static std::unique_ptr<Kiv_Read_Ahead<Fs_Data_Read>> fs_data_read_ahead;

// The temporaries of the files' next save, made on a thread from their bytes
// (kiv_workspace_prepare_fs_data_save). A scan that finds a few files changed
// leaves nearly all of both files as they were: their save then writes and
// flushes those blocks alone. The bytes are read again then, not kept from
// the load: most scans save nothing. A file that changed since only fails the
// save's comparison with the tree, which then writes both files whole.
struct Fs_Data_File_Ahead {
    std::string path;
    s64 loaded_size = -1;  // -1: the load had no such file
    Prepared_Replacement prepared;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    bool written = false;
    // A temporary that could not be made leaves its file to a save as usual.
    // Once written it is the save's, while this thread still flushes it: the
    // save's blocks and its own flush follow at once.
    void start() {
        if (loaded_size < 0) return;
        try {
            thread = std::thread([this] {
                File flush;
                std::string base;
                if (read_entire_file(path, &base) == Read_Result::OK && (s64)base.size() == loaded_size)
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
        } catch (...) {}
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
    Array<u32> stamp_at;  // Fs_Data_Read's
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
    kiv_read_ahead_start(
        &fs_data_read_ahead, {kiv_workspace_fs_data_path(workspace), kiv_workspace_file_stamps_path(workspace)},
        [first_nodes](const Array<std::string> &paths, Fs_Data_Read *read) {
            // The room on a thread of its own while the files are read, for
            // as many records as the file's size holds.
            File_Info info;
            const size_t expected =
                get_file_info(paths[0], &info) && info.size > KIV_DV_BINARY_ARRAY_PREFIX
                    ? (size_t)((info.size - KIV_DV_BINARY_ARRAY_PREFIX) / binary_size(Kiv_Workspace_File_Db_Fs_Data{}))
                    : 0;
            auto room = [read, expected, first_nodes] {
                if (make_tree_room(read, expected)) prefault_memory(first_nodes.memory, first_nodes.size);
            };
            std::thread roomer;
            if (expected >= RECORDS_WORTH_A_ROOM) {
                try {
                    roomer = std::thread(room);
                } catch (...) {}
            }
            read_fs_data_files(paths[0], paths[1], read);
            if (roomer.joinable())
                roomer.join();
            else
                room();
            read->in_table = true;
            merge_fs_data(read, &read->table);
            // The table holds all they said: kept beside it until the load,
            // they would be the largest thing alive while the rest loads.
            Array<Kiv_Workspace_File_Db_Fs_Data>().swap(read->records);
            Array<Kiv_Workspace_File_Stamp>().swap(read->stamps);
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
    if (read->records_result != Dv_Load_Result::LOADED || read->records_size < (s64)BYTES_WORTH_A_SAVE_AHEAD) return;
    auto ahead = std::make_unique<Fs_Data_Save_Ahead>();
    ahead->workspace = workspace;
    ahead->record_count = read->record_count;
    ahead->records.path = path;
    ahead->records.loaded_size = read->records_size;
    ahead->stamps.path = stamps_path;
    if (read->stamps_result == Dv_Load_Result::LOADED) ahead->stamps.loaded_size = read->stamps_size;
    ahead->stamp_at = std::move(read->stamp_at);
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
    Kiv_Workspace_File_Db *db = &workspace->ws_file_db;
    auto &cache = db->cl_assets_data;
    bool taken = kiv_read_ahead_take(&fs_data_read_ahead, {path, stamps_path}, &read);
    // A read ahead keeps its table of the records, not the records: for a
    // cache that holds entries already (a get's) they are read again.
    if (taken && read.in_table && !cache.empty()) {
        read.in_table = false;
        read.stamps_result = Dv_Load_Result::MISSING;
        taken = false;
    }
    if (!taken) read_fs_data_files(path, stamps_path, &read);
    if (read.in_table && cache.empty())
        cache = std::move(read.table);
    else
        merge_fs_data(&read, &cache);
    keep_for_save_ahead(workspace, path, stamps_path, &read);
    db->relative_path_norm_to_ws_file.grow_into(std::move(read.paths_room));
    if (db->string_cache) string_cache_take_room(db->string_cache, std::move(read.strings_room));
    if (index_room) *index_room = std::move(read.index_room);
}

// ---- Patches of a save ----------------------------------------------------------

// A file node whose record is saved.
static bool has_stored_fs_data(const Kiv_Workspace_File &node) {
    return !node.is_directory && node.asset_id != 0 &&
           (node.transient_data.status != Kiv_Workspace_File_Status::DEL ||
            node.fs_data.no_commit != Kiv_No_Commit::NONE);
}

// Calls record(node) for each stored file of the folder's subtree, depth
// first in children order, until one gives false (then false).
template <class Fn>
static bool for_each_fs_data(Kiv_Workspace *workspace, const Kiv_Workspace_File *folder, const Fn &record) {
    // The nodes miss the caches: each is asked for a few children ahead.
    constexpr size_t AHEAD = 6;
    const Kiv_Ws_Children &children = folder->children;
    for (size_t i = 0; i < children.size(); i++) {
        if (i + AHEAD < children.size()) prefetch_by_locator(&workspace->ws_file_db.ws_files, children[i + AHEAD]);
        Flat_Array_Locator id = children[i];
        const Kiv_Workspace_File *node = kiv_ws_file_get(workspace, id);
        if (!node || node->asset_id == 0) continue;
        if (node->is_directory) {
            if (!for_each_fs_data(workspace, node, record)) return false;
        } else if (has_stored_fs_data(*node)) {
            if (!record(*node)) return false;
        }
    }
    return true;
}

// What a save changes in the two files as a load read them.
struct Fs_Data_Patches {
    std::string record_images, stamp_images;  // the changed ones, one after the other
    Array<s64> record_places, stamp_places;   // where each goes in its file
    s64 records_met = 0, stamps_met = 0;
    Array<u64> met;  // of each record, a bit: a node was compared with it
};

template <class E> static void add_patch_if_changed(const E &e, std::string_view file, s64 place, std::string *images,
                                                    Array<s64> *places) {
    char image[64];
    static_assert(sizeof(E) <= sizeof image);
    s64 made = 0;
    (void)write_binary(Dv_Out(image, (s64)sizeof image), &made, e);
    if (memcmp(image, file.data() + place, (size_t)made) == 0) return;
    images->append(image, (size_t)made);
    places->push_back(place);
}

// The files as a load read them, and what a walk of the tree finds in them.
struct Fs_Data_Patch_Walk {
    std::string_view records, stamps;
    const Array<u32> *stamp_at = nullptr;
    s64 record_count = 0, stamp_count = 0;
    std::atomic<bool> failed{false};
};

// Compares a stored file's node with the record and stamp of its place.
// False when that place is not its file's, or taken already.
static bool patch_node(Fs_Data_Patch_Walk *walk, const Kiv_Workspace_File &node, Fs_Data_Patches *out) {
    using Record = Kiv_Workspace_File_Db_Fs_Data;
    using Stamp = Kiv_Workspace_File_Stamp;
    static_assert(offsetof(Record, asset_id) == 0 && offsetof(Stamp, asset_id) == 0);
    auto holds_asset = [&](std::string_view file, s64 place) {
        return memcmp(file.data() + place, &node.asset_id, sizeof node.asset_id) == 0;
    };
    const u32 k = node.record_at;
    if ((s64)k >= walk->record_count || (out->met[k / 64] >> (k % 64) & 1)) return false;
    out->met[k / 64] |= (u64)1 << (k % 64);
    out->records_met++;
    const s64 place = kiv_dv_binary_array_place<Record>(k);
    if (!holds_asset(walk->records, place)) return false;
    add_patch_if_changed(kiv_ws_file_db_fs_data(node), walk->records, place, &out->record_images, &out->record_places);
    const u32 s = (*walk->stamp_at)[k];
    if (node.change_stamp == 0) return s == KIV_WS_RECORD_UNKNOWN;
    if ((s64)s >= walk->stamp_count) return false;
    out->stamps_met++;
    const s64 stamp_place = kiv_dv_binary_array_place<Stamp>(s);
    if (!holds_asset(walk->stamps, stamp_place)) return false;
    add_patch_if_changed(Stamp{node.asset_id, node.change_stamp}, walk->stamps, stamp_place, &out->stamp_images,
                         &out->stamp_places);
    return true;
}

// The walk of a large tree is shared out: its nodes miss the caches, and a
// few threads wait for them side by side.
static constexpr s64 NODES_WALKED_APART = 16384;

// The save's records and stamps by their places in the files as loaded,
// when the tree's stored files are exactly the records there: each node is
// compared with the record of its own place (which must be its file's), and
// only the ones that differ are kept. False when a node has no place there
// or shares one, a stamp comes or goes, or a record is left without a node:
// both files are then made anew.
static bool find_fs_data_patches(Kiv_Workspace *workspace, const Kiv_Workspace_File *root, std::string_view records,
                                 std::string_view stamps, const Array<u32> &stamp_at, Fs_Data_Patches *out) {
    Fs_Data_Patch_Walk walk;
    walk.records = records;
    walk.stamps = stamps;
    walk.stamp_at = &stamp_at;
    if (!kiv_dv_binary_array_count<Kiv_Workspace_File_Db_Fs_Data>(records, &walk.record_count) ||
        !kiv_dv_binary_array_count<Kiv_Workspace_File_Stamp>(stamps, &walk.stamp_count) ||
        (s64)stamp_at.size() != walk.record_count)
        return false;
    // The root's children are shared out one by one, those of a root with
    // few of them one level down.
    Array<Flat_Array_Locator> units(root->children.begin(), root->children.end());
    const size_t walkers =
        (s64)workspace->ws_file_db.relative_path_norm_to_ws_file.size() < NODES_WALKED_APART ? 1 : share_threads(8);
    if (units.size() < walkers * 8) {
        Array<Flat_Array_Locator> below;
        for (Flat_Array_Locator id : units) {
            const Kiv_Workspace_File *node = kiv_ws_file_get(workspace, id);
            if (node && node->is_directory && node->asset_id != 0)
                below.insert(below.end(), node->children.begin(), node->children.end());
            else
                below.push_back(id);
        }
        units = std::move(below);
    }
    std::atomic<size_t> next{0};
    auto work = [&](Fs_Data_Patches *mine) {
        auto patch = [&](const Kiv_Workspace_File &node) {
            return !walk.failed.load(std::memory_order_relaxed) && patch_node(&walk, node, mine);
        };
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < units.size();) {
            const Kiv_Workspace_File *node = kiv_ws_file_get(workspace, units[i]);
            if (!node || node->asset_id == 0) continue;
            const bool whole = node->is_directory ? for_each_fs_data(workspace, node, patch)
                                                  : !has_stored_fs_data(*node) || patch(*node);
            if (!whole) {
                walk.failed = true;
                return;
            }
        }
    };
    Array<Fs_Data_Patches> theirs(walkers - 1);
    const size_t met_words = (size_t)(walk.record_count + 63) / 64;
    out->met.assign(met_words, 0);
    for (Fs_Data_Patches &p : theirs) p.met.assign(met_words, 0);
    // A walker each; the units go to whichever asks next.
    run_in_shares(walkers, walkers, [&](size_t from, size_t to) {
        for (size_t k = from; k < to; k++) work(k == 0 ? out : &theirs[k - 1]);
    });
    for (Fs_Data_Patches &p : theirs) {
        out->record_images += p.record_images;
        out->stamp_images += p.stamp_images;
        out->record_places.insert(out->record_places.end(), p.record_places.begin(), p.record_places.end());
        out->stamp_places.insert(out->stamp_places.end(), p.stamp_places.begin(), p.stamp_places.end());
        out->records_met += p.records_met;
        out->stamps_met += p.stamps_met;
        for (size_t w = 0; w < met_words; w++) {
            if (out->met[w] & p.met[w]) return false;  // a place two nodes took
            out->met[w] |= p.met[w];
        }
    }
    return !walk.failed && out->records_met == walk.record_count && out->stamps_met == walk.stamp_count;
}

// The patches of images of one size each, one after the other.
template <class E> static Array<File_Patch> file_patches(std::string_view images, const Array<s64> &places) {
    Array<File_Patch> patches;
    const size_t image = (size_t)binary_size(E{});
    for (size_t i = 0; i < places.size(); i++) patches.push_back({places[i], images.substr(i * image, image)});
    return patches;
}

// ---- Flushing written files -----------------------------------------------------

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
    if (!(whole ? file_system_sync(workspace->path)
                : files_sync(db->unflushed_files, kiv_os_path_talloc(workspace->path)))) {
        log_error("Failed to flush the files written to % to the disk: %", workspace->path, last_error_text());
        return false;
    }
    db->has_unflushed_files = false;
    db->flush_whole_file_system = false;
    Array<std::string>().swap(db->unflushed_files);
    return true;
}

// ---- Saving ---------------------------------------------------------------------

// Both files' bytes, made straight from the tree without arrays of the records.
static void make_fs_data_bytes(Kiv_Workspace *workspace, const Kiv_Workspace_File *root, std::string *record_bytes,
                               std::string *stamp_bytes) {
    const s64 expected = (s64)workspace->ws_file_db.relative_path_norm_to_ws_file.size();
    Kiv_Dv_Binary_Array_Writer<Kiv_Workspace_File_Db_Fs_Data> records;
    Kiv_Dv_Binary_Array_Writer<Kiv_Workspace_File_Stamp> stamps;
    kiv_dv_binary_array_begin(&records, record_bytes, expected);
    kiv_dv_binary_array_begin(&stamps, stamp_bytes, expected);
    // Their room is committed on a thread of its own ahead of the walk that
    // fills it: the walk would otherwise take a page fault every 4 KiB. A
    // small tree's is not worth a thread.
    std::thread prefault;
    if (record_bytes->capacity() >= (256 << 10)) {
        try {
            prefault = std::thread([stamps_room = stamp_bytes->data(), stamps_size = (s64)stamp_bytes->capacity(),
                                    records_room = record_bytes->data(), records_size = (s64)record_bytes->capacity()] {
                prefault_memory(stamps_room, stamps_size);
                prefault_memory(records_room, records_size);
            });
        } catch (...) {}
    }
    for_each_fs_data(workspace, root, [&](const Kiv_Workspace_File &node) {
        kiv_dv_binary_array_add(&records, kiv_ws_file_db_fs_data(node));
        if (node.change_stamp != 0)
            kiv_dv_binary_array_add(&stamps, Kiv_Workspace_File_Stamp{node.asset_id, node.change_stamp});
        return true;
    });
    if (prefault.joinable()) prefault.join();
    kiv_dv_binary_array_end(&records);
    kiv_dv_binary_array_end(&stamps);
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
    // The stamps after the records: a stamp older than its record only makes
    // that file be read again.
    std::string path = kiv_workspace_fs_data_path(workspace);
    std::string stamps_path = kiv_workspace_file_stamps_path(workspace);
    // After a few changes both files are mostly as the load read them: only
    // the records and stamps that changed are written, in place.
    Prepared_Replacement *records_ahead = ahead ? ahead->records.written_whole() : nullptr;
    Prepared_Replacement *stamps_ahead = ahead ? ahead->stamps.written_whole() : nullptr;
    Fs_Data_Patches patches;
    bool records_saved, stamps_saved;
    if (prepared_replacement_ready_for(records_ahead, path) &&
        prepared_replacement_ready_for(stamps_ahead, stamps_path) &&
        find_fs_data_patches(workspace, root, records_ahead->base, stamps_ahead->base, ahead->stamp_at, &patches)) {
        records_saved = save_file_atomic_patching_over(
            path, records_ahead,
            file_patches<Kiv_Workspace_File_Db_Fs_Data>(patches.record_images, patches.record_places));
        stamps_saved = records_saved && save_file_atomic_patching_over(stamps_path, stamps_ahead,
                                                                       file_patches<Kiv_Workspace_File_Stamp>(
                                                                           patches.stamp_images, patches.stamp_places));
    } else {
        std::string record_bytes, stamp_bytes;
        make_fs_data_bytes(workspace, root, &record_bytes, &stamp_bytes);
        Prepared_Replacement unprepared;
        records_saved =
            save_file_atomic_taking_over(path, std::move(record_bytes), records_ahead ? records_ahead : &unprepared);
        stamps_saved = records_saved && save_file_atomic_taking_over(stamps_path, std::move(stamp_bytes),
                                                                     stamps_ahead ? stamps_ahead : &unprepared);
    }
    if (!stamps_saved) {
        log_error("Failed to write %", records_saved ? stamps_path : path);
        return false;
    }
    db->has_new_checksums = false;
    return true;
}
