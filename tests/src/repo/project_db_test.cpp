/*
 * Follows the project list through project.db: the exact text it is saved as, loading it back, the
 * upgrade from data version 8, the refusal of damaged files and a save that fails. The list keeps
 * project id n at index n - 1, and several tests lean on that rule, from the placeholders that
 * fill gaps to the files refused for their ids. Project states are tested in memory, where a
 * deleted project stays deleted yet can still be found by name. Each test works in a folder of its
 * own.
 */
#include "repo_fixture.h"
#include "write_limit.h"

// The icon and always_visible keep their defaults, which the golden text shows as "0:" and 0.
static Kiv_Build_Flag flag(std::string_view name, u8 id, bool affects_stable) {
    Kiv_Build_Flag f;
    f.name = std::string(name);
    f.id = id;
    f.affects_stable = affects_stable;
    return f;
}

TEST(Project_Db, SavedAsTheFileSaysAndLoadedBack) {
    Repo_Fixture fx;
    Kiv_Project_Db db;
    Kiv_Project *game = fx.add_project(&db, "Game");
    game->data.build_flags.push_back(flag("CI1", 1, true));
    ASSERT_TRUE(kiv_project_db_save(&db, fx.root));
    // Strings carry their length in front, "4:Game", and a line with a dash closes each record at
    // its own depth.
    EXPECT_EQ(read_text_file(fx.root + "project.db"),
              "dv = 9\n"
              "projects = 1\n"
              " id = 1\n"
              " state = 0\n"
              " name = 4:Game\n"
              " permissions = 0\n"
              " build_flags = 1\n"
              "  name = 3:CI1\n"
              "  icon = 0:\n"
              "  id = 1\n"
              "  affects_stable = 1\n"
              "  always_visible = 0\n"
              " -\n"
              "-\n");

    // A gap: ids 2 and 3 become placeholders, 4 the project.
    Kiv_Project tools;
    tools.data.id = 4;
    // The line feed checks that a name is read by its length and not up to the end of the line.
    tools.data.name = "Tools\nwith a line feed";
    tools.data.state = Kiv_Project_State::INACTIVE;
    tools.data.permissions = 0xF0F0;
    tools.path = fx.root + "4/";
    kiv_project_db_add(&db, std::move(tools));
    // Adding id 4 to a list of one must first create 2 and 3, or the index would no longer follow
    // from the id.
    ASSERT_EQ(db.projects.size(), 4u);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(db.projects[i].data.id, i + 1);
    EXPECT_EQ(db.projects[1].data.name, "");
    EXPECT_EQ(db.projects[1].path, "");
    EXPECT_EQ(db.projects[2].data.state, Kiv_Project_State::ACTIVE);
    ASSERT_TRUE(kiv_project_db_save(&db, fx.root));

    Kiv_Project_Db back;
    ASSERT_TRUE(kiv_project_db_load(&back, fx.root));
    ASSERT_EQ(back.projects.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(back.projects[i].data == db.projects[i].data) << i;
        // Loading gives each project the folder named after its id, even the placeholders whose
        // path was empty before the save.
        EXPECT_EQ(back.projects[i].path, sprint("%0%/", fx.root, i + 1));
    }

    // An existing id takes new data and keeps its folder and databases.
    back.projects[0].cl_db.head_cl_id = 77;
    Kiv_Project replacement;
    replacement.data.id = 1;
    replacement.data.name = "Renamed";
    Kiv_Project *p = kiv_project_db_add(&back, std::move(replacement));
    EXPECT_EQ(p, &back.projects[0]);
    EXPECT_EQ(p->data.name, "Renamed");
    EXPECT_EQ(p->path, fx.root + "1/");
    EXPECT_EQ(p->cl_db.head_cl_id, 77u);
}

TEST(Project_Db, LookupsAndStates) {
    Repo_Fixture fx;
    Kiv_Project_Db db;
    fx.add_project(&db, "game");
    fx.add_project(&db, "\xc3\xa9t\xc3\xa9");  // été
    EXPECT_EQ(kiv_project_db_get(&db, "GAME"), &db.projects[0]);
    EXPECT_EQ(kiv_project_db_get(&db, "\xc3\x89t\xc3\xa9"), nullptr);  // Été: only A-Z fold
    // The whole name has to match, not its beginning.
    EXPECT_EQ(kiv_project_db_get(&db, "gam"), nullptr);

    struct Step {
        const char *what;
        int op;  // 0 del, 1 set active, 2 set inactive
        u32 id;
        bool result;
        // The state of the first project after the step, also for steps aimed at an id that does
        // not exist.
        Kiv_Project_State after;
    };
    // The steps build on each other. Once the project is deleted, activating it changes nothing
    // and a second deletion returns false.
    const Step steps[] = {
        {"deactivate", 2, 1, true, Kiv_Project_State::INACTIVE},
        {"activate", 1, 1, true, Kiv_Project_State::ACTIVE},
        {"delete", 0, 1, true, Kiv_Project_State::DELETED},
        {"delete again", 0, 1, false, Kiv_Project_State::DELETED},
        {"activate deleted", 1, 1, true, Kiv_Project_State::DELETED},
        {"unknown id", 0, 9, false, Kiv_Project_State::DELETED},
        {"id 0", 0, 0, false, Kiv_Project_State::DELETED},
    };
    for (const Step &s : steps) {
        // Setting a project active has no result to check, so its steps expect the true given
        // here.
        bool r = true;
        if (s.op == 0)
            r = kiv_project_db_del(&db, s.id);
        else
            kiv_project_db_set_active(&db, s.id, s.op == 1);
        EXPECT_EQ(r, s.result) << s.what;
        EXPECT_EQ(db.projects[0].data.state, s.after) << s.what;
    }
    // The lower-level setter must refuse to leave DELETED as well.
    kiv_project_set_state(&db.projects[0].data, Kiv_Project_State::ACTIVE);
    EXPECT_EQ(db.projects[0].data.state, Kiv_Project_State::DELETED);
    EXPECT_EQ(kiv_project_db_get(&db, "GAME"), &db.projects[0]);  // deleted ones are found

    Kiv_Project_Data a = db.projects[1].data, b = a;
    EXPECT_TRUE(a == b);
    b.name = "\xc3\x89T\xc3\xa9";
    EXPECT_FALSE(a == b);
    b = a;
    // Build flags take part in the comparison, so a flag added to one side makes the two differ.
    b.build_flags.push_back(flag("x", 1, false));
    EXPECT_FALSE(a == b);
    Kiv_Project_Data copy;
    kiv_project_data_copy(&copy, b);
    EXPECT_TRUE(copy == b);
    kiv_project_data_free(&copy);
    // Freeing must leave the name and the flags empty.
    EXPECT_TRUE(copy.name.empty() && copy.build_flags.empty());
}

