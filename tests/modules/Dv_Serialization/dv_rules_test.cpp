// The note rules and type classes, asked of small descriptions.
#include <gtest/gtest.h>

#include "dv_test_records.h"

// A variant over a record other than S128 and U128, declared without its check.
struct Rt_Probe {
    u32 a = 0, b = 0;
};
template <> struct dv::Variant_Of<Rt_Probe> { using type = Fx_Shelf_Id; };

namespace {

DV_ENUM(Rt_Kind, u8, (ALPHA, 0), (BETA_TWO, 1))
DV_UNION(Rt_Alternatives, (u32, alpha), (u64, beta_two))

// One record per note form; the tests read note_v of each member.
// clang-format off
DV_RECORD(Rt_Notes,
    (u32, plain, "dv"),
    (u32, capitals, "DV"),
    (u32, mixed, "dV"),
    (Array<u32>, csv_array, "dv,csv"),
    (Array<u32>, csv_capitals, "dv,CSV"),
    (u32, csv_scalar, "dv,csv"),
    (Array<u32>, glued_csv, "dvcsv"),
    (Array<u32>, separate_csv, ("dv", "csv")),
    (u32, excluded, "dv,exclude"),
    (u32, no_note, ()),
    (u32, other_notes, ("NoPrint", "csv")),
    (u32, empty_parts, "dv,,"),
    (Rt_Kind, type, "dv"),
    (Rt_Alternatives, data, "dv,union:type"))
// clang-format on

DV_ANON_RECORD(Rt_Anonymous, (u32, bare, ()), (u32, gone, "dv,exclude"), (u32, gone_too, ("NoPrint", "dv,Exclude")))

TEST(Dv_Notes, FormsOfTheDvNote) {
    using dv::note_v;
    EXPECT_TRUE((note_v<Rt_Notes, 0>.serialize && note_v<Rt_Notes, 1>.serialize && note_v<Rt_Notes, 2>.serialize));
    EXPECT_TRUE((note_v<Rt_Notes, 3>.csv && note_v<Rt_Notes, 4>.csv && note_v<Rt_Notes, 6>.csv));
    EXPECT_TRUE((note_v<Rt_Notes, 5>.serialize && !note_v<Rt_Notes, 5>.csv));  // csv on a scalar is ignored
    EXPECT_TRUE((note_v<Rt_Notes, 7>.serialize && !note_v<Rt_Notes, 7>.csv));  // a lone "csv" note is no dv note
    EXPECT_FALSE((note_v<Rt_Notes, 8>.serialize));
    EXPECT_FALSE((note_v<Rt_Notes, 9>.serialize));
    EXPECT_FALSE((note_v<Rt_Notes, 10>.serialize));
    EXPECT_TRUE((note_v<Rt_Notes, 11>.serialize));
    EXPECT_EQ((note_v<Rt_Notes, 13>.union_selector), "type");
    EXPECT_EQ((note_v<Rt_Notes, 13>.union_selector_index), 12);
    EXPECT_EQ((note_v<Rt_Notes, 12>.union_selector_index), -1);

    EXPECT_TRUE((note_v<Rt_Anonymous, 0>.serialize));
    EXPECT_FALSE((note_v<Rt_Anonymous, 1>.serialize));
    EXPECT_FALSE((note_v<Rt_Anonymous, 2>.serialize));
    EXPECT_EQ((dv::member_v<Rt_Notes, 10>.name), "other_notes");
    EXPECT_TRUE((dv::member_v<Rt_Notes, 10>.notes.has("NoPrint")));
}

// Broken descriptions, declared unchecked so their messages can be read.
// clang-format off
DV_RECORD_UNCHECKED(Rt_Bad_Parts,
    (u32, letter, "dvx"),
    (u32, word, "dv,cvs"),
    (Rt_Kind, type, "dv"),
    (Rt_Alternatives, no_colon, "dv,union"),
    (Rt_Alternatives, nothing_after, "dv,union:"),
    (Rt_Alternatives, wrong_case, "dv,union:Type"),
    (u32, count, "dv"),
    (Rt_Alternatives, not_enum, "dv,union:count"))
// clang-format on

using U8x4 = u8[4];
using Strings2 = std::string[2];
// clang-format off
DV_RECORD_UNCHECKED(Rt_Bad_Types,
    (Strings2, names, "dv"),
    (Rt_Alternatives, data, "dv"),
    (Rt_Alternatives, before, "dv,union:late"),
    (Rt_Kind, late, "dv"),
    (u32 *, pointer, "dv"),
    (u32 *, kept_pointer, ()))
// clang-format on

DV_ENUM(Rt_Wide_Kind, u8, (ALPHA, 0), (BETA_TWO, 1), (GAMMA, 2))
DV_RECORD_UNCHECKED(Rt_Bad_Union, (Rt_Wide_Kind, type, "dv"), (Rt_Alternatives, data, "dv,union:type"),
                    (u32, n, "dv,union:type"))

DV_RECORD_UNCHECKED(Rt_Bad_Image, (u32, a, "dv"), (bool, b, "dv"))
DV_RECORD_UNCHECKED(Rt_Nothing, (u32, a, ()), (std::string, s, ()))

template <class L> std::vector<std::string> texts(const L &list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.count; ++i) out.emplace_back(list.items[i].view());
    return out;
}

