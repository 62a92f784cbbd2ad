#include <functional>
#include <gtest/gtest.h>

#include "repo/Kiv_Asset_Path.h"

TEST(Asset_Path, ValidationWhereIdsAreGivenOut) {
    struct Case {
        std::string path;
        bool valid;
    };
    const Case cases[] = {
        {"assets/textures/stone.png", true},
        {"assets/textures/", true},
        {"a", true},
        {"c:d/e", true},  // a colon inside a name is fine on Linux
        {"name with spaces/and:colons", true},
        {"\xc3\xa9t\xc3\xa9/", true},
        {"", false},
        {"/", false},
        {"/etc/passwd", false},
        {"../x", false},
        {"a/../../x", false},
        {"a/./b", false},
        {"./a", false},
        {"a//b", false},
        {"a/b//", false},
        {"a\\b", false},
        {"..\\x", false},
        {"c:/x", false},
        {"C:", false},
        {std::string("a\0b", 3), false},
        {"a\nb", false},
        {"a\rb", false},
        {"a\x7f", false},
        {std::string(255, 'x'), true},
        {std::string(256, 'x'), false},
        {std::string(255, 'x') + "/", true},
    };
    for (const Case &c : cases) EXPECT_EQ(kiv_asset_path_is_valid(c.path), c.valid) << c.path;

    std::string longest;  // 16 components of 255 bytes: 4095 bytes
    for (int i = 0; i < 16; ++i) longest += (i ? "/" : "") + std::string(255, (char)('a' + i));
    ASSERT_EQ(longest.size(), 4095u);
    EXPECT_TRUE(kiv_asset_path_is_valid(longest));
    EXPECT_FALSE(kiv_asset_path_is_valid(longest + "/"));
}

TEST(Asset_Path, NameValidation) {
    EXPECT_TRUE(kiv_asset_path_name_is_valid("stone.png"));
    EXPECT_TRUE(kiv_asset_path_name_is_valid("textures/"));
    EXPECT_FALSE(kiv_asset_path_name_is_valid("a/b"));
    EXPECT_FALSE(kiv_asset_path_name_is_valid("/"));
    EXPECT_FALSE(kiv_asset_path_name_is_valid(""));
    EXPECT_FALSE(kiv_asset_path_name_is_valid("../"));
    EXPECT_FALSE(kiv_asset_path_name_is_valid("a\\"));
    EXPECT_FALSE(kiv_asset_path_name_is_valid("tab\there"));
}

#include "repo_fixture.h"
#include "write_limit.h"

static Kiv_Project path_project(Repo_Fixture &fx) {
    Kiv_Project p;
    p.data.id = 1;
    p.path = fx.root + "1/";
    EXPECT_TRUE(make_directory(p.path));
    return p;
}

