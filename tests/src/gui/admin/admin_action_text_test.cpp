// The admin log's texts over a small fixture log: the summary of every kind
// of action with today's names, and the full text with the values changed
// since the earlier state of the same object.
#include <gtest/gtest.h>

#include "gui/admin/Kiv_Gui_Admin_Action_Text.h"
#include "repo/Kiv_Project.h"
#include "users/Kiv_User_Db.h"

#include "admin_fixture.h"

namespace {

// Sets only the kind and the acting user, by default ada (1). Everything else keeps its default,
// so the time stays zero, and the row label texts below count on that.
Kiv_Admin_Action action(Kiv_Admin_Action_Type type, u32 user_id = 1) {
    Kiv_Admin_Action a;
    a.type = type;
    a.user_id = user_id;
    return a;
}
// The parameters take stable before visible, while the texts print them the other way round:
// flag(1, "Build", "linux", true, false) reads "Always Visible: false, Affects Stable: true".
Kiv_Build_Flag flag(u8 id, const char *name, const char *icon, bool stable, bool visible) {
    Kiv_Build_Flag f;
    f.id = id;
    f.name = name;
    f.icon = icon;
    f.affects_stable = stable;
    f.always_visible = visible;
    return f;
}

// ada (1) and bob (2) exist with the bot "ci"; project 1 is now called
// "game" with branch 1 "main"; project 5 is unknown to the client.
struct Admin_Text : ::testing::Test {
    Kiv_User_Db users;
    Kiv_Project_Db projects;
    Array<Kiv_Admin_Action> log;

