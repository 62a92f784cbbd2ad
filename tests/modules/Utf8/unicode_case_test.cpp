/*
 * Checks one-to-one case mapping between upper and lower letters, first on the pair table and the
 * two lookup tables filled from it, then on whole UTF-8 texts and on prefix matching that ignores
 * case. The lookup tables are shared by the whole process, so tests that read them directly call
 * init_case_mappings_unique first and do not rely on an earlier test. Mapped texts come from
 * temporary storage unless an allocator is given, which is why the text tests reset that storage
 * and read a result before the reset.
 */
#include <gtest/gtest.h>
#include <set>

#include "Base/Base.h"
#include "Platform/Platform_File.h"
#include "Utf8/Unicode_Case_Unique.h"
#include "Utf8/Utf8.h"

#include "test_bytes.h"

// Four bytes are enough for the longest UTF-8 form. The length comes from the return value of
// utf8_encode and not from a terminator, so U+0000 would still give a string of one byte.
static std::string encode(u32 code_point) {
    char bytes[4];
    return std::string(bytes, (size_t)utf8_encode(code_point, bytes));
}

// Works out the encoded size from the range limits alone, without calling the encoder: 0x7FF still
// takes two bytes, 0x800 takes three and 0x10000 takes four.
static s64 utf8_length(u32 code_point) {
    return code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
}

TEST(Unicode_Case, FirstUseOfEitherDirectionFillsBothTables) {
    // Earlier tests in the same process may have filled the tables, so both are emptied to make
    // the lookup below a first use again. That lookup asks for upper case, yet the lower table
    // must be filled by it as well.
    unicode_to_lower_table.clear();
    unicode_to_upper_table.clear();
    EXPECT_EQ(unicode_to_upper_unique(0x61), 0x41u);
    EXPECT_EQ(unicode_to_lower_table.size(), 1746u);
    EXPECT_EQ(unicode_to_upper_table.size(), 1746u);
    // A second fill must leave the number of entries as it was.
    init_case_mappings_unique();
    EXPECT_EQ(unicode_to_lower_table.size(), 1746u);
}

TEST(Unicode_Case, TableShape) {
    init_case_mappings_unique();
    ASSERT_EQ(unicode_to_lower_table.size(), 1746u);
    ASSERT_EQ(unicode_to_upper_table.size(), 1746u);
    EXPECT_EQ(UNICODE_CASE_PAIRS[0].upper, 0x0041u);
    EXPECT_EQ(UNICODE_CASE_PAIRS[0].lower, 0x0061u);
    EXPECT_EQ(UNICODE_CASE_PAIRS[UNICODE_CASE_PAIR_COUNT - 1].upper, 0x1E921u);
    EXPECT_EQ(UNICODE_CASE_PAIRS[UNICODE_CASE_PAIR_COUNT - 1].lower, 0x1E943u);

    int mathematical = 0, length_changes = 0;
    for (s64 i = 0; i < UNICODE_CASE_PAIR_COUNT; i++) {
        const Unicode_Case_Pair &p = UNICODE_CASE_PAIRS[i];
        SCOPED_TRACE(p.upper);
        if (i > 0) {
            // Strictly rising upper values also rule out the same upper letter appearing in two
            // pairs.
            EXPECT_LT(UNICODE_CASE_PAIRS[i - 1].upper, p.upper);
        }
        EXPECT_NE(p.upper, p.lower);
        // Looking up both directions for each pair proves the mapping one-to-one. If two pairs
        // shared a lower letter, the upper table could keep just one of their upper letters and
        // the check would fail for the other pair.
        EXPECT_EQ(unicode_to_lower_table.at(p.upper), p.lower);
        EXPECT_EQ(unicode_to_upper_table.at(p.lower), p.upper);
        EXPECT_EQ(unicode_to_lower_table.count(p.lower), 0u);  // no code point is a key of both
        EXPECT_EQ(unicode_to_upper_table.count(p.upper), 0u);
        if (p.upper >= 0x1D400 && p.upper <= 0x1D7CB) mathematical++;
        // Pairs whose two letters differ in encoded size, such as U+1E9E with three bytes against
        // U+00DF with two, or U+023A with two against U+2C65 with three. They are the reason a
        // mapped text can be shorter or longer than its source.
        if (utf8_length(p.upper) != utf8_length(p.lower)) length_changes++;
    }
    EXPECT_EQ(mathematical, 441);
    EXPECT_EQ(length_changes, 20);
}

