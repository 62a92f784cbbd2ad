/*
 * Exercises formatting, temporary storage and logging. The case tables keep results as strings of
 * their own, while tprint returns views into temporary storage that last until a reset or a rewind
 * to an earlier mark. The storage tests begin with a reset because their byte counts depend on it.
 */
#include <gtest/gtest.h>

#include "Base/Base.h"

enum class Color : u8 { RED = 0, GREEN = 1 };
// An empty name makes the formatter fall back to the number, so (Color)7 prints as 7.
static std::string_view enum_name(Color c) { return c == Color::RED ? "RED" : c == Color::GREEN ? "GREEN" : ""; }

// %0 takes the next argument like a bare %, but can stand before another percent sign: "%0%"
// prints two arguments, and "%0%%" with 50 gives 50%. The width of format_int counts digits
// without the sign, hence -005.
TEST(Format, PlaceholdersTable) {
    struct Case {
        std::string got;
        const char *want;
    } cases[] = {
        {sprint("a % b %", 1, "x"), "a 1 b x"},
        {sprint("%2 %1", "first", "second"), "second first"},
        {sprint("100%%"), "100%"},
        {sprint("%0%", "ab", "cd"), "abcd"},
        {sprint("%0%%", 50), "50%"},
        {sprint("% % %", 1), "1  "},  // missing arguments print nothing
        {sprint("%1%1", 7), "77"},
        {sprint("%", true), "true"},
        {sprint("%", (s64)-9223372036854775807LL - 1), "-9223372036854775808"},
        {sprint("%", (u64)18446744073709551615ull), "18446744073709551615"},
        {sprint("%", (u8)200), "200"},
        {sprint("%", Color::GREEN), "GREEN"},
        {sprint("%", (Color)7), "7"},
        {sprint("%", format_int(255, 16, 4)), "00ff"},
        {sprint("%", format_int(-5, 10, 3)), "-005"},
        {sprint("%", format_float(1.5, 3)), "1.500"},
        {sprint("%", S128{~0ull, -1}), "-1"},
        {sprint("%", std::string("owned")), "owned"},
    };
    for (auto &c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Temporary_Storage, OverflowPagesAndReset) {
    reset_temporary_storage();
    s64 before = temporary_storage_in_use();
    EXPECT_EQ(before, 0);
    // More than the fixed page: results must stay distinct and writable.
    Array<u8 *> blocks;
    for (int i = 0; i < 100; i++) {
        u8 *p = (u8 *)talloc(1000);
        memset(p, i, 1000);
        blocks.push_back(p);
    }
    // Each block was filled with its own index, so a later block overlapping its end would show in
    // the last byte.
    for (int i = 0; i < 100; i++) EXPECT_EQ(blocks[i][999], (u8)i);
    EXPECT_GE(temporary_storage_in_use(), 100000);
    u8 *big = (u8 *)talloc(1 << 20);
    big[(1 << 20) - 1] = 1;
    EXPECT_EQ(((uintptr_t)big) % 16, 0u);
    reset_temporary_storage();
    EXPECT_EQ(temporary_storage_in_use(), 0);
    std::string_view t = tprint("x%", 5);
    EXPECT_EQ(t, "x5");
    EXPECT_EQ(t.data()[t.size()], 0);
}

static std::vector<std::string> captured;
static void capture_logger(std::string_view message, Kiv_Log_Level, void *) { captured.emplace_back(message); }

TEST(Log, SplitsLinesAndFiltersDebug) {
    captured.clear();
    Push_Logger pl(&capture_logger, nullptr);
    bool saved = context.log_verbose;
    context.log_verbose = false;
    log_info("one\ntwo\n");
    log_debug("hidden");
    context.log_verbose = true;
    log_debug("shown %", 1);
    // Restored before the ASSERT below, which leaves the test on failure and would otherwise let
    // the changed flag reach later tests.
    context.log_verbose = saved;
    ASSERT_EQ(captured.size(), 3u);
    EXPECT_EQ(captured[0], "one");
    EXPECT_EQ(captured[1], "two");
    EXPECT_EQ(captured[2], "shown 1");
}

TEST(Temporary_Storage, MarkKeepsEarlierMemory) {
    reset_temporary_storage();
    std::string_view kept = tprint("kept %", 1);
    Temporary_Storage_Mark mark = get_temporary_storage_mark();
    for (int i = 0; i < 50; i++) talloc(4000);  // runs into overflow pages
    set_temporary_storage_mark(mark);
    EXPECT_EQ(kept, "kept 1");
    // Equals occupied alone because this mark was taken before any overflow; for mark2 below,
    // overflow_bytes has to be added.
    EXPECT_EQ(temporary_storage_in_use(), mark.occupied);
    // Overflowing before the mark: the mark's page survives a later rewind.
    for (int i = 0; i < 20; i++) talloc(4000);
    Temporary_Storage_Mark mark2 = get_temporary_storage_mark();
    u8 *before = (u8 *)talloc(16);
    before[0] = 42;
    Temporary_Storage_Mark mark3 = get_temporary_storage_mark();
    for (int i = 0; i < 50; i++) talloc(4000);
    set_temporary_storage_mark(mark3);
    EXPECT_EQ(before[0], 42);
    set_temporary_storage_mark(mark2);
    EXPECT_EQ(temporary_storage_in_use(), mark2.occupied + mark2.overflow_bytes);
    // Rewinding lowers the bytes in use but not the peak, which still covers the 50 blocks of
    // 4000.
    EXPECT_GE(temporary_storage_high_water_mark(), 50 * 4000);
    reset_temporary_storage();
}

// The double nearest 9.995 lies slightly below it, yet the result is 10.00, because rounding works
// on the shortest decimal digits. 1.125 is an exact tie and goes to 1.13, not the even 1.12.
TEST(Format, FixedDecimalsRoundHalfAwayOnTheDecimalForm) {
    struct Case {
        std::string got;
        const char *want;
    } cases[] = {
        {sprint("%", format_float(1.125, 2)), "1.13"},
        {sprint("%", format_float(-1.125, 2)), "-1.13"},
        {sprint("%", format_float(9.995, 2)), "10.00"},
        {sprint("%", format_float(0.5, 0)), "1"},
        {sprint("%", format_float(2.0, 3)), "2.000"},
        {sprint("%", format_float(0.1f, 6)), "0.100000"},  // the f32's own shortest form, not 0.100000001
    };
    for (auto &c : cases) EXPECT_EQ(c.got, c.want);
}

struct Nested_Printer {
    int depth;
};
// Each level completes its own tprint, and append copies that text into the caller's output. Depth
// must not start below zero, or the countdown misses the leaf.
static void format_value(std::string &out, const Nested_Printer &n) {
    // A printer that formats through tprint itself while the outer tprint runs.
    if (n.depth == 0)
        out.append("leaf");
    else
        out.append(tprint("[% %]", n.depth, Nested_Printer{n.depth - 1}));
}

TEST(Format, NestedTprintKeepsOuterText) {
    reset_temporary_storage();
    std::string_view a = tprint("outer % and %", Nested_Printer{3}, "tail");
    EXPECT_EQ(a, "outer [3 [2 [1 leaf]]] and tail");
}
