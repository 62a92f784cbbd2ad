// The workspace's side of a commit, through the built kiv: a commit the
// server stored but whose run was cut off before the workspace recorded it
// (killed, its answer lost, or its disk full), and the edits made after it;
// a revert that takes a never-committed file out of the workspace, and the
// lines a refused login ends with.
//
// Sections: commits cut off after the server stored them - commits on a full
// disk - a revert and a refused login.
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "kiv_workspaces.h"

namespace {

struct Commit_Bookkeeping : Kiv_Workspaces {
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_server(root + "server/")); }

    Kiv_Run_Options options(const std::string &who, Array<std::string> env = {}) const {
        return Kiv_Run_Options{root + "app_" + who + "/", ws(who), "", std::move(env)};
    }
    std::string changes(const std::string &who) { return ok(who, {"changes"}); }
    s64 changelists_named(const std::string &who, const std::string &message) {
        const std::string listing = root + "cl_list.txt";
        ok(who, {"cl-list", "-project", "alpha", "-output", listing});
        s64 n = 0;
        for (const std::string &line : split_lines(file_text(listing))) n += line.ends_with(" " + message);
        return n;
    }

    // A commit run SIGKILLed once the server's answer arrived, before the
    // workspace recorded any of it.
    void commit_killed_after_the_answer(const std::string &who, const std::string &message) {
        const std::string held = root + "commit_answered.held";
        (void)delete_file(held);
        Process p = kiv_start(options(who, {"KIV_TEST_HOLD=commit_answered:" + root}),
                              {"commit", "-ws_cl", "1", "-message", message});
        std::string out, err;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!file_exists(held) && process_poll(&p).type == Process_Result_Type::STILL_RUNNING &&
               std::chrono::steady_clock::now() < until) {
            process_read_available(&p, &out, &err);
            process_read_available(&server.process, &server.out, &server.err);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const bool killed = process_kill(&p, true);
        process_wait(&p, &out, &err);
        ASSERT_TRUE(killed && file_exists(held)) << out << err;
        ASSERT_EQ(out.find("Committed changelist"), std::string::npos) << out;
    }
    // A commit run stopped where it reaches the point (KIV_TEST_HOLD); it
    // goes on once <root>/<point>.go is made.
    Process commit_held_at(const std::string &who, const std::string &point, const std::string &message,
                           Array<std::string> env, std::string *out, std::string *err) {
        const std::string held = root + point + ".held";
        (void)delete_file(held);
        (void)delete_file(root + point + ".go");
        env.push_back("KIV_TEST_HOLD=" + point + ":" + root);
        Process p = kiv_start(options(who, std::move(env)), {"commit", "-ws_cl", "1", "-message", message});
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!file_exists(held) && process_poll(&p).type == Process_Result_Type::STILL_RUNNING &&
               std::chrono::steady_clock::now() < until) {
            process_read_available(&p, out, err);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return p;
    }
    // A commit the server stored and this workspace never recorded.
    virtual void cut_commit(const std::string &who, const std::string &message) {
        commit_killed_after_the_answer(who, message);
    }
    void restart_server(Array<std::string> env) {
        const Process_Result stopped = server.stop();
        ASSERT_EQ(stopped.exit_code, 0) << server.out << server.err;
        server.out.clear();
        server.err.clear();
        server.environment = std::move(env);
        ASSERT_TRUE(server.start()) << server.out << server.err;
    }
    void edits_after_a_cut_commit_are_the_next_changes();
};

// Whatever the next command is, it records the commit as the commit's own
// answer would have: nothing of it is left pending, no retry commits it
// twice, and the user's later edits are changes of their own, met by no
// conflict with the user's own changelist.
// ---------------------------------------------------------------- commits cut off after the server stored them

// The commands that may come next after a commit this workspace never
// recorded, and what each says then.
struct Next {
    const char *name;
    std::initializer_list<std::string_view> args;
    const char *says;
};
const Next nexts[] = {
    {"changes", {"changes"}, "No changes in workspace."},
    {"retry", {"commit", "-ws_cl", "1", "-message", "retry"}, "Nothing left to commit: changelist "},
    {"get", {"get-latest"}, "Get ["},
};

