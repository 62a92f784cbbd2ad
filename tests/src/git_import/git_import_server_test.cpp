// A git history made by the test with the real git, imported into a kiv
// server on 127.0.0.1 through the client's queue: every changelist holds
// exactly the files of its commit, with its author, time and tags; a stopped
// import continues without committing anything twice; a failed checkout
// commits nothing.
#include <chrono>
#include <gtest/gtest.h>
#include <iostream>
#include <thread>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Get.h"
#include "e2e/workspace_files.h"
#include "git_import/Kiv_Import_Git.h"
#include "git_import/Kiv_Import_Git_Requests.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Tag_Db.h"

#include "Kiv_Test_Server.h"
#include "Kiv_Test_Ws.h"
#include "client_fixture.h"
#include "test_support.h"

namespace {

constexpr s64 NUM_COMMITS = 40;
constexpr s64 FIRST_TIME = 1700000000;  // committer time of commit 0; each next one 3637 s later

struct Git_Run {
    Process_Result result;
    std::string out;
};

Git_Run run(const std::string &folder, std::initializer_list<std::string_view> arguments) {
    Process p;
    Process_Options options;
    options.working_directory = folder;
    options.capture_output = true;
    Git_Run r;
    EXPECT_TRUE(process_start(&p, arguments, options));
    r.result = process_wait(&p, &r.out);
    EXPECT_TRUE(r.result.type == Process_Result_Type::EXITED && r.result.exit_code == 0)
        << process_command_text(arguments);
    return r;
}

struct Git_Import_Server : ::testing::Test {
    bool commit_kiv_files = true;  // false: the new project's default files stay in the workspace
    std::string folder;
    Test_Server server;
    Ws a, b;  // a imports (the server's first user: an admin); b reads the changelists back
    Log_Capture log;
    Array<std::string> hashes;      // abbreviated, oldest first
    s64 num_commits = NUM_COMMITS;  // of the history made
    f64 reconcile_delay = 0;        // the workspace's own, which an import puts back when it ends

    void SetUp() override {
        folder = make_test_folder();
        // As the command line runs a client: no reconcile waits for more of a
        // burst of saves, so that forty commits go by in seconds.
        ASSERT_TRUE(use_test_app_data(folder));
        ASSERT_TRUE(make_directory_recursive(folder + "server/"));
        server.folder = make_server_folder(folder + "server/");
        ASSERT_TRUE(server.start()) << server.out;
        ASSERT_TRUE(a.open(folder + "a/", server.port, "ada@example.com")) << log.all();
        kiv_client_queue_user_add(a.c, {0, Kiv_User_Role::NORMAL, "ben@example.com", "ben", 0});
        ASSERT_TRUE(a.step_until([&] { return a.settled(); }));
        ASSERT_TRUE(b.open(folder + "b/", server.port, "ben@example.com")) << log.all();
        // The import reconciles what the watchers saw of each checkout; b
        // gets with watchers of its own, as a user's GUI would.
        a.c->ws.root_file_watcher = nullptr;
        ASSERT_TRUE(kiv_client_start_watchers(a.c));
        b.c->ws.root_file_watcher = nullptr;
        ASSERT_TRUE(kiv_client_start_watchers(b.c));
        reconcile_delay = a.c->ws.reconcile_delay_seconds;
        if (!commit_kiv_files) return;
        // The project's first kiv files are a change of the workspace's own.
        ASSERT_TRUE(a.commit("kiv files")) << log.all();
        ASSERT_EQ(kiv_import_git_workspace_changes(a.c), 0) << log.all();
    }
    void TearDown() override {
        if (HasFailure()) {
            server.stop();
            std::string &err = server.err;
            std::cout << "server:\n" << err.substr(err.size() > 6000 ? err.size() - 6000 : 0);
        }
        for (Ws *w : {&a, &b}) {
            if (w->c && w->c->ws.root_file_watcher == &w->no_watcher) w->c->ws.root_file_watcher = nullptr;
            if (w->c) kiv_client_destroy(w->c, false);
            w->c = nullptr;
        }
        app->mode = Kiv_App_Mode::CLI;
        kiv_app_forget_logins(app);
    }

    std::string ws() { return a.path(""); }
    Kiv_Import_Git *import() { return a.c->import; }

