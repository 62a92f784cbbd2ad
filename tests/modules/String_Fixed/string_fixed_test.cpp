/*
 * Checks that copying text into a String_Fixed<N> keeps the count, the text and a closing zero
 * byte inside the object, so that N bytes hold at most N - 1 characters. The tests fill objects
 * through copy_string_noalloc and judge the result with expect_holds, while the death test expects
 * an assertion to stop the process.
 */
#include <gtest/gtest.h>

#include "String_Fixed/String_Fixed.h"

template <s64 N> static void expect_holds(const String_Fixed<N> &f, std::string_view want) {
    EXPECT_EQ(std::string_view(f.data, (size_t)f.count), want);
    EXPECT_EQ(f.data[f.count], 0);
}

static_assert(sizeof(String_Fixed<64>) == 8 + 64, "count and storage inline");

TEST(String_Fixed, HoldsUpToOneByteLessThanItsCapacity) {
    String_Fixed<64> name;
    std::string longest(63, 'n');
    copy_string_noalloc(&name, longest);
    expect_holds(name, longest);

    String_Fixed<6> port;
    copy_string_noalloc(&port, "65535");
    expect_holds(port, "65535");
    copy_string_noalloc(&port, "90");  // a shorter text ends at its own zero
    expect_holds(port, "90");
    copy_string_noalloc(&port, "");
    expect_holds(port, "");

    String_Fixed<1> tiny;
    copy_string_noalloc(&tiny, "");
    expect_holds(tiny, "");
}

TEST(String_Fixed, CopyFromItsOwnText) {
    String_Fixed<16> f;
    copy_string_noalloc(&f, "host:9000");
    // The source lies inside the destination: offset 5 skips "host:" and leaves "9000", so the
    // bytes move within one buffer.
    copy_string_noalloc(&f, std::string_view(f.data + 5, 4));
    expect_holds(f, "9000");
}

TEST(String_Fixed_DeathTest, TextThatDoesNotFitIsAnError) {
    String_Fixed<64> name;
    std::string too_long(64, 'n');
    EXPECT_DEATH(copy_string_noalloc(&name, too_long), "Assertion failed");
    String_Fixed<6> port;
    EXPECT_DEATH(copy_string_noalloc(&port, "123456"), "Assertion failed");
    String_Fixed<1> tiny;
    EXPECT_DEATH(copy_string_noalloc(&tiny, "x"), "Assertion failed");
}
