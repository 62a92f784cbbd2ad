// Processes killed at the worst moment, through the built kiv only: the
// server SIGKILLed at moments spread over a commit of many files, a
// get-latest SIGKILLed while it writes the workspace, and the copy of the
// project a kill leaves between two saves of a sync. After each kill the
// stored content must still prove itself, an answered commit must be there
// in full, and running the command again must end in exactly the files
// asked for: no lost file, no duplicate changelist, no half-written file.
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <signal.h>
#include <thread>

#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Project_Db.h"
#include "repo/Kiv_Repo_Files.h"
#include "server/Kiv_Integrity.h"
#include "src/cli/kiv_run.h"
#include "workspace/Kiv_Ws_File_Base.h"

#include "Kiv_Test_Server.h"
#include "server_integrity.h"
#include "test_support.h"
#include "workspace_files.h"

namespace {

using Clock = std::chrono::steady_clock;
using Files = std::map<std::string, std::string>;

f64 seconds_since(Clock::time_point t) { return std::chrono::duration<f64>(Clock::now() - t).count(); }

std::string content(s64 size, u32 seed) {
    Array<u8> bytes = test_content(size, seed);
    return std::string((const char *)bytes.data(), bytes.size());
}

// The paths at which two sets of files differ, empty when they are the same.
std::string differences(const Files &got, const Files &want) {
    std::string out;
    for (const auto &[path, bytes] : want) {
        auto found = got.find(path);
        if (found == got.end())
            out += " missing " + path;
        else if (found->second != bytes)
            out += " wrong " + path + " (" + std::to_string(found->second.size()) + " bytes)";
    }
    for (const auto &[path, bytes] : got)
        if (!want.count(path)) out += " extra " + path;
    return out;
}

bool is_leftover_name(std::string_view name) { return name.find(".tmp.") != std::string_view::npos; }

// Waits for a started kiv, collecting its output and the server's (whose
// debug log would fill its pipe and stall it); one still running after the
// time is killed and fails the test.
Kiv_Run wait_for(Process *p, f64 seconds, Test_Server *server) {
    Kiv_Run r;
    Clock::time_point start = Clock::now();
    while (process_poll(p).type == Process_Result_Type::STILL_RUNNING && seconds_since(start) < seconds) {
        process_read_available(p, &r.out, &r.err);
        if (server->process.pid > 0) process_read_available(&server->process, &server->out, &server->err);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const bool late = process_poll(p).type == Process_Result_Type::STILL_RUNNING;
    if (late) process_kill(p, true);
    r.result = process_wait(p, &r.out, &r.err);
    if (late) ADD_FAILURE() << "kiv still ran after " << seconds << " s\n" << r.out << r.err;
    return r;
}

// Signs of a crash or a sanitizer report anywhere in a run's output.
bool looks_crashed(const Kiv_Run &r) {
    std::string all = r.out + r.err;
    for (const char *sign : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "Assertion", "SIGSEGV", "Crash"})
        if (all.find(sign) != std::string::npos) return true;
    return r.result.type != Process_Result_Type::EXITED;
}

// The lines with which a run cut off from its server ends.
s64 count_cut_off_lines(const Kiv_Run &r) {
    s64 n = 0;
    for (const std::string &text : {r.out, r.err})
        for (const std::string &line : split_lines(text))
            n += line == "The connection to the server was lost before the command was done" ||
                 line.ends_with("Couldn't connect to server");
    return n;
}

// Proves every committed changelist of the stopped server's projects by
// reading back its stored content, as the server's own check does.
void expect_integrity(const std::string &server_folder, s64 *num_committed, const std::string &when) {
    Array<Committed_Integrity> results;
    std::string log;
    EXPECT_TRUE(check_committed_changelists(server_folder, &results, &log)) << when << "\n" << log;
    *num_committed = 0;
    for (const Committed_Integrity &r : results) {
        EXPECT_EQ(r.result, Kiv_Changelist_Integrity::PASSED)
            << when << ": project " << r.project << " changelist " << r.cl_id << " asset " << r.failed_asset << "\n"
            << log;
        if (r.project == "alpha") (*num_committed)++;
    }
}

struct Kill_World : ::testing::Test {
    Test_Server server;
    std::string root;
    s32 fresh_workspaces = 0;

    std::string host() const { return "127.0.0.1:" + server.port; }
    std::string ws(const std::string &who) const { return root + who + "/"; }
    Kiv_Run_Options options(const std::string &who) const {
        return Kiv_Run_Options{root + who + "_app/", ws(who), "", {}};
    }
    Kiv_Run kiv(const std::string &who, std::initializer_list<std::string_view> args) {
        Process p = kiv_start(options(who), args);
        return wait_for(&p, 60, &server);
    }
    std::string ok(const std::string &who, std::initializer_list<std::string_view> args) {
        Kiv_Run r = kiv(who, args);
        EXPECT_EQ(r.result.exit_code, 0) << who << " " << *args.begin() << "\n" << r.out << r.err;
        return r.out;
    }