TEST(Asset_Path_Db, IdsAreGivenOutOnceAndFoundBothWays) {
    Repo_Fixture fx;
    Kiv_Project p = path_project(fx);
    Kiv_Assigned_Asset_Path a = kiv_project_assign_asset_path(&p, "assets/textures/stone.png");
    EXPECT_EQ(a.asset_id, 3u);
    EXPECT_EQ(a.parent_asset_id, 2u);
    EXPECT_EQ(p.asset_path_db.last_asset_id, 3u);
    a = kiv_project_assign_asset_path(&p, "assets/textures/stone.png");
    EXPECT_EQ(a.asset_id, 3u);
    EXPECT_EQ(p.asset_path_db.last_asset_id, 3u);
    a = kiv_project_assign_asset_path(&p, "assets/models/");
    EXPECT_EQ(a.asset_id, 4u);
    EXPECT_EQ(a.parent_asset_id, 1u);

    EXPECT_EQ(kiv_project_get_asset_id(&p, "Assets/Textures/Stone.png", false), 3u);
    EXPECT_EQ(kiv_project_get_asset_id(&p, "Assets/Textures/Stone.png", true), 0u);
    EXPECT_EQ(kiv_project_get_asset_id(&p, "", false), 0u);
    EXPECT_EQ(kiv_project_build_relative_path_norm_alloc(&p, 2), "assets/textures/");
    EXPECT_EQ(kiv_project_build_relative_path_norm_alloc(&p, 0), "");
    EXPECT_EQ(kiv_project_get_parent_asset_id(&p, 3), 2u);
    EXPECT_EQ(kiv_project_get_parent_asset_id(&p, 5000), 0u);
    EXPECT_TRUE(kiv_project_is_asset_directory(&p, 2));
    EXPECT_FALSE(kiv_project_is_asset_directory(&p, 3));
    EXPECT_FALSE(kiv_project_is_asset_directory(&p, 0));
    EXPECT_TRUE(kiv_project_is_asset_file(&p, 0));

    // Names that differ only in case are one path: the tree holds lower case,
    // and a path that is not lower case gets no id of its own.
    {
        Log_Capture log;
        EXPECT_EQ(kiv_project_assign_asset_path(&p, "Assets/x").asset_id, 0u);
    }
    EXPECT_EQ(kiv_project_get_asset_id(&p, "\xc3\x89T\xc3\x89/", false), 0u);
    EXPECT_EQ(kiv_project_assign_asset_path(&p, "\xc3\xa9t\xc3\xa9/").asset_id, 5u);
    EXPECT_EQ(kiv_project_get_asset_id(&p, "\xc3\x89T\xc3\x89/", false), 5u);

    ASSERT_TRUE(kiv_project_save_asset_path_db(&p));
    EXPECT_EQ(
        read_text_file(p.path + "asset_path.db"),
        "dv = 9\nasset_path_db\n last_asset_id = 5\n asset_paths = 5\n"
        "  1:0:7:assets/:\n  2:1:9:textures/:\n  3:2:9:stone.png:\n  4:1:7:models/:\n  5:0:6:\xc3\xa9t\xc3\xa9/:\n");
    EXPECT_FALSE(p.asset_path_db.is_dirty);

    Kiv_Project back = path_project(fx);
    ASSERT_TRUE(kiv_project_load_asset_path_db(&back));
    EXPECT_EQ(back.asset_path_db.last_asset_id, 5u);
    EXPECT_EQ(back.asset_path_db.cached_ids_to_relative_paths[2], "assets/textures/stone.png");
    EXPECT_EQ(kiv_project_get_asset_id(&back, "ASSETS/MODELS/", false), 4u);
    // Ids go on from the last one.
    EXPECT_EQ(kiv_project_assign_asset_path(&back, "assets/new.txt").asset_id, 6u);
}

TEST(Asset_Path_Db, PathsThatCouldLeaveTheWorkspaceGetNoId) {
    Repo_Fixture fx;
    Kiv_Project p = path_project(fx);
    Log_Capture log;
    for (std::string_view bad : {"../x", "a/../b", "/etc/passwd", "a//b", "a\\b", "c:/x", "", "a/./b"})
        EXPECT_EQ(kiv_project_assign_asset_path(&p, bad).asset_id, 0u) << bad;
    EXPECT_EQ(kiv_project_assign_asset_path(&p, std::string_view("a\0b", 3)).asset_id, 0u);
    EXPECT_EQ(p.asset_path_db.last_asset_id, 0u);

    // Entries from a peer fit the tree or are refused.
    ASSERT_TRUE(kiv_project_set_asset_path(&p, Kiv_Asset_Path{1, 0, "dir/"}));
    ASSERT_TRUE(kiv_project_set_asset_path(&p, Kiv_Asset_Path{2, 1, "file.txt"}));
    struct Case {
        const char *what;
        Kiv_Asset_Path e;
    };
    const Case cases[] = {
        {"id in use", {1, 0, "other/"}},
        {"dot dot", {3, 1, "../"}},
        {"slash inside", {3, 1, "a/b"}},
        {"empty name", {3, 1, ""}},
        {"upper case", {3, 1, "File.TXT"}},
        {"parent is a file", {3, 2, "x"}},
        {"parent not stored", {3, 7, "x"}},
        {"parent not lower", {3, 3, "x"}},
        {"path already has an id", {3, 1, "file.txt"}},
        {"id 0", {0, 0, "z"}},
    };
    for (const Case &c : cases) {
        Kiv_Asset_Path e = c.e;
        EXPECT_FALSE(kiv_project_set_asset_path(&p, std::move(e))) << c.what;
    }
    EXPECT_EQ(p.asset_path_db.last_asset_id, 2u);
}

