// The struct printer: leaf forms, records, arrays, left-out members, and the
// tagged-union visit it shares with the codecs.
#include <array>
#include <climits>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

#include "Dv_Serialization/Dv_Serialization.h"

// At namespace scope like the system's records, so "%" finds their printer.
DV_ENUM(Pr_State, u8, (ACTIVE, 0), (INACTIVE, 1), (DELETED, 2))
DV_ENUM(Pr_Signed, s16, (LOW, -3), (HIGH, 1203))
DV_ENUM(Pr_No_Zero, u8, (ONE, 1))
DV_FLAGS(Pr_Mask, s64, (USERS, 1), (PROJECTS, 2), (BRANCHES, 4), (TAGS, 8))
DV_FLAGS(Pr_Mask_Zero, u8, (NOTHING, 0), (A, 1), (B, 2), (AB, 3), (C, 4))

DV_RECORD(Pr_Shelf_Id, (u32, cl_id, "dv"), (u32, cl_revision, "dv"))
DV_RECORD(Pr_Empty)
DV_RECORD(Pr_Transfer, (u32, transfer_id, "dv"), (u64, transfer_size, "dv"))
// clang-format off
DV_RECORD(Pr_Upload,
    (u32, shelve_id, "dv"),
    (Array<Pr_Transfer>, upload_transfers, "dv"),
    (Array<u8>, bytes, ("dv", "NoPrint")))
// clang-format on
DV_RECORD(Pr_All_Left_Out, (u32, a, ("dv", "NoPrint")), (std::string, b, ("NoPrint", "dv")))