    void start_server() {
        root = make_test_folder();
        ASSERT_TRUE(make_directory_recursive(root + "server/"));
        server.folder = make_server_folder(root + "server/");
        ASSERT_TRUE(server.start()) << server.out << server.err;
    }
    void init(const std::string &who) {
        ASSERT_TRUE(make_directory_recursive(root + who + "_app/"));
        ASSERT_TRUE(make_directory_recursive(ws(who)));
        ASSERT_TRUE(write_entire_file(root + "password", KIV_TEST_PASSWORD_TWICE));
        Kiv_Run_Options o = options(who);
        o.input_path = root + "password";
        Process p = kiv_start(o, {"init", "-email", "ada@example.com", "-host", host()});
        Kiv_Run r = wait_for(&p, 60, &server);
        ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
    }

    void put(const std::string &who, const std::string &path, const std::string &bytes) {
        put_workspace_file(ws(who), path, bytes);
    }
    Files files(const std::string &who) const { return workspace_files(ws(who)); }
    void write_all(const std::string &who, const Files &want) {
        for (const auto &[path, bytes] : want) ASSERT_NO_FATAL_FAILURE(put(who, path, bytes));
    }

    // How many changelists of project alpha carry the message.
    s64 count_changelists(const std::string &who, const std::string &message) {
        std::string listing = root + "cl_list.txt";
        ok(who, {"cl-list", "-project", "alpha", "-output", listing});
        s64 n = 0;
        for (const std::string &line : split_lines(file_text(listing))) n += line.ends_with(" " + message);
        return n;
    }

    // A workspace made now, after one get-latest, holds exactly want.
    void expect_fresh_get(const Files &want, const std::string &when) {
        std::string who = "fresh" + std::to_string(fresh_workspaces++);
        ASSERT_NO_FATAL_FAILURE(init(who));
        Kiv_Run r = kiv(who, {"get-latest"});
        ASSERT_EQ(r.result.exit_code, 0) << when << "\n" << r.out << r.err;
        EXPECT_EQ(differences(files(who), want), "") << when;
        delete_directory_recursive(ws(who));
    }
};

// ---------------------------------------------------------------- the server killed during a commit

constexpr s32 SMALL_FILES = 240;
constexpr s32 BIG_FILES = 14;

std::string small_name(s32 i) { return "src/m" + std::to_string(i % 7) + "/file_" + std::to_string(i) + ".txt"; }
std::string big_name(s32 i) { return "art/big_" + std::to_string(i) + ".bin"; }

struct Commit_Kills : Kill_World {
    Files committed;  // what the server holds at its head
    Files local;      // workspace a
    std::mt19937 random{1};
    s32 next_new = 0;
    f64 commit_seconds = 0;
    s64 num_committed = 0;

    void build(u32 seed) {
        random.seed(seed);
        ASSERT_NO_FATAL_FAILURE(start_server());
        ASSERT_NO_FATAL_FAILURE(init("a"));
        for (s32 i = 0; i < SMALL_FILES; i++) local[small_name(i)] = content(1000 + (s64)(random() % 7000), random());
        for (s32 i = 0; i < BIG_FILES; i++) local[big_name(i)] = content(200000 + (s64)(random() % 200000), random());
        ASSERT_NO_FATAL_FAILURE(write_all("a", local));
        local = files("a");  // with the settings file init added
        Kiv_Run r = kiv("a", {"commit", "-ws_cl", "1", "-message", "start"});
        ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
        committed = local;
        num_committed = 1;
    }

    // A trial's own edits: small and big files changed, two added, one deleted.
    void change_files(s32 trial) {
        Array<std::string> names;
        for (const auto &[path, bytes] : local) names.push_back(path);
        std::shuffle(names.begin(), names.end(), random);
        s32 big = 0, small = 0;
        for (const std::string &path : names) {
            bool is_big = path.starts_with("art/big_");
            if (is_big ? big++ >= 2 : small++ >= 25) continue;
            local[path] = content((s64)local[path].size() + (s64)(random() % 1000), random());
        }
        for (s32 i = 0; i < 2; i++)
            local["new/t" + std::to_string(trial) + "_" + std::to_string(next_new++) + ".txt"] =
                content(500 + (s64)(random() % 3000), random());
        std::string gone;
        for (const std::string &path : names)
            if (!path.starts_with("art/big_")) gone = path;
        local.erase(gone);
        ASSERT_TRUE(delete_file(ws("a") + gone));
        ASSERT_NO_FATAL_FAILURE(write_all("a", local));
    }

    // One commit run to its end with no kill, timed.
    void timed_commit() {
        ASSERT_NO_FATAL_FAILURE(change_files(0));
        Clock::time_point t = Clock::now();
        Kiv_Run r = kiv("a", {"commit", "-ws_cl", "1", "-message", "trial 0"});
        commit_seconds = seconds_since(t);
        ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
        committed = local;
        num_committed++;
    }

    struct Outcome {
        bool answered = false;
        bool answered_but_failed = false;
    };