TEST(Project_Db, VersionEightIsUpgradedAndRewritten) {
    Repo_Fixture fx;
    // Version 8 records have no build_flags line, so the loaded projects must come out with an
    // empty list.
    ASSERT_TRUE(save_file_atomic(fx.root + "project.db",
                                 "dv = 8\nprojects = 2\n id = 1\n state = 0\n name = 4:Game\n permissions = 3\n-\n"
                                 " id = 2\n state = 2\n name = 3:Old\n permissions = 0\n-\n"));
    Log_Capture log;
    Kiv_Project_Db db;
    ASSERT_TRUE(kiv_project_db_load(&db, fx.root));
    ASSERT_EQ(db.projects.size(), 2u);
    EXPECT_EQ(db.projects[0].data.name, "Game");
    EXPECT_EQ(db.projects[0].data.permissions, 3u);
    EXPECT_EQ(db.projects[1].data.state, Kiv_Project_State::DELETED);
    EXPECT_TRUE(db.projects[0].data.build_flags.empty());
    EXPECT_TRUE(log.contains("automatically upgraded it from data version 8 to data version 9"));
    EXPECT_TRUE(read_text_file(fx.root + "project.db").starts_with("dv = 9\nprojects = 2\n"));
}

TEST(Project_Db, DamagedFilesAreRefusedAndLeftAlone) {
    struct Case {
        const char *what;
        std::string text;
    };
    // The record at position n must carry id n + 1. The first file starts with 2 and the second
    // with 3, and gaps are not filled when loading. The truncated name announces 40 bytes where
    // one follows.
    const Case cases[] = {
        {"ids out of order",
         "dv = 9\nprojects = 2\n id = 2\n state = 0\n name = 1:b\n permissions = 0\n build_flags = 0\n-\n"
         " id = 1\n state = 0\n name = 1:a\n permissions = 0\n build_flags = 0\n-\n"},
        {"id gap", "dv = 9\nprojects = 1\n id = 3\n state = 0\n name = 1:a\n permissions = 0\n build_flags = 0\n-\n"},
        {"truncated", "dv = 9\nprojects = 1\n id = 1\n state = 0\n name = 40:a"},
        {"garbage after", "dv = 9\nprojects = 0\nx"},
        {"no header", "projects = 0\n"},
    };
    for (const Case &c : cases) {
        Repo_Fixture fx;
        ASSERT_TRUE(save_file_atomic(fx.root + "project.db", c.text));
        Log_Capture log;
        Kiv_Project_Db db;
        EXPECT_FALSE(kiv_project_db_load(&db, fx.root)) << c.what;
        // Nothing may be kept from a refused file, not even records that were read before the
        // fault.
        EXPECT_TRUE(db.projects.empty()) << c.what;
        EXPECT_TRUE(log.contains("Failed to load data from")) << c.what;
        EXPECT_EQ(read_text_file(fx.root + "project.db"), c.text) << c.what;
    }
}

TEST(Project_Db, FailedSaveIsReportedAndTheOldFileStays) {
    Repo_Fixture fx;
    Kiv_Project_Db db;
    fx.add_project(&db, "Game");
    ASSERT_TRUE(kiv_project_db_save(&db, fx.root));
    std::string before = read_text_file(fx.root + "project.db");
    // The changed name makes memory and file differ, so an unwanted write would show in the
    // comparison at the end.
    db.projects[0].data.name = "Changed";
    // Declared outside the block, so the message can still be checked once writing works again.
    Log_Capture log;
    {
        Write_Limit full;
        EXPECT_FALSE(kiv_project_db_save(&db, fx.root));
    }
    EXPECT_TRUE(log.contains("Couldn't save file " + fx.root + "project.db"));
    EXPECT_EQ(read_text_file(fx.root + "project.db"), before);
}