TEST(Asset_Path_Db, StoringAheadAndGrowing) {
    Repo_Fixture fx;
    Kiv_Project p = path_project(fx);
    for (u32 id = 1; id <= 5; ++id)
        ASSERT_TRUE(kiv_project_set_asset_path(&p, Kiv_Asset_Path{id, 0, sprint("f%", id)}));
    ASSERT_TRUE(kiv_project_save_asset_path_db(&p));
    ASSERT_TRUE(kiv_project_set_asset_path(&p, Kiv_Asset_Path{7, 0, "f7"}));
    EXPECT_EQ(p.asset_path_db.last_asset_id, 5u);
    EXPECT_FALSE(p.asset_path_db.is_dirty);
    // Filling the gap takes in what was stored ahead of it.
    ASSERT_TRUE(kiv_project_set_asset_path(&p, Kiv_Asset_Path{6, 0, "f6"}));
    EXPECT_EQ(p.asset_path_db.last_asset_id, 7u);

    EXPECT_EQ(p.asset_path_db.asset_paths.size(), 1024u);
    ASSERT_TRUE(kiv_project_set_asset_path(&p, Kiv_Asset_Path{1024, 0, "f1024"}));
    EXPECT_EQ(p.asset_path_db.asset_paths.size(), 1024u);
    ASSERT_TRUE(kiv_project_set_asset_path(&p, Kiv_Asset_Path{1500, 0, "f1500"}));
    EXPECT_EQ(p.asset_path_db.asset_paths.size(), 2048u);
    EXPECT_EQ(p.asset_path_db.cached_ids_to_relative_paths.size(), 2048u);
    EXPECT_EQ(kiv_project_get_asset_id(&p, "f1500", true), 1500u);

    // An unchanged database writes nothing.
    ASSERT_TRUE(kiv_project_save_asset_path_db(&p));
    ASSERT_TRUE(delete_file(p.path + "asset_path.db"));
    ASSERT_TRUE(kiv_project_save_asset_path_db(&p));
    EXPECT_FALSE(file_exists(p.path + "asset_path.db"));
}

// After a failed save the ids stay marked unsaved, and the next save writes
// them: no restart can hand them out again.
TEST(Asset_Path_Db, FailedSaveKeepsTheDatabaseMarked) {
    Repo_Fixture fx;
    Kiv_Project p = path_project(fx);
    kiv_project_assign_asset_path(&p, "a/b.txt");
    {
        Write_Limit full;
        Log_Capture log;
        EXPECT_FALSE(kiv_project_save_asset_path_db(&p));
        EXPECT_TRUE(log.contains("Failed to save " + p.path + "asset_path.db"));
    }
    EXPECT_TRUE(p.asset_path_db.is_dirty);
    EXPECT_TRUE(kiv_project_save_asset_path_db(&p));
    EXPECT_FALSE(p.asset_path_db.is_dirty);
    Kiv_Project back = path_project(fx);
    ASSERT_TRUE(kiv_project_load_asset_path_db(&back));
    EXPECT_EQ(kiv_project_assign_asset_path(&back, "c.txt").asset_id, 3u);
}

TEST(Asset_Path_Db, DamagedFilesAreRefused) {
    struct Case {
        const char *what;
        const char *entries;
        u32 last;
    };
    const Case cases[] = {
        {"ids out of order", "  2:0:2:a/:\n  1:0:2:b/:\n", 2}, {"fewer entries than the last id", "  1:0:2:a/:\n", 2},
        {"parent not lower", "  1:2:2:a/:\n  2:0:2:b/:\n", 2}, {"parent is a file", "  1:0:1:a:\n  2:1:1:b:\n", 2},
        {"one path twice", "  1:0:2:a/:\n  2:0:2:a/:\n", 2},   {"cut short", "  1:0:9:a/:\n", 1},
    };
    for (const Case &c : cases) {
        Repo_Fixture fx;
        Kiv_Project p = path_project(fx);
        std::string text =
            sprint("dv = 9\nasset_path_db\n last_asset_id = %\n asset_paths = %\n%", c.last, c.last, c.entries);
        ASSERT_TRUE(save_file_atomic(p.path + "asset_path.db", text));
        Log_Capture log;
        EXPECT_FALSE(kiv_project_load_asset_path_db(&p)) << c.what;
        EXPECT_EQ(p.asset_path_db.last_asset_id, 0u) << c.what;
        EXPECT_TRUE(log.contains("Failed to load " + p.path + "asset_path.db")) << c.what;
        EXPECT_EQ(read_text_file(p.path + "asset_path.db"), text) << c.what;
    }
}

