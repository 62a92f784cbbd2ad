// The plain decisions of the administration views: the users form's
// checks, the firewall filter, the hooks' dry run and forced-trigger list,
// build-flag definitions, branch cells, the project combo and the
// integrity window's pending checks.
#include <gtest/gtest.h>

#include "gui/admin/Kiv_Gui_Projects_Model.h"
#include "gui/admin/Kiv_Gui_Server_Config_Model.h"
#include "gui/admin/Kiv_Gui_Server_Firewall_Panel.h"
#include "gui/admin/Kiv_Gui_Server_Integrity_Check_Panel.h"
#include "gui/admin/Kiv_Gui_Users_Model.h"
#include "repo/Kiv_Project_Db.h"
#include "users/Kiv_Firewall_Db.h"

#include "admin_fixture.h"

namespace {

using R = Kiv_User_Role;

// An address counts as valid with one "@" and text on both sides of it. The local part is worked
// out even for an invalid address: it is all before the first "@", so "a@b@c" gives "a", and a
// text without "@" is taken whole.
TEST(Users_Model, EmailsAndTheirLocalPart) {
    struct Case {
        std::string_view email;
        bool valid;
        std::string_view local;
    } cases[] = {
        {"ada@example.com", true, "ada"},
        {"@example.com", false, ""},
        {"ada@", false, "ada"},
        {"a@b@c", false, "a"},
        {"ada", false, "ada"},
        {"", false, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kiv_gui_email_is_valid(c.email), c.valid) << c.email;
        EXPECT_EQ(kiv_gui_email_local_part(c.email), c.local) << c.email;
    }
}

// Clashes are found without regard to case, and the message names the user who holds the value.
// While editing, the user with the form's own id is passed over, or nobody could save his
// unchanged e-mail.
TEST(Users_Model, TheFormsEmailAndUsernameMustBeFreeAndPresent) {
    Kiv_User_Db db;
    add_user(&db, R::ADMIN, "ada@example.com", "ada");
    add_user(&db, R::NORMAL, "bob@example.com", "bob");
    set_bot(&db, R::BOT, "ci");
    struct Case {
        // A form for a new user has the id 0, which no stored user has.
        Kiv_User_Data form;
        bool adding;
        const char *email_error;
        const char *username_error;
    } cases[] = {
        {{0, R::NORMAL, "cy@example.com", "cy", 0}, true, "", ""},
        {{0, R::NORMAL, "BOB@example.com", "Bob", 0},
         true,
         "Email already assigned to user bob (id 2).",
         "Username already assigned to user with email bob@example.com (id 2)."},
        // Editing bob himself: his own values are no clash, ada's are.
        {{2, R::NORMAL, "bob@example.com", "bob", 0}, false, "", ""},
        {{2, R::NORMAL, "Ada@Example.com", "ADA", 0},
         false,
         "Email already assigned to user ada (id 1).",
         "Username already assigned to user with email ada@example.com (id 1)."},
        {{0, R::NORMAL, "", "", 0}, true, "Email is required.", "Username is required."},
        {{0, R::NORMAL, "x@", "x", 0}, true, "Invalid Email.", ""},
        // The bot needs no e-mail, but a username.
        {{KIV_BOT_USER_ID, R::BOT, "", "", 0}, false, "", "Username is required."},
        {{KIV_BOT_USER_ID, R::BOT, "", "ci", 0}, false, "", ""},
    };
    // Both checks run on every form, since they are independent: "x@" has a bad e-mail and a good
    // username, and the bot with an empty form has only the username to fix.
    for (const Case &c : cases) {
        EXPECT_EQ(kiv_gui_users_email_error_tprint(&db, c.form, c.adding), c.email_error) << c.form.email;
        EXPECT_EQ(kiv_gui_users_username_error_tprint(&db, c.form, c.adding), c.username_error) << c.form.username;
    }
}

TEST(Users_Model, TheFormIsUnchangedOnlyWithEveryValueAsStored) {
    Kiv_User_Data stored{2, R::NORMAL, "bob@example.com", "bob", 4};
    EXPECT_TRUE(kiv_gui_users_form_unchanged(stored, stored));
    std::function<void(Kiv_User_Data &)> edits[] = {
        [](Kiv_User_Data &u) { u.email = "Bob@example.com"; }, [](Kiv_User_Data &u) { u.username = "bobby"; },
        [](Kiv_User_Data &u) { u.role = R::MANAGER; }, [](Kiv_User_Data &u) { u.permissions = 0; }};
    for (auto &edit : edits) {
        // Each edit works on its own copy, so one changed value at a time has to be enough.
        Kiv_User_Data form = stored;
        edit(form);
        EXPECT_FALSE(kiv_gui_users_form_unchanged(form, stored));
    }
}

Kiv_Firewall firewall_fixture() {
    Kiv_Firewall f;
    for (const char *ip : {"10.0.0.1", "192.168.1.*", "2001:db8::1"}) f.whitelist.push_back({ip});
    // One expiry time serves both live entries. It has to lie ahead of the moment the tests run,
    // so it is computed and not written as a fixed date.
    Dideri_Time later = kiv_get_blacklist_expire_time(Kiv_Blacklist_Reason::MANUALLY_ADDED);
    f.blacklist.push_back({"10.9.9.9", later, Kiv_Blacklist_Reason::MANUALLY_ADDED});
    // This is the only entry here that was not added by hand, and so the one that
    // num_auto_blacklisted counts.
    f.blacklist.push_back({"172.16.0.5", later, Kiv_Blacklist_Reason::LOGIN_FAILED});
    f.blacklist.push_back({"10.1.1.1", Dideri_Time{}, Kiv_Blacklist_Reason::MANUALLY_ADDED});  // long expired
    return f;
}

// The filter is split at blanks, and an address passes if it contains any one of the terms. The
// results are indexes into the two lists, not addresses: "192 db8" gives 1 for the wildcard entry
// and 2 for the IPv6 one.
TEST(Firewall_Filter, AnyTermMatchesAsAPartOfTheAddress) {
    Kiv_Firewall f = firewall_fixture();
    struct Case {
        std::string_view filter;
        Array<s64> white, black;
    } cases[] = {
        {"10.", {0}, {0, 2}}, {"192 db8", {1, 2}, {}}, {"  172.16\t ", {}, {1}},  // each term trimmed
        {"DB8", {}, {}},                                                          // case counts
        {"nothing", {}, {}},  {"   ", {}, {}},  // blanks only: no terms, so no filtered entries
    };
    // The filter "10." also returns blacklist index 2, so an expired entry is still listed. Only
    // the check for adding, tested next, passes over it.
    for (const Case &c : cases) {
        Kiv_Gui_Firewall_Filtered out = kiv_gui_firewall_filter(f, c.filter);
        EXPECT_EQ(out.whitelist, c.white) << c.filter;
        EXPECT_EQ(out.blacklist, c.black) << c.filter;
        EXPECT_EQ(out.num_auto_blacklisted, 1) << c.filter;  // with or without a filter
    }
}

// An address is refused for one of two reasons, and found tells them apart: it holds the entry
// that covers the address, or stays empty when the text is no complete address.
TEST(Firewall_Filter, AddTakesAValidAddressThatNoLiveEntryCovers) {
    Kiv_Firewall f = firewall_fixture();
    struct Case {
        std::string_view ip;
        bool whitelist;
        bool enabled;
        std::string_view found;
    } cases[] = {
        {"", true, false, ""},
        {"127.0.0.1", true, false, "127.0.0.1"},
        {"::1", true, false, "::1"},
        {"192.168.1.20", true, false, "192.168.1.*"},
        {"10.0.0.2", true, true, ""},
        {"*.*.*.*", true, true, ""},  // a wildcard is an address text of its own
        {"10.0.0", true, false, ""},
        {"10.0.0.1000", true, false, ""},
        {"10.9.9.9", false, false, "10.9.9.9"},
        {"10.1.1.1", false, true, ""},  // its entry has expired
        {"fe80::2", false, true, ""},
    };
    for (const Case &c : cases) {
        Kiv_Gui_Firewall_Add add = kiv_gui_firewall_can_add(f, c.ip, c.whitelist);
        EXPECT_EQ(add.enabled, c.enabled) << c.ip;
        EXPECT_EQ(add.found, c.found) << c.ip;
    }
}

// A project "game" with branch 1 "main" whose 15 committed changelists
// alternate with the changelists of branch 2: ids 1, 3, 5 ... 29 on main.
struct Hook_Fixture : ::testing::Test {
    // The dry run gets pointers to these members, so they have to outlive every use of what run()
    // returns.
    Kiv_Project project;
    Kiv_User_Db users;
    Kiv_Changelist head;

