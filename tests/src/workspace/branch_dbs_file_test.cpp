// conflict.db and merge.db on disk: their exact bytes, round trips, the
// upgrade of older and headerless files, and files that do not read, which
// are kept as they are and never saved over.
#include <gtest/gtest.h>

#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Merge_Db.h"

#include "record_bytes.h"
#include "test_support.h"

namespace {

using State = Kiv_Conflict_State;

std::string conflict_bytes(u32 asset, u32 base_cl, u32 base_rev, u32 remote_cl, u32 remote_rev, u8 state, u8 deleted,
                           u8 remote_deleted, u8 padding = 0) {
    return le(asset) + le(base_cl) + le(base_rev) + le(remote_cl) + le(remote_rev) +
           std::string{(char)state, (char)deleted, (char)remote_deleted, (char)padding};
}
std::string merge_bytes(u32 asset, u32 cl_id, u8 type, u8 padding = 0) {
    return le(asset) + le(cl_id) + std::string{(char)type, (char)padding, (char)padding, (char)padding};
}

Kiv_Conflict conflict(u32 asset, Kiv_Shelf_Id base, Kiv_Shelf_Id remote, State state, bool deleted,
                      bool remote_deleted) {
    Kiv_Conflict c{};
    c.asset_id = asset;
    c.base_shelf_id = base;
    c.remote_shelf_id = remote;
    c.state = state;
    c.deleted = deleted;
    c.remote_deleted = remote_deleted;
    return c;
}

std::string conflicts_text(const Kiv_Conflict_Db &db) {
    Array<u32> ids;
    for (auto &[id, c] : db.conflicts) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    std::string out;
    for (u32 id : ids) out += sprint("%\n", db.conflicts.at(id));
    return out;
}
std::string merges_text(const Kiv_Merge_Db &db) {
    Array<u32> ids;
    for (auto &[id, list] : db.merges) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    std::string out;
    for (u32 id : ids) {
        out += sprint("%:", id);
        for (const Kiv_Merge &m : db.merges.at(id)) out += sprint(" %/%", m.cl_id, (u32)m.type);
        out += "\n";
    }
    return out;
}

TEST(Branch_Db_Files, ConflictDbBytes) {
    std::string folder = make_test_folder();
    Kiv_Conflict_Db db;
    db.conflicts[9] = conflict(9, {3, 1}, {7, 2}, State::RESOLVED_THEIRS, true, false);
    db.conflicts[4] = conflict(4, {0, 0}, {0x01020304, 5}, State::NEEDS_RESOLVING, false, true);
    ((u8 *)&db.conflicts[9])[23] = 0x77;  // the gap never reaches the file
    db.has_changes = true;
    ASSERT_TRUE(kiv_conflict_db_save(&db, folder));
    EXPECT_FALSE(db.has_changes);
    EXPECT_EQ(hex(file_text(folder + "conflict.db")),
              "647662"
              "09000000"
              "0200000000000000"
              "04000000"
              "00000000"
              "00000000"
              "04030201"
              "05000000"
              "01"
              "00"
              "01"
              "00"
              "09000000"
              "03000000"
              "01000000"
              "07000000"
              "02000000"
              "03"
              "01"
              "00"
              "00");

    Kiv_Conflict_Db empty;
    empty.has_changes = true;
    ASSERT_TRUE(kiv_conflict_db_save(&empty, folder));
    EXPECT_EQ(hex(file_text(folder + "conflict.db")),
              "647662"
              "09000000"
              "0000000000000000");
}

TEST(Branch_Db_Files, MergeDbBytes) {
    std::string folder = make_test_folder();
    Kiv_Merge_Db db;
    db.merges[5] = {{10, Kiv_Merge_Type::CHERRY_PICK}, {20, Kiv_Merge_Type::FULL}};
    db.merges[2] = {{65536, Kiv_Merge_Type::FULL}};
    db.has_changes = true;
    ASSERT_TRUE(kiv_merge_db_save(&db, folder));
    EXPECT_FALSE(db.has_changes);
    std::string bytes = file_text(folder + "merge.db");
    EXPECT_EQ(bytes.size(), 51u);
    EXPECT_EQ(hex(bytes),
              "647662"
              "09000000"
              "0300000000000000"
              "02000000"
              "00000100"
              "01"
              "000000"
              "05000000"
              "0a000000"
              "00"
              "000000"
              "05000000"
              "14000000"
              "01"
              "000000");

    Kiv_Merge_Db empty;
    empty.has_changes = true;
    ASSERT_TRUE(kiv_merge_db_save(&empty, folder));
    EXPECT_EQ(hex(file_text(folder + "merge.db")),
              "647662"
              "09000000"
              "0000000000000000");
}

TEST(Branch_Db_Files, RoundTrips) {
    std::string folder = make_test_folder();
    Kiv_Conflict_Db conflicts;
    conflicts.conflicts[1] = conflict(1, {2, 3}, {4, 5}, State::RESOLVED_MANUAL, false, false);
    conflicts.conflicts[0xFFFFFFFF] = conflict(0xFFFFFFFF, {0xFFFFFFFF, 1}, {6, 0}, State::RESOLVED_OURS, true, true);
    conflicts.has_changes = true;
    ASSERT_TRUE(kiv_conflict_db_save(&conflicts, folder));
    Kiv_Conflict_Db conflicts_back;
    kiv_conflict_db_load(&conflicts_back, folder);
    EXPECT_EQ(conflicts_text(conflicts_back), conflicts_text(conflicts));
    EXPECT_FALSE(conflicts_back.has_changes);
    EXPECT_FALSE(conflicts_back.load_failed);

    Kiv_Merge_Db merges;
    merges.merges[3] = {{1, Kiv_Merge_Type::FULL}, {2, Kiv_Merge_Type::CHERRY_PICK}, {9, Kiv_Merge_Type::FULL}};
    merges.merges[8] = {{4, Kiv_Merge_Type::CHERRY_PICK}};
    merges.has_changes = true;
    ASSERT_TRUE(kiv_merge_db_save(&merges, folder));
    Kiv_Merge_Db merges_back;
    kiv_merge_db_load(&merges_back, folder);
    EXPECT_EQ(merges_text(merges_back), "3: 1/1 2/0 9/1\n8: 4/0\n");
    EXPECT_FALSE(merges_back.has_changes);

    // A file of another writer: its padding and bool bytes come back clean,
    // and merges stay in file order, duplicates included.
    ASSERT_TRUE(write_entire_file(folder + "conflict.db",
                                  dv_binary_file(9, le<s64>(1) + conflict_bytes(5, 1, 2, 3, 4, 2, 7, 0, 0xAB))));
    ASSERT_TRUE(write_entire_file(
        folder + "merge.db",
        dv_binary_file(9, le<s64>(3) + merge_bytes(5, 20, 1, 0xCD) + merge_bytes(5, 10, 0) + merge_bytes(5, 10, 0))));
    kiv_conflict_db_load(&conflicts_back, folder);
    kiv_merge_db_load(&merges_back, folder);
    EXPECT_EQ(merges_text(merges_back), "5: 20/1 10/0 10/0\n");
    conflicts_back.has_changes = merges_back.has_changes = true;
    ASSERT_TRUE(kiv_conflict_db_save(&conflicts_back, folder));
    ASSERT_TRUE(kiv_merge_db_save(&merges_back, folder));
    EXPECT_EQ(hex(file_text(folder + "conflict.db")),
              hex(dv_binary_file(9, le<s64>(1) + conflict_bytes(5, 1, 2, 3, 4, 2, 1, 0))));
    EXPECT_EQ(
        hex(file_text(folder + "merge.db")),
        hex(dv_binary_file(9, le<s64>(3) + merge_bytes(5, 20, 1) + merge_bytes(5, 10, 0) + merge_bytes(5, 10, 0))));
}

// ---- Loading by what the file holds ------------------------------------------------

// What a table row needs of one of the two databases.
struct Db_Kind {
    const char *file;
    std::string (*record)(u32 i);
    s64 (*load)(std::string_view folder, bool *failed);  // entries loaded
};

const Db_Kind CONFLICTS = {"conflict.db", [](u32 i) { return conflict_bytes(i + 1, i, 1, i + 10, 2, 1, 0, 0); },
                           [](std::string_view folder, bool *failed) {
                               Kiv_Conflict_Db db;
                               db.conflicts[77] = {};  // the load replaces whatever was there
                               kiv_conflict_db_load(&db, folder);
                               EXPECT_FALSE(db.has_changes);
                               *failed = db.load_failed;
                               return (s64)db.conflicts.size();
                           }};
const Db_Kind MERGES = {"merge.db", [](u32 i) { return merge_bytes(i + 1, i + 10, 1); },
                        [](std::string_view folder, bool *failed) {
                            Kiv_Merge_Db db;
                            db.merges[77] = {{1, Kiv_Merge_Type::FULL}};
                            kiv_merge_db_load(&db, folder);
                            EXPECT_FALSE(db.has_changes);
                            *failed = db.load_failed;
                            return (s64)db.merges.size();
                        }};

enum class Outcome { KEPT, REWRITTEN, REFUSED };

struct Load_Case {
    const char *what;
    std::string (*file)(const Db_Kind &kind);  // null: no file; "/" : a folder in its place
    s64 entries;
    Outcome outcome;
    u32 upgraded_from = 0;
};

std::string records(const Db_Kind &kind, u32 n) {
    std::string out = le<s64>(n);
    for (u32 i = 0; i < n; i++) out += kind.record(i);
    return out;
}

const Load_Case LOAD_CASES[] = {
    {"no file", nullptr, 0, Outcome::KEPT},
    {"zero bytes", [](const Db_Kind &) { return std::string(); }, 0, Outcome::REWRITTEN, 0},
    {"no header", [](const Db_Kind &k) { return records(k, 2); }, 2, Outcome::REWRITTEN, 0},
    {"data version 8", [](const Db_Kind &k) { return dv_binary_file(8, records(k, 1)); }, 1, Outcome::REWRITTEN, 8},
    {"data version 9", [](const Db_Kind &k) { return dv_binary_file(9, records(k, 2)); }, 2, Outcome::KEPT},
    {"data version 10", [](const Db_Kind &k) { return dv_binary_file(10, records(k, 1)); }, 1, Outcome::KEPT},
    {"no header, cut in a record", [](const Db_Kind &k) { return records(k, 2).substr(0, 8 + 3); }, 0,
     Outcome::REFUSED},
    {"no header, cut in the count", [](const Db_Kind &k) { return records(k, 1).substr(0, 5); }, 0, Outcome::REFUSED},
    {"cut in the last record",
     [](const Db_Kind &k) {
         std::string f = dv_binary_file(9, records(k, 2));
         return f.substr(0, f.size() - 1);
     },
     0, Outcome::REFUSED},
    {"cut in the header", [](const Db_Kind &) { return std::string("dvb\x09\x00", 5); }, 0, Outcome::REFUSED},
    {"a count far beyond the bytes",
     [](const Db_Kind &k) { return dv_binary_file(9, le<s64>((s64)1 << 40) + k.record(0)); }, 0, Outcome::REFUSED},
    {"bytes after the records", [](const Db_Kind &k) { return dv_binary_file(9, records(k, 1) + "x"); }, 0,
     Outcome::REFUSED},
    {"the text form", [](const Db_Kind &) { return std::string("dv = 9\nconflicts = 0\n"); }, 0, Outcome::REFUSED},
    {"a folder in its place", [](const Db_Kind &) { return std::string("/"); }, 0, Outcome::REFUSED},
};

TEST(Branch_Db_Files, LoadByWhatTheFileHolds) {
    for (const Db_Kind *kind : {&CONFLICTS, &MERGES}) {
        for (const Load_Case &c : LOAD_CASES) {
            SCOPED_TRACE(std::string(kind->file) + ": " + c.what);
            std::string folder = make_test_folder();
            std::string path = folder + kind->file;
            std::string before = c.file ? c.file(*kind) : "";
            if (before == "/") {
                ASSERT_TRUE(make_directory_recursive(path));
            } else if (c.file) {
                ASSERT_TRUE(write_entire_file(path, before));
            }

            Log_Capture log;
            bool failed = true;
            EXPECT_EQ(kind->load(folder, &failed), c.entries);
            EXPECT_EQ(failed, c.outcome == Outcome::REFUSED);
            switch (c.outcome) {
                case Outcome::KEPT:
                    EXPECT_EQ(log.lines.size(), 0u) << log.all();
                    if (c.file) {
                        EXPECT_EQ(hex(file_text(path)), hex(before));
                    } else {
                        EXPECT_FALSE(file_exists(path));
                    }
                    break;
                case Outcome::REWRITTEN:
                    EXPECT_TRUE(log.contains(
                        sprint("Loaded file % and automatically upgraded it from data version % to data version 9",
                               path, c.upgraded_from)))
                        << log.all();
                    EXPECT_EQ(hex(file_text(path)), hex(dv_binary_file(9, records(*kind, (u32)c.entries))));
                    break;
                case Outcome::REFUSED:
                    EXPECT_EQ(log.count(Kiv_Log_Level::ERROR), 1) << log.all();
                    EXPECT_TRUE(log.contains(path)) << log.all();
                    if (before == "/") {
                        EXPECT_TRUE(is_directory(path));
                    } else {
                        EXPECT_EQ(hex(file_text(path)), hex(before));
                    }
                    break;
            }
        }
    }
}

TEST(Branch_Db_Files, AFileThatDidNotLoadIsNeverSavedOver) {
    std::string folder = make_test_folder();
    std::string cut = dv_binary_file(9, le<s64>(2) + conflict_bytes(4, 0, 0, 5, 1, 1, 0, 0));
    std::string cut_merges = dv_binary_file(9, le<s64>(2) + merge_bytes(4, 5, 1));
    ASSERT_TRUE(write_entire_file(folder + "conflict.db", cut));
    ASSERT_TRUE(write_entire_file(folder + "merge.db", cut_merges));
    Kiv_Conflict_Db conflicts;
    Kiv_Merge_Db merges;
    kiv_conflict_db_load(&conflicts, folder);
    kiv_merge_db_load(&merges, folder);
    ASSERT_TRUE(conflicts.load_failed);
    ASSERT_TRUE(merges.load_failed);

    // A later change stays in memory; the file is left for the user to repair.
    conflicts.conflicts[6] = conflict(6, {0, 0}, {7, 1}, State::NEEDS_RESOLVING, false, false);
    conflicts.has_changes = true;
    merges.merges[6] = {{7, Kiv_Merge_Type::FULL}};
    merges.has_changes = true;
    {
        Log_Capture log;
        EXPECT_FALSE(kiv_conflict_db_save(&conflicts, folder));
        EXPECT_FALSE(kiv_merge_db_save(&merges, folder));
        EXPECT_EQ(log.count(Kiv_Log_Level::ERROR), 2) << log.all();
    }
    EXPECT_TRUE(conflicts.has_changes);
    EXPECT_TRUE(merges.has_changes);
    EXPECT_EQ(hex(file_text(folder + "conflict.db")), hex(cut));
    EXPECT_EQ(hex(file_text(folder + "merge.db")), hex(cut_merges));

    // Once the file is gone the database loads and saves again.
    ASSERT_TRUE(delete_file(folder + "conflict.db"));
    kiv_conflict_db_load(&conflicts, folder);
    EXPECT_FALSE(conflicts.load_failed);
    conflicts.conflicts[6] = conflict(6, {0, 0}, {7, 1}, State::NEEDS_RESOLVING, false, false);
    conflicts.has_changes = true;
    EXPECT_TRUE(kiv_conflict_db_save(&conflicts, folder));
}

TEST(Branch_Db_Files, AFailedWriteKeepsTheChanges) {
    std::string folder = make_test_folder() + "not_there/";
    Kiv_Conflict_Db conflicts;
    conflicts.has_changes = true;
    Kiv_Merge_Db merges;
    merges.has_changes = true;
    Log_Capture log;
    EXPECT_FALSE(kiv_conflict_db_save(&conflicts, folder));
    EXPECT_FALSE(kiv_merge_db_save(&merges, folder));
    EXPECT_TRUE(log.contains(sprint("Failed to save %conflict.db", folder))) << log.all();
    EXPECT_TRUE(log.contains(sprint("Failed to save %merge.db", folder))) << log.all();
    EXPECT_TRUE(conflicts.has_changes);
    EXPECT_TRUE(merges.has_changes);
    ASSERT_TRUE(make_directory_recursive(folder));
    EXPECT_TRUE(kiv_conflict_db_save(&conflicts, folder));
    EXPECT_TRUE(kiv_merge_db_save(&merges, folder));
    EXPECT_FALSE(conflicts.has_changes || merges.has_changes);
}

TEST(Branch_Db_Files, OpeningAWorkspaceLoadsItsBranchDatabases) {
    std::string root = make_test_folder();
    Kiv_Workspace saved;
    saved.path = root;
    saved.project_id = 1;
    saved.branch_id = 2;
    ASSERT_TRUE(kiv_workspace_save(&saved, {"localhost", "9000", "a@b.c", 0}));
    std::string branch = root + ".kiv/1/2/";
    ASSERT_TRUE(make_directory_recursive(branch));
    std::string cut = records(CONFLICTS, 3).substr(0, 40);
    ASSERT_TRUE(write_entire_file(branch + "conflict.db", cut));
    ASSERT_TRUE(write_entire_file(branch + "merge.db", dv_binary_file(9, records(MERGES, 2))));

    Kiv_Workspace ws;
    ws.path = root;
    Kiv_Workspace_Login login;
    Log_Capture log;
    ASSERT_TRUE(kiv_workspace_load(&ws, &login, {{1, 0, 5, 0}, false}));
    EXPECT_TRUE(ws.conflict_db.load_failed);
    EXPECT_TRUE(ws.conflict_db.conflicts.empty());
    EXPECT_TRUE(log.contains(branch + "conflict.db")) << log.all();
    EXPECT_EQ(hex(file_text(branch + "conflict.db")), hex(cut));
    EXPECT_FALSE(ws.merge_db.load_failed);
    EXPECT_EQ(merges_text(ws.merge_db), "1: 10/1\n2: 11/1\n");
}

}  // namespace
