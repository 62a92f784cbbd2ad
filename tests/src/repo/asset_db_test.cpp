#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_History.h"
#include "repo/Kiv_Ids.h"

#include "repo_fixture.h"

namespace {

struct Asset_Project {
    Repo_Fixture fx;
    Kiv_Project_Db db;
    Kiv_Project *p;
    explicit Asset_Project(Repo_Role mode = Repo_Role::SERVER) : fx(mode) {
        p = fx.add_project(&db, "Game");
        Repo_Fixture::add_branch(p, "dev");
        EXPECT_TRUE(kiv_project_save(p));
        EXPECT_TRUE(kiv_project_db_save(&db, fx.root));
    }
    Kiv_Branch *branch(u32 id) { return kiv_project_get_branch_by_id(p, id); }
    // Commits on a branch and applies the commit, as the server's commit does.
    void commit(u32 branch_id, std::initializer_list<Test_Rename> renames, std::initializer_list<Test_Change> changes) {
        Kiv_Branch *b = branch(branch_id);
        Kiv_Changelist *cl = commit_cl(p, b, renames, changes);
        ASSERT_TRUE(kiv_asset_db_update_from_cl(&b->asset_db, *cl));
        ASSERT_TRUE(kiv_asset_db_save(&b->asset_db, kiv_project_get_branch_path_talloc(p, branch_id)));
    }
    Kiv_Project *reload() {
        back = Kiv_Project_Db{};
        EXPECT_TRUE(kiv_project_db_load(&back, fx.root));
        return &back.projects[0];
    }
    Kiv_Project_Db back;
};

}  // namespace

TEST(Asset_Db, SavedAsTheFileSaysAndLoadedBack) {
    Asset_Project t;
    Kiv_Asset_Db db;
    db.built_from_head_cl_id = 9;
    Kiv_Asset a;
    a.id = 7;
    a.names.push_back(Kiv_Asset_Name{5, "hero.png"});
    a.revisions.push_back(Kiv_Asset_Revision{5, 1, 1024, 42, Kiv_Asset_Change_Type::ADD, Kiv_Content_Type::BINARY});
    a.revisions.push_back(Kiv_Asset_Revision{9, 2, 2048, 77, Kiv_Asset_Change_Type::MOD, Kiv_Content_Type::BINARY});
    kiv_asset_db_add(&db, std::move(a));
    Kiv_Asset b;
    b.id = 3;
    b.names.push_back(Kiv_Asset_Name{4, "line\nfeed: and colons"});
    kiv_asset_db_add(&db, std::move(b));
    std::string folder = t.p->path + "1/";
    ASSERT_TRUE(kiv_asset_db_save(&db, folder));
    EXPECT_EQ(read_text_file(folder + "asset.db"),
              "dv = 9\n"
              "asset_db\n"
              " built_from_head_cl_id = 9\n"
              "assets = 2\n"
              " 3:1:4:21:line\nfeed: and colons:0:\n"
              " 7:1:5:8:hero.png:2:5:1:1024:42:1:1:9:2:2048:77:2:1:\n");

    Kiv_Branch *br = t.branch(1);
    kiv_branch_deinit(br);
    br->info.head_cl_id = 9;
    ASSERT_TRUE(kiv_branch_init_asset_db(br, t.p, folder));
    EXPECT_EQ(br->asset_db.built_from_head_cl_id, 9u);
    ASSERT_EQ(br->asset_db.assets.size(), 2u);
    EXPECT_EQ(kiv_asset_db_get(&br->asset_db, 3)->names[0].true_name, "line\nfeed: and colons");
    EXPECT_EQ(kiv_asset_db_get(&br->asset_db, 7)->revisions[1].checksum, 77u);
}

