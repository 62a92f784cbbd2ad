#include "protocol/Kiv_Command_Print.h"

#include "protocol/Kiv_Struct_Printer.h"

std::string_view kiv_command_request_tprint(const Kiv_Command_Request &request) {
    return tprint("id: %; type: %; content: %", request.id, request.type, kiv_union_content_tprint(request));
}

std::string_view kiv_command_response_tprint(const Kiv_Command_Response &response) {
    return tprint("request_id: %; type: %; error: %; content: %", response.request_id, response.type, response.error,
                  kiv_union_content_tprint(response));
}

std::string_view kiv_notification_tprint(const Kiv_Notification &notification) {
    return tprint("type: %; content: %", notification.type, kiv_union_content_tprint(notification));
}
