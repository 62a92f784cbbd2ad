/*
 * Checks how a changelist revision is printed as text and how history is followed through
 * predecessors and merges. The print tests start from Print_Fixture, which has one branch and a
 * few assets, and compare the output with exact text, users being resolved through a callback. The
 * graph tests share Graph_Fixture, whose eight changelists on three branches are created in a
 * fixed order because the ids follow from it. On that graph they look for the closest common
 * changelist and for the set a workspace holds, computed at once or step by step while scrolling
 * down.
 */
#include <gtest/gtest.h>

#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_History.h"
#include "repo/Kiv_Revision.h"

#include "repo_fixture.h"

namespace {

// A small user directory behind a plain function pointer and a data pointer. Users are found by
// position, so they must be stored in id order starting at 1; the bot has its own id and slot. A
// lookup points to this very object, so it is valid only while the object lives and stays where it
// is.
struct Users {
    Array<Kiv_User_Data> users;
    Kiv_User_Data bot;
    static const Kiv_User_Data *find(void *data, u32 id) {
        Users *u = (Users *)data;
        if (id == KIV_BOT_USER_ID) return &u->bot;
        if (id >= 1 && id <= u->users.size()) return &u->users[id - 1];
        return nullptr;
    }
    Kiv_User_Lookup lookup() { return {&find, this}; }
};

Users test_users() {
    Users u;
    u.users.push_back(Kiv_User_Data{1, Kiv_User_Role::NORMAL, "ann@example.com", "ann"});
    u.bot = Kiv_User_Data{KIV_BOT_USER_ID, Kiv_User_Role::BOT, "bot@example.com", "builder"};
    return u;
}

Dideri_Time at(s32 year, s32 month, s32 day, s32 hour, s32 minute, s32 second, s32 ms) {
    Calendar_Time c;
    c.year = year, c.month = month, c.day = day, c.hour = hour, c.minute = minute, c.second = second,
    c.millisecond = ms;
    // false means that the fields are UTC, which lets the tests expect the same digits followed by
    // "Z" whatever the machine's time zone is.
    return from_calendar(c, false);
}

struct Print_Fixture : Repo_Fixture {
    Kiv_Project_Db db;
    Kiv_Project *project;
    Kiv_Branch *main;
    Users users = test_users();