TEST(Asset_Db, CommitsNameAndChangeAssets) {
    Asset_Project t;
    t.commit(1, {{1, "Art/"}, {2, "Hero.png"}}, {{2, Kiv_Asset_Change_Type::ADD, 100, 1}});
    t.commit(1, {{2, "hero.PNG"}, {2, "HERO.png"}},
             {{2, Kiv_Asset_Change_Type::MOD, 120, 2}, {9, Kiv_Asset_Change_Type::MOD}});
    Kiv_Asset *hero = kiv_asset_db_get(&t.branch(1)->asset_db, 2);
    ASSERT_NE(hero, nullptr);
    ASSERT_EQ(hero->names.size(), 3u);
    EXPECT_EQ(kiv_asset_get_true_name_no_alloc(*hero, 2), "HERO.png");  // the later of two names in one changelist
    EXPECT_EQ(kiv_asset_get_true_name_no_alloc(*hero, 1), "Hero.png");
    EXPECT_EQ(kiv_asset_get_true_name_no_alloc(*hero, 0), "HERO.png");
    EXPECT_EQ(kiv_asset_db_get(&t.branch(1)->asset_db, 9), nullptr);  // a change of an unnamed asset is skipped
    ASSERT_EQ(hero->revisions.size(), 2u);
    EXPECT_EQ(hero->revisions[1].cl_id, 2u);
    EXPECT_EQ(hero->revisions[1].cl_revision, 1u);

    // An older changelist is refused.
    Kiv_Changelist *one = kiv_project_get_cl(t.p, 1);
    Log_Capture log;
    EXPECT_FALSE(kiv_asset_db_update_from_cl(&t.branch(1)->asset_db, *one));
    EXPECT_EQ(t.branch(1)->asset_db.built_from_head_cl_id, 2u);
    // The changelist the database was built up to is in it already: applying
    // it again (a sync after the catch-up took it) adds nothing.
    EXPECT_TRUE(kiv_asset_db_update_from_cl(&t.branch(1)->asset_db, *kiv_project_get_cl(t.p, 2)));
    EXPECT_EQ(hero->names.size(), 3u);
    EXPECT_EQ(hero->revisions.size(), 2u);

    // The true path: the folder's true name, then the file's.
    Kiv_Project *q = t.reload();
    ASSERT_EQ(kiv_project_assign_asset_path(q, "art/").asset_id, 1u);
    ASSERT_EQ(kiv_project_assign_asset_path(q, "art/hero.png").asset_id, 2u);
    Kiv_Branch *b = &q->branch_db.branches[0];
    EXPECT_EQ(kiv_build_true_relative_path_talloc(2, q, b, 0, 0), "Art/HERO.png");
    EXPECT_EQ(kiv_build_true_relative_path_talloc(2, q, b, 1, 0), "Art/Hero.png");
    EXPECT_EQ(b->load_state, Kiv_Branch_Load_State::LOADED);
    EXPECT_EQ(kiv_build_true_relative_path_talloc(0, q, b, 1, 0), "");
}

TEST(Asset_Db, RevisionAWorkspaceHolds) {
    Kiv_Asset a;
    a.id = 1;
    for (u32 cl : {3u, 7u, 9u}) a.revisions.push_back(Kiv_Asset_Revision{cl, 1, 1, 1, Kiv_Asset_Change_Type::MOD});
    struct Case {
        Array<u32> committed;
        u32 current;
        s64 index;
        bool latest;
    };
    const Case cases[] = {
        {{}, 0, 0, false},      {{}, 8, 2, false},  {{}, 9, 3, true},
        {{}, 2, 0, false},      {{7}, 3, 2, false},  // committed from here, newer than current
        {{7, 20}, 3, 2, false}, {{20}, 9, 3, true},  // a committed changelist that did not touch it
        {{9, 3}, 0, 1, false},                       // the last committed one counts first
    };
    for (const Case &c : cases) {
        Kiv_Asset_Revision_Found f = kiv_asset_get_revision_for_workspace(a, c.committed, c.current);
        EXPECT_EQ(f.index, c.index) << c.current;
        EXPECT_EQ(f.revision != nullptr, c.index != 0);
        EXPECT_EQ(kiv_asset_has_latest_revision_in_workspace(a, c.committed, c.current), c.latest) << c.current;
    }
}