    // 40 commits of two authors: text and binary files, renames, a deleted
    // folder, a message with the old record separators, and three tags (one
    // annotated, one that reads as a changelist id). Written by one
    // "git fast-import"; the working tree stays empty until the import's
    // first checkout.
    void make_history() {
        run(ws(), {"git", "init", "-q", "-b", "main"});
        ASSERT_TRUE(write_entire_file(ws() + ".git/info/exclude", ".kiv/\n.kiv_ignore\n.kiv_config\n"));
        std::string stream;
        auto data = [&](const std::string &bytes) {
            stream += "data " + std::to_string(bytes.size()) + "\n" + bytes + "\n";
        };
        auto put = [&](const std::string &path, const std::string &bytes) {
            stream += "M 100644 inline " + path + "\n";
            data(bytes);
        };
        std::string code = "int main() {}\n";
        std::string code_path = "src/main.c";
        std::string hero_path = "art/hero.bin";
        for (s64 i = 0; i < num_commits; i++) {
            const s64 time = FIRST_TIME + i * 3637;
            const std::string who = i % 2 == 0 ? "Ann Lee <ann@studio.org>" : "Bo Li <Bo.Li@Studio.org>";
            stream += "commit refs/heads/main\nmark :" + std::to_string(i + 1) + "\n";
            stream += "author " + who + " " + std::to_string(time) + " +0000\n";
            stream += "committer " + who + " " + std::to_string(time) + " +0000\n";
            data(i == 25 ? "Fix | parse #kiv_end# of records\n\nThe body | holds #kiv_end# too.\n"
                         : "Step " + std::to_string(i) + (i % 3 == 0 ? "\n\nWith a body.\n" : "\n"));
            if (i > 0) stream += "from :" + std::to_string(i) + "\n";
            if (i == 0) {
                put("readme.txt", "A game.\r\n");
                put(hero_path, binary(3000, 1));
                put("docs/a.md", "# A\n");
                put("docs/deep/b.md", "# B\n");
            }
            if (i == 10) {
                stream += "R " + code_path + " src/app.c\n";
                code_path = "src/app.c";
            }
            if (i == 15) {
                stream += "R " + hero_path + " art/hero_big.bin\n";
                hero_path = "art/hero_big.bin";
            }
            // Deleted and added again at once: the file of commit 13 is a
            // new asset, never the one commit 12 deleted.
            if (i == 12) stream += "D readme.txt\n";
            if (i == 13) put("readme.txt", "A game, again.\n");
            if (i == 20) stream += "D docs\n";
            if (i == 30) put(hero_path, binary(5000, 2));
            if (i % 4 == 1) put("art/tex_" + std::to_string(i) + ".bin", binary(700 + i, (u32)i));
            if (i % 8 == 6) stream += "D art/tex_" + std::to_string(i - 5) + ".bin\n";
            code += "// step " + std::to_string(i) + "\n";
            put(code_path, code);
            stream += "\n";
            if (i == 5) stream += "reset refs/tags/v1\nfrom :6\n\n";
            if (i == 20) {
                stream += "tag release\nfrom :21\ntagger Ann Lee <ann@studio.org> " + std::to_string(time) + " +0000\n";
                data("The release\n");
            }
            if (i == 30) stream += "reset refs/tags/12\nfrom :31\n\n";
        }
        fast_import(stream);
        ASSERT_EQ((s64)hashes.size(), num_commits);
    }

    // A repository in the workspace made from one "git fast-import" stream;
    // hashes gets its commits of "main".
    void fast_import(const std::string &stream) {
        if (!is_directory(ws() + ".git")) {
            run(ws(), {"git", "init", "-q", "-b", "main"});
            ASSERT_TRUE(write_entire_file(ws() + ".git/info/exclude", ".kiv/\n.kiv_ignore\n.kiv_config\n"));
        }
        const std::string stream_path = folder + "history.fi";
        ASSERT_TRUE(write_entire_file(stream_path, stream));
        Process p;
        Process_Options options;
        const std::string here = ws();
        options.working_directory = here;
        options.input_path = stream_path;
        ASSERT_TRUE(process_start(&p, {"git", "fast-import", "--quiet"}, options));
        Process_Result r = process_wait(&p);
        ASSERT_TRUE(r.type == Process_Result_Type::EXITED && r.exit_code == 0);
        Git_Run log_run = run(ws(), {"git", "log", "--reverse", "--format=%h", "main"});
        for (size_t at = 0; at < log_run.out.size();) {
            size_t end = log_run.out.find('\n', at);
            hashes.push_back(log_run.out.substr(at, end - at));
            at = end + 1;
        }
        num_commits = (s64)hashes.size();
    }

