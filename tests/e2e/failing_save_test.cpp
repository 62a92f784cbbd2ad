// Saves that fail as on a full disk, through the built kiv only: the server's
// disk fills up during a commit, the client's during a get-latest and while
// it saves its own files. Each failure prints one clear line and exits 1, and
// nothing saved before is lost: after the disk has room again the same
// command completes.
#include <gtest/gtest.h>
#include <map>

#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Project_Db.h"
#include "repo/Kiv_Repo_Files.h"
#include "server/Kiv_Integrity.h"
#include "src/cli/kiv_run.h"

#include "Kiv_Test_Server.h"
#include "test_support.h"
#include "workspace_files.h"

namespace {

// The switch of the test build: the disk is full once budget bytes went to path.
std::string failing_writes(const std::string &path, s64 budget = 0) {
    return "KIV_TEST_FAILING_WRITES=" + std::to_string(budget) + ":" + path;
}

bool looks_like_error(const std::string &line) {
    for (const char *word :
         {"Error", "error", "FAIL", "Fail", "fail", "Couldn't", "couldn't", "Can't", "Cannot", "space", "lost"})
        if (line.find(word) != std::string::npos) return true;
    return false;
}

// What a user meets when a command fails: exit code 1 and one line that
// says what failed, nothing else that reads as a failure.
void expect_clear_failure(const Kiv_Run &r, const std::string &says) {
    Array<std::string> errors;
    size_t at = 0;
    while (at < r.out.size()) {
        size_t end = r.out.find('\n', at);
        if (end == std::string::npos) end = r.out.size();
        std::string line = r.out.substr(at, end - at);
        if (looks_like_error(line)) errors.push_back(line);
        at = end + 1;
    }
    EXPECT_EQ(r.result.exit_code, 1) << r.out << r.err;
    ASSERT_EQ(errors.size(), 1u) << r.out << r.err;
    EXPECT_NE(errors[0].find(says), std::string::npos) << errors[0];
    EXPECT_EQ(r.err, "");
}

struct Failing_Save : ::testing::Test {
    Test_Server server;
    std::string root;