// Three branches, each made from the previous one, none with asset.db:
// loading the youngest builds the oldest by its commits, then each child from
// its parent at the child's root, then applies the child's own commits.
TEST(Asset_Db, BuiltFromTheParentBranchAtTheRoot) {
    Asset_Project t;
    t.commit(1, {{1, "a.txt"}}, {{1, Kiv_Asset_Change_Type::ADD, 10, 1}});  // 1
    t.commit(1, {{2, "b.txt"}}, {{2, Kiv_Asset_Change_Type::ADD, 20, 2}});  // 2
    Repo_Fixture::add_branch(t.p, "middle", 2);
    t.commit(1, {{3, "late.txt"}},
             {{3, Kiv_Asset_Change_Type::ADD, 30, 3}, {1, Kiv_Asset_Change_Type::MOD, 11, 4}});             // 3
    t.commit(2, {{1, "A.txt"}}, {{1, Kiv_Asset_Change_Type::DEL, 0, 0}, {4, Kiv_Asset_Change_Type::ADD}});  // 4
    Repo_Fixture::add_branch(t.p, "young", 4);
    t.commit(3, {{5, "y.txt"}}, {{5, Kiv_Asset_Change_Type::ADD, 50, 5}});  // 5
    ASSERT_TRUE(kiv_project_save(t.p));
    for (u32 b = 1; b <= 3; ++b) ASSERT_TRUE(delete_file(t.p->path + sprint("%/asset.db", b)));

    Kiv_Project *q = t.reload();
    Kiv_Branch *young = &q->branch_db.branches[2];
    {
        Log_Capture log;
        ASSERT_TRUE(kiv_branch_init(young, q, q->path + "3/"));
        EXPECT_TRUE(log.contains("Building asset database for branch middle from it's root {dev:2}"));
        EXPECT_TRUE(log.contains("Building asset database for branch young from it's root {middle:4}"));
    }
    EXPECT_EQ(q->branch_db.branches[0].load_state, Kiv_Branch_Load_State::LOADED);
    EXPECT_EQ(q->branch_db.branches[1].load_state, Kiv_Branch_Load_State::LOADED);
    Kiv_Asset_Db &middle = q->branch_db.branches[1].asset_db;
    EXPECT_EQ(middle.built_from_head_cl_id, 4u);
    EXPECT_EQ(kiv_asset_db_get(&middle, 3), nullptr);               // dev's changelist 3 came after the root
    EXPECT_EQ(kiv_asset_db_get(&middle, 1)->revisions.size(), 2u);  // dev's 1, middle's own 4
    EXPECT_EQ(kiv_asset_db_get(&middle, 1)->names.size(), 2u);
    Kiv_Asset_Db &y = young->asset_db;
    EXPECT_EQ(y.built_from_head_cl_id, 5u);
    EXPECT_NE(kiv_asset_db_get(&y, 5), nullptr);
    EXPECT_NE(kiv_asset_db_get(&y, 2), nullptr);
    EXPECT_EQ(kiv_asset_db_get(&y, 4), nullptr);  // named nowhere: never got an entry
    EXPECT_TRUE(file_exists(q->path + "2/asset.db"));
    EXPECT_TRUE(file_exists(q->path + "3/asset.db"));

    // A branch whose root names no changelist stays to be built.
    Repo_Fixture::add_branch(q, "broken", 99);
    Kiv_Branch *broken = &q->branch_db.branches[3];
    EXPECT_EQ(broken->load_state, Kiv_Branch_Load_State::NEEDS_ASSET_DB_BUILT);
    EXPECT_FALSE(kiv_branch_init(broken, q, q->path + "4/"));
    EXPECT_EQ(broken->load_state, Kiv_Branch_Load_State::NEEDS_ASSET_DB_BUILT);
}

// Branch 1 holds x.txt, committed as changelist 2 from shelf 1, which is
// recorded as committed later as 2.
static void commit_from_a_shelf_committed_later(Asset_Project &t) {
    Kiv_Branch *b = t.branch(1);
    Kiv_Changelist *shelf = shelve_cl(t.p, b);
    commit_cl(t.p, b, {{1, "x.txt"}}, {{1, Kiv_Asset_Change_Type::ADD, 1, 1}});
    shelf->state = Kiv_Changelist_State::COMMITTED_LATER;
    shelf->linked_id = 2;
    ASSERT_TRUE(kiv_project_save_cl(t.p, *shelf));
}

