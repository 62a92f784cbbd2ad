// Conflicts and diffs on a client whose manifest chunks hold the committed
// content: conflicts recorded in conflict.db are resolved as ours, theirs,
// back to needing resolution and by a merge tool (a script standing in for
// the user's); the conflict list runs offline; diffs print a normal diff or
// start the diff tool with the copies as arguments, and the command line's
// revision and changelist arguments pick the two sides.
#include <gtest/gtest.h>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Ids.h"
#include "util/Kiv_Secret.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Temp_Paths.h"

#include "chunk_fixture.h"
#include "client_fixture.h"
#include "test_support.h"
#include "ws_fixture.h"

namespace {

using S = Kiv_Conflict_State;

Array<u8> bytes_of(std::string_view text) { return Array<u8>(text.begin(), text.end()); }

// Project "game", branch "main". art/a.txt is "base\n" at changelist 1 and
// "theirs\n" at 2 (and "third\n" at 3), the workspace holds changelist 1
// with "mine\n" written over it; gone.txt is deleted by changelist 2.
struct Conflicts : ::testing::Test {
    std::string folder, ws;
    Kiv_Client *c = nullptr;
    Kiv_Project *project = nullptr;
    Kiv_Branch *branch = nullptr;
    File_Watcher no_watcher;
    u32 a = 0, gone = 0;

    void SetUp() override {
        folder = make_test_folder();
        ws = folder + "ws/";
        ASSERT_TRUE(use_test_app_data(folder));
        app->tick_deadline = 1e300;
        app->preferences = Kiv_App_Preferences{};
        ASSERT_TRUE(make_directory_recursive(ws));
        c = kiv_client_create_from_workspace(ws, Kiv_Logger_Output::NONE, false, false);
        ASSERT_NE(c, nullptr);
        Kiv_Project p;
        p.data.id = 1;
        p.data.name = "game";
        p.path = c->workspace->path + ".kiv/1/";
        Kiv_Branch b;
        b.data.id = 1;
        b.data.name = "main";
        b.load_state = Kiv_Branch_Load_State::LOADED;
        p.branch_db.branches.push_back(std::move(b));
        c->project_db.projects.push_back(std::move(p));
        project = &c->project_db.projects[0];
        branch = &project->branch_db.branches[0];
        kiv_workspace_set_place(c->workspace, 1, 1);
        c->workspace->current_cl_id = 1;
        ASSERT_TRUE(make_directory_recursive(c->workspace->branch_path));

        a = track_path(project, branch, c->workspace, "art/a.txt");
        gone = track_path(project, branch, c->workspace, "gone.txt");
        commit(1, {{a, bytes_of("base\n")}, {gone, bytes_of("old\n")}});
        commit(2, {{a, bytes_of("theirs\n")}}, {gone});
        commit(3, {{a, bytes_of("third\n")}});
        put("art/a.txt", "mine\n");
        put("gone.txt", "kept\n");
        c->ws.root_file_watcher = &no_watcher;  // so that reconciles are asked for
        kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Type::FULL, false, nullptr);
        ASSERT_TRUE(finish_reconcile(&c->ws));
        ASSERT_NE(file(a), nullptr);
    }
    void TearDown() override {
        if (c) c->ws.root_file_watcher = nullptr;
        kiv_client_destroy(c, false);
    }

    // A committed changelist storing the contents, with the branch's revisions.
    void commit(u32 cl_id, const Array<Chunk_Asset> &assets, std::initializer_list<u32> deleted = {}) {
        Kiv_Changelist *cl = chunk_commit_cl(project, cl_id, assets);
        ASSERT_NE(cl, nullptr);
        chunk_store(project, {cl_id, 1}, assets);
        chunk_record_revisions(branch, cl_id, assets);
        for (u32 id : deleted)
            kiv_asset_db_get(&branch->asset_db, id)
                ->revisions.push_back({cl_id, 1, 0, 0, Kiv_Asset_Change_Type::DEL, Kiv_Content_Type::TEXT});
        branch->info.head_cl_id = cl_id;
    }
    void put(std::string_view relative, std::string_view text) {
        std::string path = ws + std::string(relative);
        ASSERT_TRUE(make_directory_recursive(path.substr(0, path.rfind('/') + 1)));
        ASSERT_TRUE(write_entire_file(path, text));
    }
    std::string text(std::string_view relative) { return read_text_file(ws + std::string(relative)); }
    Kiv_Workspace_File *file(u32 asset_id) { return kiv_workspace_get_with_asset_id(c->workspace, project, asset_id); }

