// The git readers: canned outputs of a stand-in git, and a real repository
// made by the test.
#include <gtest/gtest.h>

#include "Platform/Platform_File.h"
#include "Platform/Platform_Process.h"
#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "git_import/Kiv_Import_Git.h"
#include "git_import/Kiv_Import_Git_Requests.h"

#include "client_fixture.h"
#include "test_support.h"

namespace {

using Reader = void (*)(Kiv_Client *, Kiv_Import_Git_Task *, bool *);

// Each test gets a folder of its own, a workspace in `ws/` under it and a freshly initialised
// importer. Tests either script the git program with fake_git or build a real repository in the
// workspace, then step a reader until it reports done and inspect the importer's fields.
struct Import_Git_Test : ::testing::Test {
    std::string folder;
    Kiv_Workspace workspace;
    Kiv_Client client;

    void SetUp() override {
        folder = make_test_folder();
        ASSERT_TRUE(use_test_app_data(folder));
        app->tick_deadline = 0;  // outside the loop: every step has time
        workspace.path = folder + "ws/";
        ASSERT_TRUE(make_directory_recursive(workspace.path));
        client.workspace = &workspace;
        kiv_client_import_git_init(&client);
    }
    void TearDown() override {
        // The workspace is a member of the fixture and the client only points at it, so the
        // pointer is cleared by hand once the importer has been released.
        kiv_client_import_git_deinit(&client);
        client.workspace = nullptr;
    }

    // Reads the pointer anew on each call, so a test that releases the importer and initialises
    // another one gets the current one.
    Kiv_Import_Git *import() { return client.import; }

    // A stand-in for git that records its arguments, one a line, writes the
    // given bytes and exits with the given code.
    // With `held`, git answers only once the test lets it (let_git_answer).
    void fake_git(std::string_view output, int exit_code = 0, bool held = false) {
        // The output goes through a file and `cat` instead of into the script text, so NUL bytes,
        // quotes and percent signs reach the reader unchanged.
        std::string out_path = folder + "git_output";
        ASSERT_TRUE(write_entire_file(out_path, output));
        // The held script polls every 10 ms for a file named `go` in the test folder. Only the
        // file's existence counts.
        std::string hold = held ? "while [ ! -e '" + folder + "go' ]; do sleep 0.01; done\n" : "";
        // `"$@"` in quotes keeps an argument with spaces in one piece, and printf repeats its
        // format for each, so `git branch -a` is recorded as "branch\n-a\n". The arguments are
        // written before the hold, so they can be read while git is still waiting. The paths stand
        // in single quotes, so the folder name must not contain one.
        std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + folder + "git_arguments'\n" + hold + "cat '" +
                             out_path + "'\nexit " + std::to_string(exit_code) + "\n";
        std::string script_path = folder + "fake_git";
        // Mode 0755 is needed because the script is started as a program, through its `#!` line.
        ASSERT_TRUE(write_entire_file(script_path, script, 0755));
        // A full reset clears the path, so a test that resets with `false` has to call fake_git
        // again afterwards.
        kiv_import_git_set_path(import(), script_path);
    }
    // The file stays in the folder once written, so a second held git in the same test needs it
    // deleted first.
    void let_git_answer() { ASSERT_TRUE(write_entire_file(folder + "go", "")); }
    // The script overwrites the record on each start, so this returns the arguments of the latest
    // run only. Call it after a reader has finished.
    std::string git_arguments() {
        std::string text;
        EXPECT_EQ(read_entire_file(folder + "git_arguments", &text), Read_Result::OK);
        return text;
    }

    // Steps the reader as the queue would, tick after tick, until it is done.
    Kiv_Task_State run(Reader reader) {
        // The same task is passed to every step, since a query spans several calls. The state
        // returned is the task's own, which can differ from the one stored in the importer, so
        // tests check the two separately.
        Kiv_Import_Git_Task task;
        bool done = false;
        EXPECT_TRUE(wait_until([&] {
            reader(&client, &task, &done);
            return done;
        }));
        return task.state;
    }