TEST(Unicode_Case, SamplePairs) {
    struct Case {
        u32 upper, lower;
    } cases[] = {
        {0x0049, 0x0069}, {0x004B, 0x006B},   {0x0178, 0x00FF},   {0x018E, 0x0258}, {0x01C4, 0x01C6},
        {0x0398, 0x03B8}, {0x03A3, 0x03C3},   {0x03F4, 0x03D1},   {0x10A0, 0x10D0}, {0x10CD, 0x10FD},
        {0x13A0, 0xAB70}, {0x13F0, 0x13F8},   {0x13F5, 0x13FD},   {0x1E9E, 0x00DF}, {0x2112, 0x2113},
        {0x2130, 0x212F}, {0x213E, 0x213D},   {0x213F, 0x213C},   {0x2145, 0x2146}, {0x023A, 0x2C65},
        {0xFF21, 0xFF41}, {0x1D400, 0x1D41A}, {0x1E921, 0x1E943}, {0x00C0, 0x00E0}, {0x0410, 0x0430},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.upper);
        // The first two checks go across the pair in each direction. The last two ask for the case
        // a letter already has, which must give the letter back unchanged.
        EXPECT_EQ(unicode_to_lower_unique(c.upper), c.lower);
        EXPECT_EQ(unicode_to_upper_unique(c.lower), c.upper);
        EXPECT_EQ(unicode_to_lower_unique(c.lower), c.lower);
        EXPECT_EQ(unicode_to_upper_unique(c.upper), c.upper);
    }
}

// Letters that the Unicode case mappings would change but that have no
// partner here, and a few non-letters.
TEST(Unicode_Case, WithoutPartner) {
    const u32 cases[] = {
        0x0130, 0x0131,          // dotted capital I, dotless small i
        0x212A, 0x2126, 0x212B,  // Kelvin, Ohm and Angstrom signs
        0x01C5, 0x01C8, 0x01CB,  // title-case digraphs
        0x01DD, 0x03C2, 0x00B5, 0x017F, 0x0345, 0x1FBE,   0x1C90,   0x1CBF,
        0x2D00, 0x2D2D,                  // Georgian Mtavruli and Nuskhuri
        0x1F88, 0x1F80, 0x1FBC, 0x1FB3,  // prosgegrammeni and ypogegrammeni
        0x2160, 0x2188, 0x24B6, 0x24E9,  // Roman numerals, circled letters
        0x02B0, 0x1D2C,                  // modifier letters
        0x0000, 0x0030, 0x002F, 0x20AC, 0xD800, 0x10FFFF, 0x110000, 0xFFFFFFFF,
    };
    for (u32 c : cases) {
        // A value without a partner comes back as it is, in both directions. That includes
        // surrogates and numbers above 0x10FFFF, so callers get no error value to test for.
        EXPECT_EQ(unicode_to_lower_unique(c), c) << std::hex << c;
        EXPECT_EQ(unicode_to_upper_unique(c), c) << std::hex << c;
    }
}