TEST_F(Commit_Bookkeeping, ACommitKilledAfterTheServerStoredItIsRecordedByTheNextCommand) {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    put("a", "notes.txt", "first\n");
    ok("a", {"commit", "-ws_cl", "1", "-message", "first"});
    ok("b", {"get-latest"});
    s32 round = 0;
    for (const Next &next : nexts) {
        SCOPED_TRACE(next.name);
        const std::string r = std::to_string(round++);
        const std::string message = std::string("cut ") + next.name;
        put("a", "notes.txt", "edit " + r + "\n");
        put("a", "added_" + r + ".txt", "new " + r + "\n");
        ASSERT_NO_FATAL_FAILURE(commit_killed_after_the_answer("a", message));

        Kiv_Run after = kiv("a", next.args);
        EXPECT_EQ(after.result.exit_code, 0) << after.out << after.err;
        EXPECT_NE(after.out.find(next.says), std::string::npos) << after.out;
        EXPECT_NE(after.out.find("this workspace never recorded it, recording it now"), std::string::npos) << after.out;
        EXPECT_EQ(after.out.find("need to update"), std::string::npos) << after.out;
        EXPECT_EQ(after.out.find("onflict"), std::string::npos) << after.out;
        // On the changelist it committed, with nothing pending.
        const std::string listed = changes("a");
        EXPECT_TRUE(has_line(listed, "No changes in workspace.")) << listed;
        EXPECT_EQ(changelists_named("a", message), 1);

        // B's change meets A's next edits: a get without conflict, A's
        // commit of them goes through, and B gets it all.
        put("b", "other_" + r + ".txt", "from b\n");
        ok("b", {"get-latest"});
        ok("b", {"commit", "-ws_cl", "1", "-message", "b " + r});
        put("a", "notes.txt", "edit again " + r + "\n");
        put("a", "added_" + r + ".txt", "new again " + r + "\n");
        Kiv_Run got = kiv("a", {"get-latest"});
        EXPECT_EQ(got.result.exit_code, 0) << got.out << got.err;
        EXPECT_EQ(got.out.find("onflict"), std::string::npos) << got.out;
        EXPECT_EQ(ok("a", {"conflict-list"}).find("notes.txt"), std::string::npos);
        Kiv_Run committed = kiv("a", {"commit", "-ws_cl", "1", "-message", "again " + r});
        EXPECT_EQ(committed.result.exit_code, 0) << committed.out << committed.err;
        ok("b", {"get-latest"});
        EXPECT_SAME_FILES(files("b"), files("a"));
        EXPECT_TRUE(has_line(changes("b"), "No changes in workspace."));
    }
}

// A commit cut off once the server stored it, then more work: the user
// edits a file of that commit and adds another. The command that records
// the cut commit goes on with what the workspace holds now: changes lists
// the new work, and a commit commits it.
void Commit_Bookkeeping::edits_after_a_cut_commit_are_the_next_changes() {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    put("a", "docs/notes.txt", "first\n");
    ok("a", {"commit", "-ws_cl", "1", "-message", "first"});
    for (const bool commit_next : {false, true}) {
        const std::string r = commit_next ? "commit" : "changes";
        SCOPED_TRACE(r);
        put("a", "docs/notes.txt", "cut " + r + "\n");
        put("a", "cut_" + r + ".txt", "in the cut commit\n");
        ASSERT_NO_FATAL_FAILURE(cut_commit("a", "cut " + r));
        put("a", "docs/notes.txt", "after the cut " + r + "\n");
        put("a", "afterkill_" + r + ".txt", "written after the cut\n");

        const std::string after = "after " + r;
        Kiv_Run next = commit_next ? kiv("a", {"commit", "-ws_cl", "1", "-message", after}) : kiv("a", {"changes"});
        EXPECT_EQ(next.result.exit_code, 0) << next.out << next.err;
        EXPECT_NE(next.out.find("this workspace never recorded it, recording it now"), std::string::npos) << next.out;
        EXPECT_EQ(next.out.find("Nothing left to commit"), std::string::npos) << next.out;
        EXPECT_EQ(next.out.find("need to update"), std::string::npos) << next.out;
        EXPECT_EQ(changelists_named("a", "cut " + r), 1);
        if (commit_next) {
            EXPECT_EQ(changelists_named("a", after), 1);
        } else {
            EXPECT_FALSE(has_line(next.out, "No changes in workspace.")) << next.out;
            EXPECT_NE(next.out.find("docs/notes.txt"), std::string::npos) << next.out;
            EXPECT_NE(next.out.find("afterkill_" + r + ".txt"), std::string::npos) << next.out;
            EXPECT_EQ(next.out.find("cut_" + r + ".txt"), std::string::npos) << next.out;
            ok("a", {"commit", "-ws_cl", "1", "-message", after});
        }
        EXPECT_TRUE(has_line(changes("a"), "No changes in workspace."));
        ok("b", {"get-latest"});
        EXPECT_SAME_FILES(files("b"), files("a"));
        EXPECT_EQ(file_text(ws("b") + "docs/notes.txt"), "after the cut " + r + "\n");
    }
}