namespace {

// The secret rule goes by the hash record's name, so the fixture takes it;
// kept local so it cannot meet the system's own.
DV_RECORD(Kiv_Auth_Hash, (u64, a, "dv"), (u64, b, "dv"), (u64, c, "dv"), (u64, d, "dv"))
DV_RECORD(Pr_Full_Cl_Id, (u32, project_id, "dv"), (u32, branch_id, "dv"), (u32, cl_id, "dv"))
DV_ENUM(Pr_Hash_Type, u8, (TOKEN, 0), (PASSWORD, 1), (BOT_TOKEN, 2))
// clang-format off
DV_RECORD(Pr_Login,
    (u64, machine_id, "dv"),
    (Kiv_Auth_Hash, hash, "dv"),
    (Pr_Full_Cl_Id, full_cl_id, "dv"),
    (Pr_Hash_Type, hash_type, "dv"))
// clang-format on
DV_RECORD(Pr_Login_Response, (Kiv_Auth_Hash, new_token_hash, "dv"), (Dideri_Time, time_expires, "dv"))
DV_RECORD(Pr_Bot_Token, (u64, bot_token, "dv"))
DV_RECORD(Pr_Hashes, (Array<Kiv_Auth_Hash>, hashes, "dv"), (u32, count, "dv"))

// Every shape the message records have, nested five deep at most.
DV_RECORD(Pr_Merge, (u32, cl_id, "dv"), (Pr_State, state, "dv"))
using Pr_Three = std::array<u16, 3>;
DV_RECORD(Pr_Change, (u32, asset_id, "dv"), (Array<Pr_Merge>, merges, "dv"), (Pr_Three, fixed, "dv"))
DV_RECORD(Pr_Revision, (u32, revision, "dv"), (std::string, comment, "dv"), (Dideri_Time, time, "dv"),
          (Array<Pr_Change>, changes, "dv"))
DV_RECORD(Pr_Changelist, (u32, id, "dv"), (Array<Pr_Revision>, revisions, "dv"))
DV_RECORD(Pr_Sync, (Array<Pr_Changelist>, changelists, "dv"), (Pr_Mask, print_mask, "dv"), (s64, progress, ()))

struct Pr_Firewall;
// clang-format off
DV_RECORD(Pr_Firewall_Get,
    (u64, unused, "dv"),
    (Pr_Firewall *, firewall_copy, ()),
    (App_Version, version, "dv"),
    (Bool8, finished, "dv"),
    (bool, is_reading, "dv"),
    (f64, seconds, ()))
// clang-format on

std::string leaf(const auto &v) {
    std::string out;
    dv::print_value(out, v, "NoPrint");
    return out;
}
std::string text(const auto &record) {
    std::string out;
    struct_tprint(record, out, "NoPrint");
    return out;
}
// A bool member whose byte came from raw memory, read only through the printer.
std::string bool_with_byte(u8 b) {
    Pr_Firewall_Get f;
    memcpy((void *)&f.is_reading, &b, 1);
    std::string out;
    dv::print_value(out, f.is_reading, "");
    return out;
}

struct Case {
    std::string got;
    std::string_view expected;
};

TEST(Struct_Printer, LeafForms) {
    Array<u32> many(150);
    for (u32 i = 0; i < 150; ++i) many[i] = i + 1;
    std::string first_hundred = "[";
    for (u32 i = 1; i <= 100; ++i) first_hundred.append(i > 1 ? ", " : "").append(std::to_string(i));
    first_hundred += "...]";
    Array<u32> exactly_hundred(many.begin(), many.begin() + 100);
    std::string hundred = first_hundred.substr(0, first_hundred.size() - 4) + "]";

    const Case cases[] = {
        {leaf((u8)255), "255"},
        {leaf((u16)65535), "65535"},
        {leaf((u32)7), "7"},
        {leaf(std::numeric_limits<u64>::max()), "18446744073709551615"},
        {leaf((s32)-12), "-12"},
        {leaf(std::numeric_limits<s64>::min()), "-9223372036854775808"},
        {leaf(std::numeric_limits<s64>::max()), "9223372036854775807"},
        {leaf(true), "true"},
        {leaf(false), "false"},
        {bool_with_byte(2), "invalid(2)"},
        {bool_with_byte(255), "invalid(255)"},
        {leaf(Bool8(true)), "true"},
        {leaf(Bool8{}), "false"},
        {leaf([] {
             Bool8 b;
             b.value = 7;
             return b;
         }()),
         "invalid(7)"},
        {leaf(std::string()), "\"\""},
        {leaf(std::string("two\nlines\n")), "\"two\\nlines\\n\""},
        // A quote inside must not end the string: it and the backslash are escaped.
        {leaf(std::string("say \"hi\" \\ back")), "\"say \\\"hi\\\" \\\\ back\""},
        {leaf(std::string("a\0b", 3)), std::string_view("\"a\0b\"", 5)},
        {leaf(std::string_view("view\n")), "\"view\\n\""},
        {leaf(Pr_State::DELETED), "DELETED"},
        {leaf((Pr_State)7), "(enum out of range: 7)"},
        {leaf((Pr_No_Zero)0), "0"},
        {leaf(Pr_Signed::LOW), "LOW"},
        {leaf((Pr_Signed)-7), "(enum out of range: -7)"},
        {leaf((Pr_Signed)0), "0"},
        {leaf((Pr_Mask)9), "USERS | TAGS"},
        {leaf((Pr_Mask)17), "USERS | 0x10"},
        {leaf((Pr_Mask)16), "0x10"},
        {leaf((Pr_Mask)0), "0"},
        {leaf((Pr_Mask)15), "USERS | PROJECTS | BRANCHES | TAGS"},
        {leaf((Pr_Mask)-1), "USERS | PROJECTS | BRANCHES | TAGS | 0xfffffffffffffff0"},
        {leaf((Pr_Mask_Zero)0), "NOTHING"},
        {leaf((Pr_Mask_Zero)3), "A | B"},  // AB adds no bit once A and B are written
        {leaf((Pr_Mask_Zero)6), "B | C"},
        {leaf((Pr_Mask_Zero)0xFD), "A | C | 0xf8"},
        {leaf(Dideri_Time{}), "{0, 0}"},
        {leaf(Dideri_Time{5, -2}), "{5, -2}"},
        {leaf(Dideri_Time{UINT64_MAX, INT64_MIN}), "{18446744073709551615, -9223372036854775808}"},
        {leaf(2.5), "2.5"},
        {leaf(2.0), "2"},
        {leaf(0.1234567), "0.123457"},
        {leaf(-0.5), "-0.5"},
        {leaf(0.0), "0"},
        {leaf(1e-7), "0"},
        {leaf(123456789.0), "123456789"},
        {leaf(0.0000006), "0.000001"},
        {leaf(0.0000004), "0"},
        {leaf(1e20), "100000000000000000000"},
        {leaf(2.5f), "2.5"},
        {leaf((const void *)nullptr), "null"},
        {leaf((const void *)(uintptr_t)0x2a7f3c0e210), "2a7_f3c0_e210"},
        {leaf((const void *)(uintptr_t)0xffff), "ffff"},
        {leaf((const void *)(uintptr_t)0x10000), "1_0000"},
        {leaf((const void *)(uintptr_t)0x1), "1"},
        {leaf(std::shared_ptr<int>()), "null"},
        {leaf(std::unique_ptr<int>()), "null"},
        {leaf(Array<u32>{}), "[]"},
        {leaf(Array<u8>{1, 2, 255}), "[1, 2, 255]"},
        {leaf(Array<std::string>{"a", "b\nc", ""}), "[\"a\", \"b\\nc\", \"\"]"},
        {leaf(Array<Pr_State>{Pr_State::ACTIVE, (Pr_State)9}), "[ACTIVE, (enum out of range: 9)]"},
        {leaf(Array<Dideri_Time>{{1, 2}}), "[{1, 2}]"},
        {leaf(many), first_hundred},
        {leaf(exactly_hundred), hundred},
        {leaf(std::array<s32, 2>{-1, 1}), "[-1, 1]"},
        {leaf(Array<Pr_Transfer>{}), "[  ]"},
        {leaf(Array<Array<u8>>{{1}, {}}), "[[1], []]"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.expected);

    // A held object prints its address in the pointer form.
    auto held = std::make_shared<int>(1);
    std::string address;
    dv::print_address(address, held.get());
    EXPECT_EQ(leaf(held), address);
    EXPECT_NE(address, "null");
    EXPECT_EQ(address.find_first_not_of("0123456789abcdef_"), std::string::npos);
}

TEST(Struct_Printer, Records) {
    Pr_Upload upload;
    upload.shelve_id = 7;
    upload.upload_transfers = {{1, 10}};
    upload.bytes.assign(100000, 0xAB);
    Pr_Upload two = upload;
    two.upload_transfers.push_back({2, 20});

    Pr_Sync sync;
    sync.changelists = {{4, {{1, "first\nline", {3, 0}, {{9, {{2, Pr_State::INACTIVE}}, {1, 2, 3}}}}}}};
    sync.print_mask = (Pr_Mask)9;
    sync.progress = -1;

    Pr_Firewall_Get fw;
    fw.version = make_app_version(1, 0, 5);
    fw.finished = true;
    fw.seconds = 0.25;

    const Case cases[] = {
        {text(Pr_Shelf_Id{12, 3}), "{ cl_id: 12; cl_revision: 3; }"},
        {text(Pr_Empty{}), "{ }"},
        {text(Pr_All_Left_Out{1, "x"}), "{ }"},
        {text(upload), "{ shelve_id: 7; upload_transfers: [ { transfer_id: 1; transfer_size: 10; } ]; }"},
        {text(two),
         "{ shelve_id: 7; upload_transfers: [ { transfer_id: 1; transfer_size: 10; }{ transfer_id: 2; transfer_size: "
         "20; } ]; }"},
        {text(Pr_Upload{}), "{ shelve_id: 0; upload_transfers: [  ]; }"},
        {text(sync),
         "{ changelists: [ { id: 4; revisions: [ { revision: 1; comment: \"first\\nline\"; time: {3, 0}; changes: [ { "
         "asset_id: 9; "
         "merges: [ { cl_id: 2; state: INACTIVE; } ]; fixed: [1, 2, 3]; } ]; } ]; } ]; print_mask: USERS | TAGS; "
         "progress: -1; }"},
        {text(fw),
         "{ unused: 0; firewall_copy: null; version: { major: 1; minor: 0; patch: 5; rc: 0; full: 21474836481; }; "
         "finished: true; "
         "is_reading: false; seconds: 0.25; }"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.expected);

    // Arrays of records are never cut off, unlike arrays of leaves.
    Pr_Upload big;
    for (u32 i = 1; i <= 3000; ++i) big.upload_transfers.push_back({i, i});
    std::string big_text = text(big);
    size_t n = 0;
    for (size_t at = big_text.find("transfer_id"); at != std::string::npos; at = big_text.find("transfer_id", at + 1))
        n++;
    EXPECT_EQ(n, 3000u);
    EXPECT_NE(big_text.find("{ transfer_id: 3000; transfer_size: 3000; } ]; }"), std::string::npos);
    EXPECT_EQ(big_text.find("..."), std::string::npos);

    // The skip note is a parameter: an empty one leaves nothing out.
    Pr_Upload small;
    small.bytes = {1, 2};
    std::string all;
    struct_tprint(small, all, "");
    EXPECT_EQ(all, "{ shelve_id: 0; upload_transfers: [  ]; bytes: [1, 2]; }");
    std::string other;
    struct_tprint(Pr_All_Left_Out{1, "x"}, other, "NoPrin");
    EXPECT_EQ(other, "{ a: 1; b: \"x\"; }");
}

TEST(Struct_Printer, CredentialsNeverAppear) {
    Kiv_Auth_Hash secret{0x1111111111111111, 0x2222222222222222, 0x3333333333333333, 0x4444444444444444};
    Pr_Login login{77, secret, {1, 2, 3}, Pr_Hash_Type::PASSWORD};
    Pr_Login_Response response{secret, {10, 0}};
    Pr_Hashes hashes{{secret, secret}, 2};
    const Case cases[] = {
        {text(login),
         "{ machine_id: 77; full_cl_id: { project_id: 1; branch_id: 2; cl_id: 3; }; hash_type: PASSWORD; }"},
        {text(response), "{ time_expires: {10, 0}; }"},
        {text(Pr_Bot_Token{0x1234567890abcdef}), "{ }"},
        {text(hashes), "{ count: 2; }"},
        {text(secret), "{ }"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.expected);
    // Not under any skip note either.
    std::string all;
    struct_tprint(login, all, "");
    struct_tprint(Pr_Bot_Token{0x1234567890abcdef}, all, "");
    for (std::string_view word : {"1229782938247303441", "2459565876494606882", "4919131752989213764",
                                  "1311768467294899695", "hash:", "bot_token"})
        EXPECT_EQ(all.find(word), std::string::npos) << word;
}

TEST(Struct_Printer, PercentPrintsRecords) {
    Pr_Upload upload;
    upload.shelve_id = 3;
    upload.bytes = {9, 9, 9};
    EXPECT_EQ(sprint("got %.", upload), "got { shelve_id: 3; upload_transfers: [  ]; }.");
    EXPECT_EQ(sprint("% %", Pr_Shelf_Id{1, 2}, Pr_State::INACTIVE), "{ cl_id: 1; cl_revision: 2; } INACTIVE");
}

// ---- Tagged unions --------------------------------------------------------------
DV_ENUM(Pr_Kind, u8, (LOGIN_START, 1), (LOGIN, 2), (USER_RESET_PASSWORD, 22), (HOOK_FORCE_TRIGGER, 108))
DV_RECORD(Pr_Login_Start, (std::string, email, "dv"), (u64, machine_id, "dv"))
DV_RECORD(Pr_Hook_Force_Trigger, (u32, project_id, "dv"), (s64, hook_index, "dv"))
// clang-format off
DV_UNION(Pr_Data,
    (Pr_Login_Start, login_start),
    (Pr_Login, login),
    (u32, user_reset_password),
    (Pr_Hook_Force_Trigger, hook_force_trigger))
// clang-format on
DV_RECORD(Pr_Message, (u64, id, "dv"), (Pr_Kind, type, "dv"), (Pr_Data, data, "dv,union:type"))

Pr_Message filled(Pr_Kind type) {
    Pr_Message m;
    m.id = 5;
    m.type = type;
    m.data.login_start = {"a@b", 9};
    m.data.login = {77, {1, 2, 3, 4}, {1, 2, 3}, Pr_Hash_Type::TOKEN};
    m.data.user_reset_password = 41;
    m.data.hook_force_trigger = {3, -1};
    return m;
}

TEST(Union_Expansion, EveryAlternativeAndNoOther) {
    struct Alt_Case {
        Pr_Kind type;
        std::function<const void *(const Pr_Message &)> member;
        std::string_view content;
    };
    const Alt_Case cases[] = {
        {Pr_Kind::LOGIN_START, [](const Pr_Message &m) -> const void * { return &m.data.login_start; },
         "{ email: \"a@b\"; machine_id: 9; }"},
        {Pr_Kind::LOGIN, [](const Pr_Message &m) -> const void * { return &m.data.login; },
         "{ machine_id: 77; full_cl_id: { project_id: 1; branch_id: 2; cl_id: 3; }; hash_type: TOKEN; }"},
        {Pr_Kind::USER_RESET_PASSWORD, [](const Pr_Message &m) -> const void * { return &m.data.user_reset_password; },
         "41"},
        {Pr_Kind::HOOK_FORCE_TRIGGER, [](const Pr_Message &m) -> const void * { return &m.data.hook_force_trigger; },
         "{ project_id: 3; hook_index: -1; }"},
    };
    for (const Alt_Case &c : cases) {
        const Pr_Message m = filled(c.type);
        int calls = 0;
        const void *seen = nullptr;
        EXPECT_TRUE(kiv_expand_union(m, [&](const auto &alternative) {
            calls++;
            seen = &alternative;
        }));
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(seen, c.member(m));

        std::string printed;
        struct_tprint(m, printed, "NoPrint");
        EXPECT_EQ(printed, sprint("{ id: 5; type: %; data: %; }", c.type, c.content));
    }
}

TEST(Union_Expansion, UnnamedSelectorRunsNothing) {
    for (u8 type : {(u8)0, (u8)3, (u8)12, (u8)21, (u8)23, (u8)107, (u8)109, (u8)255}) {
        Pr_Message m = filled((Pr_Kind)type);
        int calls = 0;
        EXPECT_TRUE(kiv_expand_union(m, [&](auto &) {
            calls++;
            return false;
        }));
        EXPECT_EQ(calls, 0) << (int)type;
        std::string printed;
        struct_tprint(m, printed, "NoPrint");
        EXPECT_EQ(printed, sprint("{ id: 5; type: %; data: ; }",
                                  (type == 0 ? std::string("0") : sprint("(enum out of range: %)", type))));
    }
}

TEST(Union_Expansion, VisitorAnswerAndWritableAlternative) {
    Pr_Message m = filled(Pr_Kind::HOOK_FORCE_TRIGGER);
    EXPECT_FALSE(kiv_expand_union(m, [](auto &) { return false; }));
    EXPECT_TRUE(kiv_expand_union(m, [](auto &) { return true; }));
    kiv_expand_union(m, [](auto &alternative) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(alternative)>, Pr_Hook_Force_Trigger>)
            alternative.hook_index = 8;
    });
    EXPECT_EQ(m.data.hook_force_trigger.hook_index, 8);
    static_assert(dv::first_union_member<Pr_Message>() == 2);
    static_assert(dv::tagged_union_errors<Pr_Message>().count == 0);
}

// The codecs go through the same visit: a selector without an alternative
// writes nothing for the union.
TEST(Union_Expansion, CodecsShareTheVisit) {
    for (u8 type : {(u8)2, (u8)22, (u8)50}) {
        Pr_Message m = filled((Pr_Kind)type);
        s64 expected = 8 + 1 + (type == 2 ? 56 : type == 22 ? 4 : 0);
        EXPECT_EQ(binary_size(m), expected) << (int)type;
    }
}

}  // namespace
