#pragma once
// A server of one connection in the test's own process, made of the
// program's connection code: it answers each request with what the test's
// answer procedure gives, and keeps the notifications it receives.
#include <functional>

#include "net/Kiv_Network.h"
#include "protocol/Kiv_Connection.h"

#include "Tls_Test_Files.h"
#include "test_support.h"

struct Scripted_Server {
    Kiv_Socket listener;
    Kiv_Connection *c = nullptr;
    std::string port;
    Array<Kiv_Command_Type> seen;  // the requests answered, in order
    Array<Kiv_Notification_Type> notifications;
    std::function<Kiv_Command_Response(const Kiv_Command_Request &)> answer;

    bool listen() {
        const Test_Tls_Files &tls = test_tls_files();
        if (!kiv_network_init("kiv_test_server", tls.key_path, tls.certificate_path)) return false;
        if (kiv_network_listen_at(&listener, "127.0.0.1", "0") != 0) return false;
        port = std::to_string(socket_local_port(listener.handle));
        return true;
    }
    ~Scripted_Server() {
        kiv_connection_destroy(c);
        kiv_network_close(&listener);
    }
    // One step: take the client, drive the connection, answer what arrived.
    void step() {
        if (!c) {
            Kiv_Socket accepted;
            if (kiv_network_accept(&listener, false, &accepted) != Kiv_Accept_Result::ACCEPTED) return;
            c = kiv_connection_create();
            ASSERT_TRUE(kiv_connection_open_accepted(c, &accepted));
        }
        kiv_connection_update(c);
        Kiv_Network_Message m;
        if (kiv_network_message_deserialize(c, &m) != Kiv_Network_Message_Result::MESSAGE) return;
        if (m.type == Kiv_Network_Message_Type::NOTIFICATION) {
            notifications.push_back(m.notification.type);
            kiv_notification_reset(&m.notification);
            return;
        }
        if (m.type != Kiv_Network_Message_Type::REQUEST) return;
        Kiv_Command_Response r = answer(m.request);
        if (answer) seen.push_back(m.request.type);
        if (m.request.type == Kiv_Command_Type::LOGIN && r.error == Kiv_Command_Error::NONE)
            c->state = Kiv_Connection_State::AUTHENTICATED;
        ASSERT_TRUE(kiv_connection_has_room(c));
        kiv_connection_push_response(c, &r);
        kiv_command_reset(&m.request);
    }
};