TEST_F(Commit_Bookkeeping, EditsAfterACommitKilledOnceTheServerStoredItAreTheNextChanges) {
    edits_after_a_cut_commit_are_the_next_changes();
}

// The server stores the commit and its answer is lost with the connection
// (a server killed and started again): the same holds.
struct Lost_Commit_Answer : Commit_Bookkeeping {
    void cut_commit(const std::string &who, const std::string &message) override {
        restart_server({"KIV_TEST_DROP_ANSWER=COMMIT"});
        Kiv_Run cut = kiv(who, {"commit", "-ws_cl", "1", "-message", message});
        EXPECT_EQ(cut.result.exit_code, 1) << cut.out << cut.err;
        ASSERT_EQ(cut.out.find("Committed changelist"), std::string::npos) << cut.out;
        ASSERT_NE(server.out.find("Test: dropping the answer to COMMIT"), std::string::npos) << server.out;
        restart_server({});
    }
};

TEST_F(Lost_Commit_Answer, EditsAfterACommitWhoseAnswerWasLostAreTheNextChanges) {
    edits_after_a_cut_commit_are_the_next_changes();
}

// The client's disk fills up once the server's answer is in, and has room
// again when the user edits on: the same holds.
struct Full_Disk_At_The_Answer : Commit_Bookkeeping {
    void cut_commit(const std::string &who, const std::string &message) override {
        const std::string full = root + "disk_full";
        std::string out, err;
        Process p = commit_held_at(who, "commit_answered", message, {"KIV_TEST_FULL_DISK=" + full}, &out, &err);
        ASSERT_TRUE(file_exists(root + "commit_answered.held")) << out << err;
        ASSERT_TRUE(write_entire_file(full, ""));
        ASSERT_TRUE(write_entire_file(root + "commit_answered.go", ""));
        const Process_Result r = process_wait(&p, &out, &err);
        ASSERT_TRUE(delete_file(full));
        EXPECT_EQ(r.exit_code, 1) << out << err;
        ASSERT_NE(out.find("is on the server, but this workspace could not record it"), std::string::npos) << out;
    }
};

TEST_F(Full_Disk_At_The_Answer, EditsAfterACommitWhoseDiskFilledUpAtTheAnswerAreTheNextChanges) {
    edits_after_a_cut_commit_are_the_next_changes();
}

// ---------------------------------------------------------------- commits on a full disk

// What reads as a failure in a run's output.
Array<std::string> failure_lines(const std::string &out) {
    Array<std::string> lines;
    for (const std::string &line : split_lines(out))
        for (const char *word : {"rror", "ail", "annot", "ouldn't", "ould not", "efused", "bort"})
            if (line.find(word) != std::string::npos) {
                lines.push_back(line);
                break;
            }
    return lines;
}