    Print_Fixture() {
        project = add_project(&db, "Game");
        // This pointer stays valid because no further branch is added; adding one could move the
        // others.
        main = add_branch(project, "main");
        // Folders get ids of their own ahead of the files in them, so these two paths use up ids 1
        // to 4. The tests rely on that order.
        for (const char *p : {"art/hero.png", "docs/readme.txt"}) kiv_project_assign_asset_path(project, p);
    }
};

TEST(History_Print, CommittedRevision) {
    Print_Fixture f;
    // art/ 1, art/hero.png 2, docs/ 3, docs/readme.txt 4
    Kiv_Changelist *cl = commit_cl(f.project, f.main, {{1, "Art/"}, {2, "Hero.png"}},
                                   {{2, Kiv_Asset_Change_Type::MOD, 10, 1}, {4, Kiv_Asset_Change_Type::ADD, 5, 2}},
                                   {{1200, Kiv_Merge_Type::CHERRY_PICK}, {1201, Kiv_Merge_Type::FULL}}, 42);
    ASSERT_TRUE(cl);
    cl->committed_revision.comment = "Fix shaders";
    cl->commit_time = at(2024, 5, 1, 13, 45, 7, 123);
    ASSERT_TRUE(kiv_asset_db_update_from_cl(&f.main->asset_db, *cl));

    std::string text = "before\n";
    // Revision 0 asks for the committed revision, printed as 1/1. The text is appended, so
    // "before" survives. The comment is preceded by its length, 11 for "Fix shaders", user 42 is
    // in no list and prints as unknown, and only the cherry-picked merge carries a mark.
    ASSERT_TRUE(kiv_project_print_cl(f.project, f.main, nullptr, {1, 0}, true, f.users.lookup(), &text));
    EXPECT_EQ(text,
              "before\n"
              "Changelist: 1\nRevision: 1/1\nState: Committed\nProject: Game\nBranch: main\nUser: [user:42] (unknown)\n"
              "Time: 2024-05-01T13:45:07.123Z\nComment: 11:Fix shaders\nChanges: 2\n* Art/Hero.png\n+ docs/readme.txt\n"
              "Merges: 1.200 (CP), 1.201\n----");

    // A workspace's own letter case wins for the files it holds; local time
    // has no "Z".
    struct Ws {
        // An empty view means that the workspace does not hold the file. Art/Hero.png then keeps
        // the letter case from the repository.
        static std::string_view path(void *, std::string_view norm) {
            return norm == "docs/readme.txt" ? std::string_view("Docs/ReadMe.txt") : std::string_view();
        }
    };
    Kiv_History_Workspace ws;
    ws.file_path = &Ws::path;
    text.clear();
    ASSERT_TRUE(kiv_project_print_cl(f.project, f.main, &ws, {1, 1}, false, f.users.lookup(), &text));
    EXPECT_NE(text.find("\n* Art/Hero.png\n+ Docs/ReadMe.txt\n"), std::string::npos) << text;
    // The local hour depends on the machine, so only the date is compared, converted in the same
    // way. The milliseconds are checked on their own, with the line break right after them showing
    // that no "Z" was written.
    Calendar_Time local = to_calendar(cl->commit_time, true);
    EXPECT_NE(
        text.find(sprint("Time: %-%-%T", local.year, format_int(local.month, 10, 2), format_int(local.day, 10, 2))),
        std::string::npos);
    EXPECT_NE(text.find(".123\nComment"), std::string::npos) << text;
}

TEST(History_Print, OlderRevisionAndUsers) {
    Print_Fixture f;
    Kiv_Changelist *cl = commit_cl(f.project, f.main, {}, {}, {}, 1);
    ASSERT_TRUE(cl);
    // Pretends that two more revisions followed, without creating them. Only revision 2 is saved
    // below, so it is the one that can be read back, while revision 3 is printed from the
    // changelist in memory.
    cl->num_revisions = 3;
    cl->committed_revision.revision = 3;
    Kiv_Changelist_Revision r2;
    r2.revision = 2;
    r2.owner = KIV_BOT_USER_ID;
    r2.shelve_time = at(2023, 1, 2, 3, 4, 5, 6);
    ASSERT_TRUE(kiv_project_save_cl_revision(f.project, *cl, r2));

    std::string text;
    ASSERT_TRUE(kiv_project_print_cl(f.project, f.main, nullptr, {1, 2}, true, f.users.lookup(), &text));
    // User, time and comment come from the saved revision, the state and the total of 3 from the
    // changelist. An empty comment still prints its length 0, and the Merges line is missing when
    // there are none.
    EXPECT_EQ(text,
              "Changelist: 1\nRevision: 2/3\nState: Committed\nProject: Game\nBranch: main\n"
              "User: builder <bot@example.com>\nTime: 2023-01-02T03:04:05.006Z\nComment: 0:\nChanges: 0\n----");

    text.clear();
    ASSERT_TRUE(kiv_project_print_cl(f.project, f.main, nullptr, {1, 0}, true, f.users.lookup(), &text));
    EXPECT_NE(text.find("Revision: 3/3\n"), std::string::npos);
    EXPECT_NE(text.find("User: ann <ann@example.com>\n"), std::string::npos);

    // For the committed revision the user is taken from the changelist's owner, so changing it
    // here is enough to change the printed line.
    cl->owner = 0;
    text.clear();
    ASSERT_TRUE(kiv_project_print_cl(f.project, f.main, nullptr, {1, 0}, true, f.users.lookup(), &text));
    EXPECT_NE(text.find("User: [user:0] (unknown)\n"), std::string::npos);
}

TEST(History_Print, Failures) {
    Print_Fixture f;
    Kiv_Changelist *shelved = shelve_cl(f.project, f.main);
    ASSERT_TRUE(shelved);
    struct Case {
        Kiv_Shelf_Id shelf;
        const char *error;
    } cases[] = {
        {{1, 0}, "Cannot print [cl:1], couldnt load specific revision"},    // not committed: no revision 0
        {{1, 1}, "Cannot print [cl:1#1], couldnt load specific revision"},  // its file is missing
        {{9, 0}, "Cannot print [cl:9], couldn't find it in project Game"},
    };
    for (const Case &c : cases) {
        Log_Capture log;
        // A failed print must leave the caller's text as it was, without a half-written header.
        std::string text = "kept";
        EXPECT_FALSE(kiv_project_print_cl(f.project, f.main, nullptr, c.shelf, true, f.users.lookup(), &text));
        EXPECT_EQ(text, "kept");
        EXPECT_TRUE(log.contains(c.error)) << log.all();
    }
}

// main (1):    1 - 2 - 5 - 7 (merges 4 fully)
// feature (2): grows from 2: 3 - 4 - 8 (cherry-picks 5)
// empty (3):   grows from 5, no commits
// 6:           shelved on main
struct Graph_Fixture : Repo_Fixture {
    Kiv_Project_Db db;
    Kiv_Project *project;
    Kiv_Branch *main, *feature, *empty;

