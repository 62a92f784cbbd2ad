/*
 * Checks how text such as "head", "*1" or a tag name becomes a changelist id when a project's
 * records and a workspace's position give it meaning. The single test builds a project with twelve
 * shelved changelists, hand-set heads and two tags. It first asks the parser for shelf ids
 * directly, then runs a table of cases through the lookup that starts from workspace ids. Two
 * printed forms close the test.
 */
#include "repo/Kiv_Cl_Expression.h"
#include "repo/Kiv_Tag_Db.h"

#include "repo_fixture.h"

TEST(Cl_Expression, ResolvedAgainstTheRecords) {
    Repo_Fixture fx(Repo_Role::CLIENT);
    Kiv_Project_Db db;
    Kiv_Project *p = fx.add_project(&db, "Game");
    Repo_Fixture::add_branch(p, "dev");
    for (int i = 0; i < 12; ++i) shelve_cl(p, kiv_project_get_branch_by_id(p, 1));
    p->cl_db.head_cl_id = 12;
    Kiv_Branch *dev = kiv_project_get_branch_by_id(p, 1);
    dev->info.head_cl_id = 12;
    dev->info.stable_head_cl_id = 10;
    kiv_project_add_tag(p, 4, "Release");
    kiv_project_add_tag(p, 9, "7");  // from an old file: also an id

    // A shelf id packs the revision above the lower 32 bits, so "stable:2" is revision 2 of
    // changelist 10. "*1" takes the newest id up to the head 12 that ends in 1, which is 11.
    EXPECT_EQ(kiv_string_to_shelf_id(p, *dev, 3, "stable:2", true), (2ull << 32) | 10);
    EXPECT_EQ(kiv_string_to_shelf_id(p, *dev, 3, "*1", true), 11u);
    EXPECT_EQ(kiv_string_to_shelf_id(nullptr, *dev, 3, "head", false), 12u);

    struct Case {
        const char *what;
        u32 ws_project, ws_branch, current;
        std::string_view text;
        // When false, a null project is passed and the workspace's own ids have to lead to one.
        bool give_project;
        u32 want;
    };
    const Case cases[] = {
        {"head of the workspace's branch", 1, 1, 3, "head", false, 12},
        {"current", 1, 1, 3, "current", false, 3},
        {"revision dropped", 1, 1, 3, "5:2", false, 5},
        {"a tag in any case", 1, 1, 3, "RELEASE", false, 4},
        {"an id before a tag of the same text", 1, 1, 3, "7", false, 7},
        {"beyond the index", 1, 1, 3, "13", false, 0},
        {"no workspace branch and no project", 1, 0, 3, "head", false, 0},
        {"no workspace branch and no project, tag", 1, 0, 3, "release", false, 0},
        {"given project without a workspace: no head", 0, 0, 3, "head", true, 0},
        {"given project without a workspace: ids", 0, 0, 3, "12", true, 12},
        {"given project without a workspace: tags", 0, 0, 3, "release", true, 4},
        {"given project without a workspace: current", 0, 0, 3, "current", true, 0},
        {"given project is the workspace's", 1, 1, 3, "stable", true, 10},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kiv_cl_id_from_string(&db.projects, c.ws_project, c.ws_branch, c.current, c.text,
                                        c.give_project ? p : nullptr),
                  c.want)
            << c.what;
    EXPECT_EQ(kiv_cl_state_tprint(*kiv_project_get_cl(p, 1)), "Shelved");
    EXPECT_EQ(kiv_shelf_id_tprint(Kiv_Shelf_Id{1234, 2}), "[cl:1.234#2]");
}