    void SetUp() override {
        project.data.id = 1;
        project.data.name = "game";
        Kiv_Branch main;
        main.data.id = 1;
        // The blank in the name is there on purpose: it would break the argument in two if values
        // were put in before the command is split.
        main.data.name = "main line";
        main.info.head_cl_id = 29;
        project.branch_db.branches.push_back(main);
        // Holds the last id given to main so far, so that each new entry of main can point back to
        // it.
        u32 previous_main = 0;
        // The entries are pushed in the order of their ids without a gap, which puts changelist n
        // at index n - 1.
        for (u32 id = 1; id <= 30; id++) {
            Kiv_Changelist_Entry e;
            e.cl_id = id;
            e.branch_id = id % 2 ? 1 : 2;
            e.commit_id = id;
            // Must be read before previous_main moves on in the next line. Changelist 5 gets 3,
            // changelist 3 gets 1, and changelist 1 gets 0, which ends the chain.
            e.prev_committed_cl_id = id % 2 ? previous_main : 0;
            if (id % 2) previous_main = id;
            project.cl_db.cl_entries.push_back(e);
        }
        add_user(&users, R::ADMIN, "ada@example.com", "ada lovelace");
        // The same id as the branch's head, so the changelist handed to the dry run fits the one
        // the branch names.
        head.id = 29;
        head.committed_revision.comment = "the last one";
    }
    // Builds the values anew for each call. The pointers to the branch and the user lead into
    // arrays, so they hold only until one of these arrays grows.
    Kiv_Gui_Hook_Dry_Run run() {
        Kiv_Gui_Hook_Dry_Run r;
        r.project = &project;
        r.branch = &project.branch_db.branches[0];
        r.changelist = &head;
        r.user = &users.users[0];
        r.user_db = &users;
        r.user_id = 1;
        return r;
    }
};

// Splitting first means that the number of arguments depends on the command alone, never on a name
// somebody chose. Quotes group words and are dropped. In "$project$branch_full" the longer
// variable name wins over "$branch", so it becomes "game" followed by "game:main line".
TEST_F(Hook_Fixture, TheDryRunSplitsTheCommandBeforeItPutsInTheValues) {
    struct Case {
        Kiv_Hook_Type type;
        std::string command;
        Array<std::string> args;
    } cases[] = {
        // A value with a space stays one argument, and never splits another.
        {Kiv_Hook_Type::COMMIT,
         "notify.sh $branch -u $user --cl=$cl_id",
         {"notify.sh", "main line", "-u", "ada lovelace", "--cl=29"}},
        {Kiv_Hook_Type::COMMIT, "run \"a b\" $project$branch_full", {"run", "a b", "gamegame:main line"}},
        // An ANY hook runs as a COMMIT one.
        {Kiv_Hook_Type::ANY, "run $trigger", {"run", "commit"}},
        {Kiv_Hook_Type::STABLE, "run $trigger $set_manually", {"run", "stable", "false"}},
    };
    for (const Case &c : cases) {
        // A new hook per case, so that no type or command is left over from the case before.
        Kiv_Hook hook = kiv_gui_new_hook();
        hook.type = c.type;
        hook.command = c.command;
        EXPECT_EQ(kiv_gui_hook_dry_run_args(hook, run()), c.args) << c.command;
    }
}

// There is no real event behind a dry run, so the values for the flag come from the project's
// first build flag, and the payload is a path that only shows where the file would be.
TEST_F(Hook_Fixture, ABuildFlagHookIsDryRunWithTheFirstFlagAndThePayloadIsOnlyNamed) {
    Kiv_Build_Flag ci;
    ci.id = 3;
    ci.name = "ci";
    // Set after SetUp but before run(), whose pointer to the project then sees the flag.
    project.data.build_flags = {ci};
    Kiv_Hook hook = kiv_gui_new_hook();
    hook.type = Kiv_Hook_Type::BUILD_FLAG;
    hook.command = "run $flag_name $payload";
    Array<std::string> args = kiv_gui_hook_dry_run_args(hook, run());
    // An ASSERT and not an EXPECT, because the next lines index into the arguments.
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[1], "ci");
    // A rfind from position 0 that returns 0 means that the text starts with this. The rest of the
    // file name is left open.
    EXPECT_EQ(args[2].rfind("<server folder>/temp/BUILD_FLAG_", 0), 0u) << args[2];
    EXPECT_FALSE(file_exists(args[2]));
}

