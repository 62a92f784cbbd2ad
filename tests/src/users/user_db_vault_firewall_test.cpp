// The user lookups, the vault's forms at rest and its file, and the
// firewall's address rules.
#include <gtest/gtest.h>

#include "users/Kiv_Firewall_Db.h"
#include "users/Kiv_User_Db.h"
#include "users/Kiv_Vault.h"

#include "test_support.h"

namespace {

Kiv_User user(u32 id, std::string email, std::string username, Kiv_User_Role role = Kiv_User_Role::NORMAL) {
    Kiv_User u;
    u.data.id = id;
    u.data.email = std::move(email);
    u.data.username = std::move(username);
    u.data.role = role;
    return u;
}

// Emails and usernames mix upper and lower case to exercise folding. The bot sits in db.bot and
// not among the added users, so lists of users don't count it.
Kiv_User_Db sample_db() {
    Kiv_User_Db db;
    kiv_user_db_add(&db, user(1, "Ada@Example.com", "ada"));
    kiv_user_db_add(&db, user(2, "b@x.org", "Zed", Kiv_User_Role::INACTIVE));
    kiv_user_db_add(&db, user(3, "\xC3\x89mile@x.org", "anna"));
    db.bot = user(KIV_BOT_USER_ID, "", "bot", Kiv_User_Role::BOT);
    return db;
}

TEST(User_Db, LookupsFoldAsciiOnlyAndKnowTheBot) {
    Kiv_User_Db db = sample_db();
    // An expected 0 means the lookup returns null; no sample user has id 0. The by_text column is
    // for kiv_user_db_get, which takes an email, a username or a decimal id. As a u32, -1 is
    // 4294967295, and both texts find the bot.
    struct Case {
        const char *text;
        u32 by_email, by_username, by_text;
    };
    const Case cases[] = {
        {"ada@example.com", 1, 0, 1},
        {"\xC3\xA9mile@x.org", 0, 0, 0},  // non-ASCII letters compare exactly
        {"BOT", 0, KIV_BOT_USER_ID, KIV_BOT_USER_ID},
        {"-1", 0, 0, KIV_BOT_USER_ID},
        {"4294967295", 0, 0, KIV_BOT_USER_ID},
        {"3", 0, 0, 3},
        {"7", 0, 0, 0},
        {"0", 0, 0, 0},
        {"zed", 0, 2, 2},
        {"a@@b", 0, 0, 0},
    };
    for (const Case &c : cases) {
        Kiv_User *e = kiv_user_db_get_by_email(&db, c.text);
        Kiv_User *u = kiv_user_db_get_by_username(&db, c.text);
        Kiv_User *t = kiv_user_db_get(&db, c.text);
        EXPECT_EQ(e ? e->data.id : 0, c.by_email) << c.text;
        EXPECT_EQ(u ? u->data.id : 0, c.by_username) << c.text;
        EXPECT_EQ(t ? t->data.id : 0, c.by_text) << c.text;
    }
    EXPECT_EQ(kiv_user_db_get_username(&db, 0), "[unknown user (0)]");
    EXPECT_EQ(kiv_user_db_get_username_or_email_to_print(&db, 99), "User id 99 (unknown)");
    // With these arguments the list holds all three added users, the INACTIVE one included.
    Array<Kiv_User *> ordered = kiv_user_db_get_ordered_users_talloc(&db, false, 0);
    ASSERT_EQ(ordered.size(), 3u);
    EXPECT_EQ(ordered[0]->data.username, "Zed");  // byte order: capitals first
    EXPECT_EQ(kiv_user_db_get_ordered_users_talloc(&db, true, 1).size(), 1u);
}

// Teams take the top 16 bits of a mask, groups the 40 below them.
TEST(User_Db, TeamAndGroupMasksHoldTheirRangesAndAssertPastThem) {
    const struct {
        u8 team, group;
        u64 team_mask, group_mask;
    } cases[] = {
        {0, 0, 1ull << 48, 1ull << 8},
        {7, 20, 1ull << 55, 1ull << 28},
        {15, 39, 1ull << 63, 1ull << 47},
    };
    // A team sets bit 48 + team and a group bit 8 + group, so team 7 is bit 55 and group 20 is bit
    // 28. The rows take both ends of each range, and the two masks must never share a bit.
    for (const auto &c : cases) {
        EXPECT_EQ(kiv_team_mask(c.team), c.team_mask) << (int)c.team;
        EXPECT_EQ(kiv_group_mask(c.group), c.group_mask) << (int)c.group;
        EXPECT_EQ(kiv_team_mask(c.team) & kiv_group_mask(c.group), 0u);
    }
    // Team 16 would need bit 64, which a u64 lacks, and group 40 would land on bit 48, the bit of
    // team 0. Each call runs in a child process, so the abort doesn't end the test run.
    EXPECT_DEATH(kiv_team_mask(16), "Assertion failed");
    EXPECT_DEATH(kiv_group_mask(40), "Assertion failed");
}

// A valid email has exactly one @ with text on both sides and no control bytes, 0x7f included;
// bytes above that are accepted. The name is whatever stands before the first @, or the whole text
// without one, and it is filled in even when the email is invalid.
TEST(User_Db, EmailRule) {
    struct Case {
        const char *email;
        bool valid;
        const char *name;
    };
    const Case cases[] = {{"a@b", true, "a"},      {"@b", false, ""},
                          {"a@", false, "a"},      {"ab", false, "ab"},
                          {"", false, ""},         {"a@b@c", false, "a"},
                          {"a\n@b", false, "a\n"}, {"a@b\x1b[2J", false, "a"},
                          {"a@b\x7f", false, "a"}, {"\xc3\xa9@b", true, "\xc3\xa9"}};
    for (const Case &c : cases) {
        Kiv_Email_Check check = kiv_email_is_valid(c.email);
        EXPECT_EQ(check.valid, c.valid) << c.email;
        EXPECT_EQ(check.name, c.name) << c.email;
    }
}

TEST(User_Db, SavesAndLoadsBackAndRefusesAFileThatDoesNotRead) {
    std::string folder = make_test_folder();
    Kiv_User_Db db = sample_db();
    ASSERT_TRUE(kiv_user_db_save(&db, folder));
    Kiv_User_Db loaded;
    EXPECT_EQ(kiv_user_db_load(&loaded, folder, true).load, Kiv_User_Db_Load::LOADED);
    ASSERT_EQ(loaded.users.size(), 3u);
    EXPECT_EQ(loaded.users[2].data.email, db.users[2].data.email);
    EXPECT_EQ(loaded.bot.data.username, "bot");

    std::string text;
    read_entire_file(folder + "user.db", &text);
    // Half a file must be refused as a whole: the load reports UNREADABLE and leaves no users
    // behind, rather than keeping those that came before the cut.
    ASSERT_TRUE(write_entire_file(folder + "user.db", text.substr(0, text.size() / 2)));
    Kiv_User_Db broken;
    EXPECT_EQ(kiv_user_db_load(&broken, folder, true).load, Kiv_User_Db_Load::UNREADABLE);
    EXPECT_TRUE(broken.users.empty());
}

TEST(Vault, FormsAtRestAreSaltedAndNeverWhatTheClientSends) {
    Kiv_Auth_Hash client = {1, 2, 3, 4};
    // The second argument varies by server and the third by user. The same three inputs must give
    // the same form again, or a stored password could not be matched at the next login.
    Kiv_Auth_Hash stored = kiv_vault_password_form(client, 77, 1);
    EXPECT_FALSE(kiv_auth_hash_equal(stored, client));
    EXPECT_FALSE(kiv_auth_hash_equal(stored, kiv_server_rehash(client)));
    EXPECT_TRUE(kiv_auth_hash_equal(stored, kiv_vault_password_form(client, 77, 1)));
    EXPECT_FALSE(kiv_auth_hash_equal(stored, kiv_vault_password_form(client, 77, 2)));  // per user
    EXPECT_FALSE(kiv_auth_hash_equal(stored, kiv_vault_password_form(client, 78, 1)));  // per server

    // A token passes through three forms: the raw hash, its kiv_server_rehash as presented, and
    // the kiv_vault_token_form of that, which is kept. The kept form must differ from both earlier
    // ones.
    Kiv_Auth_Token raw = kiv_vault_generate_token(5);
    Kiv_Auth_Hash presented = kiv_server_rehash(raw.hash);
    Kiv_Auth_Hash kept = kiv_vault_token_form(presented);
    EXPECT_FALSE(kiv_auth_hash_equal(kept, presented));
    EXPECT_FALSE(kiv_auth_hash_equal(kept, raw.hash));
    EXPECT_FALSE(kiv_auth_hash_is_zero(raw.hash));
    EXPECT_GT(raw.time_expires, current_time());

    Kiv_Vault vault;
    // Zero combined with zero equals an unset token, so comparing alone would let this proof
    // through.
    EXPECT_FALSE(kiv_vault_bot_proof_holds(vault, 0, Kiv_Auth_Hash{}));  // no token issued: 0 never passes
    vault.bot_token = 0xABCD;
    // The two parts together make the token: 0xAB00 and 0x00CD give 0xABCD. They share no bits, so
    // this case doesn't tell XOR from OR or addition.
    EXPECT_TRUE(kiv_vault_bot_proof_holds(vault, 0xAB00, Kiv_Auth_Hash{0x00CD, 0, 0, 0}));
    // Padded to 16 hex digits in four groups, so a small token keeps its leading zeros.
    EXPECT_EQ(kiv_bot_token_tprint(0x1234abcd), "0000-0000-1234-abcd");
}

TEST(Vault, FileIsOwnerOnlyAndReadsBack) {
    std::string folder = make_test_folder();
    Kiv_Vault vault;
    kiv_vault_add(&vault, 3);
    // Adding an id again must not create a second entry; the three adds leave two users.
    kiv_vault_add(&vault, 3);
    kiv_vault_add(&vault, 1);
    Kiv_Auth_Token t;
    t.machine_id = 9;
    t.hash = {5, 6, 7, 8};
    kiv_user_auth_add_or_replace_token(kiv_vault_get(&vault, 1), t);
    t.hash = {1, 1, 1, 1};
    // Same machine id, so this replaces the token added above. The count of 1 and the hash read
    // back after loading both depend on it.
    kiv_user_auth_add_or_replace_token(kiv_vault_get(&vault, 1), t);
    vault.bot_token = 42;
    ASSERT_EQ(vault.user_auths.size(), 2u);
    ASSERT_EQ(kiv_vault_get(&vault, 1)->tokens.size(), 1u);
    ASSERT_TRUE(kiv_vault_save(&vault, folder));
    File_Info info;
    ASSERT_TRUE(get_file_info(folder + "vault.db", &info));
    // The mask keeps just the permission bits: read and write for the owner, nothing for group or
    // others.
    EXPECT_EQ(info.permissions & 0777, 0600u);

    Kiv_Vault loaded;
    EXPECT_EQ(kiv_vault_load(&loaded, folder), Kiv_Vault_Load::LOADED);
    EXPECT_EQ(loaded.bot_token, 42u);
    ASSERT_NE(kiv_vault_get_token(&loaded, 1, 9), nullptr);
    EXPECT_EQ(kiv_vault_get_token(&loaded, 1, 9)->hash, (Kiv_Auth_Hash{1, 1, 1, 1}));
    // Tokens belong to one user: machine 9 is known for user 1 but not for user 3.
    EXPECT_EQ(kiv_vault_get_token(&loaded, 3, 9), nullptr);

    ASSERT_TRUE(write_entire_file(folder + "vault.db", "dvb\x09\x00\x00\x00garbage"));
    Kiv_Vault broken;
    EXPECT_EQ(kiv_vault_load(&broken, folder), Kiv_Vault_Load::UNREADABLE);
}

TEST(Firewall, AddressTextsAndMatching) {
    struct Validate {
        const char *ip;
        bool valid;
    };
    // The check looks at shape, not range, which is why 999 passes. A dotted address needs exactly
    // four parts, each made of digits or a lone *, so 12* fails. Text with colons follows looser
    // rules: a single colon passes, but a group of five digits does not.
    const Validate v[] = {{"1.2.3.4", true},   {"*.*.*.*", true},   {"999.999.999.999", true}, {"::1", true},
                          {":", true},         {"", false},         {"1.2.3", false},          {"1.2.3.4.5", false},
                          {"1..2.3", false},   {"1.2.3.4a", false}, {"12*.1.1.1", false},      {"1:2:3:12345", false},
                          {"localhost", false}};
    for (const Validate &c : v) EXPECT_EQ(kiv_ip_validate(c.ip).valid, c.valid) << c.ip;

    Kiv_Firewall fw;
    fw.whitelist.push_back({"10.0.*.*"});
    Kiv_Blacklist_Entry e;
    e.ip = "2001:DB8::1";
    e.time_expires = dideri_add_seconds(current_time(), 60);
    fw.blacklist.push_back(e);
    // Keeps the expiry set above, so this ban is still running and only the whitelist can admit
    // the address.
    e.ip = "10.0.0.9";
    fw.blacklist.push_back(e);
    e.ip = "5.5.5.5";
    // Expired a second ago but still in the list, so admission has to check the time and not just
    // the address.
    e.time_expires = dideri_add_seconds(current_time(), -1);
    fw.blacklist.push_back(e);
    struct Admit {
        const char *ip;
        bool admitted;
    };
    // An address on neither list is admitted, as 2001:db8::2 shows.
    const Admit a[] = {
        {"10.0.0.9", true},               // whitelisted beats blacklisted
        {"2001:db8::1", false},           // letter case folded
        {"2001:db8:0:0:0:0:0:1", false},  // the same 16 bytes
        {"2001:db8::2", true},
        {"5.5.5.5", true},  // expired
        {"127.0.0.1", true},
        {"::1", true},
    };
    for (const Admit &c : a) EXPECT_EQ(kiv_firewall_admits(fw, c.ip), c.admitted) << c.ip;
    EXPECT_TRUE(kiv_firewall_is_whitelisted(fw, "10.0.200.7").found);
    EXPECT_FALSE(kiv_firewall_is_whitelisted(fw, "10.1.0.1").found);
    EXPECT_FALSE(kiv_firewall_is_whitelisted(fw, "10.0.0").found);
}

TEST(Firewall, LoadDropsExpiredEntriesAndRefusesAFileThatDoesNotRead) {
    std::string folder = make_test_folder();
    Kiv_Firewall fw;
    fw.whitelist.push_back({"1.1.1.1"});
    Kiv_Blacklist_Entry e;
    e.ip = "2.2.2.2";
    e.time_expires = dideri_add_seconds(current_time(), -10);
    fw.blacklist.push_back(e);
    e.ip = "3.3.3.3";
    // Far enough ahead that the entry can't expire while the test runs.
    e.time_expires = dideri_add_seconds(current_time(), 1000);
    fw.blacklist.push_back(e);
    ASSERT_TRUE(kiv_firewall_save(fw, folder));
    Kiv_Firewall loaded;
    EXPECT_EQ(kiv_firewall_load(&loaded, folder), Kiv_Firewall_Load::LOADED);
    ASSERT_EQ(loaded.blacklist.size(), 1u);
    EXPECT_EQ(loaded.blacklist[0].ip, "3.3.3.3");
    ASSERT_EQ(loaded.whitelist.size(), 1u);

    std::string text;
    read_entire_file(folder + "firewall.db", &text);
    // Losing the last 12 bytes must make the whole load fail, with both lists left empty, so half
    // a rule set is never taken for the full one.
    ASSERT_TRUE(write_entire_file(folder + "firewall.db", text.substr(0, text.size() - 12)));
    Kiv_Firewall broken;
    EXPECT_EQ(kiv_firewall_load(&broken, folder), Kiv_Firewall_Load::UNREADABLE);
    EXPECT_TRUE(broken.whitelist.empty() && broken.blacklist.empty());
}

}  // namespace

