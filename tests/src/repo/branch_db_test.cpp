/*
 * Builds a project, its branches and its changelists in one Kiv_Project_Db, saves them below a
 * fixture directory and loads them into a fresh one, comparing both the text on disk and the
 * loaded objects. Loading a project db reads the branch list and the heads of the branches; a
 * branch whose asset database is still unloaded gets it from kiv_branch_init, which replays the
 * commits that asset.db lacks. The tests therefore save first, then write damaged or old files
 * over the saved ones, and only then load. The test of states and placeholders needs no files and
 * works on a Kiv_Branch_Db in memory.
 */
#include "repo/Kiv_Asset_Db.h"

#include "repo_fixture.h"

TEST(Branch_Db, FilesAsTheySayAndLoadedBack) {
    Repo_Fixture fx;
    Kiv_Project_Db db;
    Kiv_Project *p = fx.add_project(&db, "Game");
    Repo_Fixture::add_branch(p, "dev");
    Repo_Fixture::add_branch(p, "release", 0);
    // Adding a branch may move the list: look the first one up again.
    Kiv_Branch *dev = kiv_project_get_branch_by_id(p, 1);
    // The colour is above 2147483647, so it only survives the round trip if it is written and
    // parsed as an unsigned 32-bit number.
    dev->data.color = 4291273507u;
    // The order is head, stable head, merged-to, as the text of branch_info below shows. These are
    // plain ids: the test commits no changelist 12 or 10, and the load takes them as they are.
    dev->info = Kiv_Branch_Info{12, 10, 0};
    ASSERT_TRUE(kiv_project_save(p));
    // A branch is spread over two files: its data goes into the project's branch.db, its info into
    // branch_info in the branch's own directory, so both saves are needed.
    ASSERT_TRUE(kiv_branch_save(dev, kiv_project_get_branch_path_talloc(p, 1)));
    std::string branch_db = read_text_file(p->path + "branch.db");
    // Strings are stored as length, colon, text, so "dev" becomes 3:dev, and a line with "-"
    // closes each record. Only the start of the file is compared, which leaves the record of
    // "release" unchecked.
    EXPECT_TRUE(
        branch_db.starts_with("dv = 9\n"
                              "branches = 2\n"
                              " id = 1\n"
                              " owner_id = 1\n"
                              " name = 3:dev\n"
                              " permissions = 0\n"
                              " root_cl_id = 0\n"
                              " state = 0\n"
                              " color = 4291273507\n"
                              "-\n"))
        << branch_db;
    EXPECT_EQ(read_text_file(p->path + "1/branch_info"),
              "dv = 9\nbranch_info\n head_cl_id = 12\n stable_head_cl_id = 10\n merged_to_cl_id = 0\n");
    ASSERT_TRUE(kiv_project_db_save(&db, fx.root));

    Kiv_Project_Db back;
    ASSERT_TRUE(kiv_project_db_load(&back, fx.root));
    Kiv_Project *q = &back.projects[0];
    ASSERT_EQ(q->branch_db.branches.size(), 2u);
    Kiv_Branch &b = q->branch_db.branches[0];
    EXPECT_EQ(b.data.name, "dev");
    EXPECT_EQ(b.data.color, 4291273507u);
    // project_id is not among the fields of the record above, so loading has to fill it in from
    // the owning project.
    EXPECT_EQ(b.project_id, 1u);
    EXPECT_EQ(b.info.head_cl_id, 12u);
    EXPECT_EQ(b.info.stable_head_cl_id, 10u);
    // Loading the project db brings in the heads but not the assets; those wait for
    // kiv_branch_init.
    EXPECT_EQ(b.load_state, Kiv_Branch_Load_State::NOT_LOADED);
    // The lookup ignores case but wants the whole name, and it returns the element inside the
    // list, not a copy.
    EXPECT_EQ(kiv_project_get_branch(q, "DEV"), &b);
    EXPECT_EQ(kiv_project_get_branch(q, "de"), nullptr);
    EXPECT_EQ(kiv_project_get_branch_path_talloc(q, 2), fx.root + "1/2/");
}

