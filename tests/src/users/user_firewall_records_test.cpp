// Users and the firewall lists: their binary forms and the upgrade of data
// version 8, whose roles and blacklist reasons were numbered differently.
#include <gtest/gtest.h>

#include "users/Kiv_Firewall.h"
#include "users/Kiv_User.h"

#include "record_bytes.h"

// Pins the stored byte layout of users and firewall lists, then checks how version 8 records are
// converted to the current ones. The layout test compares encoded values with hand-built
// little-endian strings and decodes some of them again. The two upgrade tests build old records
// from raw stored numbers, run the upgrade and compare the result field by field, including
// numbers that have no current counterpart and entries that must be dropped.
TEST(User_Firewall_Records, GoldenForms) {
    // The permissions set bit 63 as well as bit 8, so a form that narrowed or sign-limited the
    // 64-bit field would show up.
    Kiv_User_Data user{7, Kiv_User_Role::ADMIN, "a@b.c", "xyz", 0x8000000000000100};
    // The time is a low unsigned half, then a high signed half. With the count of 8 bytes before
    // the 7 address characters, the entry takes 8 + 7 + 8 + 8 + 1 = 32 bytes.
    Kiv_Blacklist_Entry black{"1.2.3.4", Dideri_Time{5, -1}, Kiv_Blacklist_Reason::LOGIN_FAILED};
    Array<Kiv_Whitelist_Entry> white = {{"10.0.0.*"}, {"192.168.1.5"}};
    Byte_Case cases[] = {
        {"empty user: 29 bytes, role at 4, e-mail count from 5", encode(Kiv_User_Data{}),
         le<u32>(0) + "\x02" + le<s64>(0) + le<s64>(0) + le<u64>(0)},
        {"user: strings packed after the role byte", encode(user),
         le<u32>(7) + "\x05" + dv_string("a@b.c") + dv_string("xyz") + le<u64>(0x8000000000000100)},
        {"failed login with a 9-byte address: 37 bytes", encode(Kiv_Failed_Login{"127.0.0.1", Dideri_Time{1, 2}, 3}),
         dv_string("127.0.0.1") + le<u64>(1) + le<s64>(2) + le<s32>(3)},
        {"blacklist entry: 32 bytes, the reason last", encode(black),
         dv_string("1.2.3.4") + le<u64>(5) + le<s64>(-1) + "\x01"},
        {"two whitelist entries: 43 bytes", encode(white),
         le<s64>(2) + dv_string("10.0.0.*") + dv_string("192.168.1.5")},
        {"empty blacklist: the zero count", encode(Array<Kiv_Blacklist_Entry>{}), le<s64>(0)},
    };
    expect_byte_cases(cases);
    EXPECT_EQ(encode(Kiv_User_Data{}).size(), 29u);
    EXPECT_EQ(encode(black).size(), 32u);

    Kiv_User_Data back = decode<Kiv_User_Data>(encode(user));
    EXPECT_EQ(back.role, Kiv_User_Role::ADMIN);
    EXPECT_EQ(back.username, "xyz");
    // A role byte outside the table arrives as it is.
    std::string odd = encode(user);
    // Offset 4 is the role, right after the four id bytes. 0xF0 read as a signed byte is -16, so
    // decoding must neither clamp nor replace it.
    odd[4] = (char)0xF0;
    EXPECT_EQ((s8)decode<Kiv_User_Data>(odd).role, -16);
    // Failed logins and the dirty flag are not part of the firewall's form.
    Kiv_Firewall fw;
    fw.whitelist = white;
    fw.failed_logins.push_back(Kiv_Failed_Login{"1.1.1.1", {}, 4});
    fw.is_dirty = true;
    // The whitelist comes first, then the blacklist, which is empty here and so adds just its zero
    // count.
    EXPECT_EQ(hex(encode(fw)), hex(encode(white) + le<s64>(0)));
}

