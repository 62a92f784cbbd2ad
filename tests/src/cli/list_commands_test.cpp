// The listing commands run as the built kiv against a kiv server on loopback:
// users, projects, branches, tags, the committed changelists written to a
// file, and the print of one changelist, user or asset, online and offline.
// Also each command's refusals of its options.
#include <gtest/gtest.h>

#include "repo/Kiv_Asset_Path.h"
#include "src/server/server_world.h"

#include "Kiv_Test_Server.h"
#include "kiv_run.h"
#include "test_support.h"

namespace {

// A comment that, written raw, would make a record of its own, colour a
// terminal and read as other escapes.
const std::string FORGING_COMMENT =
    "fix\n5 [user:1] 2023-11-19 forged record\r\x1b[31mred\x7f \\n stays\tthere "
    "\xe2\x80\xa8\xc2\x85\xff end";
const std::string FORGING_COMMENT_ESCAPED =
    "fix\\n5 [user:1] 2023-11-19 forged record\\r\\x1b[31mred\\x7f "
    "\\\\n stays\\tthere \\u2028\\u0085\\xff end";

// The world's project "Game" (and the server's "alpha"): changelist 1 adds
// art/a.bin, art/b.txt, level.map and notes.txt; four more commits follow by
// ada, the bot, nobody and ada, and ada tags changelist 3 "Beta". Bob runs
// the commands in his workspace.
struct List_Commands : ::testing::Test {
    // Declared before w, which is started on it: members are destroyed in reverse order, so the
    // server goes first and the world after it.
    World world;
    World_Server w;
    std::string root;
    std::string app_data;
    std::string ws;
    s64 inputs = 0;

