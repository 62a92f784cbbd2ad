// Refusing enumeration values and union selectors that no enumerator names.
#include <gtest/gtest.h>

#include "Dv_Serialization/Dv_Check.h"

#include "dv_test_records.h"

namespace {

// Whether a type can hold an enumeration is decided at compile time from its description, looking
// through arrays and into their element records.
static_assert(dv::holds_enum<Fx_Conflict>());
static_assert(dv::holds_enum<Array<Fx_Changelist_Entry>>());
static_assert(!dv::holds_enum<Fx_Shelf_Id>());
static_assert(!dv::holds_enum<Array<u8>>());
// Members without a dv note are never looked at.
DV_RECORD(Fx_Local_Enum, (u32, id, "dv"), (Fx_Stable_State, seen, ()))
static_assert(!dv::holds_enum<Fx_Local_Enum>());

TEST(Dv_Check, EnumerationsInsideImagesArraysAndRecords) {
    Fx_Conflict c;
    EXPECT_TRUE(dv_values_known(c));
    c.state = (Fx_Conflict_State)3;
    EXPECT_FALSE(dv_values_known(c));

    Fx_Changelist_Db db;
    db.cl_entries.resize(3);
    EXPECT_TRUE(dv_values_known(db));
    // Only the last of three elements is wrong, so a check that stops early would miss it.
    db.cl_entries[2].stable_state = (Fx_Stable_State)200;
    EXPECT_FALSE(dv_values_known(db));

    Fx_Project_Data p;
    EXPECT_TRUE(dv_values_known(p));
    p.state = (Fx_Project_State)9;
    EXPECT_FALSE(dv_values_known(p));
    // Signed enumerations: a negative byte is no value either.
    Fx_User_Data u;
    u.role = (Fx_User_Role)-1;
    EXPECT_FALSE(dv_values_known(u));
    u.role = (Fx_User_Role)3;  // between declared values
    EXPECT_FALSE(dv_values_known(u));
    u.role = Fx_User_Role::ADMIN;
    EXPECT_TRUE(dv_values_known(u));

    Fx_Local_Enum l{1, (Fx_Stable_State)77};
    EXPECT_TRUE(dv_values_known(l));
}

// The selector is judged first, then the alternative it selects; the same record changes between
// known and unknown as the two are altered in turn.
TEST(Dv_Check, UnionsBySelector) {
    Fx_Admin_Action a;
    a.type = Fx_Admin_Action_Type::USER_ADD;
    EXPECT_TRUE(dv_values_known(a));
    // Only the selected alternative counts.
    a.data.project_add.state = (Fx_Project_State)9;
    EXPECT_TRUE(dv_values_known(a));
    a.data.user_add.role = (Fx_User_Role)4;
    EXPECT_FALSE(dv_values_known(a));
    // Restores a known role, so the refusals in the loop below come from the selector alone.
    a.data.user_add.role = Fx_User_Role::GUEST;

    // No enumerator has these values. The binary reader accepts such a selector and leaves the
    // union alone; this check is what refuses it.
    for (u8 selector : {(u8)4, (u8)8, (u8)11, (u8)255}) {
        a.type = (Fx_Admin_Action_Type)selector;
        EXPECT_FALSE(dv_values_known(a)) << (int)selector;
    }
    a.type = Fx_Admin_Action_Type::PROJECT_ADD;
    // The project state is still the 9 stored earlier, which starts to count once its alternative
    // is selected.
    EXPECT_FALSE(dv_values_known(a));
    a.data.project_add.state = Fx_Project_State::DELETED;
    EXPECT_TRUE(dv_values_known(a));

    Array<Fx_Admin_Action> log(2, a);
    EXPECT_TRUE(dv_values_known(log));
    // Only the second element is changed, so every element must be looked at.
    log[1].type = (Fx_Admin_Action_Type)42;
    EXPECT_FALSE(dv_values_known(log));
}

}  // namespace
