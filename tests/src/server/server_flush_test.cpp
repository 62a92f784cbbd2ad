// The server's saves are flushed by a thread of their own: an answer that
// follows a save leaves only once the save is on the disk, and a flush that
// fails closes the connection without the answer, the save being written
// again once the disk takes it.
#include <gtest/gtest.h>

#include "Kiv_Test_Server.h"

#ifdef KIV_TEST_COMMANDS
namespace {

constexpr u64 MACHINE = 0x77;
const Kiv_Auth_Hash PASSWORD = {5, 6, 7, 8};

Kiv_Command_Request user_add(std::string_view email) {
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::USER_ADD;
    std::string e(email);
    r.data.user_add.user_data = {0, Kiv_User_Role::NORMAL, e, e.substr(0, e.find('@')), 0};
    return r;
}

// Pushes the request; true when its answer came within the time.
bool push(Test_Client *client, Kiv_Command_Request request) {
    request.id = client->next_id++;
    return kiv_connection_push_request(client->c, &request);
}
bool answer_within(Test_Client *client, f64 seconds, Kiv_Command_Response *response) {
    u64 until = monotonic_nanoseconds() + (u64)(seconds * 1e9);
    while (monotonic_nanoseconds() < until && client->c->state != Kiv_Connection_State::DISCONNECTED) {
        kiv_connection_update(client->c);
        Kiv_Network_Message m;
        if (kiv_network_message_deserialize(client->c, &m) != Kiv_Network_Message_Result::MESSAGE) continue;
        if (m.type != Kiv_Network_Message_Type::RESPONSE) continue;
        kiv_connection_pop_all_requests(client->c);
        *response = std::move(m.response);
        return true;
    }
    return false;
}

// The server with flushes held back (or failing) while the marker exists,
// and its first user logged in as the administrator.
struct Flush_World {
    Test_Server server;
    std::string marker;
    Test_Client admin;

    void start(std::string_view variable) {
        server.folder = make_server_folder();
        marker = server.folder + "flush_marker";
        server.environment.push_back(std::string(variable) + "=" + marker);
        ASSERT_TRUE(server.start()) << server.out << server.err;
        ASSERT_TRUE(admin.connect("127.0.0.1", server.port));
        ASSERT_EQ(test_login(&admin, "admin@example.com", MACHINE, PASSWORD), Kiv_Command_Error::NONE);
    }
    std::string users_on_disk() { return read_text_file(server.folder + "user.db"); }
};

TEST(Server_Flush, AnAnswerLeavesOnlyOnceItsSaveIsOnTheDisk) {
    Flush_World w;
    ASSERT_NO_FATAL_FAILURE(w.start("KIV_TEST_HELD_FLUSHES"));
    ASSERT_TRUE(write_entire_file(w.marker, ""));
    ASSERT_TRUE(push(&w.admin, user_add("held@example.com")));
    Kiv_Command_Response response;
    EXPECT_FALSE(answer_within(&w.admin, 0.5, &response)) << "answered before its save was flushed";
    EXPECT_EQ(w.users_on_disk().find("held@example.com"), std::string::npos);
    // The tick goes on meanwhile: a new peer gets through its handshake.
    Test_Client other;
    EXPECT_TRUE(other.connect("127.0.0.1", w.server.port));

    ASSERT_TRUE(delete_file(w.marker));
    ASSERT_TRUE(answer_within(&w.admin, 10, &response));
    EXPECT_EQ(response.error, Kiv_Command_Error::NONE);
    EXPECT_NE(w.users_on_disk().find("held@example.com"), std::string::npos);
    EXPECT_EQ(w.server.stop().exit_code, 0);
}

TEST(Server_Flush, AFailedFlushClosesTheConnectionUnansweredAndTheSaveIsWrittenLater) {
    Flush_World w;
    ASSERT_NO_FATAL_FAILURE(w.start("KIV_TEST_FAILING_FLUSHES"));
    ASSERT_TRUE(write_entire_file(w.marker, ""));
    ASSERT_TRUE(push(&w.admin, user_add("lost@example.com")));
    Kiv_Command_Response response;
    EXPECT_FALSE(answer_within(&w.admin, 10, &response)) << "answered though its save failed";
    EXPECT_EQ(w.admin.c->state, Kiv_Connection_State::DISCONNECTED);
    EXPECT_EQ(w.users_on_disk().find("lost@example.com"), std::string::npos);

    // Once the disk takes it again, the disk catches up with what the server holds.
    ASSERT_TRUE(delete_file(w.marker));
    EXPECT_TRUE(wait_until([&] { return w.users_on_disk().find("lost@example.com") != std::string::npos; }));
    EXPECT_EQ(w.server.stop().exit_code, 0);
    process_read_available(&w.server.process, &w.server.out, &w.server.err);
    std::string log = read_text_file(w.server.folder + "logs/log.txt");
    EXPECT_NE(log.find("Failed to flush " + w.server.folder + "user.db"), std::string::npos) << log;
    EXPECT_NE(log.find("waits for a save that failed"), std::string::npos) << log;
}

}  // namespace
#endif
