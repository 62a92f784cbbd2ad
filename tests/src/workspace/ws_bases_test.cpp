// The record of what each tracked file rests on: stored whole and read back,
// made for a workspace of an earlier version, and settled after a write that
// a kill cut short, whichever step it was cut at.
#include "repo/Kiv_Repo_Files.h"
#include "workspace/Kiv_Ws_Bases.h"

#include "ws_fixture.h"

namespace {

using Status = Kiv_Workspace_File_Status;
namespace Flags = Kiv_Ws_Base_Flags;

Kiv_Ws_File_Base base_of(u32 asset_id, u32 cl_id, std::string_view bytes, u32 flags = 0) {
    return {asset_id, flags, {cl_id, 1}, (s64)bytes.size(), content_checksum(bytes)};
}

std::string bases_file(const Ws_Fixture &f) { return f.root + ".kiv/1/file_bases.db"; }

// What the record holds of an asset: "cl N (size)" or "none".
std::string held(Ws_Fixture &f, u32 asset_id) {
    const Kiv_Ws_File_Base *b = kiv_ws_base(&f.workspace, asset_id);
    if (!b) return "none";
    return sprint("cl % (%)%", b->revision.cl_id, b->size, b->flags & Flags::DELETED ? " deleted" : "");
}

TEST(Ws_Bases, TheRecordAndItsWritesUnderWaySurviveAReopenAndADamagedOneIsMadeAgain) {
    Ws_Fixture f;
    Kiv_Workspace &w = f.workspace;
    u32 a = f.track_file("a.txt", "a at 1");
    u32 b = f.track_file("b.txt", "b at 1");
    kiv_ws_bases_load(&w);  // none there: to be made from the changelist
    EXPECT_TRUE(w.bases.needs_building);
    w.bases.needs_building = false;
    kiv_ws_base_set(&w, base_of(a, 1, "a at 1"));
    kiv_ws_base_set(&w, base_of(b, 1, "b at 1"));
    kiv_ws_base_will_write(&w, base_of(b, 4, "b at 4"));
    ASSERT_TRUE(kiv_ws_bases_save(&w));

    kiv_ws_bases_load(&w);
    EXPECT_FALSE(w.bases.needs_building);
    EXPECT_EQ(held(f, a), "cl 1 (6)");
    EXPECT_EQ(held(f, b), "cl 1 (6)");
    ASSERT_EQ(w.bases.writing.size(), 1u);
    EXPECT_EQ(w.bases.writing.find(b)->second, base_of(b, 4, "b at 4"));

    // Cut short (a disk that filled up): set aside, never read as an empty record.
    const std::string bytes = file_text(bases_file(f));
    write_file(bases_file(f), bytes.substr(0, bytes.size() - 9));
    Log_Capture log;
    kiv_ws_bases_load(&w);
    EXPECT_TRUE(w.bases.needs_building);
    EXPECT_TRUE(w.bases.bases.empty());
    EXPECT_TRUE(log.contains("Failed to load"));
    EXPECT_EQ(file_text(bases_file(f) + ".unreadable"), bytes.substr(0, bytes.size() - 9));
    EXPECT_FALSE(file_exists(bases_file(f)));
}

// An earlier version judged every file against the workspace's changelist,
// and named in switched.db the files a switch (or a get that did not end)
// left with other bytes: those rest on an unknown revision, out of date but
// no edit while they hold those bytes; the rest rest on the changelist's
// revision. switched.db goes once the record is saved.
TEST(Ws_Bases, AWorkspaceOfAnEarlierVersionIsRecordedFromWhatItHeld) {
    Ws_Fixture f;
    Kiv_Workspace &w = f.workspace;
    u32 kept = f.track_file("kept.txt", "as committed");
    u32 left = f.track_file("left.txt", "this branch's");
    f.put("kept.txt", "as committed");
    f.put("left.txt", "other branch's");
    const std::string switched = f.root + ".kiv/1/1/switched.db";
    struct Left_File {
        u32 asset_id;
        s64 size;
        u64 checksum;
    };
    std::string record(24, '\0');  // what the earlier version stored for one file
    Left_File one{left, 14, content_checksum("other branch's")};
    memcpy(record.data(), &one.asset_id, 4);
    memcpy(record.data() + 8, &one.size, 8);
    memcpy(record.data() + 16, &one.checksum, 8);
    std::string file = "dvb";
    u32 version = 9;
    s64 count = 1;
    file.append((const char *)&version, 4).append((const char *)&count, 8).append(record);
    write_file(switched, file);

    w.bases = Kiv_Ws_Bases{};
    w.bases.project_id = 1;
    w.bases.needs_building = true;
    w.assets.built_with_current_cl_id = w.current_cl_id;
    f.branch()->load_state = Kiv_Branch_Load_State::LOADED;
    kiv_ws_bases_build_if_needed(&f.client);
    EXPECT_FALSE(w.bases.needs_building);
    EXPECT_EQ(held(f, kept), "cl 1 (12)");
    EXPECT_EQ(kiv_ws_base(&w, left)->revision.cl_id, KIV_BASE_UNKNOWN_CL);
    EXPECT_TRUE(file_exists(bases_file(f)));
    EXPECT_FALSE(file_exists(switched));

    ASSERT_TRUE(f.reconcile_full());
    EXPECT_EQ(f.changes(), "");
    EXPECT_TRUE(kiv_ws_base_out_of_date(&w, left));
    EXPECT_FALSE(kiv_ws_base_out_of_date(&w, kept));
    f.put("left.txt", "edited over it");
    ASSERT_TRUE(f.reconcile_full());
    EXPECT_EQ(f.changes(), "1: left.txt MOD\n");
    EXPECT_EQ(kiv_ws_commit_check(&w, f.branch(), f.node("left.txt")), Kiv_Ws_Commit_Check::OTHER_BYTES);
}

// A get (or a resolve, a revert) records the base each write gives before
// its first byte. Killed at any point, the next command's scan finds each
// file at its old bytes, its new ones, or gone, and settles the record by
// that: never an untouched file taken for an edit, never a file the get
// removed taken for the user's delete, never the user's edit dropped.
TEST(Ws_Bases, AWriteCutShortIsFinishedOrDroppedByWhatTheFileHolds) {
    struct Case {
        const char *what;
        bool had_base;       // the file rested on revision 1 ("old")
        bool write_deletes;  // the write recorded was its deletion
        const char *disk;    // what the disk holds at the kill; null: no file
        const char *base;    // what the record says after the next scan
        const char *change;  // what the changes list, "" for nothing
    };
    const Case cases[] = {
        {"replaced", true, false, "new", "cl 2 (3)", ""},
        {"not reached", true, false, "old", "cl 1 (3)", ""},
        {"edited since", true, false, "mine", "cl 1 (3)", "MOD"},
        {"deleted", true, true, nullptr, "none", ""},
        {"delete not reached", true, true, "old", "cl 1 (3)", ""},
        {"new file written", false, false, "new", "cl 2 (3)", ""},
        {"new file not reached", false, false, nullptr, "none", ""},
        {"the user's own file there", false, false, "mine", "none", "ADD"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Ws_Fixture f;
        Kiv_Workspace &w = f.workspace;
        u32 id = f.track_file("art/tex.bin", "old");
        if (!k.had_base) {
            // The changelist the workspace is at has no such file yet.
            kiv_asset_db_get(&f.branch()->asset_db, id)->revisions[0].cl_id = 2;
        } else {
            kiv_ws_base_set(&w, base_of(id, 1, "old"));
        }
        kiv_ws_base_will_write(&w, k.write_deletes ? base_of(id, 2, "", Flags::DELETED) : base_of(id, 2, "new"));
        ASSERT_TRUE(kiv_ws_bases_save(&w));
        ASSERT_TRUE(make_directory_recursive(f.root + "art/"));  // the folder the file is in stays
        if (k.disk) f.put("art/tex.bin", k.disk);
        kiv_ws_bases_load(&w);  // the next command reads what was saved

        ASSERT_TRUE(f.reconcile_full());
        EXPECT_EQ(held(f, id), k.base);
        EXPECT_TRUE(w.bases.writing.empty());
        std::string changes = f.changes();
        EXPECT_EQ(changes, *k.change ? sprint("1: art/tex.bin %\n", k.change) : std::string()) << changes;
        // Settled on the disk too.
        kiv_ws_bases_load(&w);
        EXPECT_EQ(held(f, id), k.base);
        EXPECT_TRUE(w.bases.writing.empty());
    }
}

// A file's change is weighed against the revision it rests on, and a commit
// only carries one resting on the head's revision of its branch.
TEST(Ws_Bases, ACommitTakesOnlyChangesOverTheHeadsRevision) {
    struct Case {
        const char *what;
        u32 base_cl;      // 0: no base
        u32 base_flags;   // of the base
        u32 expected_cl;  // what the workspace's changelist holds of the asset; 0: nothing
        u32 head_cl;      // the branch's newest revision; 0: the branch lacks the asset
        bool head_deletes;
        Kiv_Ws_Commit_Check check;
    };
    using C = Kiv_Ws_Commit_Check;
    const Case cases[] = {
        {"an edit of the head", 1, 0, 1, 1, false, C::OK},
        {"an edit of an older revision", 1, 0, 1, 3, false, C::NEWER_REVISION},
        {"an edit of another branch's revision", 9, 0, 1, 1, false, C::OTHER_BYTES},
        {"an edit of a file the branch does not have", 1, 0, 0, 0, false, C::OTHER_BYTES},
        {"an edit of a file a teammate deleted", 1, 0, 1, 3, true, C::NEWER_REVISION},
        {"a file of the user's own on a new path", 0, 0, 0, 0, false, C::OK},
        {"a file of the user's own over the head's", 0, 0, 1, 1, false, C::OTHER_BYTES},
        {"a file kept over the head's deletion", 3, Flags::DELETED, 0, 3, true, C::OK},
        {"a file kept over a deletion the head undid", 3, Flags::DELETED, 0, 5, false, C::NEWER_REVISION},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Ws_Fixture f;
        Kiv_Workspace &w = f.workspace;
        u32 id = f.track_file("level.map", "committed");
        Kiv_Asset *asset = kiv_asset_db_get(&f.branch()->asset_db, id);
        asset->revisions.clear();
        const u64 sum = content_checksum("committed");
        if (k.head_cl > 1) asset->revisions.push_back({1, 1, 9, sum, Kiv_Asset_Change_Type::ADD, {}});
        if (k.head_cl != 0)
            asset->revisions.push_back(
                {k.head_cl, 1, 9, sum, k.head_deletes ? Kiv_Asset_Change_Type::DEL : Kiv_Asset_Change_Type::MOD, {}});
        w.assets.asset_cl_ids[id - 1] = k.expected_cl;
        if (k.base_cl != 0)
            kiv_ws_base_set(&w, base_of(id, k.base_cl, "committed", k.base_flags));
        else
            assets_without_base()[id] = true;
        f.put("level.map", "changed by the user");
        ASSERT_TRUE(f.reconcile_full());
        assets_without_base().clear();
        const Kiv_Workspace_File *file = f.node("level.map");
        ASSERT_NE(file, nullptr);
        EXPECT_NE(file->transient_data.status, Status::NONE);
        EXPECT_EQ(kiv_ws_commit_check(&w, f.branch(), file), k.check);
    }
}

}  // namespace
