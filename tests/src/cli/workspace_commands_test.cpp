// The workspace commands changes and switch-branch run as the built kiv
// against a kiv server on loopback, in a workspace that holds changelist 1 of
// the world's project and is then changed on disk: the listing follows the
// reconcile the run makes, and each branch keeps its own workspace
// changelists. Also the refusals of both commands' options.
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "repo/Kiv_Asset_Path.h"
#include "src/server/server_world.h"

#include "Kiv_Test_Server.h"
#include "kiv_run.h"
#include "test_support.h"
#include "ws_fixture.h"

namespace {

const char *const PASSWORD_TWICE = "password123\npassword123\n";

// Project "Game" with branches main (changelist 1: art/a.bin, art/b.txt,
// level.map, notes.txt) and dev (made over the protocol, nothing committed).
// Bob's workspace is on main at changelist 1 with exactly its files.
struct Workspace_Commands : ::testing::Test {
    World world;
    World_Server w;
    std::string root;
    std::string app_data;
    std::string ws;

    void SetUp() override {
        for (Kiv_Asset_Path path :
             {Kiv_Asset_Path{1, 0, "art/"}, Kiv_Asset_Path{2, 1, "a.bin"}, Kiv_Asset_Path{3, 1, "b.txt"},
              Kiv_Asset_Path{4, 0, "level.map"}, Kiv_Asset_Path{5, 0, "notes.txt"}})
            ASSERT_TRUE(kiv_project_set_asset_path(world.project, std::move(path)));
        // Renames carry each asset's own name.
        Kiv_Changelist *first = kiv_project_get_cl(world.project, 1);
        ASSERT_NE(first, nullptr);
        for (Kiv_Asset_Rename &rename : first->committed_revision.renames) {
            std::string_view name = rename.true_name;
            size_t slash = name.substr(0, name.size() - 1).rfind('/');
            if (slash != std::string_view::npos) rename.true_name = std::string(name.substr(slash + 1));
        }
        // The folder is committed with its files.
        Kiv_Asset_Change folder;
        folder.asset_id = 1;
        folder.type = Kiv_Asset_Change_Type::ADD;
        first->committed_revision.changes.insert(first->committed_revision.changes.begin(), folder);
        // An empty file's checksum is 0, as a client shelves it.
        for (Kiv_Asset_Change &change : first->committed_revision.changes)
            if (change.size == 0) change.checksum = 0;
        ASSERT_TRUE(kiv_project_save_cl(world.project, *first));
        ASSERT_TRUE(kiv_project_save_cl_revision(world.project, *first, first->committed_revision));
        ASSERT_TRUE(w.start(world, {})) << w.server.out;
        Kiv_Command_Request bob = world_request(Kiv_Command_Type::USER_ADD);
        bob.data.user_add.user_data = {0, Kiv_User_Role::NORMAL, "bob@example.com", "bob", 0};
        ASSERT_EQ(w.admin.send(std::move(bob)).error, Kiv_Command_Error::NONE);
        Kiv_Command_Request dev = world_request(Kiv_Command_Type::BRANCH_ADD);
        dev.data.branch_add.project_id = 1;
        dev.data.branch_add.name = "dev";
        ASSERT_EQ(w.admin.send(std::move(dev)).error, Kiv_Command_Error::NONE);

        root = make_test_folder(std::string("ws_commands_") +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        app_data = root + "app/";
        ws = root + "ws/";
        ASSERT_TRUE(make_directory_recursive(app_data));
        ASSERT_TRUE(make_directory_recursive(ws + "art"));
        ASSERT_TRUE(write_entire_file(root + "password", PASSWORD_TWICE));
        Kiv_Run r = run_kiv(Kiv_Run_Options{app_data, ws, root + "password", {}},
                            {"init", "-email", "bob@example.com", "-host", "127.0.0.1:" + w.server.port});
        ASSERT_EQ(r.result.exit_code, 0) << r.out;
        set_workspace(" project_id = 0\n branch_id = 0\n", " project_id = 1\n branch_id = 1\n");
        write_file(ws + "art/a.bin", as_text(world_content(300000, 2)));
        write_file(ws + "art/b.txt", as_text(world_content(5000, 3)));
        write_file(ws + "level.map", as_text(world_content(100000, 4)));
        write_file(ws + "notes.txt", "");
        // A first run brings the project's changelists; then the workspace
        // holds changelist 1, as a get would leave it.
        Kiv_Run synced = kiv({"changes"});
        ASSERT_EQ(synced.result.exit_code, 0) << synced.out;
        hold_changelist_1();
    }
    // The workspace holds changelist 1 as a get would leave it: each file
    // rests on its revision there, as the next run makes the record of a
    // workspace that has none.
    void hold_changelist_1() {
        set_workspace(" current_cl_id = 0\n", " current_cl_id = 1\n");
        (void)delete_file(ws + ".kiv/1/file_bases.db");
    }
    Kiv_Run kiv(std::initializer_list<std::string_view> args) {
        return run_kiv(Kiv_Run_Options{app_data, ws, "", {}}, args);
    }
    void set_workspace(const std::string &from, const std::string &to) { edit_workspace_config(ws, {{from, to}}); }
    // Gives the branch's first workspace changelist a comment, as the GUI would.
    void set_comment(const std::string &branch_folder, std::string_view comment) {
        Array<Kiv_Workspace_Changelist_Save> changelists;
        ASSERT_TRUE(kiv_ws_cl_db_load(&changelists, ws + branch_folder));
        ASSERT_FALSE(changelists.empty());
        changelists[0].comment = std::string(comment);
        ASSERT_TRUE(kiv_ws_cl_db_save(changelists, ws + branch_folder));
    }
    static std::string as_text(const Array<u8> &bytes) { return std::string(bytes.begin(), bytes.end()); }

    // The listing is one message, the last before the run disconnects.
    static std::string listing(const Kiv_Run &r) {
        const std::string end = "Disconnected\n";
        size_t at = r.out.find("Workspace: ");
        if (at == std::string::npos) at = r.out.find("Workspace has no branch set.");
        if (at == std::string::npos || !r.out.ends_with(end)) return "<no listing>\n" + r.out;
        return r.out.substr(at, r.out.size() - at - end.size());
    }
    // The same file changed without a change of its content: a new time.
    void touch(const std::string &relative_path) {
        std::string path = ws + relative_path;
        std::string bytes = file_text(path);
        ASSERT_TRUE(delete_file(path));
        write_file(path, bytes);
    }
};

// The inotify instances a running process holds, and their watches.
struct Inotify_Count {
    int instances = 0;
    int watches = 0;
};
Inotify_Count inotify_of(s32 pid) {
    Inotify_Count n;
    const std::string proc = "/proc/" + std::to_string(pid) + "/";
    Array<Directory_Entry> fds;
    if (!list_directory(proc + "fd", &fds)) return n;
    for (const Directory_Entry &e : fds) {
        char target[64] = {};
        if (readlink((proc + "fd/" + e.name).c_str(), target, sizeof target - 1) <= 0) continue;
        if (std::string_view(target) != "anon_inode:inotify") continue;
        n.instances++;
        std::ifstream info(proc + "fdinfo/" + e.name);
        for (std::string line; std::getline(info, line);)
            if (line.starts_with("inotify wd:")) n.watches++;
    }
    return n;
}

// A run that has answered still waits for its saves before it ends; its
// watches stay meanwhile, for the end to free with the rest of the process
// (not one by one). The run's flushes are held here, so that it stays at
// that wait until the test lets it go.
TEST_F(Workspace_Commands, ARunAnswersAndThenWaitsForItsSavesBeforeItEnds) {
    write_file(ws + "notes.txt", "changed notes\n");  // the reconcile saves
    const std::string held = root + "held";
    write_file(held, "");
    Process p = kiv_start(Kiv_Run_Options{app_data, ws, "", {"KIV_TEST_HELD_FLUSHES=" + held}}, {"conflict-list"});
    Kiv_Run r;
    Inotify_Count seen;
    EXPECT_TRUE(wait_until([&] {
        (void)process_read_available(&p, &r.out, &r.err);
        seen = inotify_of(p.pid);
        return r.out.ends_with("Workspace has no conflicts\n") && seen.instances == 2 && seen.watches > 0;
    })) << r.out
        << seen.instances << " instances with " << seen.watches << " watches";
    EXPECT_EQ(process_poll(&p).type, Process_Result_Type::STILL_RUNNING);  // waiting for its saves
    ASSERT_TRUE(delete_file(held));
    r.result = process_wait(&p, &r.out, &r.err);
    EXPECT_EQ(r.result.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(without_reconcile_line(r).out, "Workspace has no conflicts\n");
    EXPECT_EQ(
        listing(kiv({"changes"})),
        "Workspace: bob@Game:main\nCurrent Changelist: 1 (Head: 1)\nAll Changes:\n1: <Changes>\n   [*] notes.txt\n");
}

TEST_F(Workspace_Commands, ChangesListsWhatChangedOnDiskAfterItsReconcile) {
    Kiv_Run first = kiv({"changes"});
    ASSERT_EQ(first.result.exit_code, 0) << first.out;
    EXPECT_EQ(listing(first), "Workspace: bob@Game:main\nCurrent Changelist: 1 (Head: 1)\nNo changes in workspace.\n");

    write_file(ws + "new.txt", "a new file\n");
    std::string b = file_text(ws + "art/b.txt");
    b[100] = (char)(b[100] ^ 0x55);  // same size, new content
    write_file(ws + "art/b.txt", b);
    touch("art/a.bin");
    ASSERT_TRUE(delete_file(ws + "notes.txt"));
    ASSERT_TRUE(make_directory_recursive(ws + "maps"));
    ASSERT_TRUE(move_file(ws + "level.map", ws + "maps/level.map", false));

    const std::string header = "Workspace: bob@Game:main\nCurrent Changelist: 1 (Head: 1)\n";
    const std::string files =
        "   [*] art/b.txt\n"
        "   [-] level.map\n"
        "   [+] maps/\n"
        "   [+] maps/level.map\n"
        "   [+] new.txt\n"
        "   [-] notes.txt\n";
    struct Case {
        std::initializer_list<std::string_view> args;
        std::string listing;  // empty: the run fails with the line below and lists nothing
        std::string line = "";
        int exit_code = 0;  // of a run that lists
    };
    const Case cases[] = {
        {{"changes"}, header + "All Changes:\n1: <Changes>\n" + files},
        {{"changes", "-ws_cl", "1"}, header + "1: <Changes>\n" + files},
        {{"changes", "-ws_cl", "1", "-limit", "2"},
         header + "1: <Changes>\n   [*] art/b.txt\n   [-] level.map\n   +4\n"},
        // What was asked for is not there: said, with every changelist, and the run fails.
        {{"changes", "-ws_cl", "7", "-limit", "2"},
         header + "There's no changes with id 7. Here's all the changes:\n1: <Changes>\n   [*] art/b.txt\n"
                  "   [-] level.map\n   +4\n",
         "",
         1},
        {{"changes", "-limit", "some"}, "", "Error: -limit some: Invalid number.\n"},
    };
    for (const Case &k : cases) {
        Kiv_Run r = kiv(k.args);
        if (k.listing.empty()) {
            EXPECT_EQ(r.result.exit_code, 1) << r.out;
            EXPECT_NE(r.out.find(k.line), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("<Changes>"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.result.exit_code, k.exit_code) << r.out;
            EXPECT_EQ(listing(r), k.listing) << r.out;
        }
    }
}

TEST_F(Workspace_Commands, EachBranchKeepsItsOwnWorkspaceChangelists) {
    write_file(ws + "new.txt", "a new file\n");
    ASSERT_TRUE(delete_file(ws + "notes.txt"));
    Kiv_Run on_main = kiv({"changes"});
    ASSERT_EQ(on_main.result.exit_code, 0) << on_main.out;
    ASSERT_EQ(listing(on_main),
              "Workspace: bob@Game:main\nCurrent Changelist: 1 (Head: 1)\nAll Changes:\n1: <Changes>\n"
              "   [+] new.txt\n   [-] notes.txt\n");
    set_comment(".kiv/1/1/", "main work");
    const std::string main_listing =
        "Workspace: bob@Game:main\nCurrent Changelist: 1 (Head: 1)\nAll Changes:\n1: main work\n"
        "   [+] new.txt\n"
        "   [-] notes.txt\n";

    Kiv_Run to_dev = kiv({"switch-branch", "-project", "GAME", "-branch", "Dev"});
    EXPECT_EQ(to_dev.result.exit_code, 0) << to_dev.out;
    EXPECT_NE(to_dev.out.find("Switched branch. Current branch Game:dev\n"), std::string::npos) << to_dev.out;
    EXPECT_NE(file_text(ws + ".kiv/workspace.cfg").find(" branch_id = 2\n"), std::string::npos);
    // Dev holds nothing: main's files on the disk are no adds of the user's
    // but rest on main's revisions, which a get of dev removes; the user's
    // own new file is dev's change, in dev's own changelist, and main's
    // deleted file is nothing dev is missing.
    const std::string dev_files = "   [+] new.txt\n";
    const std::string dev_header =
        "Workspace: bob@Game:dev\nCurrent Changelist: 0 (Head: 0)\n"
        "3 file(s) hold another revision than the workspace's changelist, which a get replaces:\n"
        "   art/a.bin\n   art/b.txt\n   level.map\nAll Changes:\n";
    Kiv_Run on_dev = kiv({"changes"});
    EXPECT_EQ(on_dev.result.exit_code, 0) << on_dev.out;
    EXPECT_EQ(listing(on_dev), dev_header + "1: <Changes>\n" + dev_files);
    set_comment(".kiv/1/2/", "dev work");

    Kiv_Run back = kiv({"switch-branch", "-project", "1", "-branch", "1"});
    EXPECT_EQ(back.result.exit_code, 0) << back.out;
    EXPECT_NE(back.out.find("Switched branch. Current branch Game:main\n"), std::string::npos) << back.out;
    // Back on main the workspace is at the changelist it left main at: the
    // files still rest on main's revisions, and the delete is still the user's.
    EXPECT_EQ(listing(kiv({"changes"})), main_listing);

    Kiv_Run dev_again = kiv({"switch-branch", "-project", "Game", "-branch", "2"});
    EXPECT_EQ(dev_again.result.exit_code, 0) << dev_again.out;
    EXPECT_EQ(listing(kiv({"changes"})), dev_header + "1: dev work\n" + dev_files);
}

TEST_F(Workspace_Commands, OptionsAreRefusedInOrderAndUnknownNamesFailTheRun) {
    const std::string switch_usage = "  kiv switch-branch -project <project name/id> -branch <branch name/id>\n";
    const std::string changes_usage =
        "  kiv changes -ws_cl <workspace changelist id (optional)> -limit <number (optional, default -1)>\n";
    const std::string invalid_id = "Error: Invalid changes id, it needs to be a integer >= 1.\n";
    struct Case {
        std::initializer_list<std::string_view> args;
        s32 exit_code;
        std::string out;  // the whole output, or a line it must hold
        bool whole = true;
    };
    const Case cases[] = {
        {{"switch-branch"},
         1,
         "Error: No arguments passed. If you need more information, try running:\n  kiv help\n\n" + switch_usage},
        {{"switch-branch", "-project", "", "-branch", ""},
         1,
         "Error: No arguments passed. If you need more information, try running:\n  kiv help\n\n" + switch_usage},
        {{"switch-branch", "-branch", "dev"}, 1, "Error: No project id.\n" + switch_usage},
        {{"switch-branch", "-project", "game"}, 1, "Error: No branch id.\n" + switch_usage},
        {{"switch-branch", "-project", "game", "-branch"}, 1, "Error: No branch id.\n" + switch_usage},
        {{"changes", "-ws_cl", "1x"}, 1, invalid_id + changes_usage},
        {{"changes", "-ws_cl", "one", "-limit", "x"}, 1, invalid_id + changes_usage},
        // Names are judged when the switch runs, against the synced copies.
        {{"switch-branch", "-project", "nope", "-branch", "dev"}, 1, "No project with name nope\n", false},
        {{"switch-branch", "-project", "9", "-branch", "dev"}, 1, "No project with id 9\n", false},
        {{"switch-branch", "-project", "game", "-branch", "nope"},
         1,
         "No branch with name nope in project Game\n",
         false},
        {{"switch-branch", "-project", "game", "-branch", "3"}, 1, "No branch with id 3 in project Game\n", false},
        // The branch text 0 is a name.
        {{"switch-branch", "-project", "game", "-branch", "0"}, 1, "No branch with name 0 in project Game\n", false},
        {{"switch-branch", "-project", "game", "-branch", "main"},
         0,
         "Trying to switch to branch main from project Game, but we're already on it.\n",
         false},
    };
    for (const Case &k : cases) {
        Kiv_Run r = kiv(k.args);
        EXPECT_EQ(r.result.exit_code, k.exit_code) << *(k.args.begin() + (k.args.size() > 2 ? 2 : 0)) << "\n" << r.out;
        if (k.whole)
            EXPECT_EQ(r.out, k.out);
        else
            EXPECT_NE(r.out.find(k.out), std::string::npos) << r.out;
    }
    EXPECT_NE(file_text(ws + ".kiv/workspace.cfg").find(" branch_id = 1\n"), std::string::npos);

    // A server that refuses at once: nothing is queued, the run fails.
    w.server.stop();
    for (std::initializer_list<std::string_view> args :
         {std::initializer_list<std::string_view>{"switch-branch", "-project", "game", "-branch", "dev"},
          std::initializer_list<std::string_view>{"changes"}}) {
        Kiv_Run r = kiv(args);
        EXPECT_EQ(r.result.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find("Error: Couldn't connect to server\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Switched branch"), std::string::npos) << r.out;
    }
}

// Options a command cannot use are refused before it does anything: one
// "Error:" line naming the option or the value, the command's usage, exit 1.
// The workspace holds a change that each of these commands would act on.
TEST_F(Workspace_Commands, OptionsACommandCannotUseAreRefusedAndNothingIsDone) {
    write_file(ws + "notes.txt", "changed notes\n");
    const std::string bool_text = ": Invalid bool argument. Valid options are: true, yes, 1, false, no, and 0.\n";
    const std::string unknown = ": Unknown argument for this command.\n";
    struct Case {
        std::initializer_list<std::string_view> args;
        std::string error;  // the first line
        std::string usage;  // how the usage that follows it begins
    };
    const Case cases[] = {
        {{"commit", "-ws_cl", "1", "-comment", "x"}, "Error: -comment" + unknown, "  kiv commit -ws_cl"},
        {{"commit", "-ws_cl", "1", "-keep_locks", "maybe"}, "Error: -keep_locks maybe" + bool_text, "  kiv commit"},
        {{"changes", "-bogus", "1"}, "Error: -bogus" + unknown, "  kiv changes -ws_cl"},
        {{"changes", "extra"}, "Error: extra" + unknown, "  kiv changes"},
        {{"changes", "-limit", "abc"}, "Error: -limit abc: Invalid number.\n", "  kiv changes"},
        {{"changes", "-limit", "2", "-limit", "3"},
         "Error: -limit: Argument passed more than once.\n",
         "  kiv changes"},
        {{"get", "-cl", "latest", "-cl", "3"}, "Error: -cl: Argument passed more than once.\n", "  kiv get -cl"},
        {{"revert", "-ws_cl", "1", "-keep_locks", "maybe"}, "Error: -keep_locks maybe" + bool_text, "  kiv revert"},
        {{"revert", "-ws_cl", "all", "-force", "true"}, "Error: -force" + unknown, "  kiv revert"},
        // The path is not taken for the flag's value, nor a typo for a path.
        {{"lock", "-force", "notes.txt"}, "Error: -force notes.txt" + bool_text, "\tkiv lock -give"},
        {{"lock", "-forse", "true", "notes.txt"}, "Error: -forse" + unknown, "\tkiv lock"},
        {{"unlock", "-force", "maybe", "notes.txt"}, "Error: -force maybe" + bool_text, "\tkiv unlock"},
        {{"conflict-resolve", "-keep", "ours", "-keep", "theirs"},
         "Error: -keep: Argument passed more than once.\n",
         "\tkiv conflict-resolve"},
        {{"switch-branch", "-project", "Game", "-branch", "dev", "-force", "1"},
         "Error: -force" + unknown,
         "  kiv switch-branch"},
        {{"tag-add", "-name", "v1", "-cl", "1", "-allow_move", "perhaps"},
         "Error: -allow_move perhaps" + bool_text,
         "  kiv tag-add"},
        {{"user-add", "-email", "eve@example.com", "-rol", "admin"}, "Error: -rol" + unknown, "  kiv user-add"},
        {{"init", "-email", "bob@example.com", "-host", "127.0.0.1:9000", "-hots", "x"},
         "Error: -hots" + unknown,
         "  kiv init"},
    };
    for (const Case &k : cases) {
        Kiv_Run r = kiv(k.args);
        std::string what;
        for (std::string_view a : k.args) what += std::string(a) + " ";
        EXPECT_EQ(r.result.exit_code, 1) << what << "\n" << r.out;
        EXPECT_TRUE(r.out.starts_with(k.error + k.usage)) << what << "\n" << r.out;
        EXPECT_EQ(r.out.find("Connecting"), std::string::npos) << what << "\n" << r.out;  // no client was opened
    }
    // Nothing was committed, reverted, locked or switched.
    Kiv_Run after = kiv({"changes"});
    EXPECT_EQ(
        listing(after),
        "Workspace: bob@Game:main\nCurrent Changelist: 1 (Head: 1)\nAll Changes:\n1: <Changes>\n   [*] notes.txt\n");
    EXPECT_EQ(file_text(ws + "notes.txt"), "changed notes\n");
    EXPECT_NE(kiv({"lock-list"}).out.find("There are no locks\n"), std::string::npos);
    EXPECT_NE(file_text(ws + ".kiv/workspace.cfg").find(" branch_id = 1\n"), std::string::npos);
}

}  // namespace
