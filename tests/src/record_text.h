#pragma once
// Text helpers for the golden tests of stored records.
#include <gtest/gtest.h>

#include <string>

#include "Dv_Serialization/Dv_Serialization.h"

template <class T> std::string to_text(const T &value, std::string_view name, s64 level = 0, bool csv = false) {
    std::string text;
    write_text(text, value, name, level, csv);
    return text;
}
// Reads one top-level value that must take the whole text.
template <class T> T from_text(std::string_view text, T start = T{}) {
    s64 offset = 0;
    EXPECT_TRUE(read_text(text, &offset, &start, 0));
    EXPECT_TRUE(dv_text_rest_is_blank(text, offset)) << text.substr((size_t)offset);
    return start;
}