    // Steps a client (the importing one unless said) until done holds, a
    // two minutes at most, reading what the server writes so that it never
    // waits on a full pipe.
    bool drive(const std::function<bool()> &done, Ws *w = nullptr) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < until) {
            process_reap();
            process_read_available(&server.process, &server.out, &server.err);
            if (server.out.size() > 100000) server.out.erase(0, server.out.size() - 50000);
            (w ? w : &a)->step();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return done();
    }

    // Reads branch, users, commits and tags of "main" as the window does.
    void read_git_data() {
        kiv_client_import_git_init(a.c);
        ASSERT_TRUE(kiv_import_git_version(a.c));
        kiv_client_queue_import_git_branches(a.c);
        ASSERT_TRUE(drive([&] { return kiv_task_is_finished(import()->branches_state); }));
        ASSERT_EQ(import()->branches.size(), 1u);
        import()->selected_branch_index = 0;
        kiv_client_queue_import_git_data(a.c);
        ASSERT_TRUE(drive([&] { return kiv_task_is_finished(import()->tags_state); })) << log.all();
        ASSERT_TRUE(kiv_import_git_can_prepare(import()));
    }

    void start_import() {
        kiv_import_git_prepare_to_import(a.c);
        kiv_client_queue_git_import(a.c);
    }
    bool import_ended() {
        Kiv_Import_Git_State s = import()->state;
        return (s == Kiv_Import_Git_State::OK || s == Kiv_Import_Git_State::STOPPED ||
                s == Kiv_Import_Git_State::FAILED) &&
               a.settled();
    }

    Kiv_Project *project() { return kiv_client_get_project(a.c); }
    u32 head() { return a.committed(); }
    u32 cl_of(s64 commit) {
        auto it = import()->commit_hash_to_cl_id.find(hashes[(size_t)commit]);
        return it == import()->commit_hash_to_cl_id.end() ? 0 : it->second;
    }
    // The commit's tree as git archive gives it.
    Workspace_Files archive(s64 commit) {
        std::string out = folder + "archive_" + std::to_string(commit) + "/";
        EXPECT_TRUE(make_directory_recursive(out));
        run(ws(), {"git", "archive", "--format=tar", "-o", out + "tree.tar", hashes[(size_t)commit]});
        run(out, {"tar", "-xf", "tree.tar"});
        EXPECT_TRUE(delete_file(out + "tree.tar"));
        return workspace_files(out);
    }
    // The changelist as b gets it from the server, without kiv's own files.
    Workspace_Files got_by_b(u32 cl_id) {
        kiv_client_queue_project_sync(b.c, 0);
        EXPECT_TRUE(drive([&] { return b.settled() && b.committed() >= cl_id; }, &b)) << b.why_not_settled();
        Kiv_Client_Branch place = kiv_client_get_branch(b.c);
        kiv_client_queue_get(b.c, place.project->data.id, place.branch->data.id, cl_id);
        EXPECT_TRUE(drive([&] { return b.settled(); }, &b)) << b.why_not_settled();
        Workspace_Files files = workspace_files(b.path(""));
        files.erase(".kiv_ignore");
        files.erase(".kiv_config");
        return files;
    }
};

// The reconcile after each checkout takes what git says the checkout
// wrote: the history arrives whole with the watchers reporting every
// checkout, and with watchers that see nothing at all.
struct Git_Import_Watched : Git_Import_Server, ::testing::WithParamInterface<bool> {
    void SetUp() override {
        Git_Import_Server::SetUp();
        if (HasFatalFailure() || GetParam()) return;
        kiv_ws_client_stop_watchers(&a.c->ws);
        a.c->ws.watches_nothing = true;
        ASSERT_TRUE(kiv_client_start_watchers(a.c));
        ASSERT_TRUE(a.step_until([&] { return a.settled(); }));
    }
};