// The table is fixed; scripts/setup.sh installs the database it was made
// from (unicode-data), so this always runs.
TEST(Unicode_Case, AgreesWithUnicodeData) {
    std::string data;
    ASSERT_EQ(read_entire_file("/usr/share/unicode/UnicodeData.txt", &data), Read_Result::OK)
        << "unicode-data is not installed";
    struct Letter {
        std::string category;
        u32 simple_upper = 0, simple_lower = 0;
    };
    Table<u32, Letter> letters;
    size_t at = 0;
    // Walks the file line by line. A last line without a newline ends at the size of the data, and
    // the step to end + 1 then stops the loop.
    while (at < data.size()) {
        size_t end = data.find('\n', at);
        if (end == std::string::npos) end = data.size();
        std::string_view line(data.data() + at, end - at);
        at = end + 1;
        Array<std::string_view> fields;
        // The test is <= so that an empty field after the last semicolon is kept. For "a;b;" f
        // goes 0, 2, 4, and at 4, the size of the line, it adds the empty third field. With < a
        // record whose fifteenth field is empty would have 14 fields and be skipped below.
        for (size_t f = 0; f <= line.size();) {
            size_t semi = line.find(';', f);
            if (semi == std::string_view::npos) semi = line.size();
            fields.push_back(line.substr(f, semi - f));
            f = semi + 1;
        }
        if (fields.size() < 15) continue;
        Letter l;
        l.category = std::string(fields[2]);
        // An empty field means that the database gives no simple mapping. It stays 0 here, because
        // std::stoul throws when it is handed an empty string.
        if (!fields[12].empty()) l.simple_upper = (u32)std::stoul(std::string(fields[12]), nullptr, 16);
        if (!fields[13].empty()) l.simple_lower = (u32)std::stoul(std::string(fields[13]), nullptr, 16);
        letters[(u32)std::stoul(std::string(fields[0]), nullptr, 16)] = l;
    }
    int simple = 0;
    for (const Unicode_Case_Pair &p : UNICODE_CASE_PAIRS) {
        // Presence is tested before the lookups below, since operator[] on a missing key would add
        // an empty record instead of reporting it.
        ASSERT_TRUE(letters.count(p.upper) && letters.count(p.lower)) << p.upper;
        EXPECT_EQ(letters[p.upper].category, "Lu") << p.upper;
        EXPECT_EQ(letters[p.lower].category, "Ll") << p.lower;
        // Counts the pairs on which the database agrees in both directions. U+1E9E and U+00DF are
        // not counted: the database lowers the first to the second but gives the second no simple
        // upper letter.
        if (letters[p.upper].simple_lower == p.lower && letters[p.lower].simple_upper == p.upper) simple++;
    }
    EXPECT_EQ(simple, 1257);
}

TEST(Unicode_Case, EveryPairThroughText) {
    for (const Unicode_Case_Pair &p : UNICODE_CASE_PAIRS) {
        std::string upper = encode(p.upper), lower = encode(p.lower);
        ASSERT_EQ(utf8_to_lower_unique(upper), lower) << p.upper;
        ASSERT_EQ(utf8_to_upper_unique(lower), upper) << p.upper;
        ASSERT_EQ(utf8_to_lower_unique(lower), lower) << p.upper;
        ASSERT_EQ(utf8_to_upper_unique(upper), upper) << p.upper;
        ASSERT_TRUE(utf8_begins_with_nocase_unique(upper + "/x", lower));
        // Text and prefix can differ in size although they match: for U+00DF the text has two
        // bytes and the upper-case prefix three. A matcher that first rejected prefixes longer
        // than the text would fail here.
        ASSERT_TRUE(utf8_begins_with_nocase_unique(lower, upper));
        // The mapped views of this round end here; upper and lower are strings of their own and do
        // not depend on the storage.
        reset_temporary_storage();
    }
}

