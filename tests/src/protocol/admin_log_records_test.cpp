// Admin-log actions: the bytes each action kind takes, back to back as the
// log keeps them, and the upgrade of version-8 actions.
#include <functional>
#include <gtest/gtest.h>

#include "protocol/Kiv_Admin_Log.h"

#include "record_bytes.h"

namespace {

// The head is 8 + 8 + 4 + 1 = 21 bytes, and an action's own data starts right behind it. The type
// is appended as a one-character std::string because a zero type in a C string literal would end
// the literal and add nothing.
std::string head(u64 time_low, s64 time_high, u32 user, u8 type) {
    return le(time_low) + le(time_high) + le(user) + std::string(1, (char)type);
}
// A fixed time of {5, 0} and a default user of 1 keep the head predictable, so expected bytes can
// be spelled out as head(5, 0, 1, type).
Kiv_Admin_Action action(Kiv_Admin_Action_Type type, u32 user = 1) {
    Kiv_Admin_Action a;
    a.time = Dideri_Time{5, 0};
    a.user_id = user;
    a.type = type;
    return a;
}

}  // namespace

TEST(Admin_Log_Records, GoldenForms) {
    Kiv_Admin_Action cl = action(Kiv_Admin_Action_Type::CL_EDITED, 2);
    // Two u32 ids follow the head: 21 + 4 + 4 = 29 bytes. This case is written out fully in hex,
    // which pins down the head without relying on the head helper.
    cl.data.cl_edited = {3, 7};
    Kiv_Admin_Action reset = action(Kiv_Admin_Action_Type::USER_RESET_PASSWORD);
    reset.data.user_reset_password = 12;
    Kiv_Admin_Action untag = action(Kiv_Admin_Action_Type::TAG_REMOVE);
    untag.data.tag_remove.project_id = 4;
    Kiv_Admin_Action tag = action(Kiv_Admin_Action_Type::TAG_ADD);
    tag.data.tag_add = {1, "beta-2", 42, 0};
    Kiv_Admin_Action user = action(Kiv_Admin_Action_Type::USER_EDIT);
    user.data.user_edit = {9, Kiv_User_Role::GUEST, "g@h.i", "", 0};
    // The alternatives in data are separate members that can be filled side by side; type alone
    // decides which one is written. This text must therefore not turn up in the USER_EDIT bytes.
    user.data.user_add.email = "not the selected alternative";
    Kiv_Admin_Action branch = action(Kiv_Admin_Action_Type::BRANCH_ADD);
    branch.data.branch_add.project_id = 2;
    branch.data.branch_add.branch_data = {3, 1, "dev", 0, 17, Kiv_Branch_State::ACTIVE, 0xFF00FF};
    Kiv_Admin_Action project = action(Kiv_Admin_Action_Type::PROJECT_ADD);
    project.data.project_add.id = 1;
    project.data.project_add.name = "game";
    // A list is written as an s64 count followed by its elements. Here the count is 1, then "ci",
    // an empty string, and the bytes 1, 1 and 0 for the last three members.
    project.data.project_add.build_flags.push_back(Kiv_Build_Flag{"ci", "", 1, true, false});
    Kiv_Admin_Action white = action(Kiv_Admin_Action_Type::BLACKLIST_REMOVE);
    white.data.blacklist_remove.ip = "10.0.0.*";
    Kiv_Admin_Action unknown = action((Kiv_Admin_Action_Type)14);
    // These ids are set to show that they are not written: for a type without a record the output
    // stops after 21 bytes.
    unknown.data.cl_edited = {8, 8};
    Byte_Case cases[] = {
        {"CL_EDITED: 29 bytes", encode(cl), unhex("05000000 00000000 00000000 00000000 02000000 09 03000000 07000000")},
        {"USER_RESET_PASSWORD: 25 bytes", encode(reset), head(5, 0, 1, 2) + unhex("0c000000")},
        {"TAG_REMOVE with an empty name: 33 bytes", encode(untag), head(5, 0, 1, 8) + le<u32>(4) + le<s64>(0)},
        {"TAG_ADD: two ids after the name", encode(tag),
         head(5, 0, 1, 7) + le<u32>(1) + dv_string("beta-2") + le<u32>(42) + le<u32>(0)},
        {"USER_EDIT: only the selected user", encode(user),
         head(5, 0, 1, 1) + le<u32>(9) + "\x01" + dv_string("g@h.i") + dv_string("") + le<u64>(0)},
        {"BRANCH_ADD", encode(branch),
         head(5, 0, 1, 5) + le<u32>(2) + le<u32>(3) + le<u32>(1) + dv_string("dev") + le<u64>(0) + le<u32>(17) +
             std::string(1, '\0') + le<u32>(0xFF00FF)},
        {"PROJECT_ADD with its build flags", encode(project),
         head(5, 0, 1, 3) + le<u32>(1) + std::string(1, '\0') + dv_string("game") + le<u64>(0) + le<s64>(1) +
             dv_string("ci") + dv_string("") + "\x01\x01" + std::string(1, '\0')},
        {"BLACKLIST_REMOVE: the address", encode(white), head(5, 0, 1, 13) + dv_string("10.0.0.*")},
        {"a type outside the table: the head alone", encode(unknown), head(5, 0, 1, 14)},
    };
    expect_byte_cases(cases);
}

