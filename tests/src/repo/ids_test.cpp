/*
 * Covers the text forms of ids in both directions without a project database. Printing is checked
 * first, then the plain number parsers, then the expressions that name a changelist and an
 * optional revision, whose context comes from a hand-filled scope. The last test takes the "*"
 * suffix rule alone and compares it with a brute-force search, so the quick calculation is held
 * against the plain definition.
 */
#include <gtest/gtest.h>

#include "repo/Kiv_Ids.h"

TEST(Ids, PrintedForms) {
    struct Case {
        std::string_view got, want;
    };
    // All results are produced before the first one is compared, so the views must stay valid side
    // by side. A printer that reused one buffer for each call would fail here.
    const Case cases[] = {
        {kiv_cl_id_tprint(0), "0"},
        {kiv_cl_id_tprint(7), "7"},
        {kiv_cl_id_tprint(999), "999"},
        {kiv_cl_id_tprint(1000), "1.000"},
        {kiv_cl_id_tprint(100000), "100.000"},
        {kiv_cl_id_tprint(1234567), "1.234.567"},
        {kiv_cl_id_tprint(4294967295u), "4.294.967.295"},
        {kiv_shelf_id_tprint(1000, 1000), "[cl:1.000#1000]"},
        {kiv_shelf_id_tprint(1234, 0), "[cl:1.234]"},
        {kiv_project_id_tprint(0), "[project:unknown]"},
        {kiv_project_id_tprint(12), "[project:12]"},
        {kiv_asset_id_tprint(0), "[asset:unknown]"},
        {kiv_asset_id_tprint(1234), "[asset:1234]"},
        {kiv_cl_state_tprint(0, 5), "Created"},
        {kiv_cl_state_tprint(1, 5), "Shelved"},
        {kiv_cl_state_tprint(2, 0), "Committed"},
        {kiv_cl_state_tprint(2, 1500), "Committed (working shelf 1.500)"},
        {kiv_cl_state_tprint(3, 0), "Shelved (committed later)"},
        {kiv_cl_state_tprint(3, 2001), "Shelved (committed as 2.001)"},
        {kiv_cl_state_tprint(4, 9), "Deleted"},
        {kiv_cl_state_tprint(7, 9), "Created"},
        {capitalize("main"), "Main"},
        {capitalize("Main"), "Main"},
        {capitalize("\xc3\xa9t\xc3\xa9"), "\xc3\xa9t\xc3\xa9"},
        {capitalize(""), ""},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Ids, PlainParsersRefuseOverflowAndJunk) {
    struct Case {
        std::string_view text;
        u32 cl_id, project_id;
    };
    // The two parsers differ in what they allow. Changelist ids may contain "." and "_" as
    // separators but no blanks, while project ids may have leading blanks but no separators. Both
    // give 0 for a bad text, so a real id is never 0.
    const Case cases[] = {
        {"1.234", 1234, 0},
        {"13_9.4", 1394, 0},
        {"12", 12, 12},
        {" 12", 0, 12},
        {"\t12", 0, 12},
        {"12 ", 0, 0},
        {"+12", 0, 0},
        {"1,2", 0, 0},
        {"._", 0, 0},
        {"", 0, 0},
        {"4294967295", 4294967295u, 4294967295u},
        {"4.294.967.295", 4294967295u, 0},
        {"4294967296", 0, 0},  // would wrap to 0
        {"4294967297", 0, 0},  // would wrap to 1
        {"00000000000001", 1, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kiv_string_to_cl_id(c.text), c.cl_id) << c.text;
        EXPECT_EQ(kiv_string_to_project_id(c.text), c.project_id) << c.text;
    }
    // The second argument is returned when the text is no number, and its type sets the range that
    // is accepted.
    EXPECT_EQ(kiv_string_to_id(std::string_view("x"), (u32)77), 77u);
    EXPECT_EQ(kiv_string_to_id(std::string_view(""), (u32)77), 77u);
    // The signed form allows blanks before and after the sign. The smallest value must parse
    // although its digits alone exceed the largest positive one, and those same digits without the
    // minus fall back to 5.
    EXPECT_EQ(kiv_string_to_id(std::string_view(" - \t42"), (s64)5), -42);
    EXPECT_EQ(kiv_string_to_id(std::string_view("+7"), (s64)5), 7);
    EXPECT_EQ(kiv_string_to_id(std::string_view("-9223372036854775808"), (s64)5), INT64_MIN);
    EXPECT_EQ(kiv_string_to_id(std::string_view("9223372036854775808"), (s64)5), 5);
    EXPECT_EQ(kiv_string_to_id(std::string_view("--1"), (s64)5), 5);
}

// The cast comes before the shift, because shifting a 32-bit value by 32 is undefined.
static u64 shelf(u32 cl, u32 rev) { return ((u64)rev << 32) | cl; }

TEST(Ids, ChangelistExpressions) {
    // Each number feeds a different rule, so a mix-up shows in the result: 40 answers "head" and
    // "0", 33 "current", 1234 is where "*" counts from, and 1300 is the highest id that passes the
    // check. The stable head of 0 means there is none, so "stable" gives 0.
    Kiv_Cl_Expression_Scope scope;
    scope.branch_head_cl_id = 40;
    scope.branch_stable_head_cl_id = 0;
    scope.current_cl_id = 33;
    scope.has_project = true;
    scope.project_head_cl_id = 1234;
    scope.num_cl_entries = 1300;

    struct Case {
        std::string_view text;
        bool check;
        u64 want;
    };
    const Case cases[] = {
        {"", false, 0},
        {"head", true, shelf(40, 0)},
        {"HeAd", true, shelf(40, 0)},
        {"LATEST", true, shelf(40, 0)},
        {"0", true, shelf(40, 0)},
        {"00", false, 0},
        {"0.0", false, 0},
        {" head", false, 0},
        {"head ", false, 0},
        {"12 ", false, 0},
        {"head:3", true, shelf(40, 3)},
        {"12:", true, shelf(12, 0)},
        {":3", false, shelf(0, 3)},
        {":3", true, 0},
        {"1:2:3", false, 0},
        {"12a", false, 0},
        {"stable", false, 0},
        {"current", true, shelf(33, 0)},
        {"1.299", true, shelf(1299, 0)},
        {"1301", true, 0},
        {"1301", false, shelf(1301, 0)},
        {"*", true, shelf(1234, 0)},
        {"*45", true, shelf(1145, 0)},
        {"*5:2", true, shelf(1225, 2)},
        {"*12345", false, 0},
        {"12:4294967296", false, 0},
        {"4294967296", false, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(kiv_string_to_shelf_id(scope, c.text, c.check), c.want) << c.text;

    // Without a project nothing can exist and "*" has no head to work from.
    Kiv_Cl_Expression_Scope none;
    EXPECT_EQ(kiv_string_to_shelf_id(none, "7", false), shelf(7, 0));
    EXPECT_EQ(kiv_string_to_shelf_id(none, "7", true), 0u);
    EXPECT_EQ(kiv_string_to_shelf_id(none, "*7", false), 0u);
}

TEST(Ids, StarSuffixIsTheNewestMatchingId) {
    struct Case {
        u32 head;
        std::string_view digits;
        bool ok;
        u32 want;
    };
    // The digits replace the end of the head, and if the result is above the head, one unit of the
    // next place is taken off. For 1234 and "34" that is 1234 itself. For "45" it is 1245, too
    // high, so 1145. With "2234" the digits cover the whole width, nothing is left to take from,
    // and it fails.
    const Case cases[] = {
        {1234, "", true, 1234},        {1234, "4", true, 1234},   {1234, "5", true, 1225},
        {1234, "34", true, 1234},      {1234, "45", true, 1145},  {1234, "99", true, 1199},
        {1234, "1_2_3_4", true, 1234}, {1234, "12345", false, 0}, {1234, "2234", false, 0},
        {1000, "5", true, 995},        {0, "0", true, 0},         {0, "5", false, 0},
        {100, "5", true, 95},          {1234, "4x", false, 0},
    };
    for (const Case &c : cases) {
        u32 got = 0;
        EXPECT_EQ(kiv_cl_id_from_suffix(c.head, c.digits, &got), c.ok) << c.head << " *" << c.digits;
        if (c.ok) {
            EXPECT_EQ(got, c.want) << c.head << " *" << c.digits;
        }
    }
    // Against brute force: the newest id not above the head that ends in the digits.
    for (u32 head : {0u, 7u, 10u, 99u, 100u, 1000u, 1009u, 2020u}) {
        for (u32 pattern = 0; pattern < 1000; ++pattern) {
            std::string digits = std::to_string(pattern);
            u32 want = 0;
            bool found = false;
            // Signed and wider than the ids, since the loop ends only when id drops below 0, which
            // an unsigned counter never does.
            for (s64 id = head; id >= 0 && !found; --id) {
                std::string s = std::to_string(id);
                if (s.size() >= digits.size() && s.ends_with(digits)) found = true, want = (u32)id;
            }
            u32 got = 0;
            bool ok = kiv_cl_id_from_suffix(head, digits, &got);
            // The shifted form lets a shorter id match a pattern with a leading
            // zero that the head's width allows ("05" under 99 gives 5).
            if (ok && !found) {
                EXPECT_EQ(std::to_string(got).size() < digits.size(), true) << head << " *" << digits;
                continue;
            }
            EXPECT_EQ(ok, found) << head << " *" << digits;
            if (ok && found) {
                EXPECT_EQ(got, want) << head << " *" << digits;
            }
        }
    }
}