    // A conflict as a get records one: the incoming revision of changelist 2.
    void add_conflict(u32 asset_id, bool remote_deleted = false, Kiv_Shelf_Id base = {1, 1}) {
        kiv_client_add_conflict(&c->ws, file(asset_id), {2, 1}, remote_deleted);
        Kiv_Conflict *k = kiv_client_get_conflict(&c->ws, asset_id);
        ASSERT_NE(k, nullptr);
        k->base_shelf_id = base;
        ASSERT_TRUE(kiv_client_save_conflict_db(&c->ws));
    }
    S state(u32 asset_id) {
        Kiv_Conflict *k = kiv_client_get_conflict(&c->ws, asset_id);
        return k ? k->state : S::NONE;
    }
    // The state conflict.db on disk holds.
    S saved_state(u32 asset_id) {
        Kiv_Conflict_Db db;
        kiv_conflict_db_load(&db, c->workspace->branch_path);
        auto it = db.conflicts.find(asset_id);
        return it == db.conflicts.end() ? S::NONE : it->second.state;
    }

    // One call of the front request's procedure as a pass of the queue makes
    // it: requests it creates wait aside, then go in front of it. True when done.
    bool call_front() {
        Kiv_Client_Request_Queue *queue = &c->request_queue;
        Kiv_Queued_Request *q = &queue->requests[0];
        queue->is_processing = true;
        queue->current_request_id = q->id;
        bool done = q->proc(c, q);
        queue->is_processing = false;
        queue->current_request_id = 0;
        if (done) {
            kiv_queued_request_reset(q);
            queue->requests.erase(queue->requests.begin());
        }
        queue->requests.insert(queue->requests.begin(), std::make_move_iterator(queue->requests_waiting_add.begin()),
                               std::make_move_iterator(queue->requests_waiting_add.end()));
        queue->requests_waiting_add.clear();
        return done;
    }
    // Runs the front request until it is done (the queue would, pass by pass).
    bool run_front(s64 max_calls = 1000) {
        if (c->request_queue.requests.empty()) return false;
        // A merge waits for its tool between calls.
        s64 calls = 0;
        return wait_until([&] { return calls++ < max_calls && call_front(); });
    }
    bool resolve(Array<u32> ids, S s) {
        Kiv_Conflict_Resolve r;
        r.asset_ids = std::move(ids);
        r.state = s;
        if (kiv_client_queue_resolve_conflicts(c, r) == 0) return false;
        return run_front();
    }
    // A tool script: records its arguments one a line in args, copies its
    // first argument's content to first, then writes out into its last argument.
    std::string tool(std::string_view name, std::string_view result, int exit_code) {
        std::string path = folder + std::string(name);
        std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + folder + std::string(name) +
                             ".args'\ncat \"$1\" > '" + folder + std::string(name) + ".first'\nfor last; do :; done\n";
        if (!result.empty()) script += "printf '" + std::string(result) + "' > \"$last\"\n";
        script += "exit " + std::to_string(exit_code) + "\n";
        EXPECT_TRUE(write_entire_file(path, script, 0755));
        return path;
    }
    Array<std::string> lines_of(const std::string &path) {
        Array<std::string> out;
        std::string all = read_text_file(path), line;
        for (char ch : all) {
            if (ch == '\n') {
                out.push_back(line);
                line.clear();
            } else {
                line.push_back(ch);
            }
        }
        return out;
    }
    // Files left in the temporary folder, but the ours copies and the empty file.
    Array<std::string> merge_leftovers() {
        Array<Directory_Entry> entries;
        list_directory(c->workspace->temp_path, &entries);
        Array<std::string> out;
        for (const Directory_Entry &e : entries) {
            std::string n(e.name);
            if (n.find("[local]") == std::string::npos && n != "empty") out.push_back(n);
        }
        return out;
    }
};

