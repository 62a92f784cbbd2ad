// The History panel's paging along the commit chain and the branch graph's
// lanes as a function of the shown entries and the branches.
#include "gui/views/Kiv_Gui_History_Graph.h"
#include "gui/views/Kiv_Gui_History_Panel.h"

#include "views_fixture.h"

namespace {

// One commit: its branch and the previous commit on that branch (0: the branch's first).
struct Commit {
    u32 branch_id;
    u32 prev_on_branch;
};
struct Branch_Def {
    u32 head, root, merged_to;
};

struct Lane_Case {
    const char *name;
    std::vector<Branch_Def> branches;  // ids from 1
    std::vector<Commit> commits;       // ids from 1, oldest first
    u32 newest, oldest;                // the shown window, newest first
    std::vector<u32> lane_branches;
    std::vector<Kiv_History_Lane> lanes;
};

TEST(History_Graph_Lanes, LanesOfHistories) {
    const Lane_Case cases[] = {
        {"linear", {{3, 0, 0}}, {{1, 0}, {1, 1}, {1, 2}}, 3, 1, {1}, {{0, 2, 1, 3, true}}},
        // Branch 2 from changelist 3 with one commit (4), the trunk going on at 5.
        {"a branch",
         {{5, 0, 0}, {4, 3, 0}},
         {{1, 0}, {1, 1}, {1, 2}, {2, 0}, {1, 3}},
         5,
         1,
         {1, 2},
         {{0, 4, 1, 5, true}, {1, 2, 3, 0, true}}},
        // Branch 2 from 2 (commits 3, 4), merged back into the trunk at 6:
        // its line starts one row below 6 and stops at its first commit.
        {"a merge back",
         {{6, 0, 0}, {4, 2, 6}},
         {{1, 0}, {1, 1}, {2, 0}, {2, 3}, {1, 2}, {1, 5}},
         6,
         1,
         {1, 2},
         {{0, 5, 1, 6, true}, {1, 4, 2, 3, true}}},
        {"two parallel branches",
         {{1, 0, 0}, {4, 1, 0}, {5, 1, 0}},
         {{1, 0}, {2, 0}, {3, 0}, {2, 2}, {3, 3}},
         5,
         1,
         {1, 2, 3},
         {{4, 4, 1, 0, true}, {1, 4, 1, 3, true}, {0, 4, 1, 3, true}}},
        // Branch 2 from changelist 2, far below the shown window 12..9; branch
        // 3 ended below it and gets no lane.
        {"a branch from an old changelist",
         {{10, 0, 0}, {12, 2, 0}, {3, 1, 0}},
         {{1, 0}, {1, 1}, {3, 0}, {1, 2}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 8}, {1, 9}, {2, 0}, {2, 11}},
         12,
         9,
         {1, 2},
         {{2, -1, 8, 2, false}, {0, -1, 2, 2, true}}},
    };
    for (const Lane_Case &k : cases) {
        Array<Kiv_Branch> branches;
        for (size_t i = 0; i < k.branches.size(); i++) {
            Kiv_Branch b;
            b.data.id = (u32)i + 1;
            b.data.root_cl_id = k.branches[i].root;
            b.info.head_cl_id = k.branches[i].head;
            b.info.merged_to_cl_id = k.branches[i].merged_to;
            branches.push_back(b);
        }
        Array<Kiv_Changelist_Entry> entries(k.commits.size());
        for (size_t i = 0; i < k.commits.size(); i++) {
            entries[i].cl_id = (u32)i + 1;
            entries[i].branch_id = k.commits[i].branch_id;
            entries[i].prev_committed_cl_id = k.commits[i].prev_on_branch;
        }
        Array<const Kiv_Changelist_Entry *> rows;
        for (u32 id = k.newest; id >= k.oldest; id--) rows.push_back(&entries[id - 1]);
        Kiv_History_Lanes lanes;
        kiv_history_build_lanes(branches, rows, &lanes);
        EXPECT_EQ(std::vector<u32>(lanes.branch_ids.begin(), lanes.branch_ids.end()), k.lane_branches) << k.name;
        ASSERT_EQ(lanes.lanes.size(), k.lanes.size()) << k.name;
        for (size_t j = 0; j < k.lanes.size(); j++) {
            const Kiv_History_Lane &got = lanes.lanes[j], &want = k.lanes[j];
            EXPECT_EQ(got, want) << k.name << " lane " << j << ": got {" << got.first_row << ", " << got.end_row << ", "
                                 << got.end_cl_id << ", " << got.num_rows << ", " << got.ended << "}";
            EXPECT_EQ(lanes.lane_by_branch[k.lane_branches[j]], (s64)j) << k.name;
        }
    }
}

