// The files of a server folder damaged one at a time while the server was
// stopped, through the built kiv: each start is refused naming the file
// that lost what the others name, or the file is made anew from the others
// with a line that says so and the server serves everything it had; no id
// that anything stored holds is given out again; and the integrity check
// never passes a changelist whose files it did not read.
#include <filesystem>
#include <gtest/gtest.h>

#include "client/Kiv_Client.h"

#include "kiv_workspaces.h"
#include "server_integrity.h"

namespace {

enum class Outcome {
    REFUSED,  // the start is refused, naming the file
    REBUILT,  // it starts, serves everything, and one line names the file made anew
    CONTENT,  // stored content, which the start does not read: it starts, and the integrity check finds it
};

// The damage done to a file's bytes.
using Damage = std::string (*)(const std::string &bytes);
std::string emptied(const std::string &) { return ""; }
// Cut in the middle of a line, so that what is left may still read.
std::string cut_in_half(const std::string &bytes) {
    size_t n = bytes.size() / 2;
    if (n > 0 && bytes[n - 1] == '\n') n--;
    return bytes.substr(0, n);
}
// Cut after the line end that lies nearest the middle: every line left is whole.
std::string cut_at_a_line_end(const std::string &bytes) {
    return bytes.substr(0, bytes.find('\n', bytes.size() / 2) + 1);
}
std::string last_byte_cut(const std::string &bytes) { return bytes.substr(0, bytes.size() - 1); }
std::string garbled(const std::string &bytes) {
    std::string out = bytes;
    for (size_t i = bytes.size() / 3; i < bytes.size() * 2 / 3; i++) out[i] = '#';
    return out;
}
// A number cut short still reads: the server's uid, which salts every password.
std::string uid_garbled(const std::string &bytes) {
    std::string out = bytes;
    const size_t end = out.find('\n', out.find(" uid = "));
    for (size_t i = end - 4; i < end; i++) out[i] = '#';
    return out;
}
// The admin log's actions lie behind its index of 4096 slots, most of them unused.
std::string actions_garbled(const std::string &bytes) {
    std::string out = bytes;
    for (size_t i = bytes.size() - 40; i < bytes.size() - 20; i++) out[i] = '#';
    return out;
}

struct Row {
    const char *file;  // in the server folder
    const char *damage_name;
    Damage damage;  // null: deleted
    Outcome outcome;
    // What the integrity check of the folder must not pass: the committed
    // changelists all (a file every one needs), changelist 2, or nothing.
    enum { NONE, ALL, CL_2 } failing = NONE;
};

struct Stored_Files : Kiv_Workspaces {
    Workspace_Files committed;  // what a get of the latest changelist gives
    s32 started = 0;

    // Three commits, a branch made from the second, a lock, a tag, and a
    // fourth changelist shelved whose end was never answered (so the
    // server keeps a note of it).
    void build() {
        ASSERT_NO_FATAL_FAILURE(start_server(root + "server/"));
        ASSERT_NO_FATAL_FAILURE(init("a"));
        for (s32 i = 0; i < 6; i++) put("a", "src/f" + std::to_string(i) + ".txt", "first " + std::to_string(i) + "\n");
        put("a", "art/hero.bin", std::string(200000, 'h'));
        ok("a", {"commit", "-ws_cl", "1", "-message", "first"});
        put("a", "src/f1.txt", "second\n");
        put("a", "doc/readme.txt", "read me\n");
        ok("a", {"commit", "-ws_cl", "1", "-message", "second"});
        put("a", "src/f2.txt", "third\n");
        ok("a", {"commit", "-ws_cl", "1", "-message", "third"});
        ok("a", {"branch-add", "-project", "alpha", "-name", "feat", "-cl", "2"});
        ok("a", {"lock", "src/f0.txt"});
        ok("a", {"tag-add", "-name", "v1", "-cl", "2"});
        committed = files("a");
        ASSERT_EQ(server.stop().exit_code, 0) << server.out;

        server.environment.push_back("KIV_TEST_DROP_ANSWER=SHELVE_END");
        ASSERT_TRUE(server.start()) << server.out;
        put("a", "src/late.txt", "never answered\n");
        Kiv_Run cut = kiv("a", {"commit", "-ws_cl", "1", "-message", "cut"});
        EXPECT_EQ(cut.result.exit_code, 1) << cut.out;
        ASSERT_EQ(server.stop().exit_code, 0) << server.out;
        server.environment.clear();
        ASSERT_NE(read_text_file(server.folder + "unanswered_shelves.db").find("cl_id = 4"), std::string::npos);
        ASSERT_TRUE(file_exists(server.folder + "1/cls/000/4/cl"));
    }

