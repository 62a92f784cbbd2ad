// The merges recorded per asset of a workspace's branch: the sorted list
// with full merges outranking cherry picks, removals, and saving.
#include <gtest/gtest.h>

#include "workspace/Kiv_Merge_Db.h"

#include "record_bytes.h"
#include "ws_fixture.h"

namespace {

using Type = Kiv_Merge_Type;

// Prints each merge as its changelist id and F or C, in the order of the list, so {10,
// CHERRY_PICK} and {20, FULL} give "10C,20F,". One string compare then checks ids, types and order
// together, and an empty list gives "".
std::string list_text(std::span<const Kiv_Merge> merges) {
    std::string out;
    for (const Kiv_Merge &m : merges) out += sprint("%0%,", m.cl_id, m.type == Type::FULL ? "F" : "C");
    return out;
}

Kiv_Workspace_File file_of(u32 asset_id) {
    Kiv_Workspace_File f;
    f.asset_id = asset_id;
    return f;
}

// The adds go in one after another, in the order given, to asset 4, whose id the expected warnings
// name. The warning needs only to be a part of the logged text; with "" the case must log nothing
// at any level.
struct Add_Case {
    const char *what;
    Array<Kiv_Merge> adds;
    const char *list;
    const char *warning;  // "" none
};

// In the second case the full merge of 10 takes over the entry that the cherry pick made, so there
// is one 10 in the list and no warning. The third is the same pair the other way round: the weaker
// merge is dropped with a warning.
const Add_Case ADD_CASES[] = {
    {"kept sorted by changelist", {{30, Type::FULL}, {10, Type::CHERRY_PICK}, {20, Type::FULL}}, "10C,20F,30F,", ""},
    {"a full merge replaces the cherry pick",
     {{10, Type::CHERRY_PICK}, {5, Type::FULL}, {10, Type::FULL}},
     "5F,10F,",
     ""},
    {"a cherry pick after the full merge",
     {{10, Type::FULL}, {10, Type::CHERRY_PICK}},
     "10F,",
     "Trying to add cherry pick merge of 10 for [asset:4], but we already have a full merge for it, ignoring"},
    {"the same merge twice",
     {{12, Type::CHERRY_PICK}, {12, Type::CHERRY_PICK}},
     "12C,",
     "Trying to add a merge for [asset:4] that already existed ("},
};

TEST(Merge_Db, AddingMerges) {
    Ws_Fixture w;
    Kiv_Workspace_File f = file_of(4);
    for (const Add_Case &c : ADD_CASES) {
        SCOPED_TRACE(c.what);
        // The cases share one fixture and one asset, so without this a case would also list the
        // merges of the case before it.
        w.workspace.merge_db.merges.clear();
        Log_Capture log;
        for (const Kiv_Merge &m : c.adds) kiv_client_add_merge(&w.client, &f, m);
        EXPECT_EQ(list_text(kiv_client_get_merges(&w.client, &f)), c.list);
        EXPECT_TRUE(w.workspace.merge_db.has_changes);
        if (*c.warning) {
            ASSERT_EQ(log.at_level(Kiv_Log_Level::WARN).size(), 1u) << log.all();
            EXPECT_TRUE(log.contains(c.warning)) << log.all();
        } else {
            EXPECT_EQ(log.lines.size(), 0u) << log.all();
        }
    }

    // No asset, no file: nothing at all.
    w.workspace.merge_db.merges.clear();
    // The cases above left this true; it has to be false here for the check below to show that a
    // refused add does not mark the database as changed.
    w.workspace.merge_db.has_changes = false;
    Kiv_Workspace_File untracked = file_of(0);
    kiv_client_add_merge(&w.client, &untracked, {1, Type::FULL});
    kiv_client_add_merge(&w.client, nullptr, {1, Type::FULL});
    // The u suffix matches the overload that takes an asset id exactly. A plain 0 converts equally
    // well to a u32 or to a null file pointer, which can make the call ambiguous.
    kiv_client_add_merge(&w.client, 0u, {1, Type::FULL});
    EXPECT_TRUE(w.workspace.merge_db.merges.empty());
    EXPECT_FALSE(w.workspace.merge_db.has_changes);
    EXPECT_TRUE(kiv_client_get_merges(&w.client, &untracked).empty());
    EXPECT_TRUE(kiv_client_get_merges(&w.client, nullptr).empty());
}

TEST(Merge_Db, RemovingMerges) {
    Ws_Fixture w;
    Kiv_Merge_Db &db = w.workspace.merge_db;
    Kiv_Workspace_File f = file_of(4), other = file_of(5);
    kiv_client_add_merge(&w.client, 4u, {10, Type::CHERRY_PICK});
    kiv_client_add_merge(&w.client, 4u, {20, Type::FULL});
    kiv_client_add_merge(&w.client, 4u, {30, Type::CHERRY_PICK});
    kiv_client_add_merge(&w.client, 5u, {10, Type::FULL});
    // The adds above set the flag, so it is lowered to see which of the removals raise it again.
    db.has_changes = false;

    {
        Log_Capture log;
        // 25 falls between the recorded 20 and 30, so the lookup must match the id exactly and not
        // take a neighbour.
        kiv_client_clear_merge(&w.client, &f, 25);
        EXPECT_TRUE(
            log.contains("Trying to remove merge of 25 from [asset:4], but we have no merge entries for it, ignoring"))
            << log.all();
        EXPECT_FALSE(db.has_changes);
    }
    kiv_client_clear_merge(&w.client, &f, 20);  // whatever its type
    EXPECT_EQ(list_text(kiv_client_get_merges(&w.client, &f)), "10C,30C,");
    EXPECT_TRUE(db.has_changes);

    // The last merge takes the asset's entry with it.
    kiv_client_clear_merge(&w.client, &other, 10);
    // Asked of the map itself, because kiv_client_get_merges gives an empty list both for an asset
    // without an entry and for one whose entry holds nothing.
    EXPECT_EQ(db.merges.count(5), 0u);
    EXPECT_TRUE(kiv_client_get_merges(&w.client, &other).empty());

    db.has_changes = false;
    // Asset 5 has lost its entry by now, so clearing it again changes nothing and must not ask for
    // a save.
    kiv_client_clear_merges(&w.client, &other);
    EXPECT_FALSE(db.has_changes);
    kiv_client_clear_merges(&w.client, &f);
    EXPECT_TRUE(db.has_changes);
    EXPECT_TRUE(db.merges.empty());
}

TEST(Merge_Db, SavedIntoTheBranchFolderOnly) {
    Ws_Fixture w;
    std::string path = w.workspace.branch_path + "merge.db";
    kiv_client_add_merge(&w.client, 3u, {9, Type::FULL});
    ASSERT_TRUE(kiv_client_save_merge_db(&w.client));
    EXPECT_FALSE(w.workspace.merge_db.has_changes);
    // With the merges gone from memory, the "9F," below can only have come from the file.
    w.workspace.merge_db.merges.clear();
    kiv_client_load_merge_db(&w.client);
    Kiv_Workspace_File f = file_of(3);
    EXPECT_EQ(list_text(kiv_client_get_merges(&w.client, &f)), "9F,");

    // Without a project or a branch nothing is written, changes or not.
    for (bool no_project : {true, false}) {
        // Each round needs a file to delete: the first takes the one saved above, the second the
        // empty one written at the end of the first round. Had the file stayed, its absence after
        // the save would prove nothing.
        ASSERT_TRUE(delete_file(path));
        // The first round has project 0 and branch 1, the second project 1 and branch 0, so either
        // missing id is enough by itself to stop the write.
        w.workspace.project_id = no_project ? 0 : 1;
        w.workspace.branch_id = no_project ? 1 : 0;
        w.workspace.merge_db.has_changes = true;
        // Having no place to save to counts as success, not as a failed save.
        EXPECT_TRUE(kiv_client_save_merge_db(&w.client));
        EXPECT_FALSE(file_exists(path));
        ASSERT_TRUE(write_entire_file(path, ""));
    }
}

// The reconcile saves the merges once the files' checksums are known.
TEST(Merge_Db, AReconcileSavesTheMerges) {
    Ws_Fixture w;
    u32 asset = w.track_file("a.txt", "same");
    w.put("a.txt", "changed");
    kiv_client_add_merge(&w.client, asset, {1, Type::FULL});
    ASSERT_FALSE(file_exists(w.workspace.branch_path + "merge.db"));
    ASSERT_TRUE(w.reconcile_full());
    EXPECT_FALSE(w.workspace.merge_db.has_changes);
    // Data version 9, a count of one as an s64, then one 12-byte record: the asset id, changelist
    // 1, and the type in four bytes, where 1 is FULL.
    EXPECT_EQ(hex(file_text(w.workspace.branch_path + "merge.db")),
              hex(dv_binary_file(9, le<s64>(1) + le(asset) + le<u32>(1) + le<u32>(1))));
}

}  // namespace
