#pragma once
// Two workspaces, anna's and ben's, logged in to one `kiv server` on
// 127.0.0.1 whose admin session (ada) reads back what the server stores.
#include <cstring>
#include <iostream>

#include "src/server/server_world.h"

#include "Kiv_Test_Server.h"
#include "Kiv_Test_Ws.h"
#include "client_fixture.h"

struct Two_Workspaces : ::testing::Test {
    Test_Server server;
    Session ada;
    Ws a, b;
    Log_Capture log;

    void SetUp() override {
        // One test folder: making another would empty this one.
        const std::string folder = make_test_folder();
        ASSERT_TRUE(use_test_app_data(folder, Kiv_App_Mode::GUI));  // errors do not end a run
        ASSERT_TRUE(make_directory_recursive(folder + "server/"));
        server.folder = make_server_folder(folder + "server/");
        ASSERT_TRUE(server.start()) << server.out;
        ASSERT_TRUE(world_login(&ada, server.port, "ada@example.com", 11, {1, 1, 0}));
        for (const char *email : {"anna@example.com", "ben@example.com"}) {
            Kiv_Command_Request add = world_request(Kiv_Command_Type::USER_ADD);
            add.data.user_add.user_data = {0, Kiv_User_Role::NORMAL, email, std::string(email, strchr(email, '@')), 0};
            ASSERT_EQ(ada.send(add).error, Kiv_Command_Error::NONE);
        }
        ASSERT_TRUE(a.open(folder + "a/", server.port, "anna@example.com")) << log.all();
        ASSERT_TRUE(b.open(folder + "b/", server.port, "ben@example.com")) << log.all();
    }
    void TearDown() override {
        if (HasFailure()) {
            server.stop();
            std::string &out = server.out;
            std::cout << "server:\n" << out.substr(out.size() > 6000 ? out.size() - 6000 : 0) << server.err;
        }
        app->mode = Kiv_App_Mode::CLI;
        kiv_app_forget_logins(app);
    }
};