TEST(Asset_Path_Db, OlderVersionIsRewritten) {
    Repo_Fixture fx;
    Kiv_Project p = path_project(fx);
    ASSERT_TRUE(save_file_atomic(p.path + "asset_path.db",
                                 "dv = 8\nasset_path_db\n last_asset_id = 1\n asset_paths = 1\n  1:0:2:a/:\n"));
    Log_Capture log;
    ASSERT_TRUE(kiv_project_load_asset_path_db(&p));
    EXPECT_TRUE(log.contains("from data version 8 to data version 9"));
    EXPECT_TRUE(read_text_file(p.path + "asset_path.db").starts_with("dv = 9\n"));
    EXPECT_FALSE(p.asset_path_db.is_dirty);
}

TEST(Asset_Path_Db, AnIdFarAheadIsRefusedWithoutAllocating) {
    Repo_Fixture fx;
    Kiv_Project p = path_project(fx);
    EXPECT_FALSE(kiv_project_set_asset_path(&p, Kiv_Asset_Path{0xFFFFFFF0u, 0, "far"}));
    EXPECT_TRUE(p.asset_path_db.asset_paths.empty());
    EXPECT_TRUE(kiv_project_set_asset_path(&p, Kiv_Asset_Path{1u + KIV_ASSET_PATH_MAX_AHEAD, 0, "near enough"}));
}

// A client learns its own new ids (3, 4) before those other clients took
// (1, 2); the sync that follows sends all four again. Every id ends up
// counted and saved, and the next sync asks only for what comes after.
TEST(Asset_Path_Db, EntriesStoredAheadJoinOnceASyncFillsTheGap) {
    Repo_Fixture fx;
    Kiv_Project p = path_project(fx);
    ASSERT_TRUE(kiv_project_set_asset_path(&p, Kiv_Asset_Path{3, 0, "mine/"}));
    ASSERT_TRUE(kiv_project_set_asset_path(&p, Kiv_Asset_Path{4, 3, "new.txt"}));
    EXPECT_EQ(p.asset_path_db.last_asset_id, 0u);
    EXPECT_EQ(kiv_project_get_asset_id(&p, "mine/new.txt", true), 4u);

    const Kiv_Asset_Path sync[] = {
        {1, 0, "theirs/"}, {2, 1, "a.txt"}, {3, 0, "mine/"}, {4, 3, "new.txt"}, {5, 1, "b.txt"}};
    for (const Kiv_Asset_Path &e : sync) (void)kiv_project_set_asset_path(&p, Kiv_Asset_Path(e));
    EXPECT_EQ(p.asset_path_db.last_asset_id, 5u);
    EXPECT_TRUE(p.asset_path_db.is_dirty);
    ASSERT_TRUE(kiv_project_save_asset_path_db(&p));

    Kiv_Project again;
    again.data.id = 1;
    again.path = p.path;
    ASSERT_TRUE(kiv_project_load_asset_path_db(&again));
    EXPECT_EQ(again.asset_path_db.last_asset_id, 5u);
    EXPECT_EQ(kiv_project_get_asset_id(&again, "mine/new.txt", true), 4u);
    EXPECT_EQ(kiv_project_get_asset_id(&again, "theirs/b.txt", true), 5u);
}

