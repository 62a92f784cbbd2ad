// The line, name and leaf scanners of the text form.
#include <gtest/gtest.h>

#include "Dv_Serialization/Dv_Serialization.h"

namespace {

// Indentation counts leading spaces only, so a leading tab is part of the name. A run of spaces
// and equal signs separates name from value: "name  ==  5" leaves the cursor on "5". If nothing
// but the separator is left on the line, CR included, value_on_line is false and the cursor
// already stands on the next line.
TEST(Dv_Text_Scan, PropertyNamesAndTheirSeparators) {
    struct Case {
        std::string_view text;
        s64 indentation;
        std::string_view name;
        std::string_view rest;  // what the cursor stands on afterwards
        bool value_on_line;
    } cases[] = {
        {"name = value\n", 0, "name", "value\n", true},
        {"  name=5\n", 2, "name", "5\n", true},
        {"name 5\n", 0, "name", "5\n", true},
        {"name  ==  5\n", 0, "name", "5\n", true},
        {" header\n  a = 1\n", 1, "header", "  a = 1\n", false},
        {"name =\nnext\n", 0, "name", "next\n", false},
        {"name\r\nnext", 0, "name", "next", false},
        {"name = \r\nnext", 0, "name", "next", false},
        {"    \nnext", 4, "", "next", false},
        {"\nnext", 0, "", "next", false},
        {"   ", 3, "", "", false},
        {"", 0, "", "", false},
        {"\tname = 1\n", 0, "\tname", "1\n", true},
        {" = 5\n", 1, "", "5\n", true},
    };
    for (const Case &c : cases) {
        s64 offset = 0;
        Dv_Property_Name p = consume_property_name(c.text, &offset);
        EXPECT_EQ(p.indentation, c.indentation) << c.text;
        EXPECT_EQ(p.name, c.name) << c.text;
        // substr throws when the offset lies past the text's size, so this also checks that the
        // cursor stays within the buffer, as for the empty text.
        EXPECT_EQ(c.text.substr((size_t)offset), c.rest) << c.text;
        EXPECT_EQ(p.value_on_line, c.value_on_line) << c.text;
    }
}

// The nine bytes are taken in steps that leave the offset at 3, 5, 6 and 9.
TEST(Dv_Text_Scan, LinesDropTheirEndsAndStopAtTheBuffer) {
    std::string_view text = "a\r\nb\n\nc\rd";
    s64 offset = 0;
    EXPECT_EQ(consume_line(text, &offset), "a");
    EXPECT_EQ(consume_line(text, &offset), "b");
    EXPECT_EQ(consume_line(text, &offset), "");
    EXPECT_EQ(consume_line(text, &offset), "c\rd");  // a CR is dropped only before an LF
    EXPECT_EQ(offset, (s64)text.size());
    // At the end of the buffer the result is empty, just as for the blank third line. Only the
    // offset tells the two apart, so a loop over lines has to test the offset.
    EXPECT_EQ(consume_line(text, &offset), "");
    EXPECT_EQ(offset, (s64)text.size());
    EXPECT_EQ(get_line_indentation("   x"), 3);
    EXPECT_EQ(get_line_indentation("\t x"), 0);
}

template <class T> struct Int_Case {
    std::string_view text;
    bool ok;
    T value;  // after the read; the start value is 77
};

// Each text ends in "rest" on a line of its own: the cursor must reach it after a refused number
// too, so that a reader can go on with the next property.
template <class T> void check_ints(std::initializer_list<Int_Case<T>> cases) {
    for (const auto &c : cases) {
        // No accepted case expects 77, so finding it afterwards proves that a refused read left
        // the variable alone.
        T v = 77;
        s64 offset = 0;
        EXPECT_EQ(get_property_int(c.text, &offset, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(c.text.substr((size_t)offset), "rest") << c.text;
    }
}

TEST(Dv_Text_Scan, IntegersAtTheirOwnWidth) {
    // Blanks may stand before the sign and between sign and digits, and whatever follows the
    // digits is ignored. A second sign leaves no digits to read and is refused. 2147483648 is
    // 2^31, whose low 32 bits are those of INT32_MIN.
    check_ints<s32>({
        {"  +42xyz\nrest", true, 42},
        {"- 5\nrest", true, -5},
        {"-2147483648\nrest", true, INT32_MIN},
        {"2147483648\nrest", true, INT32_MIN},  // wraps at the width
        {"\t7 apples\nrest", true, 7},
        {"x\nrest", false, 77},
        {"\nrest", false, 77},
        {"+-1\nrest", false, 77},
    });
    // A minus is refused for an unsigned type rather than wrapped, while too many digits do wrap:
    // 4294967297 is 2^32 + 1 and leaves 1.
    check_ints<u32>({
        {"12abc\nrest", true, 12},
        {"-5\nrest", false, 77},
        {"4294967297\nrest", true, 1},
    });
    // 300 - 256 = 44: the wrap is at the width of the target, not at that of a wider intermediate.
    check_ints<u8>({{"300\nrest", true, 44}});
    // The first number is 2^64 and wraps to 0, still reported as read; the second is one less and
    // the largest that fits.
    check_ints<u64>({
        {"18446744073709551616\nrest", true, 0},
        {"18446744073709551615\r\nrest", true, UINT64_MAX},
    });
    check_ints<s16>({{"-32768\nrest", true, INT16_MIN}});
}

// The underlying type given here sets the width and sign with which the number is read.
DV_ENUM(Sc_Kind, u8, (A, 0), (B, 1))
DV_ENUM(Sc_Signed, s8, (NEG, -1), (POS, 1))

TEST(Dv_Text_Scan, EnumerationsAreNumbersOnly) {
    // A number needs no enumerator of its own: 200 is stored as it is, and 258 wraps in the u8 to
    // 2. The name "B" is refused, and the 0 expected there is the untouched start value A.
    struct Case {
        std::string_view text;
        bool ok;
        u8 value;
    } cases[] = {{"1", true, 1}, {"200", true, 200}, {"258", true, 2}, {"B", false, 0}, {"", false, 0}};
    for (const Case &c : cases) {
        Sc_Kind k = Sc_Kind::A;
        s64 offset = 0;
        EXPECT_EQ(get_property_enum(c.text, &offset, &k), c.ok) << c.text;
        EXPECT_EQ((u8)k, c.value) << c.text;
    }
    Sc_Signed s = Sc_Signed::POS;
    s64 offset = 0;
    EXPECT_TRUE(get_property_enum(std::string_view("-1"), &offset, &s));
    EXPECT_EQ(s, Sc_Signed::NEG);
}

// The whole line has to match once its line end is dropped. Unlike for the numbers, a space on
// either side makes the read fail.
TEST(Dv_Text_Scan, BoolsTakeDigitsOrWordsAndNothingElse) {
    struct Case {
        std::string_view text;
        bool ok;
        bool value;  // start value false
    } cases[] = {
        {"1", true, true},        {"0", true, false},   {"TRUE", true, true}, {"False", true, false},
        {"true\r\n", true, true}, {" 1", false, false}, {"1 ", false, false}, {"yes", false, false},
        {"", false, false},       {"2", false, false},
    };
    for (const Case &c : cases) {
        bool v = false;
        s64 offset = 0;
        EXPECT_EQ(get_property_bool(c.text, &offset, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(Dv_Text_Scan, FloatsAndTimes) {
    struct Case {
        std::string_view text;
        bool ok;
        f32 value;  // start value 9
    } cases[] = {
        {"1.25", true, 1.25f},   {" -0.5", true, -0.5f}, {"+3", true, 3.0f},
        {"1e3x", true, 1000.0f}, {"0.1", true, 0.1f},    {"abc", false, 9.0f},
        {"", false, 9.0f},       {"1e39", false, 9.0f},  {"+-1", false, 9.0f},
    };
    // The comparison is exact, so "0.1" has to round to the same f32 as the literal. "1e39" is
    // beyond the f32 range and is refused, not turned into infinity, which leaves the 9.
    for (const Case &c : cases) {
        f32 v = 9;
        s64 offset = 0;
        EXPECT_EQ(get_property_float(c.text, &offset, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }

    // The low half is written first, then an underscore, then the high half, which may carry a
    // sign.
    S128 t{1, 1};
    s64 offset = 0;
    EXPECT_TRUE(get_property_int128(std::string_view("123_-5"), &offset, &t));
    EXPECT_EQ(t.low, 123u);
    EXPECT_EQ(t.high, -5);
    // Both halves must be present, and nothing is stored until both are read: "123" has a good low
    // half, yet u.low stays 1.
    for (std::string_view bad : {"123", "_5", "1_", "x_1"}) {
        S128 u{1, 1};
        offset = 0;
        EXPECT_FALSE(get_property_int128(bad, &offset, &u)) << bad;
        EXPECT_EQ(u.low, 1u);
        EXPECT_EQ(u.high, 1);
    }
    offset = 0;
    EXPECT_TRUE(get_property_int128(std::string_view("0_0"), &offset, &t));
    EXPECT_EQ(t.low, 0u);
    EXPECT_EQ(t.high, 0);
}

// The text is a byte count, a colon, the bytes and a line end. In "12:hello\r\nworld\r\nnext" the
// count covers 5 + 2 + 5 bytes, so the inner line end is content and the last one closes the
// value. Without digits before the colon the count is 0. If the count is negative, runs past the
// end or does not stop at a line end, the read fails and the cursor only passes the current line.
TEST(Dv_Text_Scan, StringsAreTakenByTheirCount) {
    struct Case {
        std::string_view text;
        bool ok;
        std::string_view value;  // start value "old"
        std::string_view rest;
    } cases[] = {
        {"5:hello\nnext", true, "hello", "next"},
        {"11:hello\nworld\nnext", true, "hello\nworld", "next"},
        {"12:hello\r\nworld\r\nnext", true, "hello\r\nworld", "next"},  // the CR belongs to the content
        {"6:hello\r\nnext", true, "hello\r", "next"},
        {"2:a\n\nnext", true, "a\n", "next"},  // a string ending in LF and its closing LF
        {"3:a\nb\n next", true, "a\nb", " next"},
        {"2:a:\nnext", true, "a:", "next"},
        {"abc:\nnext", true, "", "next"},
        {"0:\nnext", true, "", "next"},
        {"5:hello", true, "hello", ""},
        {"3:hello\nnext", false, "old", "next"},
        {"-1:\nnext", false, "old", "next"},
        {"hello\nnext", false, "old", "next"},
        {"50:hello\nnext", false, "old", "next"},  // runs past the end
        {"6:hello", false, "old", ""},
    };
    // The start value tells a refused read, which keeps "old", from an empty string that was read,
    // which replaces it.
    for (const Case &c : cases) {
        std::string v = "old";
        s64 offset = 0;
        EXPECT_EQ(get_property_string(c.text, &offset, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(c.text.substr((size_t)offset), c.rest) << c.text;
    }
}

TEST(Dv_Text_Scan, ByteRunsNeverPassTheBuffer) {
    std::string_view text = "abc\r\n\r\nd";
    s64 offset = 0;
    std::string_view bytes;
    // After the three bytes the cursor passes both line ends, from 3 to 7. A counted string passes
    // only one.
    EXPECT_TRUE(consume_bytes_property(text, &offset, 3, &bytes));
    EXPECT_EQ(bytes, "abc");
    EXPECT_EQ(text.substr((size_t)offset), "d");
    // One byte is left from here. Asking for two, or for a negative count, fails without moving
    // the cursor, so the caller can still read the last byte.
    offset = 7;
    EXPECT_FALSE(consume_bytes_property(text, &offset, 2, &bytes));
    EXPECT_FALSE(consume_bytes_property(text, &offset, -1, &bytes));
    EXPECT_EQ(offset, 7);
    EXPECT_TRUE(consume_bytes_property(text, &offset, 1, &bytes));
    EXPECT_EQ(offset, 8);
}

// A token's colon is consumed with it, its line end is not: the cursor goes 3, 7, 8 and then rests
// at 10, on the CR. Spaces belong to the token.
TEST(Dv_Text_Scan, CsvTokensStopAtColonsAndLineEnds) {
    std::string_view line = "12:x y:: 7\r\nnext";
    s64 p = 0;
    EXPECT_EQ(csv_consume_next(line, &p), "12");
    EXPECT_EQ(csv_consume_next(line, &p), "x y");
    EXPECT_EQ(csv_consume_next(line, &p), "");
    // An empty token also comes from two colons in a row, so only csv_at_line_end can tell that
    // the line is over.
    EXPECT_FALSE(csv_at_line_end(line, p));
    EXPECT_EQ(csv_consume_next(line, &p), " 7");
    EXPECT_TRUE(csv_at_line_end(line, p));
    EXPECT_EQ(csv_consume_next(line, &p), "");  // at the line end it stays there
    EXPECT_TRUE(csv_at_line_end(line, p));
    EXPECT_EQ(line.substr((size_t)p), "\r\nnext");

    // Bytes taken by count may hold a line end, which would stop a token. The colon after them is
    // consumed too, and a count past the end leaves the cursor in place.
    std::string_view bytes;
    std::string_view item = "a\nb:c";
    p = 0;
    EXPECT_TRUE(csv_consume_bytes(item, &p, 3, &bytes));
    EXPECT_EQ(bytes, "a\nb");
    EXPECT_EQ(item.substr((size_t)p), "c");
    EXPECT_FALSE(csv_consume_bytes(item, &p, 2, &bytes));
    EXPECT_EQ(item.substr((size_t)p), "c");
}

// The one-pass number read gives what the token and parse_integer give:
// value, result and position, at every width, for plain numbers and for
// every token the fast path must hand over.
template <class T> void expect_same_csv_integer(std::string_view text, s64 start) {
    // Equal start values make a refused read comparable: if only one of the two ways wrote to its
    // result, the values would differ.
    T fused = (T)77, stepped = (T)77;
    s64 p_fused = start, p_stepped = start;
    bool ok_fused = dv::csv_parse_next_integer(text, &p_fused, &fused);
    bool ok_stepped = dv::parse_integer(csv_consume_next(text, &p_stepped), &stepped);
    EXPECT_EQ(ok_fused, ok_stepped) << text << " at " << start;
    EXPECT_EQ(fused, stepped) << text << " at " << start;
    EXPECT_EQ(p_fused, p_stepped) << text << " at " << start;
}

TEST(Dv_Text_Scan, CsvIntegersReadInOnePassAsInTwoSteps) {
    const std::string_view texts[] = {
        "12:rest",
        "0:",
        "007:",
        "4294967296:",
        "300:",
        "18446744073709551615:",
        "18446744073709551616:",
        "99999999999999999999999:",
        "-5:",
        "+5:",
        " 5:",
        "5 :",
        "5x:",
        "5",
        "5\n6:",
        "5\r\n",
        ":",
        "",
        "\n",
        "x:",
        "12:34:",
    };
    for (std::string_view text : texts) {
        // The starts include cursors before and behind the text, where both ways must still agree.
        // Start 1 enters some numbers in the middle: "12:rest" is read from "2".
        for (s64 start : {(s64)-1, (s64)0, (s64)1, (s64)text.size(), (s64)text.size() + 3}) {
            expect_same_csv_integer<u8>(text, start);
            expect_same_csv_integer<u32>(text, start);
            expect_same_csv_integer<s32>(text, start);
            expect_same_csv_integer<s64>(text, start);
            expect_same_csv_integer<u64>(text, start);
        }
    }
}

// Where a line's indentation ends and what follows, as the full line scan sees it.
TEST(Dv_Text_Scan, LineStartsAgreeWithTheWholeLine) {
    const std::string_view texts[] = {
        "  a:1\n", "\n",       "\r\n",  "\r", "\rx\n", "   \n",   "   \r\n",
        "   ",     "  \r\r\n", "  -\n", "-",  "  x",   " \t x\n", "a\nb",
    };
    for (std::string_view text : texts) {
        // Starting at every byte also covers starts within the indentation and on a CR just before
        // its LF.
        for (s64 start = 0; start < (s64)text.size(); start++) {
            s64 offset = start;
            std::string_view line = consume_line(text, &offset);
            s64 indentation = get_line_indentation(line);
            dv::Dv_Line_Start r = dv::dv_line_start(text, start);
            EXPECT_EQ(r.empty, line.empty()) << text << " at " << start;
            EXPECT_EQ(r.indentation, indentation) << text << " at " << start;
            // A line of spaces only is not empty, but has no first character: for "   \n" the
            // indentation 3 equals the length, so 0 is expected.
            EXPECT_EQ(r.first, indentation < (s64)line.size() ? line[(size_t)indentation] : 0)
                << text << " at " << start;
        }
    }
}

TEST(Dv_Text_Scan, UnknownValuesAreSkippedWithTheirDeeperLines) {
    struct Case {
        std::string_view text;  // after the unknown name at level 1
        bool value_on_line;
        std::string_view rest;
    } cases[] = {
        {"5\n next = 1\n", true, " next = 1\n"},
        {"13:abc\n next = 1\n next = 2\n", true, " next = 2\n"},  // the string's bytes run over a line
        {"  a = 1\n  b\n   c = 4:x\ny\n next = 1\n", false, " next = 1\n"},
        {"  17:8:Logo.png:\n  18:1:\n next = 1\n", false, " next = 1\n"},
        {"3:abc\n\n next = 1\n", true, "\n next = 1\n"},
        {"  a = 1\n", false, ""},
        {"   \n    \nnext\n", false, "next\n"},
    };
    // The name stands at level 1, so lines indented by more than one space go with its value.
    // Counted strings are passed by their bytes: 13 covers "abc", the LF and the nine bytes of "
    // next = 1", which therefore is no property. An empty line has indentation 0 and ends the
    // skip, while lines of three or four spaces are skipped.
    for (const Case &c : cases) {
        s64 offset = 0;
        dv_skip_property_value(c.text, &offset, c.value_on_line, 1);
        EXPECT_EQ(c.text.substr((size_t)offset), c.rest) << c.text;
    }
}

}  // namespace
