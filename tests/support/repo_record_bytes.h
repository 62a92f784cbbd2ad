#pragma once
// More helpers of the repository-record tests: golden bytes as hex text with
// repeated bytes, and fields read back out of encoded bytes.
#include <cstring>
#include <gtest/gtest.h>

#include "Dv_Serialization/Dv_Serialization.h"

#include "record_bytes.h"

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
            for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
                repeat = repeat * 10 + (size_t)(text[i] - '0');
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

template <class V> V read_at(std::string_view bytes, size_t at) {
    V v;
    memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}