// The client's disk fills up once the server's answer is in: the run says in
// one line that the commit is on the server but not recorded here, and the
// next command, with room again, records it.
TEST_F(Commit_Bookkeeping, ACommitWhoseDiskFillsUpAtTheAnswerSaysSoAndTheNextCommandRecordsIt) {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    put("a", "notes.txt", "first\n");
    ok("a", {"commit", "-ws_cl", "1", "-message", "first"});
    put("a", "notes.txt", "second\n");
    put("a", "art/hero.png", binary(30000, 5));
    const std::string full = root + "disk_full", held = root + "commit_answered.held";
    Process p = kiv_start(options("a", {"KIV_TEST_HOLD=commit_answered:" + root, "KIV_TEST_FULL_DISK=" + full}),
                          {"commit", "-ws_cl", "1", "-message", "second"});
    Kiv_Run first;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!file_exists(held) && process_poll(&p).type == Process_Result_Type::STILL_RUNNING &&
           std::chrono::steady_clock::now() < until) {
        process_read_available(&p, &first.out, &first.err);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(file_exists(held)) << first.out << first.err;
    ASSERT_TRUE(write_entire_file(full, ""));
    ASSERT_TRUE(write_entire_file(root + "commit_answered.go", ""));
    first.result = process_wait(&p, &first.out, &first.err);
    EXPECT_EQ(first.result.exit_code, 1) << first.out << first.err;
    const Array<std::string> failures = failure_lines(first.out);
    ASSERT_EQ(failures.size(), 1u) << first.out << first.err;
    EXPECT_NE(failures[0].find("Changelist 2 is on the server, but this workspace could not record it: "),
              std::string::npos)
        << failures[0];
    EXPECT_NE(failures[0].find("No space left on device"), std::string::npos) << failures[0];

    ASSERT_TRUE(delete_file(full));
    const std::string next = ok("a", {"changes"});
    EXPECT_NE(next.find("this workspace never recorded it, recording it now"), std::string::npos) << next;
    EXPECT_TRUE(has_line(changes("a"), "No changes in workspace."));
    EXPECT_EQ(changelists_named("a", "second"), 1);
    ok("b", {"get-latest"});
    EXPECT_SAME_FILES(files("b"), files("a"));
}

// "Current Changelist: <n> (Head: <n>)", or "... + <n> (Head: <n>)": the
// workspace has the branch's head, its own commit the last one.
bool on_head(const std::string &listed) {
    const std::string prefix = "Current Changelist: ";
    for (const std::string &line : split_lines(listed)) {
        if (!line.starts_with(prefix)) continue;
        const size_t at = line.find(" (Head: ");
        if (at == std::string::npos || !line.ends_with(")")) return false;
        const std::string head = line.substr(at + 8, line.size() - at - 9);
        const std::string place = line.substr(0, at);
        return place == prefix + head || place.ends_with(" + " + head);
    }
    return false;
}