// Failed logins ban an address for minutes first, since it may be shared,
// and longer each time it goes on, never more than a day.
TEST(Firewall, BansForFailedLoginsGrowFromMinutesToADay) {
    // 300 seconds doubled for each earlier ban: 8 earlier give 300 * 256 = 76800, and 9 would give
    // 153600, so the cap of 86400 applies from there on.
    const f64 expected[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 76800, 86400, 86400};
    for (s32 earlier = 0; earlier < (s32)std::size(expected); earlier++)
        EXPECT_DOUBLE_EQ(kiv_login_ban_seconds(earlier), expected[earlier]) << earlier;
    // A count this large must still reach the cap; doubling in a 64-bit integer would overflow
    // long before 1000.
    EXPECT_DOUBLE_EQ(kiv_login_ban_seconds(1000), 86400);
}

// The span a ban of each reason lasts, as the time the server adds to now,
// and the expiry the client gives an entry it just added: a corrupt frame
// bans as long as a manual entry does; only a failed login's span is short.
TEST(Firewall, BlacklistTimeAndExpiryOfEachReason) {
    // The cast comes first because a day is 8.64e19 femtoseconds, more than 64 bits can hold.
    const __int128 day = (__int128)86400 * FEMTOSECONDS_PER_SECOND;
    const Dideri_Time year_3000 = dideri_from_value((__int128)32517862941LL * FEMTOSECONDS_PER_SECOND);
    // The 30 days for LOGIN_FAILED come from other functions than kiv_login_ban_seconds, whose
    // bans stop at one day.
    const struct {
        Kiv_Blacklist_Reason reason;
        __int128 span;
        bool far_expiry;  // else now + 30 days
    } cases[] = {
        {Kiv_Blacklist_Reason::MANUALLY_ADDED, 3650000 * day, true},
        {Kiv_Blacklist_Reason::MESSAGE_TYPE_INVALID, 3650000 * day, true},
        {Kiv_Blacklist_Reason::MESSAGE_SIZE_INVALID, 3650000 * day, true},
        {Kiv_Blacklist_Reason::LOGIN_FAILED, 30 * day, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(dideri_value(kiv_get_blacklist_time_for_reason(c.reason)), c.span) << (int)c.reason;
        // An expiry counted from now can't be compared exactly, so it must fall between 30 days
        // after this reading and 30 days after one taken after the call. The far expiry is a fixed
        // time and is compared exactly.
        const Dideri_Time before = current_time();
        const Dideri_Time expiry = kiv_get_blacklist_expire_time(c.reason);
        if (c.far_expiry) {
            EXPECT_EQ(expiry, year_3000) << (int)c.reason;
        } else {
            EXPECT_GE(expiry, dideri_add_seconds(before, 30 * 86400.0)) << (int)c.reason;
            EXPECT_LE(expiry, dideri_add_seconds(current_time(), 30 * 86400.0)) << (int)c.reason;
        }
    }
}