    // Each commit or shelve takes the next id, so the order of these calls is what makes the graph
    // above come true. Changelist 5 has to exist before "empty" grows from it and before 8 picks
    // it, and 4 before 7 merges it. Moving a call renumbers all that follow and breaks the
    // expected values in the tests.
    Graph_Fixture() {
        project = add_project(&db, "Game");
        // Adding a branch moves the others, so they are looked up by id.
        auto b = [&](u32 id) { return kiv_project_get_branch_by_id(project, id); };
        add_branch(project, "main");
        commit_cl(project, b(1), {}, {});
        commit_cl(project, b(1), {}, {});
        add_branch(project, "feature", 2);
        commit_cl(project, b(2), {}, {});
        commit_cl(project, b(2), {}, {});
        commit_cl(project, b(1), {}, {});
        add_branch(project, "empty", 5);
        shelve_cl(project, b(1));
        commit_cl(project, b(1), {}, {}, {{4, Kiv_Merge_Type::FULL}});
        commit_cl(project, b(2), {}, {}, {{5, Kiv_Merge_Type::CHERRY_PICK}});
        // Taken only now, after the last branch was added, so that the pointers stay good for the
        // tests.
        main = kiv_project_get_branch_by_id(project, 1);
        feature = kiv_project_get_branch_by_id(project, 2);
        empty = kiv_project_get_branch_by_id(project, 3);
    }

