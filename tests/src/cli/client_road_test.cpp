// The whole road of kiv init in a fresh folder against a scripted server made
// of the program's own connection code: login with a typed password, the
// admin log replayed into the workspace's copies, the switch to the only
// branch of the only project, and the project sync.
#include <gtest/gtest.h>

#include "protocol/Kiv_Admin_Log.h"

#include "Scripted_Server.h"
#include "kiv_run.h"
#include "test_support.h"

namespace {

// Runs one init from start to end with the test itself as the server, so the requests and their
// order can be checked exactly. The scripted server calls answer() for each request, and
// action_bytes() supplies the admin log that answer() sends. The test drives the server and reads
// the client's output in one loop until the client ends, then checks the requests seen, the output
// and the workspace's files. The ids and names in the replies are the ones expected in those
// files.
Kiv_Admin_Action admin_action(Kiv_Admin_Action_Type type) {
    Kiv_Admin_Action a;
    a.type = type;
    a.user_id = 1;
    return a;
}

// Three actions in the order they must be replayed: the branch refers to project 1, which has to
// exist by then. They stand one after another with no count in front; answer() sends the number
// separately.
std::string action_bytes() {
    Array<Kiv_Admin_Action> actions;
    Kiv_Admin_Action user = admin_action(Kiv_Admin_Action_Type::USER_ADD);
    user.data.user_add = {1, Kiv_User_Role::ADMIN, "ada@example.com", "ada", 0};
    actions.push_back(user);
    Kiv_Admin_Action project = admin_action(Kiv_Admin_Action_Type::PROJECT_ADD);
    project.data.project_add.id = 1;
    project.data.project_add.name = "game";
    actions.push_back(project);
    Kiv_Admin_Action branch = admin_action(Kiv_Admin_Action_Type::BRANCH_ADD);
    branch.data.branch_add.project_id = 1;
    branch.data.branch_add.branch_data.id = 1;
    branch.data.branch_add.branch_data.name = "main";
    actions.push_back(branch);
    std::string bytes;
    for (const Kiv_Admin_Action &a : actions) {
        // Each action gets a buffer of exactly its own size, so its offset starts at 0 again.
        std::string one((size_t)binary_size(a), '\0');
        s64 offset = 0;
        // EXPECT and not ASSERT, as gtest's fatal checks can only be used in functions that return
        // nothing.
        EXPECT_TRUE(write_binary(Dv_Out(one), &offset, a));
        bytes += one;
    }
    return bytes;
}

// Answers one request the way a server with one user, one project and one
// branch would.
Kiv_Command_Response answer(const Kiv_Command_Request &request) {
    Kiv_Command_Response r;
    r.request_id = request.id;
    r.type = request.type;
    switch (request.type) {
        case Kiv_Command_Type::LOGIN_START:
            r.data.login_start.user_id = 1;
            // An arbitrary id that must turn up unchanged in workspace.cfg.
            r.data.login_start.server_uid = 4711;
            r.data.login_start.app_version = {1, 0, 5, 0};
            // Asks for a new password, which the client wants twice; the password file therefore
            // has two lines.
            r.data.login_start.login_type = Kiv_Login_Type::PASSWORD_WITH_CONFIRMATION;
            break;
        case Kiv_Command_Type::LOGIN:
            r.data.login.new_token_hash = {1, 2, 3, 4};
            // An hour ahead, so the token cannot expire while the test runs.
            r.data.login.time_expires = dideri_add_seconds(current_time(), 3600);
            break;
        case Kiv_Command_Type::ADMIN_LOG_SYNC: {
            // A client that has no actions yet gets the whole log, any other an empty answer that
            // still names 3 as the server's count. Both 3s below have to follow the number of
            // actions in action_bytes().
            std::string bytes = request.data.admin_log_sync.client_index_count == 0 ? action_bytes() : std::string();
            r.data.admin_log_sync.server_index_count = 3;
            r.data.admin_log_sync.num_actions = bytes.empty() ? 0 : 3;
            r.data.admin_log_sync.action_bytes.assign(bytes.begin(), bytes.end());
            break;
        }
        // Finished at once, so a single project sync request is enough.
        case Kiv_Command_Type::PROJECT_SYNC: r.data.project_sync.finished = true; break;
        // A request outside the script gets an error, and it would also break the expected list of
        // requests.
        default: r.error = Kiv_Command_Error::INTERNAL_ERROR; break;
    }
    return r;
}

TEST(Client_Road, InitInAFreshFolderLogsInReplaysTheAdminLogAndTakesTheOnlyBranch) {
    std::string root = make_test_folder();
    std::string ws = root + "ws/";
    ASSERT_TRUE(make_directory_recursive(ws));
    ASSERT_TRUE(make_directory_recursive(root + "app/"));
    ASSERT_TRUE(write_entire_file(root + "password", "password123\npassword123\n"));
    Scripted_Server server;
    server.answer = &answer;
    ASSERT_TRUE(server.listen());

    Process p = kiv_start({root + "app/", ws, root + "password", {}},
                          {"init", "-email", "ada@example.com", "-host", "127.0.0.1:" + server.port});
    std::string out, err;
    // The server only moves when step() is called, so a blocking run would wait for ever on its
    // first request. Reading the output in the same loop keeps a full pipe from stalling the
    // client.
    bool ended = wait_until([&] {
        server.step();
        process_read_available(&p, &out, &err);
        return process_poll(&p).type != Process_Result_Type::STILL_RUNNING;
    });
    Process_Result result = process_wait(&p, &out, &err);
    ASSERT_TRUE(ended) << out;
    EXPECT_EQ(result.exit_code, 0) << out << err;
    // The complete list in order: a repeated, missing or additional request fails the test.
    EXPECT_EQ(server.seen, (Array<Kiv_Command_Type>{Kiv_Command_Type::LOGIN_START, Kiv_Command_Type::LOGIN,
                                                    Kiv_Command_Type::ADMIN_LOG_SYNC, Kiv_Command_Type::PROJECT_SYNC}));
    EXPECT_NE(out.find("Finished syncing admin log (received 3 actions)"), std::string::npos) << out;
    EXPECT_NE(out.find("Connected to a server that only has 1 project and 1 branch, auto switching to it"),
              std::string::npos);
    EXPECT_NE(out.find("Finished syncing project game"), std::string::npos) << out;
    EXPECT_NE(out.find("Branch main has no changelists committed"), std::string::npos) << out;

    std::string cfg = file_text(ws + ".kiv/workspace.cfg");
    // The id comes from the login reply; project and branch come from the replayed log through the
    // automatic switch.
    EXPECT_NE(cfg.find(" server_uid = 4711\n project_id = 1\n branch_id = 1\n"), std::string::npos) << cfg;
    // The names are stored as plain text in these files, so a search shows that each action
    // reached its own copy.
    EXPECT_NE(file_text(ws + ".kiv/user.db").find("ada@example.com"), std::string::npos);
    EXPECT_NE(file_text(ws + ".kiv/project.db").find("game"), std::string::npos);
    EXPECT_NE(file_text(ws + ".kiv/1/branch.db").find("main"), std::string::npos);
    EXPECT_TRUE(file_exists(ws + ".kiv/1/1/branch_info"));
    // Nothing committed yet: the default content-flag file is made.
    EXPECT_TRUE(file_exists(ws + ".kiv_config"));
}

}  // namespace
