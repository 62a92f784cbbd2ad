// The credential records: the stored images of vault.db and their upgrade.
#include <gtest/gtest.h>

#include "users/Kiv_Auth.h"

#include "record_bytes.h"
#include "test_support.h"

namespace {

// The four hash words are consecutive numbers, so a swapped or repeated word changes the bytes
// compared.
Kiv_Auth_Token token(u64 machine, u64 seed, u64 expires_low, s64 expires_high) {
    return Kiv_Auth_Token{machine, Kiv_Auth_Hash{seed, seed + 1, seed + 2, seed + 3},
                          Dideri_Time{expires_low, expires_high}};
}
// Spells out the 56 bytes of a token (8 machine, 32 hash, 16 expiry) without calling encode, so
// the expected side stays independent of the code under test.
std::string token_bytes(const Kiv_Auth_Token &t) {
    return le(t.machine_id) + le(t.hash.a) + le(t.hash.b) + le(t.hash.c) + le(t.hash.d) + le(t.time_expires.low) +
           le(t.time_expires.high);
}

// One user without tokens and one with two, which covers both shapes of an entry. Encoded it takes
// 216 bytes: 8 for the user count, 44 for the first user, 156 for the second and 8 for the bot
// token.
Kiv_Vault two_users() {
    Kiv_Vault v;
    v.user_auths.push_back(Kiv_User_Auth{1, Kiv_Auth_Hash{11, 12, 13, 14}, {}});
    v.user_auths.push_back(
        Kiv_User_Auth{2, Kiv_Auth_Hash{21, 22, 23, 24}, {token(7, 100, 5, 1), token(8, 200, 6, -1)}});
    v.bot_token = 0x0102030405060708;
    return v;
}

}  // namespace

TEST(Auth_Records, GoldenForms) {
    Kiv_Auth_Token t = token(0x1122334455667788, 0xA0, 40, -2);
    Kiv_Vault v = two_users();
    Byte_Case cases[] = {
        {"hash: four words, no gaps", encode(Kiv_Auth_Hash{1, 2, 3, 4}),
         le<u64>(1) + le<u64>(2) + le<u64>(3) + le<u64>(4)},
        {"token: machine 0..7, hash 8..39, expiry low 40..47 and high 48..55", encode(t), token_bytes(t)},
        {"user auth without tokens ends in a zero count", encode(Kiv_User_Auth{9, Kiv_Auth_Hash{1, 2, 3, 4}, {}}),
         le<u32>(9) + le<u64>(1) + le<u64>(2) + le<u64>(3) + le<u64>(4) + le<s64>(0)},
        {"empty vault: 16 zero bytes", encode(Kiv_Vault{}), std::string(16, '\0')},
        {"vault: users in order, tokens back to back, bot token last", encode(v),
         le<s64>(2) + le<u32>(1) + le<u64>(11) + le<u64>(12) + le<u64>(13) + le<u64>(14) + le<s64>(0) +  //
             le<u32>(2) + le<u64>(21) + le<u64>(22) + le<u64>(23) + le<u64>(24) + le<s64>(2) +           //
             token_bytes(v.user_auths[1].tokens[0]) + token_bytes(v.user_auths[1].tokens[1]) +
             le<u64>(0x0102030405060708)},
    };
    expect_byte_cases(cases);

    // 4 for the id, 32 for the hash, 8 for the count and 2 * 56 for the tokens.
    EXPECT_EQ(encode(v.user_auths[1]).size(), 156u);
    Kiv_Vault back = decode<Kiv_Vault>(encode(v));
    ASSERT_EQ(back.user_auths.size(), 2u);
    EXPECT_EQ(back.user_auths[1].tokens[1].time_expires, (Dideri_Time{6, -1}));
    EXPECT_EQ(back.user_auths[0].password_hash, (Kiv_Auth_Hash{11, 12, 13, 14}));
    EXPECT_EQ(back.bot_token, v.bot_token);
    // The golden bytes have no place for this index, and decoding leaves it empty.
    EXPECT_TRUE(back.user_id_to_index.empty());
}