TEST_P(Git_Import_Watched, HistoryArrivesWholeWithAuthorsTimesAndTags) {
    make_history();
    read_git_data();
    ASSERT_EQ(import()->commits.size(), (size_t)NUM_COMMITS);
    ASSERT_EQ(import()->tags.size(), 3u);
    const u32 before = head();
    start_import();
    ASSERT_TRUE(drive([&] { return import_ended(); })) << log.all();
    ASSERT_EQ(import()->state, Kiv_Import_Git_State::OK) << log.all();
    EXPECT_EQ(a.c->ws.reconcile_delay_seconds, reconcile_delay);

    // One changelist per commit, in order, right after what was there.
    Kiv_User *ann = kiv_user_db_get_by_email_or_username(&a.c->user_db, "ann@studio.org");
    Kiv_User *bo = kiv_user_db_get_by_email_or_username(&a.c->user_db, "Bo.Li@Studio.org");
    ASSERT_TRUE(ann && bo) << log.all();
    EXPECT_EQ(ann->data.username, "Ann Lee");
    EXPECT_EQ(head(), before + (u32)NUM_COMMITS);
    for (s64 i = 0; i < NUM_COMMITS; i++) {
        SCOPED_TRACE(i);
        u32 id = cl_of(i);
        ASSERT_EQ(id, before + 1 + (u32)i);
        Kiv_Changelist *cl = kiv_project_get_cl(project(), id);
        ASSERT_NE(cl, nullptr);
        EXPECT_EQ(cl->owner, i % 2 == 0 ? ann->data.id : bo->data.id);
        EXPECT_EQ(cl->commit_time, dideri_from_unix(FIRST_TIME + i * 3637, 0));
        const std::string &comment = cl->committed_revision.comment;
        EXPECT_TRUE(comment.starts_with(hashes[(size_t)i] + " ")) << comment;
        if (i == 25) {
            EXPECT_EQ(comment, hashes[25] + " Fix | parse #kiv_end# of records\nThe body | holds #kiv_end# too.");
        }
        Workspace_Files got = got_by_b(id), want = archive(i);
        EXPECT_SAME_FILES(got, want);
    }
    EXPECT_EQ(kiv_project_get_cl_with_tag(project(), "v1"), cl_of(5));
    EXPECT_EQ(kiv_project_get_cl_with_tag(project(), "release"), cl_of(20));
    EXPECT_EQ(kiv_project_get_cl_with_tag(project(), "12_git"), cl_of(30));
    EXPECT_TRUE(
        log.contains("Tag 12 is not a valid tag name in Kiv since it conflicts with changelist ids, changing "
                     "it to 12_git"));
}

INSTANTIATE_TEST_SUITE_P(Checkouts, Git_Import_Watched, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("SeenByTheWatchers") : std::string("NamedByGitAlone");
                         });

TEST_F(Git_Import_Server, StoppedImportContinuesWithoutCommittingTwice) {
    num_commits = 12;
    make_history();
    read_git_data();
    const u32 before = head();
    start_import();
    // Ask to stop once the 7th commit is on its way.
    ASSERT_TRUE(drive([&] { return import()->commits_importing.current == 6 && import()->commits_importing.pending; }));
    import()->want_to_stop = true;
    ASSERT_TRUE(drive([&] { return import_ended(); })) << log.all();
    ASSERT_EQ(import()->state, Kiv_Import_Git_State::STOPPED);
    EXPECT_EQ(a.c->ws.reconcile_delay_seconds, reconcile_delay);
    EXPECT_EQ(head(), before + 7);
    EXPECT_TRUE(log.contains("Git import stopped while importing commits. Last one imported was \"" + hashes[6] +
                             " Step 6\", and the next would be \"" + hashes[7] + " Step 7\""))
        << log.all();

    import()->state = Kiv_Import_Git_State::NONE;
    kiv_client_queue_git_import(a.c);
    ASSERT_TRUE(drive([&] { return import_ended(); })) << log.all();
    ASSERT_EQ(import()->state, Kiv_Import_Git_State::OK) << log.all();
    EXPECT_EQ(head(), before + (u32)num_commits);
    for (s64 i = 0; i < num_commits; i++) EXPECT_EQ(cl_of(i), before + 1 + (u32)i) << i;
    EXPECT_EQ(kiv_project_get_cl_with_tag(project(), "v1"), cl_of(5));  // mapped in the earlier run
    Workspace_Files got = got_by_b(head()), want = archive(num_commits - 1);
    EXPECT_SAME_FILES(got, want);
}