// The second record has id 1 where id 2 belongs. Branches are found by position, id n at index n -
// 1, so such a list can't be used.
TEST(Branch_Db, BranchFileWithIdsOutOfPlaceIsRefused) {
    Repo_Fixture fx;
    Kiv_Project_Db db;
    Kiv_Project *p = fx.add_project(&db, "Game");
    std::string text =
        "dv = 9\nbranches = 2\n"
        " id = 1\n owner_id = 1\n name = 3:dev\n permissions = 0\n root_cl_id = 0\n state = 0\n color = 0\n-\n"
        " id = 1\n owner_id = 1\n name = 3:two\n permissions = 0\n root_cl_id = 0\n state = 0\n color = 0\n-\n";
    ASSERT_TRUE(save_file_atomic(p->path + "branch.db", text));
    ASSERT_TRUE(kiv_project_db_save(&db, fx.root));
    Log_Capture log;
    Kiv_Project_Db back;
    EXPECT_FALSE(kiv_project_db_load(&back, fx.root));
    // The first record is fine by itself, yet it is not kept: a refused file leaves an empty list,
    // not half of one.
    EXPECT_TRUE(back.projects[0].branch_db.branches.empty());
    EXPECT_TRUE(log.contains("Failed to deserialize branches from " + p->path + "branch.db"));
    // The refused file stays byte for byte as it was, so the failed load has not replaced it with
    // the empty list.
    EXPECT_EQ(read_text_file(p->path + "branch.db"), text);

    // A branch_info that does not decode is not taken as "no heads".
    ASSERT_TRUE(
        save_file_atomic(p->path + "branch.db", "dv = 9\nbranches = 1\n id = 1\n owner_id = 1\n name = 3:dev\n-\n"));
    ASSERT_TRUE(make_directory(p->path + "1/"));
    ASSERT_TRUE(save_file_atomic(p->path + "1/branch_info", "dv = 9\nbranch_info\n head_cl_id = x\n"));
    Kiv_Project_Db again;
    EXPECT_FALSE(kiv_project_db_load(&again, fx.root));
}

TEST(Branch_Db, StatesAndPlaceholders) {
    Kiv_Branch_Db db;
    Kiv_Branch b;
    b.data.id = 3;
    b.data.name = "third";
    // Adding id 3 to an empty list first creates entries for 1 and 2, which keeps id n at index n
    // - 1.
    kiv_branch_db_add(&db, std::move(b));
    ASSERT_EQ(db.branches.size(), 3u);
    EXPECT_EQ(db.branches[0].data.id, 1u);
    EXPECT_EQ(db.branches[1].data.id, 2u);
    db.branches[2].info.head_cl_id = 9;
    Kiv_Branch again;
    again.data.id = 3;
    again.data.name = "renamed";
    // Adding an id that exists replaces its data in place and keeps its info: the name changes,
    // while head 9 survives although the new branch came without heads.
    EXPECT_EQ(kiv_branch_db_add(&db, std::move(again)), &db.branches[2]);
    EXPECT_EQ(db.branches[2].data.name, "renamed");
    EXPECT_EQ(db.branches[2].info.head_cl_id, 9u);

    kiv_branch_db_set_active(&db, 3, false);
    EXPECT_EQ(db.branches[2].data.state, Kiv_Branch_State::INACTIVE);
    kiv_branch_db_del(&db, 3);
    // DELETED is final. Neither kiv_branch_db_set_active nor kiv_branch_set_state brings the
    // branch back.
    kiv_branch_db_set_active(&db, 3, true);
    EXPECT_EQ(db.branches[2].data.state, Kiv_Branch_State::DELETED);
    kiv_branch_set_state(&db.branches[2], Kiv_Branch_State::ACTIVE);
    EXPECT_EQ(db.branches[2].data.state, Kiv_Branch_State::DELETED);
    kiv_branch_db_del(&db, 7);  // unknown: nothing
}