TEST_F(Conflicts, TheirsOursAndResetMoveTheFileBetweenTheVersionsAndAreSaved) {
    add_conflict(a);
    add_conflict(gone, true);
    ASSERT_TRUE(resolve({a, gone}, S::RESOLVED_THEIRS));
    EXPECT_EQ(text("art/a.txt"), "theirs\n");
    EXPECT_FALSE(file_exists(ws + "gone.txt"));  // their revision deletes it
    EXPECT_EQ(state(a), S::RESOLVED_THEIRS);
    EXPECT_EQ(saved_state(a), S::RESOLVED_THEIRS);
    EXPECT_EQ(saved_state(gone), S::RESOLVED_THEIRS);

    // Ours after theirs: the user's versions come back from the local copies.
    ASSERT_TRUE(resolve({a, gone}, S::RESOLVED_OURS));
    EXPECT_EQ(text("art/a.txt"), "mine\n");
    EXPECT_EQ(text("gone.txt"), "kept\n");
    EXPECT_EQ(saved_state(a), S::RESOLVED_OURS);

    // Theirs once more and then reset: the user's version again, needing resolution.
    ASSERT_TRUE(resolve({a}, S::RESOLVED_THEIRS));
    EXPECT_EQ(text("art/a.txt"), "theirs\n");
    ASSERT_TRUE(resolve({a, gone}, S::NEEDS_RESOLVING));
    EXPECT_EQ(text("art/a.txt"), "mine\n");
    EXPECT_EQ(saved_state(a), S::NEEDS_RESOLVING);
    EXPECT_EQ(saved_state(gone), S::NEEDS_RESOLVING);

    // Nothing to queue: no ids, the state NONE, or a single conflict already in that state.
    Log_Capture log;
    EXPECT_EQ(kiv_client_queue_resolve_conflicts(c, Kiv_Conflict_Resolve{{}, S::RESOLVED_OURS}), 0u);
    EXPECT_EQ(kiv_client_queue_resolve_conflicts(c, Kiv_Conflict_Resolve{{a}, S::NONE}), 0u);
    EXPECT_TRUE(log.contains("Tried to resolve conflicts with state NONE, which isn't supported."));
    EXPECT_EQ(kiv_client_queue_resolve_conflict(c, a, S::NEEDS_RESOLVING), 0u);
    EXPECT_TRUE(c->request_queue.requests.empty());
}

TEST_F(Conflicts, InTheGuiOverridingAnEarlierResolutionIsAskedFirstAndCancelChangesNothing) {
    add_conflict(a);
    add_conflict(gone, true);
    ASSERT_TRUE(resolve({a}, S::RESOLVED_OURS));  // asks nothing: nothing was resolved before
    static Array<std::string> opened;
    opened.clear();
    c->open_popup = [](Kiv_Client *, std::string_view name) { opened.emplace_back(name); };
    Kiv_Conflict_Resolve r{{gone, a}, S::RESOLVED_THEIRS};
    ASSERT_NE(kiv_client_queue_resolve_conflicts(c, r), 0u);
    EXPECT_FALSE(call_front());
    EXPECT_EQ(opened, Array<std::string>{std::string(KIV_POPUP_OVERRIDE_RESOLVED)});
    EXPECT_EQ(c->resolve_permission.state, Kiv_Resolve_Permission_State::ASKED);
    EXPECT_EQ(c->resolve_permission.asset_id, a);
    EXPECT_EQ(c->resolve_permission.num_need_permission, 1);
    EXPECT_FALSE(call_front());  // no answer yet
    c->resolve_permission.state = Kiv_Resolve_Permission_State::REFUSED;
    Log_Capture log;
    EXPECT_TRUE(call_front());
    EXPECT_TRUE(log.contains("Conflict resolution cancelled by user"));
    EXPECT_EQ(c->resolve_permission.state, Kiv_Resolve_Permission_State::NONE);
    EXPECT_EQ(state(a), S::RESOLVED_OURS);
    EXPECT_EQ(state(gone), S::NEEDS_RESOLVING);
    EXPECT_EQ(text("art/a.txt"), "mine\n");

    // Continue: both go to theirs.
    ASSERT_NE(kiv_client_queue_resolve_conflicts(c, r), 0u);
    EXPECT_FALSE(call_front());
    c->resolve_permission.state = Kiv_Resolve_Permission_State::GRANTED;
    ASSERT_TRUE(run_front());
    EXPECT_EQ(state(a), S::RESOLVED_THEIRS);
    EXPECT_EQ(state(gone), S::RESOLVED_THEIRS);
}

