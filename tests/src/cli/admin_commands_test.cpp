// The administration commands run as the built kiv against a kiv server on
// loopback: users, branches, tags and build flags, each checked through the
// listing commands or the workspace; a build flag set by the bot from a
// script and read back by a user exactly; and each command's refusals of its
// options.
#include <gtest/gtest.h>

#include "src/server/server_world.h"
#include "users/Kiv_Vault.h"

#include "Kiv_Test_Server.h"
#include "kiv_run.h"
#include "test_support.h"

namespace {

// The world's project "Game" with a build flag "ci" (and the server's
// "alpha"): changelists 1 and 2 committed, 3 only shelved. Bob, an admin,
// runs the commands in his workspace; eve holds permissions that no command
// can change.
struct Admin_Commands : ::testing::Test {
    // The server is started from this world, so whatever a test should find there from the
    // beginning has to be put in before w.start.
    World world;
    World_Server w;
    std::string root;
    std::string app_data;
    std::string ws;

    // The order counts: flags and changelists go into the world, the server starts from it, the
    // users are added over the admin connection, and bob's workspace is made last because it logs
    // in as one of them. The ASSERT checks stop the setup at the first step that fails, since the
    // later ones build on it.
    void SetUp() override {
        Kiv_Build_Flag ci;
        ci.name = "ci";
        ci.icon = "server";
        ci.id = 1;
        world.project->data.build_flags.push_back(ci);
        // This flag gets no name, so that commands have to find it by its icon, "lamp".
        Kiv_Build_Flag lamp;
        lamp.icon = "lamp";
        lamp.id = 2;
        world.project->data.build_flags.push_back(lamp);
        Kiv_Build_Flag nightly;
        nightly.name = "nightly";
        nightly.icon = "moon";
        nightly.id = 3;
        world.project->data.build_flags.push_back(nightly);
        ASSERT_NE(commit_cl(world.project, world.main, {}, {}), nullptr);
        ASSERT_NE(shelve_cl(world.project, world.main), nullptr);
        ASSERT_TRUE(w.start(world, {})) << w.server.out;
        // The users are sent with id 0 and the server gives out the real ones. Eve becomes user 3,
        // which the tests rely on, and the next user added by a command becomes 4. Her permissions
        // 0x300 are printed in decimal as 768.
        for (Kiv_User_Data user : {Kiv_User_Data{0, Kiv_User_Role::ADMIN, "bob@example.com", "bob", 0},
                                   Kiv_User_Data{0, Kiv_User_Role::NORMAL, "eve@example.com", "eve", 0x300}}) {
            Kiv_Command_Request add = world_request(Kiv_Command_Type::USER_ADD);
            add.data.user_add.user_data = user;
            ASSERT_EQ(w.admin.send(std::move(add)).error, Kiv_Command_Error::NONE);
        }

        // The folder carries the name of the running test, so two tests of this fixture do not
        // work in the same one.
        root =
            make_test_folder(std::string("admin_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // These two paths have to agree with the layout that kiv_init_workspace makes under root,
        // because later runs pass them directly.
        app_data = root + "app/";
        ws = root + "ws/";
        Kiv_Run r = kiv_init_workspace(root, ws, "bob@example.com", w.server.port);
        ASSERT_EQ(r.result.exit_code, 0) << r.out;
    }
    // Runs one command as bob, in his workspace and with his application data. It checks nothing
    // itself, so a caller that needs success has to look at the exit code.
    Kiv_Run kiv(std::initializer_list<std::string_view> args) {
        return run_kiv(Kiv_Run_Options{app_data, ws, "", {}}, args);
    }
    // A bot's workspace set up from a script, the token in the environment.
    Kiv_Run_Options bot_workspace() {
        Kiv_Command_Request token = world_request(Kiv_Command_Type::BOT_TOKEN_GET);
        token.data.bot_token_get.generate = true;
        // The checks in this method are EXPECT and not ASSERT, because a failing ASSERT returns
        // without a value and does not compile in a function that returns one.
        u64 bot_token = w.admin.send(std::move(token)).data.bot_token_get.bot_token;
        EXPECT_NE(bot_token, 0u);
        std::string bot_ws = root + "bot/";
        EXPECT_TRUE(make_directory_recursive(bot_ws));
        Kiv_Run_Options bot{app_data, bot_ws, "", {"KIV_BOT_TOKEN=" + std::string(kiv_bot_token_tprint(bot_token))}};
        Kiv_Run made = run_kiv(bot, {"init-bot", "-host", "127.0.0.1:" + w.server.port});
        EXPECT_EQ(made.result.exit_code, 0) << made.out;
        // The token is in the environment for init-bot alone. Later runs with these options go
        // without it, so they work only if the workspace can log in by what init-bot stored.
        bot.environment.clear();
        return bot;
    }
    // For listing commands, which have to succeed. The output is returned even after a failure, so
    // the caller's own checks still run and print it.
    std::string list(std::initializer_list<std::string_view> args) {
        Kiv_Run r = kiv(args);
        EXPECT_EQ(r.result.exit_code, 0) << r.out;
        return r.out;
    }
    // Changes a workspace by editing the text of its configuration, without running a command. The
    // from text has to match what the file holds, line breaks included, so callers pass the lines
    // of a workspace that is still on project 0 and branch 0.
    void set_workspace(const std::string &folder, const std::string &from, const std::string &to) {
        edit_workspace_config(folder, {{from, to}});
    }
};

// One row of a table of runs. The words and listings are initializer lists, which refer to their
// elements without owning them; those live as long as the table, so a row must not be copied to a
// place that outlives it.
struct Admin_Run {
    std::initializer_list<std::string_view> args;
    s32 exit_code;
    Array<std::string> logged;                        // lines expected, whole
    std::initializer_list<std::string_view> listing;  // a listing command run afterwards
    Array<std::string> listed;                        // and lines it must print
    // These are searched as plain pieces of text, not as whole lines, so a match inside a longer
    // line also fails the row.
    Array<std::string> not_listed;
};

// Runs the rows in order against one server, so each row starts from what the rows before it left
// behind. Moving, adding or removing a row can change the ids and names that later rows expect.
static void check_runs(Admin_Commands &t, std::span<const Admin_Run> runs) {
    for (const Admin_Run &e : runs) {
        SCOPED_TRACE(*e.args.begin());
        Kiv_Run r = t.kiv(e.args);
        EXPECT_EQ(r.result.exit_code, e.exit_code) << r.out;
        // The line breaks on both sides make this a match of a whole line: "Tag v1 added to 2"
        // would not pass for "Tag v1 added to 2 (moved from 1)". It also means that the line
        // cannot be the very first of the output.
        for (const std::string &line : e.logged)
            EXPECT_NE(r.out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << r.out;
        // A row without a listing command ends here, so listed and not_listed have an effect only
        // where listing is filled.
        if (e.listing.size() == 0) continue;
        std::string listed = t.list(e.listing);
        for (const std::string &line : e.listed)
            EXPECT_NE(listed.find("\n" + line + "\n"), std::string::npos) << line << "\n" << listed;
        for (const std::string &line : e.not_listed) EXPECT_EQ(listed.find(line), std::string::npos) << listed;
    }
}

TEST_F(Admin_Commands, EachUserCommandDoesItsWorkOrFailsTheRun) {
    const Admin_Run runs[] = {
        {{"user-add", "-email", "carol@example.com"},
         0,
         {"Added [user:4] = {carol@example.com, carol, Normal}"},
         {"user-list"},
         {"\t{ id: 4; role: NORMAL; email: \"carol@example.com\"; username: \"carol\"; permissions: 0; }"},
         {}},
        {{"user-add", "-email", "dan@example.com", "-username", "danny", "-role", "inactive"},
         0,
         {"Added [user:5] = {dan@example.com, danny, Inactive}"},
         {"user-list"},
         {"\t{ id: 5; role: INACTIVE; email: \"dan@example.com\"; username: \"danny\"; permissions: 0; }"},
         {}},
        // The server refuses a second user with the same e-mail.
        {{"user-add", "-email", "carol@example.com", "-username", "carol2"}, 1, {}, {}, {}, {}},
        // A role edit keeps the permissions that the command line cannot name.
        {{"user-edit", "-user", "EVE", "-new_role", "Manager", "-new_username", "evelyn"},
         0,
         {"Edited user to [user:3] = {eve@example.com, evelyn, Manager}"},
         {"user-list"},
         {"\t{ id: 3; role: MANAGER; email: \"eve@example.com\"; username: \"evelyn\"; permissions: 768; }"},
         {}},
        {{"user-edit", "-user", "carol@example.com", "-new_email", "caro@example.com"},
         0,
         {"Edited user to [user:4] = {caro@example.com, carol, Normal}"},
         {"user-list"},
         {"\t{ id: 4; role: NORMAL; email: \"caro@example.com\"; username: \"carol\"; permissions: 0; }"},
         {}},
        {{"user-edit", "-user", "carol"},
         0,
         {"No changes detected for user carol, remaining as it was: [user:4] = {caro@example.com, carol, Normal}"},
         {},
         {},
         {}},
        {{"user-edit", "-user", "nobody", "-new_role", "admin"},
         1,
         {"There's no user with email or username nobody"},
         {},
         {},
         {}},
        // Each text that names a user is reset; the others are reported and fail the run.
        {{"user-reset-password", "carol", "0", "nobody"},
         1,
         {"There is no user with id 0, ignoring", "There is no user with username or email nobody, ignoring",
          "Reset password for [user:4]"},
         {},
         {},
         {}},
        {{"user-reset-password", "4", "evelyn"}, 0, {"Reset password for 2 users"}, {}, {}, {}},
        // As its usage shows: "-user" names no user of its own.
        {{"user-reset-password", "-user", "carol"}, 0, {"Reset password for [user:4]"}, {}, {}, {}},
        {{"user-reset-password", "-user", "nobody"},
         1,
         {"There is no user with username or email nobody, ignoring"},
         {},
         {},
         {}},
    };
    check_runs(*this, runs);
    // The server kept what the role edit did not name.
    std::string users = file_text(w.server.folder + "user.db");
    EXPECT_NE(users.find(" role = 4\n email = 15:eve@example.com\n username = 6:evelyn\n permissions = 768\n"),
              std::string::npos)
        << users;

    // A normal user's request is refused before it is sent, and fails the run.
    std::string carol_ws = root + "carol/";
    // The folder has to exist before the run, which uses it as its workspace folder and does not
    // get it from kiv_init_workspace as bob's does.
    ASSERT_TRUE(make_directory_recursive(carol_ws));
    Kiv_Run made = run_kiv(Kiv_Run_Options{app_data, carol_ws, root + "password", {}},
                           {"init", "-email", "caro@example.com", "-host", "127.0.0.1:" + w.server.port});
    ASSERT_EQ(made.result.exit_code, 0) << made.out;
    struct Refused {
        std::initializer_list<std::string_view> args;
        std::string logged;
    };
    // Carol has the role Normal, so both commands have to stop at the role check. The edit aims at
    // bob, an admin, and would take his role away if it went through.
    for (const Refused &k : {Refused{{"user-add", "-email", "x@example.com"},
                                     "Cannot add user x@example.com, only a Manager or an Admin can add users"},
                             Refused{{"user-edit", "-user", "bob", "-new_role", "normal"},
                                     "Cannot edit user bob, only a Manager or an Admin can edit other users"}}) {
        Kiv_Run r = run_kiv(Kiv_Run_Options{app_data, carol_ws, "", {}}, k.args);
        EXPECT_EQ(r.result.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find("\n" + k.logged + "\n"), std::string::npos) << r.out;
        // The refusal is a plain message; a line marked [FAIL] would mean that the run ended in
        // some other way than by this check.
        EXPECT_EQ(r.out.find("[FAIL]"), std::string::npos) << r.out;
    }
}

// A project can be named in any letter case or by its id, so "GAME", "game" and "1" all reach the
// same one. The workspace itself is on no project throughout, which is why tag commands without
// -project are refused here.
TEST_F(Admin_Commands, EachBranchAndTagCommandDoesItsWorkOrFailsTheRun) {
    // The rows follow one tag through its life: v1 is put on changelist 1, stays there when a move
    // is refused, goes to 2 with -allow_move, and is removed as "V1", leaving no tags. The new
    // branch gets id 2 because main has 1. The refused branch "late" would have been 3, so the
    // listing is searched for that line to show that nothing was created.
    const Admin_Run runs[] = {
        {{"branch-add", "-project", "GAME", "-name", "feature", "-cl", "2"},
         0,
         {"Branch feature created from {main:2}"},
         {"branch-list", "-project", "game"},
         {"  Id: 2 | Name: feature | State: ACTIVE"},
         {}},
        {{"branch-add", "-project", "game", "-name", "late", "-cl", "9"},
         1,
         {"No changelist with id 9"},
         {"branch-list", "-project", "game"},
         {},
         {"  Id: 3 | Name: late | State: ACTIVE"}},
        {{"branch-add", "-project", "beta", "-name", "late", "-cl", "1"},
         1,
         {"No project with name beta exists.", "No project with name beta"},
         {},
         {},
         {}},
        // The workspace is on no project yet.
        {{"tag-add", "-name", "v1", "-cl", "1"},
         1,
         {"Cannot add tag 'v1', there is no project set on this workspace"},
         {},
         {},
         {}},
        {{"tag-add", "-name", "v1", "-cl", "1", "-project", "1"},
         0,
         {"Tag v1 added to 1"},
         {"tag-list", "-project", "game"},
         {"  v1 [cl:1]"},
         {}},
        {{"tag-add", "-name", "v2", "-cl", "3", "-project", "game"},
         1,
         {"Cannot add tag 'v2', the [cl:3] is not committed"},
         {},
         {},
         {}},
        {{"tag-add", "-name", "v2", "-cl", "7", "-project", "game"},
         1,
         {"Cannot add tag 'v2', the [cl:7] does not exist"},
         {},
         {},
         {}},
        {{"tag-add", "-name", "v2", "-project", "beta"},
         1,
         {"No project with name beta exists.", "No project with name beta",
          "Cannot add tag 'v2', the project 'beta' does not exist"},
         {},
         {},
         {}},
        // Moving a tag needs -allow_move: the server refuses it otherwise.
        {{"tag-add", "-name", "v1", "-cl", "2", "-project", "game"},
         1,
         {},
         {"tag-list", "-project", "game"},
         {"  v1 [cl:1]"},
         {}},
        {{"tag-add", "-name", "v1", "-cl", "2", "-project", "game", "-allow_move", "true"},
         0,
         {"Tag v1 added to 2 (moved from 1)"},
         {"tag-list", "-project", "game"},
         {"  v1 [cl:2]"},
         {}},
        {{"tag-remove", "-name", "V1", "-project", "game"},
         0,
         {"Tag V1 removed from 2"},
         {"tag-list", "-project", "game"},
         {"Tags: 0"},
         {}},
        {{"tag-remove", "-name", "v1"},
         1,
         {"Cannot remove tag 'v1', there is no project set on this workspace"},
         {},
         {},
         {}},
    };
    check_runs(*this, runs);
}

// The workspace starts on no project, so the switch has to set both ids: project 1, and branch 2,
// which is the new branch and not main.
TEST_F(Admin_Commands, ABranchAddedWithAutoSwitchBecomesTheWorkspacesBranch) {
    Kiv_Run r = kiv({"branch-add", "-project", "game", "-name", "feature", "-cl", "1", "-auto_switch", "yes"});
    EXPECT_EQ(r.result.exit_code, 0) << r.out;
    // The configuration is read from the disk after the command has ended, so the check covers
    // what the next command will start from.
    std::string cfg = file_text(ws + ".kiv/workspace.cfg");
    EXPECT_NE(cfg.find(" project_id = 1\n branch_id = 2\n"), std::string::npos) << cfg << r.out;
}

// A bot workspace set up from a script with the token in the environment
// sets the flag; the user's workspace, which read the changelist before,
// prints what the server now holds.
TEST_F(Admin_Commands, ABuildFlagSetByTheBotIsReadBackExactly) {
    // A new workspace has both ids at 0. get-build-flag has no option for the project and takes it
    // from the workspace, so this has to come before the first read.
    set_workspace(ws, " project_id = 0\n branch_id = 0\n", " project_id = 1\n branch_id = 1\n");
    // Everything a read prints before the flag, up to the disconnect. The tests compare the whole
    // output with it, so a new or missing status line fails them. The latest changelist is 2,
    // since 3 is shelved and not committed.
    const std::string head = "Connecting bob@example.com|127.0.0.1:" + w.server.port +
                             "...\nConnected\nFinished syncing admin log, nothing received\nFinished syncing project "
                             "Game\nLatest changelist for branch main is 2\n";
    // Reads a flag as bob and takes the reconcile line out of the output, so that the rest can be
    // compared exactly.
    auto get = [&](std::string_view cl, std::string_view flag) {
        return without_reconcile_line(kiv({"get-build-flag", "-cl", cl, "-flag", flag}));
    };
    {
        // Before anything is set the flag reads as none, with no data line after it. The name is
        // printed as the project spells it, "ci", though the command asked for "CI".
        Kiv_Run r = get("1", "CI");
        EXPECT_EQ(r.result.exit_code, 0) << r.out;
        EXPECT_EQ(r.out, head + "Disconnected\nci (none)\n");
    }

    // Declared on its own line because the macro runs its statement inside a block, where a
    // variable declared there would end with it.
    Kiv_Run_Options bot;
    ASSERT_NO_FATAL_FAILURE(bot = bot_workspace());

    struct Step {
        std::initializer_list<std::string_view> set;  // after the command word
        std::string printed;                          // by get-build-flag -cl 1 -flag ci afterwards
    };
    // Each step starts from the flag as the step before left it. The data arrives with a backslash
    // and a letter for line break and tab, and is printed with the real characters. Two quote
    // characters and an empty argument both clear the data; "again" comes between them, so that
    // the last step has something to clear.
    const Step steps[] = {
        {{"-project", "game", "-cl", "1", "-flag", "ci", "-state", "OK", "-data", "line one\\nline\\ttwo"},
         "ci (ok)\nline one\nline\ttwo"},
        // Without -data the data stays.
        {{"-project", "Game", "-cl", "1", "-flag", "CI", "-state", "running"}, "ci (running)\nline one\nline\ttwo"},
        {{"-project", "1", "-cl", "1", "-flag", "ci", "-state", "fail", "-data", "\"\""}, "ci (fail)"},
        {{"-project", "game", "-cl", "1", "-flag", "ci", "-state", "ok", "-data", "again"}, "ci (ok)\nagain"},
        {{"-project", "game", "-cl", "1", "-flag", "ci", "-state", "ok", "-data", ""}, "ci (ok)"},
    };
    for (const Step &s : steps) {
        // The rows leave out the command word, so it is put in front here. The array holds views
        // into the step's words, which stay alive for the whole loop.
        Array<std::string_view> args = {"set-build-flag"};
        args.insert(args.end(), s.set.begin(), s.set.end());
        Kiv_Run set = run_kiv(bot, std::span<const std::string_view>(args.data(), args.size()));
        EXPECT_EQ(set.result.exit_code, 0) << set.out;
        Kiv_Run r = get("1", "ci");
        EXPECT_EQ(r.result.exit_code, 0) << r.out;
        // The changelist is synced before it is read: the bot's edit is news
        // here. The flag and its data are the run's last lines, where a script
        // reads them, after every status line.
        EXPECT_EQ(r.out, head + "Disconnected\n" + s.printed + "\n");
    }
    // A flag without a name goes by its icon; a tag names its changelist.
    Kiv_Command_Request tag = world_request(Kiv_Command_Type::TAG_ADD);
    // The tag rc is put on changelist 2 of project 1 over the admin connection. Both workspaces
    // synced before that, so each has to fetch the tag before it can find the changelist by it.
    tag.data.tag_add = {1, 2, "rc", false};
    ASSERT_EQ(w.admin.send(std::move(tag)).error, Kiv_Command_Error::NONE);
    EXPECT_EQ(run_kiv(bot, {"set-build-flag", "-project", "game", "-cl", "rc", "-flag", "LAMP", "-state", "ok"})
                  .result.exit_code,
              0);
    Kiv_Run lamp = get("rc", "lamp");
    // Just the end of the output is compared here, so the status lines before the disconnect are
    // left open.
    EXPECT_TRUE(lamp.out.ends_with("\nDisconnected\nlamp (ok)\n")) << lamp.out;

    struct Refusal {
        // Picks the workspace for the run: the bot's, which is on no project, or bob's, which was
        // put on project 1 above.
        bool as_bot;
        std::initializer_list<std::string_view> args;
        std::string logged;
    };
    const std::string too_long(100000, 'x');
    // Each row is right up to the one thing it is refused for, so that its message can come from
    // that check alone. The bot's workspace has no project, which makes its get-build-flag and its
    // set-build-flag without -project fail before the flag is looked up.
    const Refusal refusals[] = {
        {false,
         {"get-build-flag", "-cl", "1", "-flag", "deploy"},
         "Cannot get build flag deploy, it does not exist in project Game"},
        {false,
         {"get-build-flag", "-cl", "release", "-flag", "ci"},
         "Cannot get build flag ci for changelist release in project Game, the changelist does not exist"},
        {true,
         {"get-build-flag", "-cl", "1", "-flag", "ci"},
         "Cannot get build flag ci, there is no project set on this workspace"},
        {true,
         {"set-build-flag", "-cl", "1", "-flag", "ci", "-state", "ok"},
         "Cannot change build flag ci, there is no project set on this workspace"},
        {true,
         {"set-build-flag", "-project", "beta", "-cl", "1", "-flag", "ci", "-state", "ok"},
         "Cannot change build flag ci, the project beta does not exist"},
        {true,
         {"set-build-flag", "-project", "game", "-cl", "1", "-flag", "deploy", "-state", "ok"},
         "Cannot change build flag deploy, it does not exist in project Game"},
        {true,
         {"set-build-flag", "-project", "game", "-cl", "9", "-flag", "ci", "-state", "ok"},
         "Cannot change build flag ci for changelist 9 in project Game, the changelist does not exist"},
        // A build's long log would not go out: the run fails instead of passing for done.
        {true,
         {"set-build-flag", "-project", "game", "-cl", "1", "-flag", "ci", "-state", "fail", "-data", too_long},
         "Cannot change build flag ci: its data is too long (100000 bytes, at most 32761 are allowed)"},
    };
    // A refusal has to do two things: exit with 1, so that a script notices it, and print its
    // message as a whole line.
    for (const Refusal &k : refusals) {
        Kiv_Run r = k.as_bot ? run_kiv(bot, k.args) : kiv(k.args);
        EXPECT_EQ(r.result.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find("\n" + k.logged + "\n"), std::string::npos) << k.logged << "\n" << r.out;
    }
    // The refused changes left the flag as the last step set it.
    EXPECT_EQ(get("1", "ci").out, head + "Disconnected\nci (ok)\n");
    // Data of the largest size is set and read back whole.
    const std::string largest(32761, 'x');
    Kiv_Run set = run_kiv(
        bot, {"set-build-flag", "-project", "game", "-cl", "1", "-flag", "ci", "-state", "ok", "-data", largest});
    EXPECT_EQ(set.result.exit_code, 0) << set.out;
    EXPECT_EQ(get("1", "ci").out, head + "Disconnected\nci (ok)\n" + largest + "\n");
}

// Build flags that the server takes one by one, each within its size, make
// changelists larger than one answer of a project sync: every workspace made
// afterwards still syncs the project, works, and reads each flag back whole.
TEST_F(Admin_Commands, FlagsThatTogetherOutgrowAnAnswerLockNoWorkspaceOut) {
    Kiv_Run_Options bot;
    ASSERT_NO_FATAL_FAILURE(bot = bot_workspace());
    struct Flag {
        const char *cl;
        const char *flag;
        std::string data;
    };
    // Changelist 1 gets 3 * 22000 = 66000 bytes of flag data, and changelist 2 gets two flags of
    // the largest size. Each flag has its own letter, so data that ended up on the wrong flag or
    // was cut short would show when it is read back.
    const Flag flags[] = {
        {"1", "ci", std::string(22000, 'a')},
        {"1", "lamp", std::string(22000, 'b')},
        {"1", "nightly", std::string(22000, 'c')},
        {"2", "ci", std::string(KIV_BUILD_FLAG_DATA_MAX_SIZE, 'd')},
        {"2", "nightly", std::string(KIV_BUILD_FLAG_DATA_MAX_SIZE, 'e')},
    };
    for (const Flag &f : flags) {
        Kiv_Run set = run_kiv(bot, {"set-build-flag", "-project", "game", "-cl", f.cl, "-flag", f.flag, "-state",
                                    "fail", "-data", f.data});
        EXPECT_EQ(set.result.exit_code, 0) << f.cl << " " << f.flag << "\n" << set.out;
    }
    // A new user's workspace on the project, made after the flags.
    Kiv_Command_Request carol = world_request(Kiv_Command_Type::USER_ADD);
    carol.data.user_add.user_data = {0, Kiv_User_Role::NORMAL, "carol@example.com", "carol", 0};
    ASSERT_EQ(w.admin.send(std::move(carol)).error, Kiv_Command_Error::NONE);
    // The new workspace gets its own root and with it its own application data, so it cannot use
    // anything that bob's or the bot's runs stored and has to sync the project from the start.
    std::string fresh_root = root + "fresh/", fresh = fresh_root + "ws/";
    Kiv_Run init = kiv_init_workspace(fresh_root, fresh, "carol@example.com", w.server.port);
    ASSERT_EQ(init.result.exit_code, 0) << init.out;
    // The workspace has to be put on the project before the next command; on project 0 there would
    // be no project to sync, and the large changelists would not be asked for.
    set_workspace(fresh, " project_id = 0\n branch_id = 0\n", " project_id = 1\n branch_id = 1\n");
    Kiv_Run_Options as_carol{fresh_root + "app/", fresh, "", {}};
    Kiv_Run changes = run_kiv(as_carol, {"changes"});
    EXPECT_EQ(changes.result.exit_code, 0) << changes.out;
    // The search is for capital letters, so it finds failure marks in the log and would not be set
    // off by a flag state, which is printed as "fail".
    EXPECT_EQ(changes.out.find("FAIL"), std::string::npos) << changes.out;
    for (const Flag &f : flags) {
        Kiv_Run r = run_kiv(as_carol, {"get-build-flag", "-cl", f.cl, "-flag", f.flag});
        // The output can hold tens of thousands of bytes of flag data, so a failure prints just
        // the first 2000.
        EXPECT_EQ(r.result.exit_code, 0) << r.out.substr(0, 2000);
        EXPECT_TRUE(r.out.ends_with("\n" + std::string(f.flag) + " (fail)\n" + f.data + "\n"))
            << f.cl << " " << f.flag << "\n"
            << r.out.substr(0, 2000);
    }
}

// Refusals come before any client opens, in the order of the options;
// options that pass meet a folder that is no workspace, which the run
// refuses in one line, writing nothing.
TEST(Admin_Command_Options, EachCommandChecksItsOptionsInOrder) {
    // One application data folder and one plain folder serve all cases. No server is started, so a
    // command that went on to connect would have none to talk to.
    std::string root = make_test_folder();
    std::string app_data = root + "app/";
    std::string folder = root + "plain/";
    ASSERT_TRUE(make_directory_recursive(app_data));
    ASSERT_TRUE(make_directory_recursive(folder));
    const std::string no_arguments =
        "Error: No arguments passed. If you need more information, try running:\n  kiv help\n\n";
    const std::string no_workspace = "Error: No workspace in current working folder.\n";
    // The part that both user commands print in their usage. Each adds its own line about inactive
    // after it, because the two lines are worded differently.
    const std::string roles =
        "\nRole permissions:\n"
        "  - normal:   use version control;\n"
        "  - manager:  use version control, manage normal/manager users;\n"
        "  - admin:    use version control, manage all users, manage projects;\n";
    const std::string user_add =
        "  kiv user-add -email <email> -username <username (optional)> -role <normal/manager/admin/inactive "
        "(default normal)>\n" +
        roles + "  - inactive: cannot use version control anymore;\n";
    const std::string user_edit =
        "  kiv user-edit -user <username/email> -new_email <email (optional)> -new_username <username (optional)> "
        "-new_role <normal/manager/admin/inactive (optional)>\n" +
        roles + "  - inactive: cannot use version control;\n";
    // It offers only what it takes: the options of user-edit are refused as unknown.
    const std::string reset =
        "  kiv user-reset-password -user <user id / username / email> <more users (optional)>\n"
        "\n"
        "Each user named, after -user or as a word of its own, has the password reset and chooses a new one at the "
        "next login.\n";
    const std::string branch_add =
        "  kiv branch-add -project <project name/id> -name <branch name> -cl <root changelist id> -auto_switch <bool "
        "(default false)>\n";
    const std::string tag_add =
        "  kiv tag-add -name <tag name> -cl <changelist id> -project <project name/id (optional)> -allow_move <bool "
        "(default false)>\n";
    const std::string tag_remove = "  kiv tag-remove -name <tag name> -project <name/id (optional)>\n";
    const std::string set_flag =
        "\tkiv set-build-flag -project <project name/id (optional)> -cl <changelist id / tag name> -flag <flag name> "
        "-state <flag state (none, running, ok, fail)> -data <string (optional)>\n";
    const std::string get_flag = "\tkiv get-build-flag -cl <changelist id / tag name> -flag <flag name>\n";
    const std::string bad_role = "Error: Role is invalid. Valid options are normal, manager and admin.\n";
    const std::string bad_cl = "Error: Invalid changelist id.\n";
    // The usage is a reference to one of the strings above, not a copy, so those strings have to
    // be declared before the table and live as long as it does.
    struct Case {
        std::initializer_list<std::string_view> args;
        std::string error;
        const std::string &usage;
    };
    // Rows with two bad options show the order of the checks: "-email bob -role boss" is refused
    // for the e-mail, and the role is not mentioned. As changelist ids, 0, -2, 1x and 4294967296,
    // which is one more than 32 bits can hold, are refused, while 1_000 passes. The build flag
    // commands also take a tag name there, so "head" gets past the options and fails on the
    // missing workspace.
    const Case cases[] = {
        {{"user-add"}, "Error: No email.\n", user_add},
        {{"user-add", "-role", "boss"}, "Error: No email.\n", user_add},
        {{"user-add", "-email", "bob", "-role", "boss"}, "Error: Invalid Email.\n", user_add},
        {{"user-add", "-email", "bob@example.com", "-role", "Admin"}, bad_role, user_add},
        {{"user-add", "-email", "bob@example.com", "-role", "inactive"}, no_workspace, user_add},
        {{"user-add", "-email", "bob@example.com"}, no_workspace, user_add},
        {{"user-edit"}, "Error: No email nor username passed.\n", user_edit},
        {{"user-edit", "-new_email", "x", "-new_role", "boss"}, "Error: No email nor username passed.\n", user_edit},
        {{"user-edit", "-user", "bob", "-new_email", "bob", "-new_role", "boss"}, "Error: Invalid Email.\n", user_edit},
        {{"user-edit", "-user", "bob", "-new_role", "boss"}, bad_role, user_edit},
        {{"user-edit", "-user", "bob", "-new_role", "ADMIN"}, no_workspace, user_edit},
        {{"user-reset-password"}, no_arguments, reset},
        {{"user-reset-password", "-user"}, "Error: No email nor username passed.\n", reset},
        {{"user-reset-password", "-user", "bob"}, no_workspace, reset},
        {{"user-reset-password", "bob", "3"}, no_workspace, reset},
        {{"user-reset-password", "-user", "bob", "-new_role", "admin"},
         "Error: -new_role: Unknown argument for this command.\n",
         reset},
        {{"branch-add"}, no_arguments, branch_add},
        {{"branch-add", "-name", "f", "-cl", "x"}, "Error: No project id nor name passed.\n", branch_add},
        {{"branch-add", "-project", "game", "-cl", "x"}, "Error: No branch name.\n", branch_add},
        {{"branch-add", "-project", "game", "-name", "f"}, "Error: No changelist id.\n", branch_add},
        {{"branch-add", "-project", "game", "-name", "f", "-cl", "1x"}, bad_cl, branch_add},
        {{"branch-add", "-project", "game", "-name", "f", "-cl", "0"}, bad_cl, branch_add},
        // A word that is no bool is refused, not read as false.
        {{"branch-add", "-project", "game", "-name", "f", "-cl", "1_000", "-auto_switch", "maybe"},
         "Error: -auto_switch maybe: Invalid bool argument. Valid options are: true, yes, 1, false, no, and 0.\n",
         branch_add},
        {{"branch-add", "-project", "game", "-name", "f", "-cl", "1_000", "-auto_switch", "no"},
         no_workspace,
         branch_add},
        {{"tag-add"}, no_arguments, tag_add},
        {{"tag-add", "-cl", "x"}, "Error: No tag name provided.\n", tag_add},
        {{"tag-add", "-name", "v1", "-cl", "x"}, bad_cl, tag_add},
        {{"tag-add", "-name", "v1", "-cl", "4294967296"}, bad_cl, tag_add},
        {{"tag-add", "-name", "v1", "-cl", "-2"}, bad_cl, tag_add},
        {{"tag-add", "-name", "v1", "-cl", "2"}, no_workspace, tag_add},
        {{"tag-remove"}, no_arguments, tag_remove},
        {{"tag-remove", "-project", "game"}, "Error: No tag name provided.\n", tag_remove},
        {{"tag-remove", "-name", "v1"}, no_workspace, tag_remove},
        {{"set-build-flag"}, no_arguments, set_flag},
        {{"set-build-flag", "-flag", "ci", "-state", "green"}, "Error: No changelist id.\n", set_flag},
        {{"set-build-flag", "-cl", "1", "-state", "green"}, "Error: No build flag.\n", set_flag},
        {{"set-build-flag", "-cl", "1", "-flag", "ci", "-data", "x"}, "Error: No build flag state.\n", set_flag},
        {{"set-build-flag", "-cl", "1", "-flag", "ci", "-state", "green"},
         "Error: Invalid build flag state, valid states are none, running, ok and fail.\n",
         set_flag},
        {{"set-build-flag", "-cl", "1", "-flag", "ci", "-state", "FAIL"}, no_workspace, set_flag},
        {{"get-build-flag"}, no_arguments, get_flag},
        {{"get-build-flag", "-flag", "ci"}, "Error: No changelist id.\n", get_flag},
        {{"get-build-flag", "-cl", "1"}, "Error: No build flag.\n", get_flag},
        {{"get-build-flag", "-cl", "head", "-flag", "ci"}, no_workspace, get_flag},
    };
    for (const Case &k : cases) {
        Kiv_Run r = run_kiv(Kiv_Run_Options{app_data, folder, "", {}}, k.args);
        SCOPED_TRACE(r.out);
        // Rows with good options exit with 1 as well, since the folder is no workspace; the text
        // is what tells the two kinds of refusal apart.
        EXPECT_EQ(r.result.exit_code, 1);
        // An error in the options is followed by the usage of the command. A missing workspace is
        // not a mistake in the options, so that message stands alone.
        std::string expected = k.error == no_workspace ? k.error : k.error + k.usage;
        // This has to stop the test on short output: the subtraction below is unsigned and would
        // wrap around to a huge position, for which substr throws.
        ASSERT_GE(r.out.size(), expected.size());
        // The end of the output is compared, so the usage has to be the last thing printed, with
        // nothing after it.
        EXPECT_EQ(r.out.substr(r.out.size() - expected.size()), expected);
    }
    // Checked once after all the cases, since they share the folder: a single command that set up
    // a workspace there would leave .kiv behind.
    EXPECT_FALSE(file_exists(folder + ".kiv"));
}

}  // namespace