// The next commit's checkout runs while the commit before it is on the
// server; a stop then puts back the tree of the last commit that landed.
TEST_F(Git_Import_Server, AStopWhileTheNextCommitIsCheckedOutLeavesTheLastImportedTree) {
    num_commits = 12;
    make_history();
    read_git_data();
    const u32 before = head();
    start_import();
    // Commit 9 adds art/tex_9.bin: checked out while commit 8 is committed.
    ASSERT_TRUE(drive([&] { return import()->commits_importing.checkout_ahead.commit_index == 9; })) << log.all();
    EXPECT_TRUE(a.c->ws.reconcile_held);
    import()->want_to_stop = true;
    ASSERT_TRUE(drive([&] { return import_ended(); })) << log.all();
    ASSERT_EQ(import()->state, Kiv_Import_Git_State::STOPPED) << log.all();
    EXPECT_EQ(head(), before + 9);
    EXPECT_FALSE(a.c->ws.reconcile_held);
    EXPECT_EQ(kiv_import_git_workspace_changes(a.c), 0) << log.all();
    auto git_tree = [&] {
        Workspace_Files files = workspace_files(ws());
        std::erase_if(files, [](const auto &f) {
            return f.first.starts_with(".git/") || f.first == ".kiv_ignore" || f.first == ".kiv_config";
        });
        return files;
    };
    Workspace_Files here = git_tree(), want = archive(8);
    EXPECT_SAME_FILES(here, want);

    import()->state = Kiv_Import_Git_State::NONE;
    kiv_client_queue_git_import(a.c);
    ASSERT_TRUE(drive([&] { return import_ended(); })) << log.all();
    ASSERT_EQ(import()->state, Kiv_Import_Git_State::OK) << log.all();
    EXPECT_EQ(head(), before + (u32)num_commits);
    for (s64 i = 0; i < num_commits; i++) EXPECT_EQ(cl_of(i), before + 1 + (u32)i) << i;
    Workspace_Files got = got_by_b(head()), last = archive(num_commits - 1);
    EXPECT_SAME_FILES(got, last);
}

// The next commit's checkout begins as soon as the server has every file
// of the commit before it (that shelve's end on its way), not once its
// COMMIT is sent: git writes beside the shelve's end, the commit and the
// sync, and what it wrote is reconciled only after them.
TEST_F(Git_Import_Server, TheNextCheckoutBeginsOnceTheServerHasTheFilesOfTheCommitBeforeIt) {
    num_commits = 6;
    make_history();
    read_git_data();
    const u32 before = head();
    start_import();
    const Kiv_Import_Git_Checkout_Ahead &ahead = import()->commits_importing.checkout_ahead;
    ASSERT_TRUE(drive([&] { return ahead.commit_index >= 0; })) << log.all();
    ASSERT_EQ(a.c->shelves_in_progress.size(), 1u);
    EXPECT_EQ(a.c->shelves_in_progress[0].state, Kiv_Changelist_Shelve_State::END_SHELVING);
    EXPECT_TRUE(a.c->ws.reconcile_held);
    ASSERT_TRUE(drive([&] { return import_ended(); })) << log.all();
    ASSERT_EQ(import()->state, Kiv_Import_Git_State::OK) << log.all();
    EXPECT_EQ(head(), before + (u32)num_commits);
    for (s64 i = 0; i < num_commits; i++) {
        Workspace_Files got = got_by_b(cl_of(i)), want = archive(i);
        EXPECT_SAME_FILES(got, want);
    }
}

TEST_F(Git_Import_Server, FailedCheckoutCommitsNothing) {
    num_commits = 6;
    make_history();
    read_git_data();
    // A git that cannot check out the 4th commit.
    std::string script =
        "#!/bin/sh\n[ \"$1\" = checkout ] && [ \"$3\" = '" + hashes[3] + "' ] && exit 1\nexec git \"$@\"\n";
    ASSERT_TRUE(write_entire_file(folder + "git", script, 0755));
    kiv_import_git_set_path(import(), folder + "git");
    const u32 before = head();
    start_import();
    ASSERT_TRUE(drive([&] { return import_ended(); })) << log.all();
    EXPECT_EQ(import()->state, Kiv_Import_Git_State::FAILED);
    EXPECT_EQ(head(), before + 3);
    EXPECT_TRUE(log.contains("Failed to checkout commit " + hashes[3] + ", aborting"));
    EXPECT_EQ(kiv_import_git_workspace_changes(a.c), 0);
}