    // A fresh workspace of the same user gets everything committed, and
    // its commit takes the next id, above the four stored.
    void serves_everything(Test_Server *copy, const std::string &what) {
        const std::string who = "w" + std::to_string(started++);
        ASSERT_TRUE(make_directory_recursive(ws(who)));
        ASSERT_TRUE(make_directory_recursive(root + "app_" + who + "/"));
        Kiv_Run r =
            kiv(who, {"init", "-email", "ada@example.com", "-host", "127.0.0.1:" + copy->port}, {}, root + "password");
        ASSERT_EQ(r.result.exit_code, 0) << what << "\n" << r.out << copy->out;
        ok(who, {"switch-branch", "-project", "alpha", "-branch", "dev"});  // two branches: the workspace picks
        ok(who, {"get-latest"});
        EXPECT_SAME_FILES(files(who), committed) << what;
        put(who, "src/after.txt", "after\n");
        std::string out = ok(who, {"commit", "-ws_cl", "1", "-message", "after"});
        EXPECT_NE(out.find("Committed changelist 5"), std::string::npos) << what << "\n" << out;
    }
};

TEST_F(Stored_Files, EachDamagedFileIsRefusedByNameOrMadeAnewAndNoIdIsGivenTwice) {
    ASSERT_NO_FATAL_FAILURE(build());
    const Damage cut = cut_in_half, line = cut_at_a_line_end;
    const Row rows[] = {
        {"kiv_server.cfg", "deleted", nullptr, Outcome::REFUSED},
        {"kiv_server.cfg", "emptied", emptied, Outcome::REFUSED},
        {"kiv_server.cfg", "cut", cut, Outcome::REFUSED},
        {"kiv_server.cfg", "garbled", uid_garbled, Outcome::REFUSED},
        {"admin_log.db", "deleted", nullptr, Outcome::REFUSED},
        {"admin_log.db", "emptied", emptied, Outcome::REFUSED},
        {"admin_log.db", "cut by its last byte", last_byte_cut, Outcome::REFUSED},
        {"admin_log.db", "cut", cut, Outcome::REFUSED},
        {"admin_log.db", "garbled", actions_garbled, Outcome::REFUSED},
        {"user.db", "deleted", nullptr, Outcome::REFUSED},
        {"user.db", "emptied", emptied, Outcome::REFUSED},
        {"user.db", "cut", cut, Outcome::REFUSED},
        {"vault.db", "deleted", nullptr, Outcome::REFUSED},
        {"vault.db", "emptied", emptied, Outcome::REFUSED},
        {"vault.db", "cut", cut, Outcome::REFUSED},
        {"project.db", "deleted", nullptr, Outcome::REFUSED, Row::ALL},
        {"project.db", "emptied", emptied, Outcome::REFUSED, Row::ALL},
        {"project.db", "cut", cut, Outcome::REFUSED, Row::ALL},
        {"project.db", "cut at a line's end", line, Outcome::REFUSED, Row::ALL},
        {"project.db", "garbled", garbled, Outcome::REFUSED, Row::ALL},
        {"unanswered_shelves.db", "emptied", emptied, Outcome::REFUSED},
        {"unanswered_shelves.db", "cut", cut, Outcome::REFUSED},
        {"unanswered_shelves.db", "garbled", garbled, Outcome::REFUSED},
        {"1/asset_path.db", "deleted", nullptr, Outcome::REFUSED, Row::ALL},
        {"1/asset_path.db", "emptied", emptied, Outcome::REFUSED, Row::ALL},
        {"1/asset_path.db", "cut", cut, Outcome::REFUSED, Row::ALL},
        {"1/asset_path.db", "garbled", garbled, Outcome::REFUSED, Row::ALL},
        {"1/cl.db", "deleted", nullptr, Outcome::REFUSED, Row::ALL},
        {"1/cl.db", "emptied", emptied, Outcome::REFUSED, Row::ALL},
        {"1/cl.db", "cut", cut, Outcome::REFUSED, Row::ALL},
        {"1/cl.db", "garbled", garbled, Outcome::REFUSED, Row::ALL},
        {"1/branch.db", "deleted", nullptr, Outcome::REFUSED, Row::ALL},
        {"1/branch.db", "emptied", emptied, Outcome::REFUSED, Row::ALL},
        {"1/branch.db", "cut", cut, Outcome::REFUSED, Row::ALL},
        {"1/branch.db", "cut at a line's end", line, Outcome::REFUSED, Row::ALL},
        {"1/branch.db", "garbled", garbled, Outcome::REFUSED, Row::ALL},
        {"1/tag.db", "deleted", nullptr, Outcome::REBUILT},
        {"1/tag.db", "emptied", emptied, Outcome::REFUSED},
        {"1/tag.db", "cut", cut, Outcome::REFUSED},
        {"1/1/branch_info", "deleted", nullptr, Outcome::REBUILT},
        {"1/1/branch_info", "emptied", emptied, Outcome::REBUILT},
        {"1/1/branch_info", "cut", cut, Outcome::REBUILT},
        {"1/1/branch_info", "garbled", garbled, Outcome::REBUILT},
        {"1/1/asset.db", "deleted", nullptr, Outcome::REBUILT},
        {"1/1/asset.db", "emptied", emptied, Outcome::REBUILT},
        {"1/1/asset.db", "cut", cut, Outcome::REBUILT},
        {"1/1/asset.db", "cut at a line's end", line, Outcome::REBUILT},
        {"1/1/asset.db", "garbled", garbled, Outcome::REBUILT},
        {"1/1/lock.db", "deleted", nullptr, Outcome::REBUILT},
        {"1/1/lock.db", "emptied", emptied, Outcome::REBUILT},
        {"1/1/lock.db", "cut", cut, Outcome::REBUILT},
        {"1/1/lock.db", "garbled", garbled, Outcome::REBUILT},
        {"1/cls/000/2/cl", "deleted", nullptr, Outcome::REFUSED, Row::CL_2},
        {"1/cls/000/2/cl", "emptied", emptied, Outcome::REFUSED, Row::CL_2},
        {"1/cls/000/2/cl", "cut", cut, Outcome::REFUSED, Row::CL_2},
        {"1/cls/000/2/cl", "cut at a line's end", line, Outcome::REFUSED, Row::CL_2},
        {"1/cls/000/2/cl", "garbled", garbled, Outcome::REFUSED, Row::CL_2},
        {"1/cls/000/4/cl", "garbled", garbled, Outcome::REFUSED},
        {"1/cls/000/2/1/manifest", "deleted", nullptr, Outcome::CONTENT, Row::CL_2},
        {"1/cls/000/2/1/0", "garbled", garbled, Outcome::CONTENT, Row::CL_2},
    };
    s32 k = 0;
    for (const Row &row : rows) {
        const std::string what = std::string(row.file) + " " + row.damage_name;
        Test_Server copy;
        copy.folder = root + "copy" + std::to_string(k++) + "/";
        std::filesystem::copy(server.folder, copy.folder, std::filesystem::copy_options::recursive);
        const std::string path = copy.folder + row.file;
        ASSERT_TRUE(file_exists(path)) << what;
        const std::string intact = read_text_file(path);
        if (row.damage)
            ASSERT_TRUE(write_entire_file(path, row.damage(intact))) << what;
        else
            ASSERT_TRUE(delete_file(path)) << what;
        std::string log;  // what the check of the stopped folder logged

        if (row.outcome == Outcome::REFUSED) {
            EXPECT_FALSE(copy.start()) << what << "\n" << copy.out;
            EXPECT_EQ(copy.out.find("Listening on port"), std::string::npos) << what << "\n" << copy.out;
            // Named by its path, or by its name for the server's own files.
            const bool named = copy.out.find(path) != std::string::npos ||
                               (std::string_view(row.file).find('/') == std::string_view::npos &&
                                copy.out.find(std::string(row.file) + " ") != std::string::npos);
            EXPECT_TRUE(named) << what << "\n" << copy.out;
        } else if (!copy.start()) {
            ADD_FAILURE() << what << " was refused\n" << copy.out;
            continue;
        } else if (row.outcome == Outcome::CONTENT) {
            ASSERT_EQ(copy.stop().exit_code, 0) << what << "\n" << copy.out;
        } else {
            EXPECT_NO_FATAL_FAILURE(serves_everything(&copy, what));
            ASSERT_EQ(copy.stop().exit_code, 0) << what << "\n" << copy.out;
            const std::string server_log = read_text_file(copy.folder + "logs/log.txt");
            s64 told = 0;
            for (const std::string &l : split_lines(server_log))
                told += l.find(path) != std::string::npos && (l.find(" anew") != std::string::npos ||
                                                              l.find("taken from admin_log.db") != std::string::npos);
            EXPECT_EQ(told, 1) << what << "\n" << server_log;
            // Made anew once: the next start says nothing more of it.
            ASSERT_TRUE(copy.start()) << what << "\n" << copy.out;
            ASSERT_EQ(copy.stop().exit_code, 0) << what;
            EXPECT_EQ(read_text_file(copy.folder + "logs/log.txt").find(path, server_log.size()), std::string::npos)
                << what;
        }

        Array<Committed_Integrity> results;
        (void)check_committed_changelists(copy.folder, &results, &log);  // a damaged folder may not load
        for (const Committed_Integrity &r : results) {
            const bool must_fail = row.failing == Row::ALL || (row.failing == Row::CL_2 && r.cl_id == 2);
            if (must_fail) EXPECT_NE(r.result, Kiv_Changelist_Integrity::PASSED) << what << " cl " << r.cl_id << log;
        }
        if (row.failing == Row::CL_2) {
            bool seen = false;
            for (const Committed_Integrity &r : results) seen |= r.cl_id == 2;
            EXPECT_TRUE(seen) << what << "\n" << log;
        }
    }
    ASSERT_TRUE(server.start()) << server.out;
}

}  // namespace