    void SetUp() override {
        // The order of these two calls fixes the ids: add_user numbers by the size of the list, so
        // ada gets 1 and bob 2, the ids used all over the log.
        add_user(&users, Kiv_User_Role::ADMIN, "ada@example.com", "ada");
        add_user(&users, Kiv_User_Role::NORMAL, "bob@example.com", "");
        set_bot(&users, Kiv_User_Role::BOT, "ci");
        Kiv_Project game;
        game.data.id = 1;
        game.data.name = "game";
        Kiv_Branch main;
        main.data.id = 1;
        main.data.name = "main";
        game.branch_db.branches.push_back(main);
        // The project is moved into the list, so the local game must not be read after this line.
        projects.projects.push_back(std::move(game));

        // The variable a is reused for the whole log. Each new action() replaces it completely, so
        // no data of one entry leaks into the next. The tests address entries by the index noted
        // behind each push, so a new entry belongs at the end.
        Kiv_Admin_Action a = action(Kiv_Admin_Action_Type::USER_ADD);
        // The username "bobby" is what the log recorded then; the user list has an empty one
        // today. Summaries must show the second, the diff of entry 1 the first.
        a.data.user_add = {2, Kiv_User_Role::NORMAL, "bob@example.com", "bobby", 0};
        log.push_back(a);  // 0
        a = action(Kiv_Admin_Action_Type::USER_EDIT);
        a.data.user_edit = {2, Kiv_User_Role::MANAGER, "bob@example.com", "", 0};
        log.push_back(a);  // 1
        a = action(Kiv_Admin_Action_Type::PROJECT_ADD);
        // No state is set here, so the default counts. The diff of entry 3 shows it as "State:
        // Active -> Inactive".
        a.data.project_add.id = 1;
        a.data.project_add.name = "art";
        a.data.project_add.build_flags = {flag(1, "Build", "linux", true, false), flag(2, "", "windows", false, true)};
        log.push_back(a);  // 2
        a = action(Kiv_Admin_Action_Type::PROJECT_EDIT);
        a.data.project_edit.id = 1;
        a.data.project_edit.name = "game";
        a.data.project_edit.state = Kiv_Project_State::INACTIVE;
        // Set against entry 2, flag 1 is the same, flag 2 has gained the name "Win" and flag 3 is
        // new, which gives one diff line of each sort.
        a.data.project_edit.build_flags = {flag(1, "Build", "linux", true, false),
                                           flag(2, "Win", "windows", false, true), flag(3, "Test", "", false, false)};
        log.push_back(a);  // 3
        a = action(Kiv_Admin_Action_Type::BRANCH_ADD, KIV_BOT_USER_ID);
        a.data.branch_add.project_id = 1;
        a.data.branch_add.branch_data = {1, 0, "trunk", 0, 0, Kiv_Branch_State::ACTIVE, 0xFF00FF00};
        log.push_back(a);  // 4
        a = action(Kiv_Admin_Action_Type::BRANCH_EDIT, 0);
        a.data.branch_edit.project_id = 1;
        // The owner 42 is not in the user list and so prints as "[user:42]". The colour 0x80112233
        // prints its lowest byte first, as #33221180.
        a.data.branch_edit.branch_data = {1, 42, "main", 0, 1234567, Kiv_Branch_State::INACTIVE, 0x80112233};
        log.push_back(a);  // 5
        a = action(Kiv_Admin_Action_Type::TAG_ADD, 42);
        // The last number is the changelist the tag pointed to before: the full text says it was
        // moved from 1.234 to 1.240.
        a.data.tag_add = {5, "v1", 1240, 1234};
        log.push_back(a);  // 6
        a = action(Kiv_Admin_Action_Type::TAG_ADD);
        // This is the same tag name as in entry 6 but in project 1, so the lookup for the removal
        // in entry 8 has to compare the project as well as the name.
        a.data.tag_add = {1, "v1", 7, 0};
        log.push_back(a);  // 7
        a = action(Kiv_Admin_Action_Type::TAG_REMOVE);
        a.data.tag_remove = {1, "v1"};
        log.push_back(a);  // 8
        a = action(Kiv_Admin_Action_Type::USER_RESET_PASSWORD);
        // No user has the id 7, so the summary has an empty name and two spaces before "[7]".
        a.data.user_reset_password = 7;
        log.push_back(a);  // 9
        a = action(Kiv_Admin_Action_Type::WHITELIST_REMOVE);
        // No address is filled in, and the summary reads the empty one as "all entries".
        log.push_back(a);  // 10
        a = action(Kiv_Admin_Action_Type::BLACKLIST_ADD);
        a.data.blacklist_add.ip = "10.0.0.*";
        log.push_back(a);  // 11
        a = action(Kiv_Admin_Action_Type::CL_EDITED);
        a.data.cl_edited = {5, 1234};
        log.push_back(a);  // 12
    }
    std::string summary(s64 i) { return std::string(kiv_gui_admin_action_summary_tprint(&users, &projects, log[i])); }
    // Goes the whole way from an index to the text: it looks up the earlier entry to compare with,
    // turns the answer -1 into a null pointer, which means no diff, and collects the text in a
    // fresh string.
    std::string full(s64 i) {
        s64 compare = kiv_gui_admin_action_compare_index(log, i);
        std::string text;
        kiv_gui_write_admin_action_full_log(&users, log[i], compare >= 0 ? &log[compare] : nullptr, &text);
        return text;
    }
};

// The expected texts stand in the order of the log. For example entry 2 recorded the project name
// "art" and entry 4 the branch name "trunk", but the summaries say "game" and "main". Only the
// project unknown to the client falls back to "[proj:5]".
TEST_F(Admin_Text, SummariesNameWhatTheActionNamesByTodaysNames) {
    const char *expected[] = {
        "User Added: bob@example.com [2]",  // bob's username is empty today: his e-mail names him
        "User Edited: bob@example.com [2]",
        "Project Added: game [1]",  // renamed since
        "Project Edited: game [1]",
        "Branch Added: main [1] (Project game [1])",
        "Branch Edited: main [1] (Project game [1])",
        "Tag Added: v1 to 1.240 (Project [proj:5] [5])",
        "Tag Added: v1 to 7 (Project game [1])",
        "Tag Removed: v1 (Project game [1])",
        "User Password Reset:  [7]",
        "Removed from whitelist: all entries",
        "Added to blacklist: 10.0.0.*",
        "Edited changelist: 1.234 (Project [proj:5] [5])",
    };
    // The loop is bounded by the log and not by the array, so each entry pushed in SetUp needs its
    // line in expected too.
    for (s64 i = 0; i < (s64)log.size(); i++) EXPECT_EQ(summary(i), expected[i]) << i;
}

// A label is the time, the acting user and the summary, parted by spaces. The user's name follows
// the same fallback as in summaries: username, then e-mail, then a bracketed id.
TEST_F(Admin_Text, ARowLabelNamesTheActingUser) {
    struct Case {
        u32 user_id;
        const char *label;
    } cases[] = {{1, " ada Added to blacklist: 10.0.0.*"},
                 {KIV_BOT_USER_ID, " ci Added to blacklist: 10.0.0.*"},
                 {2, " bob@example.com Added to blacklist: 10.0.0.*"},
                 {0, " [user:unkown] Added to blacklist: 10.0.0.*"},
                 {42, " [user:42] Added to blacklist: 10.0.0.*"}};
    for (const Case &c : cases) {
        Kiv_Admin_Action a = log[11];
        a.user_id = c.user_id;
        // A zero time gives an empty time text, so the label begins with a space.
        EXPECT_EQ(kiv_gui_admin_action_label_tprint(&users, &projects, a), c.label);
    }
    Kiv_Admin_Action unknown = log[11];
    // The value 20 stands for a kind without a text. Its summary is empty, but the user and the
    // space after the name remain.
    unknown.type = (Kiv_Admin_Action_Type)20;
    EXPECT_EQ(kiv_gui_admin_action_label_tprint(&users, &projects, unknown), " ada ");
}

// An edit looks back for an add or edit of the same object, and a removed tag for its adding.
// Entry 8 finds 7 and not 6, since both name "v1" but only 7 is in project 1. Entries that add
// something, such as 0 and 6, get -1.
TEST_F(Admin_Text, AnEditIsComparedWithTheLatestEarlierStateOfTheSameObject) {
    struct Case {
        s64 index, compare;
    } cases[] = {{1, 0}, {3, 2}, {5, 4}, {8, 7}, {0, -1}, {6, -1}, {12, -1}};
    for (const Case &c : cases) EXPECT_EQ(kiv_gui_admin_action_compare_index(log, c.index), c.compare) << c.index;
    // The tag of another project is not the same tag.
    log[7].data.tag_add.project_id = 5;
    // With entry 7 moved to project 5, no earlier "v1" of project 1 is left, and the removal has
    // nothing to compare with.
    EXPECT_EQ(kiv_gui_admin_action_compare_index(log, 8), -1);
}

TEST_F(Admin_Text, FullTextsWithTheirDiffs) {
    // User diffs join the two values with "=>", project and branch diffs with "->". The comparison
    // is exact, down to the space after an empty value.
    EXPECT_EQ(full(1),
              "User Data\nId: 2\nEmail: bob@example.com\nUsername: \nRole: Manager\n"
              "\n---- Diff ----\n\n"
              "Username: bobby => \nRole: Normal => Manager\n");
    // Once the flags differ, the diff lists all of them, the unchanged flag 1 included. Flag 3 has
    // no earlier partner and gets "N/A" on the left.
    EXPECT_EQ(full(3),
              "Project Data\nId: 1\nName: game\nState: Inactive\nUser Flags: 3\n"
              "  Icon: linux, Name: Build, Always Visible: false, Affects Stable: true\n"
              "  Icon: windows, Name: Win, Always Visible: true, Affects Stable: false\n"
              "  Icon: , Name: Test, Always Visible: false, Affects Stable: false\n"
              "\n---- Diff ----\n\n"
              "Name: art -> game\nState: Active -> Inactive\nUser Flags: 2 -> 3\n"
              "  Icon: linux, Name: Build, Always Visible: false, Affects Stable: true -> "
              "Icon: linux, Name: Build, Always Visible: false, Affects Stable: true\n"
              "  Icon: windows, Name: , Always Visible: true, Affects Stable: false -> "
              "Icon: windows, Name: Win, Always Visible: true, Affects Stable: false\n"
              "  N/A -> Icon: , Name: Test, Always Visible: false, Affects Stable: false\n");
    EXPECT_EQ(full(4),
              "Branch Data\nId: 1\nOwner: [user:unkown]\nName: trunk\nRoot: None\nColor: #00ff00ff\nState: Active\n");
    EXPECT_EQ(full(5),
              "Branch Data\nId: 1\nOwner: [user:42]\nName: main\nRoot: 1234567\nColor: #33221180\nState: Inactive\n"
              "\n---- Diff ----\n\n"
              "Owner: [user:unkown] -> [user:42]\nName: trunk -> main\nColor: #00ff00ff -> #33221180\n"
              "State: Active -> Inactive\n");
    EXPECT_EQ(full(6), "Added Tag\nProject: 5\nChangelist: 1.240\nTag Name: v1\n\nWas moved from changelist 1.234\n");
    // The action itself holds only the project and the tag name. The changelist 7 comes from entry
    // 7, found by the compare lookup.
    EXPECT_EQ(full(8), "Removed Tag\nProject: 1\nTag Name: v1\n\nWas removed from changelist 7\n");
    EXPECT_EQ(full(9), "No extra information");
    // For these kinds the writer adds nothing at all, unlike the password reset, which gets a
    // sentence of its own.
    for (s64 i : {10, 11, 12}) EXPECT_EQ(full(i), "") << i;
}

TEST_F(Admin_Text, AnEditThatChangesNothingShownStillHasItsDiffHeader) {
    Kiv_Admin_Action same = log[1];
    // The permissions are stored but not printed, so this edit differs from entry 1 without a
    // visible change.
    same.data.user_edit.permissions = 8;
    log.push_back(same);
    EXPECT_EQ(full((s64)log.size() - 1),
              "User Data\nId: 2\nEmail: bob@example.com\nUsername: \nRole: Manager\n\n---- Diff ----\n\n");
    // Without an earlier state of the user there is no diff at all.
    log.erase(log.begin(), log.begin() + 2);
    EXPECT_EQ(full((s64)log.size() - 1), "User Data\nId: 2\nEmail: bob@example.com\nUsername: \nRole: Manager\n");
}

// The lowest byte is red and is printed first, the highest is alpha and comes last: 0x01020304
// gives 04, 03, 02, 01.
TEST(Admin_Text_Color, PrintsRedGreenBlueAlpha) {
    EXPECT_EQ(imgui_color_tprint(0xFF00FF00), "#00ff00ff");
    EXPECT_EQ(imgui_color_tprint(0x000000FF), "#ff000000");
    EXPECT_EQ(imgui_color_tprint(0x01020304), "#04030201");
}

}  // namespace
