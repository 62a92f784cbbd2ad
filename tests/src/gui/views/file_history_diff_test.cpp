// One asset's revisions as the file history window and the file menu's Diff
// submenu list them: names, the local item, "no differences", the split
// after ten items into "Older", and the Ctrl+D mark.
#include "gui/views/Kiv_Gui_File_Diff_Submenu.h"
#include "gui/views/Kiv_Gui_File_History_Window.h"
#include "repo/Kiv_Changelist_Db.h"

#include "Kiv_Gui_Harness.h"
#include "views_gui_fixture.h"

namespace {

// The name is what follows the last separator, and a backslash counts as one. A slash at the very
// end belongs to the name instead of splitting it, so "a/b/" gives "b/" and not an empty string.
TEST(File_History, NameOfAPath) {
    struct Case {
        const char *path, *name;
    } cases[] = {
        {"art/tex.png", "tex.png"}, {"a.txt", "a.txt"}, {"dir/", "dir/"}, {"a/b/", "b/"}, {"a\\b.txt", "b.txt"}};
    for (const Case &c : cases) EXPECT_EQ(kiv_file_history_name(c.path), c.name) << c.path;
}

// The local item is compared with a revision by size and checksum together. A null file counts as
// empty content, so it matches the revision of size 0 and checksum 0 and no longer matches the one
// of size 5.
TEST(File_History, LocalItemSaysWhenThereIsNoDifference) {
    Kiv_Asset_Revision r{3, 1, 5, 77, Kiv_Asset_Change_Type::MOD, Kiv_Content_Type::TEXT};
    Kiv_Workspace_File same, other;
    same.fs_data.size = 5;
    same.fs_data.checksum = 77;
    other.fs_data.size = 5;
    // The size still agrees with the revision here, so the checksum alone has to remove the
    // suffix.
    other.fs_data.checksum = 78;
    Kiv_Asset_Revision empty{3, 1, 0, 0, Kiv_Asset_Change_Type::MOD, Kiv_Content_Type::TEXT};
    EXPECT_EQ(kiv_file_history_local_label_talloc(&same, r), "Local (no differences)");
    EXPECT_EQ(kiv_file_history_local_label_talloc(&other, r), "Local");
    EXPECT_EQ(kiv_file_history_local_label_talloc(nullptr, r), "Local");
    EXPECT_EQ(kiv_file_history_local_label_talloc(nullptr, empty),
              "Local (no differences)");  // no file, empty revision
}

// Twelve revisions; revisions 4 and 9 hold the same content.
Kiv_Asset twelve() {
    Kiv_Asset a;
    a.id = 1;
    // Size and checksum both equal the revision number, except that revision 9 takes checksum 4.
    // Revisions 4 and 9 thus agree in checksum and differ in size, 4 against 9.
    for (u32 i = 1; i <= 12; i++)
        a.revisions.push_back(
            {i * 10, 1, (s64)i, i == 9 ? 4u : (u64)i, Kiv_Asset_Change_Type::MOD, Kiv_Content_Type::TEXT});
    return a;
}

TEST(File_History, DiffItemsNewestFirstWithTheOlderOnesApart) {
    Kiv_Asset a = twelve();
    // Index 3 counts from zero, so the selected revision is #4; it is what the other items are
    // compared with for "no differences".
    Array<Kiv_File_History_Diff_Item> items = kiv_file_history_diff_items(a, a.revisions[3]);
    ASSERT_EQ(items.size(), 12u);
    EXPECT_EQ(items[0].label, "#12 (cl 120)");
    EXPECT_EQ(items[3].label, "#9 (cl 90)");                  // the same checksum, but not the same size
    EXPECT_EQ(items[8].label, "#4 (cl 40, no differences)");  // the selected one
    // The split goes by position in the newest-first list, not by revision number: indexes 0 to 9
    // stay in the main part, 10 and 11 (#2 and #1) go under older.
    for (size_t i = 0; i < items.size(); i++) EXPECT_EQ(items[i].older, i >= 10) << i;
    EXPECT_EQ(items[10].label, "#2 (cl 20)");
    EXPECT_EQ(items[11].label, "#1 (cl 10)");
}

// Two files start from one commit, changelist 1. Afterwards mod.txt gets new content while
// plain.txt is written with the committed bytes, which gives the tests a modified and an
// unmodified file with a single revision each.
struct Diff_Menu : Views {
    u32 mod = 0, plain = 0;
    void SetUp() override {
        Views::SetUp();
        mod = track("mod.txt");
        plain = track("plain.txt");
        commit(1, {{mod, text_bytes("m\n")}, {plain, text_bytes("p\n")}});
        put("mod.txt", "m changed\n");
        put("plain.txt", "p\n");
        // Has to follow the writes, because the menus are built from what the workspace knows
        // about its files.
        ASSERT_TRUE(reconcile());
    }
    // Starts at 2 because the commit in SetUp made revision 1, so count is the total afterwards.
    // The number i serves as changelist id, size and checksum at once. The asset must already be
    // in the branch, and no changelists are created for the new ids.
    void revisions(u32 asset_id, s64 count) {
        Kiv_Asset *a = kiv_asset_db_get(&branch->asset_db, asset_id);
        for (s64 i = 2; i <= count; i++)
            a->revisions.push_back({(u32)i, 1, (s64)i, (u64)i, Kiv_Asset_Change_Type::MOD, Kiv_Content_Type::TEXT});
    }
    // Folds label, mark and group into one string per item, so a single comparison also checks the
    // order and that no other item carries the mark.
    std::vector<std::string> labels(const Kiv_File_Diff_Menu &m) {
        std::vector<std::string> out;
        for (const Kiv_File_Diff_Item &i : m.revisions)
            out.push_back(i.label + (i.shortcut ? " [Ctrl+D]" : "") + (i.older ? " [older]" : ""));
        return out;
    }
};

TEST_F(Diff_Menu, OfferedForAModifiedFileOrMoreThanOneRevision) {
    EXPECT_TRUE(kiv_file_diff_menu(c, *file("mod.txt")).offered);
    EXPECT_FALSE(kiv_file_diff_menu(c, *file("plain.txt")).offered);
    Kiv_File_Diff_Menu m = kiv_file_diff_menu(c, *file("mod.txt"));
    EXPECT_EQ(labels(m), (std::vector<std::string>{"#1 (cl 1) [Ctrl+D]"}));
    EXPECT_EQ(m.revisions[0].a, (Kiv_Shelf_Id{1, 1}));
    EXPECT_EQ(m.revisions[0].b, (Kiv_Shelf_Id{}));  // against the local file
    // A second revision offers the submenu; the local content equals revision 1, and the item says so.
    revisions(plain, 2);
    // The added revision 2 has size 2, the length of "p\n", so its checksum is what keeps "no
    // differences" off it.
    EXPECT_EQ(labels(kiv_file_diff_menu(c, *file("plain.txt"))),
              (std::vector<std::string>{"#2 (cl 2)", "#1 (cl 1, no differences) [Ctrl+D]"}));
}

TEST_F(Diff_Menu, TwelveRevisionsPutTwoUnderOlderAndMarkTheWorkspacesOwn) {
    revisions(mod, 12);
    // The mark follows the workspace's changelist and not the newest revision: with 12 items
    // newest first, #5 sits at index 12 - 5 = 7.
    c->workspace->current_cl_id = 5;
    std::vector<std::string> got = labels(kiv_file_diff_menu(c, *file("mod.txt")));
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(got[0], "#12 (cl 12)");
    EXPECT_EQ(got[7], "#5 (cl 5) [Ctrl+D]");
    EXPECT_EQ(got[9], "#3 (cl 3)");
    EXPECT_EQ(got[10], "#2 (cl 2) [older]");
    EXPECT_EQ(got[11], "#1 (cl 1) [older]");
}

TEST_F(Diff_Menu, InHistoryTheMarkIsOnTheRevisionBeforeTheRows) {
    revisions(mod, 4);
    // Changelist 1 exists from SetUp, but revisions() merely wrote the ids 2 to 4 into the asset.
    for (u32 id = 2; id <= 4; id++) chunk_commit_cl(project, id, {});
    // Stands in for hovering the row of changelist 3: the history flag, the id pair and the file's
    // own ui_cl_id must describe the same row.
    ui()->hovered_ws_file_is_history = true;
    ui()->hovered_ws_file_shelf_id = {3, 1};
    file("mod.txt")->transient_data.ui_cl_id = 3;
    Kiv_File_Diff_Menu m = kiv_file_diff_menu(c, *file("mod.txt"));
    ASSERT_TRUE(m.offered);
    // Row 3 is now the side compared with, so #3 has no differences and Ctrl+D moves to #2, the
    // step that led to it.
    EXPECT_EQ(labels(m),
              (std::vector<std::string>{"#4 (cl 4)", "#3 (cl 3, no differences)", "#2 (cl 2) [Ctrl+D]", "#1 (cl 1)"}));
    ASSERT_TRUE(m.has_local);
    EXPECT_EQ(m.local.label, "Local");
    EXPECT_EQ(m.local.a, (Kiv_Shelf_Id{3, 1}));
    EXPECT_EQ(m.revisions[0].b, (Kiv_Shelf_Id{3, 1}));  // against the row's version
}

// A shelf's items name its changelist and revision, newest first.
TEST_F(Diff_Menu, ShelfItemsNameTheChangelistAndItsRevision) {
    Kiv_Changelist_Entry entry{};
    entry.cl_id = 5;
    entry.branch_id = 1;
    ASSERT_TRUE(kiv_project_add_cl_entry(project, entry));
    Kiv_Changelist shelved;
    shelved.id = 5;
    shelved.branch_id = 1;
    shelved.state = Kiv_Changelist_State::SHELVED;
    shelved.num_revisions = 2;
    const Kiv_Workspace_File &local = *file("mod.txt");
    // Revision 1 gets size 1 and checksum 1, which cannot match the local file, so the suffix may
    // appear on revision 2 alone.
    for (u32 r = 1; r <= 2; r++) {
        Kiv_Changelist_Revision rev;
        rev.revision = r;
        Kiv_Asset_Change change{};
        change.asset_id = mod;
        change.size = r == 2 ? local.fs_data.size : 1;  // the second holds the local bytes
        change.checksum = r == 2 ? local.fs_data.checksum : 1;
        rev.changes.push_back(change);
        shelved.revisions.push_back(std::move(rev));
    }
    ASSERT_NE(kiv_project_add_cl(project, std::move(shelved)), nullptr);
    ui()->hovered_ws_file_shelf_id = {5, 2};
    Kiv_File_Diff_Menu m = kiv_file_diff_menu(c, *file("mod.txt"));
    std::vector<std::string> got;
    for (const Kiv_File_Diff_Item &i : m.shelf_items) got.push_back(i.label);
    EXPECT_EQ(got, (std::vector<std::string>{"Shelf 5#2 (no differences)", "Shelf 5#1"}));
    ASSERT_EQ(m.shelf_items.size(), 2u);
    EXPECT_EQ(m.shelf_items[1].a, (Kiv_Shelf_Id{5, 1}));
}

TEST_F(Diff_Menu, AllSelectedWithChangesNeedsMoreThanTheHoveredFile) {
    select({"mod.txt"});
    EXPECT_FALSE(kiv_file_diff_menu(c, *file("mod.txt")).all_selected);
    select({"mod.txt", "plain.txt"});
    EXPECT_TRUE(kiv_file_diff_menu(c, *file("mod.txt")).all_selected);
    // A second revision gets plain.txt its submenu, so the false below is about all_selected and
    // not about a menu that isn't offered.
    revisions(plain, 2);
    EXPECT_FALSE(kiv_file_diff_menu(c, *file("plain.txt")).all_selected);  // the hovered file is not modified
    // Works from the selection, whichever file is hovered. Of the two selected files one is
    // modified, and a single DIFF request results.
    kiv_file_diff_all_selected(c);
    ASSERT_EQ(queued(), (std::vector<Kiv_Queued_Request_Type>{Kiv_Queued_Request_Type::DIFF}));
}

}  // namespace
