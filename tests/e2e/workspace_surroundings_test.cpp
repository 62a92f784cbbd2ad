// What lies around and among a workspace's own files, through the built kiv:
// folders that are no workspace, symbolic links and other entries that are
// no plain file, and files and folders its user cannot read. Every command
// ends, names what it left alone once, and neither writes nor publishes
// anything outside the workspace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kiv_workspaces.h"

namespace {

struct Surroundings : Kiv_Workspaces {
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_server(root + "server/"));
        ASSERT_NO_FATAL_FAILURE(init("a"));
    }
    Kiv_Run in_folder(const std::string &folder, std::initializer_list<std::string_view> args) {
        return run_kiv(Kiv_Run_Options{root + "app_a/", folder, "", {}}, args);
    }
};

TEST_F(Surroundings, ACommandOutsideAWorkspaceWritesNothingAndSaysWhereTheWorkspaceIs) {
    put("a", "notes.txt", "notes\n");
    put("a", "art/sub/hero.txt", "hero\n");
    ASSERT_TRUE(make_directory_recursive(root + "plain/"));
    const std::string workspace = get_canonical_path(ws("a")) + "/";
    const struct {
        std::string folder, says;
    } places[] = {
        {ws("a") + "art/sub/", "Error: No workspace in current working folder. " + workspace +
                                   "art/sub/ lies inside the workspace " + workspace + ", run the command there."},
        {root + "plain/", "Error: No workspace in current working folder."},
    };
    const std::initializer_list<std::string_view> commands[] = {{"changes"},
                                                                {"commit", "-ws_cl", "1", "-message", "m"},
                                                                {"get-latest"},
                                                                {"lock-list"},
                                                                {"user-list"},
                                                                {"revert", "-ws_cl", "all"},
                                                                {"cl-list", "-project", "1", "-output", "cls.txt"}};
    for (const auto &place : places) {
        const Workspace_Files before = workspace_files(place.folder);
        for (const auto &args : commands) {
            Kiv_Run r = in_folder(place.folder, args);
            EXPECT_EQ(r.result.exit_code, 1) << place.folder << " " << *args.begin() << "\n" << r.out << r.err;
            EXPECT_EQ(r.out, place.says + "\n") << place.folder << " " << *args.begin();
            EXPECT_FALSE(file_exists(place.folder + ".kiv")) << place.folder << " " << *args.begin();
        }
        EXPECT_EQ(workspace_files(place.folder), before) << place.folder;
    }
    // The workspace above still lists only what the user put there.
    const std::string changes = ok("a", {"changes"});
    EXPECT_TRUE(has_line(changes, "   [+] art/sub/hero.txt")) << changes;
    EXPECT_EQ(changes.find(".kiv/"), std::string::npos) << changes;
    EXPECT_EQ(changes.find("workspace.cfg"), std::string::npos) << changes;
}

