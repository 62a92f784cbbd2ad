/*
 * Encodes records into frames and decodes frames back into records. The serialize overloads pick
 * the frame type and the record's writer and share one helper, which writes the payload first and
 * seals the frame last. Decoding picks the reader by the frame's type and accepts the payload only
 * when the reader consumed all of it.
 */
#include "protocol/Kiv_Message_Codec.h"

#include "Base/Log.h"

// Encodes behind the header and seals the frame; 0 when the record does not
// fit (the writer logs it).
template <class Write> static s64 frame_in(std::span<u8> window, Kiv_Network_Message_Type type, Write write) {
    assert_and_break((s64)window.size() >= KIV_FRAME_MAX_SIZE);
    // The writer is limited to one frame's maximum even when the window is larger, so an oversized
    // record fails instead of running on.
    Dv_Out out(window.data(), KIV_FRAME_MAX_SIZE);
    // The header's bytes are skipped for now: sealing needs the payload length, known only once
    // the record is written.
    s64 offset = KIV_FRAME_HEADER_SIZE;
    if (!write(out, &offset)) return 0;
    return kiv_frame_seal(window, type, offset - KIV_FRAME_HEADER_SIZE);
}

s64 kiv_network_message_serialize(const Kiv_Command_Request &request, std::span<u8> window) {
    return frame_in(window, Kiv_Network_Message_Type::REQUEST,
                    [&](Dv_Out out, s64 *offset) { return kiv_command_request_write(out, offset, request); });
}

s64 kiv_network_message_serialize(const Kiv_Command_Response &response, std::span<u8> window) {
    return frame_in(window, Kiv_Network_Message_Type::RESPONSE,
                    [&](Dv_Out out, s64 *offset) { return kiv_command_response_write(out, offset, response); });
}

s64 kiv_network_message_serialize(const Kiv_Notification &notification, std::span<u8> window) {
    return frame_in(window, Kiv_Network_Message_Type::NOTIFICATION,
                    [&](Dv_Out out, s64 *offset) { return kiv_notification_write(out, offset, notification); });
}

s64 kiv_network_message_serialize(const Kiv_Network_Message &message, std::span<u8> window) {
    switch (message.type) {
        case Kiv_Network_Message_Type::REQUEST: return kiv_network_message_serialize(message.request, window);
        case Kiv_Network_Message_Type::RESPONSE: return kiv_network_message_serialize(message.response, window);
        case Kiv_Network_Message_Type::NOTIFICATION: return kiv_network_message_serialize(message.notification, window);
        case Kiv_Network_Message_Type::INVALID: break;
    }
    // Only a message without a usable type gets here; 0 tells the caller that no frame was made.
    assert_and_break(false);
    return 0;
}

bool kiv_network_message_decode(const Kiv_Frame &frame, Kiv_Network_Message *message, s64 *unread) {
    // Type and checksum are set before the payload is read, so they are filled in even when
    // decoding fails.
    message->type = frame.type;
    message->checksum = frame.checksum;
    Dv_In in(frame.bytes.data(), (s64)frame.bytes.size());
    s64 offset = KIV_FRAME_HEADER_SIZE;
    bool read = false;
    switch (frame.type) {
        case Kiv_Network_Message_Type::REQUEST: read = kiv_command_request_read(in, &offset, &message->request); break;
        case Kiv_Network_Message_Type::RESPONSE:
            read = kiv_command_response_read(in, &offset, &message->response);
            break;
        case Kiv_Network_Message_Type::NOTIFICATION:
            read = kiv_notification_read(in, &offset, &message->notification);
            break;
        case Kiv_Network_Message_Type::INVALID: break;  // the frame reader lets no other type through
    }
    *unread = in.count - offset;
    // Both tests are needed: a reader may succeed and still leave bytes. If 20 payload bytes hold
    // an 18-byte record, unread is 2 and the result is false.
    return read && offset == in.count;
}