// The client's disk is full for the whole commit: not even its shelf can be
// recorded in the workspace, and only what a workspace recorded before
// sending a commit makes it its own, so the commit is never sent; the run
// says so and fails. With room again, the edits made meanwhile go with the
// next commit, which meets no "newer version" and no conflict of the user's
// own changelist.
TEST_F(Commit_Bookkeeping, ACommitOnAFullDiskIsNeverSentAndTheNextOneWithRoomCarriesEveryEdit) {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    put("a", "notes.txt", "first\n");
    ok("a", {"commit", "-ws_cl", "1", "-message", "first"});
    ok("b", {"get-latest"});
    const std::string full = root + "disk_full";
    for (s32 round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        const std::string r = std::to_string(round);
        put("a", "notes.txt", "edit " + r + "\n");
        put("a", "art/added_" + r + ".png", binary(20000, (u8)(round + 1)));
        ASSERT_TRUE(write_entire_file(full, ""));
        Kiv_Run cut = kiv("a", {"commit", "-ws_cl", "1", "-message", "full " + r}, {"KIV_TEST_FULL_DISK=" + full});
        ASSERT_TRUE(delete_file(full));
        EXPECT_EQ(cut.result.exit_code, 1) << cut.out << cut.err;
        EXPECT_NE(cut.out.find("could not be recorded in this workspace"), std::string::npos) << cut.out;
        EXPECT_EQ(cut.out.find("Committed changelist"), std::string::npos) << cut.out;
        EXPECT_EQ(changelists_named("a", "full " + r), 0);

        put("a", "notes.txt", "edit again " + r + "\n");
        Kiv_Run committed = kiv("a", {"commit", "-ws_cl", "1", "-message", "with room " + r});
        EXPECT_EQ(committed.result.exit_code, 0) << committed.out << committed.err;
        EXPECT_EQ(committed.out.find("newer version"), std::string::npos) << committed.out;
        EXPECT_EQ(committed.out.find("never recorded"), std::string::npos) << committed.out;
        EXPECT_EQ(changelists_named("a", "with room " + r), 1);
        const std::string listed = changes("a");
        EXPECT_TRUE(has_line(listed, "No changes in workspace.")) << listed;
        EXPECT_TRUE(on_head(listed)) << listed;

        put("b", "other_" + r + ".txt", "from b\n");
        ok("b", {"get-latest"});
        ok("b", {"commit", "-ws_cl", "1", "-message", "b " + r});
        put("a", "notes.txt", "later " + r + "\n");
        Kiv_Run got = kiv("a", {"get-latest"});
        EXPECT_EQ(got.result.exit_code, 0) << got.out << got.err;
        EXPECT_EQ(got.out.find("onflict"), std::string::npos) << got.out;
        ok("a", {"commit", "-ws_cl", "1", "-message", "later " + r});
        ok("b", {"get-latest"});
        EXPECT_SAME_FILES(files("b"), files("a"));
        EXPECT_EQ(file_text(ws("b") + "notes.txt"), "later " + r + "\n");
        EXPECT_TRUE(has_line(changes("b"), "No changes in workspace."));
    }
}

// A run cut off once the workspace saved its shelf's id but none of the
// shelf itself (the disk filled up after that first save): the next
// commit, with room again and the file edited once more, syncs the shelf
// and goes on to commit every edit, rather than stopping after the sync.
TEST_F(Commit_Bookkeeping, ACommitWhoseShelfThisWorkspaceNeverStoredGoesOnOnceItIsSynced) {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    put("a", "notes.txt", "first\n");
    ok("a", {"commit", "-ws_cl", "1", "-message", "first"});
    put("a", "notes.txt", "cut\n");
    put("a", "added.txt", "added\n");
    std::string out, err;
    Process p = commit_held_at("a", "commit_sending", "cut", {}, &out, &err);
    const bool killed = process_kill(&p, true);
    process_wait(&p, &out, &err);
    ASSERT_TRUE(killed && file_exists(root + "commit_sending.held")) << out << err;
    ASSERT_TRUE(delete_directory_recursive(ws("a") + ".kiv/1/cls/000/2"));

    put("a", "notes.txt", "edited again\n");
    Kiv_Run committed = kiv("a", {"commit", "-ws_cl", "1", "-message", "with room"});
    EXPECT_EQ(committed.result.exit_code, 0) << committed.out << committed.err;
    EXPECT_NE(committed.out.find("Committed changelist"), std::string::npos) << committed.out;
    EXPECT_EQ(changelists_named("a", "with room"), 1);
    EXPECT_EQ(changelists_named("a", "cut"), 0);
    EXPECT_TRUE(has_line(changes("a"), "No changes in workspace."));
    ok("b", {"get-latest"});
    EXPECT_SAME_FILES(files("b"), files("a"));
    EXPECT_EQ(file_text(ws("b") + "notes.txt"), "edited again\n");
}