TEST(Branch_Db, VersionEightHeadsAreUpgradedAndTheBranchLoaded) {
    Repo_Fixture fx;
    Kiv_Project_Db db;
    Kiv_Project *p = fx.add_project(&db, "Game");
    Repo_Fixture::add_branch(p, "dev");
    ASSERT_TRUE(kiv_project_save(p));
    ASSERT_TRUE(kiv_project_db_save(&db, fx.root));
    // Version 8 has no stable_head_cl_id line. The file is written after the saves so that the
    // load finds this text.
    ASSERT_TRUE(
        save_file_atomic(p->path + "1/branch_info", "dv = 8\nbranch_info\n head_cl_id = 0\n merged_to_cl_id = 5\n"));
    Log_Capture log;
    Kiv_Project_Db back;
    ASSERT_TRUE(kiv_project_db_load(&back, fx.root));
    Kiv_Branch &b = back.projects[0].branch_db.branches[0];
    EXPECT_EQ(b.info.merged_to_cl_id, 5u);
    EXPECT_EQ(b.info.stable_head_cl_id, 0u);
    // Unlike the branches with a head in the other tests, this one, with head 0, is already LOADED
    // without a call to kiv_branch_init.
    EXPECT_EQ(b.load_state, Kiv_Branch_Load_State::LOADED);
    EXPECT_TRUE(
        log.contains("Loaded file " + p->path + "1/branch_info and automatically upgraded it from data version 8"));
    // The upgrade is written back during the load: the missing stable head is now there as 0, and
    // merged_to_cl_id keeps its 5.
    EXPECT_EQ(read_text_file(p->path + "1/branch_info"),
              "dv = 9\nbranch_info\n head_cl_id = 0\n stable_head_cl_id = 0\n merged_to_cl_id = 5\n");
}

// Initialising applies the branch's own commits after what asset.db was
// built from, and only those.
TEST(Branch_Db, InitCatchesUpWithTheHeadAlongTheBranch) {
    Repo_Fixture fx;
    Kiv_Project_Db db;
    Kiv_Project *p = fx.add_project(&db, "Game");
    Repo_Fixture::add_branch(p, "dev");
    Repo_Fixture::add_branch(p, "other");
    Kiv_Branch *dev = kiv_project_get_branch_by_id(p, 1), *other = kiv_project_get_branch_by_id(p, 2);
    ASSERT_TRUE(kiv_project_save(p));
    ASSERT_TRUE(kiv_project_db_save(&db, fx.root));
    // The projects were saved before any commit, so the second db sees the commits only through
    // what commit_cl and shelve_cl write themselves.
    commit_cl(p, dev, {{1, "a.txt"}}, {{1, Kiv_Asset_Change_Type::ADD, 10, 1}});  // 1
    ASSERT_TRUE(kiv_asset_db_update_from_cl(&dev->asset_db, *kiv_project_get_cl(p, 1)));
    ASSERT_TRUE(kiv_asset_db_save(&dev->asset_db, p->path + "1/"));                // asset.db built up to 1
    commit_cl(p, other, {{2, "b.txt"}}, {{2, Kiv_Asset_Change_Type::ADD, 5, 2}});  // 2, other branch
    shelve_cl(p, dev);                                                             // 3, not committed
    // The chain of dev is now 1, 4, 5. Simply applying every id after 1 up to the head would also
    // take in 2 and 3.
    commit_cl(p, dev, {}, {{1, Kiv_Asset_Change_Type::MOD, 11, 3}});               // 4
    commit_cl(p, dev, {{3, "c.txt"}}, {{3, Kiv_Asset_Change_Type::ADD, 7, 4}});    // 5
    ASSERT_EQ(dev->info.head_cl_id, 5u);

    Kiv_Project_Db back;
    ASSERT_TRUE(kiv_project_db_load(&back, fx.root));
    Kiv_Project *q = &back.projects[0];
    Kiv_Branch *b = &q->branch_db.branches[0];
    ASSERT_EQ(b->load_state, Kiv_Branch_Load_State::NOT_LOADED);
    ASSERT_TRUE(kiv_branch_init(b, q, kiv_project_get_branch_path_talloc(q, 1)));
    EXPECT_EQ(b->asset_db.built_from_head_cl_id, 5u);
    ASSERT_EQ(b->asset_db.assets.size(), 2u);
    Kiv_Asset *a = kiv_asset_db_get(&b->asset_db, 1);
    // One revision comes from the saved asset.db (changelist 1), the other from the catch-up
    // (changelist 4). Changelist 1 is not applied a second time.
    ASSERT_EQ(a->revisions.size(), 2u);
    EXPECT_EQ(a->revisions[1].cl_id, 4u);
    EXPECT_EQ(kiv_asset_db_get(&b->asset_db, 2), nullptr);  // the other branch's
    // The catch-up was saved: a second load reads the file and applies nothing.
    Kiv_Project_Db third;
    ASSERT_TRUE(kiv_project_db_load(&third, fx.root));
    Kiv_Branch *c = &third.projects[0].branch_db.branches[0];
    ASSERT_TRUE(kiv_branch_init(c, &third.projects[0], third.projects[0].path + "1/"));
    EXPECT_EQ(c->asset_db.assets.size(), 2u);
    // No changelist was loaded, which shows that asset.db alone was enough.
    EXPECT_TRUE(third.projects[0].cl_db.cls_loaded.empty());
    // A loaded branch reads nothing again.
    EXPECT_TRUE(delete_file(third.projects[0].path + "1/asset.db"));
    EXPECT_TRUE(kiv_branch_init(c, &third.projects[0], third.projects[0].path + "1/"));
}

