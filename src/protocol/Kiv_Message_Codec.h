#pragma once
// A message's trip through a frame: encoded in place in the outgoing ring,
// decoded straight out of the incoming one.
#include "protocol/Kiv_Network_Message.h"

struct Kiv_Connection;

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

enum class Kiv_Network_Message_Result : u8 {
    NOTHING = 0,  // no whole frame yet
    MESSAGE = 1,  // one message read into the record
    INVALID = 2,  // the stream holds a bad frame; the connection cannot go on
};

// Takes the next whole frame out of the connection's incoming ring and
// decodes it into a fresh record. A request gets its arrival time in
// time_created. A frame that is not exactly one known message is INVALID.
Kiv_Network_Message_Result kiv_network_message_deserialize(Kiv_Connection *connection, Kiv_Network_Message *message);