// A load that takes a read begun ahead gives what a plain load gives: its
// result, the database, the lines logged (at the load, never from the thread)
// and what is on disk after it (an older file is rewritten at the load).
TEST(Asset_Path_Db, AReadAheadLoadsWhatAPlainLoadDoesAndLogsOnlyWhenTaken) {
    const char *texts[] = {
        "dv = 9\nasset_path_db\n last_asset_id = 3\n asset_paths = 3\n  1:0:4:art/:\n  2:1:8:hero.png:\n  "
        "3:0:5:b.txt:\n",
        "dv = 8\nasset_path_db\n last_asset_id = 1\n asset_paths = 1\n  1:0:2:a/:\n",
        "dv = 9\nasset_path_db\n last_asset_id = 2\n asset_paths = 2\n  1:0:2:a/:\n  2:0:2:a/:\n",  // one path twice
        "dv = 9\nasset_path_db\n last_asset_id = 1\n asset_paths = 1\n  1:0:9:a/:\n",               // cut short
        "dv = 9\nasset_path_db\n last_asset_id = 1\n asset_paths = x\n",                            // does not decode
        nullptr,                                                                                    // missing
    };
    struct Loaded {
        bool ok;
        Array<std::string> lines;
        std::string paths, file;
        bool operator==(const Loaded &) const = default;
    };
    for (const char *text : texts) {
        Repo_Fixture fx;
        Kiv_Project p = path_project(fx);
        const std::string file = p.path + "asset_path.db";
        auto load = [&](bool ahead) {
            if (text) {
                EXPECT_TRUE(save_file_atomic(file, text));
            }
            Kiv_Project q;
            q.path = p.path;
            Log_Capture log;
            if (ahead) {
                kiv_asset_path_db_read_ahead(p.path);
                kiv_asset_path_db_drop_read_ahead();  // the thread is done: nothing of it was logged
                EXPECT_TRUE(log.lines.empty());
                kiv_asset_path_db_read_ahead(p.path);
            }
            Loaded l{kiv_project_load_asset_path_db(&q), log.lines, {}, text ? read_text_file(file) : ""};
            for (u32 id = 1; id <= q.asset_path_db.last_asset_id; ++id)
                l.paths +=
                    sprint("%=%,", kiv_project_build_relative_path_norm_alloc(&q, id),
                           kiv_project_get_asset_id(&q, kiv_project_build_relative_path_norm_alloc(&q, id), true));
            return l;
        };
        Loaded plain = load(false);
        EXPECT_EQ(load(true), plain) << (text ? text : "missing");
    }
}

TEST(Asset_Path_Db, AReadAheadYieldsToAFileSavedSinceAndToAnotherProject) {
    Repo_Fixture fx;
    Kiv_Project p = path_project(fx);
    ASSERT_TRUE(save_file_atomic(p.path + "asset_path.db",
                                 "dv = 9\nasset_path_db\n last_asset_id = 1\n asset_paths = 1\n  1:0:2:a/:\n"));
    kiv_asset_path_db_read_ahead(p.path);
    ASSERT_TRUE(save_file_atomic(p.path + "asset_path.db",
                                 "dv = 9\nasset_path_db\n last_asset_id = 1\n asset_paths = 1\n  1:0:2:b/:\n"));
    ASSERT_TRUE(kiv_project_load_asset_path_db(&p));
    EXPECT_EQ(kiv_project_get_asset_id(&p, "b/", true), 1u);
    EXPECT_EQ(kiv_project_get_asset_id(&p, "a/", true), 0u);

    // Begun for another project's folder: not taken here, and ended by this load.
    const std::string other = fx.root + "2/";
    ASSERT_TRUE(make_directory(other));
    ASSERT_TRUE(save_file_atomic(other + "asset_path.db",
                                 "dv = 9\nasset_path_db\n last_asset_id = 1\n asset_paths = 1\n  1:0:2:c/:\n"));
    kiv_asset_path_db_read_ahead(other);
    Kiv_Project again;
    again.path = p.path;
    ASSERT_TRUE(kiv_project_load_asset_path_db(&again));
    EXPECT_EQ(kiv_project_get_asset_id(&again, "b/", true), 1u);
    EXPECT_EQ(kiv_project_get_asset_id(&again, "c/", true), 0u);
}

// The caches hold views of the database's own text: a copy keeps its paths
// when the original grows or goes, and each side's later paths are its own.
TEST(Asset_Path_Db, ACopyKeepsItsPathsWhileEitherSideGrows) {
    Repo_Fixture fx;
    auto p = std::make_unique<Kiv_Project>(path_project(fx));
    ASSERT_NE(kiv_project_assign_asset_path(p.get(), "art/hero.png").asset_id, 0u);
    Kiv_Project copy = *p;
    ASSERT_NE(kiv_project_assign_asset_path(p.get(), "art/villain.png").asset_id, 0u);
    ASSERT_NE(kiv_project_assign_asset_path(&copy, "docs/readme.md").asset_id, 0u);
    EXPECT_EQ(kiv_project_get_asset_id(p.get(), "art/villain.png", true), 3u);
    EXPECT_EQ(kiv_project_get_asset_id(p.get(), "docs/readme.md", true), 0u);
    EXPECT_EQ(p->asset_path_db.cached_ids_to_relative_paths[2], "art/villain.png");
    p.reset();
    // Many more, past the first block of text and through the slots' growth.
    for (int i = 0; i < 5000; i++)
        ASSERT_NE(kiv_project_assign_asset_path(&copy, sprint("docs/page_%.md", i)).asset_id, 0u) << i;
    EXPECT_EQ(kiv_project_get_asset_id(&copy, "art/hero.png", true), 2u);
    EXPECT_EQ(kiv_project_get_asset_id(&copy, "art/villain.png", true), 0u);
    EXPECT_EQ(copy.asset_path_db.cached_ids_to_relative_paths[1], "art/hero.png");
    EXPECT_EQ(copy.asset_path_db.cached_ids_to_relative_paths[2], "docs/");
    EXPECT_EQ(copy.asset_path_db.cached_ids_to_relative_paths[3], "docs/readme.md");
    for (u32 id = 1; id <= copy.asset_path_db.last_asset_id; id++)
        ASSERT_EQ(copy.asset_path_db.cached_ids_to_relative_paths[id - 1],
                  kiv_project_build_relative_path_norm_alloc(&copy, id))
            << id;
}