// Two workspaces of one user: one holding, after two switches, the very
// bytes the other commits never takes that changelist for its own. It was
// not recorded there before it was sent: the edit stays this workspace's
// change, its commit waits for a get, and the get finds it the same.
TEST_F(Commit_Bookkeeping, AnotherWorkspacesCommitIsNeverTakenForThisOnesOwnAfterSwitches) {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    put("a", "notes.txt", "first\n");
    ok("a", {"commit", "-ws_cl", "1", "-message", "first"});
    ok("a", {"branch-add", "-project", "alpha", "-name", "feat", "-cl", "1"});
    ok("b", {"get-latest"});
    put("a", "notes.txt", "the same edit\n");
    put("b", "notes.txt", "the same edit\n");
    for (const char *branch : {"feat", "dev"}) ok("a", {"switch-branch", "-project", "alpha", "-branch", branch});
    ok("b", {"commit", "-ws_cl", "1", "-message", "b's"});

    const std::string listed = ok("a", {"changes"});
    EXPECT_EQ(listed.find("never recorded it"), std::string::npos) << listed;
    EXPECT_NE(listed.find("[*] notes.txt"), std::string::npos) << listed;
    Kiv_Run refused = kiv("a", {"commit", "-ws_cl", "1", "-message", "a's"});
    EXPECT_EQ(refused.result.exit_code, 1) << refused.out << refused.err;
    EXPECT_NE(refused.out.find("need to update"), std::string::npos) << refused.out;
    EXPECT_EQ(changelists_named("a", "a's"), 0);
    std::string got = ok("a", {"get-latest"});
    EXPECT_EQ(got.find("onflict"), std::string::npos) << got;
    EXPECT_TRUE(has_line(changes("a"), "No changes in workspace."));
    EXPECT_SAME_FILES(files("a"), files("b"));
}

// A commit of the same user from another workspace is not taken for this
// one's own unless this workspace holds every change of it: its edits on
// other bytes stay its own, and its commit must meet the newer revision.
TEST_F(Commit_Bookkeeping, AnotherWorkspacesCommitOfTheSameUserIsNotTakenForThisOnesOwn) {
    struct Case {
        const char *name;
        bool same_bytes;  // b's notes.txt as a committed it, else b's own edit
    };
    const Case cases[] = {
        {"other bytes", false},
        {"the same bytes without the commit's added file", true},
    };
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    put("a", "notes.txt", "first\n");
    ok("a", {"commit", "-ws_cl", "1", "-message", "first"});
    s32 round = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const std::string r = std::to_string(round++);
        ok("b", {"get-latest"});
        ok("a", {"get-latest"});
        const std::string edit = "a's edit " + r + "\n";
        put("a", "notes.txt", edit);
        put("a", "added_" + r + ".txt", "from a\n");
        ok("a", {"commit", "-ws_cl", "1", "-message", "a " + r});
        put("b", "notes.txt", k.same_bytes ? edit : "b's own edit\n");

        const std::string listed = ok("b", {"changes"});
        EXPECT_EQ(listed.find("never recorded it"), std::string::npos) << listed;
        EXPECT_NE(listed.find("notes.txt"), std::string::npos) << listed;
        Kiv_Run refused = kiv("b", {"commit", "-ws_cl", "1", "-message", "b " + r});
        EXPECT_EQ(refused.result.exit_code, 1) << refused.out << refused.err;
        EXPECT_NE(refused.out.find("need to update"), std::string::npos) << refused.out;
        EXPECT_EQ(changelists_named("b", "b " + r), 0);
        ok("b", {"revert", "-ws_cl", "all"});
    }
}

// ---------------------------------------------------------------- commits of a workspace behind the head

