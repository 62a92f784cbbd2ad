#include <gtest/gtest.h>

#include "Base/Base.h"
#include "Utf8/Utf8.h"

#include "test_bytes.h"

TEST(Utf8, EncodeAndDecodeBoundaries) {
    struct Case {
        u32 code_point;
        std::string_view bytes;
    } cases[] = {
        {0x0000, std::string_view("\x00", 1)},
        {0x007F, "\x7F"},
        {0x0080, "\xC2\x80"},
        {0x07FF, "\xDF\xBF"},
        {0x0800, "\xE0\xA0\x80"},
        {0xD800, "\xED\xA0\x80"},
        {0xDFFF, "\xED\xBF\xBF"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x100000, "\xF4\x80\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code_point);
        EXPECT_EQ(unicode_to_utf8(c.code_point), c.bytes);
        Exact_Bytes in(c.bytes);
        std::string_view first = utf8_get_first_character_noalloc(in.view());
        EXPECT_EQ(first.data(), in.view().data());
        EXPECT_EQ(first.size(), c.bytes.size());
        EXPECT_EQ(utf8_to_unicode(first), c.code_point);
    }
}

TEST(Utf8, BeyondUnicodeEncodesReplacementCharacter) {
    for (u32 code_point : {0x110000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        EXPECT_EQ(unicode_to_utf8(code_point), "\xEF\xBF\xBD");
    }
}

TEST(Utf8, EveryCodePointRoundTrips) {
    reset_temporary_storage();
    for (u32 code_point = 0; code_point <= 0x10FFFF; code_point++) {
        if ((code_point & 0xFFF) == 0) reset_temporary_storage();
        std::string_view encoded = unicode_to_utf8(code_point);
        std::string_view first = utf8_get_first_character_noalloc(encoded);
        if (first.size() != encoded.size() || utf8_to_unicode(first) != code_point) {
            FAIL() << "code point " << code_point;
        }
    }
    reset_temporary_storage();
}

TEST(Utf8, EncodingAllocatesFromTheRightPlace) {
    reset_temporary_storage();
    std::string_view temp = unicode_to_utf8(0x20AC);
    EXPECT_EQ(temp, "\xE2\x82\xAC");
    EXPECT_GT(temporary_storage_in_use(), 0);

    Counting_Allocator_Data given;
    std::string_view owned = unicode_to_utf8(0x1F600, counting_allocator(&given));
    EXPECT_EQ(owned, "\xF0\x9F\x98\x80");
    EXPECT_EQ(given.allocations, 1);
    EXPECT_EQ(given.bytes, 4);
    release((void *)owned.data(), counting_allocator(&given));

    // An allocator without a procedure is the current one.
    Counting_Allocator_Data current;
    {
        Push_Allocator push(counting_allocator(&current));
        owned = unicode_to_utf8(0x41, Allocator{});
    }
    EXPECT_EQ(owned, "A");
    EXPECT_EQ(current.allocations, 1);
    EXPECT_EQ(current.bytes, 1);
    release((void *)owned.data(), counting_allocator(&current));
    reset_temporary_storage();
}

TEST(Utf8, DecodeIgnoresContinuationMarkers) {
    struct Case {
        std::string_view view;
        u32 code_point;
    } cases[] = {
        {"\xC1\xBF", 0x7F},  // overlong forms decode to their value
        {"\xE0\x80\x80", 0x0},
        {"\xC3\x29", 0xE9},  // the top two bits of a continuation byte do not count
        {"\xFF", 0xFF},      // a lone byte is its own value
        {"\xF4\x80\x80\x80", 0x100000},
        {"\xF4\x8F\xBF\xBF\x41", 0x10FFFF},  // a longer view: its first four bytes
        {"", 0},
    };
    for (const Case &c : cases) {
        Exact_Bytes in(c.view);
        EXPECT_EQ(utf8_to_unicode(in.view()), c.code_point) << testing::PrintToString(c.view);
    }
}

// Which bytes the first character covers. Text that does not begin with a
// well-formed character gives a one-byte view, so a walk keeps every byte,
// advances every time and never runs past the end.
TEST(Utf8, FirstCharacterTable) {
    struct Case {
        std::string_view text;
        size_t count;
    } cases[] = {
        {"", 0},
        {"\x61\xE2\x82\xAC", 1},
        {"\xE2\x82\xAC\x78", 3},
        {"\xC3\xA9", 2},
        {"\xF0\x9F\x98\x80!", 4},
        {"\xED\xA0\x80", 3},  // a surrogate is an ordinary three-byte character
        {std::string_view("\x00\x80", 2), 1},
        // a continuation byte where a character must begin
        {"\x80", 1},
        {"\xBF\x41", 1},
        // cut off by the end of the text
        {"\xC3", 1},
        {"\xE2\x82", 1},
        {"\xF0\x9F\x98", 1},
        {"\xF4", 1},
        // a continuation byte missing inside the character
        {"\xC3\x41", 1},
        {"\xE2\x28\xA1", 1},
        {"\xF0\x9F\x41\x80", 1},
        // overlong forms, values above U+10FFFF, leads F5 to FF
        {"\xC0\xAF", 1},
        {"\xC1\xBF", 1},
        {"\xE0\x80\xAF", 1},
        {"\xF0\x80\x80\xAF", 1},
        {"\xF4\x90\x80\x80", 1},
        {"\xF5\x80\x80\x80", 1},
        {"\xF8\x90\x80\x80", 1},
        {"\xFF\xBF\xBF\xBF", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        Exact_Bytes in(c.text);
        std::string_view first = utf8_get_first_character_noalloc(in.view());
        EXPECT_EQ(first.size(), c.count);
        if (c.count) {
            EXPECT_EQ(first.data(), in.view().data());
        }
    }
}

TEST(Utf8, WalkCoversInvalidTextsExactly) {
    const std::string_view texts[] = {
        "ab\xE2\x82",                 // cut off at the end
        "\x80\x80\x80",               // continuation bytes only
        "\xF0\x9F\x98\x80\xF0\x9F",   // whole character then a cut one
        "\xC0\xAE\xC0\xAE/\xC0\xAF",  // overlong ".." and "/"
        "\xFF\xFE\xFD",
        "x\xED\xA0\x80y",
        "\xF4\x8F\xBF",
    };
    for (std::string_view text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        Exact_Bytes in(text);
        std::string_view rest = in.view();
        size_t covered = 0;
        int steps = 0;
        while (!rest.empty() && steps <= (int)text.size()) {
            std::string_view c = utf8_get_first_character_noalloc(rest);
            ASSERT_GE(c.size(), 1u);
            ASSERT_LE(c.size(), rest.size());
            ASSERT_EQ(c.data(), rest.data());
            utf8_to_unicode(c);
            covered += c.size();
            rest.remove_prefix(c.size());
            steps++;
        }
        EXPECT_TRUE(rest.empty());
        EXPECT_EQ(covered, text.size());
    }
}

// A whole text is UTF-8 only when every character is well formed: what the
// walk would take one stray byte at a time makes it invalid, wherever it is.
TEST(Utf8, ValidTextsAreWellFormedThroughout) {
    struct Case {
        std::string_view text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ascii", true},
        {std::string_view("nul\0inside", 10), true},
        {"caf\xC3\xA9", true},
        {"\xE2\x82\xAC and \xF0\x9F\x8E\xA8", true},
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xED\xA0\x80", true},       // a surrogate, as the walk takes it
        {"\xC0\xAF", false},          // an overlong "/"
        {"\xE0\x80\xAF", false},      // ... in three bytes
        {"\xF0\x80\x80\xAF", false},  // ... and in four
        {"\xF4\x90\x80\x80", false},  // U+110000
        {"\xF8\x88\x80\x80\x80", false},
        {"cut \xE2\x82", false},  // the end takes the last byte
        {"\xE2\x82 cut", false},
        {"\x80", false},  // a continuation byte alone
        {"latin1 \xE9t\xE9", false},
        {"\xFF", false},
    };
    for (const Case &c : cases) {
        Exact_Bytes in(c.text);
        EXPECT_EQ(utf8_is_valid(in.view()), c.valid) << testing::PrintToString(std::string(c.text));
    }
}
