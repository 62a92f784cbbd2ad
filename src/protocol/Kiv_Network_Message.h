#pragma once
// One framed message in memory: the frame's payload checksum, its message type
// and the envelope that type names. The frame reader fills it from a frame and
// the frame writer builds a frame from it; the other two envelopes stay as
// they were.
#include "net/Kiv_Message_Frame.h"
#include "protocol/Kiv_Command.h"

// clang-format off
DV_RECORD(Kiv_Network_Message,
    (u64, checksum, ()),
    (Kiv_Network_Message_Type, type, ()),
    (Kiv_Command_Request, request, ()),
    (Kiv_Command_Response, response, ()),
    (Kiv_Notification, notification, ()))
// clang-format on
