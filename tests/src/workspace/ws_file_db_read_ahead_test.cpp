// ws_files.db and its stamps read on a thread before the first scan: the
// load that takes the read gives what a load of its own would, and never
// the files as they stood before a save.
#include <gtest/gtest.h>

#include "String_Cache/String_Cache.h"
#include "workspace/Kiv_Ws_File_Db.h"

#include "test_support.h"

namespace {

Kiv_Workspace_File_Db_Fs_Data record(u32 asset_id, u64 checksum) {
    Kiv_Workspace_File_Db_Fs_Data r;
    r.asset_id = asset_id;
    r.fs_data.size = (s64)asset_id * 10;
    r.fs_data.checksum = checksum;
    r.fs_data.content = Kiv_Content_Type::TEXT;
    return r;
}

struct Files {
    Array<Kiv_Workspace_File_Db_Fs_Data> records;
    Array<Kiv_Workspace_File_Stamp> stamps;
};

// Asset id -> checksum and stamp, sorted, of what the cache holds.
Array<std::tuple<u32, u64, u32, bool>> cache_of(const Kiv_Workspace &w) {
    Array<std::tuple<u32, u64, u32, bool>> out;
    for (const auto &[id, data] : w.ws_file_db.cl_assets_data)
        out.emplace_back(id, data.fs_data.checksum, data.change_stamp, data.written_by_get);
    std::sort(out.begin(), out.end());
    return out;
}

struct Workspace_Folder {
    std::string path = make_test_folder();
    Workspace_Folder() { EXPECT_TRUE(make_directory_recursive(path + ".kiv/")); }
    void save(const Files &f) {
        Kiv_Workspace w;
        w.path = path;
        ASSERT_TRUE(kiv_write_dv_binary(kiv_workspace_fs_data_path(&w), f.records));
        ASSERT_TRUE(kiv_write_dv_binary(kiv_workspace_file_stamps_path(&w), f.stamps));
    }
    // The cache a load leaves, read ahead or not; between() runs after the read began.
    Array<std::tuple<u32, u64, u32, bool>> load(bool ahead, const std::function<void()> &between = {},
                                                const std::function<void(Kiv_Workspace *)> &before = {}) {
        Kiv_Workspace w;
        w.path = path;
        if (before) before(&w);
        if (ahead) kiv_workspace_read_fs_data_ahead(&w);
        if (between) between();
        kiv_workspace_load_fs_data(&w);
        return cache_of(w);
    }
};

}  // namespace

TEST(Ws_File_Db_Read_Ahead, TheLoadTakesTheSameRecordsAndStampsAndReadsFilesSavedSince) {
    Workspace_Folder f;
    Files first{{record(3, 30), record(9, 90), record(4, 40)}, {{9, 7}, {4, 2}, {12, 5}}};
    f.save(first);
    auto plain = f.load(false);
    ASSERT_EQ(plain, (Array<std::tuple<u32, u64, u32, bool>>{{3, 30, 0, false}, {4, 40, 2, false}, {9, 90, 7, false}}));
    EXPECT_EQ(f.load(true), plain);

    Files second{{record(5, 55)}, {{5, 1}}};
    EXPECT_EQ(f.load(true, [&] { f.save(second); }), (Array<std::tuple<u32, u64, u32, bool>>{{5, 55, 1, false}}));
    // Only the stamps saved anew.
    f.save(first);
    Kiv_Workspace w;
    w.path = f.path;
    auto restamp = [&] {
        ASSERT_TRUE(kiv_write_dv_binary(kiv_workspace_file_stamps_path(&w), Array<Kiv_Workspace_File_Stamp>{{3, 8}}));
    };
    EXPECT_EQ(f.load(true, restamp),
              (Array<std::tuple<u32, u64, u32, bool>>{{3, 30, 8, false}, {4, 40, 0, false}, {9, 90, 0, false}}));
    // Stamps out of the records' order, and a record given twice (the later kept).
    Files shuffled{{record(3, 30), record(9, 90), record(4, 40), record(9, 99)}, {{4, 2}, {3, 8}, {9, 7}}};
    f.save(shuffled);
    const Array<std::tuple<u32, u64, u32, bool>> expected{{3, 30, 8, false}, {4, 40, 2, false}, {9, 99, 7, false}};
    EXPECT_EQ(f.load(false), expected);
    EXPECT_EQ(f.load(true), expected);
    // No files at all, and a read of another workspace.
    Workspace_Folder empty;
    EXPECT_TRUE(empty.load(true).empty());
    kiv_workspace_read_fs_data_ahead(&w);
    EXPECT_TRUE(empty.load(false).empty());
    kiv_workspace_drop_fs_data_read_ahead();
}