    // Kills the server delay seconds after the commit started, or when its
    // log shows the line, whichever is first (a negative delay waits for the
    // line alone), then checks everything the kill may not break.
    void trial(s32 i, f64 delay, std::string_view kill_at_line, Outcome *outcome) {
        std::string when = "trial " + std::to_string(i);
        ASSERT_NO_FATAL_FAILURE(change_files(i));
        const std::string message = "trial " + std::to_string(i);
        size_t seen = server.out.size();
        Process client = kiv_start(options("a"), {"commit", "-ws_cl", "1", "-message", message});
        Clock::time_point started = Clock::now();
        Kiv_Run first;
        for (;;) {
            process_read_available(&server.process, &server.out, &server.err);
            process_read_available(&client, &first.out, &first.err);
            if (!kill_at_line.empty() && server.out.find(kill_at_line, seen) != std::string::npos) break;
            if (delay >= 0 && seconds_since(started) >= delay) break;
            if (process_poll(&client).type != Process_Result_Type::STILL_RUNNING || seconds_since(started) > 60) break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        process_kill(&server.process, true);
        process_wait(&server.process, &server.out, &server.err);
        Kiv_Run rest = wait_for(&client, 60, &server);
        first.out += rest.out;
        first.err += rest.err;
        first.result = rest.result;

        EXPECT_FALSE(looks_crashed(first)) << when << "\n" << first.out << first.err;
        ASSERT_TRUE(first.result.exit_code == 0 || first.result.exit_code == 1) << when << "\n"
                                                                                << first.out << first.err;
        // The answer reached the client when it says so; a run cut off in the
        // sync that follows still ends with exit code 1 and the cut-off line.
        outcome->answered = first.out.find("Committed changelist") != std::string::npos;
        outcome->answered_but_failed = outcome->answered && first.result.exit_code != 0;
        if (!outcome->answered) {
            EXPECT_NE(first.result.exit_code, 0) << when << "\n" << first.out << first.err;
        }
        if (first.result.exit_code == 1) {
            EXPECT_EQ(count_cut_off_lines(first), 1) << when << "\n" << first.out << first.err;
        }

        s64 stored = 0;
        ASSERT_NO_FATAL_FAILURE(expect_integrity(server.folder, &stored, when + " after the kill"));
        // The commit is there when it was answered, and may be when it was not.
        EXPECT_TRUE(stored == num_committed + 1 || (!outcome->answered && stored == num_committed))
            << when << ": " << stored << " committed, " << num_committed << " before";

        ASSERT_TRUE(server.start()) << server.out << server.err;
        if (outcome->answered) {
            EXPECT_EQ(count_changelists("a", message), 1) << when;
            EXPECT_NE(ok("a", {"changes"}).find("No changes in workspace."), std::string::npos) << when;
        } else {
            Kiv_Run again = kiv("a", {"commit", "-ws_cl", "1", "-message", message});
            EXPECT_EQ(again.result.exit_code, 0) << when << " retry\n"
                                                 << first.out << first.err << "\n--- retry\n"
                                                 << again.out << again.err;
            EXPECT_FALSE(looks_crashed(again)) << again.out << again.err;
            EXPECT_EQ(count_changelists("a", message), 1) << when;
        }
        committed = local;
        num_committed++;
        ASSERT_NO_FATAL_FAILURE(expect_fresh_get(committed, when));
    }

    // Trials at fractions of one commit's time, jittered by a seeded random.
    void run_trials(s32 first_trial, s32 count, f64 from, f64 to) {
        ASSERT_NO_FATAL_FAILURE(timed_commit());
        std::uniform_real_distribution<f64> jitter(-0.4, 0.4);
        s32 answered = 0, unanswered = 0, answered_but_failed = 0;
        std::string moments;
        for (s32 k = 0; k < count; k++) {
            f64 fraction = from + (to - from) * ((f64)k + 0.5 + jitter(random)) / count;
            Outcome o;
            ASSERT_NO_FATAL_FAILURE(trial(first_trial + k, fraction * commit_seconds, "", &o));
            (o.answered ? answered : unanswered)++;
            answered_but_failed += o.answered_but_failed;
            moments += sprint(" %:%", fraction, o.answered ? (o.answered_but_failed ? "answered" : "done") : "cut");
        }
        std::cout << "commit takes " << commit_seconds << " s; kills at" << moments << "; " << answered << " answered ("
                  << answered_but_failed << " of them cut off after the answer), " << unanswered
                  << " cut off before it\n";
    }
};

TEST_F(Commit_Kills, EarlyKillsLeaveNothingHalfStoredAndTheRetryCommitsOnce) {
    ASSERT_NO_FATAL_FAILURE(build(11));
    ASSERT_NO_FATAL_FAILURE(run_trials(1, 7, 0.0, 0.55));
}

TEST_F(Commit_Kills, LateKillsLeaveNothingHalfStoredAndTheRetryCommitsOnce) {
    ASSERT_NO_FATAL_FAILURE(build(12));
    ASSERT_NO_FATAL_FAILURE(run_trials(1, 7, 0.45, 1.1));
}

TEST_F(Commit_Kills, KillsAtTheServersOwnStepsLeaveNothingHalfStored) {
    ASSERT_NO_FATAL_FAILURE(build(13));
    // The server's own log names the moments: the login, the shelve's start
    // before any upload, the first upload, the shelve's end, the shelf
    // stored, the commit asked for, and the commit stored but maybe not yet
    // answered.
    const char *lines[] = {
        "(LOGIN_START)", "(SHELVE_BEGIN)", "Finished uploading [asset:", "(SHELVE_END)", "Finished shelving",
        "(COMMIT)",      "committed by"};
    s32 i = 1;
    for (const char *line : lines) {
        Outcome o;
        ASSERT_NO_FATAL_FAILURE(trial(i++, -1, line, &o)) << line;
        std::cout << "killed at '" << line
                  << "': " << (o.answered ? (o.answered_but_failed ? "answered" : "done") : "cut") << "\n";
    }
}

// The server answers a commit once its changelist and index are on the
// disk, before the branch's head and asset database, which a load rebuilds
// from the index. Killed with only those two of the commit's saves renamed,
// it still has the commit, and the workspace that was told of it is done.
TEST_F(Kill_World, AServerKilledBeforeTheBranchFilesOfAnAnsweredCommitStillHasIt) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(init("a"));
    for (s32 i = 0; i < 4; i++) put("a", "src/f" + std::to_string(i) + ".txt", content(1800 + i, (u32)i + 500));
    ok("a", {"commit", "-ws_cl", "1", "-message", "start"});
    ASSERT_EQ(server.stop().exit_code, 0) << server.out << server.err;
    const std::string held = root + "saves.held";
    server.environment.push_back("KIV_TEST_RENAMED_SAVES=2:" + root);
    ASSERT_TRUE(server.start()) << server.out << server.err;
    const std::string branch_info = server.folder + "1/1/branch_info", asset_db = server.folder + "1/1/asset.db";
    const std::string branch_before = file_text(branch_info), assets_before = file_text(asset_db);
    ASSERT_FALSE(branch_before.empty());

