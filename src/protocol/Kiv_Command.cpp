#include "protocol/Kiv_Command.h"

#include <memory>

#include "Base/Log.h"

DV_INSTANTIATE_BINARY(Kiv_Command_Request)
DV_INSTANTIATE_BINARY(Kiv_Command_Response)
DV_INSTANTIATE_BINARY(Kiv_Notification)

namespace {

template <class T> consteval size_t member_index(std::string_view name) {
    size_t found = (size_t)-1;
    dv::for_each_member<T>([&](auto i) {
        if (dv::member_v<T, decltype(i)::value>.name == name) found = decltype(i)::value;
    });
    return found;
}

// Gives back every string and array inside t, members without a note too,
// and leaves numbers as they are. Of a union nothing is touched: only its
// owner knows which alternative is alive.
template <class T> void release_owned(T *t) {
    using namespace dv;
    constexpr Type_Kind k = kind_v<T>;
    if constexpr (k == Type_Kind::STRING) {
        std::string().swap(*t);
    } else if constexpr (k == Type_Kind::ARRAY) {
        for (auto &e : *t) release_owned(&e);
        if constexpr (array_kind<T> == Array_Kind::RESIZABLE) T().swap(*t);
    } else if constexpr (k == Type_Kind::STRUCT) {
        if constexpr (!is_bulk_by_name<T>() && !record_flags<T>.is_union) {
            for_each_member<T>([&](auto i) {
                constexpr auto m = member_v<T, decltype(i)::value>;
                if constexpr (m.ptr != nullptr) release_owned(&(t->*m.ptr));
            });
        }
    } else if constexpr (k == Type_Kind::OTHER) {
        // Holders the descriptions do not know, such as a shared copy.
        if constexpr (std::is_default_constructible_v<T> && std::is_move_assignable_v<T>) *t = T{};
    }
}

template <class E> void release_selected(E *envelope) {
    constexpr size_t data = member_index<E>("data");
    dv::visit_union<E, data>(*envelope, [](auto &record) {
        using R = std::remove_cvref_t<decltype(record)>;
        if constexpr (std::is_same_v<R, Kiv_Sync_Committed_Cl_Response>) {
            if (record.skip_build_flags_free) {
                Array<Kiv_Build_Flag_Entry> kept = std::move(record.build_flags);
                release_owned(&record);
                record.build_flags = std::move(kept);
                return true;
            }
        }
        release_owned(&record);
        return true;
    });
}

template <class E, class Type>
bool write_whole(Dv_Out out, s64 *offset, const E &message, std::string_view kind, Type type) {
    s64 size = binary_size(message);
    s64 room = (*offset < 0 || *offset > out.count) ? 0 : out.count - *offset;
    if (size > room) {
        log_error("Refused to send % %: it takes % bytes and only % are left in the frame", kind, type, size, room);
        return false;
    }
    bool written = write_binary(out, offset, message);
    assert_and_break(written);
    return written;
}

}  // namespace

bool kiv_command_request_write(Dv_Out out, s64 *offset, const Kiv_Command_Request &request) {
    return write_whole(out, offset, request, "request", request.type);
}
bool kiv_command_response_write(Dv_Out out, s64 *offset, const Kiv_Command_Response &response) {
    return write_whole(out, offset, response, "response", response.type);
}
bool kiv_notification_write(Dv_Out out, s64 *offset, const Kiv_Notification &notification) {
    return write_whole(out, offset, notification, "notification", notification.type);
}

bool kiv_command_request_read(Dv_In in, s64 *offset, Kiv_Command_Request *request) {
    if (!read_binary(in, offset, request)) return false;
    // A type this build does not know selects no record, so nothing follows
    // the envelope, which holds no other enumeration: such a request (a newer
    // client's) is taken and answered empty rather than taken for an attack.
    return !dv::enum_value_known(request->type) || dv_values_known(*request);
}
bool kiv_command_response_read(Dv_In in, s64 *offset, Kiv_Command_Response *response) {
    return read_binary(in, offset, response) && dv_values_known(*response);
}
bool kiv_notification_read(Dv_In in, s64 *offset, Kiv_Notification *notification) {
    return read_binary(in, offset, notification) && dv_values_known(*notification);
}

void kiv_command_reset(Kiv_Command_Request *request) {
    request->auth_token = {};
    release_selected(request);
}
void kiv_command_reset(Kiv_Command_Response *response) { release_selected(response); }
void kiv_notification_reset(Kiv_Notification *notification) { release_selected(notification); }

std::string_view kiv_command_error_to_string(Kiv_Command_Error error) { return tprint("%", error); }
