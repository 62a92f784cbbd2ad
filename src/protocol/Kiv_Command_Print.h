#pragma once
// Log lines of whole messages: the envelope's fields, then the text of the
// record its type selects ("content"), empty for a type that names none.
#include "protocol/Kiv_Command.h"

// "id: 4; type: LOGIN; content: { machine_id: 7; ... }"; the auth token is not written.
std::string_view kiv_command_request_tprint(const Kiv_Command_Request &request);
// "request_id: 4; type: LOGIN; error: NONE; content: { time_expires: {0, 0}; }"
std::string_view kiv_command_response_tprint(const Kiv_Command_Response &response);
// "type: HEARTBEAT; content: { is_debugging: false; }"
std::string_view kiv_notification_tprint(const Kiv_Notification &notification);