// B commits while behind the head (A's commit of another file is not got):
// B's own commits are part of what B has, so a second edit of a file B
// committed goes through, while an edit over a revision B never had (A's),
// and A's revision of a file committed after B's check passed, are refused.
TEST_F(Commit_Bookkeeping, AWorkspaceBehindCommitsOverItsOwnCommitsAndNeverOverAnotherWorkspacesRevision) {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    put("a", "f.txt", "f\n");
    put("a", "g.txt", "g\n");
    ok("a", {"commit", "-ws_cl", "1", "-message", "first"});
    ok("b", {"get-latest"});
    put("a", "g.txt", "g by a\n");
    ok("a", {"commit", "-ws_cl", "1", "-message", "a on g"});

    for (const char *round : {"once", "twice", "three times"}) {
        SCOPED_TRACE(round);
        put("b", "f.txt", std::string("f by b ") + round + "\n");
        Kiv_Run committed = kiv("b", {"commit", "-ws_cl", "1", "-message", std::string("b ") + round});
        EXPECT_EQ(committed.result.exit_code, 0) << committed.out << committed.err;
        EXPECT_EQ(committed.out.find("NEEDS_TO_GET_LATEST"), std::string::npos) << committed.out;
        EXPECT_EQ(changelists_named("b", std::string("b ") + round), 1);
        EXPECT_TRUE(has_line(changes("b"), "No changes in workspace."));
    }

    put("b", "g.txt", "g by b\n");
    Kiv_Run over_a = kiv("b", {"commit", "-ws_cl", "1", "-message", "b on g"});
    EXPECT_EQ(over_a.result.exit_code, 1) << over_a.out << over_a.err;
    EXPECT_NE(over_a.out.find("Files with a newer version: g.txt"), std::string::npos) << over_a.out;
    EXPECT_EQ(changelists_named("b", "b on g"), 0);
    put("b", "g.txt", "g\n");

    // A's edit of f.txt lands between B's check and B's commit.
    put("b", "f.txt", "f by b, raced\n");
    std::string out, err;
    Process p = commit_held_at("b", "commit_sending", "b raced", {}, &out, &err);
    ASSERT_TRUE(file_exists(root + "commit_sending.held")) << out << err;
    ok("a", {"get-latest"});
    put("a", "f.txt", "f by a\n");
    ok("a", {"commit", "-ws_cl", "1", "-message", "a on f"});
    ASSERT_TRUE(write_entire_file(root + "commit_sending.go", ""));
    const Process_Result raced = process_wait(&p, &out, &err);
    EXPECT_EQ(raced.exit_code, 1) << out << err;
    EXPECT_NE(out.find("COMMIT_NEEDS_TO_GET_LATEST"), std::string::npos) << out;
    EXPECT_EQ(changelists_named("b", "b raced"), 0);
    ok("b", {"get-latest"});
    EXPECT_NE(ok("b", {"conflict-list"}).find("f.txt"), std::string::npos);
    EXPECT_EQ(file_text(ws("b") + "g.txt"), "g by a\n");
}

// Both make a folder of one name, each with a file of their own: the
// folder holds no bytes of A's for B's commit to go over, so B's file goes
// into the folder A committed, and each get brings the other's file.
TEST_F(Commit_Bookkeeping, TwoWorkspacesMakingAFolderOfOneNameBothCommitIntoIt) {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(init("b"));
    put("a", "readme.txt", "first\n");
    ok("a", {"commit", "-ws_cl", "1", "-message", "first"});
    ok("b", {"get-latest"});
    put("a", "new/from_a.txt", "a's\n");
    ok("a", {"commit", "-ws_cl", "1", "-message", "a's folder"});
    put("b", "new/from_b.txt", "b's\n");
    Kiv_Run committed = kiv("b", {"commit", "-ws_cl", "1", "-message", "b's folder"});
    EXPECT_EQ(committed.result.exit_code, 0) << committed.out << committed.err;
    EXPECT_EQ(changelists_named("b", "b's folder"), 1);

    for (const char *who : {"b", "a"}) {
        SCOPED_TRACE(who);
        Kiv_Run got = kiv(who, {"get-latest"});
        EXPECT_EQ(got.result.exit_code, 0) << got.out << got.err;
        EXPECT_EQ(got.out.find("onflict"), std::string::npos) << got.out;
        EXPECT_TRUE(has_line(changes(who), "No changes in workspace."));
    }
    EXPECT_EQ(file_text(ws("a") + "new/from_b.txt"), "b's\n");
    EXPECT_EQ(file_text(ws("b") + "new/from_a.txt"), "a's\n");
    EXPECT_SAME_FILES(files("a"), files("b"));
}

// ---------------------------------------------------------------- a revert and a refused login