TEST(History_Graph_Lanes, TheLayoutIsKeptUntilTheShownWindowOrTheBranchesChange) {
    Array<Kiv_Branch> branches(1);
    branches[0].data.id = 1;
    branches[0].info.head_cl_id = 2;
    Array<Kiv_Changelist_Entry> entries(2);
    entries[0].cl_id = 1;
    entries[0].branch_id = 1;
    entries[1].cl_id = 2;
    entries[1].branch_id = 1;
    entries[1].prev_committed_cl_id = 1;
    Array<const Kiv_Changelist_Entry *> rows = {&entries[1], &entries[0]};
    Kiv_History_Lanes lanes;
    Kiv_History_Lane_Key key{7, 1, 2, 2, 1};
    EXPECT_TRUE(kiv_history_lanes_refresh(&lanes, key, branches, rows));
    EXPECT_FALSE(kiv_history_lanes_refresh(&lanes, key, branches, rows));
    for (Kiv_History_Lane_Key other : {Kiv_History_Lane_Key{8, 1, 2, 2, 1}, Kiv_History_Lane_Key{8, 2, 2, 2, 1},
                                       Kiv_History_Lane_Key{8, 2, 3, 2, 1}, Kiv_History_Lane_Key{8, 2, 3, 2, 2}})
        EXPECT_TRUE(kiv_history_lanes_refresh(&lanes, other, branches, rows));
    EXPECT_FALSE(kiv_history_lanes_refresh(&lanes, key, branches, {}));
    EXPECT_TRUE(lanes.lanes.empty());
    EXPECT_TRUE(lanes.branch_ids.empty());
}

TEST(History_Panel, PagingKeepsTheViewFullAtEitherEnd) {
    struct Case {
        f32 height, scroll;
        s64 total, first, visible;
    };
    const f32 rh = 50;
    const Case cases[] = {
        {400, 0, 1, 0, 10},  // one commit in a tall window: no card above it
        {400, 0, 10000, 0, 10},
        {400, 120, 10000, 1, 10},        // one card above the view is built too
        {400, 49, 10000, 0, 10},         // less than a card: the same window
        {400, 500000, 10000, 9990, 10},  // the bottom: clamped to total - visible
        {400, 600000, 10000, 9990, 10},
        {400, 400, 5, 0, 10},
    };
    for (const Case &k : cases) {
        Kiv_History_Page p = kiv_history_page(k.height, rh, k.scroll, k.total);
        EXPECT_EQ(p.first, k.first) << k.scroll;
        EXPECT_EQ(p.visible, k.visible) << k.scroll;
    }
}

TEST(History_Panel, RowsFollowTheProjectChainAcrossBranchesFromTheFirstShown) {
    Views_Fixture f;
    f.add_committed_cl(1, 1, 0, 0, "one");
    f.add_committed_cl(2, 1, 1, 1, "two");
    f.add_committed_cl(3, 2, 0, 2, "three");
    f.add_committed_cl(4, 1, 2, 3, "four");
    EXPECT_EQ(kiv_history_total(f.project()), 4);
    Array<const Kiv_Changelist_Entry *> rows;
    kiv_history_collect_rows(f.project(), 1, 2, &rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->cl_id, 3u);
    EXPECT_EQ(rows[1]->cl_id, 2u);
    kiv_history_collect_rows(f.project(), 3, 5, &rows);
    ASSERT_EQ(rows.size(), 1u);  // the chain ends
    EXPECT_EQ(rows[0]->cl_id, 1u);
}

TEST(History_Panel, FlagLinksOpenOnlyWebLinksAndExistingFolders) {
    // Neither reaches the desktop: a missing folder and another scheme are refused first.
    EXPECT_FALSE(kiv_history_open_flag_link("ftp://example.com/build"));
    EXPECT_FALSE(kiv_history_open_flag_link("/no/such/folder/at/all"));
    EXPECT_FALSE(kiv_history_open_flag_link("javascript:alert(1)"));
}

}  // namespace