TEST_F(Surroundings, LinksAndOtherEntriesAreLeftOutNamedOnceAndNeverPublished) {
    ASSERT_NO_FATAL_FAILURE(init("b"));
    put("a", "notes.txt", "notes\n");
    put_workspace_file(root, "outside/key.pem", "the key store\n");
    const std::string a = ws("a");
    ASSERT_EQ(symlink((root + "outside/key.pem").c_str(), (a + "key.pem").c_str()), 0);  // out of the workspace
    ASSERT_EQ(symlink("notes.txt", (a + "copy.txt").c_str()), 0);                        // inside it
    ASSERT_EQ(symlink((root + "outside").c_str(), (a + "outside").c_str()), 0);          // a folder
    ASSERT_TRUE(make_directory_recursive(a + "art/"));
    ASSERT_EQ(symlink("nowhere", (a + "art/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((a + "pipe").c_str(), 0644), 0);
    const std::string link = "': it is a symbolic link, which is never followed";
    const std::string named[] = {"Skipping 'key.pem" + link, "Skipping 'copy.txt" + link, "Skipping 'outside" + link,
                                 "Skipping 'art/dangling" + link, "Skipping 'pipe': it is not a regular file"};

    const std::string changes = ok("a", {"changes"});
    for (const std::string &line : named) EXPECT_EQ(line_count(changes, line), 1u) << line << "\n" << changes;
    EXPECT_TRUE(has_line(changes, "   [+] notes.txt")) << changes;
    for (const char *left_out : {"key.pem", "copy.txt", "outside", "dangling", "pipe"})
        EXPECT_FALSE(has_line(changes, std::string("   [+] ") + left_out)) << left_out << "\n" << changes;

    const std::string commit = ok("a", {"commit", "-ws_cl", "1", "-message", "first"});
    EXPECT_TRUE(has_line(commit, "Committed changelist 1")) << commit;
    for (const std::string &line : named) EXPECT_LE(line_count(commit, line), 1u) << line << "\n" << commit;

    // The other user gets the workspace's own files and nothing the links reach.
    ASSERT_TRUE(delete_file(ws("b") + ".kiv_ignore"));
    ok("b", {"get-latest"});
    Workspace_Files got = files("b");
    EXPECT_EQ(got.count("notes.txt"), 1u) << listing(got);
    for (const char *left_out : {"key.pem", "copy.txt", "outside", "art", "pipe"})
        EXPECT_EQ(got.count(left_out), 0u) << left_out << " " << listing(got);
    for (const auto &[name, bytes] : got) EXPECT_EQ(bytes.find("the key store"), std::string::npos) << name;
}

// ---- Files and folders the user cannot read -----------------------------------------

constexpr uid_t NOBODY = 65534;

// Everything below the folder made the user's own, as their tools would have left it.
bool give_to(const std::string &path, uid_t user) {
    if (::lchown(path.c_str(), user, user) != 0) return false;
    File_Info info;
    if (!get_file_info(path, &info) || !info.is_directory) return true;
    Array<Directory_Entry> entries;
    if (!list_directory(path, &entries)) return false;
    for (const Directory_Entry &e : entries)
        if (!give_to(path + "/" + e.name, user)) return false;
    return true;
}

struct Unreadable : Surroundings {
    Array<std::string> run_as;
    std::string program;       // the kiv the runs start; empty: the built one
    std::string shared_place;  // made for the runs' user when the build lies out of its reach
    // Whether the runs' user gets through to the command's end (0) with these arguments.
    bool as_user_succeeds(std::initializer_list<std::string_view> command) {
        Process p;
        Process_Options quiet;
        quiet.capture_output = quiet.capture_error = true;
        Array<std::string_view> argv(run_as.begin(), run_as.end());
        argv.insert(argv.end(), command.begin(), command.end());
        return process_start(&p, argv, quiet) && process_wait(&p).exit_code == 0;
    }
    void SetUp() override {
        // A file's mode binds everyone but root: as root the runs go through
        // setpriv as a user of no rights of their own.
        if (geteuid() == 0) {
            run_as = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
            if (!as_user_succeeds({"true"}))
                GTEST_SKIP() << "running as root and setpriv cannot drop to another user here, so no file can be "
                                "made unreadable to the runs";
            ASSERT_NO_FATAL_FAILURE(reach_for_user());
        }
        ASSERT_NO_FATAL_FAILURE(Surroundings::SetUp());
        hand_over();
    }
    // A clone in a private folder (a home of mode 0700) holds the program and
    // the test folders where that user cannot get at them: both then move to
    // a folder of their own under the system's temporary folder.
    void reach_for_user() {
        const std::string built = std::string(KIV_BINARY_DIR) + "/src/kiv";
        if (as_user_succeeds({"test", "-x", built}) && as_user_succeeds({"test", "-x", root})) return;
        char place[] = "/tmp/kiv_other_user_XXXXXX";
        if (!::mkdtemp(place) || ::chmod(place, 0755) != 0)
            GTEST_SKIP()
                << "the build lies where user 65534 cannot reach it and no folder could be made for it in /tmp";
        shared_place = place;
        program = shared_place + "/kiv";
        // A link where the file system allows it: the program is large.
        if (::link(built.c_str(), program.c_str()) != 0) {
            ASSERT_TRUE(copy_file(built, program, false)) << program;
        }
        ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
        if (!as_user_succeeds({"test", "-x", program}))
            GTEST_SKIP() << "user 65534 cannot reach " << shared_place << " either";
        delete_directory_recursive(root);
        root = shared_place + "/t/";
        ASSERT_TRUE(make_directory_recursive(root));
    }
    // What the test wrote as root goes to the runs' user.
    void hand_over() {
        if (run_as.empty()) return;
        for (const std::string &path : {ws("a"), root + "app_a/", root + "password"})
            ASSERT_TRUE(give_to(path.back() == '/' ? path.substr(0, path.size() - 1) : path, NOBODY)) << path;
        ASSERT_EQ(::chown(root.c_str(), NOBODY, NOBODY), 0);
    }
    Kiv_Run as_user(std::initializer_list<std::string_view> args) {
        Process p = kiv_start(Kiv_Run_Options{root + "app_a/", ws("a"), "", {}},
                              std::span<const std::string_view>(args.begin(), args.size()), run_as, program);
        Kiv_Run r;
        r.result = process_wait(&p, &r.out, &r.err);
        return r;
    }
    std::string ok_as_user(std::initializer_list<std::string_view> args, s32 exit_code = 0) {
        Kiv_Run r = as_user(args);
        EXPECT_EQ(r.result.exit_code, exit_code) << *args.begin() << "\n" << r.out << r.err;
        return r.out;
    }
    void TearDown() override {
        // Readable again, so that the folder can be cleaned up.
        for (const char *path : {"secret.bin", "data.txt", "locked"}) (void)::chmod((ws("a") + path).c_str(), 0755);
        Surroundings::TearDown();
        if (!shared_place.empty()) delete_directory_recursive(shared_place + "/");
    }
};

const std::string CANNOT_READ =
    "' (Permission denied): it is left as it is, and no changelist holding it can be "
    "shelved or committed until it can be read";

TEST_F(Unreadable, AnUntrackedFileIsNamedOnceAndMarkedWhileEverythingElseIsListed) {
    put("a", "notes.txt", "notes\n");
    put("a", "secret.bin", "only for its owner\n");
    ASSERT_NO_FATAL_FAILURE(hand_over());
    ASSERT_EQ(::chmod((ws("a") + "secret.bin").c_str(), 0), 0);

    const std::string changes = ok_as_user({"changes"});
    EXPECT_EQ(line_count(changes, "Can't read 'secret.bin" + CANNOT_READ), 1u) << changes;
    EXPECT_TRUE(has_line(changes, "   [+] notes.txt")) << changes;
    EXPECT_TRUE(has_line(changes, "   [+] secret.bin (cannot be read: Permission denied)")) << changes;
    EXPECT_EQ(changes.find("Needs restart"), std::string::npos) << changes;

    // A commit that would need its bytes fails and says why; one that does not goes through.
    const std::string refused = ok_as_user({"commit", "-ws_cl", "1", "-message", "all"}, 1);
    EXPECT_TRUE(has_line(refused, "Cannot Shelve, secret.bin cannot be read (Permission denied)")) << refused;
    EXPECT_TRUE(has_line(ok_as_user({"changes"}), "   [+] notes.txt"));
}

TEST_F(Unreadable, AnEditedTrackedFileFailsItsCommitAndTheCommandEnds) {
    put("a", "data.txt", "first\n");
    ASSERT_NO_FATAL_FAILURE(hand_over());
    EXPECT_TRUE(has_line(ok_as_user({"commit", "-ws_cl", "1", "-message", "first"}), "Committed changelist 1"));
    put("a", "data.txt", "second, longer\n");
    ASSERT_NO_FATAL_FAILURE(hand_over());
    ASSERT_EQ(::chmod((ws("a") + "data.txt").c_str(), 0), 0);

    const std::string commit = ok_as_user({"commit", "-ws_cl", "1", "-message", "second"}, 1);
    EXPECT_EQ(line_count(commit, "Can't read 'data.txt" + CANNOT_READ), 1u) << commit;
    EXPECT_TRUE(has_line(commit, "Cannot Shelve, data.txt cannot be read (Permission denied)")) << commit;
    EXPECT_EQ(commit.find("Committed changelist 2"), std::string::npos) << commit;

    // Readable again, it is read and committed as it is.
    ASSERT_EQ(::chmod((ws("a") + "data.txt").c_str(), 0644), 0);
    EXPECT_TRUE(has_line(ok_as_user({"commit", "-ws_cl", "1", "-message", "second"}), "Committed changelist 2"));
}

TEST_F(Unreadable, AFolderThatCannotBeListedIsNamedOnceAndItsTrackedFilesAreNotTakenForDeleted) {
    put("a", "locked/inside.txt", "inside\n");
    put("a", "notes.txt", "notes\n");
    ASSERT_NO_FATAL_FAILURE(hand_over());
    EXPECT_TRUE(has_line(ok_as_user({"commit", "-ws_cl", "1", "-message", "first"}), "Committed changelist 1"));
    put("a", "notes.txt", "more notes\n");
    ASSERT_NO_FATAL_FAILURE(hand_over());
    ASSERT_EQ(::chmod((ws("a") + "locked").c_str(), 0), 0);

    const std::string changes = ok_as_user({"changes"});
    EXPECT_EQ(line_count(changes, "Skipping 'locked/': it cannot be listed (Permission denied)"), 1u) << changes;
    EXPECT_TRUE(has_line(changes, "   [*] notes.txt")) << changes;
    EXPECT_EQ(changes.find("inside.txt"), std::string::npos) << changes;
    EXPECT_EQ(changes.find("inotify_add_watch"), std::string::npos) << changes;
    // The commit takes what it can read and leaves the folder's file as it is in the branch.
    EXPECT_TRUE(has_line(ok_as_user({"commit", "-ws_cl", "1", "-message", "second"}), "Committed changelist 2"));
    ASSERT_EQ(::chmod((ws("a") + "locked").c_str(), 0755), 0);
    const std::string after = ok_as_user({"changes"});
    EXPECT_TRUE(has_line(after, "No changes in workspace.")) << after;
}

}  // namespace
