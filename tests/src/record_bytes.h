#pragma once
// Helpers of the stored-record tests: golden bytes written as hex text, and
// encoding and decoding through the Dv binary codecs.
#include <gtest/gtest.h>

#include <cstring>

#include "Dv_Serialization/Dv_Serialization.h"

// "01 00 00 00 00*25 6d61" -> bytes; "xx*n" repeats a byte n times.
inline std::string hex_bytes(std::string_view text) {
    std::string out;
    auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 32) - 'a' + 10; };
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        char byte = (char)(digit(text[i]) << 4 | digit(text[i + 1]));
        i += 2;
        size_t repeat = 1;
        if (i < text.size() && text[i] == '*') {
            repeat = 0;
            for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) repeat = repeat * 10 + (size_t)(text[i] - '0');
        }
        out.append(repeat, byte);
    }
    return out;
}

inline std::string to_hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The value's binary form, written into a buffer of exactly binary_size bytes
// that starts out filled with garbage.
template <class T> std::string encode(const T &value) {
    std::string out((size_t)binary_size(value), '\xEE');
    s64 offset = 0;
    EXPECT_TRUE(write_binary(Dv_Out(out), &offset, value));
    EXPECT_EQ(offset, (s64)out.size());
    return out;
}

// Decodes the whole of bytes into a fresh value.
template <class T> T decode(std::string_view bytes) {
    T value{};
    s64 offset = 0;
    EXPECT_TRUE(read_binary(Dv_In(bytes), &offset, &value));
    EXPECT_EQ(offset, (s64)bytes.size());
    return value;
}

// A binary Dv file: the 7-byte header of the data version, then the payload.
inline std::string dv_file(u32 data_version, std::string_view payload) {
    std::string out = "dvb";
    out.append((const char *)&data_version, 4);
    out.append(payload);
    return out;
}

template <class V> std::string le(V v) {
    std::string out(sizeof v, '\0');
    memcpy(out.data(), &v, sizeof v);
    return out;
}

template <class V> V read_at(std::string_view bytes, size_t at) {
    V v;
    memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}