// Another user commits between two commits of the import: the import
// stops, saying so, leaves nothing of git's in the workspace, and takes up
// again only from the latest changelist; that user's change is never undone.
struct Met_Case {
    const char *path;   // what the colleague changes
    bool commit_lands;  // the import's commit on its way lands beside it
    bool import_ends;   // after a get, the rest of the history goes in
};

struct Git_Import_Met : Git_Import_Server, ::testing::WithParamInterface<Met_Case> {
    void get_latest(Ws &w) {
        kiv_client_queue_project_sync(w.c, 0);
        ASSERT_TRUE(drive([&] { return w.settled(); }, &w)) << w.why_not_settled();
        Kiv_Client_Branch place = kiv_client_get_branch(w.c);
        kiv_client_queue_get(w.c, place.project->data.id, place.branch->data.id, place.branch->info.head_cl_id);
        ASSERT_TRUE(drive([&] { return w.settled(); }, &w)) << w.why_not_settled();
        ASSERT_EQ(w.c->workspace->current_cl_id, place.branch->info.head_cl_id);
    }
    std::string stop_reason() { return std::string(import()->stop_reason); }
};

TEST_P(Git_Import_Met, AColleaguesCommitStopsTheImportAndIsNeverUndone) {
    const Met_Case &m = GetParam();
    num_commits = 8;
    make_history();
    read_git_data();
    const u32 before = head();
    start_import();
    // Commit 3 checked out and on its way, or about to be: ben commits now.
    ASSERT_TRUE(drive([&] { return import()->commits_importing.current == 3 && import()->commits_importing.pending; }));
    (void)got_by_b(head());
    const std::string mine = "ben's own version\n";
    b.put(m.path, mine);
    ASSERT_TRUE(b.reconcile());
    ASSERT_TRUE(b.commit("ben's change")) << log.all();
    const u32 bens = b.committed();
    ASSERT_GT(bens, before);

    ASSERT_TRUE(drive([&] { return import_ended(); })) << log.all();
    ASSERT_EQ(import()->state, Kiv_Import_Git_State::STOPPED) << log.all();
    EXPECT_NE(stop_reason().find(sprint("Changelist % of ben came to the branch", bens)), std::string::npos)
        << stop_reason();
    EXPECT_EQ(kiv_import_git_workspace_changes(a.c), 0) << log.all();
    // The count is of commits that landed.
    EXPECT_EQ(import()->commits_importing.current, m.commit_lands ? 4 : 3);
    EXPECT_EQ(cl_of(3) != 0, m.commit_lands);
    for (s64 i = 0; i < 3; i++) EXPECT_EQ(cl_of(i), before + 1 + (u32)i) << i;
    if (m.commit_lands) {
        EXPECT_EQ(cl_of(3), bens + 1);
    }
    const u32 stopped_at = head();

    // Not from behind the branch's latest changelist.
    import()->state = Kiv_Import_Git_State::NONE;
    kiv_client_queue_git_import(a.c);
    ASSERT_TRUE(drive([&] { return import_ended(); })) << log.all();
    ASSERT_EQ(import()->state, Kiv_Import_Git_State::STOPPED);
    EXPECT_NE(stop_reason().find("not at the branch's latest changelist"), std::string::npos) << stop_reason();
    EXPECT_EQ(head(), stopped_at);

    get_latest(a);
    import()->state = Kiv_Import_Git_State::NONE;
    kiv_client_queue_git_import(a.c);
    ASSERT_TRUE(drive([&] { return import_ended(); })) << log.all();
    EXPECT_EQ(kiv_import_git_workspace_changes(a.c), 0) << log.all();
    Workspace_Files got = got_by_b(head());
    EXPECT_EQ(got[m.path], mine) << "ben's change was undone";
    if (m.import_ends) {
        ASSERT_EQ(import()->state, Kiv_Import_Git_State::OK) << log.all();
        EXPECT_EQ(head(), before + (u32)num_commits + 1);
        Table<u32, bool> seen;
        for (s64 i = 0; i < num_commits; i++) {
            ASSERT_NE(cl_of(i), 0u) << i;
            EXPECT_FALSE(seen[cl_of(i)]) << i;
            seen[cl_of(i)] = true;
        }
        Workspace_Files want = archive(num_commits - 1);
        want[m.path] = mine;
        EXPECT_SAME_FILES(got, want);
        EXPECT_TRUE(log.contains(sprint("Keeping % as changelist % of ben left it", m.path, bens))) << log.all();
    } else {
        // Git's next commit changes that very file: it stops before it.
        ASSERT_EQ(import()->state, Kiv_Import_Git_State::STOPPED);
        EXPECT_NE(stop_reason().find(sprint("changes %, which changelist % of ben changed", m.path, bens)),
                  std::string::npos)
            << stop_reason();
        EXPECT_EQ(head(), stopped_at);
        EXPECT_EQ(cl_of(3), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Git_Import_Met,
                         ::testing::Values(Met_Case{"readme.txt", true, true},     // no later commit changes it
                                           Met_Case{"src/main.c", false, false}),  // every commit changes it
                         [](const auto &info) { return info.param.commit_lands ? "Beside" : "Same"; });

// What the workspace cannot hold is named, per commit and path: links and
// mode-only changes; commits left with nothing make no changelist, and the
// counts say so. A stop on the way keeps the time of the run before it.
TEST_F(Git_Import_Server, WhatIsLeftOutIsNamedAndCounted) {
    std::string stream;
    auto commit = [&, n = 0](const std::string &message, const std::string &changes) mutable {
        n++;
        const std::string when = std::to_string(FIRST_TIME + n * 60) + " +0000\n";
        stream += "commit refs/heads/main\nmark :" + std::to_string(n) + "\n";
        stream += "author Ann Lee <ann@studio.org> " + when + "committer Ann Lee <ann@studio.org> " + when;
        stream += "data " + std::to_string(message.size()) + "\n" + message + "\n";
        if (n > 1) stream += "from :" + std::to_string(n - 1) + "\n";
        stream += changes + "\n";
    };
    auto put = [](const std::string &mode, const std::string &path, const std::string &bytes) {
        return "M " + mode + " inline " + path + "\ndata " + std::to_string(bytes.size()) + "\n" + bytes + "\n";
    };
    commit("Start\n", put("100644", "a.txt", "one\n") + put("100644", "tool.sh", "#!/bin/sh\n"));
    commit("Link\n", put("120000", "link_a", "a.txt") + put("100644", "a.txt", "two\n"));
    commit("Mode only\n", put("100755", "tool.sh", "#!/bin/sh\n"));
    commit("Multi\n\nLine one\nLine two\n", put("100644", "a.txt", "three\n"));
    commit("Only a link\n", put("120000", "link_b", "/etc/passwd"));
    fast_import(stream);
    ASSERT_EQ(hashes.size(), 5u);
    read_git_data();
    const u32 before = head();
    start_import();
    // A stop once the link's commit landed; the mode-only one is on its way.
    ASSERT_TRUE(drive([&] { return import()->commits_importing.current == 2 && import()->commits_importing.pending; }));
    import()->want_to_stop = true;
    ASSERT_TRUE(drive([&] { return import_ended(); })) << log.all();
    ASSERT_EQ(import()->state, Kiv_Import_Git_State::STOPPED);
    EXPECT_GT(import()->commits_importing.time_accumulated, 0.0);
    import()->state = Kiv_Import_Git_State::NONE;
    kiv_client_queue_git_import(a.c);
    ASSERT_TRUE(drive([&] { return import_ended(); })) << log.all();
    ASSERT_EQ(import()->state, Kiv_Import_Git_State::OK) << log.all();

    EXPECT_EQ(head(), before + 3);
    for (s64 i : {0, 1, 3}) EXPECT_NE(cl_of(i), 0u) << i;
    for (s64 i : {2, 4}) EXPECT_EQ(cl_of(i), 0u) << i;
    Kiv_Changelist *multi = kiv_project_get_cl(project(), cl_of(3));
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(multi->committed_revision.comment, hashes[3] + " Multi\nLine one\nLine two");
    for (const std::string &line : {
             "Git commit " + hashes[1] + " leaves out link_a: it is a symbolic link, which the workspace never tracks",
             "Git commit " + hashes[2] +
                 " leaves out tool.sh: only its executable bit changed, which the workspace "
                 "does not keep",
             "Git commit " + hashes[2] +
                 " \"Mode only\" changes nothing the workspace holds, no changelist is made "
                 "for it",
             "Git commit " + hashes[4] + " leaves out link_b: it is a symbolic link, which the workspace never tracks",
             "Git commit " + hashes[4] +
                 " \"Only a link\" changes nothing the workspace holds, no changelist is "
                 "made for it",
             std::string("3 changelists made from 5 git commits read; 2 changed nothing the workspace holds, 3 paths "
                         "left out"),
         })
        EXPECT_TRUE(log.contains(line)) << line << "\n" << log.all();
    const Kiv_Import_Git_Commits_Importing &c = import()->commits_importing;
    EXPECT_EQ(import()->commit_hash_to_cl_id.size(), 3u);
    EXPECT_EQ(c.empty_commits, (Array<s64>{2, 4}));
    EXPECT_EQ(c.num_paths_left_out, 3);
    // Neither link nor what it points at reaches another user.
    Workspace_Files got = got_by_b(head());
    EXPECT_SAME_FILES(got, (Workspace_Files{{"a.txt", "three\n"}, {"tool.sh", "#!/bin/sh\n"}}));
}

// Changes of the workspace's own are never committed in a commit's name.
TEST_F(Git_Import_Server, WorkspaceChangesStopTheImportBeforeItsCommits) {
    num_commits = 2;
    make_history();
    read_git_data();
    // One file git does not know, one it ignores: neither is the commit's.
    a.put("notes.txt", "mine");
    a.put("build/out.o", "built");
    ASSERT_TRUE(write_entire_file(ws() + ".git/info/exclude", ".kiv/\n.kiv_ignore\n.kiv_config\nbuild/\n"));
    ASSERT_TRUE(drive([&] {
        Kiv_Workspace_File *f = a.file("notes.txt"), *o = a.file("build/out.o");
        return f && o && f->transient_data.ws_cl_id != 0 && o->transient_data.ws_cl_id != 0;
    }));
    const u32 before = head();
    start_import();
    ASSERT_TRUE(drive([&] { return import_ended(); })) << log.all();
    EXPECT_EQ(import()->state, Kiv_Import_Git_State::STOPPED);
    EXPECT_EQ(head(), before);
    EXPECT_EQ(import()->commits_importing.current, 0);
    EXPECT_TRUE(log.contains("2 changed files of the workspace are not in git commit " + hashes[0])) << log.all();
    // Only those two (and the new folder of one) are left to commit or
    // revert: nothing git wrote.
    ASSERT_TRUE(drive([&] { return a.settled(); }));
    EXPECT_EQ(kiv_import_git_workspace_changes(a.c), 3) << log.all();
    EXPECT_TRUE(a.file("build/out.o") && a.file("notes.txt"));
    EXPECT_FALSE(file_exists(a.path("readme.txt")));
}

// A new project's workspace holds the default .kiv_ignore and .kiv_config
// its client wrote, untouched: no user's work, they go with the first commit.
struct Git_Import_Fresh : Git_Import_Server {
    Git_Import_Fresh() { commit_kiv_files = false; }
};

TEST_F(Git_Import_Fresh, TheDefaultFilesOfANewProjectGoWithTheFirstCommit) {
    num_commits = 2;
    make_history();
    read_git_data();
    ASSERT_TRUE(drive([&] {
        Kiv_Workspace_File *i = a.file(".kiv_ignore"), *c = a.file(".kiv_config");
        return i && c && i->transient_data.ws_cl_id != 0 && c->transient_data.ws_cl_id != 0;
    })) << log.all();
    const u32 before = head();
    start_import();
    ASSERT_TRUE(drive([&] { return import_ended(); })) << log.all();
    EXPECT_EQ(import()->state, Kiv_Import_Git_State::OK) << log.all();
    EXPECT_EQ(head(), before + 2);
    EXPECT_EQ(kiv_import_git_workspace_changes(a.c), 0);
    for (const char *name : {".kiv_ignore", ".kiv_config"}) {
        u32 asset = kiv_project_get_asset_id(project(), name, true);
        ASSERT_NE(asset, 0u) << name;
        Kiv_Asset *a_ = kiv_asset_db_get(&kiv_client_get_branch(a.c).branch->asset_db, asset);
        ASSERT_NE(a_, nullptr) << name;
        ASSERT_FALSE(a_->revisions.empty()) << name;
        u32 first = a_->revisions[0].cl_id;
        for (const Kiv_Asset_Revision &r : a_->revisions) first = std::min(first, r.cl_id);
        EXPECT_EQ(first, cl_of(0)) << name;
    }
}

}  // namespace