    // Passes over the client's queue, as its updates would, until it is empty.
    bool run_queue() {
        // The client may not be ready for a pass on a given tick. That tick then only checks for
        // emptiness, and the next one tries again.
        return wait_until([&] {
            if (kiv_client_can_process_request_queue(&client)) kiv_client_process_queued_requests(&client);
            return kiv_client_queue_is_empty(&client);
        });
    }

    // Leaves the importer as a successful branch listing would, without running git. The list
    // holds views, so `name` must outlive its use there; the callers pass literals. The new branch
    // goes to the end and is selected: in an empty list it gets index 0.
    void select_branch(std::string_view name) {
        import()->branches.push_back(name);
        import()->selected_branch_index = (s64)import()->branches.size() - 1;
        import()->branches_state = Kiv_Task_State::OK;
    }
};

// Matches part of a line, so whatever the log puts around the message does not matter.
bool has_line(const Log_Capture &log, std::string_view text) {
    for (const std::string &l : log.lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// The importer lists views while the expected values are owned strings, and arrays of different
// element types cannot be compared as a whole.
Array<std::string> strings(const Array<std::string_view> &views) { return {views.begin(), views.end()}; }

TEST_F(Import_Git_Test, BranchListingKeepsNamesOnly) {
    // One line for each form: the "* " mark of the current branch, a line end with a carriage
    // return, a detached HEAD, which names no branch and is dropped, a reference cut off at " ->
    // ", and a last line without a line end. Five lines give four names.
    fake_git(
        "* main\n"
        "  feature/x\r\n"
        "* (HEAD detached at 1a2b3c4)\n"
        "  remotes/origin/HEAD -> origin/main\n"
        "  remotes/origin/main");
    EXPECT_EQ(run(&kiv_import_git_branches), Kiv_Task_State::OK);
    EXPECT_EQ(import()->branches_state, Kiv_Task_State::OK);
    EXPECT_EQ(strings(import()->branches),
              (Array<std::string>{"main", "feature/x", "remotes/origin/HEAD", "remotes/origin/main"}));
    EXPECT_EQ(git_arguments(), "branch\n-a\n");
}

TEST_F(Import_Git_Test, QueryFailsOnNoBranchOrFailedGit) {
    // The first two cases succeed in git but name no branch. The third prints a usable branch and
    // exits with 128: the exit code decides, not the output.
    struct Case {
        const char *output;
        int exit_code;
        const char *logged;
    } cases[] = {
        {"", 0, "Failed to find any git branches."},
        {"* (HEAD detached at 1a2b3c4)\n", 0, "Failed to find any git branches."},
        {"* main\n", 128, "Failed to get list of git branches."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        // The reset comes first because it also clears the path that fake_git sets. It removes the
        // FAILED state of the previous case too, so the check below sees a new one.
        kiv_import_git_reset(import(), false);
        fake_git(c.output, c.exit_code);
        // A new capture for each case, so a message logged by an earlier case cannot satisfy this
        // one.
        Log_Capture log;
        EXPECT_EQ(run(&kiv_import_git_branches), Kiv_Task_State::FAILED);
        EXPECT_EQ(import()->branches_state, Kiv_Task_State::FAILED);
        EXPECT_TRUE(has_line(log, c.logged));
    }
    // Here git cannot be started at all. The importer's own state is still FAILED from the last
    // case, so only the returned task state tells anything.
    kiv_import_git_set_path(import(), folder + "no_such_git");
    EXPECT_EQ(run(&kiv_import_git_branches), Kiv_Task_State::FAILED);
}

TEST_F(Import_Git_Test, CommitRecordsReadBackExactly) {
    // The first four strings are the raw fields git prints, the last three what the reader should
    // make of them. The subject ends at the first line end, the blank line after it is dropped,
    // and so is the line end after the body. "|" and "#kiv_end#" are plain text wherever they
    // occur, and lower-casing has to reach beyond ASCII, from É to é.
    struct Case {
        const char *name;
        std::string email, time, hash, message;
        std::string email_lowercase, subject, body;
    } cases[] = {
        {"body over lines", "Ann@Example.com", "1700000000", "1a2b3c4", "Add level\n\nFirst line\nsecond line\n",
         "ann@example.com", "Add level", "First line\nsecond line"},
        {"old separators", "a|b@x.org", "1700000001", "2b3c4d5", "a|b #kiv_end# c\n\nx#kiv_end#\n|y\n", "a|b@x.org",
         "a|b #kiv_end# c", "x#kiv_end#\n|y"},
        {"non-ASCII author", "ÉMILE@ÉCOLE.FR", "1700000002", "3c4d5e6", "Résumé ✓\n", "émile@école.fr", "Résumé ✓", ""},
        {"empty message", "bo@x.org", "1700000003", "4d5e6f7", "", "bo@x.org", "", ""},
        {"subject only, no line end", "bo@x.org", "1700000004", "5e6f708", "Merge branch 'x'", "bo@x.org",
         "Merge branch 'x'", ""},
    };
    std::string output;
    for (const Case &c : cases) {
        // NUL stands between records as well as between fields, so only counting in fours tells
        // where a record ends: five cases make 20 fields and 19 NULs. The empty message leaves two
        // NULs in a row, and a reader that skipped empty fields would shift every record after it.
        if (!output.empty()) output += '\0';
        // The separator is the character '\0'; a string literal "\0" would append nothing.
        output += c.email + '\0' + c.time + '\0' + c.hash + '\0' + c.message;
    }
    fake_git(output);
    select_branch("remotes/origin/main");
    EXPECT_EQ(run(&kiv_import_git_commits), Kiv_Task_State::OK);
    // Fatal on a mismatch, because the loop below indexes the commits by case number.
    ASSERT_EQ(import()->commits.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        const Kiv_Import_Git_Commit &k = import()->commits[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(k.email_lowercase, c.email_lowercase);
        EXPECT_EQ(k.commit_time, dideri_from_unix(std::stoll(c.time), 0));
        EXPECT_EQ(k.hash, c.hash);
        EXPECT_EQ(k.subject, c.subject);
        EXPECT_EQ(k.body, c.body);
    }
    std::string args = git_arguments();
    // `--reverse` lists the oldest commit first and `-z` puts the NUL between records. Only these
    // fixed arguments are checked, not the format that follows.
    EXPECT_TRUE(args.starts_with("log\nremotes/origin/main\n--reverse\n-z\n")) << args;
}

TEST_F(Import_Git_Test, AuthorsMergeWithServerUsers) {
    Kiv_User ola;
    ola.data.id = 1;
    ola.data.role = Kiv_User_Role::ADMIN;
    ola.data.email = "ola@studio.org";
    ola.data.username = "Ola";
    // The server's user must be known before the query runs, as the authors are matched against it
    // while they are read.
    client.user_db.users.push_back(ola);
    // A tab parts the count from the author. Authors are joined by lower-cased name, so Émile gets
    // 2 + 1 = 3 commits and both addresses. The dropped line does not add to Ola's count, which
    // stays at 5 and not 8.
    fake_git(
        "     5\tola <ola.home@mail.org>\n"        // the server's Ola: count and e-mail added
        "     3\tSomeone Else <OLA@studio.org>\n"  // Ola's e-mail under another name: dropped
        "     2\tÉmile <emile@users.noreply.example>\n"
        "     1\témile <Emile@school.fr>\r\n"  // the same author by the lower-cased name
        "     4\tBo Li <bo@users.noreply.example>\n");
    import()->default_user_role = Kiv_User_Role::NORMAL;
    select_branch("main");
    EXPECT_EQ(run(&kiv_import_git_users), Kiv_Task_State::OK);
    EXPECT_EQ(git_arguments(), "shortlog\n-sne\nmain\n");

    const Array<Kiv_Import_User> &users = import()->users;
    // Five lines leave three users: the server's Ola first, then the new authors in the order git
    // gave them.
    ASSERT_EQ(users.size(), 3u);
    EXPECT_TRUE(users[0].already_exists);
    EXPECT_EQ(users[0].num_commits, 5);
    EXPECT_EQ(users[0].role, Kiv_User_Role::ADMIN);
    // The server's address stays in front and the one found by git is appended.
    EXPECT_EQ(strings(users[0].emails_lowercase), (Array<std::string>{"ola@studio.org", "ola.home@mail.org"}));

    EXPECT_FALSE(users[1].already_exists);
    EXPECT_EQ(users[1].username, "Émile");
    EXPECT_EQ(users[1].username_lowercase, "émile");
    EXPECT_EQ(users[1].num_commits, 3);
    EXPECT_EQ(strings(users[1].emails), (Array<std::string>{"emile@users.noreply.example", "Emile@school.fr"}));
    EXPECT_EQ(users[1].selected_email_index, 1);  // the one that is no "noreply"
    EXPECT_EQ(users[1].role, Kiv_User_Role::NORMAL);

    EXPECT_EQ(users[2].username, "Bo Li");
    EXPECT_EQ(users[2].selected_email_index, 0);  // only "noreply" ones: the first
    // The two lookups chain: a lower-cased e-mail leads to a lower-cased user name, and that name
    // to an index in `users`.
    EXPECT_EQ(import()->emails.at("emile@school.fr"), "émile");
    EXPECT_EQ(import()->usernames.at("bo li"), 2);
}

TEST_F(Import_Git_Test, TagLinesWithoutSeparatorAreSkipped) {
    using namespace std::string_view_literals;
    // The literals are split after each \0 because a digit right behind it would be read as part
    // of an octal escape. The `sv` suffix keeps the full length; a conversion from a plain literal
    // would stop at the first NUL.
    fake_git(
        "v1.0\0"
        "1a2b3c4\nbroken line\nrelease/2\0"
        "5e6f708\n"sv);
    select_branch("main");
    Log_Capture log;
    EXPECT_EQ(run(&kiv_import_git_tags), Kiv_Task_State::OK);
    ASSERT_EQ(import()->tags.size(), 2u);
    EXPECT_EQ(import()->tags[0].tag, "v1.0");
    EXPECT_EQ(import()->tags[0].commit_hash, "1a2b3c4");
    EXPECT_EQ(import()->tags[1].tag, "release/2");
    EXPECT_EQ(import()->tags[1].commit_hash, "5e6f708");
    EXPECT_TRUE(has_line(log, "Failed to parse git tag from line 'broken line', discarding it"));
    // `--merged` limits the listing to tags reachable from the selected branch.
    EXPECT_TRUE(git_arguments().starts_with("tag\n--merged=main\n--format="));
}

TEST_F(Import_Git_Test, ResetKeepsGitInformationOnlyWhenAsked) {
    fake_git("* main\n  dev\n");
    EXPECT_EQ(run(&kiv_import_git_branches), Kiv_Task_State::OK);
    import()->selected_branch_index = 1;
    import()->commits_state = Kiv_Task_State::OK;
    import()->do_not_import_tags = true;
    // Copied before the reset, so the comparison below does not depend on the importer's own
    // storage.
    std::string path(import()->path);

    // With `true`, the path, the branches and the selection survive, while results read from the
    // branch and the user's choices go back to their defaults.
    kiv_import_git_reset(import(), true);
    EXPECT_EQ(import()->path, path);
    EXPECT_EQ(strings(import()->branches), (Array<std::string>{"main", "dev"}));
    EXPECT_EQ(import()->selected_branch_index, 1);
    EXPECT_EQ(import()->branches_state, Kiv_Task_State::OK);
    EXPECT_EQ(import()->commits_state, Kiv_Task_State::NONE);
    EXPECT_FALSE(import()->do_not_import_tags);

    // Works on what the first reset kept, so each of these fields had a value to lose. An index of
    // -1 means that no branch is selected.
    kiv_import_git_reset(import(), false);
    EXPECT_TRUE(import()->path.empty());
    EXPECT_TRUE(import()->branches.empty());
    EXPECT_EQ(import()->selected_branch_index, -1);
    EXPECT_EQ(import()->branches_state, Kiv_Task_State::NONE);
}

TEST_F(Import_Git_Test, QueryEndsWithoutTouchingAResetImporter) {
    // Held until the reset: a git that answered within the first step would
    // end the query before it, as it should, and leave nothing to test.
    fake_git("* main\n", 0, true);
    // Stepped by hand instead of through run(), since the reset has to fall between two steps of
    // the same task.
    Kiv_Import_Git_Task task;
    bool done = false;
    kiv_import_git_branches(&client, &task, &done);
    ASSERT_FALSE(done);
    kiv_import_git_reset(import(), false);
    let_git_answer();
    EXPECT_TRUE(wait_until([&] {
        kiv_import_git_branches(&client, &task, &done);
        return done;
    }));
    // The query reports its failure through its task alone; the importer stays as the reset left
    // it, with state NONE.
    EXPECT_EQ(task.state, Kiv_Task_State::FAILED);
    EXPECT_TRUE(import()->branches.empty());
    EXPECT_EQ(import()->branches_state, Kiv_Task_State::NONE);
}

TEST_F(Import_Git_Test, PrepareListsWhatToImport) {
    select_branch("main");
    import()->version_state = Kiv_Task_State::OK;
    import()->commits_state = Kiv_Task_State::OK;
    import()->users_state = Kiv_Task_State::OK;
    import()->tags_state = Kiv_Task_State::FAILED;
    import()->do_not_import_tags = true;
    import()->users.resize(4);
    import()->users[0].already_exists = true;
    import()->users[2].do_not_import = true;
    import()->users[3].import_as_username_lowercase = "ola";
    import()->commits.resize(5);
    import()->commit_from_index = 2;
    import()->tags.resize(2);
    // The failed tag query does not block this, because tags are excluded from the import.
    ASSERT_TRUE(kiv_import_git_can_prepare(import()));
    kiv_import_git_prepare_to_import(&client);
    // Of the four users, 0 exists on the server, 2 is excluded and 3 is mapped to another user,
    // which leaves index 1.
    EXPECT_EQ(import()->users_importing.indexes, (Array<s64>{1}));
    // The range includes its end: starting at 2 of five commits gives 2 to 4, with `current` at
    // the start.
    EXPECT_EQ(import()->commits_importing.first, 2);
    EXPECT_EQ(import()->commits_importing.current, 2);
    EXPECT_EQ(import()->commits_importing.last, 4);
    EXPECT_TRUE(import()->tags_importing.indexes.empty());

    import()->do_not_import_users = true;
    import()->do_not_import_tags = false;
    import()->tags_state = Kiv_Task_State::OK;
    import()->tags[0].do_not_import = true;
    // Preparing again replaces the earlier lists: user 1 is gone now that users are excluded, and
    // tag 1 is listed because only tag 0 is marked.
    kiv_import_git_prepare_to_import(&client);
    EXPECT_TRUE(import()->users_importing.indexes.empty());
    EXPECT_EQ(import()->tags_importing.indexes, (Array<s64>{1}));
}

// ---- A real repository ----

std::string git(const std::string &folder, std::initializer_list<std::string_view> arguments) {
    // The `-c` settings override the configuration of the machine, so the author is fixed and no
    // commit or tag asks for a signing key.
    Array<std::string_view> a = {"git",
                                 "-c",
                                 "user.name=Ann Lee",
                                 "-c",
                                 "user.email=ann@studio.org",
                                 "-c",
                                 "commit.gpgsign=false",
                                 "-c",
                                 "tag.gpgsign=false"};
    a.insert(a.end(), arguments.begin(), arguments.end());
    Process p;
    Process_Options options;
    options.working_directory = folder;
    options.capture_output = true;
    std::string output;
    EXPECT_TRUE(process_start(&p, a, options));
    Process_Result r = process_wait(&p, &output);
    EXPECT_TRUE(r.type == Process_Result_Type::EXITED && r.exit_code == 0) << process_command_text(a);
    while (output.ends_with('\n')) output.pop_back();
    // Without its trailing line ends the output can be compared directly with text that the test
    // joins itself.
    return output;
}

TEST_F(Import_Git_Test, RealRepositoryReadsBack) {
    const std::string &ws = workspace.path;
    // `-b` fixes the branch name, which would otherwise depend on the configured default.
    git(ws, {"init", "-q", "-b", "main"});
    ASSERT_TRUE(write_entire_file(ws + "a.txt", "one\n"));
    git(ws, {"add", "a.txt"});
    git(ws, {"commit", "-q", "-m", "First | commit\n\nwith a body\n#kiv_end#\nand more"});
    git(ws, {"tag", "v1"});
    // The length is given because the content starts with a NUL byte.
    ASSERT_TRUE(write_entire_file(ws + "b.bin", std::string("\0\1\2\377", 4)));
    git(ws, {"add", "b.bin"});
    git(ws, {"commit", "-q", "--author=Jörg Ünal <Joerg@Studio.org>", "-m", "Binary"});
    git(ws, {"checkout", "-q", "-b", "side"});
    git(ws, {"mv", "a.txt", "c.txt"});
    git(ws, {"commit", "-q", "-m", "Rename"});
    git(ws, {"checkout", "-q", "main"});
    // A commit on main after `side` branched off makes the two histories diverge before the merge.
    git(ws, {"commit", "-q", "--allow-empty", "--author=Jörg Ünal <Joerg@Studio.org>", "-m", "Empty"});
    git(ws, {"merge", "-q", "--no-ff", "side", "-m", "Merge side"});
    git(ws, {"tag", "-a", "v2", "-m", "Second release"});
    // Git's own abbreviated hashes and commit times, oldest first, serve as the expected values,
    // as they differ from run to run.
    std::string hashes = git(ws, {"log", "--reverse", "--format=%h %ct"});

    EXPECT_TRUE(kiv_import_git_version(&client));
    EXPECT_TRUE(import()->version.starts_with("2.")) << import()->version;
    EXPECT_EQ(run(&kiv_import_git_branches), Kiv_Task_State::OK);
    ASSERT_EQ(strings(import()->branches), (Array<std::string>{"main", "side"}));
    import()->selected_branch_index = 0;
    // These three readers work on the selected branch, so the listing and the selection have to
    // come first.
    EXPECT_EQ(run(&kiv_import_git_users), Kiv_Task_State::OK);
    EXPECT_EQ(run(&kiv_import_git_commits), Kiv_Task_State::OK);
    EXPECT_EQ(run(&kiv_import_git_tags), Kiv_Task_State::OK);

    // Sorted by number of commits: Ann has the first commit, the rename and the merge, Jörg the
    // binary file and the empty commit.
    ASSERT_EQ(import()->users.size(), 2u);
    EXPECT_EQ(import()->users[0].username, "Ann Lee");
    EXPECT_EQ(import()->users[0].num_commits, 3);
    EXPECT_EQ(import()->users[1].username, "Jörg Ünal");
    EXPECT_EQ(import()->users[1].username_lowercase, "jörg ünal");
    EXPECT_EQ(import()->users[1].num_commits, 2);

    ASSERT_EQ(import()->commits.size(), 5u);
    std::string expected;
    for (const Kiv_Import_Git_Commit &c : import()->commits) {
        s64 seconds = 0, nanoseconds = 0;
        // Converts the stored time back to Unix seconds to rebuild the "hash seconds" lines that
        // git printed, which checks order, hashes and times in one comparison.
        dideri_to_unix(c.commit_time, &seconds, &nanoseconds);
        if (!expected.empty()) expected += '\n';
        expected += std::string(c.hash) + " " + std::to_string(seconds);
    }
    EXPECT_EQ(expected, hashes);
    EXPECT_EQ(import()->commits[0].subject, "First | commit");
    EXPECT_EQ(import()->commits[0].body, "with a body\n#kiv_end#\nand more");
    EXPECT_EQ(import()->commits[0].email_lowercase, "ann@studio.org");
    EXPECT_EQ(import()->commits[1].email_lowercase, "joerg@studio.org");
    EXPECT_EQ(import()->commits[4].subject, "Merge side");
    EXPECT_EQ(import()->commits[4].body, "");

    ASSERT_EQ(import()->tags.size(), 2u);
    EXPECT_EQ(import()->tags[0].tag, "v1");
    EXPECT_EQ(import()->tags[0].commit_hash, import()->commits[0].hash);
    EXPECT_EQ(import()->tags[1].tag, "v2");  // annotated: the commit it points at
    EXPECT_EQ(import()->tags[1].commit_hash, import()->commits[4].hash);
}

// ---- The queued queries ----

TEST_F(Import_Git_Test, QueuedQueriesReadBranchThenData) {
    const std::string &ws = workspace.path;
    git(ws, {"init", "-q", "-b", "trunk"});
    git(ws, {"commit", "-q", "--allow-empty", "-m", "Start"});
    git(ws, {"commit", "-q", "--allow-empty", "--author=Bo Li <bo@studio.org>", "-m", "Next"});
    git(ws, {"tag", "t1"});
    ASSERT_TRUE(kiv_import_git_version(&client));
    kiv_client_queue_import_git_branches(&client);
    // Queueing marks the query as RUNNING at once, before a pass over the queue. The second call
    // therefore adds nothing and the queue keeps its one request.
    EXPECT_EQ(import()->branches_state, Kiv_Task_State::RUNNING);
    kiv_client_queue_import_git_branches(&client);  // one at a time
    EXPECT_EQ(client.request_queue.requests.size(), 1u);
    ASSERT_TRUE(run_queue());
    ASSERT_EQ(strings(import()->branches), (Array<std::string>{"trunk"}));

    import()->selected_branch_index = 0;
    kiv_client_queue_import_git_data(&client);
    kiv_client_queue_import_git_data(&client);  // finds the queries finished and ends at once
    ASSERT_TRUE(run_queue());
    EXPECT_EQ(import()->users_state, Kiv_Task_State::OK);
    EXPECT_EQ(import()->commits_state, Kiv_Task_State::OK);
    EXPECT_EQ(import()->tags_state, Kiv_Task_State::OK);
    EXPECT_EQ(import()->users.size(), 2u);
    ASSERT_EQ(import()->commits.size(), 2u);
    ASSERT_EQ(import()->tags.size(), 1u);
    // The tag was made after the second commit, so it must carry that commit's hash.
    EXPECT_EQ(import()->tags[0].commit_hash, import()->commits[1].hash);
    // Here the states come from real queries, not from values set by the test.
    ASSERT_TRUE(kiv_import_git_can_prepare(import()));
}

// The window may release or reset the importer while a query waits or reads.
TEST_F(Import_Git_Test, QueuedQueryOutlivesItsImporter) {
    for (bool release : {true, false}) {
        SCOPED_TRACE(release ? "released" : "reset");
        // The first round ends with the importer released, so the second needs a new one.
        kiv_client_import_git_init(&client);
        (void)delete_file(folder + "go");
        // The `go` file of the previous round is deleted just above; with it in place this git
        // would answer without waiting.
        fake_git("     1\tAnn <ann@x.org>\n", 0, true);
        select_branch("main");
        import()->version_state = Kiv_Task_State::OK;
        kiv_client_queue_import_git_data(&client);
        // A single pass starts git but cannot finish the query, as the answer is held back. The
        // importer is thus released or reset in the middle of a read.
        kiv_client_process_queued_requests(&client);  // git started for the users
        EXPECT_EQ(import()->users_state, Kiv_Task_State::RUNNING);
        if (release)
            kiv_client_import_git_deinit(&client);
        else
            kiv_import_git_reset(import(), false);
        let_git_answer();
        // The queue has to run empty even though the importer that the request was made for is
        // gone or has been cleared.
        ASSERT_TRUE(run_queue());
        // After a release there is no importer to look at. After a reset, the late answer with Ann
        // in it must not show up in the cleared one.
        if (!release) {
            EXPECT_TRUE(import()->users.empty());
            EXPECT_EQ(import()->users_state, Kiv_Task_State::NONE);
        }
    }
}

}  // namespace