    Files local = files("a");
    local["src/f1.txt"] = content(2600, 601);
    local["src/new.txt"] = content(900, 602);
    ASSERT_NO_FATAL_FAILURE(write_all("a", local));
    Kiv_Run r = kiv("a", {"commit", "-ws_cl", "1", "-message", "answered"});
    ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
    ASSERT_NE(r.out.find("Committed changelist"), std::string::npos) << r.out << r.err;
    // Answered while the branch's files were not yet renamed.
    EXPECT_TRUE(wait_until([&] { return file_exists(held); }));
    EXPECT_EQ(file_text(branch_info), branch_before);
    EXPECT_EQ(file_text(asset_db), assets_before);

    process_kill(&server.process, true);
    process_wait(&server.process, &server.out, &server.err);
    server.environment.clear();
    ASSERT_TRUE(server.start()) << server.out << server.err;
    EXPECT_NE(ok("a", {"changes"}).find("No changes in workspace."), std::string::npos);
    EXPECT_EQ(count_changelists("a", "answered"), 1);
    ASSERT_NO_FATAL_FAILURE(expect_fresh_get(local, "after the kill"));
    EXPECT_EQ(server.stop().exit_code, 0) << server.out << server.err;
    s64 stored = 0;
    ASSERT_NO_FATAL_FAILURE(expect_integrity(server.folder, &stored, "after the kill"));
    EXPECT_EQ(stored, 2);
}

// New paths' ids are added to asset_path_added.db once asset_path.db is
// written; a server killed after it answered keeps every id it gave out, and
// gives the next path a new one.
TEST_F(Kill_World, AServerKilledAfterAnsweringKeepsTheIdsItAddedSinceItsPathFileWasWritten) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(init("a"));
    Files local;
    for (s32 i = 0; i < 30; i++) local["src/f" + std::to_string(i) + ".txt"] = content(300 + i, (u32)i + 700);
    ASSERT_NO_FATAL_FAILURE(write_all("a", local));
    local = files("a");  // with the pattern files init made
    ok("a", {"commit", "-ws_cl", "1", "-message", "first"});
    const std::string project_folder = server.folder + "1/", added = project_folder + "asset_path_added.db";
    const std::string paths_before = file_text(project_folder + "asset_path.db");
    for (s32 i = 0; i < 8; i++) local["late/g" + std::to_string(i) + ".txt"] = content(500 + i, (u32)i + 800);
    ASSERT_NO_FATAL_FAILURE(write_all("a", local));
    ASSERT_NE(ok("a", {"commit", "-ws_cl", "1", "-message", "second"}).find("Committed changelist"), std::string::npos);
    // The answered ids went to the log, the file was left as it was.
    EXPECT_EQ(file_text(project_folder + "asset_path.db"), paths_before);
    EXPECT_EQ(split_lines(file_text(added)).size(), 9u) << file_text(added);