// A file large enough to be decoded in pieces and its caches built in ranges
// on several threads loads as stored one by one: folders nested across the
// ranges, files under folders of earlier ranges. A damaged entry in a later
// range fails the whole load as it would in one pass.
TEST(Asset_Path_Db, ALargeFileLoadsInPartsAsEntryByEntry) {
    constexpr u32 COUNT = 48000;  // about 1.2 MB: two pieces, two ranges
    struct Entry {
        u32 parent;
        std::string name;
    };
    Array<Entry> entries(COUNT + 1);
    Array<u32> folders;
    for (u32 id = 1; id <= COUNT; ++id) {
        if (id % 50 == 1) {
            // Ten deep, then back at the root.
            u32 parent = folders.empty() || folders.size() % 10 == 0 ? 0 : folders.back();
            entries[id] = {parent, sprint("dir%/", id)};
            folders.push_back(id);
        } else {
            entries[id] = {folders[(size_t)(id * 7919u) % folders.size()], sprint("file%.txt", id)};
        }
    }
    auto text_of = [&](const Array<Entry> &e) {
        std::string text = sprint("dv = 9\nasset_path_db\n last_asset_id = %\n asset_paths = %\n", COUNT, COUNT);
        for (u32 id = 1; id <= COUNT; ++id)
            text += sprint("  %:%:%:%:\n", id, e[id].parent, e[id].name.size(), e[id].name);
        return text;
    };
    {
        Repo_Fixture fx;
        Kiv_Project p = path_project(fx);
        ASSERT_TRUE(save_file_atomic(p.path + "asset_path.db", text_of(entries)));
        ASSERT_TRUE(kiv_project_load_asset_path_db(&p));
        const Kiv_Asset_Path_Db &db = p.asset_path_db;
        ASSERT_EQ(db.last_asset_id, COUNT);
        EXPECT_EQ(db.cached_relative_paths_to_ids.size(), COUNT);
        for (u32 id = 1; id <= COUNT; ++id) {
            std::string path;
            for (u32 at = id; at != 0; at = entries[at].parent) path.insert(0, entries[at].name);
            ASSERT_EQ(db.cached_ids_to_relative_paths[id - 1], path) << id;
            ASSERT_EQ(kiv_project_get_asset_id(&p, path, true), id) << path;
        }
        // Paths added after the load go on into the same caches.
        Kiv_Assigned_Asset_Path added = kiv_project_assign_asset_path(&p, "dir1/new.txt");
        EXPECT_EQ(added.asset_id, COUNT + 1);
        EXPECT_EQ(kiv_project_get_asset_id(&p, "dir1/new.txt", true), COUNT + 1);
        EXPECT_EQ(kiv_project_build_relative_path_norm_alloc(&p, 2), db.cached_ids_to_relative_paths[1]);
    }
    const u32 late = COUNT - 100;  // in the last range and piece
    const u32 a_file = 2, a_folder = 51;
    ASSERT_EQ(entries[late].name.back(), 't');
    struct Case {
        const char *what;
        std::function<void(Array<Entry> *)> damage;
    };
    const Case cases[] = {
        {"a path of the first range again", [&](Array<Entry> *e) { (*e)[late] = (*e)[a_file]; }},
        {"a folder's path again", [&](Array<Entry> *e) { (*e)[late] = (*e)[a_folder]; }},
        {"a parent that is a file", [&](Array<Entry> *e) { (*e)[late].parent = a_file; }},
        {"a parent not lower", [&](Array<Entry> *e) { (*e)[late].parent = late + 1; }},
        {"an empty name", [&](Array<Entry> *e) { (*e)[late].name.clear(); }},
        {"a line that does not decode", nullptr},
    };
    for (const Case &c : cases) {
        Repo_Fixture fx;
        Kiv_Project p = path_project(fx);
        Array<Entry> damaged = entries;
        if (c.damage) c.damage(&damaged);
        std::string text = text_of(damaged);
        if (!c.damage) text.insert(text.find(sprint("\n  %:", late)) + 3, "x");
        ASSERT_TRUE(save_file_atomic(p.path + "asset_path.db", text));
        Log_Capture log;
        EXPECT_FALSE(kiv_project_load_asset_path_db(&p)) << c.what;
        EXPECT_EQ(p.asset_path_db.last_asset_id, 0u) << c.what;
        EXPECT_TRUE(p.asset_path_db.cached_relative_paths_to_ids.empty()) << c.what;
        EXPECT_TRUE(log.contains("Failed to load " + p.path + "asset_path.db")) << c.what;
        EXPECT_EQ(read_text_file(p.path + "asset_path.db"), text) << c.what;
    }
}