// A changelist that cannot be found leaves the branch unloaded and nothing
// is marked as applied, so a later try catches up in full: whether the
// missing one is the first of the chain or comes after some were applied.
TEST(Branch_Db, CatchUpThatCannotFindAChangelistIsRetried) {
    for (u32 missing : {1u, 2u}) {
        SCOPED_TRACE(missing);
        Repo_Fixture fx;
        Kiv_Project_Db db;
        Kiv_Project *p = fx.add_project(&db, "Game");
        // The returned pointer can be kept here because no further branch is added that could move
        // the list.
        Kiv_Branch *dev = Repo_Fixture::add_branch(p, "dev");
        ASSERT_TRUE(kiv_project_save(p));
        ASSERT_TRUE(kiv_project_db_save(&db, fx.root));
        commit_cl(p, dev, {{1, "a.txt"}}, {{1, Kiv_Asset_Change_Type::ADD, 10, 1}});
        commit_cl(p, dev, {}, {{1, Kiv_Asset_Change_Type::MOD, 12, 2}});
        std::string cl_path(kiv_project_get_cl_path_talloc(p, missing, "cl"));
        // The text is kept so that the same changelist can be put back for the second try.
        std::string saved = read_text_file(cl_path);
        ASSERT_TRUE(delete_file(cl_path));

        Kiv_Project_Db back;
        ASSERT_TRUE(kiv_project_db_load(&back, fx.root));
        Kiv_Project *q = &back.projects[0];
        Kiv_Branch *b = &q->branch_db.branches[0];
        {
            Log_Capture log;
            EXPECT_FALSE(kiv_branch_init(b, q, q->path + "1/"));
            EXPECT_TRUE(log.contains("Can't catch up the asset database of branch dev"));
            EXPECT_EQ(b->load_state, Kiv_Branch_Load_State::NOT_LOADED);
            // A file written now would hold an incomplete state that a later load could take for a
            // finished one.
            EXPECT_FALSE(file_exists(q->path + "1/asset.db"));
        }
        ASSERT_TRUE(save_file_atomic(cl_path, saved));
        // The retry uses the same branch object, so whatever the failed try had applied in memory
        // must not count twice.
        ASSERT_TRUE(kiv_branch_init(b, q, q->path + "1/"));
        EXPECT_EQ(b->asset_db.built_from_head_cl_id, 2u);
        Kiv_Asset *a = kiv_asset_db_get(&b->asset_db, 1);
        ASSERT_NE(a, nullptr);
        // With 2 missing, changelist 1 may already have been applied once. Leftovers from that
        // would show up here as a third revision or a second name.
        EXPECT_EQ(a->revisions.size(), 2u);
        EXPECT_EQ(a->names.size(), 1u);
    }
}
