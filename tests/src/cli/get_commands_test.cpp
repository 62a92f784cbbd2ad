// get, get-latest and get-stable run as the built kiv against a kiv server
// on loopback: a workspace is brought to the latest changelist byte for
// byte and back to an older one (files deleted and restored), local edits
// survive a get as conflicts, a name that would leave the workspace is
// refused, and a get whose connection is cut ends with exit 1 and is
// completed by the next one.
#include <gtest/gtest.h>
#include <unistd.h>

#include "Platform/Platform_Socket.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"
#include "src/server/server_world.h"
#include "workspace/Kiv_Conflict_Db.h"

#include "Kiv_Test_Server.h"
#include "kiv_run.h"
#include "test_support.h"

namespace {

// The same password on two lines; start() writes it to the file that init gets as its input.
const char *const PASSWORD_TWICE = "password123\npassword123\n";

// Gives stored bytes the type that at() returns, so the two can be compared directly.
std::string text_of(const Array<u8> &bytes) { return std::string(bytes.begin(), bytes.end()); }

// The world's changelist 1 (art/a.bin, art/b.txt, level.map, an empty
// notes.txt) and changelist 2, which changes art/b.txt, deletes level.map
// and adds big.bin. Bob's workspace is made by init.
struct Get_Commands : ::testing::Test {
    // world is declared before w and so destroyed after it: the server object is gone before the
    // data it was started on.
    World world;
    World_Server w;
    std::string root, app_data, ws;
    // The contents changelist 2 gives to art/b.txt and big.bin, kept to compare with what arrives
    // in the workspace.
    Array<u8> b2, big;

    // Before the server starts: the second changelist.
    void build_world(std::string_view b_name = "b.txt") {
        // The second number is the parent folder's id, so assets 2 and 3 lie in art/. Asset 6 is
        // already named here, though it first appears in changelist 2.
        for (Kiv_Asset_Path path :
             {Kiv_Asset_Path{1, 0, "art/"}, Kiv_Asset_Path{2, 1, "a.bin"}, Kiv_Asset_Path{3, 1, "b.txt"},
              Kiv_Asset_Path{4, 0, "level.map"}, Kiv_Asset_Path{5, 0, "notes.txt"}, Kiv_Asset_Path{6, 0, "big.bin"}})
            ASSERT_TRUE(kiv_project_set_asset_path(world.project, std::move(path)));
        Kiv_Changelist *first = kiv_project_get_cl(world.project, 1);
        ASSERT_NE(first, nullptr);
        // Cuts each name to its last part, "art/b.txt" to "b.txt". The search skips the last
        // character, so "art/" keeps its closing slash. Afterwards asset 3 gets b_name, which is
        // how a test plants a name of its choice in the server's data.
        for (Kiv_Asset_Rename &rename : first->committed_revision.renames) {
            std::string_view name = rename.true_name;
            size_t slash = name.substr(0, name.size() - 1).rfind('/');
            if (slash != std::string_view::npos) rename.true_name = std::string(name.substr(slash + 1));
            if (rename.asset_id == 3) rename.true_name = std::string(b_name);
        }
        ASSERT_TRUE(kiv_project_save_cl(world.project, *first));
        // Rebuilt from the renames as they now stand.
        kiv_branch_deinit_asset_db(world.main);
        ASSERT_TRUE(kiv_asset_db_update_from_cl(&world.main->asset_db, *first));

        b2 = world_content(7000, 33);
        // Far larger than the other file, so that a connection can be cut while it is still on its
        // way.
        big = world_content(3000000, 66);
        Kiv_Changelist *second = commit_cl(world.project, world.main, {{6, "big.bin"}}, {});
        ASSERT_NE(second, nullptr);
        // The contents are stored under changelist 2, revision 1. Only these two assets get new
        // bytes; a.bin and notes.txt keep those of changelist 1.
        world.store(second->id, 1, {{3, b2, 0}, {6, big, 0}});
        // Fetched again, so that the loop below works on the changes as the store left them.
        second = kiv_project_get_cl(world.project, 2);
        // Asset 3 exists since changelist 1, so its change has to be a modification; the one of
        // asset 6 keeps its type.
        for (Kiv_Asset_Change &ch : second->committed_revision.changes)
            if (ch.asset_id == 3) ch.type = Kiv_Asset_Change_Type::MOD;
        // The deletion of level.map has no content to store and is added by hand.
        Kiv_Asset_Change gone;
        gone.asset_id = 4;
        gone.type = Kiv_Asset_Change_Type::DEL;
        second->committed_revision.changes.push_back(gone);
        ASSERT_TRUE(kiv_project_save_cl(world.project, *second));
        // The changelist and its committed revision are saved separately, and both need the edited
        // changes.
        ASSERT_TRUE(kiv_project_save_cl_revision(world.project, *second, second->committed_revision));
        ASSERT_TRUE(kiv_asset_db_update_from_cl(&world.main->asset_db, *second));
        // The asset database was carried forward from changelist 1 to 2, and this number has to
        // name the same head before it is saved.
        world.main->asset_db.built_from_head_cl_id = 2;
        ASSERT_TRUE(kiv_asset_db_save(&world.main->asset_db, kiv_project_get_branch_path_talloc(world.project, 1)));
    }

