/*
 * Checks how icon names are turned into their UTF-8 texts, first with the shared table empty and
 * then after kiv_icons_init has filled it. A name the table lacks gives the fallback, or the name
 * itself when the fallback is empty. The table is global, so each test first puts it into the
 * state it needs.
 */
#include <gtest/gtest.h>

#include "util/Kiv_Icons.h"

namespace {

u32 decode_three_byte_utf8(std::string_view s) {
    // 0 stands for anything but a single three-byte sequence. No expected code is 0, so a failed
    // lookup shows as a mismatch.
    if (s.size() != 3) return 0;
    u8 b0 = (u8)s[0], b1 = (u8)s[1], b2 = (u8)s[2];
    if ((b0 & 0xF0) != 0xE0 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
    // The lead byte gives four bits, the others six each: EE 80 B0 is 0xE000 + 0 + 0x30 = 0xE030,
    // the code of "windows".
    return (u32)(b0 & 0x0F) << 12 | (u32)(b1 & 0x3F) << 6 | (b2 & 0x3F);
}

TEST(Icons, LookupBeforeInitMisses) {
    kiv_icon_table.clear();
    EXPECT_EQ(kiv_get_icon_string("windows", ""), "windows");
    EXPECT_EQ(kiv_get_icon_string("windows", "Win"), "Win");
}

struct Icon_Case {
    const char *name;
    const char *fallback;
    std::string_view text;
};

TEST(Icons, Lookup) {
    kiv_icons_init();
    const Icon_Case cases[] = {
        {"windows", "", "\xEE\x80\xB0"},         {"docker", "", "\xEE\x81\xB5"}, {"bug", "", "\xEE\x81\x98"},
        {"windows", "fallback", "\xEE\x80\xB0"}, {"Windows", "", "Windows"},  // case matters
        {"nothing", "fallback", "fallback"},     {"nothing", "", "nothing"},     {"", "", ""},
    };
    for (const Icon_Case &c : cases) EXPECT_EQ(kiv_get_icon_string(c.name, c.fallback), c.text) << c.name;
}

TEST(Icons, EveryNameHasItsCodePoint) {
    kiv_icons_init();
    // Filling the table a second time must neither add entries nor change them.
    kiv_icons_init();
    EXPECT_EQ((s64)kiv_icon_table.size(), KIV_ICON_COUNT);
    for (s64 i = 0; i < KIV_ICON_COUNT; i++)
        EXPECT_EQ(decode_three_byte_utf8(kiv_get_icon_string(kiv_icon_names[i], "")), 0xE030u + (u32)i)
            << kiv_icon_names[i];
    // The first name of every row of sixteen.
    const std::pair<const char *, u32> rows[] = {
        {"windows", 0xE030}, {"server", 0xE03F},   {"drive", 0xE040},   {"sword", 0xE050},
        {"boat", 0xE060},    {"appstore", 0xE06F}, {"dropbox", 0xE070}, {"docker", 0xE075},
    };
    for (auto [name, code] : rows) EXPECT_EQ(decode_three_byte_utf8(kiv_get_icon_string(name, "")), code) << name;
}

}  // namespace
