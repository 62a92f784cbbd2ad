// The lock commands run as the built kiv in several users' workspaces against
// a kiv server on loopback: locks taken, queued behind their owner, given,
// forced by a manager and refused to everyone below, released, and listed.
// Also the refusals of lock, unlock, lock-list and revert's options.
#include <gtest/gtest.h>

#include "repo/Kiv_Asset_Path.h"
#include "src/server/server_world.h"

#include "Kiv_Test_Server.h"
#include "kiv_run.h"
#include "test_support.h"

namespace {

const char *const PASSWORD_TWICE = "password123\npassword123\n";

// The world's project "Game" at changelist 1 (art/a.bin, art/b.txt,
// level.map, notes.txt); every user has a workspace on its branch main.
struct Lock_Commands : ::testing::Test {
    World world;
    World_Server w;
    std::string root;
    std::string app_data;

    void SetUp() override {
        for (Kiv_Asset_Path path :
             {Kiv_Asset_Path{1, 0, "art/"}, Kiv_Asset_Path{2, 1, "a.bin"}, Kiv_Asset_Path{3, 1, "b.txt"},
              Kiv_Asset_Path{4, 0, "level.map"}, Kiv_Asset_Path{5, 0, "notes.txt"}})
            ASSERT_TRUE(kiv_project_set_asset_path(world.project, std::move(path)));
        ASSERT_TRUE(w.start(world, {})) << w.server.out;
        const std::pair<const char *, Kiv_User_Role> users[] = {{"bob", Kiv_User_Role::NORMAL},
                                                                {"carl", Kiv_User_Role::NORMAL},
                                                                {"robo", Kiv_User_Role::BOT},
                                                                {"mia", Kiv_User_Role::MANAGER}};
        for (auto [name, role] : users) {
            Kiv_Command_Request add = world_request(Kiv_Command_Type::USER_ADD);
            add.data.user_add.user_data = {0, role, std::string(name) + "@example.com", name, 0};
            ASSERT_EQ(w.admin.send(std::move(add)).error, Kiv_Command_Error::NONE);
        }
        root =
            make_test_folder(std::string("locks_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        app_data = root + "app/";
        ASSERT_TRUE(make_directory_recursive(app_data));
        ASSERT_TRUE(write_entire_file(root + "password", PASSWORD_TWICE));
        for (auto [name, role] : users) {
            std::string ws = root + name + "/";
            ASSERT_TRUE(make_directory_recursive(ws));
            Kiv_Run r =
                run_kiv(Kiv_Run_Options{app_data, ws, root + "password", {}},
                        {"init", "-email", std::string(name) + "@example.com", "-host", "127.0.0.1:" + w.server.port});
            ASSERT_EQ(r.result.exit_code, 0) << r.out;
            std::string cfg = file_text(ws + ".kiv/workspace.cfg");
            const std::string from = " project_id = 0\n branch_id = 0\n";
            size_t at = cfg.find(from);
            ASSERT_NE(at, std::string::npos) << cfg;
            cfg.replace(at, from.size(), " project_id = 1\n branch_id = 1\n");
            ASSERT_TRUE(write_entire_file(ws + ".kiv/workspace.cfg", cfg, 0600));
        }
    }
    Kiv_Run kiv(const char *user, std::initializer_list<std::string_view> args) {
        return run_kiv(Kiv_Run_Options{app_data, root + user + "/", "", {}}, args);
    }
    // The lines a run printed between connecting and disconnecting, without
    // the syncs every run does.
    static std::string own_lines(const std::string &out) {
        std::string kept;
        size_t at = 0;
        while (at < out.size()) {
            size_t end = out.find('\n', at);
            if (end == std::string::npos) end = out.size();
            std::string_view line(out.data() + at, end - at);
            at = end + 1;
            if (line.starts_with("Connecting ") || line == "Connected" || line == "Disconnected" ||
                line.starts_with("Finished syncing") || line.starts_with("Latest changelist") ||
                line.starts_with("Reconciled Changes"))
                continue;
            kept += std::string(line) + "\n";
        }
        return kept;
    }
};

TEST_F(Lock_Commands, LocksPassBetweenUsersAsTheirRolesAllow) {
    struct Step {
        const char *user;
        std::initializer_list<std::string_view> args;
        s32 exit_code;
        const char *line;  // a line the run prints
    };
    const Step steps[] = {
        {"bob", {"lock", "level.map"}, 0, "level.map locked by bob"},
        // Queued behind bob.
        {"carl", {"lock", "LEVEL.MAP"}, 0, "level.map locked by bob [carl]"},
        // Neither the owner nor waiting for it: the lock stays bob's and the run fails.
        {"robo", {"unlock", "level.map"}, 1, "Cannot unlock level.map, it is locked by bob"},
        {"mia", {"lock-list"}, 0, "  level.map (bob)"},
        // Forcing needs a manager: a bot's role does not pass.
        {"robo",
         {"lock", "-force", "true", "level.map"},
         1,
         "Cannot force take / give locks, you need to be at least Manager"},
        {"carl",
         {"lock", "-force", "true", "level.map"},
         1,
         "Cannot force take / give locks, you need to be at least Manager"},
        {"carl",
         {"unlock", "-force", "true", "level.map"},
         1,
         "Cannot force unlock files, you need to be at least Manager"},
        {"robo", {"unlock", "-force", "true"}, 1, "Cannot force unlock files, you need to be at least Manager"},
        // A manager takes it from bob and gives it to carl.
        {"mia", {"lock", "-force", "true", "-give", "carl", "level.map"}, 0, "level.map locked by carl"},
        // Handing a lock over with -give is a manager's act as well.
        {"carl",
         {"lock", "-give", "bob@example.com", "level.map"},
         1,
         "[FAIL] LOCK_ASSETS: INSUFICIENT_PERMISSIONS_MANAGER"},
        // A manager hands her own lock to bob.
        {"mia", {"lock", "notes.txt"}, 0, "notes.txt locked by mia"},
        {"mia", {"lock", "-give", "bob", "notes.txt"}, 0, "notes.txt locked by bob"},
        {"bob", {"lock", "art/b.txt", "notes.txt"}, 0, "art/b.txt locked by bob"},
        {"bob", {"unlock", "notes.txt"}, 0, "notes.txt not locked"},
        // Force on a lock nobody holds takes it as without force, for her or for the one named.
        {"mia", {"lock", "-force", "true", "art/a.bin"}, 0, "art/a.bin locked by mia"},
        {"mia", {"lock", "-force", "true", "-give", "carl", "notes.txt"}, 0, "notes.txt locked by carl"},
        {"mia", {"lock-list"}, 0, "  art/a.bin (mia)"},
        // Paths that name nothing are skipped and fail the run.
        {"bob", {"lock", "art/", "nothing.txt"}, 1, "Cannot lock folders, ignoring 'art/'"},
        {"bob", {"lock", "-give", "nobody", "level.map"}, 1, "Cannot lock files: user 'nobody' does not exist"},
        // A manager removes every lock of the branch.
        {"mia", {"unlock", "-force", "true"}, 0, ""},
        {"carl", {"lock-list"}, 0, "There are no locks"},
    };
    for (const Step &s : steps) {
        Kiv_Run r = kiv(s.user, s.args);
        std::string what = std::string(s.user) + " " + std::string(*s.args.begin());
        EXPECT_EQ(r.result.exit_code, s.exit_code) << what << "\n" << r.out;
        if (*s.line) {
            EXPECT_NE(r.out.find(std::string(s.line) + "\n"), std::string::npos) << what << "\n" << r.out;
        }
    }
}

// The locks come in the order of the branch's table, which is not fixed.
std::string sorted_lines(const std::string &text) {
    Array<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string &line : lines) out += line + "\n";
    return out;
}

TEST_F(Lock_Commands, TheLockListShowsEveryLockOrOneUsersLocks) {
    ASSERT_EQ(kiv("bob", {"lock", "level.map", "art/b.txt"}).result.exit_code, 0);
    ASSERT_EQ(kiv("carl", {"lock", "notes.txt", "level.map"}).result.exit_code, 0);
    struct Case {
        std::initializer_list<std::string_view> args;
        std::string out;
    };
    const Case cases[] = {
        {{"lock-list"}, "There are 3 locks:\n  art/b.txt (bob)\n  level.map (bob)\n  notes.txt (carl)\n"},
        {{"lock-list", "-user", "carl@example.com"},
         "There are a total of 3 locks, filtering for user carl:\n  notes.txt (carl)\n"},
        {{"lock-list", "-user", "nobody"},
         "No user with username / email nobody, ignoring and listing locks belonging to all users\n"
         "There are 3 locks:\n  art/b.txt (bob)\n  level.map (bob)\n  notes.txt (carl)\n"},
    };
    for (const Case &k : cases) {
        Kiv_Run r = kiv("mia", k.args);
        EXPECT_EQ(r.result.exit_code, 0) << r.out;
        EXPECT_EQ(sorted_lines(own_lines(r.out)), sorted_lines(k.out)) << r.out;
    }
    ASSERT_EQ(kiv("mia", {"unlock", "-force", "true"}).result.exit_code, 0);
    Kiv_Run r = kiv("bob", {"lock-list"});
    EXPECT_EQ(own_lines(r.out), "There are no locks\n");
}

}  // namespace

namespace {

const char LOCK_USAGE[] =
    "\tkiv lock -give <user id / email / username (optional)> -force <bool (default false, optional)> <file paths>\n"
    "\n"
    "If nobody owns the lock, you'll get lock ownership. If somebody else has ownership you'll get added to the lock "
    "queue.\n"
    "To forcefully take / give from its current owner you'll need to use the -force true (requires Manager or Admin "
    "permission).\n";
const char UNLOCK_USAGE[] =
    "\tkiv unlock -force <bool (default false)> <file paths>\n"
    "\n"
    "To remove locks from other users you'll need to pass -force true (requires Manager or Admin permission). If "
    "-force true is passed without any file paths, all locks will be removed.\n";
const char REVERT_USAGE[] =
    "  kiv revert -ws_cl <workspace changelist id> -keep_locks <bool (default false)>\n"
    "\n"
    "If you want to revert all the workspace changelists, you can use:\n"
    "  kiv revert -ws_cl all\n";

TEST_F(Lock_Commands, EachCommandRefusesWhatItCannotDo) {
    struct Case {
        std::initializer_list<std::string_view> args;
        s32 exit_code;
        std::string out;  // all of it, or with "..." at its end the beginning
    };
    const Case cases[] = {
        {{"lock"}, 1, "Error: No file paths provided.\n" + std::string(LOCK_USAGE)},
        {{"unlock"}, 1, "Error: No file paths provided.\n" + std::string(UNLOCK_USAGE)},
        {{"revert"}, 1, "Error: No workspace changelist id passed.\n" + std::string(REVERT_USAGE)},
        {{"revert", "-ws_cl"}, 1, "Error: No workspace changelist id passed.\n..."},
        {{"revert", "-ws_cl", "", "-keep_locks", "true"}, 1, "Error: No workspace changelist id passed.\n..."},
        {{"revert", "-ws_cl", "1x"},
         1,
         "Error: Invalid changes id, it needs to be a integer >= 1.\n" + std::string(REVERT_USAGE)},
        {{"revert", "-ws_cl", "-1"}, 1, "Error: Invalid changes id, it needs to be a integer >= 1.\n..."},
        // Only the word reverts everything.
        {{"revert", "-ws_cl", "-5"}, 1, "Error: Invalid changes id, it needs to be a integer >= 1.\n..."},
        // Nothing reverted: the run fails, as a commit of that id does.
        {{"revert", "-ws_cl", "7"}, 1, "Workspace changelist with id 7 doesn't exist, ignoring revert\n"},
        {{"revert", "-ws_cl", "ALL"}, 0, "Reverting local changes: Nothing to revert.\n"},
        // Nothing to release: nothing queued, nothing printed.
        {{"unlock", "-force", "false"}, 0, ""},
        // A trailing option without its value is a path.
        {{"lock", "-force"},
         1,
         "Cannot lock '-force', doesn't have an asset id assigned to it (i.e. has not been shelved / committed yet) "
         "and doesn't seem to exist, are you sure the path is correct? Ignoring\n"},
        {{"lock", "-force", "true"}, 1, "Cannot force take / give locks, you need to be at least Manager\n"},
        {{"lock-list", "-user", "bob"}, 0, "There are no locks\n"},
    };
    for (const Case &k : cases) {
        Kiv_Run r = kiv("bob", k.args);
        std::string what;
        for (std::string_view a : k.args) what += std::string(a) + " ";
        EXPECT_EQ(r.result.exit_code, k.exit_code) << what << "\n" << r.out;
        std::string out = r.out.starts_with("Error:") ? r.out : own_lines(r.out);
        if (k.out.ends_with("..."))
            EXPECT_TRUE(out.starts_with(k.out.substr(0, k.out.size() - 3))) << what << "\n" << r.out;
        else
            EXPECT_EQ(out, k.out) << what;
    }

    // A workspace whose server is gone: the commands that connect say so.
    w.server.stop();
    for (std::initializer_list<std::string_view> args : {std::initializer_list<std::string_view>{"lock", "level.map"},
                                                         {"unlock", "level.map"},
                                                         {"lock-list"},
                                                         {"revert", "-ws_cl", "all"}}) {
        Kiv_Run r = kiv("bob", args);
        EXPECT_EQ(r.result.exit_code, 1) << *args.begin() << "\n" << r.out;
        EXPECT_NE(r.out.find("Error: Couldn't connect to server\n"), std::string::npos) << *args.begin() << "\n"
                                                                                        << r.out;
    }
}

}  // namespace