TEST(Hook_Dry_Run_Line, ShowsAtMostAHundredArguments) {
    EXPECT_EQ(kiv_gui_hook_dry_run_line({"a", "b c"}), "Dry-run command: [a, b c]");
    EXPECT_EQ(kiv_gui_hook_dry_run_line({}), "Dry-run command: []");
    // One argument more than the limit, the smallest number that has to be cut.
    Array<std::string> many(101, "x");
    std::string line = kiv_gui_hook_dry_run_line(many);
    // Counting works because the fixed part of the line has no "x" in it.
    EXPECT_EQ(std::count(line.begin(), line.end(), 'x'), 100);
    // The dots follow the last shown argument directly, without a comma, and the bracket is still
    // closed.
    EXPECT_EQ(line.substr(line.size() - 7), ", x...]");
}

// The list is cut after ten: main's 15 changelists give 29 down to 11 in newest and 9 down to 1 in
// older. The even ids in between belong to branch 2 and do not appear.
TEST_F(Hook_Fixture, ForceTriggerListsTheBranchsChangelistsNewestFirst) {
    Kiv_Gui_Force_Trigger_Cls cls = kiv_gui_force_trigger_cls(project, 29);
    EXPECT_EQ(cls.newest, (Array<u32>{29, 27, 25, 23, 21, 19, 17, 15, 13, 11}));
    EXPECT_EQ(cls.older, (Array<u32>{9, 7, 5, 3, 1}));
    // A head the client has no entry for is offered alone.
    cls = kiv_gui_force_trigger_cls(project, 40);
    EXPECT_EQ(cls.newest, Array<u32>{40});
    EXPECT_TRUE(cls.older.empty());
    // A head of 0 means that the branch has no changelist yet, so not even the head is offered.
    EXPECT_TRUE(kiv_gui_force_trigger_cls(project, 0).newest.empty());
}