TEST(Asset_Db, VersionEightNamesMoveToTheCommitOnTheServerOnly) {
    for (Repo_Role mode : {Repo_Role::SERVER, Repo_Role::CLIENT}) {
        Asset_Project t(mode);
        ASSERT_NO_FATAL_FAILURE(commit_from_a_shelf_committed_later(t));
        ASSERT_TRUE(save_file_atomic(
            t.p->path + "1/asset.db",
            "dv = 8\nasset_db\n built_from_head_cl_id = 2\nassets = 1\n 1:1:1:5:x.txt:1:2:1:1:1:1:0:\n"));
        Kiv_Project *q = t.reload();
        Log_Capture log;
        ASSERT_TRUE(kiv_branch_init(&q->branch_db.branches[0], q, q->path + "1/"));
        EXPECT_TRUE(log.contains("from data version 8 to data version 9"));
        u32 want = mode == Repo_Role::SERVER ? 2 : 1;
        EXPECT_EQ(kiv_asset_db_get(&q->branch_db.branches[0].asset_db, 1)->names[0].cl_id, want);
        EXPECT_TRUE(read_text_file(q->path + "1/asset.db").starts_with("dv = 9\n"));
    }
}

// The database holds nothing the branch's commits do not: one that does not
// read whole is built anew from them, where it once left the branch
// unloaded and every request on it failing.
TEST(Asset_Db, ADamagedFileIsBuiltAnewFromTheBranchsCommits) {
    Asset_Project t;
    t.commit(1, {{1, "a.txt"}}, {{1, Kiv_Asset_Change_Type::ADD, 10, 1}});
    const std::string intact = read_text_file(t.p->path + "1/asset.db");
    const std::string texts[] = {
        "dv = 9\nasset_db\n built_from_head_cl_id = 1\nassets = 1\n 1:1:1:50:a.txt:0:\n",  // name runs past the end
        "dv = 9\nasset_db\n built_from_head_cl_id = 1\nassets = 2\n 1:0:0:\n 1:0:0:\n",    // one asset twice
        "dv = 9\nasset_db\n built_from_head_cl_id = 1\nassets = 1\n 0:0:0:\n",             // id 0
        "dv = 9\nasset_db\n built_from_head_cl_id = 1\nassets = 2\n",                      // cut at a line's end
        intact.substr(0, intact.size() - 3),                                               // cut in a number
        "",                                                                                // emptied
    };
    for (const std::string &text : texts) {
        ASSERT_TRUE(save_file_atomic(t.p->path + "1/asset.db", text));
        Kiv_Project *q = t.reload();
        Log_Capture log;
        Kiv_Branch *b = &q->branch_db.branches[0];
        ASSERT_TRUE(kiv_branch_init(b, q, q->path + "1/")) << text;
        EXPECT_EQ(b->load_state, Kiv_Branch_Load_State::LOADED);
        s64 told = 0;
        for (const std::string &line : log.at_level(Kiv_Log_Level::WARN))
            told += line.find(q->path + "1/asset.db") != std::string::npos;
        EXPECT_EQ(told, 1) << text << log.all();
        EXPECT_TRUE(log.contains(q->path + "1/asset.db does not read whole; it is built anew")) << text;
        ASSERT_NE(kiv_asset_db_get(&b->asset_db, 1), nullptr) << text;
        EXPECT_EQ(kiv_asset_db_get(&b->asset_db, 1)->revisions.size(), 1u) << text;
        EXPECT_EQ(read_text_file(q->path + "1/asset.db"), intact) << text;
    }
}