TEST(Ws_File_Db_Read_Ahead, ACacheThatHoldsAGetsFilesKeepsThemWithTheRecordsMergedIn) {
    Workspace_Folder f;
    f.save(Files{{record(3, 30), record(9, 90)}, {{3, 4}}});
    auto got = [](Kiv_Workspace *w) {
        Kiv_Workspace_File_Cached_Data &d = w->ws_file_db.cl_assets_data[9];
        d.written_by_get = true;
        d.fs_data.checksum = 1;
        w->ws_file_db.cl_assets_data[20].written_by_get = true;
    };
    auto plain = f.load(false, {}, got);
    EXPECT_EQ(plain, (Array<std::tuple<u32, u64, u32, bool>>{{3, 30, 4, false}, {9, 90, 0, true}, {20, 0, 0, true}}));
    EXPECT_EQ(f.load(true, {}, got), plain);
}

// A large file read ahead brings room for the tree made from it: the path
// table, the string cache's table (keeping what it held) and the index of
// the scan are reserved for about one node per record, so that the scan
// grows none of them; a small file or a load of its own brings none.
TEST(Ws_File_Db_Read_Ahead, ALargeFileReadAheadBringsRoomForItsTree) {
    struct Case {
        u32 records;
        bool ahead, room;
    };
    for (const Case &c : {Case{20000, true, true}, Case{20000, false, false}, Case{100, true, false}}) {
        Workspace_Folder f;
        Files files;
        for (u32 id = 1; id <= c.records; id++) files.records.push_back(record(id, id));
        f.save(files);
        Kiv_Workspace w;
        w.path = f.path;
        String_Cache cache;
        string_cache_init(&cache, 16);
        std::string_view held = string_cache_get(&cache, "art/held.png");
        string_cache_get(&cache, "art/held.png");
        string_cache_release(&cache, string_cache_get(&cache, "art/released.png"));
        w.ws_file_db.string_cache = &cache;
        if (c.ahead) kiv_workspace_read_fs_data_ahead(&w);
        Kiv_Ws_Index_Room room;
        kiv_workspace_load_fs_data(&w, &room);
        EXPECT_EQ(w.ws_file_db.cl_assets_data.size(), c.records);
        size_t nodes = kiv_ws_tree_expected_nodes(c.records);
        const auto &paths = w.ws_file_db.relative_path_norm_to_ws_file;
        EXPECT_EQ(paths.capacity * 3 >= (s64)nodes * 4, c.room) << c.records;
        EXPECT_EQ(cache.entry_room >= (s64)nodes, c.room) << c.records;
        EXPECT_EQ(room.starts.capacity() >= nodes + 3 && room.ids.capacity() >= nodes + 3, c.room) << c.records;
        EXPECT_TRUE(room.starts.empty() && room.ids.empty());
        EXPECT_TRUE(paths.empty());
        ASSERT_EQ(cache.cache.size(), 2u);
        ASSERT_TRUE(string_cache_find(&cache, "art/held.png") && string_cache_find(&cache, "art/released.png"));
        EXPECT_EQ(string_cache_find(&cache, "art/held.png")->ref_count, 2);
        EXPECT_EQ(string_cache_find(&cache, "art/held.png")->text, held.data());
        EXPECT_EQ(string_cache_find(&cache, "art/released.png")->ref_count, 0);
        EXPECT_EQ(string_cache_get(&cache, "art/held.png").data(), held.data());
        w.ws_file_db.string_cache = nullptr;
        string_cache_deinit(&cache);
    }
}