    process_kill(&server.process, true);
    process_wait(&server.process, &server.out, &server.err);
    ASSERT_TRUE(server.start()) << server.out << server.err;
    EXPECT_NE(ok("a", {"changes"}).find("No changes in workspace."), std::string::npos);
    local["late/h.txt"] = content(700, 900);
    ASSERT_NO_FATAL_FAILURE(write_all("a", local));
    ok("a", {"commit", "-ws_cl", "1", "-message", "third"});
    ASSERT_NO_FATAL_FAILURE(expect_fresh_get(local, "after the kill"));
    EXPECT_EQ(server.stop().exit_code, 0) << server.out << server.err;
    s64 stored = 0;
    ASSERT_NO_FATAL_FAILURE(expect_integrity(server.folder, &stored, "after the kill"));
    EXPECT_EQ(stored, 3);
    // Every path has an id of its own: the two pattern files, src/ and its 30, late/ and its 9.
    Kiv_Project p;
    p.path = project_folder;
    ASSERT_TRUE(kiv_project_load_asset_path_db(&p));
    EXPECT_EQ(p.asset_path_db.last_asset_id, 43u);
    for (const auto &[path, bytes] : local) EXPECT_NE(kiv_project_get_asset_id(&p, path, false), 0u) << path;
}

// ---------------------------------------------------------------- the client killed during a commit

// The command line SIGKILLed as soon as it has told that a step of its
// commit is done, when what it saved after that step may not be in place
// yet. Whatever it left, the next command finishes the commit: the changes
// are committed exactly once and the workspace has none left.
struct Client_Kills : Kill_World {};

