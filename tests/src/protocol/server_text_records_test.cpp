// The server's text files: kiv_server.cfg, user.db, firewall.db and the
// admin-log export, as written and as read, with their version-8 layouts.
#include <gtest/gtest.h>

#include "protocol/Kiv_Admin_Log.h"
#include "protocol/Kiv_Server_Config.h"
#include "users/Kiv_Firewall.h"
#include "users/Kiv_User.h"

#include "record_bytes.h"
#include "record_text.h"
#include "test_support.h"

namespace {

// Checks the text form of the server configuration, users, firewall and admin-log actions in both
// directions. The helpers build records whose expected text stands beside them as constants, so
// the same pair can serve the writing and the reading tests. Further tests send records from bytes
// to text and back to bytes, and bring version-8 text up to the current records, once by calling
// dv_upgrade directly and once through kiv_load_dv_text on a real file. Strings carry a length
// prefix and nesting is shown by one space per level, so the expected texts depend on exact
// spacing and counts.
Kiv_Server_Config commit_hook_config() {
    Kiv_Server_Config c;
    c.uid = 4730862817462390417ull;
    c.version = make_app_version(1, 0, 5);
    c.port = "9000";
    Kiv_Hook hook;
    hook.type = Kiv_Hook_Type::COMMIT;
    hook.command = "notify_commit.bat $cl_id $user";
    hook.working_directory = "scripts";
    c.hooks.push_back(hook);
    return c;
}

// The version is one number: 5 * 4294967296 + 1 = 21474836481, with the 5 of make_app_version(1,
// 0, 5) in the upper 32 bits and the 1 at the bottom. A string is its length, a colon and its
// characters, so the command's 30 must change with its text. The dash closing a hook stands at the
// indent of the hooks line, one level above the hook's own properties.
const char *const COMMIT_HOOK_CONFIG_TEXT =
    "config\n"
    " uid = 4730862817462390417\n"
    " version = 21474836481\n"
    " port = 4:9000\n"
    " check_integrity = 1\n"
    " log_level = 1\n"
    " firewall_enabled = 1\n"
    " use_ipv6 = 0\n"
    " hooks = 1\n"
    "  type = 2\n"
    "  conditions = 0:\n"
    "  command = 30:notify_commit.bat $cl_id $user\n"
    "  working_directory = 7:scripts\n"
    "  enabled = 1\n"
    " -\n"
    " hooks_enabled = 1\n";

Kiv_Firewall example_firewall() {
    Kiv_Firewall fw;
    fw.whitelist = {{"10.20.30.*"}, {"192.168.1.5"}};
    fw.blacklist = {{"172.16.0.200", Dideri_Time{900, 0}, Kiv_Blacklist_Reason::LOGIN_FAILED}};
    return fw;
}

// A time is written as its low part, an underscore and its high part, so Dideri_Time{900, 0}
// becomes 900_0. Enumerations are written as numbers, here 1 for LOGIN_FAILED.
const char *const EXAMPLE_FIREWALL_TEXT =
    "firewall\n"
    " whitelist = 2\n"
    "  ip = 10:10.20.30.*\n"
    " -\n"
    "  ip = 11:192.168.1.5\n"
    " -\n"
    " blacklist = 1\n"
    "  ip = 12:172.16.0.200\n"
    "  time_expires = 900_0\n"
    "  reason = 1\n"
    " -\n";

// Leaves data at its defaults. The caller has to fill the member that belongs to the type, because
// the type decides which member is written.
Kiv_Admin_Action action(u64 time_low, s64 time_high, u32 user, Kiv_Admin_Action_Type type) {
    Kiv_Admin_Action a;
    a.time = Dideri_Time{time_low, time_high};
    a.user_id = user;
    a.type = type;
    return a;
}

}  // namespace