TEST(Admin_Log_Records, ShortBuffersAndReads) {
    Kiv_Admin_Action cl = action(Kiv_Admin_Action_Type::CL_EDITED);
    cl.data.cl_edited = {3, 7};
    // The writer advances field by field and stops at the first one that does not fit. With 21
    // bytes the head fits and the ids do not, so offset ends at 21; with 20 bytes only the type is
    // missing, and offset ends at 20.
    for (s64 room : {21, 20}) {
        std::string buffer((size_t)room, '\0');
        s64 offset = 0;
        EXPECT_FALSE(write_binary(Dv_Out(buffer), &offset, cl));
        EXPECT_EQ(offset, room);
    }
    Kiv_Admin_Action read;
    std::string bytes = encode(cl);
    s64 offset = 0;
    EXPECT_FALSE(read_binary(Dv_In(std::string_view(bytes).substr(0, 28)), &offset, &read));  // 7 of its 8 bytes
    // The four bytes of project_id were all present, yet it stays 0: the two ids are taken
    // together or not at all.
    EXPECT_EQ(read.data.cl_edited.project_id, 0u);

    Kiv_Admin_Action reset = action(Kiv_Admin_Action_Type::USER_RESET_PASSWORD);
    // Each read moves the position, even one that fails partway, so it has to be set back before a
    // new buffer is used.
    offset = 0;
    // Only the head is left, while type 2 needs four more bytes for the user id.
    EXPECT_FALSE(read_binary(Dv_In(encode(reset).substr(0, 21)), &offset, &read));

    // A type outside the table reads its 21 bytes and leaves the data alone.
    Kiv_Admin_Action untouched;
    untouched.data.whitelist_add.ip = "kept";
    std::string odd = head(1, 2, 3, 200) + "trailing";
    offset = 0;
    EXPECT_TRUE(read_binary(Dv_In(odd), &offset, &untouched));
    // The bytes of "trailing" are not consumed, so offset is exactly the size of the head.
    EXPECT_EQ(offset, 21);
    EXPECT_EQ(untouched.data.whitelist_add.ip, "kept");

    // Actions lie back to back; one running position reads them in order.
    Kiv_Admin_Action add = action(Kiv_Admin_Action_Type::WHITELIST_ADD, 4);
    Kiv_Admin_Action tag = action(Kiv_Admin_Action_Type::TAG_ADD, 5);
    tag.data.tag_add = {1, "v1", 2, 3};
    // Nothing between the actions marks a border: each one starts where the read before it
    // stopped. The sizes are 29, 21 + 4 + 8 + 2 + 4 + 4 = 43, and 29, so offset must end at 101.
    std::string log = encode(add) + encode(tag) + encode(cl);
    EXPECT_EQ(encode(add).size(), 29u);
    offset = 0;
    Array<Kiv_Admin_Action> actions(3);
    for (Kiv_Admin_Action &a : actions) EXPECT_TRUE(read_binary(Dv_In(log), &offset, &a));
    EXPECT_EQ(offset, (s64)log.size());
    EXPECT_EQ(actions[0].data.whitelist_add.ip, "");
    EXPECT_EQ(actions[1].data.tag_add.tag_name, "v1");
    EXPECT_EQ(actions[1].data.tag_add.cl_id_lost_tag, 3u);
    EXPECT_EQ(actions[2].data.cl_edited.cl_id, 7u);
    for (Kiv_Admin_Action &a : actions) dv_free(&a);
    // dv_free empties the strings of the selected record; it does more than release memory on
    // destruction.
    EXPECT_TRUE(actions[1].data.tag_add.tag_name.empty());
}