    // The order matters: the world gets its paths, commits, times and comments first, then the
    // server starts on it, then bob and the tag are added by request, and last bob's workspace is
    // made, for which his account must exist.
    void SetUp() override {
        // Each entry is an id, the id of its parent folder (0 at the top) and a name. Entry 3 lies
        // in folder 1, so it reads as art/b.txt, the path the print test asks for.
        for (Kiv_Asset_Path path :
             {Kiv_Asset_Path{1, 0, "art/"}, Kiv_Asset_Path{2, 1, "a.bin"}, Kiv_Asset_Path{3, 1, "b.txt"},
              Kiv_Asset_Path{4, 0, "level.map"}, Kiv_Asset_Path{5, 0, "notes.txt"}})
            ASSERT_TRUE(kiv_project_set_asset_path(world.project, std::move(path)));
        // Renames carry each asset's own name.
        Kiv_Changelist *first = kiv_project_get_cl(world.project, 1);
        ASSERT_NE(first, nullptr);
        // Cuts each name down to its last part. "art/a.bin" has its slash at 3 and becomes
        // "a.bin". The search leaves out the last character, so a folder's closing slash does not
        // count: "art/" stays whole, as does "level.map".
        for (Kiv_Asset_Rename &rename : first->committed_revision.renames) {
            std::string_view name = rename.true_name;
            size_t slash = name.substr(0, name.size() - 1).rfind('/');
            // name is a view into the very string being assigned, so the shortened text is copied
            // to a string of its own first.
            if (slash != std::string_view::npos) rename.true_name = std::string(name.substr(slash + 1));
        }
        // Makes changelists 2 to 5 in this order, each without any changes. The owners show up in
        // the lists as user:1, user:bot, user:unkown (owner 0) and user:1.
        for (u32 owner : {1u, KIV_BOT_USER_ID, 0u, 1u})
            ASSERT_NE(commit_cl(world.project, world.main, {}, {}, {}, owner), nullptr);
        for (u32 id = 1; id <= 5; id++) {
            Kiv_Changelist *cl = kiv_project_get_cl(world.project, id);
            ASSERT_NE(cl, nullptr);
            // Fixed times, one day apart, make the printed dates predictable. The base is
            // 2023-11-14 22:13:20 UTC, so changelist 1 falls on 2023-11-15 and changelist 5 on
            // 2023-11-19.
            cl->commit_time = dideri_from_unix(1700000000 + (s64)id * 86400, 0);
            // Only 4 and 5 get a comment of their own; the others are expected to print as
            // "changelist 1" and so on.
            if (id == 4) cl->committed_revision.comment = FORGING_COMMENT;
            if (id == 5) cl->committed_revision.comment = "the last one";
            ASSERT_TRUE(kiv_project_save_cl(world.project, *cl));
        }
        ASSERT_TRUE(w.start(world, {})) << w.server.out;
        Kiv_Command_Request bob = world_request(Kiv_Command_Type::USER_ADD);
        // The id is sent as 0 and the server gives the real one: bob is listed as user 2, after
        // ada.
        bob.data.user_add.user_data = {0, Kiv_User_Role::NORMAL, "bob@example.com", "bob", 0};
        ASSERT_EQ(w.admin.send(std::move(bob)).error, Kiv_Command_Error::NONE);
        Kiv_Command_Request tag = world_request(Kiv_Command_Type::TAG_ADD);
        tag.data.tag_add.project_id = 1;
        tag.data.tag_add.cl_id = 3;
        // Stored with a capital; the print test asks for "beta", so it also shows that letter case
        // does not matter when a tag is looked up.
        tag.data.tag_add.tag_name = "Beta";
        ASSERT_EQ(w.admin.send(std::move(tag)).error, Kiv_Command_Error::NONE);

        // The test's name is part of the folder's name, so tests of this fixture do not share app
        // data or a workspace.
        root =
            make_test_folder(std::string("lists_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Both folder names must end in a slash, because file names such as ".kiv/workspace.cfg"
        // are simply appended to them.
        app_data = root + "app/";
        ws = root + "ws/";
        Kiv_Run r = kiv_init_workspace(root, ws, "bob@example.com", w.server.port);
        ASSERT_EQ(r.result.exit_code, 0) << r.out;
    }
    // Runs one command in bob's workspace. No input file is passed: the password was typed once,
    // during init, and later runs are given none.
    Kiv_Run kiv(std::initializer_list<std::string_view> args) {
        return without_reconcile_line(run_kiv(Kiv_Run_Options{app_data, ws, "", {}}, args));
    }
    // What a run that connects prints around its own lines.
    std::string online(std::string_view lines, bool synced_project = false) const {
        // The port is read from the server at the time of the call, so this works only once the
        // server has started.
        std::string out = "Connecting bob@example.com|127.0.0.1:" + w.server.port +
                          "...\nConnected\nFinished syncing admin log, nothing received\n";
        // These lines are expected when the workspace itself is on project Game and branch main.
        // The 5 is the number of commits SetUp leaves on main, so another commit there changes it.
        if (synced_project) out += "Finished syncing project Game\nLatest changelist for branch main is 5\n";
        // The caller's lines must end with a line break, since "Disconnected" follows directly. It
        // is expected after a refused command too.
        return out + std::string(lines) + "Disconnected\n";
    }
    // Puts the workspace on a place of the project, as a switch would.
    void set_workspace(const std::string &from, const std::string &to) { edit_workspace_config(ws, {{from, to}}); }
};

// One run with its exit code and its whole output. args only points to its elements: the braces in
// a local table keep them alive as long as the table, but a copy of the struct that outlives the
// table would dangle.
struct Expected_Run {
    std::initializer_list<std::string_view> args;
    s32 exit_code;
    std::string out;
};

// Covers projects named by id or by name in any letter case. A changelist without tags still exits
// with 0, while an unknown project or a workspace without one exits with 1. Those refusals come
// after the connection, so they too stand inside online().
TEST_F(List_Commands, TheListsComeWithTheAdminLog) {
    // The bot owns changelist 3 but is not counted as a user here.
    const std::string users =
        "Users: 2\n"
        "\t{ id: 1; role: ADMIN; email: \"ada@example.com\"; username: \"ada\"; permissions: 0; }\n"
        "\t{ id: 2; role: NORMAL; email: \"bob@example.com\"; username: \"bob\"; permissions: 0; }\n";
    const Expected_Run runs[] = {
        {{"user-list"}, 0, online(users)},
        {{"project-list"},
         0,
         online("Projects: 2\n  Id: 1 | Name: Game | State: ACTIVE\n  Id: 2 | Name: alpha | State: ACTIVE\n")},
        {{"branch-list", "-project", "GAME"}, 0, online("Branches: 1\n  Id: 1 | Name: main | State: ACTIVE\n")},
        {{"branch-list", "-project", "2"}, 0, online("Branches: 1\n  Id: 1 | Name: dev | State: ACTIVE\n")},
        {{"branch-list", "-project", "nope"},
         1,
         online("No project with name nope\nCouldn't find project with id or name 'nope'\n")},
        {{"tag-list", "-project", "game"}, 0, online("Tags: 1\n  Beta [cl:3]\n")},
        {{"tag-list", "-project", "1", "-cl", "3"}, 0, online("Changelist 3 has 1 tags: Beta\n")},
        {{"tag-list", "-project", "1", "-cl", "2"}, 0, online("Changlist 2 does not exist or doesn't have any tags\n")},
        // The workspace is on no project yet.
        {{"tag-list"}, 1, online("Workspace does not have any project set\n")},
    };
    for (const Expected_Run &e : runs) {
        Kiv_Run r = kiv(e.args);
        // The command's name goes into the message, since all rows share this line. EXPECT rather
        // than ASSERT lets the remaining rows run after a failure.
        EXPECT_EQ(r.result.exit_code, e.exit_code) << *e.args.begin() << "\n" << r.out;
        EXPECT_EQ(r.out, e.out);
    }
}

// A username holding a quote (and a backslash) is one record of the list:
// its quote cannot end the string early and read as more members.
TEST_F(List_Commands, AQuotedUsernameReadsBackAsOneRecord) {
    Kiv_Command_Request quoted = world_request(Kiv_Command_Type::USER_ADD);
    quoted.data.user_add.user_data = {0, Kiv_User_Role::NORMAL, "q@example.com", "a\"b; c: } {\\", 0};
    ASSERT_EQ(w.admin.send(std::move(quoted)).error, Kiv_Command_Error::NONE);
    Kiv_Run r = kiv({"user-list"});
    EXPECT_EQ(r.result.exit_code, 0) << r.out;
    // The searched text runs from the line break before the record to the one after it, so the
    // record must fill exactly one line. The quote is expected as \" and the last backslash as
    // two.
    EXPECT_NE(r.out.find("\n\t{ id: 3; role: NORMAL; email: \"q@example.com\"; username: \"a\\\"b; c: } {\\\\\"; "
                         "permissions: 0; }\n"),
              std::string::npos)
        << r.out;
}

// Checks both what the command prints and what it leaves in the file, first from a workspace on no
// project, then from one on the listed project.
TEST_F(List_Commands, TheChangelistListIsWrittenToAFileAsScriptsReadIt) {
    std::string out = root + "list.txt";
    const std::string all =
        "1 [user:1] 2023-11-15 changelist 1\n"
        "2 [user:1] 2023-11-16 changelist 2\n"
        "3 [user:bot] 2023-11-17 changelist 3\n"
        "4 [user:unkown] 2023-11-18 " +
        FORGING_COMMENT_ESCAPED +
        "\n"
        "5 [user:1] 2023-11-19 the last one\n";
    // log holds only the command's own lines, as online() adds the rest; file is the complete
    // content expected afterwards.
    struct Case {
        std::initializer_list<std::string_view> args;  // after the output file
        s32 exit_code;
        std::string log;
        std::string file;
    };
    // The workspace is on no project during the table, so the command syncs the named one itself
    // and says so. The unknown project "beta" is refused before that, hence its log lacks this
    // line.
    const std::string synced = "Finished syncing project Game\n";
    // The limit counts from the first changelist asked for: -from_cl 3 with -limit 2 gives 3 and
    // 4. With five changelists, 6 is refused. A limit of -1 and a start of 0 give the same full
    // list as the defaults.
    const Case cases[] = {
        {{"-project", "game"}, 0, synced + "Wrote 5 changelists to '" + out + "'\n", all},
        {{"-project", "1", "-limit", "2", "-from_cl", "3"},
         0,
         synced + "Wrote 2 changelists to '" + out + "'\n",
         "3 [user:bot] 2023-11-17 changelist 3\n4 [user:unkown] 2023-11-18 " + FORGING_COMMENT_ESCAPED + "\n"},
        // Each comment is one line, whatever it holds, in both forms.
        {{"-project", "game", "-from_cl", "4", "-limit", "1", "-git_format", "true"},
         0,
         synced + "Wrote 1 changelist to '" + out + "'\n",
         FORGING_COMMENT_ESCAPED + "\n"},
        {{"-project", "game", "-from_cl", "5", "-git_format", "true"},
         0,
         synced + "Wrote 1 changelist to '" + out + "'\n",
         "the last one\n"},
        // Refused: the file keeps what it held.
        {{"-project", "game", "-from_cl", "6"},
         1,
         synced + "Project Game does not have cl_id 6, aborting\n",
         "untouched"},
        {{"-project", "beta"}, 1, "Couldn't find project with id or name 'beta', aborting\n", "untouched"},
        {{"-project", "game", "-limit", "-1", "-from_cl", "0"},
         0,
         synced + "Wrote 5 changelists to '" + out + "'\n",
         all},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.log);
        // Written anew for each case. A refusal must leave this word in place, and a successful
        // run must replace it rather than append to it.
        ASSERT_TRUE(write_entire_file(out, "untouched"));
        Array<std::string_view> args = {"cl-list", "-output", out};
        args.insert(args.end(), k.args.begin(), k.args.end());
        // The arguments are put together at run time, so this calls run_kiv with a span instead of
        // the fixture's kiv(), which takes a braced list only.
        Kiv_Run r = without_reconcile_line(run_kiv(Kiv_Run_Options{app_data, ws, "", {}},
                                                   std::span<const std::string_view>(args.data(), args.size())));
        EXPECT_EQ(r.result.exit_code, k.exit_code) << r.out;
        EXPECT_EQ(r.out, online(k.log));
        EXPECT_EQ(file_text(out), k.file);
    }

    // On the workspace's own project the sync at login is enough.
    set_workspace(" project_id = 0\n branch_id = 0\n", " project_id = 1\n branch_id = 1\n");
    Kiv_Run r = kiv({"cl-list", "-project", "game", "-output", out, "-limit", "1"});
    // The sync lines now come from online() itself, so the command's own part is just the "Wrote"
    // line; a second sync would fail this comparison.
    EXPECT_EQ(r.out, online("Wrote 1 changelist to '" + out + "'\n", true));
    EXPECT_EQ(file_text(out), "1 [user:1] 2023-11-15 changelist 1\n");
}

TEST_F(List_Commands, PrintShowsAChangelistAUserOrAnAssetAndOfflineNeedsNoServer) {
    // The spaces and line breaks are part of the match: they tie it to whole values, and the two
    // settings must stand next to each other in this order in the file.
    set_workspace(" project_id = 0\n branch_id = 0\n", " project_id = 1\n branch_id = 1\n");
    // The time is changelist 3's from SetUp, three days after the base, and is stable on any
    // machine because the runs ask for UTC. The 12 before the comment is the length of "changelist
    // 3".
    const std::string cl_3 =
        "Changelist: 3\nRevision: 1/1\nState: Committed\nProject: Game\nBranch: main\nUser: bot <>\nTime: "
        "2023-11-17T22:13:20.000Z\nComment: 12:changelist 3\nChanges: 0\n----\n";
    // Stops before the checksum's value, so the checks below do not depend on it.
    const std::string b_txt_latest = "cl = 1, size = 4.88 KB, checksum = ";
    {
        // The tag's name leads to changelist 3, so the output must equal that of "-cl 3" in the
        // table below.
        Kiv_Run r = kiv({"print", "-cl", "beta", "-utc", "true"});
        EXPECT_EQ(r.result.exit_code, 0) << r.out;
        EXPECT_EQ(r.out, online(cl_3, true));
    }
    // The workspace now holds changelist 1 (the next run records each file's revision there).
    set_workspace(" current_cl_id = 0\n", " current_cl_id = 1\n");
    (void)delete_file(ws + ".kiv/1/file_bases.db");
    // Users are found by e-mail in any letter case. The ranges in the refusals follow the fixture:
    // two users and five asset paths, so adding either changes these texts.
    const Expected_Run runs[] = {
        {{"print", "-cl", "3", "-utc", "yes"}, 0, online(cl_3, true)},
        {{"print", "-cl", "release"},
         1,
         online("Cannot print release, it is not a valid changelist id nor tag name.\n", true)},
        {{"print", "-user", "ADA@example.com"},
         0,
         online("User 1:\nUsername: ada\nEmail: ada@example.com\nRole: Admin\n----\n", true)},
        {{"print", "-user", "0"},
         1,
         online("There is no user with username or email '0'. The valid user ids are in the range [1,2]\n", true)},
        {{"print", "-asset", "9"},
         1,
         online("There is no asset with id 9 in branch main. The valid asset ids are in the range [1,5]. If you're "
                "trying to get by path wrap it with quotes (\").\n",
                true)},
    };
    for (const Expected_Run &e : runs) {
        Kiv_Run r = kiv(e.args);
        EXPECT_EQ(r.result.exit_code, e.exit_code) << r.out;
        EXPECT_EQ(r.out, e.out);
    }
    // By id, by path in any letter case, and by its absolute path.
    std::string by_id;
    // Kept in a variable because the loop below holds only a view of it.
    const std::string absolute = ws + "art/b.TXT";
    for (std::string_view asset : {std::string_view("3"), std::string_view("ART/B.txt"), std::string_view(absolute)}) {
        Kiv_Run r = kiv({"print", "-asset", asset});
        EXPECT_EQ(r.result.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find("Asset 3:\nName: b.txt\nRelative Path: art/b.txt\nWorkspace Revision: " + b_txt_latest),
                  std::string::npos)
            << r.out;
        // Workspace and latest revision agree: the workspace is set to changelist 1, which added
        // b.txt, and the later commits change nothing.
        EXPECT_NE(r.out.find("\nLatest    Revision: " + b_txt_latest), std::string::npos) << r.out;
        // The first round, by id, sets the text that the two lookups by path must then match
        // completely.
        if (by_id.empty()) by_id = r.out;
        EXPECT_EQ(r.out, by_id);
    }

    // Without the server only the offline prints run, from the workspace's copies.
    w.server.stop();
    // Without -offline the command must fail even for a user the workspace already knows, rather
    // than fall back to its own copies.
    Kiv_Run lost = kiv({"print", "-user", "1"});
    EXPECT_EQ(lost.result.exit_code, 1) << lost.out;
    EXPECT_NE(lost.out.find("Error: Couldn't connect to server"), std::string::npos) << lost.out;
    Kiv_Run offline = kiv({"print", "-cl", "beta", "-offline", "true", "-utc", "1"});
    EXPECT_EQ(offline.result.exit_code, 0) << offline.out;
    // Compared with the bare text, not online(): an offline run prints no connection lines at all.
    EXPECT_EQ(offline.out, cl_3);
    Kiv_Run user = kiv({"print", "-offline", "true", "-user", "bob"});
    EXPECT_EQ(user.out, "User 2:\nUsername: bob\nEmail: bob@example.com\nRole: Normal\n----\n");
}

// A changelist of another branch prints with its own branch, and an asset
// that only another branch holds is said to be there, not a damaged workspace.
TEST(Print_Other_Branch, AChangelistNamesItsOwnBranchAndAnAssetOfAnotherBranchIsSaidToBeThere) {
    // Builds its own world instead of using the fixture, because it needs a second branch in place
    // before the server starts.
    World world;
    Kiv_Branch *feat = Repo_Fixture::add_branch(world.project, "feat", 1);
    for (Kiv_Asset_Path path :
         {Kiv_Asset_Path{1, 0, "art/"}, Kiv_Asset_Path{2, 1, "a.bin"}, Kiv_Asset_Path{3, 1, "b.txt"},
          Kiv_Asset_Path{4, 0, "level.map"}, Kiv_Asset_Path{5, 0, "notes.txt"}, Kiv_Asset_Path{6, 0, "feat.txt"}})
        ASSERT_TRUE(kiv_project_set_asset_path(world.project, std::move(path)));
    // The commit that puts asset 6 on feat alone. Main never gets it, though the project knows its
    // path.
    Kiv_Changelist *on_feat =
        commit_cl(world.project, feat, {{6, "feat.txt"}}, {{6, Kiv_Asset_Change_Type::ADD, 4, 7}});
    ASSERT_NE(on_feat, nullptr);
    // Brings the branch's asset list in line with the new commit by hand: apply the changelist,
    // note it as the head the list was built from, then save it under the branch's path. All this
    // comes before the server starts on the world.
    ASSERT_TRUE(kiv_asset_db_update_from_cl(&feat->asset_db, *on_feat));
    feat->asset_db.built_from_head_cl_id = on_feat->id;
    ASSERT_TRUE(kiv_asset_db_save(&feat->asset_db, kiv_project_get_branch_path_talloc(world.project, feat->data.id)));
    World_Server w;
    ASSERT_TRUE(w.start(world, {})) << w.server.out;
    Kiv_Command_Request bob = world_request(Kiv_Command_Type::USER_ADD);
    bob.data.user_add.user_data = {0, Kiv_User_Role::NORMAL, "bob@example.com", "bob", 0};
    ASSERT_EQ(w.admin.send(std::move(bob)).error, Kiv_Command_Error::NONE);

    std::string root = make_test_folder("print_other_branch");  // the world has the test's own folder
    std::string ws = root + "ws/";
    ASSERT_EQ(kiv_init_workspace(root, ws, "bob@example.com", w.server.port).result.exit_code, 0);
    // On main, holding its changelist 1.
    edit_workspace_config(ws, {{" project_id = 0\n", " project_id = 1\n"},
                               {" branch_id = 0\n", " branch_id = 1\n"},
                               {" current_cl_id = 0\n", " current_cl_id = 1\n"}});
    // Unlike the fixture's kiv(), this leaves the reconcile line in; the checks below look only
    // for parts of the output.
    auto kiv = [&](std::initializer_list<std::string_view> args) {
        return run_kiv(Kiv_Run_Options{root + "app/", ws, "", {}}, args);
    };
    // The temporary id string lives until the end of this statement, and the run has finished by
    // then, so passing a view of it works.
    Kiv_Run cl = kiv({"print", "-cl", std::to_string(on_feat->id)});
    EXPECT_EQ(cl.result.exit_code, 0) << cl.out;
    // The workspace is on main, so "feat" here can only come from the changelist itself.
    EXPECT_NE(cl.out.find("\nProject: Game\nBranch: feat\n"), std::string::npos) << cl.out;
    EXPECT_NE(cl.out.find("\n+ feat.txt\n"), std::string::npos) << cl.out;
    Kiv_Run one = kiv({"print", "-cl", "1"});
    EXPECT_NE(one.out.find("\nBranch: main\n"), std::string::npos) << one.out;

    // The path is known to the project but absent from the workspace's branch, which must give
    // this particular message and exit code 1.
    Kiv_Run asset = kiv({"print", "-asset", "feat.txt"});
    EXPECT_EQ(asset.result.exit_code, 1) << asset.out;
    EXPECT_NE(asset.out.find("There is no asset with path 'feat.txt' in branch main: it was added on another branch "
                             "of project Game\n"),
              std::string::npos)
        << asset.out;
    EXPECT_EQ(asset.out.find("corrupted"), std::string::npos) << asset.out;
}

// Refusals come before any client opens; options that pass meet a folder
// that is no workspace, which the run refuses in one line, writing nothing.
TEST(List_Command_Options, EachCommandChecksItsOptionsInOrder) {
    std::string root = make_test_folder();
    std::string app_data = root + "app/";
    std::string folder = root + "plain/";
    ASSERT_TRUE(make_directory_recursive(app_data));
    ASSERT_TRUE(make_directory_recursive(folder));
    const char *no_arguments = "Error: No arguments passed. If you need more information, try running:\n  kiv help\n\n";
    // Unlike the option errors, this one is not followed by the command's usage.
    const std::string no_workspace = "Error: No workspace in current working folder.\n";
    const char *cl_list =
        "  kiv cl-list -project <name/id> -from_cl <id (default 1)> -limit <number (default 0, no "
        "limit)> -git_format <bool (default false)> -output <file>\n"
        "\n"
        "Each changelist is one line. In its comment a backslash is written as \\\\, a line break as \\n (\\r, "
        "\\t), another control character or a byte that is not UTF-8 as \\x and two hexadecimal digits, and a "
        "control or line separator character above ASCII as \\u and four.\n";
    // The usage texts are compared in full, so a change to a command's help needs the same change
    // here.
    const char *print =
        "  kiv print -cl <changelist id / tag name> -utc <bool (default false)> -offline <bool (default false)>\n"
        "  kiv print -user <user id / username / email> -offline <bool (default false)>\n"
        "  kiv print -asset <asset id / path> -offline <bool (default false)>\n";
    const char *tag_list = "  kiv tag-list -project <project name/id (optional)> -cl <id (optional)>\n";
    const char *branch_list = "  kiv branch-list -project <project name/id>\n";
    // usage is filled in for every row but compared only where error is something other than
    // no_workspace.
    struct Case {
        std::initializer_list<std::string_view> args;
        std::string error;
        const char *usage;
    };
    // With several bad options the order of the checks decides: a bad -from_cl is reported before
    // a bad -limit, and a missing -output even when -git_format is "maybe". 4294967297 is 2^32 +
    // 1, which would turn into 1 if cut to 32 bits, so it must be refused.
    const Case cases[] = {
        {{"user-list"}, no_workspace, "  kiv user-list\n"},
        {{"project-list"}, no_workspace, "  kiv project-list\n"},
        {{"branch-list"}, "Error: No project id nor name passed.\n", branch_list},
        {{"branch-list", "-project"}, "Error: No project id nor name passed.\n", branch_list},
        {{"branch-list", "-project", "game"}, no_workspace, branch_list},
        {{"tag-list", "-cl", "x"}, "Error: Invalid changelist id.\n", tag_list},
        {{"tag-list", "-cl", "4294967297"}, "Error: Invalid changelist id.\n", tag_list},
        {{"tag-list", "-cl", "-1"}, "Error: Invalid changelist id.\n", tag_list},
        {{"tag-list", "-cl", "3"}, no_workspace, tag_list},
        {{"cl-list"}, no_arguments, cl_list},
        {{"cl-list", "-output", "f"}, "Error: No project id nor name passed.\n", cl_list},
        {{"cl-list", "-project", "game", "-from_cl", "1x", "-limit", "x"}, "Error: Invalid changelist id.\n", cl_list},
        // The next name is taken as the value of -from_cl.
        {{"cl-list", "-project", "game", "-from_cl", "-limit", "5"}, "Error: Invalid changelist id.\n", cl_list},
        {{"cl-list", "-project", "game", "-limit", "many"}, "Error: Invalid number.\n", cl_list},
        {{"cl-list", "-project", "game", "-git_format", "maybe"}, "Error: No output file was passed.\n", cl_list},
        {{"cl-list", "-project", "game", "-output", "f"}, no_workspace, cl_list},
        {{"print"}, no_arguments, print},
        {{"print", "-offline", "true"}, no_arguments, print},
        {{"print", "-cl", ""}, "Error: No changelist id.\n", print},
        // -cl as the last parameter is no -cl.
        {{"print", "-utc", "true", "-cl"}, no_arguments, print},
        {{"print", "-user", "ada"}, no_workspace, print},
        {{"print", "-asset", "3"}, no_workspace, print},
    };
    for (const Case &k : cases) {
        Process p = kiv_start(Kiv_Run_Options{app_data, folder, "", {}}, k.args);
        Kiv_Run r;
        r.result = process_wait(&p, &r.out, &r.err);
        SCOPED_TRACE(r.out);
        EXPECT_EQ(r.result.exit_code, 1);
        // Builds the expected end of the output: the error alone for a missing workspace,
        // otherwise the error with the usage right after it.
        std::string expected = k.error == no_workspace ? k.error : k.error + k.usage;
        // Guards the subtraction below: with a shorter output the unsigned difference would wrap
        // around and substr would throw.
        ASSERT_GE(r.out.size(), expected.size());
        // Only the end is compared, so lines printed before the error do not matter.
        EXPECT_EQ(r.out.substr(r.out.size() - expected.size()), expected);
    }

    // An offline print, which opens no connection, refuses the folder all the same.
    Process p = kiv_start(Kiv_Run_Options{app_data, folder, "", {}}, {"print", "-asset", "3", "-offline", "true"});
    Kiv_Run r;
    r.result = process_wait(&p, &r.out, &r.err);
    EXPECT_EQ(r.result.exit_code, 1);
    // Here the whole output is compared, so nothing may come before the error.
    EXPECT_EQ(r.out, no_workspace);
    // Checked after all the runs, as they share this folder: not one of them may have created a
    // workspace in it.
    EXPECT_FALSE(file_exists(folder + ".kiv"));
}

}  // namespace
