// The server configuration and the protocol enumerations as SERVER_CONFIG
// and every response carry them.
#include <gtest/gtest.h>

#include "protocol/Kiv_Protocol.h"
#include "protocol/Kiv_Server_Config.h"

#include "record_bytes.h"

namespace {

// Pins the exact bytes of a server configuration, its hooks and some protocol enumerations, then
// the behaviour at the edges. config_9000 gives the tests a shared four-character port, from which
// they work out offsets: 24 + 4 = 28 bytes come before the four one-byte fields. Writes and reads
// that run out of buffer must return false, while odd bytes must still decode.
Kiv_Server_Config config_9000() {
    Kiv_Server_Config c;
    c.uid = 0x0807060504030201;
    c.version = make_app_version(1, 0, 5);
    c.port = "9000";
    c.use_ipv6 = true;
    return c;
}

}  // namespace

TEST(Server_Config_Records, GoldenForms) {
    Kiv_Server_Config c = config_9000();
    Kiv_Hook hook;
    hook.type = Kiv_Hook_Type::COMMIT;
    hook.command = "notify $cl_id";
    hook.working_directory = "/srv";
    std::string head = le<u64>(c.uid) + le<u64>(c.version.full) + dv_string("9000") + "\x01\x01\x01\x01";
    // The explicit length 4 keeps the trailing zero byte, which a plain literal would lose as its
    // terminator.
    Byte_Case cases[] = {
        {"a new config: integrity on upgrade, INFO, firewall on, hooks on", encode(Kiv_Server_Config{}),
         le<u64>(0) + le<u64>(0) + le<s64>(0) + std::string("\x01\x01\x01\x00", 4) + le<s64>(0) + "\x01"},
        {"port 9000, no hooks: 41 bytes", encode(c), head + le<s64>(0) + "\x01"},
        {"empty hook: 26 bytes", encode(Kiv_Hook{}),
         std::string(1, '\0') + le<s64>(0) + le<s64>(0) + le<s64>(0) + "\x01"},
        {"hook", encode(hook), "\x02" + dv_string("") + dv_string("notify $cl_id") + dv_string("/srv") + "\x01"},
        {"error 1206", encode(Kiv_Command_Error::COMMIT_LOCKED_BY_ANOTHER), "\xb6\x04"},
        {"error NONE", encode(Kiv_Command_Error::NONE), std::string(2, '\0')},
        {"command type", encode(Kiv_Command_Type::HOOK_FORCE_TRIGGER), "\x6c"},
        {"notification type", encode(Kiv_Notification_Type::CURRENT_CHANGELIST), "\x81"},
        {"login type", encode(Kiv_Login_Type::BOT_TOKEN), "\x03"},
        {"unnamed value written unchanged", encode((Kiv_Hook_Type)9), "\x09"},
    };
    expect_byte_cases(cases);
    EXPECT_EQ(encode(c).size(), 41u);
    c.hooks = {hook, Kiv_Hook{}};
    // An empty hook takes 26 bytes: two one-byte fields and three 8-byte string counts. The first
    // hook adds 13 + 4 characters, so the total is 41 + 43 + 26 = 110.
    EXPECT_EQ(encode(c).size(), 41u + (26 + 13 + 4) + 26);
    EXPECT_EQ(enum_name(Kiv_Command_Error::INTEGRITY_CHECK_ONGOING), "INTEGRITY_CHECK_ONGOING");
    EXPECT_EQ(enum_name(Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN), "INSUFICIENT_PERMISSIONS_ADMIN");
}

TEST(Server_Config_Records, ShortBuffersAndOddBytes) {
    Kiv_Server_Config c = config_9000();
    Kiv_Hook hook;
    hook.conditions = "branch(main)";
    c.hooks = {hook, hook, hook};
    std::string full = encode(c);
    const s64 n = 4;
    const s64 h = 3 * (26 + 12);

    // One byte short of 155: every field that fits is written before the failure, so the offset
    // stops at 154.
    std::string buffer(full.size() - 1, '\0');
    s64 offset = 0;
    EXPECT_FALSE(write_binary(Dv_Out(buffer), &offset, c));
    EXPECT_EQ(offset, 36 + n + h);  // everything but hooks_enabled

    // Seven bytes remain for an 8-byte count, so the offset stays at 32 instead of moving into the
    // count.
    buffer.assign((size_t)(28 + n + 7), '\0');
    offset = 0;
    EXPECT_FALSE(write_binary(Dv_Out(buffer), &offset, c));
    EXPECT_EQ(offset, 28 + n);  // no room for the hook count

    // The third hook cut short: the first two are whole, the strings are the caller's.
    Kiv_Server_Config read;
    offset = 0;
    // Dropping 20 bytes removes hooks_enabled, the last 17 bytes of the third hook and two
    // characters of its conditions. The array already has its counted size by then.
    EXPECT_FALSE(read_binary(Dv_In(std::string_view(full).substr(0, full.size() - 20)), &offset, &read));
    ASSERT_EQ(read.hooks.size(), 3u);
    EXPECT_EQ(read.hooks[1].conditions, "branch(main)");

    // Any non-zero bool byte reads as true; enumeration bytes arrive unchanged.
    std::string odd = encode(config_9000());
    odd[24 + n + 1] = (char)200;  // log_level
    odd[24 + n + 2] = 2;          // firewall_enabled
    Kiv_Server_Config o = decode<Kiv_Server_Config>(odd);
    EXPECT_EQ((u8)o.log_level, 200);
    EXPECT_TRUE(o.firewall_enabled);
    // The 2 put into this byte is written back as 1, so decoding and encoding again can change a
    // byte.
    EXPECT_EQ(hex(encode(o).substr(26 + n, 1)), "01");
}
