#include <gtest/gtest.h>

#include "Base/Context.h"
#include "String_Buffer/String_Buffer.h"
#include "support/Counting_Allocator.h"

static void expect_terminated(const String_Buffer &b, std::string_view want) {
    EXPECT_EQ(b.str, want);
    ASSERT_NE(b.str.data(), nullptr);
    EXPECT_EQ(b.str.data()[b.str.size()], 0);
}

TEST(String_Buffer, CopyLimits) {
    struct Case {
        std::string_view text;
        s64 limit;
        std::string_view want;
        s64 allocated;  // exactly what the first copy allocates
    } cases[] = {
        {"abc", -1, "abc", 4}, {"abc", 9, "abc", 4}, {"abc", 3, "abc", 4},
        {"abc", 2, "ab", 3},   {"abc", 0, "", 1},    {"", -1, "", 1},
    };
    for (auto &c : cases) {
        Counting_Allocator counts;
        String_Buffer b;
        b.allocator = counting_allocator(&counts);
        string_buffer_copy(&b, c.text, c.limit);
        expect_terminated(b, c.want);
        EXPECT_EQ(b.allocated, c.allocated);
        EXPECT_EQ(counts.live_bytes, c.allocated);
        string_buffer_free(&b);
        EXPECT_EQ(counts.live_bytes, 0);
    }
}

TEST(String_Buffer, StorageIsReusedUntilALongerTextArrives) {
    Counting_Allocator counts;
    String_Buffer b;
    b.allocator = counting_allocator(&counts);
    string_buffer_copy(&b, "abc", -1);
    const char *storage = b.str.data();
    EXPECT_EQ(counts.allocations, 1);

    string_buffer_copy(&b, "ab", -1);
    expect_terminated(b, "ab");
    EXPECT_EQ(b.str.data(), storage);
    string_buffer_copy(&b, "xyz", -1);  // fills all 4 bytes with its zero
    expect_terminated(b, "xyz");
    EXPECT_EQ(counts.allocations, 1);

    string_buffer_copy(&b, "abcdefgh", -1);
    expect_terminated(b, "abcdefgh");
    EXPECT_EQ(b.allocated, 9);
    EXPECT_EQ(counts.allocations, 2);
    EXPECT_EQ(counts.frees, 1);
    EXPECT_EQ(counts.live_bytes, 9);
    string_buffer_free(&b);
}

TEST(String_Buffer, ReserveKeepsTheTextOnlyWhenAsked) {
    struct Case {
        s64 size;
        bool keep;
        std::string_view want;
        s64 allocated;
    } cases[] = {
        {10, true, "abc", 10},
        {10, false, "", 10},
        {4, false, "abc", 4},  // already that large: nothing happens
        {0, false, "abc", 4},
    };
    for (auto &c : cases) {
        String_Buffer b;
        string_buffer_copy(&b, "abc", -1);
        string_buffer_reserve(&b, c.size, c.keep);
        expect_terminated(b, c.want);
        EXPECT_EQ(b.allocated, c.allocated);
        string_buffer_free(&b);
    }
}

TEST(String_Buffer, FreeLeavesNothingAndALaterCopyAllocatesAgain) {
    Counting_Allocator counts;
    String_Buffer b;
    b.allocator = counting_allocator(&counts);
    string_buffer_free(&b);  // nothing to free
    EXPECT_EQ(counts.frees, 0);
    string_buffer_copy(&b, "abc", -1);
    string_buffer_free(&b);
    EXPECT_TRUE(b.str.empty());
    EXPECT_EQ(b.allocated, 0);
    EXPECT_EQ(counts.live_bytes, 0);
    string_buffer_copy(&b, "de", -1);
    expect_terminated(b, "de");
    EXPECT_EQ(counts.allocations, 2);
    EXPECT_EQ(counts.last_size, 3);
    string_buffer_free(&b);
    EXPECT_EQ(counts.live_bytes, 0);
}

// With no allocator of its own, the buffer keeps the one current at its first
// allocation: growing or freeing later under another allocator must not hand
// the storage to that one.
TEST(String_Buffer, StorageGoesBackToTheAllocatorItCameFrom) {
    Counting_Allocator first, later;
    String_Buffer b;
    {
        Push_Allocator push(counting_allocator(&first));
        string_buffer_copy(&b, "abc", -1);
    }
    {
        Push_Allocator push(counting_allocator(&later));
        string_buffer_copy(&b, "a longer title", -1);
        expect_terminated(b, "a longer title");
        string_buffer_free(&b);
    }
    EXPECT_EQ(first.allocations, 2);
    EXPECT_EQ(first.frees, 2);
    EXPECT_EQ(first.live_bytes, 0);
    EXPECT_EQ(later.allocations, 0);
    EXPECT_EQ(later.frees, 0);
}

TEST(String_Buffer, CopyFromItsOwnText) {
    String_Buffer b;
    string_buffer_copy(&b, "abcdef", -1);
    string_buffer_copy(&b, b.str.substr(2), -1);
    expect_terminated(b, "cdef");
    string_buffer_copy(&b, b.str, 2);
    expect_terminated(b, "cd");
    string_buffer_free(&b);
}

TEST(String_Buffer_DeathTest, NegativeReserveIsAnError) {
    String_Buffer b;
    EXPECT_DEATH(string_buffer_reserve(&b, -1, false), "Assertion failed");
}
