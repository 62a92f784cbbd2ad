// The message readers are the first code that meets a peer's bytes: every
// request, response and notification envelope is read from the input as a
// payload. A read must never crash, leak or read outside its bytes; a message
// the checking reader accepts holds only declared values and writes back as
// many bytes as it was read from; one the plain codec reads writes and reads
// again to the same bytes.
#include <cstdlib>

#include "protocol/Kiv_Command.h"

namespace {

bool write_payload(const Kiv_Command_Request &m, Dv_Out out, s64 *at) { return kiv_command_request_write(out, at, m); }
bool write_payload(const Kiv_Command_Response &m, Dv_Out out, s64 *at) {
    return kiv_command_response_write(out, at, m);
}
bool write_payload(const Kiv_Notification &m, Dv_Out out, s64 *at) { return kiv_notification_write(out, at, m); }
bool read_payload(Kiv_Command_Request *m, Dv_In in, s64 *at) { return kiv_command_request_read(in, at, m); }
bool read_payload(Kiv_Command_Response *m, Dv_In in, s64 *at) { return kiv_command_response_read(in, at, m); }
bool read_payload(Kiv_Notification *m, Dv_In in, s64 *at) { return kiv_notification_read(in, at, m); }
// A request may carry a type this build does not know (a newer client's):
// then nothing but its envelope is read, and it holds no other value.
bool values_known(const Kiv_Command_Request &m) { return !dv::enum_value_known(m.type) || dv_values_known(m); }
bool values_known(const Kiv_Command_Response &m) { return dv_values_known(m); }
bool values_known(const Kiv_Notification &m) { return dv_values_known(m); }
void reset(Kiv_Command_Request *m) { kiv_command_reset(m); }
void reset(Kiv_Command_Response *m) { kiv_command_reset(m); }
void reset(Kiv_Notification *m) { kiv_notification_reset(m); }

// Writes m as the frame writer does and checks it reads back to the same bytes.
template <class E> std::string rewrite(const E &m) {
    std::string frame(65536, '\0');
    s64 at = 13;
    if (!write_payload(m, Dv_Out(frame), &at)) abort();
    if (at - 13 != binary_size(m)) abort();
    std::string bytes = frame.substr(13, (size_t)(at - 13));
    E again{};
    s64 r = 0;
    if (!read_binary(Dv_In(bytes), &r, &again) || r != (s64)bytes.size()) abort();
    std::string twice((size_t)binary_size(again), '\0');
    s64 w = 0;
    if (!write_binary(Dv_Out(twice), &w, again) || twice != bytes) abort();
    reset(&again);
    return bytes;
}

template <class E> void check(const uint8_t *data, size_t size) {
    Dv_In in(data, (s64)size);
    E plain{};
    s64 offset = 0;
    bool read = read_binary(in, &offset, &plain);
    if (offset < 0 || offset > (s64)size) abort();
    if (read) rewrite(plain);

    E checked{};
    s64 checked_offset = 0;
    if (read_payload(&checked, in, &checked_offset)) {
        if (!read || checked_offset != offset || !values_known(checked)) abort();
        // As long as what it was read from (bools and padding come back normalised).
        if (rewrite(checked).size() != (size_t)offset) abort();
    }
    reset(&plain);
    reset(&plain);
    reset(&checked);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    check<Kiv_Command_Request>(data, size);
    check<Kiv_Command_Response>(data, size);
    check<Kiv_Notification>(data, size);
    return 0;
}
