// A shelve whose end the server stored but whose answer never reached the
// workspace (the connection cut at that moment), through the built kiv: the
// next commit takes that shelf up instead of storing its content again, or
// shelves anew on top of it, and a shelf that nobody comes back for is freed
// by the server's maintenance.
#include <filesystem>
#include <gtest/gtest.h>

#include "client/Kiv_Client.h"

#include "Kiv_Test_Session.h"
#include "kiv_workspaces.h"

namespace {

// Bytes of the stored content of every changelist revision of the server:
// chunk files are named by their number.
s64 chunk_bytes(const std::string &server_folder) {
    s64 total = 0;
    std::error_code ec;
    for (const auto &e : std::filesystem::recursive_directory_iterator(server_folder, ec)) {
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        if (e.path().string().find("/cls/") == std::string::npos || name.empty() ||
            name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        total += (s64)e.file_size();
    }
    return total;
}

struct Lost_Shelve_End : Kiv_Workspaces {
    virtual std::string dropped() const { return "SHELVE_END"; }  // the answer the server never sends
    void SetUp() override {
        server.environment.push_back("KIV_TEST_DROP_ANSWER=" + dropped());
        server.environment.push_back("KIV_TEST_UNANSWERED_SHELF_SECONDS=0");
        ASSERT_NO_FATAL_FAILURE(start_server(root + "server/"));
    }
    std::string server_folder() const { return root + "server/"; }

    // A commit whose shelve's end the server stores and never answers.
    void commit_cut(const std::string &who, const std::string &message) {
        Kiv_Run cut = kiv(who, {"commit", "-ws_cl", "1", "-message", message});
        EXPECT_EQ(cut.result.exit_code, 1) << cut.out << cut.err;
        EXPECT_NE(cut.out.find("The connection to the server was lost before the command was done"), std::string::npos)
            << cut.out;
        ASSERT_NE(read_text_file(server_folder() + "logs/log.txt").find("Test: dropping the answer to SHELVE_END"),
                  std::string::npos)
            << cut.out;
    }
    s64 changelists_named(const std::string &who, const std::string &message) {
        const std::string listing = root + "cl_list.txt";
        ok(who, {"cl-list", "-project", "alpha", "-output", listing});
        s64 n = 0;
        for (const std::string &line : split_lines(read_text_file(listing))) n += line.ends_with(" " + message);
        return n;
    }

    // The commit after the cut, with the workspace's files as the cut left
    // them or edited since.
    void commit_after_the_cut(bool edit_after_cut) {
        ASSERT_NO_FATAL_FAILURE(init("a"));
        ASSERT_NO_FATAL_FAILURE(init("b"));
        put("a", "art/big.bin", binary(3000000, 7));
        put("a", "notes.txt", "first\n");
        ASSERT_NO_FATAL_FAILURE(commit_cut("a", "first"));
        const s64 stored = chunk_bytes(server_folder());
        ASSERT_GT(stored, 2900000);
        if (edit_after_cut) put("a", "notes.txt", "edited after the cut\n");

        Kiv_Run again = kiv("a", {"commit", "-ws_cl", "1", "-message", "first"});
        EXPECT_EQ(again.result.exit_code, 0) << again.out << again.err;
        EXPECT_NE(again.out.find("Taking up shelf "), std::string::npos) << again.out;
        if (edit_after_cut) {
            // Shelved on top of the stored shelf: the big file is carried
            // over, not sent again.
            EXPECT_NE(again.out.find("Finished shelving "), std::string::npos) << again.out;
            EXPECT_LT(chunk_bytes(server_folder()), 2 * stored + 1000);
        } else {
            EXPECT_EQ(again.out.find("Finished shelving "), std::string::npos) << again.out;
            EXPECT_EQ(chunk_bytes(server_folder()), stored);
        }
        EXPECT_TRUE(has_line(ok("a", {"changes"}), "No changes in workspace."));
        EXPECT_EQ(changelists_named("a", "first"), 1);
        ok("b", {"get-latest"});
        EXPECT_SAME_FILES(files("b"), files("a"));
    }
};

// Unchanged since the cut, the stored shelf is committed as it is: nothing
// is shelved or stored again.
TEST_F(Lost_Shelve_End, AnUnchangedChangelistIsCommittedAsTheStoredShelf) { commit_after_the_cut(false); }

// Edited since, it is shelved anew on top of the stored shelf, which the
// workspace now knows: the commit holds the edit.
TEST_F(Lost_Shelve_End, AnEditedChangelistIsShelvedOnTopOfTheStoredShelf) { commit_after_the_cut(true); }

// The shelf's content was carried into the revision on top, a second copy
// that its workspace never asked for: maintenance frees the first, and the
// commit stays whole.
TEST_F(Lost_Shelve_End, TheContentOfAShelfShelvedOnTopIsKeptOnceAfterMaintenance) {
    ASSERT_NO_FATAL_FAILURE(commit_after_the_cut(true));
    Test_Session admin;
    ASSERT_TRUE(admin.login(server.port, "ada@example.com", 0x77, kiv_client_hash_password("password123")));
    Kiv_Command_Request m;
    m.type = Kiv_Command_Type::MAINTENANCE;
    m.data.maintenance.project_id = 1;
    EXPECT_EQ(admin.send(m).error, Kiv_Command_Error::NONE);
    // One copy of the 3 MB file.
    EXPECT_LT(chunk_bytes(server_folder()), 3500000);
    ASSERT_NO_FATAL_FAILURE(init("c"));
    ok("c", {"get-latest"});
    EXPECT_SAME_FILES(files("c"), files("a"));
}

// The second shelve's end is the one lost.
struct Lost_Later_Shelve_End : Lost_Shelve_End {
    std::string dropped() const override { return "SHELVE_END@2"; }
};

// The workspace never comes back for its shelf: once its connection has
// been gone long enough, maintenance frees the shelf's stored content, and
// what was committed before stays whole. Should the workspace come back
// after all, it commits its changelist anew.
TEST_F(Lost_Later_Shelve_End, MaintenanceFreesAStoredShelfNobodyCameBackFor) {
    ASSERT_NO_FATAL_FAILURE(init("b"));
    put("b", "kept.txt", "kept\n");
    ok("b", {"commit", "-ws_cl", "1", "-message", "kept"});
    const s64 kept = chunk_bytes(server_folder());
    ASSERT_NO_FATAL_FAILURE(init("a"));
    ok("a", {"get-latest"});
    const std::string big = binary(3000000, 9);
    put("a", "art/big.bin", big);
    ASSERT_NO_FATAL_FAILURE(commit_cut("a", "lost"));
    ASSERT_GT(chunk_bytes(server_folder()), kept + 2900000);

    // Workspace a is left alone from now on.
    Test_Session admin;
    ASSERT_TRUE(admin.login(server.port, "ada@example.com", 0x77, kiv_client_hash_password("password123")));
    Kiv_Command_Request m;
    m.type = Kiv_Command_Type::MAINTENANCE;
    m.data.maintenance.project_id = 1;
    m.data.maintenance.free_cls = true;
    m.data.maintenance.free_manifests = true;
    EXPECT_EQ(admin.send(m).error, Kiv_Command_Error::NONE);
    EXPECT_EQ(chunk_bytes(server_folder()), kept);
    EXPECT_NE(read_text_file(server_folder() + "logs/log.txt").find("Maintenance freed 1 changelists"),
              std::string::npos);
    // What was committed is whole.
    ASSERT_NO_FATAL_FAILURE(init("c"));
    ok("c", {"get-latest"});
    EXPECT_EQ(read_text_file(ws("c") + "kept.txt"), "kept\n");

    // Should workspace a come back after all, its changelist is shelved and
    // committed anew.
    Kiv_Run back = kiv("a", {"commit", "-ws_cl", "1", "-message", "back"});
    EXPECT_EQ(back.result.exit_code, 0) << back.out << back.err;
    EXPECT_NE(back.out.find("was deleted on the server, shelving workspace changelist 1 as a new changelist"),
              std::string::npos)
        << back.out;
    ok("c", {"get-latest"});
    EXPECT_TRUE(read_text_file(ws("c") + "art/big.bin") == big);
}

// The server restarts before its maintenance: every connection of before is
// gone, and the shelf nobody came back for is freed all the same.
TEST_F(Lost_Later_Shelve_End, AShelfNobodyCameBackForIsFreedAfterARestartToo) {
    ASSERT_NO_FATAL_FAILURE(init("b"));
    put("b", "kept.txt", "kept\n");
    ok("b", {"commit", "-ws_cl", "1", "-message", "kept"});
    const s64 kept = chunk_bytes(server_folder());
    ASSERT_NO_FATAL_FAILURE(init("a"));
    put("a", "art/big.bin", binary(3000000, 9));
    ASSERT_NO_FATAL_FAILURE(commit_cut("a", "lost"));
    ASSERT_GT(chunk_bytes(server_folder()), kept + 2900000);

    ASSERT_EQ(server.stop().exit_code, 0) << server.out << server.err;
    ASSERT_TRUE(server.start()) << server.out << server.err;
    Test_Session admin;
    ASSERT_TRUE(admin.login(server.port, "ada@example.com", 0x77, kiv_client_hash_password("password123")));
    Kiv_Command_Request m;
    m.type = Kiv_Command_Type::MAINTENANCE;
    m.data.maintenance.project_id = 1;
    EXPECT_EQ(admin.send(m).error, Kiv_Command_Error::NONE);
    EXPECT_EQ(chunk_bytes(server_folder()), kept);
    ASSERT_NO_FATAL_FAILURE(init("c"));
    ok("c", {"get-latest"});
    EXPECT_EQ(read_text_file(ws("c") + "kept.txt"), "kept\n");
}

}  // namespace