// A server saves after every request that gave out ids. The file is written
// whole only once the entries added since outnumber it; in between each save
// adds its entries to asset_path_added.db, and a load reads both.
TEST(Asset_Path_Db, ManySmallSavesAddToTheLogAndTheFileIsRewrittenOnlyAsItDoubles) {
    Repo_Fixture fx;
    Kiv_Project p = path_project(fx);
    for (int i = 0; i < 100; ++i) kiv_project_assign_asset_path(&p, sprint("d/f%.txt", i));
    ASSERT_TRUE(kiv_project_save_asset_path_db(&p));  // 101 ids: the first save writes the file
    const std::string file = p.path + "asset_path.db", log = p.path + "asset_path_added.db";
    std::string first = read_text_file(file);
    s64 rewrites = 0;
    for (int i = 0; i < 400; ++i) {
        kiv_project_assign_asset_path(&p, sprint("e%/g.txt", i));  // two new ids a save
        ASSERT_TRUE(kiv_project_save_asset_path_db(&p));
        ASSERT_FALSE(p.asset_path_db.is_dirty);
        std::string now = read_text_file(file);
        rewrites += now != first;
        first = now;
        if (i == 20) {
            // Still the first file; the log holds the rest, one csv line each.
            EXPECT_NE(now.find("last_asset_id = 101\n"), std::string::npos);
            EXPECT_TRUE(read_text_file(log).starts_with("102:0:3:e0/:\n103:102:5:g.txt:\n"));
        }
        Kiv_Project back = path_project(fx);
        if (i % 37 == 0 || i == 399) {
            ASSERT_TRUE(kiv_project_load_asset_path_db(&back)) << i;
            EXPECT_EQ(back.asset_path_db.last_asset_id, p.asset_path_db.last_asset_id) << i;
            EXPECT_EQ(kiv_project_get_asset_id(&back, sprint("e%/g.txt", i), true), p.asset_path_db.last_asset_id) << i;
            EXPECT_FALSE(back.asset_path_db.is_dirty);
        }
    }
    // Written whole at 101 ids, then at 203, 407 and 815 of the 901.
    EXPECT_EQ(rewrites, 3);
    Kiv_Project back = path_project(fx);
    ASSERT_TRUE(kiv_project_load_asset_path_db(&back));
    EXPECT_EQ(back.asset_path_db.last_asset_id, 901u);
    EXPECT_EQ(kiv_project_assign_asset_path(&back, "new.txt").asset_id, 902u);
    // A client's saves write the file whole.
    set_save_guarantee(Save_Guarantee::WHOLE);
    EXPECT_TRUE(kiv_project_save_asset_path_db(&back));
    set_save_guarantee(Save_Guarantee::DURABLE);
    EXPECT_NE(read_text_file(file).find("last_asset_id = 902\n"), std::string::npos);
    EXPECT_EQ(read_text_file(log), "");
}