TEST(Asset_Db, AReadAheadGivesWhatTheInitReadsAndYieldsToAFileSavedSince) {
    Asset_Project t;
    t.commit(1, {{1, "Art/"}, {2, "Hero.png"}, {3, "b.txt"}},
             {{2, Kiv_Asset_Change_Type::ADD, 100, 7}, {3, Kiv_Asset_Change_Type::ADD, 5, 8}});
    const std::string folder = t.p->path + "1/";
    const std::string saved = read_text_file(folder + "asset.db");
    const std::string copy = t.p->path + "copy/";
    ASSERT_TRUE(make_directory_recursive(copy));
    // Whether it loaded, the database as its file would hold it, and the errors logged.
    auto load = [&](Kiv_Branch *b) {
        kiv_branch_deinit(b);
        Log_Capture log;
        bool ok = kiv_branch_init_asset_db(b, t.p, folder);
        EXPECT_TRUE(kiv_asset_db_save(&b->asset_db, copy));
        return std::tuple{ok, read_text_file(copy + "asset.db"), log.count(Kiv_Log_Level::ERROR)};
    };
    Kiv_Branch *b = t.branch(1);
    auto plain = load(b);
    ASSERT_TRUE(std::get<0>(plain));

    kiv_asset_db_read_ahead(folder);
    EXPECT_EQ(load(b), plain);
    EXPECT_EQ(read_text_file(folder + "asset.db"), saved);

    // Saved anew after the read began: the init reads the new file.
    kiv_asset_db_read_ahead(folder);
    ASSERT_TRUE(save_file_atomic(folder + "asset.db",
                                 "dv = 9\nasset_db\n built_from_head_cl_id = 1\nassets = 1\n 11:1:1:5:c.txt:0:\n"));
    auto [ok, text, errors] = load(b);
    EXPECT_TRUE(ok);
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(b->asset_db.assets.size(), 1u);
    ASSERT_NE(kiv_asset_db_get(&b->asset_db, 11), nullptr);

    // A read of another branch's folder is not taken for this one.
    ASSERT_TRUE(save_file_atomic(folder + "asset.db", saved));
    kiv_asset_db_read_ahead(t.p->path + "2/");
    EXPECT_EQ(load(b), plain);
}

TEST(Asset_Db, WhatAReadAheadLogsIsLoggedWhenTakenAndNeverFromItsThread) {
    Asset_Project t;
    const std::string folder = t.p->path + "1/";
    const char *texts[] = {
        "dv = 9\nasset_db\n built_from_head_cl_id = 0\n unknown_member = 4\nassets = 1\n 4:1:1:5:d.txt:0:\n",  // loads
        "dv = 9\nasset_db\n built_from_head_cl_id = 1\nassets = 2\n 1:0:0:\n 1:0:0:\n",    // one asset twice
        "dv = 9\nasset_db\n built_from_head_cl_id = 1\nassets = 1\n 1:1:1:50:a.txt:0:\n",  // runs past the end
    };
    for (const char *text : texts) {
        ASSERT_TRUE(save_file_atomic(folder + "asset.db", text));
        Kiv_Branch *b = t.branch(1);
        kiv_branch_deinit(b);
        Array<std::string> plain_lines;
        bool plain_ok;
        {
            Log_Capture log;
            plain_ok = kiv_branch_init_asset_db(b, t.p, folder);
            plain_lines = log.lines;
        }
        ASSERT_FALSE(plain_lines.empty()) << text;
        kiv_branch_deinit(b);
        Log_Capture log;
        kiv_asset_db_read_ahead(folder);
        kiv_asset_db_drop_read_ahead();  // the thread is done: nothing of it was logged
        EXPECT_TRUE(log.lines.empty()) << text;
        kiv_asset_db_read_ahead(folder);
        EXPECT_EQ(kiv_branch_init_asset_db(b, t.p, folder), plain_ok) << text;
        EXPECT_EQ(log.lines, plain_lines) << text;
        EXPECT_EQ(b->asset_db.assets.size(), plain_ok ? 1u : 0u) << text;
    }
}