// A revert takes a file that was never committed out of the workspace, and
// keeps its bytes where the output says; the edit of a committed file goes
// back to its revision. Nothing scans the kept copy as workspace content.
TEST_F(Commit_Bookkeeping, ARevertedAddedFileIsKeptByteForByteWhereTheOutputSays) {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    put("a", "notes.txt", "committed\n");
    ok("a", {"commit", "-ws_cl", "1", "-message", "first"});
    const std::string added = binary(5000, 9), nested = "only here\n";
    put("a", "notes.txt", "edited\n");
    put("a", "new.bin", added);
    put("a", "folder/deep/inner.txt", nested);
    Kiv_Run r = kiv("a", {"revert", "-ws_cl", "all"});
    EXPECT_EQ(r.result.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(file_text(ws("a") + "notes.txt"), "committed\n");
    EXPECT_FALSE(file_exists(ws("a") + "new.bin"));
    EXPECT_FALSE(file_exists(ws("a") + "folder/deep/inner.txt"));
    // "Moved <path> to <where>", one line each.
    auto kept_at = [&](const std::string &path) {
        const std::string prefix = "Moved " + path + " to ";
        for (const std::string &line : split_lines(r.out))
            if (line.starts_with(prefix)) return line.substr(prefix.size());
        return std::string();
    };
    const std::string kept = kept_at("new.bin"), kept_nested = kept_at("folder/deep/inner.txt");
    ASSERT_FALSE(kept.empty()) << r.out;
    EXPECT_TRUE(kept.starts_with(ws("a") + ".kiv/reverted/")) << kept;
    EXPECT_TRUE(kept.ends_with("/new.bin")) << kept;
    EXPECT_EQ(read_text_file(kept), added);
    EXPECT_EQ(read_text_file(kept_nested), nested);
    EXPECT_TRUE(has_line(changes("a"), "No changes in workspace."));
    // The same name reverted again lands in a folder of its own.
    put("a", "new.bin", "second try\n");
    Kiv_Run again = kiv("a", {"revert", "-ws_cl", "all"});
    ASSERT_EQ(again.result.exit_code, 0) << again.out;
    EXPECT_EQ(read_text_file(kept), added);
    EXPECT_TRUE(has_line(changes("a"), "No changes in workspace."));
}

// A login the server refuses says in one line what is wrong, and an init
// it refuses leaves no workspace and says none was made.
TEST_F(Commit_Bookkeeping, ARefusedLoginSaysWhatIsWrongInOneLine) {
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_TRUE(write_entire_file(root + "bob_password", KIV_TEST_PASSWORD_TWICE));
    ok("a", {"user-add", "-email", "bob@example.com", "-username", "bob"});
    ASSERT_TRUE(make_directory_recursive(ws("bob")));
    Kiv_Run bob = kiv("bob", {"init", "-email", "bob@example.com", "-host", host()}, {}, root + "bob_password");
    ASSERT_EQ(bob.result.exit_code, 0) << bob.out;
    ok("a", {"user-edit", "-user", "bob", "-new_role", "inactive"});
    ASSERT_TRUE(write_entire_file(root + "wrong_password", "not the password\n"));
    struct Case {
        const char *who;
        std::initializer_list<std::string_view> args;
        std::string says;
    };
    const std::string server_name = host();
    const Case cases[] = {
        {"bob",
         {"changes"},
         "Login refused: " + server_name +
             " has no active user with the e-mail bob@example.com (unknown or deactivated)"},
        {"carl",
         {"init", "-email", "carl@example.com", "-host", server_name},
         "Login refused: " + server_name +
             " has no active user with the e-mail carl@example.com (unknown or deactivated)"},
        {"ada",
         {"init", "-email", "ada@example.com", "-host", server_name},
         "Login refused: wrong password for ada@example.com on " + server_name},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.who);
        ASSERT_TRUE(make_directory_recursive(ws(c.who)));
        Kiv_Run r = kiv(c.who, c.args, {}, root + "wrong_password");
        EXPECT_EQ(r.result.exit_code, 1) << r.out << r.err;
        EXPECT_EQ(failure_lines(r.out), Array<std::string>{c.says}) << r.out;
        EXPECT_EQ(r.out.find("Workspace created"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("User aborted"), std::string::npos) << r.out;
        if (std::string_view(c.who) != "bob") {
            EXPECT_FALSE(file_exists(ws(c.who) + ".kiv/workspace.cfg")) << r.out;
        }
    }
}

}  // namespace