TEST(Dv_Notes, BrokenDescriptionsGiveTheirMessages) {
    struct Case {
        std::vector<std::string> got;
        std::vector<std::string> expected;
    } cases[] = {
        {texts(dv::description_errors<Rt_Bad_Parts>()),
         {"Error processing dv note, found 'x' which isn't supported",
          "Error processing dv note, found 'cvs' which isn't supported",
          "Error processing dv note, union didn't have the variable name, found 'union'",
          "Error processing dv note, union didn't have the variable name, found 'union:'",
          "Error processing dv note, couldn't find enum variable Type",
          "Error processing dv note for union, found enum variable count but it is INTEGER"}},
        {texts(dv::description_errors<Rt_Bad_Types>()),
         {"Fixed arrays can only be used with bulk copying (element: string)",
          "Union member data of Rt_Bad_Types needs a selector: note it \"dv,union:<member>\"",
          "The selector late of union member before in Rt_Bad_Types must be declared before it",
          "Member pointer of Rt_Bad_Types has type pointer (POINTER), which Dv can't serialize"}},
        {texts(dv::description_errors<Rt_Bad_Union>()),
         {"Union Rt_Alternatives has no alternative for selector value GAMMA (its name in lower case)",
          "Member n of Rt_Bad_Union has a union note but is not a union"}},
        {texts(dv::description_errors<Rt_Bad_Image>()),
         {"Rt_Bad_Image is copied whole and holds a bool; use Bool8 for it"}},
        {texts(dv::codec_errors<Rt_Nothing, dv::Form::WRITE>()), {"Struct Rt_Nothing doesn't have any dv members!"}},
        {texts(dv::codec_errors<Fx_Changelist_Db__dv8, dv::Form::WRITE>()),
         {"Fx_Changelist_Db__dv8 is an old layout: it is only read, to be upgraded"}},
        {texts(dv::codec_errors<Rt_Alternatives, dv::Form::READ>()),
         {"Union Rt_Alternatives is serialized only through a member noted \"dv,union:<selector>\""}},
        {texts(dv::codec_errors<Strings2, dv::Form::READ>()),
         {"Fixed arrays can only be used with bulk copying (element: string)"}},
        {texts(dv::variant_errors<Rt_Probe>()), {"Only struct variants supported are S128 and U128"}},
        {texts(dv::description_errors<Fx_Admin_Action>()), {}},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.expected);
}

DV_RECORD(Rt_Three, (u32, a, "dv"), (u32, b, "dv"), (u32, c, "dv"))
DV_RECORD(Rt_Three_And_Hidden, (u32, a, "dv"), (u32, b, "dv"), (u32, c, "dv"), (u32, d, ()))
DV_RECORD(Rt_Three_And_String, (u32, a, "dv"), (u32, b, "dv"), (u32, c, "dv"), (std::string, s, "dv"))
DV_RECORD(Rt_Three_And_Array, (u32, a, "dv"), (u32, b, "dv"), (u32, c, "dv"), (Array<u32>, v, "dv"))
DV_RECORD(Rt_Three_And_Version, (u32, a, "dv"), (u32, b, "dv"), (u32, c, "dv"), (App_Version, v, "dv"))
DV_RECORD(Rt_Three_And_S128, (u32, a, "dv"), (u32, b, "dv"), (u32, c, "dv"), (S128, v, "dv"))
DV_RECORD(Rt_Three_And_Time, (u32, a, "dv"), (u32, b, "dv"), (u32, c, "dv"), (Dideri_Time, t, "dv"))
using U32x4 = u32[4];
DV_RECORD(Rt_Three_And_Fixed, (u32, a, "dv"), (u32, b, "dv"), (u32, c, "dv"), (U32x4, f, "dv"))
DV_RECORD(Rt_Empty)
DV_RECORD(Rt_With_Union, (Rt_Kind, type, "dv"), (Rt_Alternatives, data, "dv,union:type"))