TEST(Unicode_Case, MappingTextsTable) {
    // Some literals are split in two because a \x escape takes in every hex digit that follows it.
    // Written without the split, \x9F before an e would be read as the single escape \x9Fe.
    struct Case {
        std::string_view text, lower, upper;
    } cases[] = {
        {"\xC3\x80\x42", "\xC3\xA0\x62", "\xC3\x80\x42"},
        {"\xE1\xBA\x9E", "\xC3\x9F", "\xE1\xBA\x9E"},  // one byte shorter when lowered
        {"stra\xC3\x9F"
         "e",
         "stra\xC3\x9F"
         "e",
         "STRA\xE1\xBA\x9E"
         "E"},
        {"Docs/README.txt", "docs/readme.txt", "DOCS/README.TXT"},
        {"\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1\xCF\x82", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1\xCF\x82",
         "\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x8A\xCE\x91\xCF\x82"},       // final sigma stays
        {"\xC4\xB0stanbul", "\xC4\xB0stanbul", "\xC4\xB0STANBUL"},  // U+0130
        {"\xE2\x84\xAA", "\xE2\x84\xAA", "\xE2\x84\xAA"},           // U+212A
        {"\xC7\x85", "\xC7\x85", "\xC7\x85"},                       // U+01C5
        {"\xE2\x85\xA0", "\xE2\x85\xA0", "\xE2\x85\xA0"},           // U+2160
        {"\xF0\x9D\x90\x80", "\xF0\x9D\x90\x9A", "\xF0\x9D\x90\x80"},
        {"1234 _-.~", "1234 _-.~", "1234 _-.~"},
        // bytes that begin no character stay as they are, letters around them still map
        {"A\xFF"
         "B",
         "a\xFF"
         "b",
         "A\xFF"
         "B"},
        {"\xC3"
         "A",
         "\xC3"
         "a",
         "\xC3"
         "A"},
        {"Ab\xE2\x82", "ab\xE2\x82", "AB\xE2\x82"},
        {"\x80\xBF", "\x80\xBF", "\x80\xBF"},
        {"\xC0\xAE\xC0\xAE/\xC0\xAF", "\xC0\xAE\xC0\xAE/\xC0\xAF", "\xC0\xAE\xC0\xAE/\xC0\xAF"},
        {"\xC1\x81", "\xC1\x81", "\xC1\x81"},  // an overlong A is not a letter
        {"\xF8\x80\x81\x81", "\xF8\x80\x81\x81", "\xF8\x80\x81\x81"},
        {"\xF4\x90\x80\x80Z", "\xF4\x90\x80\x80z", "\xF4\x90\x80\x80Z"},
        {"\xED\xA0\x80Q", "\xED\xA0\x80q", "\xED\xA0\x80Q"},
    };
    reset_temporary_storage();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        Exact_Bytes in(c.text);
        std::string_view lower = utf8_to_lower_unique(in.view());
        std::string_view upper = utf8_to_upper_unique(in.view());
        EXPECT_EQ(lower, c.lower);
        EXPECT_EQ(upper, c.upper);
        // Holds for texts that mapping leaves unchanged too, such as "1234 _-.~", so a caller may
        // treat the result as separate from its input.
        EXPECT_NE(lower.data(), in.view().data());  // always a new text
    }
    reset_temporary_storage();
}

TEST(Unicode_Case, EmptyTextAllocatesNothing) {
    reset_temporary_storage();
    Exact_Bytes empty("");
    Counting_Allocator_Data counts;
    std::string_view results[] = {
        utf8_to_lower_unique(empty.view()),
        utf8_to_upper_unique(empty.view()),
        utf8_to_lower_unique(empty.view(), counting_allocator(&counts)),
        utf8_to_upper_unique(std::string_view(), counting_allocator(&counts)),
    };
    for (std::string_view r : results) {
        EXPECT_EQ(r.size(), 0u);
        // The buffer behind empty has a non-null address even at size zero, so a null pointer here
        // shows that the result is not simply the input view handed back.
        EXPECT_EQ(r.data(), nullptr);
    }
    EXPECT_EQ(counts.allocations, 0);
    // Covers the first two calls, which name no allocator; the reset at the start of the test
    // makes zero the expected value.
    EXPECT_EQ(temporary_storage_in_use(), 0);
}