TEST(Admin_Log_Records, VersionEightForms) {
    // A version-8 blacklisting carries its expiry and reason after the address.
    std::string black = head(1, 0, 1, 12) + dv_string("1.2.3.4") + le<u64>(9) + le<s64>(0) + "\x03";
    Kiv_Admin_Action__dv8 old = decode<Kiv_Admin_Action__dv8>(black);
    EXPECT_EQ(old.data.blacklist_add.ip, "1.2.3.4");
    EXPECT_EQ(old.data.blacklist_add.reason, Kiv_Blacklist_Reason__dv8::MANUALLY_ADDED);
    Kiv_Admin_Action current;
    s64 offset = 0;
    EXPECT_TRUE(read_binary(Dv_In(black), &offset, &current));
    // The current form stops after the address, at 21 + 8 + 7 = 36 of 53 bytes. The 17 left are
    // the u64, the s64 and the reason byte. The read succeeds all the same, so in a log of
    // back-to-back actions the next one would start 17 bytes too early; old bytes have to go
    // through the __dv8 type.
    EXPECT_EQ((s64)black.size() - offset, 17);

    // A version-8 project ends after its permissions.
    std::string project = head(1, 0, 1, 3) + le<u32>(2) + std::string(1, '\0') + dv_string("p") + le<u64>(6);
    old = decode<Kiv_Admin_Action__dv8>(project);
    EXPECT_EQ(old.data.project_add.name, "p");
    // The decoded bytes end with this u64. The current project form goes on with an s64 count of
    // build flags, so it needs 8 bytes that old actions do not have.
    EXPECT_EQ(old.data.project_add.permissions, 6u);
}