// A file large enough to be read in pieces on several threads loads as a
// small one does: every asset of every piece in the table (and saved back
// byte for byte), an id 0 or an id given twice, within a piece or across
// pieces, refused naming the first in file order, and a version-8 file's
// names mended in every piece, through the read ahead and without it.
TEST(Asset_Db, AFileReadInPiecesLoadsEveryPieceAsOnePass) {
    if (get_processor_count() < 2) GTEST_SKIP() << "one processor reads in one pass";
    const u32 n = 40000;  // about 2 MB: four pieces
    // Line p (from 1) holds asset p unless `ids` gives it another id.
    auto file_text = [&](int version, std::initializer_list<std::pair<u32, u32>> ids) {
        std::string text = sprint("dv = %\nasset_db\n built_from_head_cl_id = 2\nassets = %\n", version, n);
        for (u32 line = 1; line <= n; line++) {
            u32 id = line;
            for (auto [at, given] : ids)
                if (at == line) id = given;
            std::string name = sprint("folder%/a file named %.bin", line % 97, line);
            text += sprint(" %:1:1:%:%:1:2:1:%:%:1:0:\n", id, name.size(), name, line, line * 3);
        }
        return text;
    };
    struct Case {
        const char *what;
        int version;
        std::initializer_list<std::pair<u32, u32>> ids;
        bool loads;
        u32 refused = 0;  // the id named when it does not
    };
    const Case cases[] = {
        {"distinct ids", 9, {}, true},
        {"the last asset repeats the first's id", 9, {{n, 1}}, false, 1},
        {"an id twice inside the third piece, then the last repeats the first",
         9,
         {{20002, 20001}, {n, 1}},
         false,
         20001},
        {"the third piece repeats an id of the first, then the last repeats the first",
         9,
         {{20000, 5}, {n, 1}},
         false,
         5},
        {"the last piece repeats an id of the second", 9, {{35000, 15000}}, false, 15000},
        {"id 0 in the second piece, then the last repeats the first", 9, {{12000, 0}, {n, 1}}, false, 0},
        {"version 8, names under a shelf committed later", 8, {}, true},
    };
    for (const Case &c : cases) {
        for (bool ahead : {false, true}) {
            // A refusal takes the same steps on the thread as without it.
            if (!c.loads && !ahead) continue;
            Asset_Project t;
            ASSERT_NO_FATAL_FAILURE(commit_from_a_shelf_committed_later(t));
            const std::string folder = t.p->path + "1/";
            const std::string text = file_text(c.version, c.ids);
            ASSERT_TRUE(save_file_atomic(folder + "asset.db", text));
            Kiv_Project *q = t.reload();
            Kiv_Branch *br = &q->branch_db.branches[0];
            Log_Capture log;
            if (ahead) kiv_asset_db_read_ahead(folder);
            ASSERT_EQ(kiv_branch_init_asset_db(br, q, folder), c.loads) << c.what << ahead;
            if (!c.loads) {
                EXPECT_EQ(log.lines.size(), 1u) << c.what << ahead;
                EXPECT_TRUE(log.contains(sprint("Failed to load %: asset % stands twice", folder + "asset.db",
                                                kiv_asset_id_tprint(c.refused))))
                    << c.what << ahead;
                EXPECT_EQ(br->asset_db.assets.size(), 0u);
                EXPECT_EQ(read_text_file(folder + "asset.db"), text);
                continue;
            }
            ASSERT_EQ(br->asset_db.assets.size(), n) << c.what << ahead;
            for (u32 id = 1; id <= n; id++) {
                const Kiv_Asset *a = kiv_asset_db_get(&br->asset_db, id);
                ASSERT_NE(a, nullptr) << id;
                ASSERT_EQ(a->names.size(), 1u);
                ASSERT_EQ(a->names[0].true_name, sprint("folder%/a file named %.bin", id % 97, id));
                ASSERT_EQ(a->names[0].cl_id, c.version == 8 ? 2u : 1u) << c.what << " " << id;
                ASSERT_EQ(a->revisions.size(), 1u);
                ASSERT_EQ(a->revisions[0].checksum, (u64)id * 3);
            }
            if (c.version == 9) {
                const std::string copy = q->path + "copy/";
                ASSERT_TRUE(make_directory_recursive(copy));
                ASSERT_TRUE(kiv_asset_db_save(&br->asset_db, copy));
                EXPECT_EQ(read_text_file(copy + "asset.db"), text) << ahead;
            }
        }
    }
}
