/*
 * Checks a client project's cached revisions and the manifest.db that lists them with their expiry
 * times, and also which assets a branch holds at a given changelist. A shared helper builds the
 * project with one branch and can put a cached revision folder on disk together with its row.
 * Expiry is judged by what remains in both places, the folders and the reloaded rows. The cache
 * test follows the dirty flag through a load, a failed save and a good one.
 */
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Manifest.h"
#include "repo/Kiv_Manifest_Db.h"
#include "repo/Kiv_Revision.h"

#include "repo_fixture.h"
#include "write_limit.h"

namespace {

// fx is declared first, so the test folder exists before the constructor body adds the project and
// it outlives db. p points to the project added to db.
struct Client_Project {
    Repo_Fixture fx{Repo_Role::CLIENT};
    Kiv_Project_Db db;
    Kiv_Project *p;
    Client_Project() {
        p = fx.add_project(&db, "Game");
        Repo_Fixture::add_branch(p, "dev");
        EXPECT_TRUE(kiv_project_save(p));
    }
    // Copies the path into a string of its own, so that tests can keep it and append to it.
    std::string folder(u32 cl, u32 rev) { return std::string(kiv_project_get_cl_revision_path_talloc(p, cl, rev, "")); }
    // Creates the revision's folder with one file in it, so expiry has to remove a folder that is
    // not empty. The row is just returned; the test saves the rows itself.
    Kiv_Manifest_Db_Entry row(u32 cl, u32 rev, Dideri_Time t) {
        EXPECT_TRUE(make_directory_recursive(folder(cl, rev)));
        EXPECT_TRUE(write_entire_file(folder(cl, rev) + "0", "x"));
        return Kiv_Manifest_Db_Entry{Kiv_Shelf_Id{cl, rev}, t};
    }
};

}  // namespace

TEST(Manifest_Db, ExpiredCachedRevisionsAreDeletedWhenTheWorkspaceOpens) {
    Client_Project t;
    // The time is taken once and passed on, which makes the row that expires exactly now
    // reproducible.
    Dideri_Time now = current_time();
    Dideri_Time later = dideri_add_seconds(now, 100);
    // Rows 2, 3 and 5 expire. If the last row fills a gap, 5 lands in the place of 2 and must be
    // checked there as well; then 4 follows it, which leaves 1 and 4 in that order.
    Array<Kiv_Manifest_Db_Entry> rows = {
        t.row(1, 1, later),
        t.row(2, 1, now),                          // exactly now: expired
        t.row(3, 1, dideri_add_seconds(now, -5)),  // two expired in a row
        t.row(4, 1, later),
        t.row(5, 1, dideri_add_seconds(now, -9)),  // the last row, moved into a gap
    };
    ASSERT_TRUE(kiv_project_save_manifest_db(t.p, rows));
    EXPECT_EQ(kiv_project_expire_cached_revisions(t.p, now), 3);
    for (u32 cl : {2u, 3u, 5u}) EXPECT_FALSE(file_exists(t.folder(cl, 1))) << cl;
    for (u32 cl : {1u, 4u}) EXPECT_TRUE(file_exists(t.folder(cl, 1))) << cl;
    Array<Kiv_Manifest_Db_Entry> left;
    // Read back from disk, so the shortened list must have been saved and not just cut in memory.
    ASSERT_TRUE(kiv_project_load_manifest_db(t.p, &left));
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].shelf_id.cl_id, 1u);
    EXPECT_EQ(left[1].shelf_id.cl_id, 4u);
    EXPECT_EQ(left[1].time_expires, later);

    // Nothing expired: the file is not written.
    std::string before = read_text_file(t.p->path + "manifest.db");
    ASSERT_TRUE(delete_file(t.p->path + "manifest.db"));
    ASSERT_TRUE(write_entire_file(t.p->path + "manifest.db", before));
    File_Info info_before;
    ASSERT_TRUE(get_file_info(t.p->path + "manifest.db", &info_before));
    // An empty time is a mark that a write would replace with the current one. Finding it again
    // after the call shows the file was not touched.
    ASSERT_TRUE(set_file_modification_time(t.p->path + "manifest.db", Dideri_Time{}));
    EXPECT_EQ(kiv_project_expire_cached_revisions(t.p, now), 0);
    File_Info info_after;
    ASSERT_TRUE(get_file_info(t.p->path + "manifest.db", &info_after));
    EXPECT_EQ(info_after.modification_time, Dideri_Time{});
}