// What a kill can leave on the disk between and during saves: every id that
// a save reported as done loads again, and ids go on after the last of them.
TEST(Asset_Path_Db, AKillBetweenOrDuringSavesLosesNoSavedId) {
    const std::string file_3 =
        "dv = 9\nasset_path_db\n last_asset_id = 3\n asset_paths = 3\n  1:0:2:a/:\n  2:1:1:b:\n  3:1:1:c:\n";
    const std::string file_5 =
        "dv = 9\nasset_path_db\n last_asset_id = 5\n asset_paths = 5\n  1:0:2:a/:\n  2:1:1:b:\n  3:1:1:c:\n"
        "  4:1:1:d:\n  5:0:2:e/:\n";
    struct Case {
        const char *what;
        std::string file, log;
        bool loads;
        u32 last;  // the ids that load
    };
    const Case cases[] = {
        {"after two added saves", file_3, "4:1:1:d:\n5:0:2:e/:\n", true, 5},
        {"during an added save: its last line torn", file_3, "4:1:1:d:\n5:0:2:e", true, 4},
        {"during an added save: nothing of it written", file_3, "4:1:1:d:\n", true, 4},
        {"after the file was written whole, before the log was emptied", file_5, "4:1:1:d:\n5:0:2:e/:\n", true, 5},
        {"the log emptied", file_5, "", true, 5},
        {"a log left alone", "", "1:0:2:a/:\n2:1:1:b:\n", true, 2},
        {"damage: an id missing", file_3, "5:0:2:e/:\n", false, 0},
        {"damage: a bad line before the end", file_3, "4:1:1:d:\nxx\n5:0:2:e/:\n", false, 0},
        {"damage: a path twice", file_3, "4:1:1:b:\n", false, 0},
    };
    for (const Case &c : cases) {
        Repo_Fixture fx;
        Kiv_Project p = path_project(fx);
        if (!c.file.empty()) {
            ASSERT_TRUE(save_file_atomic(p.path + "asset_path.db", c.file));
        }
        ASSERT_TRUE(save_file_atomic(p.path + "asset_path_added.db", c.log));
        Log_Capture log;
        ASSERT_EQ(kiv_project_load_asset_path_db(&p), c.loads) << c.what;
        EXPECT_EQ(p.asset_path_db.last_asset_id, c.last) << c.what;
        if (!c.loads) {
            // The damage is the log's, and the message names it.
            EXPECT_TRUE(log.contains("Failed to load " + p.path + "asset_path_added.db")) << c.what;
            continue;
        }
        // The next ids follow, survive a save and a load, and a torn line
        // never ends up inside the log.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(kiv_project_assign_asset_path(&p, sprint("n%.txt", round)).asset_id, c.last + 1 + round)
                << c.what;
            ASSERT_TRUE(kiv_project_save_asset_path_db(&p)) << c.what;
        }
        Kiv_Project back = path_project(fx);
        ASSERT_TRUE(kiv_project_load_asset_path_db(&back)) << c.what;
        EXPECT_EQ(back.asset_path_db.last_asset_id, c.last + 2) << c.what;
        EXPECT_EQ(kiv_project_get_asset_id(&back, "n1.txt", true), c.last + 2) << c.what;
        if (c.last >= 2) {
            EXPECT_EQ(kiv_project_get_asset_id(&back, "a/b", true), 2u) << c.what;
        }
    }
}

// An added save that fails leaves the ids marked unsaved and no torn line:
// the next save writes them.
TEST(Asset_Path_Db, AFailedAddedSaveKeepsTheDatabaseMarked) {
    Repo_Fixture fx;
    Kiv_Project p = path_project(fx);
    for (int i = 0; i < 20; ++i) kiv_project_assign_asset_path(&p, sprint("f%", i));
    ASSERT_TRUE(kiv_project_save_asset_path_db(&p));
    kiv_project_assign_asset_path(&p, "late.txt");
    {
        Write_Limit full;
        Log_Capture log;
        EXPECT_FALSE(kiv_project_save_asset_path_db(&p));
    }
    EXPECT_TRUE(p.asset_path_db.is_dirty);
    ASSERT_TRUE(kiv_project_save_asset_path_db(&p));
    kiv_project_assign_asset_path(&p, "later.txt");
    ASSERT_TRUE(kiv_project_save_asset_path_db(&p));
    Kiv_Project back = path_project(fx);
    ASSERT_TRUE(kiv_project_load_asset_path_db(&back));
    EXPECT_EQ(kiv_project_get_asset_id(&back, "late.txt", true), 21u);
    EXPECT_EQ(kiv_project_get_asset_id(&back, "later.txt", true), 22u);
}