    // Call after build_world: the server is started on the world as it stands. The steps depend on
    // each other: Bob is added before init logs him in, and init writes the workspace.cfg that is
    // edited at the end. A failed assertion leaves start alone, and the test goes on.
    void start(std::string_view host_port = {}) {
        ASSERT_TRUE(w.start(world, {})) << w.server.out;
        Kiv_Command_Request bob = world_request(Kiv_Command_Type::USER_ADD);
        bob.data.user_add.user_data = {0, Kiv_User_Role::NORMAL, "bob@example.com", "bob", 0};
        ASSERT_EQ(w.admin.send(std::move(bob)).error, Kiv_Command_Error::NONE);
        // The test's name is part of the folder, which keeps the tests of this fixture apart from
        // each other.
        root = make_test_folder(std::string("get_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        app_data = root + "app/";
        ws = root + "ws/";
        ASSERT_TRUE(make_directory_recursive(app_data));
        ASSERT_TRUE(make_directory_recursive(ws));
        ASSERT_TRUE(write_entire_file(root + "password", PASSWORD_TWICE));
        std::string host = host_port.empty() ? "127.0.0.1:" + w.server.port : std::string(host_port);
        Kiv_Run r = run_kiv(Kiv_Run_Options{app_data, ws, root + "password", {}},
                            {"init", "-email", "bob@example.com", "-host", host});
        ASSERT_EQ(r.result.exit_code, 0) << r.out;
        // On the world's project, as a branch switch would put it.
        std::string cfg = file_text(ws + ".kiv/workspace.cfg");
        // Both lines are searched as one piece, so the two zeros change together or not at all.
        const std::string from = " project_id = 0\n branch_id = 0\n";
        size_t place = cfg.find(from);
        // Without this check a missing text would make replace throw, since npos lies beyond the
        // end of the string.
        ASSERT_NE(place, std::string::npos) << cfg;
        cfg.replace(place, from.size(), " project_id = 1\n branch_id = 1\n");
        ASSERT_TRUE(write_entire_file(ws + ".kiv/workspace.cfg", cfg, 0600));
    }
    Kiv_Run kiv(std::initializer_list<std::string_view> args) {
        return run_kiv(Kiv_Run_Options{app_data, ws, "", {}}, args);
    }
    std::string at(std::string_view relative) const { return read_text_file(ws + std::string(relative)); }
    bool exists(std::string_view relative) const { return file_exists(ws + std::string(relative)); }
    // Files of the workspace outside .kiv/, by relative path.
    Array<std::string> listing(std::string folder = "") const {
        // Collects files only, so an empty folder does not show. Names carry the path from the
        // workspace, which means that .kiv is skipped at the top level and nowhere deeper. Sorting
        // makes the result independent of the order in which the directory is read.
        Array<std::string> out;
        Array<Directory_Entry_Info> entries;
        list_directory_with_info(ws + folder, &entries);
        for (const Directory_Entry_Info &e : entries) {
            std::string name = folder + std::string(e.name);
            if (name == ".kiv") continue;
            if (e.is_directory) {
                // Each level returns paths that already start with its folder, such as
                // "art/a.bin", so they are added as they are.
                for (std::string &n : listing(name + "/")) out.push_back(n);
            } else {
                out.push_back(name);
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The key holds the changelist in the upper 32 bits and the asset in the lower ones: asset 3
    // gives 4294967299. The cast comes before the shift because a 32-bit value cannot be shifted
    // by 32.
    const Array<u8> &first(u32 asset) { return world.stored[(u64)1 << 32 | asset].content; }
};

TEST_F(Get_Commands, LatestIntoAnEmptyWorkspaceThenAnOlderChangelistAndBack) {
    build_world();
    start();
    Kiv_Run latest = kiv({"get-latest", "-cl", "1"});  // its own -cl is ignored
    ASSERT_EQ(latest.result.exit_code, 0) << latest.out << latest.err;
    EXPECT_NE(latest.out.find("Get 2 succeeded, Current changelist 2."), std::string::npos) << latest.out;
    // level.map is missing because changelist 2 deletes it, and notes.txt is there although it has
    // no bytes to fetch.
    EXPECT_EQ(listing(), (Array<std::string>{"art/a.bin", "art/b.txt", "big.bin", "notes.txt"}));
    EXPECT_TRUE(at("art/a.bin") == text_of(first(2)));
    EXPECT_TRUE(at("art/b.txt") == text_of(b2));
    // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of content.
    EXPECT_TRUE(at("big.bin") == text_of(big));
    EXPECT_EQ(at("notes.txt"), "");
    EXPECT_NE(file_text(ws + ".kiv/workspace.cfg").find("current_cl_id = 2"), std::string::npos);

    Kiv_Run older = kiv({"get", "-cl", "1"});
    ASSERT_EQ(older.result.exit_code, 0) << older.out << older.err;
    // Going back undoes all three changes: big.bin is removed, level.map returns and, as checked
    // next, art/b.txt has its first content again.
    EXPECT_EQ(listing(), (Array<std::string>{"art/a.bin", "art/b.txt", "level.map", "notes.txt"}));
    EXPECT_TRUE(at("art/b.txt") == text_of(first(3)));
    EXPECT_TRUE(at("level.map") == text_of(first(4)));
    EXPECT_NE(file_text(ws + ".kiv/workspace.cfg").find("current_cl_id = 1"), std::string::npos);

    // The word stands in for a number and leads to changelist 2, as get-latest did.
    Kiv_Run back = kiv({"get", "-cl", "LATEST"});
    ASSERT_EQ(back.result.exit_code, 0) << back.out << back.err;
    EXPECT_EQ(listing(), (Array<std::string>{"art/a.bin", "art/b.txt", "big.bin", "notes.txt"}));
    EXPECT_TRUE(at("big.bin") == text_of(big));
    EXPECT_EQ(w.server.stop().exit_code, 0);
}

TEST_F(Get_Commands, RefusalsEndWithExitOne) {
    build_world();
    start();
    struct Case {
        std::initializer_list<std::string_view> args;
        std::string_view says;
    };
    // A number is looked up as a changelist id and other text as a tag, so 99 and nosuchtag fail
    // with different messages; *nothing can be neither.
    const Case cases[] = {
        {{"get"}, "Error: "},
        {{"get", "-cl", ""}, "Error: "},
        {{"get-stable"}, "No stable changelist in Game:main"},
        {{"get", "-cl", "*nothing"},
         "Cannot get changelist since '*nothing' is not a valid changelist id nor tag name"},
        {{"get", "-cl", "nosuchtag"}, "Cannot get changelist since there is no changelist with tag 'nosuchtag'"},
        {{"get", "-cl", "99"}, "Cannot get cl 99 since we don't have information about it"},
    };
    for (const Case &c : cases) {
        Kiv_Run r = kiv(c.args);
        EXPECT_EQ(r.result.exit_code, 1) << *c.args.begin() << r.out;
        // Both streams are searched together, so a row does not depend on which of them carries
        // the message.
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    }
    // Checked once after all rows: none of the refused commands brought a file into the workspace.
    EXPECT_EQ(listing(), Array<std::string>{});
    EXPECT_EQ(w.server.stop().exit_code, 0);
}

TEST_F(Get_Commands, LocalEditsSurviveAsConflictsAndUntrackedFilesStay) {
    build_world();
    // Changelist 3 deletes b.txt.
    Kiv_Changelist *third = commit_cl(world.project, world.main, {}, {{3, Kiv_Asset_Change_Type::DEL}});
    ASSERT_NE(third, nullptr);
    // The asset database follows the new head before the server starts, as in build_world.
    ASSERT_TRUE(kiv_asset_db_update_from_cl(&world.main->asset_db, *third));
    world.main->asset_db.built_from_head_cl_id = 3;
    ASSERT_TRUE(kiv_asset_db_save(&world.main->asset_db, kiv_project_get_branch_path_talloc(world.project, 1)));
    start();
    ASSERT_EQ(kiv({"get", "-cl", "2"}).result.exit_code, 0);
    // Bob edits b.txt and keeps a file of his own; big.bin he leaves alone.
    ASSERT_TRUE(write_entire_file(ws + "art/b.txt", "bob's own words"));
    ASSERT_TRUE(write_entire_file(ws + "art/mine.txt", "untracked"));
    // Changelist 1 has another b.txt than changelist 2, so the get wants to replace a file that
    // Bob has edited. It records a conflict and still ends with 0, while the untouched big.bin is
    // deleted as usual.
    Kiv_Run older = kiv({"get", "-cl", "1"});
    ASSERT_EQ(older.result.exit_code, 0) << older.out;
    EXPECT_EQ(at("art/b.txt"), "bob's own words");
    EXPECT_EQ(at("art/mine.txt"), "untracked");
    EXPECT_FALSE(exists("big.bin"));
    EXPECT_TRUE(at("level.map") == text_of(first(4)));
    Kiv_Conflict_Db conflicts;
    kiv_conflict_db_load(&conflicts, ws + ".kiv/1/1/");
    // Checked before begin() is read, which an empty map would not allow.
    ASSERT_EQ(conflicts.conflicts.size(), 1u);
    const Kiv_Conflict &b = conflicts.conflicts.begin()->second;
    EXPECT_EQ(b.asset_id, 3u);
    EXPECT_EQ(b.state, Kiv_Conflict_State::NEEDS_RESOLVING);
    // Changelist 1 still contains b.txt, so the other side changed the file and did not delete it.
    EXPECT_FALSE(b.remote_deleted);

    // A file changed here that the server deleted stays; so does the one
    // with the earlier conflict, written over by nothing.
    ASSERT_TRUE(write_entire_file(ws + "level.map", "bob's level"));
    Kiv_Run second = kiv({"get", "-cl", "2"});
    ASSERT_EQ(second.result.exit_code, 0) << second.out;
    EXPECT_EQ(at("level.map"), "bob's level");
    EXPECT_EQ(at("art/b.txt"), "bob's own words");
    EXPECT_TRUE(at("big.bin") == text_of(big));
    kiv_conflict_db_load(&conflicts, ws + ".kiv/1/1/");
    // The conflict of b.txt is still recorded and level.map adds the second, this time with
    // remote_deleted, as changelist 2 no longer has the file.
    ASSERT_EQ(conflicts.conflicts.size(), 2u);
    EXPECT_TRUE(conflicts.conflicts[4].remote_deleted);

    // A delete of a changed file that already has its conflict keeps it too.
    Kiv_Run latest = kiv({"get-latest"});
    ASSERT_EQ(latest.result.exit_code, 0) << latest.out;
    EXPECT_EQ(at("art/b.txt"), "bob's own words");
    EXPECT_EQ(at("level.map"), "bob's level");
    EXPECT_EQ(at("art/mine.txt"), "untracked");
    EXPECT_NE(file_text(ws + ".kiv/workspace.cfg").find("current_cl_id = 3"), std::string::npos);
    EXPECT_EQ(w.server.stop().exit_code, 0);
}

// A folder of the workspace that is a link to elsewhere is never written
// through: its files fail, the rest arrive.
TEST_F(Get_Commands, NoFileIsWrittenThroughALinkedFolder) {
    build_world();
    start();
    ASSERT_TRUE(make_directory_recursive(root + "outside/"));
    // The name art now leads out of the workspace, so creating art/a.bin the plain way would put
    // it into outside/.
    ASSERT_EQ(symlink((root + "outside").c_str(), (ws + "art").c_str()), 0);
    Kiv_Run r = kiv({"get", "-cl", "1"});
    EXPECT_EQ(r.result.exit_code, 1) << r.out;
    EXPECT_FALSE(file_exists(root + "outside/a.bin"));
    EXPECT_FALSE(file_exists(root + "outside/b.txt"));
    // level.map does not pass through the link and shows that the get carried on after the
    // failures.
    EXPECT_TRUE(at("level.map") == text_of(first(4)));
    EXPECT_EQ(w.server.stop().exit_code, 0);
}

// A true name from the server that climbs out of the workspace: the file is
// not written anywhere and the get fails, staying on its changelist.
TEST_F(Get_Commands, ANameLeavingTheWorkspaceIsRefused) {
    // Seen from the folder art/, the two steps up end beside the workspace, at root +
    // "escaped.txt". Both that place and the workspace itself are checked below.
    build_world("../../escaped.txt");
    start();
    Kiv_Run r = kiv({"get", "-cl", "1"});
    EXPECT_EQ(r.result.exit_code, 1) << r.out;
    // Just the one file counts as an error; a.bin from the same folder is written all the same.
    EXPECT_NE(r.out.find("Get 1 failed with 1 error(s), staying on changelist 0."), std::string::npos) << r.out;
    EXPECT_FALSE(file_exists(root + "escaped.txt"));
    EXPECT_FALSE(file_exists(ws + "escaped.txt"));
    EXPECT_TRUE(at("art/a.bin") == text_of(first(2)));
    EXPECT_NE(file_text(ws + ".kiv/workspace.cfg").find("current_cl_id = 0"), std::string::npos);
    EXPECT_EQ(w.server.stop().exit_code, 0);
}

// Forwards a connection both ways and cuts it once the server has sent more
// than a given number of bytes.
struct Cutting_Relay {
    Platform_Socket listener, to_client, to_server;
    std::string port;
    // Bytes passed from the server to the client in the current run; the other direction is not
    // counted.
    s64 down = 0;
    ~Cutting_Relay() {
        close();
        socket_close(&listener);
    }
    // Can run on sockets that are closed already: after a cut, run calls it again at its end, and
    // the destructor once more. The listener stays open, so one relay serves several runs.
    void close() {
        socket_close(&to_client);
        socket_close(&to_server);
    }
    bool listen() {
        // Port "0" lets the system choose a free port; the real number is asked for afterwards and
        // goes into the workspace's config.
        if (socket_listen(&listener, "127.0.0.1", "0") != Socket_Error::NONE) return false;
        port = std::to_string(socket_local_port(listener));
        return true;
    }
    // Runs the process until it ends, relaying its connection to the server.
    Kiv_Run run(Process p, const std::string &server_port, s64 cut_after) {
        Kiv_Run r;
        // joined means that both sides are connected. cut stays set until the run ends, so a
        // client that tries to connect again is not accepted and has to give up.
        bool joined = false, cut = false;
        down = 0;
        Array<u8> buffer(65536);
        // A limit of 60 seconds, so a client that hangs fails the test instead of blocking it.
        u64 until = monotonic_nanoseconds() + 60000000000ull;
        while (process_poll(&p).type == Process_Result_Type::STILL_RUNNING && monotonic_nanoseconds() < until) {
            // Emptied on each pass; a child whose output pipe is full would stop and wait.
            process_read_available(&p, &r.out, &r.err);
            Socket_Address peer;
            if (!joined && !cut && socket_accept(listener, &to_client, &peer) == Socket_Error::NONE) {
                // If the server cannot be reached, joined stays false and the next pass tries to
                // accept again.
                joined = socket_connect(&to_server, "127.0.0.1", server_port, 2000) == Socket_Error::NONE;
            }
            if (!joined) continue;
            Socket_Error e;
            // A result of zero or less means there is nothing to forward in this pass, whatever
            // the reason; the loop then looks at the other direction.
            s64 got = socket_recv(to_client, buffer.data(), (s64)buffer.size(), &e);
            if (got > 0) send_all(to_server, buffer.data(), got);
            got = socket_recv(to_server, buffer.data(), (s64)buffer.size(), &e);
            if (got > 0) {
                send_all(to_client, buffer.data(), got);
                down += got;
            }
            // Tested after forwarding, so the client may get up to one buffer more than cut_after:
            // with 800000 at most 865536 bytes, well below the 3000000 of big.bin.
            if (down > cut_after) {
                close();
                joined = false;
                cut = true;
            }
        }
        // Reached with a running process only when the time limit has passed; the kill keeps the
        // wait below from lasting forever.
        if (process_poll(&p).type == Process_Result_Type::STILL_RUNNING) process_kill(&p, true);
        r.result = process_wait(&p, &r.out, &r.err);
        close();
        return r;
    }
    static void send_all(Platform_Socket s, const u8 *data, s64 count) {
        // A send may take part of the data: if 40000 of 65536 bytes go out, the loop continues
        // with the remaining 25536. A full socket is tried again at once, and any other error
        // drops the rest, which the reader then sees as a broken stream.
        while (count > 0) {
            Socket_Error e;
            s64 sent = socket_send(s, data, count, &e);
            if (sent < 0 && e != Socket_Error::WOULD_BLOCK) return;
            if (sent > 0) data += sent, count -= sent;
        }
    }
};

TEST_F(Get_Commands, AGetCutOffEndsWithExitOneAndTheNextOneCompletesIt) {
    build_world();
    start();
    Cutting_Relay relay;
    // Listening comes first, since the port to write into the config is known only after it.
    ASSERT_TRUE(relay.listen());
    // The workspace talks to the relay from here on.
    std::string cfg = file_text(ws + ".kiv/workspace.cfg");
    size_t place = cfg.find(w.server.port);
    ASSERT_NE(place, std::string::npos) << cfg;
    cfg.replace(place, w.server.port.size(), relay.port);
    ASSERT_TRUE(write_entire_file(ws + ".kiv/workspace.cfg", cfg, 0600));
    const std::string_view args[] = {"get-latest"};
    Kiv_Run cut =
        relay.run(kiv_start(Kiv_Run_Options{app_data, ws, root + "password", {}}, args), w.server.port, 800000);
    EXPECT_EQ(cut.result.exit_code, 1) << cut.out << cut.err;
    EXPECT_NE(cut.out.find("Get stopped, the connection to the server was lost."), std::string::npos) << cut.out;
    // Pages read after the cut answer requests given up with the connection.
    EXPECT_EQ(cut.out.find("couldn't find request"), std::string::npos) << cut.out;
    // Nothing half written, no leftovers beside the files.
    for (const std::string &name : listing()) {
        EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
        if (name == "big.bin") {
            EXPECT_TRUE(at(name) == text_of(big));
        }
    }
    // The changelist number may only move once the whole get has succeeded; the next run relies on
    // it to know that work is left.
    EXPECT_NE(file_text(ws + ".kiv/workspace.cfg").find("current_cl_id = 0"), std::string::npos);

    // The same relay again, with a limit of 1099511627776 bytes that this transfer does not come
    // near, so nothing is cut.
    Kiv_Run again =
        relay.run(kiv_start(Kiv_Run_Options{app_data, ws, root + "password", {}}, args), w.server.port, 1ll << 40);
    ASSERT_EQ(again.result.exit_code, 0) << again.out << again.err;
    EXPECT_EQ(listing(), (Array<std::string>{"art/a.bin", "art/b.txt", "big.bin", "notes.txt"}));
    EXPECT_TRUE(at("art/a.bin") == text_of(first(2)));
    EXPECT_TRUE(at("art/b.txt") == text_of(b2));
    EXPECT_TRUE(at("big.bin") == text_of(big));
    EXPECT_NE(file_text(ws + ".kiv/workspace.cfg").find("current_cl_id = 2"), std::string::npos);
    EXPECT_EQ(w.server.stop().exit_code, 0);
}

}  // namespace