TEST(Server_Text_Records, GoldenText) {
    Kiv_Server_Config simple;
    simple.uid = 42;
    simple.version.full = 1;
    simple.port = "9000";
    simple.check_integrity = Kiv_Check_Integrity_Condition::NEVER;
    Kiv_Hook build;
    build.type = Kiv_Hook_Type::COMMIT;
    build.command = "build.bat";
    simple.hooks.push_back(build);

    // The second user pins two edge cases: a role is written as a signed number even when it has
    // no sensible value, here -3, and empty strings become 0: with nothing after the colon.
    // Permissions are decimal, so 0x100 appears as 256.
    Array<Kiv_User_Data> users = {{1, Kiv_User_Role::ADMIN, "a@b.c", "ann", 0x100}, {2, (Kiv_User_Role)-3, "", "", 0}};
    Kiv_User_Data bot{KIV_BOT_USER_ID, Kiv_User_Role::BOT, "", "bot", 0};

    Array<Kiv_Admin_Action> actions = {action(700, 0, 1, Kiv_Admin_Action_Type::USER_RESET_PASSWORD),
                                       action(710, 0, 1, Kiv_Admin_Action_Type::WHITELIST_ADD)};
    // The two actions differ in the shape of their data. A bare u32 sits on the property's own
    // line as data = 4, while a record leaves data without a value and puts its properties one
    // level deeper.
    actions[0].data.user_reset_password = 4;
    actions[1].data.whitelist_add.ip = "10.20.30.*";
    Array<Kiv_Admin_Action> tags = {
        action(9214830126458867712ull, 95986, 1, Kiv_Admin_Action_Type::TAG_ADD),
        action(9214830290117484544ull, 95986, 1, Kiv_Admin_Action_Type::USER_RESET_PASSWORD)};
    tags[0].data.tag_add = {1, "beta-2", 42, 0};
    tags[1].data.user_reset_password = 3;
    Array<Kiv_Admin_Action> odd = {action(1, 2, 3, Kiv_Admin_Action_Type::BRANCH_EDIT),
                                   action(4, -5, 6, (Kiv_Admin_Action_Type)14)};
    odd[0].data.branch_edit = {2, {3, 1, "dev", 0, 17, Kiv_Branch_State::INACTIVE, 255}};

    // In these texts a dash closes each array element, the last one included, and an empty array
    // writes only its zero count. A top-level array puts its dashes at column 0 and its elements'
    // properties one space in. The csv form of the index instead puts all numbers on one line,
    // each followed by a colon, the last one too.
    Text_Case cases[] = {
        {"kiv_server.cfg with a commit hook", to_text(commit_hook_config(), "config"), COMMIT_HOOK_CONFIG_TEXT},
        {"kiv_server.cfg of the text form's own example", to_text(simple, "config"),
         "config\n uid = 42\n version = 1\n port = 4:9000\n check_integrity = 0\n log_level = 1\n firewall_enabled = "
         "1\n"
         " use_ipv6 = 0\n hooks = 1\n  type = 2\n  conditions = 0:\n  command = 9:build.bat\n  working_directory = 0:\n"
         "  enabled = 1\n -\n hooks_enabled = 1\n"},
        {"a new config: no hooks, no separator", to_text(Kiv_Server_Config{}, "config"),
         "config\n uid = 0\n version = 0\n port = 0:\n check_integrity = 1\n log_level = 1\n firewall_enabled = 1\n"
         " use_ipv6 = 0\n hooks = 0\n hooks_enabled = 1\n"},
        {"user.db: the users, then the bot", to_text(users, "users") + to_text(bot, "bot"),
         "users = 2\n id = 1\n role = 5\n email = 5:a@b.c\n username = 3:ann\n permissions = 256\n-\n"
         " id = 2\n role = -3\n email = 0:\n username = 0:\n permissions = 0\n-\n"
         "bot\n id = 4294967295\n role = 3\n email = 0:\n username = 3:bot\n permissions = 0\n"},
        {"firewall.db: failed logins and the dirty flag stay out",
         [] {
             // Both extra members are set on purpose: the expected text is the same as for the
             // plain example, so a writer that let either through would fail here.
             Kiv_Firewall fw = example_firewall();
             fw.failed_logins.push_back(Kiv_Failed_Login{"1.1.1.1", {}, 9});
             fw.is_dirty = true;
             return to_text(fw, "firewall");
         }(),
         EXAMPLE_FIREWALL_TEXT},
        {"empty firewall", to_text(Kiv_Firewall{}, "firewall"), "firewall\n whitelist = 0\n blacklist = 0\n"},
        {"admin-log actions: a bare u32, then a record", to_text(actions, "actions"),
         "actions = 2\n time = 700_0\n user_id = 1\n type = 2\n data = 4\n-\n"
         " time = 710_0\n user_id = 1\n type = 10\n data\n  ip = 10:10.20.30.*\n-\n"},
        {"admin-log actions: a tag and a reset", to_text(tags, "actions"),
         "actions = 2\n time = 9214830126458867712_95986\n user_id = 1\n type = 7\n data\n  project_id = 1\n"
         "  tag_name = 6:beta-2\n  cl_id_has_tag = 42\n  cl_id_lost_tag = 0\n-\n"
         " time = 9214830290117484544_95986\n user_id = 1\n type = 2\n data = 3\n-\n"},
        {"admin-log actions: a branch three levels deep, an unknown type without data", to_text(odd, "actions"),
         "actions = 2\n time = 1_2\n user_id = 3\n type = 6\n data\n  project_id = 2\n  branch_data\n   id = 3\n"
         "   owner_id = 1\n   name = 3:dev\n   permissions = 0\n   root_cl_id = 17\n   state = 1\n   color = 255\n-\n"
         " time = 4_-5\n user_id = 6\n type = 14\n-\n"},
        {"admin-log index: one csv line", to_text(Array<u32>{29, 62, 91}, "index", 0, true), "index = 3\n 29:62:91:\n"},
    };
    expect_text_cases(cases);
}