TEST(Admin_Log_Records, UpgradeOfVersionEightActions) {
    struct Case {
        const char *what;
        std::string bytes;
        bool kept;
        // Left null for the dropped case, which has no upgraded action to look at.
        std::function<void(const Kiv_Admin_Action &)> check;
    } cases[] = {
        {"a user keeps its data, its role renumbered like user.db's",
         head(1, 2, 3, 0) + le<u32>(4) + "\x02" + dv_string("a@b.c") + dv_string("al") + le<u64>(5), true,
         [](const Kiv_Admin_Action &a) {
             EXPECT_EQ(a.data.user_add.role, Kiv_User_Role::ADMIN);
             EXPECT_EQ(a.data.user_add.email, "a@b.c");
             EXPECT_EQ(a.data.user_add.permissions, 5u);
         }},
        {"an inactive user stays inactive",
         head(1, 2, 3, 1) + le<u32>(4) + "\x03" + dv_string("") + dv_string("") + le<u64>(0), true,
         [](const Kiv_Admin_Action &a) { EXPECT_EQ(a.data.user_edit.role, Kiv_User_Role::INACTIVE); }},
        {"a project gets no build flags", head(1, 2, 3, 4) + le<u32>(2) + "\x01" + dv_string("p") + le<u64>(6), true,
         [](const Kiv_Admin_Action &a) {
             EXPECT_EQ(a.data.project_edit.state, Kiv_Project_State::INACTIVE);
             EXPECT_EQ(a.data.project_edit.name, "p");
             EXPECT_TRUE(a.data.project_edit.build_flags.empty());
         }},
        {"an edited changelist keeps its ids", head(1, 2, 3, 9) + le<u32>(3) + le<u32>(7), true,
         [](const Kiv_Admin_Action &a) {
             EXPECT_EQ(a.data.cl_edited.project_id, 3u);
             EXPECT_EQ(a.data.cl_edited.cl_id, 7u);
         }},
        {"a blacklisting by hand keeps its address",
         head(1, 2, 3, 12) + dv_string("1.2.3.4") + le<u64>(9) + le<s64>(0) + "\x03", true,
         [](const Kiv_Admin_Action &a) { EXPECT_EQ(a.data.blacklist_add.ip, "1.2.3.4"); }},
        {"an automatic blacklisting is dropped",
         head(1, 2, 3, 12) + dv_string("5.6.7.8") + le<u64>(9) + le<s64>(0) + "\x04", false, nullptr},
        {"a removal keeps its address", head(1, 2, 3, 11) + dv_string("*.*.*.*"), true,
         [](const Kiv_Admin_Action &a) { EXPECT_EQ(a.data.whitelist_remove.ip, "*.*.*.*"); }},
        {"an unknown type is kept without data", head(1, 2, 3, 30), true,
         [](const Kiv_Admin_Action &a) { EXPECT_EQ((u8)a.type, 30); }},
    };
    for (const Case &c : cases) {
        Kiv_Admin_Action__dv8 old = decode<Kiv_Admin_Action__dv8>(c.bytes);
        Kiv_Admin_Action a;
        EXPECT_EQ(kiv_admin_action_from_dv8(old, &a), c.kept) << c.what;
        // Calling an empty std::function throws, so the dropped case has to leave the loop before
        // c.check.
        if (!c.kept) continue;
        // All cases share the head values 1, 2 and 3, which differ from each other so that swapped
        // time halves or a swapped user id would show.
        EXPECT_EQ(a.time, (Dideri_Time{1, 2})) << c.what;
        EXPECT_EQ(a.user_id, 3u) << c.what;
        c.check(a);
    }
}

TEST(Admin_Log_Records, ActionBytesOfVersionEight) {
    // The three actions take 25, 53 and 34 bytes, and no index is passed along: the split finds
    // each border by decoding. The middle one has reason 4, which the upgrade drops, so a dropped
    // action must not disturb the one behind it.
    std::string reset = head(1, 0, 1, 2) + le<u32>(12);
    std::string black = head(2, 0, 1, 12) + dv_string("5.6.7.8") + le<u64>(9) + le<s64>(0) + "\x04";
    std::string tag = head(3, 0, 1, 8) + le<u32>(4) + dv_string("t");
    Array<Kiv_Admin_Action__dv8> old;
    ASSERT_TRUE(kiv_admin_log_create_actions_from_bytes(reset + black + tag, &old));
    ASSERT_EQ(old.size(), 3u);
    Array<Kiv_Admin_Action> kept;
    for (Kiv_Admin_Action__dv8 &a : old) {
        Kiv_Admin_Action current;
        // Splitting keeps all three actions; it is the conversion that filters. The caller must
        // look at its result, as current is only worth keeping when it returns true.
        if (kiv_admin_action_from_dv8(a, &current)) kept.push_back(std::move(current));
    }
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].data.user_reset_password, 12u);
    EXPECT_EQ(kept[1].data.tag_remove.tag_name, "t");
    // Empty input is a valid log without actions. old still held three entries from the call
    // above, so the function replaces the array's content and does not append to it.
    EXPECT_TRUE(kiv_admin_log_create_actions_from_bytes("", &old));
    EXPECT_TRUE(old.empty());

    // Bytes that end inside an action, or fewer than one head: the split fails
    // at once instead of adding actions without end.
    for (std::string cut : {reset + black.substr(0, 30), std::string(10, '\0'), reset + tag.substr(0, 21)})
        EXPECT_FALSE(kiv_admin_log_create_actions_from_bytes(cut, &old)) << cut.size();
}