    // Ids the workspace holds among 1..8, shown newest first.
    std::string held(u32 current, std::initializer_list<u32> committed = {}) {
        Array<u32> committed_ids(committed);
        Kiv_History_Workspace ws;
        ws.current_cl_id = current;
        ws.committed_cl_ids = committed_ids;
        Array<const Kiv_Changelist_Entry *> rows;
        // Counts down to 1 and stops when id reaches 0, which fits in an unsigned type. Entry n
        // lies at position n - 1.
        for (u32 id = 8; id >= 1; id--) rows.push_back(&project->cl_db.cl_entries[id - 1]);
        Table<u32, bool> table;
        kiv_project_build_merged_table(project, ws, &table, rows);
        std::string out;
        for (u32 id = 1; id <= 8; id++)
            if (table.count(id)) out += sprint("%0 ", id);
        return out;
    }
};

TEST(History_Graph, TheGraphIsAsDrawn) {
    Graph_Fixture g;
    auto e = [&](u32 id) { return g.project->cl_db.cl_entries[id - 1]; };
    EXPECT_EQ(e(5).prev_committed_cl_id, 2u);
    EXPECT_EQ(e(7).prev_committed_cl_id, 5u);
    // The first commit of feature has no predecessor, although the branch grows from 2. That link
    // belongs to the branch and is not stored in the changelist.
    EXPECT_EQ(e(3).prev_committed_cl_id, 0u);
    EXPECT_EQ(e(8).prev_committed_cl_id, 4u);
    EXPECT_EQ(e(6).commit_id, 0u);
    EXPECT_EQ(g.main->info.head_cl_id, 7u);
    EXPECT_EQ(g.feature->info.head_cl_id, 8u);
}

TEST(History_Graph, CommonRoot) {
    Graph_Fixture g;
    // Looks for the newest changelist on the branch's chain that the given one includes. For 7 on
    // feature, 7 merged 4 and 4 lies on the chain 8 - 4 - 3, so the answer is 4. For 4 on main,
    // its own chain is 4 - 3 and main's is 7 - 5 - 2 - 1; they share nothing, and the branch's
    // root is not followed, so the answer is 0.
    struct Case {
        u32 cl_id, branch_id, root;
    } cases[] = {
        {7, 1, 7},             // the head itself
        {2, 1, 2},             // an older changelist of the branch
        {5, 1, 5}, {7, 2, 4},  // main merged 4 from feature
        {8, 1, 5},             // feature cherry-picked 5
        {4, 1, 0},             // feature's history never reaches main's chain
        {5, 3, 5},             // a branch without commits: its root
        {2, 3, 2},             // ... and below its root along the root's predecessors
        {6, 1, 0},             // a shelved changelist has no history but itself
        {7, 9, 0},             // no such branch
        {0, 1, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kiv_project_find_closest_cl_id(g.project, c.cl_id, c.branch_id), c.root)
            << c.cl_id << " on " << c.branch_id;
}

TEST(History_Graph, MergedTable) {
    Graph_Fixture g;
    EXPECT_EQ(g.held(0), "");
    EXPECT_EQ(g.held(5), "1 2 5 ");       // newer ones are not held
    EXPECT_EQ(g.held(2, {5}), "1 2 5 ");  // nor are they after committing 5 from it
    // A full merge brings the merged changelist's history along.
    EXPECT_EQ(g.held(7), "1 2 3 4 5 7 ");
    // A cherry pick brings the changelist alone.
    EXPECT_EQ(g.held(8), "3 4 5 8 ");
}

TEST(History_Graph, HeldChangelistsKeptWhileScrollingDownGiveTheSameAnswers) {
    Graph_Fixture g;
    struct Case {
        u32 current;
        std::vector<u32> committed;
    };
    const Case cases[] = {{5, {}}, {2, {5}}, {7, {}}, {8, {}}, {7, {8}}};
    Kiv_Held_Changelists kept;  // one record through every state: each change starts it afresh
    for (const Case &k : cases) {
        Array<u32> committed(k.committed.begin(), k.committed.end());
        Kiv_History_Workspace ws;
        ws.current_cl_id = k.current;
        ws.committed_cl_ids = committed;
        std::string expected = g.held(k.current, {});
        // held takes a braced list, so only the first committed id can be passed on. A case with
        // two ids would be compared with the wrong answer.
        if (!k.committed.empty()) expected = g.held(k.current, {k.committed[0]});
        // Goes down as a user scrolling would, each step building on what the earlier ones left in
        // kept.
        for (u32 down_to : {8u, 6u, 3u, 1u}) {
            kiv_project_update_held(g.project, ws, down_to, &kept);
            std::string at_and_above;
            for (u32 id = 1; id <= 8; id++) {
                if (!kept.held.count(id)) continue;
                // Only ids from down_to upwards are compared, because the record promises nothing
                // yet about the rows below.
                if (id >= down_to) at_and_above += sprint("%0 ", id);
            }
            // Cuts the full answer to the same range. With "1 2 5 " and down_to 3 only "5 " is
            // left. The leading space in the search keeps an id from matching the end of a longer
            // one, and starts_with covers the first id, which has no space before it.
            std::string wanted;
            for (u32 id = down_to; id <= 8; id++)
                if (expected.find(sprint(" %0 ", id)) != std::string::npos || expected.starts_with(sprint("%0 ", id)))
                    wanted += sprint("%0 ", id);
            EXPECT_EQ(at_and_above, wanted) << "current " << k.current << " down to " << down_to;
        }
    }
}

}  // namespace