TEST(Server_Text_Records, ReadBackAsWritten) {
    Kiv_Server_Config c = from_text<Kiv_Server_Config>(COMMIT_HOOK_CONFIG_TEXT);
    EXPECT_EQ(c.version, make_app_version(1, 0, 5));
    EXPECT_EQ(c.port, "9000");
    EXPECT_EQ(c.check_integrity, Kiv_Check_Integrity_Condition::ON_VERSION_UPGRADE);
    ASSERT_EQ(c.hooks.size(), 1u);
    EXPECT_EQ(c.hooks[0].command, "notify_commit.bat $cl_id $user");
    EXPECT_TRUE(c.hooks[0].enabled);
    // Writing the record again must give the identical text, which also covers the properties not
    // compared one by one above.
    EXPECT_EQ(to_text(c, "config"), COMMIT_HOOK_CONFIG_TEXT);

    // Hooks counted 3 with one present, and the top-level name not compared.
    Kiv_Server_Config loose = from_text<Kiv_Server_Config>(
        "settings\n hooks_enabled = 0\n hooks = 3\n  enabled = 0\n  type = 4\n -\n log_level = 258\n firewall_enabled "
        "= true\n");
    ASSERT_EQ(loose.hooks.size(), 1u);
    EXPECT_EQ(loose.hooks[0].type, Kiv_Hook_Type::STABLE);
    EXPECT_FALSE(loose.hooks[0].enabled);
    EXPECT_FALSE(loose.hooks_enabled);
    EXPECT_EQ(loose.log_level, Kiv_Log_Level::WARN);  // the low 8 bits
    EXPECT_TRUE(loose.firewall_enabled);

    // user.db: "bot" at level 0 ends the users.
    std::string user_db =
        "users = 3\n id = 1\n role = 5\n email = 5:a@b.c\n-\n id = 2\n role = 3\n-\nbot\n id = 4294967295\n role = 0\n";
    // Both reads share this offset. The first must stop exactly at the bot line so that the second
    // can start there, which is why the users have to be read before the bot. The count again
    // promises more than is present: 3 against 2.
    s64 offset = 0;
    Array<Kiv_User_Data> users;
    Kiv_User_Data bot;
    ASSERT_TRUE(read_text(user_db, &offset, &users, 0));
    ASSERT_TRUE(read_text(user_db, &offset, &bot, 0));
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[1].role, Kiv_User_Role::BOT);
    EXPECT_EQ(bot.id, KIV_BOT_USER_ID);
    EXPECT_EQ(bot.role, Kiv_User_Role::INACTIVE);

    // A firewall holding what the file never holds: the property is logged and
    // skipped, and the blacklist after it is still read.
    Log_Capture log;
    Kiv_Firewall fw = from_text<Kiv_Firewall>(
        "firewall\n whitelist = 0\n failed_logins = 1\n  ip = 3:1.1\n -\n blacklist = 2\n  ip = 1:a\n  reason = 16\n "
        "-\n  ip = 1:b\n"
        "  reason = 2\n -\n");
    EXPECT_TRUE(fw.whitelist.empty());
    ASSERT_EQ(fw.blacklist.size(), 2u);
    EXPECT_EQ(fw.blacklist[0].reason, Kiv_Blacklist_Reason::MESSAGE_TYPE_INVALID);
    // Compared as a number, since the point is that the 2 arrives unchanged.
    EXPECT_EQ((u8)fw.blacklist[1].reason, 2);
    EXPECT_TRUE(fw.failed_logins.empty());
    // Guards the access to the first line and leaves room for further messages, for which the test
    // sets no rule.
    ASSERT_GE(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "Couldn't find property 'failed_logins' in 'Kiv_Firewall'");
}