    // A fresh folder for one case, and the server's folder inside it.
    void fresh(const std::string &name) {
        root = base + name + "/";
        ASSERT_TRUE(make_directory_recursive(root + "server/"));
        server.folder = make_server_folder(root + "server/");
        server.out.clear();
        server.err.clear();
    }
    std::string base = make_test_folder();
    std::string host() const { return "127.0.0.1:" + server.port; }
    std::string ws(const std::string &who) const { return root + who + "/"; }
    Kiv_Run kiv(const std::string &who, std::initializer_list<std::string_view> args, Array<std::string> env = {},
                const std::string &input = "") {
        return run_kiv(Kiv_Run_Options{root + "app_" + who + "/", ws(who), input, std::move(env)}, args);
    }
    std::string ok(const std::string &who, std::initializer_list<std::string_view> args) {
        Kiv_Run r = kiv(who, args);
        EXPECT_EQ(r.result.exit_code, 0) << who << " " << *args.begin() << "\n" << r.out << r.err;
        return r.out;
    }
    void start_server(Array<std::string> env = {}) {
        server.environment = std::move(env);
        ASSERT_TRUE(server.start()) << server.out << server.err;
    }
    void restart_server(Array<std::string> env = {}) {
        Process_Result stopped = server.stop();
        EXPECT_EQ(stopped.type, Process_Result_Type::EXITED) << server.out << server.err;
        EXPECT_EQ(stopped.exit_code, 0) << server.out << server.err;
        server.out.clear();
        server.err.clear();
        start_server(std::move(env));
    }
    Kiv_Run init(const std::string &who, Array<std::string> env = {}) {
        EXPECT_TRUE(make_directory_recursive(ws(who)));
        EXPECT_TRUE(make_directory_recursive(root + "app_" + who + "/"));
        EXPECT_TRUE(write_entire_file(root + "password_" + who, KIV_TEST_PASSWORD_TWICE));
        return kiv(who, {"init", "-email", "ada@example.com", "-host", host()}, std::move(env),
                   root + "password_" + who);
    }
    void put(const std::string &who, const std::string &path, const std::string &bytes) {
        put_workspace_file(ws(who), path, bytes);
    }
    // Without the config the first init adds.
    std::map<std::string, std::string> files(const std::string &who) const { return workspace_files(ws(who), false); }
    std::string cl_list(const std::string &who) {
        std::string path = root + "cls_" + who + ".txt";
        ok(who, {"cl-list", "-project", "alpha", "-output", path});
        return file_text(path);
    }
    // The stopped server's every committed changelist proved from its stored
    // content; the number that passed.
    s64 committed_cls_passing_integrity() {
        kiv_repo_set_server_role(true);
        Kiv_Project_Db db;
        EXPECT_TRUE(kiv_project_db_load(&db, server.folder));
        s64 passed = 0;
        for (Kiv_Project &project : db.projects) {
            for (const Kiv_Changelist_Entry &e : project.cl_db.cl_entries) {
                Kiv_Changelist *cl = kiv_project_get_cl(&project, e.cl_id);
                if (!cl || cl->state != Kiv_Changelist_State::COMMITTED) continue;
                Kiv_Integrity_Check check;
                kiv_integrity_check_init(&check);
                check.shelf_id = {e.cl_id, 0};
                Kiv_Changelist_Integrity result;
                u32 failed_asset = 0;
                kiv_project_check_integrity(&project, &check, 0, &result, &failed_asset);
                kiv_integrity_check_free(&check);
                EXPECT_EQ(failed_asset, 0u) << "changelist " << e.cl_id;
                passed += failed_asset == 0;
            }
        }
        kiv_repo_set_server_role(false);
        return passed;
    }
};

// Where the server's disk fills up during the second commit: the path (in
// the server folder) whose writes take the budget first.
struct Server_Full_Case {
    const char *name;
    const char *path;
    s64 budget;
    const char *says;
    // A changelist the server made but whose shelve never ended: the retry
    // shelves the files onto it again.
    bool shelves_anew;
    const char *restart_says;  // what the restarted server repairs, if anything
};

TEST_F(Failing_Save, ACommitWhoseServerDiskFillsUpFailsAndTheSameCommitCompletesLater) {
    // The changelist index of the first commit, and of the second once its
    // shelve has added the second changelist's entry (48 bytes).
    const s64 index_of_1 = 71, index_of_2 = index_of_1 + 48;
    const Server_Full_Case cases[] = {
        {"entry", "1/cl.db", 0, "SHELVE_BEGIN: DISK_SAVE_FAIL", false, nullptr},
        {"upload", "1/cls/000/2/1/0", 1000, "UPLOAD_ASSET: DISK_SAVE_FAIL", true, nullptr},
        // Past the first upload request: its write is made by an upload worker.
        {"later_upload", "1/cls/000/2/1/0", 100000, "UPLOAD_ASSET: DISK_SAVE_FAIL", true, nullptr},
        // After the changelist file is saved as committed.
        {"index", "1/cl.db", index_of_2, "COMMIT: DISK_SAVE_FAIL", false, "2 was left committed by a commit"},
    };
    for (const Server_Full_Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh(c.name);
        ASSERT_NO_FATAL_FAILURE(start_server());
        ASSERT_EQ(init("a").result.exit_code, 0);
        put("a", "art/hero.png", binary(200000, 1));
        put("a", "notes.txt", "first\n");
        EXPECT_TRUE(has_line(ok("a", {"commit", "-ws_cl", "1", "-message", "first"}), "Committed changelist 1"));
        const std::map<std::string, std::string> at_1 = files("a");
        const std::string listed = cl_list("a");
        File_Info index;
        ASSERT_TRUE(get_file_info(server.folder + "1/cl.db", &index));
        ASSERT_EQ(index.size, index_of_1);

        ASSERT_NO_FATAL_FAILURE(restart_server({failing_writes(server.folder + c.path, c.budget)}));
        put("a", "art/hero.png", binary(200001, 2));
        put("a", "notes.txt", "second\n");
        const std::map<std::string, std::string> at_2 = files("a");
        Kiv_Run failed = kiv("a", {"commit", "-ws_cl", "1", "-message", "second"});
        expect_clear_failure(failed, c.says);
        EXPECT_FALSE(has_line(failed.out, "Committed changelist 2")) << failed.out;
        // Logged, and still serving.
        process_read_available(&server.process, &server.out, &server.err);
        EXPECT_NE(server.out.find("Failed"), std::string::npos) << server.out;
        EXPECT_EQ(process_poll(&server.process).type, Process_Result_Type::STILL_RUNNING);

        ASSERT_NO_FATAL_FAILURE(restart_server());
        EXPECT_EQ(cl_list("a"), listed);

        ASSERT_EQ(init("b").result.exit_code, 0);
        ok("b", {"get-latest"});
        EXPECT_SAME_FILES(files("b"), at_1);
        // The same commit, with room on the disk again.
        EXPECT_SAME_FILES(files("a"), at_2);
        Kiv_Run retried = kiv("a", {"commit", "-ws_cl", "1", "-message", "second"});
        EXPECT_EQ(retried.result.exit_code, 0) << retried.out << retried.err;
        EXPECT_EQ(retried.out.find("no local information about the changelist"), std::string::npos) << retried.out;
        if (c.shelves_anew) {
            EXPECT_NE(retried.out.find("Finished shelving 2 in "), std::string::npos) << retried.out;
        }
        if (c.restart_says) {
            process_read_available(&server.process, &server.out, &server.err);
            EXPECT_NE(server.out.find(c.restart_says), std::string::npos) << server.out;
        }
        ok("b", {"get-latest"});
        EXPECT_SAME_FILES(files("b"), at_2);
        EXPECT_EQ(server.stop().exit_code, 0) << server.out << server.err;
        EXPECT_EQ(committed_cls_passing_integrity(), 2);
    }
}

// The server's flush of a commit fails after every write went well: the
// commit is never reported done, and once the disk takes the flushes again
// the same commit completes, once.
TEST_F(Failing_Save, ACommitWhoseServerFlushFailsIsNotReportedAndTheSameCommitCompletesLater) {
    ASSERT_NO_FATAL_FAILURE(fresh("flush"));
    const std::string failing = root + "flushes_fail";
    ASSERT_NO_FATAL_FAILURE(start_server({"KIV_TEST_FAILING_FLUSHES=" + failing}));
    ASSERT_EQ(init("a").result.exit_code, 0);
    put("a", "notes.txt", "first\n");
    EXPECT_TRUE(has_line(ok("a", {"commit", "-ws_cl", "1", "-message", "first"}), "Committed changelist 1"));

    ASSERT_TRUE(write_entire_file(failing, ""));
    put("a", "notes.txt", "second\n");
    put("a", "art/hero.png", binary(50000, 4));
    const std::map<std::string, std::string> at_2 = files("a");
    Kiv_Run failed = kiv("a", {"commit", "-ws_cl", "1", "-message", "second"});
    EXPECT_EQ(failed.result.exit_code, 1) << failed.out << failed.err;
    EXPECT_EQ(failed.out.find("Committed changelist"), std::string::npos) << failed.out;
    process_read_available(&server.process, &server.out, &server.err);
    EXPECT_NE(server.out.find("Failed to flush"), std::string::npos) << server.out;
    EXPECT_EQ(process_poll(&server.process).type, Process_Result_Type::STILL_RUNNING);

    ASSERT_TRUE(delete_file(failing));
    Kiv_Run retried = kiv("a", {"commit", "-ws_cl", "1", "-message", "second"});
    EXPECT_EQ(retried.result.exit_code, 0) << retried.out << retried.err;
    ASSERT_EQ(init("b").result.exit_code, 0);
    ok("b", {"get-latest"});
    EXPECT_SAME_FILES(files("b"), at_2);
    const std::string listed = cl_list("a");
    size_t first = listed.find("second"), again = first == std::string::npos ? first : listed.find("second", first + 1);
    EXPECT_NE(first, std::string::npos) << listed;
    EXPECT_EQ(again, std::string::npos) << listed;
    EXPECT_EQ(server.stop().exit_code, 0) << server.out << server.err;
    EXPECT_EQ(committed_cls_passing_integrity(), 2);
}

// The command line's own flush fails: what it would have sent after that
// save never leaves, the run fails, and once its disk takes flushes again
// the same commit completes, once.
TEST_F(Failing_Save, ACommitWhoseClientFlushFailsSendsNothingAfterItAndTheSameCommitCompletesLater) {
    ASSERT_NO_FATAL_FAILURE(fresh("client_flush"));
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_EQ(init("a").result.exit_code, 0);
    put("a", "notes.txt", "first\n");
    EXPECT_TRUE(has_line(ok("a", {"commit", "-ws_cl", "1", "-message", "first"}), "Committed changelist 1"));

    const std::string failing = root + "client_flushes_fail";
    ASSERT_TRUE(write_entire_file(failing, ""));
    put("a", "notes.txt", "second\n");
    put("a", "art/hero.png", binary(50000, 4));
    const std::map<std::string, std::string> at_2 = files("a");
    Kiv_Run failed = kiv("a", {"commit", "-ws_cl", "1", "-message", "second"}, {"KIV_TEST_FAILING_FLUSHES=" + failing});
    EXPECT_EQ(failed.result.exit_code, 1) << failed.out << failed.err;
    EXPECT_NE(failed.out.find("Failed to flush"), std::string::npos) << failed.out;
    EXPECT_EQ(failed.out.find("Committed changelist"), std::string::npos) << failed.out;
    EXPECT_EQ(cl_list("a").find("second"), std::string::npos);
    // The last try at the end removed what it could not put in place.
    Array<Directory_Entry> entries;
    ASSERT_TRUE(list_directory(ws("a") + ".kiv/", &entries));
    for (const Directory_Entry &e : entries) EXPECT_EQ(e.name.find(".tmp."), std::string::npos) << e.name;

    ASSERT_TRUE(delete_file(failing));
    Kiv_Run retried = kiv("a", {"commit", "-ws_cl", "1", "-message", "second"});
    EXPECT_EQ(retried.result.exit_code, 0) << retried.out << retried.err;
    EXPECT_TRUE(has_line(retried.out, "Committed changelist 2")) << retried.out;
    ASSERT_EQ(init("b").result.exit_code, 0);
    ok("b", {"get-latest"});
    EXPECT_SAME_FILES(files("b"), at_2);
    EXPECT_EQ(server.stop().exit_code, 0) << server.out << server.err;
    EXPECT_EQ(committed_cls_passing_integrity(), 2);
}

// Once the changelist index is saved the commit is done; a branch head and
// asset database that could not follow are rebuilt from it by the next start.
TEST_F(Failing_Save, ACommitWhoseIndexIsSavedSurvivesItsBranchFilesFailing) {
    ASSERT_NO_FATAL_FAILURE(fresh("heads"));
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_EQ(init("a").result.exit_code, 0);
    put("a", "notes.txt", "first\n");
    ok("a", {"commit", "-ws_cl", "1", "-message", "first"});
    ASSERT_NO_FATAL_FAILURE(restart_server({failing_writes(server.folder + "1/1/branch_info")}));
    put("a", "notes.txt", "second\n");
    put("a", "art/hero.png", binary(50000, 3));
    const std::map<std::string, std::string> at_2 = files("a");
    EXPECT_TRUE(has_line(ok("a", {"commit", "-ws_cl", "1", "-message", "second"}), "Committed changelist 2"));

    ASSERT_NO_FATAL_FAILURE(restart_server());
    const std::string listed = cl_list("a");
    EXPECT_NE(listed.find("\n2 [user:1] "), std::string::npos) << listed;
    ASSERT_EQ(init("b").result.exit_code, 0);
    ok("b", {"get-latest"});
    EXPECT_SAME_FILES(files("b"), at_2);
    EXPECT_TRUE(has_line(ok("a", {"changes"}), "No changes in workspace."));
    EXPECT_EQ(server.stop().exit_code, 0) << server.out << server.err;
    EXPECT_EQ(committed_cls_passing_integrity(), 2);
}

// The client's disk fills up during a get-latest: at its first write, or
// halfway through the big file.
TEST_F(Failing_Save, AGetLatestWhoseDiskFillsUpFailsAndLeavesEveryFileWhole) {
    const s64 budgets[] = {60000, 100000};
    for (s64 budget : budgets) {
        SCOPED_TRACE(budget);
        fresh("get_" + std::to_string(budget));
        ASSERT_NO_FATAL_FAILURE(start_server());
        ASSERT_EQ(init("a").result.exit_code, 0);
        put("a", "art/hero.png", binary(200000, 1));
        put("a", "notes.txt", "first\n");
        ok("a", {"commit", "-ws_cl", "1", "-message", "first"});
        const std::map<std::string, std::string> at_1 = files("a");
        ASSERT_EQ(init("b").result.exit_code, 0);
        ok("b", {"get-latest"});
        ASSERT_TRUE(files("b") == at_1);
        put("a", "art/hero.png", binary(200001, 2));
        put("a", "notes.txt", "second\n");
        put("a", "code/new.cpp", "int main() {}\n");
        ok("a", {"commit", "-ws_cl", "1", "-message", "second"});
        const std::map<std::string, std::string> at_2 = files("a");

        Kiv_Run failed = kiv("b", {"get-latest"}, {failing_writes(ws("b"), budget)});
        // The line names the file that could not be written and why; the
        // server's answers still due to the cancelled get pass unseen, and
        // nothing follows but the run's own end.
        expect_clear_failure(failed, "Failed to write the download of art/hero.png to " + ws("b") + ".kiv/1/");
        EXPECT_TRUE(failed.out.ends_with(": No space left on device, aborting get\nDisconnected\n")) << failed.out;
        // Each file at its old or its new content, never half written.
        for (const auto &[name, bytes] : files("b")) {
            auto old_one = at_1.find(name), new_one = at_2.find(name);
            bool whole = (old_one != at_1.end() && old_one->second == bytes) ||
                         (new_one != at_2.end() && new_one->second == bytes);
            EXPECT_TRUE(whole) << name << " (" << bytes.size() << ")";
        }
        // With room again the workspace's own files load and the get ends at the changelist.
        Kiv_Run changes = kiv("b", {"changes"});
        EXPECT_EQ(changes.result.exit_code, 0) << changes.out << changes.err;
        ok("b", {"get-latest"});
        EXPECT_SAME_FILES(files("b"), at_2);
        EXPECT_TRUE(has_line(ok("b", {"changes"}), "No changes in workspace."));
        EXPECT_EQ(server.stop().exit_code, 0) << server.out << server.err;
    }
}

// The workspace's config is the first thing init saves: the failed init
// says so and stops there, and the next one works.
TEST_F(Failing_Save, AnInitWhoseDiskFillsUpFailsAndTheNextInitWorks) {
    ASSERT_NO_FATAL_FAILURE(fresh("init"));
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_TRUE(make_directory_recursive(ws("w")));
    expect_clear_failure(init("w", {failing_writes(ws("w"))}), "Failed to save " + ws("w") + ".kiv/workspace.cfg");
    Kiv_Run again = init("w");
    EXPECT_EQ(again.result.exit_code, 0) << again.out << again.err;
    ok("w", {"changes"});
    EXPECT_EQ(server.stop().exit_code, 0) << server.out << server.err;
}

}  // namespace
