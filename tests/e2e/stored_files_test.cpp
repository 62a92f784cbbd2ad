// The files of a server folder damaged one at a time while the server was
// stopped, through the built kiv: each start is refused naming the file
// that lost what the others name, or the file is made anew from the others
// with a line that says so and the server serves everything it had; no id
// that anything stored holds is given out again; and the integrity check
// never passes a changelist whose files it did not read.
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>

#include "Ssl_Certificate/Ssl_Certificate.h"
#include "client/Kiv_Client.h"

#include "kiv_workspaces.h"
#include "server_integrity.h"

namespace {

enum class Outcome {
    REFUSED,  // the start is refused, naming the file
    REBUILT,  // it starts, serves everything, and one line names the file made anew
    CONTENT,  // stored content, which the start does not read: it starts, and the integrity check finds it
    KEPT,     // nothing was lost: it starts, serves everything and leaves the file as the damage left it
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
// Every line after the uid's lost, each line left whole: the reader takes
// what is left, with the lost settings and hooks at their defaults.
std::string cut_after_the_uid(const std::string &bytes) {
    return bytes.substr(0, bytes.find('\n', bytes.find(" uid = ")) + 1);
}
// A tag.db whole in itself that lacks the tag the admin log added last,
// as a kill between the log's write and tag.db's save leaves it.
std::string without_its_last_tag(const std::string &bytes) {
    return std::regex_replace(bytes, std::regex(" tags = 2\n(  [^\n]*\n)  [^\n]*\n"), " tags = 1\n$1");
}
// tag.db as it was three changes back, before "moved" moved (as "Moved")
// and "old" went.
std::string before_a_tag_moved(const std::string &bytes) {
    return std::regex_replace(bytes, std::regex(" tags = 2\n  [^\n]*\n  [^\n]*\n"),
                              " tags = 2\n  3:old:1:\n  5:moved:1:\n");
}
// A revision as a commit under a new id copies it before the changelist's
// own file is saved: no shelve stored it, so it carries no shelve time.
std::string copied_by_a_commit(const std::string &bytes) {
    return std::regex_replace(bytes, std::regex(" shelve_time = [^\n]*\n"), " shelve_time = 0_0\n");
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
    const char *also_deleted = nullptr;  // a second file the damage took
    // REBUILT: what the one line that names the file holds (default: " anew"
    // or "taken from admin_log.db"), and what the file made anew must hold
    // of the intact one (default: nothing more is asked).
    const char *told = nullptr;
    void (*holds)(const std::string &intact, const std::string &rebuilt, const std::string &what) = nullptr;
};

void same_bytes(const std::string &intact, const std::string &rebuilt, const std::string &what) {
    EXPECT_EQ(rebuilt, intact) << what;
}
// The manual entries are in the admin log: the whitelisted address, the
// blacklisted one, and not the one blacklisted and then taken out.
void the_manual_entries(const std::string &, const std::string &rebuilt, const std::string &what) {
    EXPECT_NE(rebuilt.find(" whitelist = 1\n  ip = 8:10.1.2.3\n"), std::string::npos) << what << "\n" << rebuilt;
    EXPECT_NE(rebuilt.find(" blacklist = 1\n  ip = 8:10.9.9.9\n"), std::string::npos) << what << "\n" << rebuilt;
    EXPECT_EQ(rebuilt.find("10.8.8.8"), std::string::npos) << what << "\n" << rebuilt;
}

struct Stored_Files : Kiv_Workspaces {
    Workspace_Files committed;  // what a get of the latest changelist gives
    s32 started = 0;

    // Three commits, a branch made from the second, the firewall's lists, a
    // lock, a tag, and a fourth changelist shelved whose end was never answered (so the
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
        ASSERT_NO_FATAL_FAILURE(edit_firewall());  // before the tag, whose action ends the admin log
        ok("a", {"lock", "src/f0.txt"});
        // A tag moved under a name that differs in case, one removed, and v1 last.
        ok("a", {"tag-add", "-name", "old", "-cl", "1"});
        ok("a", {"tag-add", "-name", "moved", "-cl", "1"});
        ok("a", {"tag-add", "-name", "Moved", "-cl", "3", "-allow_move", "true"});
        ok("a", {"tag-remove", "-name", "old"});
        ok("a", {"tag-add", "-name", "v1", "-cl", "2"});
        ASSERT_NE(read_text_file(server.folder + "1/tag.db").find(" tags = 2\n  5:Moved:3:\n  2:v1:2:\n"),
                  std::string::npos)
            << read_text_file(server.folder + "1/tag.db");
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

