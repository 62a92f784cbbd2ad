#include "protocol/Kiv_Command_Print.h"

#include "protocol/Kiv_Struct_Printer.h"

std::string_view kiv_command_request_tprint(const Kiv_Command_Request &request) {
    // The record printer leaves the token's hash out, as every credential.
    return tprint("id: %; type: %; auth_token: %; content: %", request.id, request.type,
                  kiv_struct_tprint(request.auth_token), kiv_union_content_tprint(request));
}

std::string_view kiv_command_response_tprint(const Kiv_Command_Response &response) {
    return tprint("request_id: %; type: %; error: %; content: %", response.request_id, response.type, response.error,
                  kiv_union_content_tprint(response));
}

std::string_view kiv_notification_tprint(const Kiv_Notification &notification) {
    return tprint("type: %; content: %", notification.type, kiv_union_content_tprint(notification));
}

std::string_view kiv_network_message_tprint(const Kiv_Network_Message &message) {
    switch (message.type) {
        case Kiv_Network_Message_Type::REQUEST:
            return tprint("{type: %; request: %}", message.type, kiv_command_request_tprint(message.request));
        case Kiv_Network_Message_Type::RESPONSE:
            return tprint("{type: %; response: %}", message.type, kiv_command_response_tprint(message.response));
        case Kiv_Network_Message_Type::NOTIFICATION:
            return tprint("{type: %; notification: %}", message.type, kiv_notification_tprint(message.notification));
        case Kiv_Network_Message_Type::INVALID: break;
    }
    return tprint("{type: %}", message.type);
}