TEST_F(Conflicts, TheirsWithoutTheRevisionInTheChunksFailsAndKeepsTheConflict) {
    add_conflict(a);
    kiv_client_get_conflict(&c->ws, a)->remote_shelf_id = {9, 1};  // nothing stored for it
    Log_Capture log;
    ASSERT_TRUE(resolve({a}, S::RESOLVED_THEIRS));
    EXPECT_TRUE(log.contains(sprint("Failed to resolve % to 'Theirs'", kiv_asset_id_tprint(a))));
    EXPECT_EQ(text("art/a.txt"), "mine\n");
    EXPECT_EQ(state(a), S::NEEDS_RESOLVING);
}

TEST_F(Conflicts, AMergeToolGetsTheThreeVersionsAndItsExitAcceptsOrRejectsTheResult) {
    add_conflict(a);
    app->preferences.merge_app_path = tool("merge_ok", "merged\\n", 0);
    app->preferences.merge_app_args = "$base $remote $local -o $output";
    ASSERT_TRUE(resolve({a}, S::RESOLVED_MANUAL));
    EXPECT_EQ(text("art/a.txt"), "merged\n");
    EXPECT_EQ(state(a), S::RESOLVED_MANUAL);
    EXPECT_EQ(saved_state(a), S::RESOLVED_MANUAL);
    Array<std::string> args = lines_of(folder + "merge_ok.args");
    ASSERT_EQ(args.size(), 5u);
    std::string temp = c->workspace->temp_path;
    EXPECT_EQ(args[0], temp + "a_[base][1_1][" + std::to_string(a) + "].txt");
    EXPECT_EQ(args[1], temp + "a_[remote][2_1][" + std::to_string(a) + "].txt");
    EXPECT_EQ(args[2], ws + "art/a.txt");
    EXPECT_EQ(args[3], "-o");
    EXPECT_EQ(args[4], ws + "art/a.txt");
    EXPECT_EQ(read_text_file(folder + "merge_ok.first"), "base\n");
    EXPECT_EQ(merge_leftovers(), Array<std::string>{});  // the copies went with the merge
    EXPECT_EQ(c->merge_in_progress.state, Kiv_Merge_State::NONE);

    // A tool that fails after writing puts the file back as it was before the merge.
    put("art/a.txt", "mine\n");
    kiv_client_add_conflict(&c->ws, file(a), {2, 1}, false);  // needs resolving again
    kiv_client_get_conflict(&c->ws, a)->base_shelf_id = {};   // and has no common base
    app->preferences.merge_app_path = tool("merge_bad", "garbage", 3);
    Log_Capture log;
    ASSERT_TRUE(resolve({a}, S::RESOLVED_MANUAL));
    EXPECT_EQ(text("art/a.txt"), "mine\n");
    EXPECT_EQ(state(a), S::NEEDS_RESOLVING);
    EXPECT_TRUE(log.contains(sprint("Merge for % rejected, reverted the workspace file", kiv_asset_id_tprint(a))));
    EXPECT_EQ(lines_of(folder + "merge_bad.args")[0], temp + "empty");  // no base: the empty file
    EXPECT_EQ(merge_leftovers(), Array<std::string>{});

    // A tool that cannot start ends the request at once.
    app->preferences.merge_app_path = folder + "no_such_tool";
    ASSERT_TRUE(resolve({a}, S::RESOLVED_MANUAL));
    EXPECT_EQ(state(a), S::NEEDS_RESOLVING);
    EXPECT_EQ(text("art/a.txt"), "mine\n");
}

TEST_F(Conflicts, ARejectedMergeWhoseResultIsGoneIsStillDiscarded) {
    add_conflict(a);
    // The tool deletes the file it was to write and fails.
    std::string path = folder + "merge_rm";
    ASSERT_TRUE(write_entire_file(path, "#!/bin/sh\nfor last; do :; done\nrm -f \"$last\"\nexit 1\n", 0755));
    app->preferences.merge_app_path = path;
    ASSERT_TRUE(resolve({a}, S::RESOLVED_MANUAL));
    EXPECT_EQ(text("art/a.txt"), "mine\n");
    EXPECT_EQ(state(a), S::NEEDS_RESOLVING);
}

