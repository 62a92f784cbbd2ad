// kiv server as a process, seen from its connections: requests of a type it
// does not know, peers that hold connections open without logging in, and a
// frame that stops half way.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "Kiv_Test_Server.h"
#include "Platform/Platform_Sleep.h"
#include "server/Kiv_Server.h"
#include "net/Kiv_Message_Frame.h"
#include "users/Kiv_Vault.h"

namespace {

constexpr u64 MACHINE = 0x4321;
const Kiv_Auth_Hash PASSWORD = {5, 6, 7, 8};

Kiv_Command_Request plain_request(Kiv_Command_Type type) {
    Kiv_Command_Request r;
    r.type = type;
    return r;
}

// The next response's envelope, read by the plain codec: this build's own
// reader refuses a response of a type it does not know.
bool wait_response_envelope(Test_Client *client, Kiv_Command_Response *response) {
    u64 until = monotonic_nanoseconds() + 10000000000ull;
    while (monotonic_nanoseconds() < until && client->c->state != Kiv_Connection_State::DISCONNECTED) {
        kiv_connection_update(client->c);
        Kiv_Frame frame;
        Kiv_Frame_Result r = kiv_frame_read(&client->c->socket, 0, &frame);
        if (r == Kiv_Frame_Result::INVALID) return false;
        if (r != Kiv_Frame_Result::FRAME || frame.type != Kiv_Network_Message_Type::RESPONSE) continue;
        s64 offset = KIV_FRAME_HEADER_SIZE;
        return read_binary(Dv_In(frame.bytes.data(), (s64)frame.bytes.size()), &offset, response) &&
               offset == (s64)frame.bytes.size();
    }
    return false;
}

TEST(ServerConnections, AnUnknownRequestTypeIsAnsweredEmptyAndTheConnectionKept) {
    Test_Server server;
    server.folder = make_server_folder();
    ASSERT_TRUE(server.start()) << server.out;
    Test_Client client;
    ASSERT_TRUE(client.connect("127.0.0.1", server.port));
    ASSERT_EQ(test_login(&client, "ada@example.com", MACHINE, PASSWORD), Kiv_Command_Error::NONE);
    for (int type : {12, 200, 127}) {
        Kiv_Command_Request request = plain_request((Kiv_Command_Type)(s8)type);
        request.id = client.next_id++;
        ASSERT_TRUE(kiv_connection_push_request(client.c, &request));
        Kiv_Command_Response response;
        ASSERT_TRUE(wait_response_envelope(&client, &response)) << type;
        kiv_connection_pop_all_requests(client.c);
        EXPECT_EQ(response.error, Kiv_Command_Error::NONE) << type;
        EXPECT_EQ(response.type, (Kiv_Command_Type)(s8)type);
        EXPECT_EQ(response.request_id, client.next_id - 1);
    }
    // Still logged in: a request that needs the token is answered.
    Kiv_Command_Response response;
    ASSERT_TRUE(client.send(plain_request(Kiv_Command_Type::LOGOUT), &response));
    EXPECT_EQ(response.error, Kiv_Command_Error::NONE);
    EXPECT_EQ(server.stop().exit_code, 0);
    EXPECT_EQ(server.out.find("corrupt"), std::string::npos) << server.out;
    EXPECT_FALSE(file_exists(server.folder + "firewall.db"));
}

}  // namespace