    // An address whitelisted, one blacklisted, and one blacklisted and taken
    // out again, as an administrator edits them.
    void edit_firewall() {
        Test_Client admin;
        ASSERT_TRUE(admin.connect("127.0.0.1", server.port));
        ASSERT_EQ(test_login(&admin, "ada@example.com", 77, kiv_client_hash_password("password123")),
                  Kiv_Command_Error::NONE);
        const struct {
            const char *ip;
            bool is_adding, to_whitelist;
        } edits[] = {
            {"10.1.2.3", true, true}, {"10.8.8.8", true, false}, {"10.9.9.9", true, false}, {"10.8.8.8", false, false}};
        for (const auto &e : edits) {
            Kiv_Command_Request edit;
            edit.type = Kiv_Command_Type::FIREWALL_EDIT;
            edit.data.firewall_edit.ip = e.ip;
            edit.data.firewall_edit.is_adding = e.is_adding;
            edit.data.firewall_edit.to_whitelist = e.to_whitelist;
            Kiv_Command_Response response;
            ASSERT_TRUE(admin.send(edit, &response));
            ASSERT_EQ(response.error, Kiv_Command_Error::NONE) << e.ip;
        }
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
        {"kiv_server.cfg", "cut at a line's end", line, Outcome::REFUSED},
        {"kiv_server.cfg", "cut after its uid", cut_after_the_uid, Outcome::REFUSED},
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
        {"firewall.db", "deleted", nullptr, Outcome::REBUILT, Row::NONE, nullptr, nullptr, the_manual_entries},
        {"firewall.db", "emptied", emptied, Outcome::REBUILT, Row::NONE, nullptr, nullptr, the_manual_entries},
        {"firewall.db", "cut", cut, Outcome::REBUILT, Row::NONE, nullptr, nullptr, the_manual_entries},
        {"firewall.db", "cut at a line's end", line, Outcome::REBUILT, Row::NONE, nullptr, nullptr, the_manual_entries},
        {"firewall.db", "garbled", garbled, Outcome::REBUILT, Row::NONE, nullptr, nullptr, the_manual_entries},
        {"ssl_private_key.pem", "deleted", nullptr, Outcome::REFUSED},
        {"ssl_private_key.pem", "deleted with its certificate", nullptr, Outcome::REFUSED, Row::NONE,
         "ssl_certificate.pem"},
        {"ssl_private_key.pem", "emptied", emptied, Outcome::REFUSED},
        {"ssl_private_key.pem", "garbled", garbled, Outcome::REFUSED},
        // Made again from the key, it is the same certificate, byte for byte: the clients' pins hold.
        {"ssl_certificate.pem", "deleted", nullptr, Outcome::REBUILT, Row::NONE, nullptr, "Created ssl certificate",
         same_bytes},
        {"ssl_certificate.pem", "garbled", garbled, Outcome::REFUSED},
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
        // The log's tag changes replayed give the same tags in the same order, byte for byte.
        {"1/tag.db", "deleted", nullptr, Outcome::REBUILT, Row::NONE, nullptr, nullptr, same_bytes},
        {"1/tag.db", "emptied", emptied, Outcome::REFUSED},
        {"1/tag.db", "cut", cut, Outcome::REFUSED},
        {"1/tag.db", "without its last tag", without_its_last_tag, Outcome::REBUILT, Row::NONE, nullptr, nullptr,
         same_bytes},
        {"1/tag.db", "as before a tag moved", before_a_tag_moved, Outcome::REBUILT, Row::NONE, nullptr, nullptr,
         same_bytes},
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
        // A shelf's changelist is made again, as it was, from its entry in cl.db and its stored revisions.
        {"1/cls/000/4/cl", "deleted", nullptr, Outcome::REBUILT, Row::NONE, nullptr, nullptr, same_bytes},
        {"1/cls/000/4/cl", "emptied", emptied, Outcome::REBUILT, Row::NONE, nullptr, nullptr, same_bytes},
        {"1/cls/000/4/cl", "cut", cut, Outcome::REBUILT, Row::NONE, nullptr, nullptr, same_bytes},
        {"1/cls/000/4/cl", "garbled", garbled, Outcome::REBUILT, Row::NONE, nullptr, nullptr, same_bytes},
        // A commit cut short before the file of the changelist it made: no shelf to make again.
        {"1/cls/000/4/1/cl_revision", "copied by a commit", copied_by_a_commit, Outcome::KEPT, Row::NONE,
         "1/cls/000/4/cl"},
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
        ASSERT_NE(row.damage ? row.damage(intact) : "", intact) << what << ": the damage changed nothing";
        if (row.also_deleted) {
            ASSERT_TRUE(delete_file(copy.folder + row.also_deleted)) << what;
        }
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
        } else if (row.outcome == Outcome::KEPT) {
            EXPECT_NO_FATAL_FAILURE(serves_everything(&copy, what));
            ASSERT_EQ(copy.stop().exit_code, 0) << what << "\n" << copy.out;
            EXPECT_EQ(read_text_file(copy.folder + "logs/log.txt").find(path), std::string::npos) << what;
            EXPECT_EQ(read_text_file(path), row.damage(intact)) << what;
            if (row.also_deleted) {
                EXPECT_FALSE(file_exists(copy.folder + row.also_deleted)) << what;
            }
        } else {
            EXPECT_NO_FATAL_FAILURE(serves_everything(&copy, what));
            ASSERT_EQ(copy.stop().exit_code, 0) << what << "\n" << copy.out;
            const std::string server_log = read_text_file(copy.folder + "logs/log.txt");
            s64 told = 0;
            for (const std::string &l : split_lines(server_log)) {
                const bool says = row.told ? l.find(row.told) != std::string::npos
                                           : l.find(" anew") != std::string::npos ||
                                                 l.find("taken from admin_log.db") != std::string::npos;
                told += l.find(path) != std::string::npos && says;
            }
            EXPECT_EQ(told, 1) << what << "\n" << server_log;
            if (row.holds) row.holds(intact, read_text_file(path), what);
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
            if (must_fail) {
                EXPECT_NE(r.result, Kiv_Changelist_Integrity::PASSED) << what << " cl " << r.cl_id << log;
            }
        }
        if (row.failing == Row::CL_2) {
            bool seen = false;
            for (const Committed_Integrity &r : results) seen |= r.cl_id == 2;
            EXPECT_TRUE(seen) << what << "\n" << log;
        }
    }
    // A port held free for the whole table may have gone to another test.
    server.port.clear();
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

// A key lost with its certificate beside users is not made anew, which
// would fail every client's pin without a word; the refusal says how to
// start with a new key on purpose, and that way works.
TEST_F(Stored_Files, ALostKeyIsRefusedUntilTheAdministratorPutsOneInItsPlace) {
    ASSERT_NO_FATAL_FAILURE(build());
    const std::string key = server.folder + "ssl_private_key.pem", certificate = server.folder + "ssl_certificate.pem";
    ASSERT_TRUE(delete_file(key));
    ASSERT_TRUE(delete_file(certificate));
    EXPECT_FALSE(server.start()) << server.out;
    EXPECT_NE(server.out.find(key + " is missing while user.db holds users whose clients pinned the certificate"),
              std::string::npos)
        << server.out;
    EXPECT_NE(server.out.find("put an RSA key of your own in its place"), std::string::npos) << server.out;
    EXPECT_FALSE(file_exists(key));
    EXPECT_FALSE(file_exists(certificate));

    ASSERT_EQ(generate_rsa_private_key_pem(key), 0);
    ASSERT_TRUE(server.start()) << server.out;
    EXPECT_TRUE(file_exists(certificate));
    ASSERT_EQ(server.stop().exit_code, 0) << server.out;
}

}  // namespace

namespace {

// kiv_server.cfg as an administrator edits it by hand: the same settings
// laid out otherwise are taken as they stand, and a file that lost or
// changed a line is refused saying which line or setting, never with the
// advice to restore a file that lost nothing.
TEST_F(Stored_Files, SettingsEditedByHandAreTakenOrRefusedSayingWhatIsWrong) {
    ASSERT_NO_FATAL_FAILURE(build());
    const std::string path = server.folder + "kiv_server.cfg";
    // A hook added by hand, as the server writes one.
    const std::string saved = std::regex_replace(read_text_file(path), std::regex(" hooks = 0\n"),
                                                 " hooks = 1\n  type = 2\n  conditions = 0:\n  command = 9:/bin/true\n"
                                                 "  working_directory = 0:\n  enabled = 1\n -\n");
    ASSERT_NE(saved.find("/bin/true"), std::string::npos);
    auto replaced = [](std::string text, const char *pattern, const char *by) {
        return std::regex_replace(text, std::regex(pattern), by);
    };
    struct Edit {
        const char *name;
        std::string text;
        Array<std::string> refusal;  // empty: taken; else what the refusal says
    };
    const Edit edits[] = {
        {"as the server writes it", saved, {}},
        {"blanks around its equals signs", replaced(saved, "\n( +[a-z_]+) = ", "\n$1   =  "), {}},
        {"blanks after its numbers", replaced(saved, "( log_level = [0-9])\n", "$1  \t\n"), {}},
        {"blank lines between its settings",
         replaced(replaced(saved, "( port = [^\n]*\n)", "$1\n\n"), "\n -\n", "\n -\n\n"),
         {}},
        {"lines ended by CR LF", replaced(saved, "\n", "\r\n"), {}},
        {"cut after its uid", cut_after_the_uid(saved), {"ends before its settings version, port,"}},
        {"its uid garbled", uid_garbled(saved), {"line 3", "uid = ", "####"}},
        {"a setting's name misspelt", replaced(saved, " log_level =", " log_levle ="), {"line 7", " log_levle = "}},
        {"a setting taken out", replaced(saved, " port = [^\n]*\n", ""), {"lacks its setting port"}},
        {"a line of blanks among its settings",
         replaced(saved, "( port = [^\n]*\n)", "$1   \n"),
         {"line 6", "only blanks"}},
        {"a setting indented by a space more",
         replaced(saved, "\n log_level =", "\n  log_level ="),
         {"line 7", "led by 2 spaces where the server reads 1 space"}},
        {"a setting indented by a tab", replaced(saved, "\n port =", "\n\tport ="), {"line 5", "led by 1 tab where"}},
        {"a blank line inside its hook",
         replaced(saved, "(  conditions = 0:\n)", "$1\n"),
         {"line 14", "  command = 9:/bin/true", "the blank line 13"}},
    };
    s32 k = 0;
    for (const Edit &e : edits) {
        Test_Server copy;
        copy.folder = root + "edited" + std::to_string(k++) + "/";
        copy.port = server.port;  // the port it holds, so that a start that takes it has nothing to write
        std::filesystem::copy(server.folder, copy.folder, std::filesystem::copy_options::recursive);
        ASSERT_TRUE(write_entire_file(copy.folder + "kiv_server.cfg", e.text)) << e.name;
        if (e.refusal.empty()) {
            ASSERT_TRUE(copy.start()) << e.name << "\n" << copy.out;
            Test_Client admin;
            ASSERT_TRUE(admin.connect("127.0.0.1", copy.port)) << e.name;
            ASSERT_EQ(test_login(&admin, "ada@example.com", 77, kiv_client_hash_password("password123")),
                      Kiv_Command_Error::NONE);
            Kiv_Command_Request read;
            read.type = Kiv_Command_Type::SERVER_CONFIG;
            read.data.server_config.is_reading = true;
            Kiv_Command_Response response;
            ASSERT_TRUE(admin.send(read, &response)) << e.name;
            const Kiv_Server_Config &config = response.data.server_config.config;
            ASSERT_EQ(config.hooks.size(), 1u) << e.name;
            EXPECT_EQ(config.hooks[0].command, "/bin/true") << e.name;
            EXPECT_EQ(config.port, server.port) << e.name;
            EXPECT_EQ(config.log_level, Kiv_Log_Level::DEBUG) << e.name;
            ASSERT_EQ(copy.stop().exit_code, 0) << e.name;
        } else {
            EXPECT_FALSE(copy.start()) << e.name << "\n" << copy.out;
            EXPECT_NE(copy.out.find("Refusing to start the server at " + copy.folder + ": " + copy.folder +
                                    "kiv_server.cfg "),
                      std::string::npos)
                << e.name << "\n"
                << copy.out;
            for (const std::string &said : e.refusal)
                EXPECT_NE(copy.out.find(said), std::string::npos) << e.name << ": " << said << "\n" << copy.out;
            EXPECT_EQ(copy.out.find("does not read whole"), std::string::npos) << e.name << "\n" << copy.out;
        }
        EXPECT_EQ(read_text_file(copy.folder + "kiv_server.cfg"), e.text) << e.name << ": the file was written";
    }
    ASSERT_TRUE(server.start()) << server.out;
}

}  // namespace
