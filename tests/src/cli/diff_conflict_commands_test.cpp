// The diff and conflict commands' refusals, in the order they check their
// options, run as the built kiv in a folder that is no workspace: what
// passes the options is refused in one line, conflict-list too, which never
// connects.
#include <gtest/gtest.h>

#include "repo/Kiv_Asset_Path.h"
#include "src/server/server_world.h"
#include "workspace/Kiv_Conflict_Db.h"

#include "Kiv_Test_Server.h"
#include "kiv_run.h"
#include "test_support.h"

namespace {

// Each row breaks one rule or more, and the message that appears shows which check comes first.
// With -keep mine and -allow_resolved maybe, the complaint is about -allow_resolved, so that value
// is checked before the one of -keep.
TEST(Diff_Conflict_Commands, EachCommandChecksItsOptionsInOrder) {
    std::string root = make_test_folder();
    std::string app_data = root + "app/";
    // An existing folder without a .kiv inside. A command whose options pass gets as far as
    // looking for a workspace and stops there, so the no_workspace text means that the options
    // were accepted.
    std::string folder = root + "plain/";
    ASSERT_TRUE(make_directory_recursive(app_data));
    ASSERT_TRUE(make_directory_recursive(folder));
    // Commands that need arguments print this line and then their usage; a row joins the two
    // strings.
    const std::string no_arguments =
        "Error: No arguments passed. If you need more information, try running:\n  kiv help\n\n";
    const std::string no_workspace = "Error: No workspace in current working folder.\n";
    const std::string diff =
        "  kiv diff -file <file relative path> -rev <revision / delta revision (default -1, optional)> -rev <revision "
        "/ delta revision (optional)>\n"
        "  kiv diff -file <file relative path> -cl <cl id / tag name (optional)> -cl <cl id / tag name (optional)>\n"
        "\n"
        "If no rev and no cl parameters are passed, it will diff with local with previous revision. -rev and -cl can "
        "be intertwined.\n"
        "If a specific revision number is passed, it will compare with that revision. To use delta you need prefix "
        "with + or - (e.g. +3), other_rev will be relative to rev.\n"
        "Delta revisions will be based on the previous argument (e.g. -cl 13 -rev +1 will use the revision from "
        "changelist 13 and the one after that).\n";
    const std::string list =
        "\tkiv conflict-list <file paths (optional)>\n\nIf file paths are passed they will be used to filter what is "
        "display, otherwise it will list all conflicts.\n";
    const std::string resolve =
        "\tkiv conflict-resolve -keep <ours, theirs> -allow_resolved <bool (default false)> <file paths "
        "(optional)>\n\nIf no file paths are passed it will apply it to all conflicts that need resolving (to apply to "
        "all you need to pass -allow_resolved true).\n";
    // Unlike conflict-resolve, this command accepts an empty argument list, which stands for all
    // conflicts; its row without arguments therefore ends at the workspace check and not at this
    // usage.
    const std::string reset =
        "\tkiv conflict-reset <file paths (optional)>\n\nIf no file paths are passed it will "
        "reset all conflicts.\n";
    // The argument lists live as long as cases, because each row is initialised in place by
    // braces. Giving Case a constructor that takes the list would leave args pointing at an array
    // that is already gone.
    struct Case {
        std::initializer_list<std::string_view> args;
        std::string out_ends;  // the end of standard output
    };
    // The last options of a row may lack a value, and commands differ there: -file or -keep
    // without one counts as not passed, while -cl without one aborts with a message of its own.
    // THEIRS and "no" both get through to the workspace check, so -keep ignores case and
    // -allow_resolved takes more words than its message names.
    const Case cases[] = {
        {{"diff"}, no_arguments + diff},
        {{"diff", "-rev", "1"}, "Error: No file paths provided.\n" + diff},
        {{"diff", "-rev", "1", "-file"}, "Error: No file paths provided.\n" + diff},
        {{"diff", "-file", ""}, "Error: No file paths provided.\n" + diff},
        // These end after their ERROR line, without usage.
        {{"diff", "-file", "art/", "-bad", "1"}, "Cannot diff directories\n"},
        {{"diff", "-file", "a.txt", "-rev", "1", "-cl"}, "Found argument '-cl' without any value for it, aborting\n"},
        {{"diff", "-file", "a.txt", "-x", "1"},
         "Found invalid argument -x\nError: Expected to find -rev or -cl.\n" + diff},
        {{"diff", "-file", "a.txt", "-rev", "1", "-cl", "2"}, no_workspace},
        {{"conflict-list", "a.txt"}, no_workspace},
        {{"conflict-resolve"}, no_arguments + resolve},
        {{"conflict-resolve", "-allow_resolved", "true"}, "Error: No -keep argument was passed.\n" + resolve},
        {{"conflict-resolve", "a.txt", "-keep"}, "Error: No -keep argument was passed.\n" + resolve},
        {{"conflict-resolve", "-keep", "mine", "-allow_resolved", "maybe"},
         "-allow_resolved has invalid value, valid options are 'true' and 'false'\n"},
        {{"conflict-resolve", "-keep", "mine"},
         "Error: Invalid -keep argument was passed, valid options are 'ours' and 'theirs'.\n" + resolve},
        {{"conflict-resolve", "-keep", "THEIRS", "-allow_resolved", "no", "a.txt"}, no_workspace},
        {{"conflict-reset"}, no_workspace},
    };
    for (const Case &k : cases) {
        // Standard input is left empty and the working folder is the plain one; the app-data
        // folder is shared by all rows.
        Process p = kiv_start(Kiv_Run_Options{app_data, folder, "", {}}, k.args);
        Kiv_Run r;
        r.result = process_wait(&p, &r.out, &r.err);
        // Both traces are printed with a failed check, which tells the rows of this loop apart.
        SCOPED_TRACE(*k.args.begin());
        SCOPED_TRACE(r.out);
        // Every refusal in the table ends with 1, whichever check made it.
        EXPECT_EQ(r.result.exit_code, 1);
        // Guards the substr below: with a shorter output the unsigned subtraction would wrap to a
        // huge position and substr would throw.
        ASSERT_GE(r.out.size(), k.out_ends.size());
        EXPECT_EQ(r.out.substr(r.out.size() - k.out_ends.size()), k.out_ends);
        // The offline list never tries to connect.
        if (*k.args.begin() == std::string_view("conflict-list")) {
            EXPECT_EQ(r.out.find("Connecting"), std::string::npos);
            // For this command the whole output is compared and not just its end.
            EXPECT_EQ(r.out, k.out_ends);
        }
    }
}

// Bob's workspace on the world's "Game" at changelist 1, holding none of its
// files, with conflicts recorded for level.map (needing resolution) and
// notes.txt (resolved as ours): which conflicts each command takes, and the
// list without a server.
TEST(Diff_Conflict_Commands, ResolveAndResetPickTheirConflictsAndTheListRunsOffline) {
    World world;
    // The second number is the id of the parent folder: a.bin and b.txt lie in asset 1, art/, and
    // the others at the top with parent 0.
    for (Kiv_Asset_Path path :
         {Kiv_Asset_Path{1, 0, "art/"}, Kiv_Asset_Path{2, 1, "a.bin"}, Kiv_Asset_Path{3, 1, "b.txt"},
          Kiv_Asset_Path{4, 0, "level.map"}, Kiv_Asset_Path{5, 0, "notes.txt"}})
        ASSERT_TRUE(kiv_project_set_asset_path(world.project, std::move(path)));
    // Renames carry each asset's own name.
    Kiv_Changelist *first = kiv_project_get_cl(world.project, 1);
    ASSERT_NE(first, nullptr);
    // Turns a full path into the last part: "art/a.bin" becomes "a.bin". The search leaves out the
    // last character, so the closing slash of the folder "art/" is not taken for a separator and
    // that name stays whole.
    for (Kiv_Asset_Rename &rename : first->committed_revision.renames) {
        std::string_view name = rename.true_name;
        size_t slash = name.substr(0, name.size() - 1).rfind('/');
        // The part is copied into a new string first, since name is a view into the very string
        // that is being replaced.
        if (slash != std::string_view::npos) rename.true_name = std::string(name.substr(slash + 1));
    }
    // An empty changelist 2, so that the workspace set to changelist 1 below is not at the head.
    ASSERT_NE(commit_cl(world.project, world.main, {}, {}, {}, 1), nullptr);
    for (u32 id = 1; id <= 2; id++) {
        Kiv_Changelist *cl = kiv_project_get_cl(world.project, id);
        ASSERT_NE(cl, nullptr);
        // One day apart, counted from a fixed moment: changelist 1 gets 1700086400 and changelist
        // 2 gets 1700172800.
        cl->commit_time = dideri_from_unix(1700000000 + (s64)id * 86400, 0);
        ASSERT_TRUE(kiv_project_save_cl(world.project, *cl));
    }
    World_Server w;
    // The server is started only once the project on disk is complete.
    ASSERT_TRUE(w.start(world, {})) << w.server.out;
    Kiv_Command_Request bob = world_request(Kiv_Command_Type::USER_ADD);
    // Bob has to be known to the server before the init below can log him in.
    bob.data.user_add.user_data = {0, Kiv_User_Role::NORMAL, "bob@example.com", "bob", 0};
    ASSERT_EQ(w.admin.send(std::move(bob)).error, Kiv_Command_Error::NONE);

    std::string root = make_test_folder("conflict_commands");  // the world has the test's own folder
    std::string app_data = root + "app/", ws = root + "ws/";
    Kiv_Run r = kiv_init_workspace(root, ws, "bob@example.com", w.server.port);
    ASSERT_EQ(r.result.exit_code, 0) << r.out;
    // A fresh workspace has project and branch 0; this puts it on project 1, branch 1, the pair
    // that also names the folder .kiv/1/1/ used for the conflicts.
    edit_workspace_config(ws, {{" project_id = 0\n", " project_id = 1\n"}, {" branch_id = 0\n", " branch_id = 1\n"}});
    auto kiv = [&](std::initializer_list<std::string_view> args) {
        return run_kiv(Kiv_Run_Options{app_data, ws, "", {}}, args);
    };
    // The first run brings the project's copies into the workspace.
    r = kiv({"print", "-cl", "1"});
    ASSERT_EQ(r.result.exit_code, 0) << r.out;
    // As a get would leave it: the next run records each file's revision at 1.
    edit_workspace_config(ws, {{" current_cl_id = 0\n", " current_cl_id = 1\n"}});
    (void)delete_file(ws + ".kiv/1/file_bases.db");

    Kiv_Conflict_Db db;
    // The map key repeats the asset id in the record. Both shelves are changelist 1, revision 1,
    // and the two false values say that neither side is deleted.
    db.conflicts[4] = Kiv_Conflict{4, {1, 1}, {1, 1}, Kiv_Conflict_State::NEEDS_RESOLVING, false, false};
    db.conflicts[5] = Kiv_Conflict{5, {1, 1}, {1, 1}, Kiv_Conflict_State::RESOLVED_OURS, false, false};
    // The records were put straight into the map, so the flag is set by hand before saving.
    db.has_changes = true;
    ASSERT_TRUE(kiv_conflict_db_save(&db, ws + ".kiv/1/1/"));

    struct Case {
        std::initializer_list<std::string_view> args;
        s32 exit_code;
        Array<std::string> lines;  // each somewhere in the output
        Array<std::string> absent;
    };
    // Bob holds none of the files: the reconcile knows them as deleted here,
    // and keeping ours keeps that.
    const Case cases[] = {
        // Naming only paths without a conflict does nothing, and says so by its exit code.
        {{"conflict-resolve", "-keep", "ours", "nothing.txt", "art/b.txt"},
         1,
         {"There is no file with relative path nothing.txt, ignoring it",
          "art/b.txt does not have any conflict, ignoring it"},
         {"is now"}},
        {{"conflict-reset", "art/b.txt"}, 1, {"art/b.txt does not have any conflict, ignoring it"}, {"is now"}},
        {{"conflict-resolve", "-keep", "ours", "nothing.txt", "art/b.txt", "NOTES.txt", "Level.map"},
         0,
         {"There is no file with relative path nothing.txt, ignoring it",
          "art/b.txt does not have any conflict, ignoring it", "NOTES.txt is already resolved (ours), ignoring it",
          "level.map is now resolved (ours)"},
         {"[asset:5]", "Failed"}},
        {{"conflict-resolve", "-keep", "theirs"},
         0,
         {"notes.txt is resolved (ours), ignoring it", "level.map is resolved (ours), ignoring it"},
         {"Failed"}},
        {{"conflict-resolve", "-keep", "theirs", "-allow_resolved", "false", "notes.txt"},
         0,
         {"notes.txt is already resolved (ours), to change it you need to pass '-allow_resolved true' argument, "
          "ignoring it"},
         {"Failed"}},
        {{"conflict-resolve", "-keep", "ours", "-allow_resolved", "true", "notes.txt"},
         0,
         {"notes.txt is already resolved (ours), ignoring it"},
         {"Failed"}},
        {{"conflict-reset", "level.map", "art/b.txt"},
         0,
         {"level.map is now needs resolving", "art/b.txt does not have any conflict, ignoring it"},
         {"Failed"}},
        // Without paths every resolved one.
        {{"conflict-reset"}, 0, {"notes.txt is now needs resolving"}, {"level.map", "Failed"}},
    };
    for (const Case &k : cases) {
        r = kiv(k.args);
        SCOPED_TRACE(r.out);
        EXPECT_EQ(r.result.exit_code, k.exit_code);
        // The line break belongs to the search, so the text has to end its line; a longer message
        // with the same start does not pass.
        for (const std::string &line : k.lines) EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line;
        // Searched without a line break: these words may not appear anywhere in the output.
        for (const std::string &line : k.absent) EXPECT_EQ(r.out.find(line), std::string::npos) << line;
    }

    // Without the server the list still runs.
    w.server.stop();
    r = without_reconcile_line(kiv({"conflict-list"}));
    EXPECT_EQ(r.result.exit_code, 0) << r.out;
    // After the table both conflicts need resolving again, whichever state they started in, so the
    // list holds two with the same marks.
    EXPECT_EQ(r.out, "Conflicts 2:\n   [-][!?] notes.txt\n   [-][!?] level.map\n");
}

}  // namespace
