#pragma once
// Byte helpers for the golden tests of stored records.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

#include "Dv_Serialization/Dv_Serialization.h"

// Lower-case hex digits; spaces and "|" are ignored, so tables can group bytes.
inline std::string unhex(std::string_view text) {
    std::string out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else
            continue;
        if (high < 0)
            high = v;
        else {
            out += (char)(high << 4 | v);
            high = -1;
        }
    }
    return out;
}
inline std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}
// Little-endian fields for building expected bytes.
template <class T> std::string le(T v) {
    std::string s(sizeof(T), '\0');
    memcpy(s.data(), &v, sizeof(T));
    return s;
}
inline std::string dv_string(std::string_view s) { return le<s64>((s64)s.size()) + std::string(s); }

// A row of a golden table: the bytes a value was written as, and the bytes it must be.
struct Byte_Case {
    const char *what;
    std::string bytes;
    std::string expected;
};
template <size_t N> void expect_byte_cases(const Byte_Case (&cases)[N]) {
    for (const Byte_Case &c : cases) EXPECT_EQ(hex(c.bytes), hex(c.expected)) << c.what;
}

// Writes into a buffer of exactly binary_size bytes prefilled with garbage, so
// a byte the writer leaves alone shows.
template <class T> std::string encode(const T &value) {
    std::string out((size_t)binary_size(value), '\xEE');
    s64 offset = 0;
    EXPECT_TRUE(write_binary(Dv_Out(out), &offset, value));
    EXPECT_EQ(offset, (s64)out.size());
    return out;
}
// Reads the whole of bytes into a fresh value.
template <class T> T decode(std::string_view bytes) {
    T value{};
    s64 offset = 0;
    EXPECT_TRUE(read_binary(Dv_In(bytes), &offset, &value));
    EXPECT_EQ(offset, (s64)bytes.size());
    return value;
}
// A binary database file: the 7-byte header with the given version and a payload.
inline std::string dv_binary_file(u32 version, std::string_view payload) {
    return "dvb" + le<u32>(version) + std::string(payload);
}