TEST_F(Conflicts, TheListRunsOfflineAndFiltersByPath) {
    Log_Capture log;
    kiv_client_queue_conflict_list(c, {});
    ASSERT_EQ(c->request_queue.requests.size(), 1u);
    EXPECT_TRUE(c->request_queue.requests[0].can_run_offline);
    ASSERT_TRUE(run_front());
    EXPECT_TRUE(log.contains("Workspace has no conflicts"));

    add_conflict(a);
    add_conflict(gone, true);
    ASSERT_TRUE(resolve({gone}, S::RESOLVED_THEIRS));
    struct Case {
        Array<std::string> filter;
        std::string out;
    };
    const Case cases[] = {
        {{}, "Conflicts 2:\n   [*][!?] art/a.txt\n   [*][!t] gone.txt\n"},
        {{"art/a.txt", "art/a.txt"}, "Conflicts 1/2:\n   [*][!?] art/a.txt\n"},
        {{"nothing"}, "Conflicts 0/2:\n"},
    };
    for (const Case &k : cases) {
        Log_Capture list;
        kiv_client_queue_conflict_list(c, k.filter);
        ASSERT_TRUE(run_front());
        std::string out;
        for (const std::string &l : list.lines) out += l + "\n";
        // The lines follow the table's order; compare them as a set.
        for (const char *line : {"Conflicts", "art/a.txt", "gone.txt"}) {
            EXPECT_EQ(out.find(line) != std::string::npos, k.out.find(line) != std::string::npos) << out;
        }
        EXPECT_NE(out.find(k.out.substr(0, k.out.find('\n') + 1)), std::string::npos) << out;
    }
}

TEST_F(Conflicts, ADiffOfTwoRevisionsPrintsANormalDiffAndTheToolGetsTheCopies) {
    Log_Capture log;
    ASSERT_NE(kiv_client_queue_diff(c, a, {1, 1}, {2, 1}, Kiv_Diff_Type::FROM_CLI), 0u);
    ASSERT_TRUE(run_front());
    EXPECT_EQ(log.all().find("1c1\n< base\n---\n> theirs\n") != std::string::npos, true) << log.all();
    EXPECT_EQ(merge_leftovers(), Array<std::string>{});  // printed: the copies are gone

    // Against the workspace file.
    Log_Capture local;
    ASSERT_NE(kiv_client_queue_diff(c, a, {2, 1}, Kiv_Diff_Type::FROM_CLI), 0u);
    ASSERT_TRUE(run_front());
    EXPECT_NE(local.all().find("1c1\n< theirs\n---\n> mine\n"), std::string::npos) << local.all();

    // A locally deleted file compares as an empty text.
    Kiv_Workspace_File *f = file(a);
    f->transient_data.status = Kiv_Workspace_File_Status::DEL;
    ASSERT_TRUE(delete_file(ws + "art/a.txt"));
    Log_Capture deleted;
    ASSERT_NE(kiv_client_queue_diff(c, a, {1, 1}, Kiv_Diff_Type::FROM_CLI), 0u);
    ASSERT_TRUE(run_front());
    EXPECT_NE(deleted.all().find("1,2d0\n< base\n< \n"), std::string::npos) << deleted.all();
    EXPECT_FALSE(deleted.contains("failed to open"));
    f->transient_data.status = Kiv_Workspace_File_Status::MOD;
    put("art/a.txt", "mine\n");

    // The diff tool gets the left copy and the workspace file, one argument each.
    app->preferences.merge_app_path = tool("diff_tool", "", 0);
    app->preferences.diff_app_args = "$remote $local";
    ASSERT_NE(kiv_client_queue_diff(c, a, {1, 1}, Kiv_Diff_Type::FROM_EXTERNAL_APP), 0u);
    ASSERT_TRUE(run_front());
    std::string args_file = folder + "diff_tool.args";
    ASSERT_TRUE(wait_until([&] { return lines_of(args_file).size() == 2; }));
    Array<std::string> args = lines_of(args_file);
    EXPECT_EQ(args[0], c->workspace->temp_path + "a_[remote][1_1][" + std::to_string(a) + "].txt");
    EXPECT_EQ(args[1], ws + "art/a.txt");
    ASSERT_TRUE(wait_until([&] { return read_text_file(folder + "diff_tool.first") == "base\n"; }));

    // A left changelist without an entry ends in one line.
    Log_Capture bad;
    ASSERT_NE(kiv_client_queue_diff(c, a, {7, 1}, Kiv_Diff_Type::FROM_CLI), 0u);
    ASSERT_TRUE(run_front());
    EXPECT_TRUE(
        bad.contains(sprint("Failed to launch diff for % between [cl:7#1] and workspace file, couldn't load cl entry",
                            kiv_asset_id_tprint(a))))
        << bad.all();
    EXPECT_EQ(kiv_client_queue_diff(c, 0, {1, 1}, Kiv_Diff_Type::FROM_CLI), 0u);
}

