// Enumeration descriptions: names, values and the flags attribute.
#include <gtest/gtest.h>

#include "Base/Format.h"
#include "Dv_Serialization/Dv_Check.h"

namespace {

// The values are neither consecutive nor ascending, and one is negative, so a lookup that used a
// value as an index would fail.
DV_ENUM(En_Plain, s16, (NONE, 0), (LOW, -3), (HIGH, 1203))
DV_FLAGS(En_Mask, s64, (USERS, 1), (PROJECTS, 2), (BRANCHES, 4), (TAGS, 8))

TEST(Dv_Enum, FlagsAttributeAndNames) {
    EXPECT_FALSE(dv::enum_info_v<En_Plain>.flags);
    EXPECT_TRUE(dv::enum_info_v<En_Mask>.flags);
    EXPECT_EQ(dv::enum_info_v<En_Mask>.name, "En_Mask");
    // Asserted first, because the next lines index element 3.
    ASSERT_EQ(dv::enum_info_v<En_Mask>.values.size(), 4u);
    EXPECT_EQ(dv::enum_info_v<En_Mask>.values[3].name, "TAGS");
    EXPECT_EQ((s64)dv::enum_info_v<En_Mask>.values[3].value, 8);
    static_assert(sizeof(En_Mask) == 8 && std::is_signed_v<std::underlying_type_t<En_Mask>>);
}

TEST(Dv_Enum, PercentPrintsTheName) {
    EXPECT_EQ(sprint("% %", En_Plain::LOW, En_Plain::HIGH), "LOW HIGH");
    // A value without a name prints as its number, so nothing is lost in a log.
    EXPECT_EQ(sprint("%", (En_Plain)7), "7");
    EXPECT_EQ(sprint("%", En_Mask::TAGS), "TAGS");
}

// A flags value is known when every bit it holds is declared.
TEST(Dv_Enum, FlagsCombinationsAreKnownValues) {
    struct Case {
        s64 bits;
        bool known;
    };
    // 9 is 1 + 8 and 15 is all four flags. 17 holds the declared bit 1 but also the undeclared 16,
    // and -1 sets every bit.
    const Case cases[] = {{0, true}, {9, true}, {15, true}, {16, false}, {17, false}, {-1, false}};
    for (const Case &c : cases) EXPECT_EQ(dv::enum_value_known((En_Mask)c.bits), c.known) << c.bits;
    // Without the flags attribute a value must equal a declared one exactly.
    EXPECT_FALSE(dv::enum_value_known((En_Plain)7));
    EXPECT_TRUE(dv::enum_value_known(En_Plain::LOW));
}

}  // namespace