TEST(Server_Text_Records, BinaryTextBinaryRoundTrip) {
    // One action for each type from 0 to 13, with the index equal to the type. Each data member
    // filled below must therefore match its index, or the values would not belong to the type
    // being written.
    Array<Kiv_Admin_Action> actions(14);
    for (u8 t = 0; t < 14; ++t) {
        // Times differ per action and have a negative high part from the second on: type 13 gets
        // 13000_-13. This takes the sign through both forms.
        actions[t] = action(t * 1000ull, -(s64)t, t, (Kiv_Admin_Action_Type)t);
    }
    // The line break inside the username is there to show that the length prefix, not the end of
    // the line, decides where a string stops. The colon in the name p:2 further down does the same
    // for the prefix's own separator.
    actions[0].data.user_add = {5, Kiv_User_Role::GUEST, "x@y.z", "line\nbreak", 7};
    actions[1].data.user_edit = {5, Kiv_User_Role::MANAGER, "", "u", 8};
    actions[2].data.user_reset_password = 99;
    actions[3].data.project_add = {1, Kiv_Project_State::ACTIVE, "p", 3, {{"ci", "icon", 2, true, false}}};
    actions[4].data.project_edit = {1, Kiv_Project_State::DELETED, "p:2", 0, {}};
    actions[5].data.branch_add = {1, {2, 3, "b", 4, 5, Kiv_Branch_State::ACTIVE, 6}};
    actions[6].data.branch_edit = {1, {2, 3, "", 4, 5, Kiv_Branch_State::DELETED, 6}};
    actions[7].data.tag_add = {1, "t", 2, 3};
    actions[8].data.tag_remove = {1, "t"};
    actions[9].data.cl_edited = {4, 5};
    actions[10].data.whitelist_add.ip = "1.*.*.*";
    actions[11].data.whitelist_remove.ip = "";
    actions[12].data.blacklist_add.ip = "::1";
    actions[13].data.blacklist_remove.ip = "2.2.2.2";
    std::string bytes = encode(actions);
    auto from_bytes = decode<Array<Kiv_Admin_Action>>(bytes);
    std::string text = to_text(from_bytes, "actions");
    auto from_text_again = from_text<Array<Kiv_Admin_Action>>(text);
    // Comparing the final bytes with the first ones covers every encoded field at once. Hex keeps
    // a failure readable.
    EXPECT_EQ(hex(encode(from_text_again)), hex(bytes));

    Kiv_Server_Config c = commit_hook_config();
    // Sets enabled to false and leaves two strings empty, so the trip also covers values that
    // differ from a new hook's defaults.
    c.hooks.push_back(Kiv_Hook{Kiv_Hook_Type::ANY, "a\nb", "", "", false});
    std::string config_bytes = encode(c);
    EXPECT_EQ(hex(encode(from_text<Kiv_Server_Config>(to_text(decode<Kiv_Server_Config>(config_bytes), "config")))),
              hex(config_bytes));

    Kiv_Firewall fw = example_firewall();
    std::string fw_bytes = encode(fw);
    EXPECT_EQ(hex(encode(from_text<Kiv_Firewall>(to_text(decode<Kiv_Firewall>(fw_bytes), "firewall")))), hex(fw_bytes));
}

