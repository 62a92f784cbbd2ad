// The three envelopes: their vocabularies and numbers, header bytes, unknown
// types, the all-or-nothing writers, the readers' refusals, and resets.
#include <gtest/gtest.h>

#include "protocol/Kiv_Network_Message.h"

#include "command_test_support.h"
#include "test_support.h"

namespace {

// Names as the protocol spells them, and the record names they select.
std::string capitalised(std::string_view upper) {
    std::string out;
    // Starts out true so that the first letter stays upper case, as do letters behind an
    // underscore: "SYNC_COMMITTED_CL" becomes "Sync_Committed_Cl".
    bool start = true;
    for (char c : upper) {
        out += start ? c : (char)(c >= 'A' && c <= 'Z' ? c + 32 : c);
        // Set after the character is added, so it takes effect on the next one. The underscore
        // itself passes through unchanged.
        start = c == '_';
    }
    return out;
}
// Gives the member names of the data unions: "LOGIN_START" becomes "login_start". Adding 32 turns
// an ASCII capital into its small letter; underscores are left as they are.
std::string lowered(std::string_view upper) {
    std::string out;
    for (char c : upper) out += (char)(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return out;
}

// value is an int so that one table type can hold signed bytes, unsigned bytes and signed 16-bit
// numbers without loss.
struct Named_Value {
    int value;
    const char *name;
};

// The order matters as well as the numbers: entry i is compared with the i-th enumerator and with
// the i-th member of the request and response data. A new command has to go in at the same place
// in all of them. The gaps, such as 12, 50 and 105, serve as unknown types further down.
const Named_Value command_types[] = {
    {1, "LOGIN_START"},
    {2, "LOGIN"},
    {3, "LOGOUT"},
    {4, "SHUTDOWN"},
    {5, "SERVER_CONFIG"},
    {6, "MAINTENANCE"},
    {7, "CHECK_INTEGRITY"},
    {8, "ADMIN_LOG_SYNC"},
    {9, "FIREWALL_EDIT"},
    {10, "FIREWALL_GET"},
    {11, "BOT_TOKEN_GET"},
    {20, "USER_ADD"},
    {21, "USER_EDIT"},
    {22, "USER_RESET_PASSWORD"},
    {40, "PROJECT_ADD"},
    {41, "PROJECT_EDIT"},
    {42, "PROJECT_SYNC"},
    {43, "BRANCH_ADD"},
    {44, "BRANCH_EDIT"},
    {45, "TAG_ADD"},
    {46, "TAG_REMOVE"},
    {47, "STABLE_STATE_CHANGE"},
    {48, "BUILD_FLAG_CHANGE"},
    {51, "SYNC_COMMITTED_CL"},
    {52, "QUERY_CLS"},
    {53, "SHELVE_SYNC"},
    {60, "GET_BEGIN"},
    {61, "GET_UPDATE"},
    {80, "SHELVE_BEGIN"},
    {81, "SHELVE_RENAMES"},
    {82, "SHELVE_REVERTS"},
    {83, "SHELVE"},
    {84, "SHELVE_END"},
    {85, "SHELVE_ABORT"},
    {86, "SHELF_REMOVE"},
    {100, "COMMIT"},
    {101, "UPLOAD_ASSET"},
    {102, "DOWNLOAD_ASSETS"},
    {103, "LOCK_ASSETS"},
    {104, "UNLOCK_ASSETS"},
    {106, "ASK_LOCK"},
    {107, "GIVE_LOCK"},
    {108, "HOOK_FORCE_TRIGGER"},
};

// 128 and 129 do not fit a signed byte, which is why this enumeration, unlike the command types,
// must have an unsigned underlying type.
const Named_Value notification_types[] = {
    {1, "SHUTTING_DOWN"},         {2, "ADMIN_LOG_CHANGED"},    {10, "CL_SHELVED"},   {11, "CL_COMMITTED"},
    {12, "COMMITTED_CL_CHANGED"}, {20, "LOCK_CHANGES"},        {21, "LOCK_REQUEST"}, {22, "LOCK_RESPONSE"},
    {128, "HEARTBEAT"},           {129, "CURRENT_CHANGELIST"},
};

// Names are compared letter for letter, so the spelling here has to match the enumerators exactly.
// 4 has no entry, and other tests use it as an error that names nothing.
const Named_Value command_errors[] = {
    {0, "NONE"},
    {1, "SERVER_NOT_RUNNING"},
    {2, "EXPIRED_AUTH_TOKEN"},
    {3, "INVALID_AUTH_TOKEN"},
    {5, "INSUFICIENT_PERMISSIONS_MANAGER"},
    {6, "INSUFICIENT_PERMISSIONS_ADMIN"},
    {7, "DISK_SAVE_FAIL"},
    {8, "INTERNAL_ERROR"},
    {9, "IP_INVALID"},
    {10, "IP_CANNOT_WHITELIST"},
    {11, "IP_CANNOT_BLACKLIST"},
    {12, "IP_NOT_WHITELISTED"},
    {13, "IP_NOT_BLACKLISTED"},
    {14, "IP_ALWAYS_WHITELISTED"},
    {15, "IP_ALREADY_WHITELISTED"},
    {16, "IP_ALREADY_BLACKLISTED"},
    {17, "WHITELIST_EMPTY"},
    {18, "BLACKLIST_EMPTY"},
    {19, "PORT_INVALID"},
    {100, "LOGIN_INVALID_USERNAME"},
    {101, "LOGIN_INVALID_PASSWORD"},
    {102, "NOT_LOGGED_IN"},
    {103, "ALREADY_LOGGED_IN"},
    {104, "INCOMPATIBLE_NETWORK_VERSION"},
    {105, "BOT_USER_DISABLED"},
    {106, "INVALID_BOT_TOKEN"},
    {400, "USER_UNKNOWN"},
    {401, "USER_INVALID_USERNAME"},
    {402, "USER_INVALID_EMAIL"},
    {403, "USER_EMAIL_ALREADY_EXISTS"},
    {404, "USER_USERNAME_ALREADY_EXISTS"},
    {405, "USER_REQUIRE_ONE_ADMIN"},
    {500, "PROJECT_UNKNOWN_ID"},
    {501, "PROJECT_UNKNOWN_NAME"},
    {502, "PROJECT_EXISTING_NAME"},
    {503, "PROJECT_INVALID_NAME"},
    {504, "PROJECT_INACTIVE"},
    {505, "PROJECT_DELETED"},
    {506, "PROJECT_CANNOT_CREATE_FOLDER"},
    {600, "BRANCH_UNKNOWN_ID"},
    {601, "BRANCH_UNKNOWN_NAME"},
    {602, "BRANCH_EXISTING_NAME"},
    {603, "BRANCH_CANNOT_BE_UNDELETED"},
    {604, "BRANCH_CANNOT_CREATE_FOLDER"},
    {605, "BRANCH_INACTIVE"},
    {606, "BRANCH_DELETED"},
    {607, "BRANCH_UNKNOWN_ROOT_CL_ID"},
    {608, "BRANCH_INVALID_NAME"},
    {800, "TAG_UNKNOWN_NAME"},
    {801, "TAG_EXISTING_NAME"},
    {802, "TAG_INVALID_NAME"},
    {900, "CHANGELIST_UNKNOWN_ID"},
    {901, "CHANGELIST_UNKNOWN_REVISION"},
    {902, "CHANGELIST_MISSING_REVISION"},
    {903, "CHANGELIST_MISSING"},
    {904, "CHANGELIST_NOT_COMMITTED"},
    {950, "INVALID_USER_ID"},
    {951, "NO_PERMISSION"},
    {960, "CONTENT_FLAG_INVALID_ID"},
    {961, "CONTENT_FLAG_UNKNOWN_ID"},
    {962, "BUILD_FLAG_INVALID_ID"},
    {963, "BUILD_FLAG_UNKNOWN_ID"},
    {964, "HOOK_UNKNOWN_ID"},
    {1000, "GET_NOT_IN_PROGRESS"},
    {1100, "SHELVE_CANNOT_CREATE"},
    {1101, "SHELVE_CANNOT_DELETE"},
    {1102, "SHELVE_CANNOT_UPDATE"},
    {1104, "SHELVE_NOT_FOUND"},
    {1105, "SHELVE_INVALID_BRANCH"},
    {1106, "SHELVE_INVALID_CHANGELIST"},
    {1110, "CHANGELIST_BEING_SHELVED"},
    {1111, "CHANGELIST_BEING_COMMITTED"},
    {1112, "CHANGELIST_ALREADY_DELETED"},
    {1113, "CHANGELIST_ALREADY_COMMITTED"},
    {1114, "CHANGELIST_NOT_BEING_SHELVED"},
    {1115, "CHANGELIST_NOT_SHELVED"},
    {1116, "SHELF_REMOVE_NO_CHANGES"},
    {1117, "SHELF_REMOVE_FAILED_COPY_MANIFEST"},
    {1200, "COMMIT_NEEDS_TO_GET_LATEST"},
    {1201, "COMMIT_MOD_ASSET_DOESNT_EXIST"},
    {1202, "COMMIT_DEL_ASSET_DOESNT_EXIST"},
    {1205, "COMMIT_EXPECTED_EXISTING_ASSET"},
    {1206, "COMMIT_LOCKED_BY_ANOTHER"},
    {1207, "COMMIT_NEEDS_TO_BE_IN_PROJECT"},
    {1208, "COMMIT_NEEDS_TO_BE_IN_BRANCH"},
    {1300, "NO_TRANSFER_WITH_ID"},
    {1301, "NO_TRANSFER_WITH_SHELVE_ID"},
    {1302, "NO_TRANSFER_WITH_GET_ID"},
    {1303, "TRANSFER_UNEXPECTED_ID"},
    {1306, "TRANSFER_FAILED_CHECKSUM"},
    {1307, "TRANSFER_FAILED_SIZE_TOO_BIG"},
    {1308, "TRANSFER_FAILED_SIZE_TOO_SMALL"},
    {1309, "TRANSFER_FAILED_MANIFEST_CHUNK"},
    {1310, "TRANSFER_FAILED_COMPRESSION"},
    {1400, "TRANSFER_NO_MANIFEST_ENTRY"},
    {1500, "INVALID_ASSET_ID"},
    {1501, "ASSET_NOT_LOCKED"},
    {1502, "INVALID_ASSET_REVISION"},
    {1503, "INTEGRITY_CHECK_ONGOING"},
};

template <class E, size_t N> void expect_enum(const Named_Value (&expected)[N]) {
    constexpr auto &values = dv::enum_info_v<E>.values;
    // A fatal check, because the loop below indexes both lists with the same i. A missing or
    // additional enumerator stops here before anything is read past the end.
    ASSERT_EQ(values.size(), N);
    for (size_t i = 0; i < N; ++i) {
        // Both sides are compared as int; entry 11 of the command types, for example, must be 20
        // and "USER_ADD".
        EXPECT_EQ((int)values[i].value, expected[i].value) << expected[i].name;
        EXPECT_EQ(values[i].name, expected[i].name);
    }
}

// The alternatives of a union, in order: member name and record name.
template <class U> std::vector<std::pair<std::string, std::string>> alternatives() {
    std::vector<std::pair<std::string, std::string>> out;
    dv::for_each_member<U>([&](auto i) {
        // The index comes from the type of i, not from its value, because member_v and member_type
        // need it as a compile-time constant.
        constexpr size_t I = decltype(i)::value;
        out.emplace_back(std::string(dv::member_v<U, I>.name), std::string(dv::record_name<dv::member_type<U, I>>));
    });
    return out;
}

// The numbers and names are part of the protocol, so changing either has to fail here. The test
// ties each enumerator to its union member and record by position, and derives the expected names
// from the enumerator's name.
TEST(Command_Vocabulary, NumbersNamesAndTheRecordsTheySelect) {
    expect_enum<Kiv_Command_Type>(command_types);
    expect_enum<Kiv_Notification_Type>(notification_types);
    expect_enum<Kiv_Command_Error>(command_errors);
    // The width and sign fix how many bytes each type takes on the wire and which values it can
    // hold: -128 to 127 for commands, 0 to 255 for notifications, and two bytes for errors, whose
    // numbers go up to 1503.
    static_assert(sizeof(Kiv_Command_Type) == 1 && std::is_signed_v<std::underlying_type_t<Kiv_Command_Type>>);
    static_assert(sizeof(Kiv_Notification_Type) == 1 &&
                  std::is_unsigned_v<std::underlying_type_t<Kiv_Notification_Type>>);
    static_assert(sizeof(Kiv_Command_Error) == 2 && std::is_signed_v<std::underlying_type_t<Kiv_Command_Error>>);

    auto requests = alternatives<Kiv_Command_Request_Data>();
    auto responses = alternatives<Kiv_Command_Response_Data>();
    // Checked fatally before the loop, which indexes both lists up to the size of command_types.
    ASSERT_EQ(requests.size(), std::size(command_types));
    ASSERT_EQ(responses.size(), std::size(command_types));
    for (size_t i = 0; i < std::size(command_types); ++i) {
        std::string name = command_types[i].name;
        EXPECT_EQ(requests[i].first, lowered(name));
        EXPECT_EQ(responses[i].first, lowered(name));
        // LOGIN_START must select login_start in both unions, with the records
        // Kiv_Login_Start_Request and Kiv_Login_Start_Response.
        EXPECT_EQ(requests[i].second, "Kiv_" + capitalised(name) + "_Request");
        EXPECT_EQ(responses[i].second, "Kiv_" + capitalised(name) + "_Response");
    }
    auto notifications = alternatives<Kiv_Notification_Data>();
    ASSERT_EQ(notifications.size(), std::size(notification_types));
    for (size_t i = 0; i < std::size(notification_types); ++i) {
        EXPECT_EQ(notifications[i].first, lowered(notification_types[i].name));
        // Here the prefix comes before the name and there is no suffix: CL_SHELVED selects
        // Kiv_Notification_Cl_Shelved.
        EXPECT_EQ(notifications[i].second, "Kiv_Notification_" + capitalised(notification_types[i].name));
    }
}

TEST(Command_Vocabulary, ErrorNames) {
    EXPECT_EQ(kiv_command_error_to_string((Kiv_Command_Error)1503), "INTEGRITY_CHECK_ONGOING");
    EXPECT_EQ(kiv_command_error_to_string(Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN),
              "INSUFICIENT_PERMISSIONS_ADMIN");
    EXPECT_EQ(kiv_command_error_to_string(Kiv_Command_Error::NONE), "NONE");
    // A number without an enumerator is given as its decimal text, so an error from a peer with a
    // larger vocabulary can still be shown.
    EXPECT_EQ(kiv_command_error_to_string((Kiv_Command_Error)4), "4");
}

// Seven 8-byte values, 56 bytes in all. Nearly every byte is different, so a swapped member or a
// reversed byte order changes the hex. The negative -2 also checks that the sign of the time's
// upper half survives.
Kiv_Auth_Token test_token() {
    Kiv_Auth_Token t;
    t.machine_id = 0x1112131415161718;
    t.hash = {0x2122232425262728, 0x3132333435363738, 0x4142434445464748, 0x5152535455565758};
    t.time_expires = {0x6162636465666768, -2};
    return t;
}

// Builds a request whose header is 8 bytes of id, 1 of type and 56 of token, 65 in all. The
// record's data stays at its defaults, so its content starts at byte 65, which the offsets in
// later tests build on.
Kiv_Command_Request request_of(Kiv_Command_Type type) {
    Kiv_Command_Request r;
    r.id = 0x0102030405060708;
    r.type = type;
    r.auth_token = test_token();
    return r;
}

TEST(Command_Envelope, HeaderBytes) {
    Kiv_Command_Request r = request_of(Kiv_Command_Type::LOGOUT);
    Wire token = Wire()
                     .u64(0x1112131415161718)
                     .u64(0x2122232425262728)
                     .u64(0x3132333435363738)
                     .u64(0x4142434445464748)
                     .u64(0x5152535455565758)
                     .u64(0x6162636465666768)
                     .s64(-2);
    // LOGOUT has no content of its own, so the complete payload can be compared with the header.
    EXPECT_EQ(hex(payload_of(r)), hex(Wire().u64(0x0102030405060708).u8(3).then(token).b));
    // LOGIN_START carries the token it was built with, zero in a fresh request.
    Kiv_Command_Request start;
    start.id = 1;
    start.type = Kiv_Command_Type::LOGIN_START;
    // LOGIN_START does have content, so only the first 65 bytes are compared; the token is 56 zero
    // bytes.
    EXPECT_EQ(hex(payload_of(start).substr(0, 65)), hex(Wire().u64(1).u8(1).pad(56).b));

    Kiv_Command_Response response;
    response.request_id = 0x0102030405060708;
    response.type = Kiv_Command_Type::FIREWALL_EDIT;
    // 1206 needs both bytes of the error, so a writer that kept only the low one would fail. A
    // response header is 8 + 1 + 2 = 11 bytes and carries no token.
    response.error = Kiv_Command_Error::COMMIT_LOCKED_BY_ANOTHER;
    EXPECT_EQ(hex(payload_of(response)), hex(Wire().u64(0x0102030405060708).u8(9).u16(1206).b));

    Kiv_Notification n;
    n.type = Kiv_Notification_Type::SHUTTING_DOWN;
    // A notification's header is its type byte alone, without an id or a token.
    EXPECT_EQ(hex(payload_of(n)), "01");
}

TEST(Command_Envelope, MembersWithoutANoteStayHome) {
    Kiv_Command_Request a = request_of(Kiv_Command_Type::COMMIT);
    a.data.commit.cl_id = 5;
    // b differs from a only in members that stay local, so equal payloads prove that none of them
    // is written.
    Kiv_Command_Request b = a;
    b.client_request_id = 99;
    b.time_created = 1.5;
    b.time_started_processing = 2.5;
    b.data.commit.unlock_assets = true;
    EXPECT_EQ(payload_of(a), payload_of(b));

    Kiv_Command_Request target;
    // Filled with its own values before reading, to show that the reader leaves local members as
    // they are instead of resetting them. A target that is reused therefore keeps its old ones.
    target.client_request_id = 7;
    target.time_created = 3.0;
    target.data.commit.unlock_assets = true;
    ASSERT_TRUE(read_payload(payload_of(b), &target));
    EXPECT_EQ(target.client_request_id, 7u);
    EXPECT_EQ(target.time_created, 3.0);
    EXPECT_TRUE(target.data.commit.unlock_assets);
    // The one member that does travel arrives, so the read did fill the record.
    EXPECT_EQ(target.data.commit.cl_id, 5u);
}

// What a fresh record holds where it is not all zeros.
TEST(Command_Envelope, FreshRecordDefaults) {
    Kiv_Command_Request r;
    EXPECT_EQ(r.data.server_config.config.check_integrity, Kiv_Check_Integrity_Condition::ON_VERSION_UPGRADE);
    EXPECT_EQ(r.data.server_config.config.log_level, Kiv_Log_Level::INFO);
    EXPECT_TRUE(r.data.server_config.config.firewall_enabled);
    EXPECT_TRUE(r.data.server_config.config.hooks_enabled);
    EXPECT_FALSE(r.data.server_config.config.use_ipv6);
    EXPECT_EQ(r.data.user_add.user_data.role, Kiv_User_Role::NORMAL);
    EXPECT_EQ(r.data.user_edit.user_data.role, Kiv_User_Role::NORMAL);
    // The unset time is {0, INT64_MIN}, not {0, 0}. Code that asks whether a time was given has to
    // compare with this value; zero is a time like others.
    Dideri_Time no_time = r.data.shelve_sync.post_shelve_options.override_time;
    EXPECT_EQ(no_time.low, 0u);
    EXPECT_EQ(no_time.high, INT64_MIN);
    Kiv_Command_Response response;
    EXPECT_EQ(response.data.server_config.config.log_level, Kiv_Log_Level::INFO);
}

// Types that name no record: the plain codecs write and read the header
// alone. The request reader takes one with nothing behind its header (a newer
// client's request, answered empty); the response and notification readers
// refuse them, as nothing can handle them.
TEST(Command_Envelope, UnknownTypes) {
    // Values below, between and above the known numbers, and negative ones. All of them fit the
    // signed byte of Kiv_Command_Type, so the casts keep the number.
    for (int type : {0, 12, 50, 105, 109, 127, -1, -128}) {
        Kiv_Command_Request r = request_of((Kiv_Command_Type)type);
        std::string bytes = payload_of(r);
        EXPECT_EQ(bytes.size(), 65u) << type;
        Kiv_Command_Request back;
        // A marker: with no record selected, nothing in data may change, so 77 must still be there
        // after the read.
        back.data.commit.cl_id = 77;
        s64 offset = 0;
        EXPECT_TRUE(read_binary(Dv_In(bytes), &offset, &back));
        EXPECT_EQ(offset, 65);
        EXPECT_EQ(back.data.commit.cl_id, 77u);
        back = Kiv_Command_Request{};
        EXPECT_TRUE(read_payload(bytes, &back)) << type;
        EXPECT_EQ((int)back.type, type);
        // Nothing behind the header is taken as its content.
        s64 consumed = 0;
        EXPECT_TRUE(read_payload(bytes + "x", &back, &consumed)) << type;
        // The reader reports where the message ended, here after the header, so the caller can
        // tell that a byte was left over.
        EXPECT_EQ(consumed, 65) << type;

        Kiv_Command_Response response;
        response.type = (Kiv_Command_Type)type;
        EXPECT_EQ(payload_of(response).size(), 11u);
        // payload_of has already built its string when the reader runs, so the same response can
        // serve as source and target.
        EXPECT_FALSE(read_payload(payload_of(response), &response));
    }
    for (int type : {0, 3, 13, 50, 127, 130, 255}) {
        Kiv_Notification n;
        n.type = (Kiv_Notification_Type)type;
        std::string bytes = payload_of(n);
        // The type byte is all there is, also for 130 and 255, which are negative as a signed
        // char.
        EXPECT_EQ(bytes, std::string(1, (char)type));
        Kiv_Notification back;
        s64 offset = 0;
        EXPECT_TRUE(read_binary(Dv_In(bytes), &offset, &back));
        EXPECT_EQ((int)back.type, type);
        EXPECT_FALSE(read_payload(bytes, &back));
    }
}

// Enumeration bytes that name nothing are refused wherever they sit: in a
// record copied whole, in a nested record, in an array element, in the header.
// The plain codec takes the same bytes as they come.
template <class E> void expect_refused(const char *what, E envelope, const std::function<void(E &)> &spoil) {
    // Names the case in each failure reported below, as all cases share these lines.
    SCOPED_TRACE(what);
    // Encoded before spoil runs. That the reader accepts this form shows that the later refusal is
    // due to what spoil changed and not to the envelope itself. The envelope is passed by value,
    // so the caller's object stays unspoiled.
    std::string good = payload_of(envelope);
    spoil(envelope);
    std::string bad = payload_of(envelope);
    E back;
    EXPECT_TRUE(read_payload(good, &back));
    E raw;
    s64 offset = 0;
    EXPECT_TRUE(read_binary(Dv_In(bad), &offset, &raw));
    // The plain codec not only accepts the bad bytes but uses them up completely, so the message
    // is well formed and the refusal comes from checking values, not from a length that is off.
    EXPECT_EQ(offset, (s64)bad.size());
    EXPECT_FALSE(read_payload(bad, &back));
}

TEST(Command_Envelope, ReadersRefuseUnknownValues) {
    using Spoil_Request = std::function<void(Kiv_Command_Request &)>;
    // Each envelope type has a case struct of its own, because the type enumeration and the
    // argument of spoil differ between the three.
    struct Request_Case {
        const char *what;
        Kiv_Command_Type type;
        Spoil_Request spoil;
    } requests[] = {
        {"login hash type 3", Kiv_Command_Type::LOGIN,
         [](auto &r) { r.data.login.hash_type = (Kiv_Login_Hash_Type)3; }},
        {"user role 9", Kiv_Command_Type::USER_ADD, [](auto &r) { r.data.user_add.user_data.role = (Kiv_User_Role)9; }},
        {"config log level 200", Kiv_Command_Type::SERVER_CONFIG,
         [](auto &r) { r.data.server_config.config.log_level = (Kiv_Log_Level)200; }},
        {"hook type 5", Kiv_Command_Type::SERVER_CONFIG,
         [](auto &r) {
             // The first hook stays valid and the second is spoiled, so a check that looks only at
             // the first element would miss it.
             r.data.server_config.config.hooks.resize(2);
             r.data.server_config.config.hooks[1].type = (Kiv_Hook_Type)5;
         }},
        {"merge type 2 inside a change", Kiv_Command_Type::SHELVE,
         [](auto &r) {
             r.data.shelve.changes.resize(1);
             // The bad value lies two arrays deep, so the check has to follow changes into their
             // merges.
             r.data.shelve.changes[0].merges.resize(1);
             r.data.shelve.changes[0].merges[0].type = (Kiv_Merge_Type)2;
         }},
        {"lock request type 9", Kiv_Command_Type::LOCK_ASSETS,
         [](auto &r) { r.data.lock_assets.lock_request_type = (Kiv_Lock_Request_Type)9; }},
    };
    for (const auto &c : requests) expect_refused(c.what, request_of(c.type), c.spoil);

    using Spoil_Response = std::function<void(Kiv_Command_Response &)>;
    struct Response_Case {
        const char *what;
        Kiv_Command_Type type;
        Spoil_Response spoil;
    } responses[] = {
        {"error 4", Kiv_Command_Type::LOGOUT, [](auto &r) { r.error = (Kiv_Command_Error)4; }},
        {"login type 9", Kiv_Command_Type::LOGIN_START,
         [](auto &r) { r.data.login_start.login_type = (Kiv_Login_Type)9; }},
        {"ask lock result 5", Kiv_Command_Type::ASK_LOCK,
         [](auto &r) { r.data.ask_lock.result = (Kiv_Ask_Lock_Result)5; }},
        {"integrity 3 in the third element", Kiv_Command_Type::CHECK_INTEGRITY,
         [](auto &r) {
             // Only the last of three elements is bad, so the whole array has to be looked at.
             r.data.check_integrity.cls_checked.resize(3);
             r.data.check_integrity.cls_checked[2].integrity = (Kiv_Changelist_Integrity)3;
         }},
        {"blacklist reason 2", Kiv_Command_Type::FIREWALL_GET,
         [](auto &r) {
             r.data.firewall_get.blacklist.resize(1);
             r.data.firewall_get.blacklist[0].reason = (Kiv_Blacklist_Reason)2;
         }},
    };
    for (const auto &c : responses) {
        // Apart from its type the response is fresh: error is zero, which is NONE, so the header
        // passes and only the spoiled value can be refused.
        Kiv_Command_Response r;
        r.type = c.type;
        expect_refused(c.what, r, c.spoil);
    }

    using Spoil_Notification = std::function<void(Kiv_Notification &)>;
    struct Notification_Case {
        const char *what;
        Kiv_Notification_Type type;
        Spoil_Notification spoil;
    } notifications[] = {
        {"stable state 3", Kiv_Notification_Type::COMMITTED_CL_CHANGED,
         [](auto &n) { n.data.committed_cl_changed.stable_state = (Kiv_Stable_State)3; }},
        {"lock request type 4 inside a lock", Kiv_Notification_Type::LOCK_CHANGES,
         [](auto &n) {
             n.data.lock_changes.locks.resize(1);
             // As with merges, the bad value sits in an array inside an array element.
             n.data.lock_changes.locks[0].requests.resize(1);
             n.data.lock_changes.locks[0].requests[0].type = (Kiv_Lock_Request_Type)4;
         }},
    };
    for (const auto &c : notifications) {
        Kiv_Notification n;
        n.type = c.type;
        expect_refused(c.what, n, c.spoil);
    }
}

// Bools read as 0 or 1, also inside records copied whole.
TEST(Command_Envelope, BoolBytes) {
    Kiv_Command_Request r = request_of(Kiv_Command_Type::FIREWALL_EDIT);
    std::string bytes = payload_of(r);
    // 65 bytes of header, 8 for the count of the empty address and two bools make 75, which puts
    // is_adding at 73 and to_whitelist at 74.
    ASSERT_EQ(bytes.size(), 75u);
    bytes[73] = 2;  // is_adding
    Kiv_Command_Request back;
    ASSERT_TRUE(read_payload(bytes, &back));
    EXPECT_TRUE(back.data.firewall_edit.is_adding);
    EXPECT_FALSE(back.data.firewall_edit.to_whitelist);
    // Writing the record again gives 1, not the 2 that came in, so an odd byte is not passed on to
    // the next reader.
    EXPECT_EQ((u8)payload_of(back)[73], 1);

    r = request_of(Kiv_Command_Type::MAINTENANCE);
    bytes = payload_of(r);
    // Four bytes of content come before free_cls, hence 65 + 4 = 69; free_manifests follows at 70.
    bytes[69] = 7;  // free_cls
    // Any bit counts as true, including the top one alone, which is negative as a signed char.
    bytes[70] = (char)0x80;
    ASSERT_TRUE(read_payload(bytes, &back));
    EXPECT_TRUE(back.data.maintenance.free_cls);
    EXPECT_TRUE(back.data.maintenance.free_manifests);
    // The stored byte itself is looked at, as EXPECT_TRUE could not tell 7 from 1. The record is
    // copied as a block, so the bools have to be brought to 0 or 1 afterwards.
    EXPECT_EQ(back.data.maintenance.free_cls.value, 1);
    EXPECT_EQ(back.data.maintenance.free_manifests.value, 1);
}

// A message is written whole or not at all; the biggest that fits is 65,523
// bytes behind the frame header.
TEST(Command_Envelope, WritersRefuseWhatDoesNotFit) {
    Kiv_Command_Request r = request_of(Kiv_Command_Type::UPLOAD_ASSET);
    r.data.upload_asset.shelve_id = 1;
    // 65 + 8 + 8 + 8 + n bytes.
    r.data.upload_asset.bytes.assign(65523 - 89, 'x');
    // Filled with a byte that the writer would not leave by chance, so that a stray write shows
    // when the frame is compared later.
    std::string frame((size_t)FRAME_SIZE, '\xEE');
    s64 offset = FRAME_HEADER;
    EXPECT_TRUE(kiv_command_request_write(Dv_Out(frame), &offset, r));
    // The message ends exactly at the end of the frame: 89 bytes before the text and 65434 of text
    // make 65523.
    EXPECT_EQ(offset, FRAME_SIZE);

    // One byte over the limit. The frame and offset are then set up anew, since the write that
    // succeeded has filled the one and moved the other.
    r.data.upload_asset.bytes.push_back('y');
    std::string untouched((size_t)FRAME_SIZE, '\xEE');
    frame = untouched;
    offset = FRAME_HEADER;
    {
        Log_Capture log;
        EXPECT_FALSE(kiv_command_request_write(Dv_Out(frame), &offset, r));
        // A refusal is logged once and names the command, which the caller would otherwise have to
        // find out for itself.
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find("UPLOAD_ASSET"), std::string::npos) << log.lines[0];
    }
    EXPECT_EQ(offset, FRAME_HEADER);
    // The header and the first members would have fitted, so an equal frame shows that the size is
    // settled before the first byte is written, or that nothing of a partial attempt remains.
    EXPECT_EQ(frame, untouched);

    Kiv_Command_Response response;
    response.type = Kiv_Command_Type::DOWNLOAD_ASSETS;
    response.data.download_assets.transfer_ids.assign(8200, 1);
    offset = FRAME_HEADER;
    {
        Log_Capture log;
        EXPECT_FALSE(kiv_command_response_write(Dv_Out(frame), &offset, response));
        EXPECT_EQ(log.lines.size(), 1u);
    }
    EXPECT_EQ(offset, FRAME_HEADER);
    // The frame has not been refilled since the request was refused, so this covers both refusals.
    EXPECT_EQ(frame, untouched);

    Kiv_Notification n;
    n.type = Kiv_Notification_Type::LOCK_CHANGES;
    // 4096 * 16 = 65536 bytes of locks alone exceed the 65523 that fit.
    n.data.lock_changes.locks.resize(4096);  // 16 bytes each
    offset = FRAME_HEADER;
    {
        Log_Capture log;
        EXPECT_FALSE(kiv_notification_write(Dv_Out(frame), &offset, n));
    }
    EXPECT_EQ(offset, FRAME_HEADER);
    // With one byte of room too few even a header-only message is refused.
    Kiv_Notification heartbeat;
    heartbeat.type = Kiv_Notification_Type::HEARTBEAT;
    std::string two(2, '\0');
    // Starting at 1 leaves a single byte of the two. The write fails and offset stays at 1; from
    // 0, with both bytes free, the same notification goes through.
    offset = 1;
    {
        Log_Capture log;
        EXPECT_FALSE(kiv_notification_write(Dv_Out(two), &offset, heartbeat));
    }
    EXPECT_EQ(offset, 1);
    offset = 0;
    EXPECT_TRUE(kiv_notification_write(Dv_Out(two), &offset, heartbeat));
}

// Counts a hostile peer sends cost nothing before they are refused.
TEST(Command_Envelope, HostileCounts) {
    // Each case overwrites the first count of an otherwise valid request. The reader has to
    // compare the count with the bytes that are left before it reserves memory or multiplies, as
    // INT64_MAX / 24 + 1 elements of 24 bytes would overflow s64.
    struct Case {
        Kiv_Command_Type type;
        s64 count;
    } cases[] = {
        {Kiv_Command_Type::USER_RESET_PASSWORD, (s64)1 << 40},  // u32 elements, one block
        {Kiv_Command_Type::SHELVE_RENAMES, (s64)1 << 62},       // strings, one by one
        {Kiv_Command_Type::SHELVE_REVERTS, INT64_MAX},
        {Kiv_Command_Type::QUERY_CLS, INT64_MAX / 24 + 1},  // overflows count x 24
        {Kiv_Command_Type::FIREWALL_EDIT, INT64_MAX},       // a string count
    };
    for (const Case &c : cases) {
        Kiv_Command_Request r = request_of(c.type);
        std::string bytes = payload_of(r);
        // The first count of each record follows its first fixed members.
        s64 at = c.type == Kiv_Command_Type::SHELVE_RENAMES || c.type == Kiv_Command_Type::SHELVE_REVERTS ? 73
                 : c.type == Kiv_Command_Type::QUERY_CLS                                                  ? 69
                                                                                                          : 65;
        // The position depends on what precedes the count: nothing at 65, a 4-byte member at 69,
        // an 8-byte member at 73. A changed record layout moves these offsets.
        memcpy(bytes.data() + at, &c.count, 8);
        // Gives the reader some data behind the count, so the refusal is not merely due to input
        // that stops there.
        bytes += std::string(100, '\x01');
        Kiv_Command_Request back;
        EXPECT_FALSE(read_payload(bytes, &back)) << (int)c.type;
    }
    // A negative count is refused, not read as empty.
    Kiv_Command_Request r = request_of(Kiv_Command_Type::GET_UPDATE);
    // One real element is present, so its bytes still follow after the count is overwritten with
    // -1. Taking the count as 0 would leave those bytes unread and report success.
    r.data.get_update.shelve_assets.push_back({1, 2, 3});
    std::string bytes = payload_of(r);
    s64 minus_one = -1;
    memcpy(bytes.data() + 65, &minus_one, 8);
    Kiv_Command_Request back;
    EXPECT_FALSE(read_payload(bytes, &back));
}

TEST(Command_Reset, ReleasesTheSelectedRecordOnly) {
    Kiv_Command_Request r = request_of(Kiv_Command_Type::SHELVE_RENAMES);
    r.data.shelve_renames.shelve_id = 4;
    // The strings are too long for the usual in-object storage, so there is heap memory to
    // release. Capacity is checked below as well as emptiness, because clear() would empty a
    // vector and keep its memory.
    r.data.shelve_renames.new_asset_paths = {std::string(100, 'p'), "q"};
    r.data.shelve_renames.asset_renames = {{1, std::string(100, 'n')}};
    // Belongs to a record that type does not select. Reset goes by type, so changing type before
    // the call would leave the memory of the earlier record in place.
    r.data.login_start.email = "another alternative";
    kiv_command_reset(&r);
    // The token is zeroed completely, while id and plain numbers such as shelve_id stay readable
    // after the reset.
    EXPECT_EQ(r.auth_token.machine_id, 0u);
    EXPECT_EQ(r.auth_token.hash, Kiv_Auth_Hash{});
    EXPECT_EQ(r.auth_token.time_expires, Dideri_Time{});
    EXPECT_EQ(r.id, 0x0102030405060708u);
    EXPECT_EQ(r.data.shelve_renames.shelve_id, 4u);
    EXPECT_TRUE(r.data.shelve_renames.new_asset_paths.empty());
    EXPECT_EQ(r.data.shelve_renames.new_asset_paths.capacity(), 0u);
    EXPECT_EQ(r.data.shelve_renames.asset_renames.capacity(), 0u);
    EXPECT_EQ(r.data.login_start.email, "another alternative");
    kiv_command_reset(&r);  // again: nothing left to release

    // Members without a note belong to the record too.
    r = request_of(Kiv_Command_Type::SYNC_COMMITTED_CL);
    r.data.sync_committed_cl.comment = std::string(64, 'c');
    r.data.sync_committed_cl.build_flags = {{"data", 1, Kiv_Build_Flag_State::OK}};
    r.data.sync_committed_cl.comment_sent = 12;
    kiv_command_reset(&r);
    // A std::string may have a capacity above zero even when new, so a released one is compared
    // with a fresh string and not with 0.
    EXPECT_EQ(r.data.sync_committed_cl.comment.capacity(), std::string().capacity());
    EXPECT_TRUE(r.data.sync_committed_cl.build_flags.empty());
    EXPECT_EQ(r.data.sync_committed_cl.comment_sent, 12);

    r = request_of(Kiv_Command_Type::FIREWALL_GET);
    // Held by a shared_ptr: the reset gives up this request's reference, and the firewall itself
    // goes away with the last one.
    r.data.firewall_get.firewall_copy = std::make_shared<Kiv_Firewall>();
    r.data.firewall_get.whitelist_index = 3;
    kiv_command_reset(&r);
    EXPECT_FALSE(r.data.firewall_get.firewall_copy);
    EXPECT_EQ(r.data.firewall_get.whitelist_index, 3);

    Kiv_Command_Response response;
    response.type = Kiv_Command_Type::PROJECT_SYNC;
    response.data.project_sync.asset_paths = {{1, 0, "a"}};
    response.data.project_sync.cls.resize(1);
    // Strings and arrays inside the elements have to go with the outer array, so the changelist is
    // filled on several levels.
    response.data.project_sync.cls[0].committed_revision.comment = std::string(40, 'c');
    response.data.project_sync.cls[0].committed_revision.changes.resize(3);
    response.data.project_sync.cls[0].revisions.resize(2);
    response.data.project_sync.head_cl_id = 8;
    kiv_command_reset(&response);
    EXPECT_TRUE(response.data.project_sync.asset_paths.empty());
    EXPECT_EQ(response.data.project_sync.cls.capacity(), 0u);
    // A plain number next to the released arrays stays, as it does for requests.
    EXPECT_EQ(response.data.project_sync.head_cl_id, 8u);

    Kiv_Notification n;
    n.type = Kiv_Notification_Type::LOCK_CHANGES;
    n.data.lock_changes.locks.resize(2);
    n.data.lock_changes.locks[0].requests.resize(3);
    n.data.lock_changes.project_id = 6;
    // Notifications have a reset function of their own that keeps to the same rule: arrays are
    // released, numbers stay.
    kiv_notification_reset(&n);
    EXPECT_EQ(n.data.lock_changes.locks.capacity(), 0u);
    EXPECT_EQ(n.data.lock_changes.project_id, 6u);
}

TEST(Command_Reset, SyncCommittedClKeepsBuildFlagsInUse) {
    Kiv_Command_Response r;
    r.type = Kiv_Command_Type::SYNC_COMMITTED_CL;
    r.data.sync_committed_cl.comment = "comment";
    r.data.sync_committed_cl.build_flags = {{"kept", 1, Kiv_Build_Flag_State::RUNNING}};
    // Tells the reset to leave build_flags alone while releasing the rest of the record. As long
    // as it is set, the flags stay in the response and someone has to release them later.
    r.data.sync_committed_cl.skip_build_flags_free = true;
    kiv_command_reset(&r);
    EXPECT_TRUE(r.data.sync_committed_cl.comment.empty());
    ASSERT_EQ(r.data.sync_committed_cl.build_flags.size(), 1u);
    EXPECT_EQ(r.data.sync_committed_cl.build_flags[0].data, "kept");

    // With the mark taken back, a second reset of the same response releases the flags that the
    // first one left.
    r.data.sync_committed_cl.skip_build_flags_free = false;
    kiv_command_reset(&r);
    EXPECT_EQ(r.data.sync_committed_cl.build_flags.capacity(), 0u);
}

}  // namespace
