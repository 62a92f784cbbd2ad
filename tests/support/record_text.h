#pragma once
// Text helpers for the golden tests of stored records.
#include <gtest/gtest.h>
#include <string>

#include "Dv_Serialization/Dv_Serialization.h"

// A row of a golden table: the text a value was written as, and the text it must be.
struct Text_Case {
    const char *what;
    std::string written;
    std::string expected;
};
template <size_t N> void expect_text_cases(const Text_Case (&cases)[N]) {
    for (const Text_Case &c : cases) EXPECT_EQ(c.written, c.expected) << c.what;
}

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
