#pragma once
// A message's trip through a frame: encoded in place in the outgoing ring,
// decoded from a frame read straight out of the incoming one.
#include "protocol/Kiv_Network_Message.h"

// Encodes the message into the frame window at the outgoing ring's write
// position (KIV_NETWORK_FRAME_ROOM contiguous bytes, the caller's to make
// sure of) and returns the frame's length for kiv_network_buffer_use. A
// message that does not fit one frame is refused with a logged error and 0:
// a frame cut short would cost the connection.
s64 kiv_network_message_serialize(const Kiv_Network_Message &message, std::span<u8> window);
// The same for a record that is not inside a message.
s64 kiv_network_message_serialize(const Kiv_Command_Request &request, std::span<u8> window);
s64 kiv_network_message_serialize(const Kiv_Command_Response &response, std::span<u8> window);
s64 kiv_network_message_serialize(const Kiv_Notification &notification, std::span<u8> window);

// Decodes one frame's payload into a fresh record. False when the payload is
// not exactly one known message; unread is what was left behind the record.
bool kiv_network_message_decode(const Kiv_Frame &frame, Kiv_Network_Message *message, s64 *unread);