// Stored numbers 3 and above all end up INACTIVE, so an unknown role never gains rights; the other
// fields must pass through unchanged.
TEST(User_Firewall_Records, RolesOfVersionEightAreRenumberedByName) {
    struct Case {
        u8 stored;
        Kiv_User_Role role;
    } cases[] = {
        {0, Kiv_User_Role::NORMAL},     {1, Kiv_User_Role::MANAGER},  {2, Kiv_User_Role::ADMIN},
        {3, Kiv_User_Role::INACTIVE},   {4, Kiv_User_Role::INACTIVE}, {7, Kiv_User_Role::INACTIVE},
        {255, Kiv_User_Role::INACTIVE},
    };
    for (const Case &c : cases) {
        Kiv_User_Data__dv8 old{12, (Kiv_User_Role__dv8)c.stored, "e@x.y", "name", 0xFF00};
        Kiv_User_Data user;
        EXPECT_TRUE(dv_upgrade(old, &user));
        // The cast makes a failure print the stored number instead of a character.
        EXPECT_EQ(user.role, c.role) << (int)c.stored;
        EXPECT_EQ(user.id, 12u);
        EXPECT_EQ(user.email, "e@x.y");
        EXPECT_EQ(user.username, "name");
        EXPECT_EQ(user.permissions, 0xFF00u);
    }
}

TEST(User_Firewall_Records, FirewallOfVersionEight) {
    // The high half decides first: {5000, 6} is already past although its low half is larger,
    // while {999, 7} is past by one unit.
    const Dideri_Time now{1000, 7};
    struct Case {
        u8 stored;
        Dideri_Time expires;
        bool kept;
        // Not read for rows with kept false, hence the empty value there.
        Kiv_Blacklist_Reason reason;
    } cases[] = {
        {0, {5000, 7}, false, {}},                                         // the retired SSL reason
        {1, {5000, 7}, true, Kiv_Blacklist_Reason::MESSAGE_TYPE_INVALID},  // 1 -> 16
        {2, {5000, 7}, true, Kiv_Blacklist_Reason::MESSAGE_SIZE_INVALID},  // 2 -> 17
        {3, {5000, 7}, true, Kiv_Blacklist_Reason::MANUALLY_ADDED},        // 3 -> 0
        {4, {5000, 7}, true, Kiv_Blacklist_Reason::LOGIN_FAILED},          // 4 -> 1
        {9, {5000, 7}, true, Kiv_Blacklist_Reason::MANUALLY_ADDED},        // unknown -> manual
        {3, {999, 7}, false, {}},                                          // expired a moment ago
        {3, {5000, 6}, false, {}},                                         // expired long ago
        {4, now, true, Kiv_Blacklist_Reason::LOGIN_FAILED},                // expires exactly now
    };
    Kiv_Firewall__dv8 old;
    old.whitelist.push_back(Kiv_Whitelist_Entry__dv8{"10.*.*.*", {}});
    old.whitelist.push_back(Kiv_Whitelist_Entry__dv8{"::1", {}});
    old.built_from_admin_log_index_count = 77;
    for (size_t i = 0; i < std::size(cases); ++i)
        old.blacklist.push_back(Kiv_Blacklist_Entry__dv8{
            "ip" + std::to_string(i), {}, cases[i].expires, (Kiv_Blacklist_Reason__dv8)cases[i].stored});

    Kiv_Firewall fw;
    // An entry already in the target must vanish: the upgrade replaces the list rather than
    // appending to it.
    fw.blacklist.push_back(Kiv_Blacklist_Entry{"stale", {}, {}});
    kiv_firewall_upgrade_from_dv8(old, &fw, now);
    ASSERT_EQ(fw.whitelist.size(), 2u);
    EXPECT_EQ(fw.whitelist[0].ip, "10.*.*.*");
    EXPECT_EQ(fw.whitelist[1].ip, "::1");
    // Position in the upgraded list, which skips dropped rows but keeps their order: ip1 lands at
    // 0, ip5 at 4 and ip8 at 5.
    size_t at = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (!cases[i].kept) continue;
        // Stops the test before an out-of-range read if too many entries were dropped.
        ASSERT_LT(at, fw.blacklist.size());
        EXPECT_EQ(fw.blacklist[at].ip, "ip" + std::to_string(i));
        EXPECT_EQ(fw.blacklist[at].reason, cases[i].reason) << i;
        EXPECT_EQ(fw.blacklist[at].time_expires, cases[i].expires);
        ++at;
    }
    // Six rows are kept, so a leftover or wrongly kept entry at the end fails here.
    EXPECT_EQ(at, fw.blacklist.size());
}