TEST(Auth_Records, ShortBuffersStopAtTheFirstStepThatDoesNotFit) {
    Kiv_Vault v = two_users();
    std::string full = encode(v);
    // One byte short: the user auths are all in, the bot token is not.
    std::string buffer(full.size() - 1, '\0');
    s64 offset = 0;
    EXPECT_FALSE(write_binary(Dv_Out(buffer), &offset, v));
    // The offset stays at the start of the field that failed: 208 of 216, since the bot token
    // needs 8 bytes and 7 are left. What was written before it must match the full image.
    EXPECT_EQ(offset, (s64)full.size() - 8);
    EXPECT_EQ(hex(buffer.substr(0, (size_t)offset)), hex(full.substr(0, (size_t)offset)));

    // Room for the second user's count but not its tokens.
    Kiv_User_Auth &u = v.user_auths[1];
    // 100 bytes would hold one token after the 44 bytes of id, hash and count, but the two need
    // 112. The offset stops at 44 because the tokens go in as one block or not at all, while the
    // count at 36..43 is already written.
    std::string small(44 + 56, '\0');
    offset = 0;
    EXPECT_FALSE(write_binary(Dv_Out(small), &offset, u));
    EXPECT_EQ(offset, 44);
    EXPECT_EQ(hex(small.substr(36, 8)), hex(le<s64>(2)));
}

TEST(Auth_Records, HostileCountsFailQuickly) {
    // 3 is a plain shortage, 168 bytes wanted with 64 left. INT64_MAX times 56 overflows 64 bits,
    // so a bounds check that simply multiplies could be fooled.
    for (s64 count : {s64(1) << 40, INT64_MAX, s64(3)}) {
        // One user whose token block claims count tokens; only 56 bytes follow.
        std::string payload =
            le<s64>(1) + le<u32>(1) + std::string(32, '\0') + le<s64>(count) + std::string(56, 'x') + le<u64>(0);
        Kiv_Vault v;
        s64 offset = 0;
        EXPECT_FALSE(read_binary(Dv_In(payload), &offset, &v)) << count;
        // The same counts one level up, on the user list. An entry takes at least 44 bytes, so 50
        // zero bytes hold just one.
        std::string users = le<s64>(count) + std::string(50, '\0');
        offset = 0;
        EXPECT_FALSE(read_binary(Dv_In(users), &offset, &v)) << count;
    }
}

TEST(Auth_Records, VaultFilesOfVersionNineAndEight) {
    std::string folder = make_test_folder();
    Kiv_Vault v = two_users();
    std::string path = folder + "vault.db";
    ASSERT_TRUE(kiv_write_dv_binary(path, Kiv_Vault{}));
    EXPECT_EQ(hex(file_text(path)), hex(dv_binary_file(9, std::string(16, '\0'))));  // 23 bytes
    ASSERT_TRUE(kiv_write_dv_binary(path, v));

    Kiv_Vault loaded;
    EXPECT_EQ(kiv_load_dv_binary(path, &loaded), Dv_Load_Result::LOADED);
    EXPECT_EQ(loaded.bot_token, v.bot_token);

    // Version 8: the same entries and nothing after them.
    std::string users = encode(v.user_auths);
    ASSERT_TRUE(save_file_atomic(path, dv_binary_file(8, users)));
    Kiv_Vault upgraded;
    // Set to a nonzero value so that the 0 expected below proves the upgrade resets the field, not
    // that it was left alone.
    upgraded.bot_token = 99;
    Log_Capture log;
    EXPECT_EQ(kiv_load_dv_binary(path, &upgraded), Dv_Load_Result::UPGRADED);
    EXPECT_EQ(upgraded.bot_token, 0u);
    ASSERT_EQ(upgraded.user_auths.size(), 2u);
    EXPECT_EQ(upgraded.user_auths[1].tokens.size(), 2u);
    EXPECT_EQ(upgraded.user_auths[1].tokens[0].hash, v.user_auths[1].tokens[0].hash);

    // A version-8 file cut inside an entry fails and changes nothing on disk.
    std::string cut = dv_binary_file(8, users.substr(0, users.size() - 10));
    ASSERT_TRUE(save_file_atomic(path, cut));
    Kiv_Vault failed;
    EXPECT_EQ(kiv_load_dv_binary(path, &failed), Dv_Load_Result::DECODE_FAILED);
    EXPECT_EQ(file_text(path), cut);
}