TEST_F(Conflicts, CommandLineDiffArgumentsPickTheTwoSides) {
    c->workspace->current_cl_id = 2;  // the workspace holds revision 2 of 3
    struct Case {
        Array<Kiv_Diff_Cli_Arg> args;
        Kiv_Shelf_Id left, right;
        const char *refusal;  // a diff is queued when empty
    };
    using T = Kiv_Diff_Cli_Arg_Type;
    const Case cases[] = {
        {{}, {2, 1}, {0, 0}, ""},
        {{{T::REVISION, "-1"}}, {1, 1}, {0, 0}, ""},
        {{{T::REVISION, "+1"}}, {3, 1}, {0, 0}, ""},
        {{{T::REVISION, "1"}, {T::REVISION, "3"}}, {1, 1}, {3, 1}, ""},
        {{{T::CHANGELIST, "1"}, {T::REVISION, "+1"}}, {1, 1}, {2, 1}, ""},
        {{{T::CHANGELIST, "3"}, {T::CHANGELIST, "2"}}, {3, 1}, {2, 1}, ""},
        {{{T::REVISION, "0"}}, {}, {}, "Cannot diff art/a.txt on game:main, 0 is not a valid revision"},
        {{{T::REVISION, "-5"}}, {}, {}, "Cannot diff art/a.txt on game:main, -3 is not a valid revision"},
        {{{T::REVISION, "9"}}, {}, {}, "Cannot diff art/a.txt on game:main, 9 revision does not exist (last one is 3)"},
        {{{T::REVISION, "x"}}, {}, {}, "Cannot diff art/a.txt on game:main, x is not a valid delta for revision"},
        {{{T::REVISION, "-99999999999999999999"}}, {}, {}, "is not a valid delta for revision"},
        {{{T::REVISION, "-9223372036854775807"}}, {}, {}, "is not a valid revision"},
    };
    for (const Case &k : cases) {
        Log_Capture log;
        // The workspace folder in front, in another letter case, is cut off.
        std::string upper_ws = ws;
        for (char &ch : upper_ws) ch = (char)toupper((unsigned char)ch);
        std::string path = k.args.size() == 1 ? "art/a.txt" : upper_ws + "art/a.txt";
        kiv_client_queue_diff_cli(c, path, k.args);
        ASSERT_EQ(c->request_queue.requests.size(), 1u);
        EXPECT_TRUE(call_front());
        if (*k.refusal) {
            EXPECT_TRUE(log.contains(k.refusal)) << log.all();
            EXPECT_TRUE(c->request_queue.requests.empty());
            continue;
        }
        ASSERT_EQ(c->request_queue.requests.size(), 1u) << log.all();
        const Kiv_Queued_Request &diff = c->request_queue.requests[0];
        EXPECT_EQ(diff.type, Kiv_Queued_Request_Type::DIFF);
        EXPECT_EQ(diff.data.diff.asset_id, a);
        EXPECT_EQ(diff.data.diff.diff_type, Kiv_Diff_Type::FROM_CLI);
        EXPECT_EQ(diff.data.diff.left_shelf_id.cl_id, k.left.cl_id) << log.all();
        EXPECT_EQ(diff.data.diff.right_shelf_id.cl_id, k.right.cl_id);
        EXPECT_EQ(diff.data.diff.right_shelf_id.cl_revision, k.right.cl_revision);
        c->request_queue.requests.clear();
    }
    Log_Capture log;
    kiv_client_queue_diff_cli(c, "never/committed.txt", {});
    EXPECT_TRUE(call_front());
    EXPECT_TRUE(c->request_queue.requests.empty());
    EXPECT_TRUE(log.contains("File never/committed.txt has not yet been committed to game:main"));
}

}  // namespace