TEST(Unicode_Case, ResultComesFromTheGivenAllocatorOnce) {
    reset_temporary_storage();
    Counting_Allocator_Data given;
    std::string_view owned = utf8_to_lower_unique(
        "\xE1\xBA\x9E"
        "ABC",
        counting_allocator(&given));
    EXPECT_EQ(owned,
              "\xC3\x9F"
              "abc");
    // The text shrinks from six bytes to five, and the result must still be made with a single
    // allocation, with no second one to trim it.
    EXPECT_EQ(given.allocations, 1);
    // The result belongs to the caller and goes back through the allocator that made it. The
    // counting procedure counts ALLOCATE requests alone, so a release does not change the numbers.
    release((void *)owned.data(), counting_allocator(&given));

    Counting_Allocator_Data current;
    {
        // Allocator{} has no procedure, so the call falls back to the current allocator, which is
        // the one pushed here. The release after the block names that allocator explicitly.
        Push_Allocator push(counting_allocator(&current));
        owned = utf8_to_upper_unique(
            "stra\xC3\x9F"
            "e",
            Allocator{});
    }
    EXPECT_EQ(owned,
              "STRA\xE1\xBA\x9E"
              "E");
    EXPECT_EQ(current.allocations, 1);
    release((void *)owned.data(), counting_allocator(&current));
    reset_temporary_storage();
}

TEST(Unicode_Case, OutputLongerThanInput) {
    std::string sharp_s, capital_sharp_s;
    // Builds 2000 bytes of input whose upper-case form takes 3000, so a result buffer sized by the
    // input would be 1000 bytes short.
    for (int i = 0; i < 1000; i++) {
        sharp_s += "\xC3\x9F";
        capital_sharp_s += "\xE1\xBA\x9E";
    }
    reset_temporary_storage();
    Exact_Bytes in(sharp_s);
    std::string_view upper = utf8_to_upper_unique(in.view());
    // The arena has no guard bytes: a result written past its own storage
    // would be overwritten by the next allocation.
    memset(talloc(8000), 'x', 8000);
    EXPECT_EQ(upper, capital_sharp_s);
    EXPECT_EQ(utf8_to_lower_unique(capital_sharp_s), sharp_s);
    reset_temporary_storage();
}

TEST(Unicode_Case, BeginsWithNocaseTable) {
    struct Case {
        std::string_view text, prefix;
        bool expected;
    } cases[] = {
        {"Docs/Readme", "docs/", true},
        {"docs/readme", "DOCS/README", true},
        {"doc", "docs", false},
        {"docs", "doc", true},
        {"anything", "", true},
        {"", "", true},
        {"", "a", false},
        {"abc", "abd", false},
        {"\xE1\xBA\x9Ex", "\xC3\x9F", true},  // three bytes of text against two of prefix
        {"\xC3\x9Fx", "\xE1\xBA\x9E", true},
        {"\xC4\xB0stanbul", "i", false},  // U+0130 is not a capital i here
        {"Istanbul", "i", true},
        {"\xE2\x84\xAA"
         "elvin",
         "k", false},  // nor is the Kelvin sign a K
        {"\xC7\x85"
         "a",
         "\xC7\x86", false},  // title-case U+01C5
        {"\xCE\xA3\xCE\x9F\xCE\xA6", "\xCF\x83\xCE\xBF", true},
        {"\xCF\x82", "\xCE\xA3", false},  // final sigma
        {"\xF0\x9D\x90\x80"
         "b",
         "\xF0\x9D\x90\x9A", true},
        // bytes that begin no character equal only the same byte
        {"\xFF"
         "abc",
         "\xFF"
         "A",
         true},
        {"\xFF"
         "abc",
         "\xFE", false},
        {"\xC3", "\xC3", true},
        {"\xC3\x83", "\xC3", false},  // a whole character against its cut-off lead
        {"\xC3", "\xC3\x83", false},
        {"\xC3\x80", "\xC3", false},
        {"ab\xE2\x82", "AB\xE2\x82", true},
        {"ab\xE2\x82", "AB\xE2\x82\xAC", false},
        {"\xC1\x81", "a", false},  // an overlong letter matches no letter
        {"a", "\xC1\x81", false},
        {"\xC0\xAE\xC0\xAE/", "../", false},
        {"\x80", "\x80\x80", false},
    };
    for (const Case &c : cases) {
        Exact_Bytes text(c.text), prefix(c.prefix);
        // Matching goes character by character on the mapped letters, so the byte sizes need not
        // agree, but a cut-off character on one side does not match the whole character on the
        // other.
        EXPECT_EQ(utf8_begins_with_nocase_unique(text.view(), prefix.view()), c.expected)
            << testing::PrintToString(c.text) << " / " << testing::PrintToString(c.prefix);
    }
}