TEST(Server_Text_Records, VersionEightTexts) {
    // user.db of version 8: the roles by their old numbers.
    std::string users_text =
        "users = 4\n id = 1\n role = 2\n email = 5:a@b.c\n username = 1:a\n permissions = 9\n-\n id = 2\n role = 3\n-\n"
        " id = 3\n role = 0\n-\n id = 4\n role = 1\n-\n";
    // The old record type is needed because the same numbers mean other roles now: 3 was INACTIVE
    // in version 8 but is BOT today, and 0 was NORMAL but is INACTIVE today. Read straight into
    // Kiv_User_Data, the second user would become a bot.
    auto old_users = from_text<Array<Kiv_User_Data__dv8>>(users_text);
    ASSERT_EQ(old_users.size(), 4u);
    Kiv_User_Role expected[] = {Kiv_User_Role::ADMIN, Kiv_User_Role::INACTIVE, Kiv_User_Role::NORMAL,
                                Kiv_User_Role::MANAGER};
    for (size_t i = 0; i < 4; ++i) {
        Kiv_User_Data u;
        dv_upgrade(old_users[i], &u);
        EXPECT_EQ(u.role, expected[i]) << i;
    }

    // firewall.db of version 8, through the loader's upgrade path.
    std::string folder = make_test_folder();
    std::string path = folder + "firewall.db";
    // The dv line at the top tells the loader which layout follows. The three blacklist entries
    // each take a different path: reason 0 is dropped although its time is still ahead, reason 4
    // is kept and becomes LOGIN_FAILED, and the last is dropped because its time, with a high part
    // of only 1, has passed.
    std::string old_text =
        "dv = 8\n"
        "firewall\n"
        " whitelist = 1\n"
        "  ip = 8:10.0.0.*\n"
        " -\n"
        " blacklist = 3\n"
        "  ip = 7:1.1.1.1\n"
        "  time_expires = 0_2000000000\n"
        "  reason = 0\n"
        " -\n"
        "  ip = 7:2.2.2.2\n"
        "  time_expires = 0_2000000000\n"
        "  reason = 4\n"
        " -\n"
        "  ip = 7:3.3.3.3\n"
        "  time_expires = 0_1\n"
        "  reason = 3\n"
        " -\n"
        " built_from_admin_log_index_count = 12\n";
    ASSERT_TRUE(save_file_atomic(path, old_text));
    Kiv_Firewall fw;
    Log_Capture log;
    EXPECT_EQ(kiv_load_dv_text(path, &fw), Dv_Load_Result::UPGRADED);
    ASSERT_EQ(fw.whitelist.size(), 1u);
    EXPECT_EQ(fw.whitelist[0].ip, "10.0.0.*");
    ASSERT_EQ(fw.blacklist.size(), 1u);  // the SSL reason and the expired entry are gone
    EXPECT_EQ(fw.blacklist[0].ip, "2.2.2.2");
    EXPECT_EQ(fw.blacklist[0].reason, Kiv_Blacklist_Reason::LOGIN_FAILED);
    // The current layout has no built_from_admin_log_index_count, so that property disappears, and
    // the old reason 4 is now written as 1.
    EXPECT_EQ(to_text(fw, "firewall"),
              "firewall\n whitelist = 1\n  ip = 8:10.0.0.*\n -\n blacklist = 1\n  ip = 7:2.2.2.2\n  time_expires = "
              "0_2000000000\n"
              "  reason = 1\n -\n");

    // A version-8 file that does not read fails and is left as it was.
    std::string broken = "dv = 8\nfirewall\n blacklist = 1\n  ip = 7:1.1.1.1\n  reason = many\n -\n";
    ASSERT_TRUE(save_file_atomic(path, broken));
    Kiv_Firewall none;
    EXPECT_EQ(kiv_load_dv_text(path, &none), Dv_Load_Result::DECODE_FAILED);
    // The path held the earlier file until it was overwritten just above, so this compares against
    // the broken text itself.
    EXPECT_EQ(file_text(path), broken);
}