TEST_F(Client_Kills, ACommitKilledAfterAnAnswerIsFinishedOnceByTheNextCommit) {
    const char *const kill_at[] = {"Finished shelving", "Finished syncing changelist", "Committed changelist"};
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(init("a"));
    for (s32 i = 0; i < 6; i++) put("a", "src/f" + std::to_string(i) + ".txt", content(2000 + i, (u32)i));
    ok("a", {"commit", "-ws_cl", "1", "-message", "start"});
    Files local = files("a");
    s64 committed = 1;
    for (const char *line : kill_at) {
        const std::string when = std::string("killed at '") + line + "'";
        const std::string message = "after " + std::string(line);
        local["src/f1.txt"] = content(3000, (u32)committed + 50);
        local["src/new" + std::to_string(committed) + ".txt"] = content(700, (u32)committed + 80);
        ASSERT_NO_FATAL_FAILURE(write_all("a", local));
        Process client = kiv_start(options("a"), {"commit", "-ws_cl", "1", "-message", message});
        Kiv_Run first;
        Clock::time_point started = Clock::now();
        while (first.out.find(line) == std::string::npos &&
               process_poll(&client).type == Process_Result_Type::STILL_RUNNING && seconds_since(started) < 60) {
            process_read_available(&client, &first.out, &first.err);
            process_read_available(&server.process, &server.out, &server.err);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        process_kill(&client, true);
        first.result = process_wait(&client, &first.out, &first.err);
        ASSERT_NE(first.out.find(line), std::string::npos) << when << "\n" << first.out << first.err;

        const bool left_changes = ok("a", {"changes"}).find("No changes in workspace.") == std::string::npos;
        if (left_changes) {
            Kiv_Run again = kiv("a", {"commit", "-ws_cl", "1", "-message", message});
            EXPECT_EQ(again.result.exit_code, 0) << when << "\n" << again.out << again.err;
        }
        std::cout << when << ": " << (left_changes ? "finished by the next commit" : "nothing left to do") << "\n";
        committed++;
        EXPECT_NE(ok("a", {"changes"}).find("No changes in workspace."), std::string::npos) << when;
        EXPECT_EQ(count_changelists("a", message), 1) << when;
        ASSERT_NO_FATAL_FAILURE(expect_fresh_get(local, when));
    }
    EXPECT_EQ(server.stop().exit_code, 0) << server.out << server.err;
    s64 stored = 0;
    ASSERT_NO_FATAL_FAILURE(expect_integrity(server.folder, &stored, "after the kills"));
    EXPECT_EQ(stored, committed);
}

// The command line killed once only the first n saves of its commit's end
// (and of the project sync behind it) reached the disk, for every n: each
// mix of old and new files it can leave lets the next commit finish it.
TEST_F(Client_Kills, ACommitCutOffBetweenTheSavesOfItsEndIsFinishedOnceByTheNextCommit) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(init("a"));
    for (s32 i = 0; i < 4; i++) put("a", "src/f" + std::to_string(i) + ".txt", content(1500 + i, (u32)i + 200));
    ok("a", {"commit", "-ws_cl", "1", "-message", "start"});
    Files local = files("a");
    s64 committed = 1;
    const std::string held = root + "saves.held";
    for (s32 saves = 0; saves <= 10; saves++) {
        const std::string when = "killed after " + std::to_string(saves) + " saves of the commit's end";
        const std::string message = "cut " + std::to_string(saves);
        local["src/f1.txt"] = content(2500 + saves, (u32)saves + 300);
        local["src/new" + std::to_string(saves) + ".txt"] = content(600, (u32)saves + 400);
        ASSERT_NO_FATAL_FAILURE(write_all("a", local));
        (void)delete_file(held);
        Kiv_Run_Options o = options("a");
        o.environment.push_back("KIV_TEST_RENAMED_SAVES=" + std::to_string(saves) + ":" + root);
        Process client = kiv_start(o, {"commit", "-ws_cl", "1", "-message", message});
        Kiv_Run first;
        Clock::time_point started = Clock::now();
        while (!file_exists(held) && process_poll(&client).type == Process_Result_Type::STILL_RUNNING &&
               seconds_since(started) < 60) {
            process_read_available(&client, &first.out, &first.err);
            process_read_available(&server.process, &server.out, &server.err);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const bool cut = process_kill(&client, true);
        first.result = process_wait(&client, &first.out, &first.err);
        ASSERT_TRUE(cut || first.result.exit_code == 0) << when << "\n" << first.out << first.err;
        ASSERT_NE(first.out.find("Committed changelist"), std::string::npos) << when << "\n" << first.out << first.err;

        const std::string changes = ok("a", {"changes"});
        if (changes.find("No changes in workspace.") == std::string::npos) {
            Kiv_Run again = kiv("a", {"commit", "-ws_cl", "1", "-message", message});
            EXPECT_EQ(again.result.exit_code, 0) << when << "\n"
                                                 << first.out << "\n--- changes\n"
                                                 << changes << "\n--- again\n"
                                                 << again.out << again.err;
        }
        committed++;
        EXPECT_NE(ok("a", {"changes"}).find("No changes in workspace."), std::string::npos) << when;
        EXPECT_EQ(count_changelists("a", message), 1) << when;
        ASSERT_NO_FATAL_FAILURE(expect_fresh_get(local, when));
        if (!cut) break;  // every save was on the disk: later counts leave the same
    }
    EXPECT_EQ(server.stop().exit_code, 0) << server.out << server.err;
    s64 stored = 0;
    ASSERT_NO_FATAL_FAILURE(expect_integrity(server.folder, &stored, "after the cuts"));
    EXPECT_EQ(stored, committed);
}

// ---------------------------------------------------------------- a get-latest killed while it writes

constexpr std::string_view GET_LINE = "\nGet [";
constexpr std::string_view CONNECTED_LINE = "\nConnected\n";

struct Get_Kills : Kill_World {
    Files local;  // workspace a, which commits
    std::mt19937 random{7};
    s32 version = 0;

    struct Get_Run {
        Kiv_Run run;
        s32 pid = 0;
        bool killed = false;
        f64 get_seconds = 0;    // from the line its get starts with to its end
        f64 login_seconds = 0;  // from connecting to that line: login and sync
    };

    // A get-latest in who's workspace, SIGKILLed kill_after seconds after it
    // printed the line from (never when negative).
    Get_Run run_get(const std::string &who, f64 kill_after, std::string_view from = GET_LINE) {
        Process p = kiv_start(options(who), {"get-latest"});
        Get_Run g;
        g.pid = p.pid;
        Kiv_Run &r = g.run;
        Clock::time_point connected{}, began{}, mark{};
        bool seen_connected = false, started = false, marked = false;
        Clock::time_point until = Clock::now() + std::chrono::seconds(60);
        while (process_poll(&p).type == Process_Result_Type::STILL_RUNNING && Clock::now() < until) {
            process_read_available(&p, &r.out, &r.err);
            process_read_available(&server.process, &server.out, &server.err);
            if (!seen_connected && r.out.find(CONNECTED_LINE) != std::string::npos) {
                seen_connected = true;
                connected = Clock::now();
            }
            if (!started && r.out.find(GET_LINE) != std::string::npos) {
                started = true;
                began = Clock::now();
            }
            if (!marked && r.out.find(from) != std::string::npos) {
                marked = true;
                mark = Clock::now();
            }
            if (marked && kill_after >= 0 && seconds_since(mark) >= kill_after) break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        g.killed = process_kill(&p, true);
        Kiv_Run rest = wait_for(&p, 60, &server);
        r.out += rest.out;
        r.err += rest.err;
        r.result = rest.result;
        g.get_seconds = seconds_since(began);
        g.login_seconds = std::chrono::duration<f64>(began - connected).count();
        EXPECT_TRUE(marked) << r.out << r.err;
        if (kill_after < 0) {
            EXPECT_TRUE(seen_connected && started) << r.out << r.err;
        }
        return g;
    }

    void change_and_commit() {
        version++;
        for (s32 i = 0; i < 4; i++)
            local["big/asset_" + std::to_string(i) + ".bin"] = content(4 * 1024 * 1024 + i * 1000, random());
        for (s32 i = 0; i < 150; i++) {
            if (version > 1 && random() % 3 == 0) continue;
            local["small/" + std::to_string(i % 5) + "/s" + std::to_string(i) + ".txt"] =
                content(200 + (s64)(random() % 4000), random());
        }
        if (version > 1) {
            std::string gone = "small/" + std::to_string(version % 5) + "/s" + std::to_string(version) + ".txt";
            if (local.erase(gone)) {
                ASSERT_TRUE(delete_file(ws("a") + gone));
            }
            local["added/v" + std::to_string(version) + ".txt"] = content(3000, random());
        }
        ASSERT_NO_FATAL_FAILURE(write_all("a", local));
        local = files("a");
        Kiv_Run r = kiv("a", {"commit", "-ws_cl", "1", "-message", "v" + std::to_string(version)});
        ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
    }
};

TEST_F(Get_Kills, AKilledGetLeavesEachFileOldOrWholeAndTheNextGetFinishesIt) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(change_and_commit());
    ASSERT_NO_FATAL_FAILURE(init("b"));
    // The get's own time, from the line it starts with to its end, and the
    // login and project sync before it.
    Get_Run whole = run_get("b", -1);
    ASSERT_EQ(whole.run.result.exit_code, 0) << whole.run.out << whole.run.err;
    ASSERT_EQ(differences(files("b"), local), "");
    const f64 get_seconds = whole.get_seconds;

    // Kills spread over the get, then over the login and its sync, which
    // saves the copy of the project file by file.
    const s32 trials = 5, sync_trials = 3;
    std::uniform_real_distribution<f64> jitter(-0.3, 0.3);
    s32 cut = 0, leftovers_seen = 0;
    std::string moments;
    for (s32 k = 0; k < trials + sync_trials; k++) {
        const Files old = files("b");
        ASSERT_NO_FATAL_FAILURE(change_and_commit());
        const bool in_sync = k >= trials;
        const std::string when = (in_sync ? "sync trial " : "get trial ") + std::to_string(k + 1);
        const f64 fraction = in_sync ? ((f64)(k - trials) + 0.5 + jitter(random)) / sync_trials
                                     : 0.95 * ((f64)k + 0.5 + jitter(random)) / trials;
        Get_Run g = in_sync ? run_get("b", fraction * whole.login_seconds, CONNECTED_LINE)
                            : run_get("b", fraction * get_seconds);
        const Kiv_Run &r = g.run;
        const bool killed = g.killed;
        const s32 get_pid = g.pid;
        cut += killed;
        moments += sprint(" %0%:%", in_sync ? "sync " : "", fraction, killed ? "killed" : "done");
        if (!killed) {
            EXPECT_EQ(r.result.exit_code, 0) << when << "\n" << r.out << r.err;
        }

        // Each file at its old bytes, its new bytes, or not there; nothing else
        // but the get's own leftovers.
        Files now = files("b");
        for (const auto &[path, bytes] : now) {
            if (is_leftover_name(path)) {
                leftovers_seen++;
                continue;
            }
            auto was = old.find(path);
            auto will = local.find(path);
            EXPECT_TRUE((was != old.end() && was->second == bytes) || (will != local.end() && will->second == bytes))
                << when << ": " << path << " is half written (" << bytes.size() << " bytes)";
        }

        // What the killed get left beside a file it had not yet replaced, so
        // the next get meets one whatever the moment was: only a get that had
        // recorded its writes (before their first byte) leaves temporaries,
        // and only those are the program's to remove (any other file of such
        // a name is the user's).
        Kiv_Ws_Bases_Save record;
        const bool writes_recorded =
            kiv_load_dv_binary(ws("b") + ".kiv/1/file_bases.db", &record) == Dv_Load_Result::LOADED &&
            !record.writing.empty();
        for (const auto &[path, bytes] : local) {
            if (!writes_recorded) break;
            auto found = now.find(path);
            if (found != now.end() && found->second == bytes) continue;
            ASSERT_NO_FATAL_FAILURE(
                put("b", path + ".tmp." + std::to_string(get_pid) + ".0", bytes.substr(0, bytes.size() / 2)));
            break;
        }

        Kiv_Run again = kiv("b", {"get-latest"});
        ASSERT_EQ(again.result.exit_code, 0) << when << "\n" << again.out << again.err;
        EXPECT_FALSE(looks_crashed(again)) << again.out << again.err;
        EXPECT_EQ(differences(files("b"), local), "") << when << "\n" << again.out;
        std::string changes = ok("b", {"changes"});
        EXPECT_NE(changes.find("No changes in workspace."), std::string::npos) << when << "\n" << changes;
    }
    std::cout << "get takes " << get_seconds << " s after " << whole.login_seconds << " s of login and sync; kills at"
              << moments << "; " << cut << " killed, " << leftovers_seen << " leftovers seen\n";
    EXPECT_EQ(server.stop().exit_code, 0) << server.out << server.err;
}

// ---------------------------------------------------------------- a get-latest killed while its sync saves

// The login's project sync saves the changelists it got, the asset paths,
// the index, then each branch head and its assets. A kill between two of
// those saves leaves the copy of one moment; the next get-latest must still
// end at the server's head.
struct Sync_Kills : Kill_World {
    Files local;  // workspace a, which commits
    std::mt19937 random{11};
    s32 version = 0;

    std::string b;  // the workspace that gets

    std::string project_folder() const { return ws(b) + ".kiv/1/"; }

    void change_and_commit() {
        version++;
        for (s32 i = 0; i < 12; i++) {
            if (version > 1 && i % 3 != version % 3) continue;
            local["src/f" + std::to_string(i) + ".txt"] = content(300 + (s64)(random() % 3000), random());
        }
        local["new/v" + std::to_string(version) + ".txt"] = content(2000, random());
        ASSERT_NO_FATAL_FAILURE(write_all("a", local));
        local = files("a");
        Kiv_Run r = kiv("a", {"commit", "-ws_cl", "1", "-message", "v" + std::to_string(version)});
        ASSERT_EQ(r.result.exit_code, 0) << r.out << r.err;
    }
};

std::string latest_line(const std::string &out) {
    size_t at = out.find("Latest changelist for branch ");
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

TEST_F(Sync_Kills, ACopyLeftBetweenTwoSavesOfTheSyncIsBroughtToTheServersHead) {
    // The copy's files that a kill leaves as they were before the sync; an
    // index "with entries" is the one saved as the new entries arrived,
    // before the sync recorded any commit.
    struct Cut {
        const char *after;
        Array<std::string> put_back;
        bool index_with_entries;
    };
    const Cut cuts[] = {
        {"the branch head", {"1/asset.db"}, false},
        {"the index", {"1/branch_info", "1/asset.db"}, false},
        {"the asset paths", {"cl.db", "1/branch_info", "1/asset.db"}, false},
        {"the changelist files", {"asset_path.db", "1/branch_info", "1/asset.db"}, true},
    };
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ASSERT_NO_FATAL_FAILURE(change_and_commit());
    const std::string listing = root + "cl_list.txt";
    for (const Cut &cut : cuts) {
        const std::string when = std::string("killed after ") + cut.after;
        // A workspace of its own, one commit behind.
        b = "b" + std::to_string(&cut - cuts);
        ASSERT_NO_FATAL_FAILURE(init(b));
        ASSERT_EQ(kiv(b, {"get-latest"}).result.exit_code, 0) << when;
        ASSERT_NO_FATAL_FAILURE(change_and_commit());
        std::map<std::string, std::string> before;
        for (const char *name : {"cl.db", "asset_path.db", "1/branch_info", "1/asset.db"}) {
            ASSERT_EQ(read_entire_file(project_folder() + name, &before[name]), Read_Result::OK) << name;
        }
        // A run that syncs but gets nothing.
        std::string synced = ok(b, {"cl-list", "-project", "alpha", "-output", listing});
        const std::string head = latest_line(synced);
        ASSERT_NE(head, "") << synced;

        for (const std::string &name : cut.put_back)
            ASSERT_TRUE(write_entire_file(project_folder() + name, before[name]));
        if (cut.index_with_entries) {
            Kiv_Project old_index, new_index;
            old_index.path = new_index.path = project_folder();
            ASSERT_TRUE(kiv_project_load_cl_db(&new_index));
            ASSERT_TRUE(write_entire_file(project_folder() + "cl.db", before["cl.db"]));
            ASSERT_TRUE(kiv_project_load_cl_db(&old_index));
            ASSERT_LT(old_index.cl_db.last_synced_cl_id, new_index.cl_db.last_synced_cl_id);
            new_index.cl_db.head_cl_id = old_index.cl_db.head_cl_id;
            ASSERT_TRUE(kiv_project_save_cl_db(&new_index));
        }

        Kiv_Run r = kiv(b, {"get-latest"});
        ASSERT_EQ(r.result.exit_code, 0) << when << "\n" << r.out << r.err;
        EXPECT_FALSE(looks_crashed(r)) << when << "\n" << r.out << r.err;
        EXPECT_EQ(latest_line(r.out), head) << when << "\n" << r.out;
        EXPECT_EQ(differences(files(b), local), "") << when << "\n" << r.out;
        std::string changes = ok(b, {"changes"});
        EXPECT_NE(changes.find("No changes in workspace."), std::string::npos) << when << "\n" << changes;
        // Nothing counted twice: the next sync finds the copy whole.
        std::string again = ok(b, {"get-latest"});
        EXPECT_EQ(latest_line(again), head) << when << "\n" << again;
        EXPECT_EQ(again.find("Refusing"), std::string::npos) << when << "\n" << again;
        // The repaired head was written back: no load repairs it twice.
        EXPECT_EQ(again.find("it is moved there"), std::string::npos) << when << "\n" << again;
    }
    EXPECT_EQ(server.stop().exit_code, 0) << server.out << server.err;
}

}  // namespace
