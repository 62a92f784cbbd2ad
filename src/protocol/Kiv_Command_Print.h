#pragma once
// Log lines of whole messages: the envelope's fields, then the text of the
// record its type selects ("content"), empty for a type that names none.
#include "protocol/Kiv_Network_Message.h"

// "id: 4; type: LOGIN; auth_token: { machine_id: 7; time_expires: {8, 0}; }; content: { ... }";
// the token's hash never appears.
std::string_view kiv_command_request_tprint(const Kiv_Command_Request &request);
// "request_id: 4; type: LOGIN; error: NONE; content: { time_expires: {0, 0}; }"
std::string_view kiv_command_response_tprint(const Kiv_Command_Response &response);
// "type: HEARTBEAT; content: { is_debugging: false; }"
std::string_view kiv_notification_tprint(const Kiv_Notification &notification);
// "{type: REQUEST; request: id: 4; ...}", the envelope that type names printed
// as above; "{type: INVALID}" (or the bare number) for a type that names none.
std::string_view kiv_network_message_tprint(const Kiv_Network_Message &message);