TEST(Hook_Texts, ConditionsTooltipIsTheHelpOrTheParsersError) {
    EXPECT_EQ(kiv_gui_hook_conditions_tooltip(""), KIV_GUI_HOOK_CONDITIONS_HELP);
    // Conditions that parse are repeated above the help, so the tooltip also serves to read a text
    // too long for its field.
    EXPECT_EQ(kiv_gui_hook_conditions_tooltip("any($branch, main)"),
              std::string("any($branch, main)\n\n") + std::string(KIV_GUI_HOOK_CONDITIONS_HELP));
    // The quote before main is never closed, which makes the parser fail at the end of the text.
    std::string error = kiv_gui_hook_conditions_tooltip("any($branch, \"main");
    // Only the beginning is compared. What follows is the line that marks the place of the error,
    // and the check below merely wants it to end in a caret.
    EXPECT_EQ(error.rfind("Error parsing hook conditions: unexpected end of string, seems like you forgot to close the "
                          "quotes\n\nany($branch, \"main\n",
                          0),
              0u)
        << error;
    EXPECT_EQ(error.back(), '^');
    // The types run from 0 to 4. A new type needs its help text, and then 5 in the next lines is
    // no longer the first value outside the range.
    for (int t = 0; t <= 4; t++) EXPECT_FALSE(kiv_hook_type_help_text((Kiv_Hook_Type)t).empty());
    EXPECT_EQ(kiv_hook_type_name((Kiv_Hook_Type)5), "");
    EXPECT_EQ(kiv_hook_type_help_text((Kiv_Hook_Type)5), "");
}