namespace {

// Files left in folders that no database names (a project, a branch and a
// changelist whose making stored something and never finished) keep their
// ids: what is made next takes the id above them.
TEST_F(Stored_Files, NewIdsLieAboveEveryFolderThatHoldsFiles) {
    ASSERT_NO_FATAL_FAILURE(build());
    for (const char *leftover : {"1/cls/000/7/1/0", "1/5/notes.txt", "3/notes.txt"}) {
        ASSERT_TRUE(make_directory_recursive(server.folder + std::filesystem::path(leftover).parent_path().string()));
        ASSERT_TRUE(write_entire_file(server.folder + leftover, "left\n"));
    }
    ASSERT_TRUE(server.start()) << server.out;
    // The shelf whose end was never answered is taken up as 4; a new one is made above 7.
    EXPECT_NE(ok("a", {"commit", "-ws_cl", "1", "-message", "cut"}).find("Committed changelist 4"), std::string::npos);
    put("a", "src/next.txt", "next\n");
    std::string out = ok("a", {"commit", "-ws_cl", "1", "-message", "next"});
    EXPECT_NE(out.find("Committed changelist 8"), std::string::npos) << out;
    ok("a", {"branch-add", "-project", "alpha", "-name", "later", "-cl", "3"});
    EXPECT_NE(ok("a", {"branch-list", "-project", "alpha"}).find("later"), std::string::npos);
    EXPECT_TRUE(file_exists(server.folder + "1/6/branch_info"));

    Test_Client admin;
    ASSERT_TRUE(admin.connect("127.0.0.1", server.port));
    ASSERT_EQ(test_login(&admin, "ada@example.com", 77, kiv_client_hash_password("password123")),
              Kiv_Command_Error::NONE);
    Kiv_Command_Request add;
    add.type = Kiv_Command_Type::PROJECT_ADD;
    add.data.project_add.project.name = "beta";
    Kiv_Command_Response response;
    ASSERT_TRUE(admin.send(add, &response));
    ASSERT_EQ(response.error, Kiv_Command_Error::NONE);
    EXPECT_EQ(response.data.project_add.project_id, 4u);
    EXPECT_EQ(read_text_file(server.folder + "3/notes.txt"), "left\n");
    EXPECT_TRUE(file_exists(server.folder + "4/1/branch_info"));

    // The gaps stand in the databases and the next start takes them as they are.
    ASSERT_EQ(server.stop().exit_code, 0) << server.out;
    ASSERT_TRUE(server.start()) << server.out;
}

}  // namespace

namespace {

// The folder is a server's: run as a user would, without
// -allow_non_empty_path, the start names the file it lost rather than
// calling the folder one in the way.
TEST_F(Stored_Files, AFolderThatLostItsSettingsIsRefusedNamingThem) {
    ASSERT_NO_FATAL_FAILURE(build());
    ASSERT_TRUE(delete_file(server.folder + "kiv_server.cfg"));
    Kiv_Run r = run_kiv(root + "app_a/", {"server", "-path", server.folder, "-port", free_port()});
    EXPECT_EQ(r.result.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("kiv_server.cfg is missing while vault.db holds passwords salted with the uid it held"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Root path is not empty."), std::string::npos) << r.out;
    EXPECT_FALSE(file_exists(server.folder + "kiv_server.cfg"));
}

}  // namespace
