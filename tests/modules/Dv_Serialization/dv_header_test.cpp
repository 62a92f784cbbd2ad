// Data-version headers.
#include <gtest/gtest.h>

#include "Dv_Serialization/Dv_Header.h"

#include "record_bytes.h"

namespace {

TEST(Dv_Header, ReadsBothFormsAndEveryOddCase) {
    struct Case {
        const char *what;
        std::string bytes;
        s64 start;
        u32 version;
        Dv_Format format;
        s64 offset;
    } cases[] = {
        {"binary, empty payload", dv_binary_file(9, ""), 0, 9, Dv_Format::BINARY, 7},
        {"binary cut short", dv_binary_file(9, "").substr(0, 6), 0, 0, Dv_Format::BINARY, 0},
        {"binary version 0", dv_binary_file(0, ""), 0, 0, Dv_Format::BINARY, 0},
        {"binary version 8 with payload", dv_binary_file(8, "xy"), 0, 8, Dv_Format::BINARY, 7},
        {"three bytes dvb", "dvb", 0, 0, Dv_Format::TEXT, 0},
        {"d v LF", "dv\n", 0, 0, Dv_Format::TEXT, 0},
        {"text as written", "dv = 9\npayload", 0, 9, Dv_Format::TEXT, 7},
        {"text with CR LF", "dv = 9\r\npayload", 0, 9, Dv_Format::TEXT, 8},
        {"text without line end", "dv = 9", 0, 9, Dv_Format::TEXT, 6},
        {"dv=9", "dv=9\n", 0, 9, Dv_Format::TEXT, 5},
        {"dv 9", "dv 9\n", 0, 9, Dv_Format::TEXT, 5},
        {"dv9", "dv9\n", 0, 9, Dv_Format::TEXT, 4},
        {"dv == 9", "dv == 9\n", 0, 9, Dv_Format::TEXT, 8},
        {"dv = tab 9", "dv = \t9\n", 0, 9, Dv_Format::TEXT, 8},
        {"dv tab = 9", "dv\t= 9\n", 0, 0, Dv_Format::TEXT, 0},
        {"number then letters", "dv = 12ab\n", 0, 12, Dv_Format::TEXT, 10},
        {"letter", "dv = a\n", 0, 0, Dv_Format::TEXT, 0},
        {"zero", "dv = 0\n", 0, 0, Dv_Format::TEXT, 0},
        {"only equals", "dv ==\n", 0, 0, Dv_Format::TEXT, 0},
        {"wraps at 32 bits", "dv = 4294967305\n", 0, 9, Dv_Format::TEXT, 16},
        {"text starting dvb is binary", "dvb = 9\n", 0, 0x39203d20, Dv_Format::BINARY, 7},
        {"no header", "firewall\n", 0, 0, Dv_Format::TEXT, 0},
        {"at an offset", "xxxdv = 9\nrest", 3, 9, Dv_Format::TEXT, 10},
        {"offset past the end", "dv = 9\n", 20, 0, Dv_Format::TEXT, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        s64 offset = c.start;
        Dv_Header h = read_dv(c.bytes, &offset);
        EXPECT_EQ(h.data_version, c.version);
        EXPECT_EQ(h.format, c.format);
        EXPECT_EQ(offset, c.offset);
    }
}

TEST(Dv_Header, WritesBothForms) {
    std::string text, binary, other;
    write_dv(&text, CURRENT_DATA_VERSION, Dv_Format::TEXT);
    write_dv(&binary, CURRENT_DATA_VERSION, Dv_Format::BINARY);
    write_dv(&other, CURRENT_DATA_VERSION, (Dv_Format)7);
    EXPECT_EQ(text, "dv = 9\n");
    EXPECT_EQ(binary, std::string("dvb\x09\0\0\0", 7));
    EXPECT_EQ(other, "");
    EXPECT_EQ(write_dv_talloc(9, Dv_Format::BINARY), binary);
    EXPECT_EQ(write_dv_talloc(9, Dv_Format::TEXT), text);

    std::string buf(10, '-');
    s64 offset = 3;
    EXPECT_TRUE(write_dv(Dv_Out(buf), &offset, 9, Dv_Format::BINARY));
    EXPECT_EQ(offset, 10);
    EXPECT_EQ(buf, std::string("---dvb\x09\0\0\0", 10));
    std::string small(6, '-');
    offset = 0;
    EXPECT_FALSE(write_dv(Dv_Out(small), &offset, 9, Dv_Format::BINARY));
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(small, "------");
}

}  // namespace