// The new flag is only returned, not added. The caller has to push it before asking for another,
// or he gets the same id and icon again.
TEST(Build_Flags_Model, ANewFlagTakesTheSmallestFreeIdAndTheFirstFreeIcon) {
    Array<Kiv_Build_Flag> flags;
    Kiv_Build_Flag f = kiv_gui_new_build_flag(flags);
    EXPECT_EQ(f.id, 1);
    EXPECT_EQ(f.icon, "windows");
    EXPECT_TRUE(f.name.empty());
    flags.push_back(f);
    f = kiv_gui_new_build_flag(flags);
    EXPECT_EQ(f.id, 2);
    EXPECT_EQ(f.icon, "linux");
    flags.push_back(f);
    // The third flag gets the id 3 and an icon other than the two in use, which leaves a gap at
    // the front once the first is erased.
    flags.push_back(kiv_gui_new_build_flag(flags));
    flags.erase(flags.begin());  // ids 2 and 3 are left, "windows" is free again
    f = kiv_gui_new_build_flag(flags);
    // The gap is filled: the id is 1 and not 4, which one more than the highest would give.
    EXPECT_EQ(f.id, 1);
    EXPECT_EQ(f.icon, "windows");
}

TEST(Build_Flags_Model, IssueTooltipsByTheFlagsBits) {
    // With both bits set only one text is shown, and the missing name and icon come before the
    // duplicate.
    EXPECT_EQ(kiv_gui_build_flag_icon_issue(KIV_BUILD_FLAG_NO_NAME_NOR_ICON | KIV_BUILD_FLAG_DUPLICATE_ICON),
              "No name nor icon set");
    EXPECT_EQ(kiv_gui_build_flag_icon_issue(KIV_BUILD_FLAG_DUPLICATE_NAME),
              "Cannot have the same icon used in multiple build flags");
    EXPECT_EQ(kiv_gui_build_flag_name_issue(KIV_BUILD_FLAG_DUPLICATE_ICON),
              "Cannot have the same name used in multiple build flags (note: flag names are case insensitive)");
    EXPECT_EQ(kiv_gui_build_flag_name_issue(KIV_BUILD_FLAG_NAME_OF_CONTENT_FLAG),
              "Name is used in content flags, are you sure you want that?");
    // No bits, no text: an empty result means there is nothing to show at the icon.
    EXPECT_EQ(kiv_gui_build_flag_icon_issue(0), "");
}

TEST(Projects_Model, NamesClashWithoutRegardToAsciiCase) {
    Kiv_Project_Db db;
    for (const char *name : {"Game", "Tools"}) {
        Kiv_Project p;
        // Read before the push, so "Game" gets the id 1 and "Tools" the id 2. The calls below rely
        // on these.
        p.data.id = (u32)db.projects.size() + 1;
        p.data.name = name;
        Kiv_Branch b;
        b.data.id = 1;
        b.data.name = "Main";
        p.branch_db.branches.push_back(b);
        db.projects.push_back(std::move(p));
    }
    // The last two arguments say whether a project is being added and, if not, which one is
    // edited. When adding, no project is left out of the comparison.
    EXPECT_TRUE(kiv_gui_project_name_clash(&db, "game", true, 0));
    EXPECT_FALSE(kiv_gui_project_name_clash(&db, "game", false, 1));  // its own name in another case
    EXPECT_TRUE(kiv_gui_project_name_clash(&db, "TOOLS", false, 1));
    // An empty name is no clash. The commit gate has a field of its own for that, name_empty.
    EXPECT_FALSE(kiv_gui_project_name_clash(&db, "", true, 0));
    EXPECT_FALSE(kiv_gui_project_name_clash(&db, "G\xc3\xa4me", true, 0));
    // Asked on behalf of branch 2 the name is taken, while branch 1 may keep it, even in another
    // case.
    EXPECT_TRUE(kiv_gui_branch_name_clash(&db.projects[0], "main", 2));
    EXPECT_FALSE(kiv_gui_branch_name_clash(&db.projects[0], "main", 1));
}