// Counts the steps of a walk over the text. A byte that begins no well-formed character counts as
// one step, so "ab\xE2\x82" gives 4. The loop ends because a non-empty text yields at least one
// byte each time.
static s64 count_characters(std::string_view text) {
    s64 n = 0;
    while (!text.empty()) {
        text.remove_prefix(utf8_get_first_character_noalloc(text).size());
        n++;
    }
    return n;
}

// Random byte strings, heavy in leads, continuation bytes and fragments of table
// letters: nothing may read out of bounds, hang or break the basic laws.
TEST(Unicode_Case, RandomBytesKeepTheLaws) {
    // Neighbouring fragments can join into whole characters: "\xC3" followed by "\x80" becomes
    // U+00C0. The random texts therefore hold valid letters, broken ones and letters that arise
    // across a seam.
    const std::string_view fragments[] = {
        "A",
        "z",
        "/",
        ".",
        "\x80",
        "\xBF",
        "\xC3",
        "\xE1\xBA",
        "\xF0\x9D",
        "\xFF",
        "\xC0",
        "\xF4\x90",
        "\xC3\x9F",
        "\xE1\xBA\x9E",
        "\xC4\xB0",
        "\xCE\xA3",
        "\xF0\x9D\x90\x80",
        "\xED\xA0\x80",
        "\xE2\x84\xAA",
    };
    // A fixed start value makes each run produce the same texts, so a failure can be repeated. It
    // must not be zero, because shifts and exclusive-or would then give zero for ever.
    u64 state = 0x243F6A8885A308D3ull;
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int round = 0; round < 20000; round++) {
        std::string bytes;
        // Gives 0 to 7 fragments, so the empty text is among the inputs.
        int n = (int)(next() % 8);
        for (int i = 0; i < n; i++) bytes += fragments[next() % std::size(fragments)];
        SCOPED_TRACE(testing::PrintToString(bytes));
        Exact_Bytes in(bytes);
        s64 characters = count_characters(in.view());
        ASSERT_LE(characters, (s64)bytes.size());

        std::string lower(utf8_to_lower_unique(in.view()));
        std::string upper(utf8_to_upper_unique(in.view()));
        // Mapping may change how many bytes a letter takes but not how many characters the text
        // has; stray bytes must not merge into a character or split one.
        ASSERT_EQ(count_characters(lower), characters);
        ASSERT_EQ(count_characters(upper), characters);
        ASSERT_EQ(utf8_to_lower_unique(lower), lower);
        ASSERT_EQ(utf8_to_lower_unique(upper), lower);
        // This law needs one-to-one pairs. If the Kelvin sign were lowered to k, raising that k
        // would give a plain K, while raising the sign itself leaves it alone, and the two sides
        // would differ.
        ASSERT_EQ(utf8_to_upper_unique(lower), upper);

        Exact_Bytes lower_in(lower), upper_in(upper);
        ASSERT_TRUE(utf8_begins_with_nocase_unique(in.view(), in.view()));
        ASSERT_TRUE(utf8_begins_with_nocase_unique(in.view(), upper_in.view()));
        ASSERT_TRUE(utf8_begins_with_nocase_unique(lower_in.view(), in.view()));
        // A slash is no continuation byte, so a cut-off character at the end of bytes stays cut
        // off and the shorter text is still a prefix.
        Exact_Bytes longer(bytes + "/x");
        ASSERT_TRUE(utf8_begins_with_nocase_unique(longer.view(), lower_in.view()));
        if (!bytes.empty()) {
            // The prefix has two characters more than the text, so the text must run out first and
            // the match must fail.
            ASSERT_FALSE(utf8_begins_with_nocase_unique(lower_in.view(), longer.view()));
        }
        reset_temporary_storage();
    }
}