TEST(Dv_Type_Classes, SelfContainedAndBulkCopy) {
    using namespace dv;
    EXPECT_TRUE(is_struct_self_contained<Rt_Three>());
    EXPECT_FALSE(is_struct_self_contained<Rt_Three_And_Hidden>());
    EXPECT_FALSE(is_struct_self_contained<Rt_Three_And_String>());
    EXPECT_FALSE(is_struct_self_contained<Rt_Three_And_Array>());
    EXPECT_FALSE(is_struct_self_contained<Rt_Three_And_Version>());
    EXPECT_FALSE(is_struct_self_contained<Rt_Three_And_S128>());  // by its rule, not by name
    EXPECT_TRUE(is_struct_self_contained<Rt_Three_And_Time>());
    EXPECT_TRUE(is_struct_self_contained<Rt_Three_And_Fixed>());
    EXPECT_TRUE(is_struct_self_contained<Rt_Empty>());
    EXPECT_FALSE(is_struct_self_contained<Rt_With_Union>());
    EXPECT_FALSE(is_struct_self_contained<App_Version>());

    EXPECT_TRUE(can_bulk_copy<App_Version>());
    EXPECT_TRUE(can_bulk_copy<S128>());
    EXPECT_TRUE(can_bulk_copy<Dideri_Time>());
    EXPECT_TRUE(can_bulk_copy<Rt_Kind>());
    EXPECT_TRUE(can_bulk_copy<Bool8>());
    using U8x2x3 = u8[2][3];
    EXPECT_TRUE(can_bulk_copy<U8x2x3>());
    EXPECT_FALSE(can_bulk_copy<Strings2>());
    EXPECT_FALSE(can_bulk_copy<Array<u32>>());
    EXPECT_FALSE(can_bulk_copy<std::string>());
    EXPECT_FALSE(can_bulk_copy<Rt_Three_And_String>());

    EXPECT_TRUE(should_call_dv_free<U32x4>());
    EXPECT_TRUE(should_call_dv_free<std::string>());
    EXPECT_TRUE(should_call_dv_free<Array<u8>>());
    EXPECT_FALSE(should_call_dv_free<Rt_Three>());
    EXPECT_TRUE(should_call_dv_free<App_Version>());
    EXPECT_FALSE(should_call_dv_free<Dideri_Time>());

    EXPECT_FALSE(can_serialize_type<u32 *>());
    EXPECT_FALSE(can_serialize_type<long double>());
    EXPECT_FALSE(can_serialize_type<Strings2>());
    EXPECT_TRUE(can_serialize_type<Array<std::string>>());
}

TEST(Dv_Type_Classes, ImagesKnowTheirPaddingAndBools) {
    using dv::Byte_Range;
    auto ranges = [](const auto &r) {
        std::vector<std::pair<s64, s64>> out;
        for (const Byte_Range &x : r) out.emplace_back(x.offset, x.size);
        return out;
    };
    EXPECT_EQ(ranges(dv::padding_ranges<Fx_Changelist_Entry>), (std::vector<std::pair<s64, s64>>{{13, 3}}));
    EXPECT_EQ(ranges(dv::padding_ranges<Fx_Conflict>), (std::vector<std::pair<s64, s64>>{{23, 1}}));
    EXPECT_EQ(ranges(dv::padding_ranges<Fx_Merge>), (std::vector<std::pair<s64, s64>>{{5, 3}}));
    EXPECT_EQ(ranges(dv::padding_ranges<Fx_Lock_Response>), (std::vector<std::pair<s64, s64>>{{17, 3}}));
    EXPECT_TRUE(dv::padding_ranges<Fx_Shelf_Id>.empty());
    EXPECT_EQ((std::vector<s64>(dv::bool_bytes<Fx_Conflict>.begin(), dv::bool_bytes<Fx_Conflict>.end())),
              (std::vector<s64>{21, 22}));
    EXPECT_EQ(dv::image_size<Rt_Empty>, 0);
    EXPECT_EQ(dv::min_wire_size<Fx_Admin_Action>(), 21);
    EXPECT_EQ(dv::min_wire_size<Fx_User_Data>(), 29);
    EXPECT_EQ(dv::min_wire_size<Fx_Build_Flag>(), 19);
}

}  // namespace
