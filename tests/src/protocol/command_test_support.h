/*
 * Builds expected message bytes by hand, runs the envelope writers and readers over a buffer laid
 * out like a frame, and fills records with test values. Wire appends raw values to one string
 * without touching the serializer, so the two can be compared as independent results. payload_of
 * and read_payload pick the request, response or notification function from the envelope's type at
 * compile time, and both start behind a 13-byte header that they leave as filler. Filler walks a
 * record through its compile-time reflection and draws its numbers from one running counter.
 */
#pragma once
// Helpers of the message tests: expected bytes built field by field as the
// wire tables list them, payloads of envelopes, and a filler that gives every
// serialized member of a record a distinct value.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "protocol/Kiv_Command.h"

#include "record_bytes.h"

// Expected payload bytes, little-endian, one call per wire field.
struct Wire {
    std::string b;
    // Copies the value's bytes in the machine's own order, so the result matches the wire order on
    // little-endian hosts.
    template <class T> Wire &put(T v) {
        char raw[sizeof(T)];
        memcpy(raw, &v, sizeof(T));
        b.append(raw, sizeof(T));
        return *this;
    }
    // These methods share their names with the integer types, so the types are written with a
    // leading :: where the two could clash. The cast keeps the low bytes: u8(0x1FF) appends FF.
    Wire &u8(u64 v) { return put<::u8>((::u8)v); }
    Wire &u16(u64 v) { return put<::u16>((::u16)v); }
    Wire &u32(u64 v) { return put<::u32>((::u32)v); }
    Wire &s32(s64 v) { return put<::s32>((::s32)v); }
    Wire &u64(::u64 v) { return put<::u64>(v); }
    Wire &s64(::s64 v) { return put<::s64>(v); }
    Wire &count(::s64 n) { return s64(n); }
    Wire &time(Dideri_Time t) { return u64(t.low).s64(t.high); }
    Wire &version(App_Version v) { return u64(v.full); }
    // An 8-byte count and then the characters, with no terminator: "ab" takes 10 bytes.
    Wire &str(std::string_view s) {
        count((::s64)s.size());
        b.append(s);
        return *this;
    }
    Wire &pad(int n) {
        b.append((size_t)n, '\0');
        return *this;
    }
    Wire &raw(std::string_view s) {
        b.append(s);
        return *this;
    }
    Wire &then(const Wire &w) { return raw(w.b); }
    ::s64 size() const { return (::s64)b.size(); }
};

constexpr s64 FRAME_HEADER = 13;
constexpr s64 FRAME_SIZE = 65536;

// The payload an envelope writes when it has the whole frame to itself.
template <class E> std::string payload_of(const E &e) {
    // The 0xEE fill makes a byte the writer skipped stand out, where a zero could pass for a real
    // value.
    std::string frame((size_t)FRAME_SIZE, '\xEE');
    s64 offset = FRAME_HEADER;
    bool ok;
    if constexpr (std::is_same_v<E, Kiv_Command_Request>)
        ok = kiv_command_request_write(Dv_Out(frame), &offset, e);
    else if constexpr (std::is_same_v<E, Kiv_Command_Response>)
        ok = kiv_command_response_write(Dv_Out(frame), &offset, e);
    else
        ok = kiv_notification_write(Dv_Out(frame), &offset, e);
    EXPECT_TRUE(ok);
    // The size computed ahead of writing has to agree with the bytes really written.
    EXPECT_EQ(offset - FRAME_HEADER, binary_size(e));
    return frame.substr((size_t)FRAME_HEADER, (size_t)(offset - FRAME_HEADER));
}

// Reads a payload the way the frame reader does: from offset 13 of a frame.
template <class E> bool read_payload(std::string_view payload, E *e, s64 *consumed = nullptr) {
    // Bytes left over behind the record do not fail the read; a caller that cares compares
    // `consumed` with the payload's size. It is set even when the read fails.
    std::string frame(std::string((size_t)FRAME_HEADER, '\0') + std::string(payload));
    s64 offset = FRAME_HEADER;
    bool ok;
    if constexpr (std::is_same_v<E, Kiv_Command_Request>)
        ok = kiv_command_request_read(Dv_In(frame), &offset, e);
    else if constexpr (std::is_same_v<E, Kiv_Command_Response>)
        ok = kiv_command_response_read(Dv_In(frame), &offset, e);
    else
        ok = kiv_notification_read(Dv_In(frame), &offset, e);
    if (consumed) *consumed = offset - FRAME_HEADER;
    return ok;
}

// ---- A distinct value in every serialized member --------------------------------
struct Filler {
    u64 next = 1;
    s64 elements = 2;  // per array

    // Arrays and structs take a number too, before their contents. A struct filled first takes 1,
    // so its first two integer members get 2 and 3, that is 0x212 and 0x313. A bool is true
    // whatever its number, and enums repeat once their values run out.
    template <class T> void fill(T *t) {
        using namespace dv;
        constexpr Type_Kind k = kind_v<T>;
        u64 n = next++;
        if constexpr (k == Type_Kind::BOOL)
            *t = true;
        else if constexpr (k == Type_Kind::INTEGER)
            *t = (T)(n * 0x0101 + 0x10);
        else if constexpr (k == Type_Kind::ENUM) {
            constexpr auto &values = enum_info_v<T>.values;
            *t = values[n % values.size()].value;
        } else if constexpr (std::is_same_v<T, Dideri_Time>)
            *t = Dideri_Time{n * 0x1000001, -(s64)n};
        else if constexpr (k == Type_Kind::STRING)
            *t = "text " + std::to_string(n);
        else if constexpr (k == Type_Kind::ARRAY) {
            t->resize((size_t)elements);
            for (auto &e : *t) fill(&e);
        } else if constexpr (std::is_same_v<T, App_Version>)
            t->full = n * 0x0001000200030004ull;
        else if constexpr (k == Type_Kind::STRUCT) {
            // A union cannot be filled by itself, because only the selector beside it in the
            // enclosing record tells which alternative counts.
            static_assert(!record_flags<T>.is_union);
            for_each_member<T>([&](auto i) {
                constexpr size_t I = decltype(i)::value;
                constexpr Dv_Note note = note_v<T, I>;
                if constexpr (!note.serialize)
                    return;
                else if constexpr (note.union_selector_index >= 0) {
                    // Fills the alternative the selector names now, so the test sets the selector
                    // before calling fill.
                    visit_union<T, I>(*t, [&](auto &alt) {
                        fill(&alt);
                        return true;
                    });
                } else if constexpr (!is_selector<T, I>()) {
                    fill(&(t->*member_v<T, I>.ptr));
                }
            });
        }
    }
    // Selectors keep the value the test chose.
    template <class T, size_t I> static consteval bool is_selector() {
        bool found = false;
        dv::for_each_member<T>([&](auto j) {
            if (dv::note_v<T, decltype(j)::value>.union_selector_index == (int)I) found = true;
        });
        return found;
    }
};