TEST(Manifest_Db, CacheRowsAreWrittenWhenTheyChanged) {
    Client_Project t;
    // A folder is made for changelist 1 alone, yet loading either manifest adds a row to the
    // cache, hence the two rows below.
    ASSERT_TRUE(make_directory_recursive(t.folder(1, 1)));
    kiv_project_load_manifest(t.p, 1, 1);
    kiv_project_load_manifest(t.p, 2, 1);
    EXPECT_TRUE(t.p->cl_db.manifests_dirty);
    {
        // Makes writes fail until the end of this block. The flag must stay set after the failure,
        // or the next save would have no sign that rows are still unsaved.
        Write_Limit full;
        Log_Capture log;
        EXPECT_FALSE(kiv_project_save_manifest_db(t.p));
    }
    EXPECT_TRUE(t.p->cl_db.manifests_dirty);
    ASSERT_TRUE(kiv_project_save_manifest_db(t.p));
    EXPECT_FALSE(t.p->cl_db.manifests_dirty);
    Array<Kiv_Manifest_Db_Entry> rows;
    ASSERT_TRUE(kiv_project_load_manifest_db(t.p, &rows));
    EXPECT_EQ(rows.size(), 2u);

    // An old file is replaced by the rows of the cache.
    ASSERT_TRUE(save_file_atomic(t.p->path + "manifest.db", "dv = 8\nmanifests = 0\n"));
    // With the cache emptied, the rewritten file must hold no rows either, which gives the exact
    // text compared at the end.
    t.p->cl_db.manifests.clear();
    Array<Kiv_Manifest_Db_Entry> none;
    Log_Capture log;
    ASSERT_TRUE(kiv_project_load_manifest_db(t.p, &none));
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(log.contains("from data version 8 to data version 9"));
    EXPECT_EQ(read_text_file(t.p->path + "manifest.db"), "dv = 9\nmanifests = 0\n");
}

TEST(Manifest_Db, AssetsOfABranchAtAChangelist) {
    Client_Project t;
    Kiv_Branch *b = kiv_project_get_branch_by_id(t.p, 1);
    // Commits a changelist and brings the branch's asset table up to date with it. The lambda
    // returns nothing, as ASSERT_TRUE requires.
    auto commit = [&](std::initializer_list<Test_Rename> renames, std::initializer_list<Test_Change> changes) {
        Kiv_Changelist *cl = commit_cl(t.p, b, renames, changes);
        ASSERT_TRUE(kiv_asset_db_update_from_cl(&b->asset_db, *cl));
    };
    commit({{1, "keep.txt"}}, {{1, Kiv_Asset_Change_Type::ADD, 1, 1}});  // 1
    commit({}, {});                                                      // 2
    commit({{2, "x.bin"}}, {{2, Kiv_Asset_Change_Type::ADD, 3, 3}});     // 3
    // Empty commits fill 4 to 6, so that the change of asset 2 falls on 7 and there are
    // changelists that touch no asset.
    for (int i = 4; i <= 6; ++i) commit({}, {});
    commit({}, {{2, Kiv_Asset_Change_Type::MOD, 7, 7}});  // 7
    commit({}, {});                                       // 8
    commit({}, {{2, Kiv_Asset_Change_Type::DEL, 0, 0}});  // 9
    ASSERT_TRUE(kiv_asset_db_save(&b->asset_db, t.p->path + "1/"));

    // Writes each asset as its id and the changelist of the revision in force. At 8 asset 2 still
    // shows its change from 7, "2@7", and at 9 its deletion takes it out of the list.
    auto listing = [&](u32 cl) {
        std::string s;
        for (const Kiv_Cl_Asset &a : kiv_project_get_cl_assets_talloc(t.p, cl))
            s += sprint("%@% ", a.asset_id, a.revision.cl_id);
        return s;
    };
    EXPECT_EQ(listing(0), "");
    EXPECT_EQ(listing(10), "");  // beyond the index
    EXPECT_EQ(listing(2), "1@1 ");
    std::string at8 = listing(8);
    EXPECT_TRUE(at8 == "1@1 2@7 " || at8 == "2@7 1@1 ") << at8;  // in table order
    EXPECT_EQ(listing(9), "1@1 ");
}