TEST(Projects_Model, BranchRootAndLastCommitCells) {
    Kiv_Project p;
    p.data.id = 1;
    Kiv_Branch main;
    main.data.id = 1;
    main.data.name = "main";
    p.branch_db.branches.push_back(main);
    // Changelist n is read from index n - 1, so this size makes 1234567 the last known changelist
    // and 1234568 the first unknown one.
    p.cl_db.cl_entries.resize(1234567);
    p.cl_db.cl_entries[1234566].branch_id = 1;
    p.cl_db.cl_entries[9].branch_id = 7;
    EXPECT_EQ(kiv_gui_branch_root_text(&p, 0), "None");
    // A known changelist is written as its branch and its plain number. The dots between the
    // thousands appear only in the fallback for an unknown one.
    EXPECT_EQ(kiv_gui_branch_root_text(&p, 1234567), "main:1234567");
    EXPECT_EQ(kiv_gui_branch_root_text(&p, 10), "7:10");  // a branch the client does not know
    EXPECT_EQ(kiv_gui_branch_root_text(&p, 1234568), "[cl:1.234.568]");
    Kiv_User_Db users;
    // The branch was made without a head, so there is no changelist to take a user or a date from.
    // All three cells have to stay empty instead of showing a fallback such as "[cl:0]".
    Kiv_Gui_Branch_Row row = kiv_gui_branch_row(&p, p.branch_db.branches[0], &users);
    EXPECT_EQ(row.last_commit, "");  // head 0
    EXPECT_EQ(row.user, "");
    EXPECT_EQ(row.date, "");
}

TEST(Integrity_Pending, AFinishedCheckIsDroppedButKeepsItsProjectBusyForThatFrame) {
    // Each pair is a project and a request id. Request 11 is still queued and project 3 still
    // waits for its answer, so only the two checks of project 1 are over.
    Array<Kiv_Pending_Integrity_Check> pending = {{1, 10}, {2, 11}, {1, 0}, {3, 12}};
    Kiv_Gui_Integrity_Queue_View view;
    view.queued_request_ids = {11};
    view.awaited_check_projects = {3};
    // Project 1's checks are both over: busy this frame, gone afterwards.
    EXPECT_TRUE(kiv_gui_integrity_pending_walk(&pending, 1, view));
    ASSERT_EQ(pending.size(), 2u);
    // The order in which the walk leaves the remaining checks is not part of what is tested, so
    // they are sorted before they are compared.
    std::sort(pending.begin(), pending.end(), [](auto &a, auto &b) { return a.project_id < b.project_id; });
    EXPECT_EQ(pending[0].project_id, 2u);
    EXPECT_EQ(pending[1].project_id, 3u);
    EXPECT_FALSE(kiv_gui_integrity_pending_walk(&pending, 1, view));
    EXPECT_TRUE(kiv_gui_integrity_pending_walk(&pending, 2, view));  // still queued
    EXPECT_TRUE(kiv_gui_integrity_pending_walk(&pending, 3, view));  // its answer is awaited
    // Asking about projects 2 and 3 has dropped nothing, as their checks are still under way.
    EXPECT_EQ(pending.size(), 2u);
}

TEST(Integrity_Pending, RowNotesAndSummary) {
    Kiv_Project p;
    p.cl_db.cl_entries.resize(4);
    // Changelists 1 to 3 get a commit id, and the fourth gets 0, which marks it as not committed.
    for (u32 i = 0; i < 4; i++) p.cl_db.cl_entries[i].commit_id = i == 3 ? 0 : i + 1;
    EXPECT_EQ(kiv_gui_integrity_summary_tprint(&p), "Integrity Check Result: N/A");
    Kiv_Project_Integrity in;
    // One pair per changelist, in the order of the entries. The second number is 1 for a pass and
    // 2 for a failure, and the first names the asset that failed. A failure with asset 0, as for
    // changelist 3, means that the check did not get as far as any asset.
    in.cls_integrity = {{0, 1}, {77, 2}, {0, 2}, {0, 0}};
    in.num_checked = 3;
    in.num_passed = 1;
    p.integrity = &in;
    // The total is the number checked, 3, and not the four changelists of the project.
    EXPECT_EQ(kiv_gui_integrity_summary_tprint(&p), "Integrity Check Result: 1/3 Passed");
    EXPECT_EQ(kiv_gui_integrity_row_note_tprint(&p, 1), "");
    EXPECT_EQ(kiv_gui_integrity_row_note_tprint(&p, 2), "Failed integrity check on [asset:77]");
    EXPECT_EQ(kiv_gui_integrity_row_note_tprint(&p, 3),
              "Failed integrity check before starting (i.e. couldn't find / open changelist / changelist revision / "
              "manifest)");
    EXPECT_EQ(kiv_gui_integrity_row_note_tprint(&p, 4), "(not committed)");
    // The result was declared after the project and so is destroyed before it. Clearing the
    // pointer keeps the project from holding a dangling one when its own turn comes.
    p.integrity = nullptr;
}

}  // namespace
