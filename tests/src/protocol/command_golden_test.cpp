// Golden bytes of every request, response and notification record, one table
// per family of commands. Each expected record is built field by field from
// the wire tables (member order, widths, padding), never from the
// declarations; the envelope header in front of it is checked apart.
//
// For every case: the writer gives exactly those bytes, the reader takes them
// back to a value that writes them again, and every cut of them fails to read.
#include <functional>
#include <gtest/gtest.h>
#include <set>

#include "command_test_support.h"

namespace {

using Fill_Request = std::function<void(Kiv_Command_Request_Data &)>;
using Fill_Response = std::function<void(Kiv_Command_Response_Data &)>;
using Fill_Notification = std::function<void(Kiv_Notification_Data &)>;

// A row of a request table. fill sets fields on a freshly made payload, and record holds the bytes
// expected after the envelope header. The two are written independently, so a change of member
// order or width in the real type shows up as a difference between them.
struct Request_Case {
    const char *what;
    Kiv_Command_Type type;
    Fill_Request fill;
    Wire record;
};
// The response counterpart of a request row, with the error code of the envelope added. That code
// belongs to the header and not to record, so a row states its record in the same way whether or
// not it carries an error.
struct Response_Case {
    const char *what;
    Kiv_Command_Type type;
    Fill_Response fill;
    Wire record;
    // Last on purpose, so that rows with four initialisers get NONE. The refused user add is the
    // row that sets it: it expects a whole record, u32(0), behind USER_EMAIL_ALREADY_EXISTS, which
    // pins that an error does not make the writer drop the record.
    Kiv_Command_Error error = Kiv_Command_Error::NONE;
};
// Notifications have neither an id nor an error in front of them, so the type alone makes up the
// rest of the expected payload.
struct Notification_Case {
    const char *what;
    Kiv_Notification_Type type;
    Fill_Notification fill;
    Wire record;
};

// Groups the rows that one test runs. A list may stay empty: the notification family fills just
// its own list, and the loops over the other two then do nothing.
struct Family {
    std::vector<Request_Case> requests;
    std::vector<Response_Case> responses;
    std::vector<Notification_Case> notifications;
};

// Compares both directions against want, the hand-built payload. header is the length of the
// envelope part, which the first comparison skips so that a failure prints the hex of the record
// alone. The reader is fed want and not got, so a mistake in the writer cannot hide a matching one
// in the reader.
template <class E> void check_bytes(const E &envelope, const std::string &want, s64 header) {
    std::string got = payload_of(envelope);
    // The std::min matters when the writer gives fewer bytes than the header: substr throws
    // std::out_of_range for a start beyond the end, while a start equal to the size gives an empty
    // string and an ordinary failed expectation. want needs no such guard, since each caller
    // builds its header in full.
    EXPECT_EQ(hex(got.substr(std::min(got.size(), (size_t)header))), hex(want.substr((size_t)header)));
    EXPECT_EQ(got.size(), want.size());
    E back;
    // Starts at a value that no size can equal, so a reader that returns true without reporting
    // how much it took still fails the next comparison.
    s64 consumed = -1;
    EXPECT_TRUE(read_payload(want, &back, &consumed));
    EXPECT_EQ(consumed, (s64)want.size());
    // Values are compared through their bytes because several records have fields that stay off
    // the wire. Those are lost in reading, so a member by member comparison with the filled value
    // would fail where the bytes rightly agree. This comparison covers the envelope header too.
    EXPECT_EQ(hex(payload_of(back)), hex(want));
    // Tries each shorter length from 0 up to one byte less than the whole, so the cuts fall inside
    // the header, inside counts, inside strings and inside trailing padding. For a payload of 1
    // byte, such as the shutting down notification, the empty input is the only cut.
    for (size_t cut = 0; cut < want.size(); ++cut) {
        // Made anew for each cut, so nothing left by an earlier failed read can influence the next
        // one.
        E partial;
        if (read_payload(std::string_view(want).substr(0, cut), &partial)) {
            ADD_FAILURE() << "a payload cut to " << cut << " of " << want.size() << " bytes was read";
            // One accepted cut is enough to fail the case; stopping here keeps a single mistake
            // from printing a failure for each remaining length.
            break;
        }
    }
}

// Wraps the record of a request in its envelope and hands both forms to check_bytes. SCOPED_TRACE
// adds the text of the row to any failure below it, which is needed because one test runs many
// rows through the same expectations.
void check(const Request_Case &c) {
    SCOPED_TRACE(c.what);
    Kiv_Command_Request r;
    // The eight bytes of this id differ from one another, as do those of the machine id below, so
    // a wrong byte order or two exchanged fields cannot give the same output by chance.
    r.id = 0x0102030405060708;
    r.type = c.type;
    r.auth_token.machine_id = 0xA0A1A2A3A4A5A6A7;
    c.fill(r.data);
    // The header is 8 bytes of id, 1 of type, 8 of machine id and 48 more for the rest of the
    // token, which this function leaves as made: 8 + 1 + 8 + 48 = 65. The length passed below must
    // change together with this line. Row names that say "in all" include these 65 bytes.
    std::string want = Wire().u64(0x0102030405060708).u8((u8)c.type).u64(0xA0A1A2A3A4A5A6A7).pad(48).then(c.record).b;
    check_bytes(r, want, 65);
}
// Same scheme as for requests with a shorter envelope: 8 bytes of request id, 1 of type and 2 of
// error, hence 11.
void check(const Response_Case &c) {
    SCOPED_TRACE(c.what);
    Kiv_Command_Response r;
    r.request_id = 0x0102030405060708;
    r.type = c.type;
    r.error = c.error;
    c.fill(r.data);
    std::string want = Wire().u64(0x0102030405060708).u8((u8)c.type).u16((u16)c.error).then(c.record).b;
    check_bytes(r, want, 11);
}
// The type byte is the whole envelope here, hence the header length of 1. A notification without
// fields is therefore a payload of one byte.
void check(const Notification_Case &c) {
    SCOPED_TRACE(c.what);
    Kiv_Notification n;
    n.type = c.type;
    c.fill(n.data);
    std::string want = Wire().u8((u8)c.type).then(c.record).b;
    check_bytes(n, want, 1);
}

// Leaves the payload as its type makes it. It serves two sorts of row: commands with an empty
// record, such as logout, and rows that pin default values, such as the new user whose role goes
// out as 2 although nobody set it.
const Fill_Request no_request = [](Kiv_Command_Request_Data &) {};
const Fill_Response no_response = [](Kiv_Command_Response_Data &) {};

// Shared by the server config request and response, so both are held to the same bytes. Four of
// its values differ from the defaults pinned in the "as made" row: the integrity condition is 0
// instead of 1, the log level 2 instead of 1, the firewall flag 0 instead of 1 and the IPv6 flag 1
// instead of 0. A field that the writer or the reader forgets would fall back to its default and
// show.
Kiv_Server_Config sample_config() {
    Kiv_Server_Config c;
    c.uid = 0x0807060504030201;
    c.version = make_app_version(1, 0, 5);
    c.port = "9000";
    c.check_integrity = Kiv_Check_Integrity_Condition::NEVER;
    c.log_level = Kiv_Log_Level::WARN;
    c.firewall_enabled = false;
    c.use_ipv6 = true;
    Kiv_Hook hook;
    hook.type = Kiv_Hook_Type::COMMIT;
    hook.conditions = "branch:main";
    // The variable stays as literal text: the expected bytes hold the same 13 characters, so
    // neither writing nor reading may expand it.
    hook.command = "notify $cl_id";
    hook.working_directory = "/srv";
    // Opposite to hooks_enabled below. The two flags end up next to each other on the wire, as 0
    // then 1, so exchanging them would change the bytes.
    hook.enabled = false;
    c.hooks.push_back(hook);
    c.hooks_enabled = true;
    return c;
}
// Must be kept in step with sample_config by hand. The version takes four 16-bit numbers, the last
// of them 0 because the sample gives only three. The hook sits between its list count and the
// final hooks_enabled byte, and nothing is padded: 95 bytes in all.
Wire sample_config_wire() {
    return Wire()
        .u64(0x0807060504030201)
        .u16(1)
        .u16(0)
        .u16(5)
        .u16(0)
        .str("9000")
        .u8(0)
        .u8(2)
        .u8(0)
        .u8(1)
        .count(1)
        .u8(2)
        .str("branch:main")
        .str("notify $cl_id")
        .str("/srv")
        .u8(0)
        .u8(1);
}

// Each family function builds its rows afresh and returns them by value. The fills run only later,
// in check, after the function has returned, so they may not refer to its locals by reference.
Family login_and_server_administration_family() {
    Family f;
    f.requests = {
        {"login start", Kiv_Command_Type::LOGIN_START,
         [](auto &d) {
             // The text goes first as an 8-byte count and its characters, then the machine id and
             // the four version numbers. The row after this one has the empty form: 8 bytes of
             // zero count, 8 of machine id and 8 of version make 24.
             d.login_start.email = "me@kiv";
             d.login_start.machine_id = 0xA1A2A3A4A5A6A7A8;
             d.login_start.app_version = make_app_version(1, 2, 3);
         },
         Wire().str("me@kiv").u64(0xA1A2A3A4A5A6A7A8).u16(1).u16(2).u16(3).u16(0)},
        {"login start, empty e-mail: 24 bytes", Kiv_Command_Type::LOGIN_START, no_request,
         Wire().count(0).u64(0).u64(0)},
        {"login: 56-byte image, hash type at 52, 3 padding bytes", Kiv_Command_Type::LOGIN,
         [](auto &d) {
             // The offsets follow from the widths: 8 for the machine id, 32 for the hash and 12
             // for the three ids put the hash type at 52. Its single byte and 3 of padding round
             // the image to 56. The padding belongs to the record, so a payload that ends right
             // after the hash type must not be read.
             d.login.machine_id = 5;
             d.login.hash = {1, 2, 3, 4};
             d.login.full_cl_id.project_id = 7;
             d.login.full_cl_id.branch_id = 8;
             d.login.full_cl_id.cl_id = 9;
             d.login.hash_type = Kiv_Login_Hash_Type::PASSWORD;
         },
         Wire().u64(5).u64(1).u64(2).u64(3).u64(4).u32(7).u32(8).u32(9).u8(1).pad(3)},
        {"logout", Kiv_Command_Type::LOGOUT, no_request, Wire()},
        {"shutdown", Kiv_Command_Type::SHUTDOWN, no_request, Wire()},
        {"server config", Kiv_Command_Type::SERVER_CONFIG,
         [](auto &d) {
             // The request has this one flag in front of the configuration, while the response
             // carries the configuration alone.
             d.server_config.is_reading = true;
             d.server_config.config = sample_config();
         },
         Wire().u8(1).then(sample_config_wire())},
        {"server config as made, port of 4 bytes, no hooks: 42 bytes", Kiv_Command_Type::SERVER_CONFIG,
         [](auto &d) { d.server_config.config.port = "9000"; },
         Wire().u8(0).u64(0).u64(0).str("9000").u8(1).u8(1).u8(1).u8(0).count(0).u8(1)},
        {"maintenance", Kiv_Command_Type::MAINTENANCE,
         [](auto &d) {
             // Two flag bytes follow the project id. The second is left unset and must be 0, and 2
             // bytes of padding complete the 8.
             d.maintenance.project_id = 3;
             d.maintenance.free_cls = true;
         },
         Wire().u32(3).u8(1).u8(0).pad(2)},
        {"check integrity", Kiv_Command_Type::CHECK_INTEGRITY,
         [](auto &d) {
             d.check_integrity.project_id = 3;
             d.check_integrity.from_cl_id = 10;
             // A negative count proves that the field is signed and a full 64 bits wide. Two
             // 32-bit ids come before it, so it already starts at 8 and needs no padding.
             d.check_integrity.num_cls_can_check = -1;
         },
         Wire().u32(3).u32(10).s64(-1)},
    };
    f.responses = {
        {"login start: 41 bytes", Kiv_Command_Type::LOGIN_START,
         [](auto &d) {
             // Fields are packed here: the 64-bit server uid starts at 4, directly after the user
             // id. The whole is 4 + 8 + 8 + 4 + 8 + 8 + 1 = 41, which is not a multiple of 8, so
             // there is no padding at the end either.
             d.login_start.user_id = 2;
             d.login_start.server_uid = 0x1111222233334444;
             d.login_start.app_version = make_app_version(1, 2, 3);
             d.login_start.net_version = 7;
             d.login_start.min_app_version = make_app_version(1, 0, 0);
             // The fourth argument is given only here. It shows that the last of the four version
             // numbers travels too and is not a constant 0.
             d.login_start.max_app_version = make_app_version(2, 0, 0, 1);
             d.login_start.login_type = Kiv_Login_Type::PASSWORD_WITH_CONFIRMATION;
         },
         Wire()
             .u32(2)
             .u64(0x1111222233334444)
             .u16(1)
             .u16(2)
             .u16(3)
             .u16(0)
             .u32(7)
             .u16(1)
             .u16(0)
             .u16(0)
             .u16(0)
             .u16(2)
             .u16(0)
             .u16(0)
             .u16(1)
             .u8(2)},
        {"login: 48-byte image", Kiv_Command_Type::LOGIN,
         [](auto &d) {
             d.login.new_token_hash = {0xA, 0xB, 0xC, 0xD};
             // A time is two 64-bit numbers, the first unsigned and the second signed. The
             // negative second part checks that the sign survives.
             d.login.time_expires = {0x1234, -5};
         },
         Wire().u64(0xA).u64(0xB).u64(0xC).u64(0xD).u64(0x1234).s64(-5)},
        {"logout", Kiv_Command_Type::LOGOUT, no_response, Wire()},
        {"shutdown", Kiv_Command_Type::SHUTDOWN, no_response, Wire()},
        {"server config: the configuration alone", Kiv_Command_Type::SERVER_CONFIG,
         [](auto &d) { d.server_config.config = sample_config(); }, sample_config_wire()},
        {"maintenance", Kiv_Command_Type::MAINTENANCE,
         [](auto &d) {
             d.maintenance.num_freed_cls = 12;
             d.maintenance.num_freed_manifests = 3;
         },
         Wire().s64(12).s64(3)},
        {"check integrity: 12-byte elements with 3 padding bytes", Kiv_Command_Type::CHECK_INTEGRITY,
         [](auto &d) {
             // Only the elements are padded: each is 4 + 4 + 1 + 3 = 12 bytes, while the list
             // count starts at 4 and the finished flag follows the last element at once. The
             // record is 4 + 8 + 24 + 1 = 37 bytes. The first element leaves its asset id unset,
             // which must go out as 0 and not be skipped.
             d.check_integrity.user_id_performing_check = 4;
             d.check_integrity.cls_checked.resize(2);
             d.check_integrity.cls_checked[0].cl_id = 10;
             d.check_integrity.cls_checked[0].integrity = Kiv_Changelist_Integrity::PASSED;
             d.check_integrity.cls_checked[1].cl_id = 11;
             d.check_integrity.cls_checked[1].asset_id_with_error = 77;
             d.check_integrity.cls_checked[1].integrity = Kiv_Changelist_Integrity::FAILED;
             d.check_integrity.finished = true;
         },
         Wire().u32(4).count(2).u32(10).u32(0).u8(1).pad(3).u32(11).u32(77).u8(2).pad(3).u8(1)},
        {"check integrity, nothing checked: 13 bytes", Kiv_Command_Type::CHECK_INTEGRITY, no_response,
         Wire().u32(0).count(0).u8(0)},
    };
    return f;
}

Family admin_log_firewall_and_users_family() {
    Family f;
    // Fills the same user for the add and the edit, which share user_wire as their expected bytes.
    // The rows capture this lambda by copy, because they are called after the function has
    // returned and a reference to it would dangle.
    auto user = [](Kiv_User_Data &u) {
        u.id = 3;
        u.role = Kiv_User_Role::ADMIN;
        u.email = "a@b";
        u.username = "ann";
        u.permissions = 0x100;
    };
    // The role is a single byte directly after the id, and the permissions follow the two strings
    // without alignment: 4 + 1 + 11 + 11 + 8 = 35 bytes.
    Wire user_wire = Wire().u32(3).u8(5).str("a@b").str("ann").u64(0x100);
    f.requests = {
        {"admin log sync: 8 bytes whatever the client keeps", Kiv_Command_Type::ADMIN_LOG_SYNC,
         [](auto &d) {
             // Of the five fields set here only the index count is expected on the wire. The
             // others get values that are not their defaults, so that one of them slipping into
             // the record would change its bytes and its length.
             d.admin_log_sync.client_index_count = 300;
             d.admin_log_sync.print_mask = (Kiv_Client_Print_Mask)9;
             d.admin_log_sync.project_id_or_name = "game";
             d.admin_log_sync.cl_id = 4;
             d.admin_log_sync.sync_project = true;
         },
         Wire().s64(300)},
        {"firewall edit", Kiv_Command_Type::FIREWALL_EDIT,
         [](auto &d) {
             // Together with the next row this fixes the order of the two flags: adding gives 1 0
             // here, and the whitelist flag alone gives 0 1 there.
             d.firewall_edit.ip = "10.0.0.*";
             d.firewall_edit.is_adding = true;
         },
         Wire().str("10.0.0.*").u8(1).u8(0)},
        {"firewall edit, empty ip: 10 bytes", Kiv_Command_Type::FIREWALL_EDIT,
         [](auto &d) { d.firewall_edit.to_whitelist = true; }, Wire().count(0).u8(0).u8(1)},
        {"firewall get: 8 bytes whatever the server keeps", Kiv_Command_Type::FIREWALL_GET,
         [](auto &d) {
             // The only field of this request that is sent. The copy of the firewall and the three
             // positions below it are state of the holder, and filling them checks that the record
             // stays at 8 bytes.
             d.firewall_get.unused = 0x55;
             d.firewall_get.firewall_copy = std::make_shared<Kiv_Firewall>();
             d.firewall_get.whitelist_index = 5;
             d.firewall_get.blacklist_index = 6;
             d.firewall_get.failed_login_index = 7;
         },
         Wire().u64(0x55)},
        {"bot token get", Kiv_Command_Type::BOT_TOKEN_GET, [](auto &d) { d.bot_token_get.generate = true; },
         Wire().u8(1)},
        {"user add", Kiv_Command_Type::USER_ADD, [=](auto &d) { user(d.user_add.user_data); }, user_wire},
        {"user add as made: a NORMAL user, 29 bytes", Kiv_Command_Type::USER_ADD, no_request,
         Wire().u32(0).u8(2).count(0).count(0).u64(0)},
        {"user edit: the same bytes as an add", Kiv_Command_Type::USER_EDIT,
         [=](auto &d) { user(d.user_edit.user_data); }, user_wire},
        {"user reset password", Kiv_Command_Type::USER_RESET_PASSWORD,
         [](auto &d) {
             d.user_reset_password.user_ids = {1, 2};
         },
         Wire().count(2).u32(1).u32(2)},
        {"user reset password, no ids", Kiv_Command_Type::USER_RESET_PASSWORD, no_request, Wire().count(0)},
    };
    f.responses = {
        {"admin log sync", Kiv_Command_Type::ADMIN_LOG_SYNC,
         [](auto &d) {
             // The number of actions and the bytes that hold them are separate: 2 actions here go
             // with a count of 3 bytes. The byte list has its own 8-byte count in front, like the
             // other lists.
             d.admin_log_sync.server_index_count = 310;
             d.admin_log_sync.num_actions = 2;
             d.admin_log_sync.action_bytes = {1, 2, 3};
         },
         Wire().s64(310).s64(2).count(3).u8(1).u8(2).u8(3)},
        {"firewall edit", Kiv_Command_Type::FIREWALL_EDIT, no_response, Wire()},
        {"firewall get", Kiv_Command_Type::FIREWALL_GET,
         [](auto &d) {
             // Three lists follow each other, each behind its own count, and their elements differ
             // in shape: an address alone, an address with expiry and a one-byte reason, an
             // address with expiry and a 32-bit number of attempts. The elements have no padding,
             // so each starts wherever the string before it happens to end.
             d.firewall_get.whitelist = {{"127.0.0.1"}};
             d.firewall_get.blacklist.resize(1);
             d.firewall_get.blacklist[0].ip = "1.2.3.4";
             d.firewall_get.blacklist[0].time_expires = {5, 0};
             d.firewall_get.blacklist[0].reason = Kiv_Blacklist_Reason::LOGIN_FAILED;
             d.firewall_get.failed_logins.resize(1);
             d.firewall_get.failed_logins[0].ip = "5.6.7.8";
             d.firewall_get.failed_logins[0].time_expires = {9, 1};
             d.firewall_get.failed_logins[0].num_failed_attempts = 3;
             d.firewall_get.finished = true;
         },
         Wire()
             .count(1)
             .str("127.0.0.1")
             .count(1)
             .str("1.2.3.4")
             .u64(5)
             .s64(0)
             .u8(1)
             .count(1)
             .str("5.6.7.8")
             .u64(9)
             .s64(1)
             .s32(3)
             .u8(1)},
        {"firewall get, three empty lists: 25 bytes", Kiv_Command_Type::FIREWALL_GET, no_response,
         Wire().count(0).count(0).count(0).u8(0)},
        {"bot token get", Kiv_Command_Type::BOT_TOKEN_GET,
         [](auto &d) { d.bot_token_get.bot_token = 0x0102030405060708; }, Wire().u64(0x0102030405060708)},
        {"user add", Kiv_Command_Type::USER_ADD, [](auto &d) { d.user_add.user_id = 9; }, Wire().u32(9)},
        {"user add refused still carries its record", Kiv_Command_Type::USER_ADD, no_response, Wire().u32(0),
         Kiv_Command_Error::USER_EMAIL_ALREADY_EXISTS},
        {"user edit", Kiv_Command_Type::USER_EDIT, no_response, Wire()},
        {"user reset password", Kiv_Command_Type::USER_RESET_PASSWORD,
         [](auto &d) { d.user_reset_password.failed_user_ids = {2}; }, Wire().count(1).u32(2)},
    };
    return f;
}

// Fills a changelist that has one element in each of its lists, nested ones included. It is put
// into the project sync response, and its bytes are stated in sample_changelist_wire, so the two
// functions must be changed together.
void sample_changelist(Kiv_Changelist &cl) {
    cl.id = 19;
    cl.branch_id = 1;
    cl.owner = 2;
    cl.state = Kiv_Changelist_State::COMMITTED;
    cl.num_revisions = 2;
    // The revision is embedded in the middle of the changelist record: it comes after the number
    // of revisions and before the commit time, whatever the order of the assignments here.
    Kiv_Changelist_Revision &rev = cl.committed_revision;
    rev.revision = 2;
    rev.owner = 2;
    rev.comment = "fix";
    rev.shelve_time = {8, 0};
    rev.renames.resize(1);
    rev.renames[0].asset_id = 5;
    rev.renames[0].true_name = "Tex";
    rev.changes.resize(1);
    rev.changes[0].asset_id = 5;
    rev.changes[0].type = Kiv_Asset_Change_Type::MOD;
    rev.changes[0].content = Kiv_Content_Type::BINARY;
    rev.changes[0].size = 1000;
    rev.changes[0].checksum = 0xABCD;
    // Merges occur at two levels. This one belongs to the change and is written inside it, right
    // after the checksum; the one below belongs to the revision and follows the whole list of
    // changes. Their ids, 3 and 4, and their types, 1 and 0, differ so that a mix-up of the levels
    // is visible.
    rev.changes[0].merges.resize(1);
    rev.changes[0].merges[0].cl_id = 3;
    rev.changes[0].merges[0].type = Kiv_Merge_Type::FULL;
    rev.merges.resize(1);
    rev.merges[0].cl_id = 4;
    rev.merges[0].type = Kiv_Merge_Type::CHERRY_PICK;
    rev.build_flags.resize(1);
    rev.build_flags[0].data = "ok";
    rev.build_flags[0].id = 1;
    rev.build_flags[0].state = Kiv_Build_Flag_State::OK;
    cl.commit_time = {9, 0};
    cl.edit_user_id = 2;
    // Held in memory only.
    cl.revisions.resize(2);
    // The text would appear in the hex dump if the list were written. The number of revisions
    // still goes out as 2, so a reader gets that number without getting the revisions themselves.
    cl.revisions[0].comment = "never sent";
    cl.last_access_time = 5.5;
}
// The u32(0) between the branch and the owner is a field that the sample does not set. Changes are
// packed, with two single bytes directly before the 64-bit size, whereas each merge is an 8-byte
// image with 3 bytes of padding. The whole comes to 181 bytes.
Wire sample_changelist_wire() {
    return Wire()
        .u32(19)
        .u32(1)
        .u32(0)
        .u32(2)
        .u8(2)
        .u32(2)
        .u32(2)
        .u32(2)
        .str("fix")
        .u64(8)
        .s64(0)
        .count(1)
        .u32(5)
        .str("Tex")
        .count(1)
        .u32(5)
        .u8(2)
        .u8(1)
        .s64(1000)
        .u64(0xABCD)
        .count(1)
        .u32(3)
        .u8(1)
        .pad(3)
        .count(1)
        .u32(4)
        .u8(0)
        .pad(3)
        .count(1)
        .str("ok")
        .u8(1)
        .u8(2)
        .u64(9)
        .s64(0)
        .u32(2);
}

Family projects_branches_and_tags_family() {
    Family f;
    f.requests = {
        {"project add", Kiv_Command_Type::PROJECT_ADD,
         [](auto &d) {
             // The id and the state are left as made and go out as 0 and 0 ahead of the name. The
             // build flag is two strings and three single bytes, the last of which is not set here
             // and must be 0.
             Kiv_Project_Data &p = d.project_add.project;
             p.name = "game";
             p.permissions = 7;
             p.build_flags.resize(1);
             p.build_flags[0].name = "build";
             p.build_flags[0].icon = "icon.png";
             p.build_flags[0].id = 1;
             p.build_flags[0].affects_stable = true;
         },
         Wire().u32(0).u8(0).str("game").u64(7).count(1).str("build").str("icon.png").u8(1).u8(1).u8(0)},
        {"project edit", Kiv_Command_Type::PROJECT_EDIT,
         [](auto &d) {
             d.project_edit.project.id = 2;
             d.project_edit.project.state = Kiv_Project_State::INACTIVE;
             d.project_edit.project.name = "n";
         },
         Wire().u32(2).u8(1).str("n").u64(0).count(0)},
        {"project sync: 16 bytes whatever the server keeps", Kiv_Command_Type::PROJECT_SYNC,
         [](auto &d) {
             // The server keeps its progress in the same structure as the request. The three
             // fields set to 5, 6 and 7 must not reach the wire, where the record ends after the
             // fourth id.
             Kiv_Project_Sync_Request &s = d.project_sync;
             s.project_id = 1;
             s.last_asset_id = 2;
             s.last_cl_id = 3;
             s.head_cl_id = 4;
             s.client_branch_id = 5;
             s.sent_cl_rename_index = 6;
             s.cl_id_still_not_saved = 7;
         },
         Wire().u32(1).u32(2).u32(3).u32(4)},
        {"branch add", Kiv_Command_Type::BRANCH_ADD,
         [](auto &d) {
             d.branch_add.project_id = 1;
             d.branch_add.name = "dev";
             d.branch_add.root_cl_id = 5;
             d.branch_add.state = Kiv_Branch_State::INACTIVE;
             d.branch_add.auto_switch = true;
         },
         Wire().u32(1).str("dev").u32(5).u8(1)},
        {"branch edit", Kiv_Command_Type::BRANCH_EDIT,
         [](auto &d) {
             d.branch_edit.project_id = 1;
             // The branch follows the project id as it stands, packed. The permissions come after
             // a string of 3 characters and so start at 4 + 4 + 4 + 8 + 3 = 23, with no alignment.
             // The colour takes a full 32 bits although the value needs only 24.
             Kiv_Branch_Data &b = d.branch_edit.branch;
             b.id = 2;
             b.owner_id = 3;
             b.name = "rel";
             b.permissions = 4;
             b.root_cl_id = 5;
             b.state = Kiv_Branch_State::DELETED;
             b.color = 0xFF00FF;
         },
         Wire().u32(1).u32(2).u32(3).str("rel").u64(4).u32(5).u8(2).u32(0xFF00FF)},
        {"tag add", Kiv_Command_Type::TAG_ADD,
         [](auto &d) {
             d.tag_add.project_id = 1;
             d.tag_add.cl_id = 42;
             d.tag_add.tag_name = "v1.0";
             d.tag_add.allow_move = true;
         },
         Wire().u32(1).u32(42).str("v1.0").u8(1)},
        {"tag remove: qa in project 1 is 79 bytes in all", Kiv_Command_Type::TAG_REMOVE,
         [](auto &d) {
             // The total of 79 counts the envelope: 65 for the header, 4 for the project id, 8 for
             // the length of the name and 2 for its characters.
             d.tag_remove.project_id = 1;
             d.tag_remove.tag_name = "qa";
         },
         Wire().u32(1).str("qa")},
    };
    f.responses = {
        {"project add: 4 padding bytes after the id", Kiv_Command_Type::PROJECT_ADD,
         [](auto &d) {
             // Here the 64-bit version is aligned, so 4 bytes of padding separate it from the id
             // and the record is 16 bytes. The login start response has the same pair of widths
             // without any gap, so the presence of padding has to be stated record by record.
             d.project_add.project_id = 2;
             d.project_add.project_db_version = 17;
         },
         Wire().u32(2).pad(4).s64(17)},
        {"project edit", Kiv_Command_Type::PROJECT_EDIT, no_response, Wire()},
        {"project sync: changelists carry their committed revision only", Kiv_Command_Type::PROJECT_SYNC,
         [](auto &d) {
             // Three lists stand one after another, and the stable changelist id and the finished
             // flag come only after them. The empty form in the next row has 8 + 12 bytes of
             // leading fields, three counts of 8, then 4 and 1: 49.
             Kiv_Project_Sync_Response &s = d.project_sync;
             s.branch_db_version = 3;
             s.last_asset_id = 100;
             s.last_cl_id = 20;
             s.head_cl_id = 19;
             s.asset_paths.resize(1);
             s.asset_paths[0].asset_id = 5;
             s.asset_paths[0].parent_asset_id = 1;
             s.asset_paths[0].name = "tex";
             s.cl_entries.resize(1);
             // An entry is a padded image: three ids make 12, the stable state and 3 bytes of
             // padding bring the time to 16, and the four ids after the time end the entry at 48.
             Kiv_Changelist_Entry &e = s.cl_entries[0];
             e.cl_id = 19;
             e.branch_id = 1;
             e.owner_id = 2;
             e.stable_state = Kiv_Stable_State::STABLE;
             e.edit_time = {7, 0};
             e.prev_committed_cl_id = 18;
             e.commit_id = 12;
             e.project_prev_committed_cl_id = 17;
             e.project_commit_id = 13;
             s.cls.resize(1);
             sample_changelist(s.cls[0]);
             s.client_branch_stable_cl_id = 18;
             s.finished = true;
         },
         Wire()
             .s64(3)
             .u32(100)
             .u32(20)
             .u32(19)
             .count(1)
             .u32(5)
             .u32(1)
             .str("tex")
             .count(1)
             .u32(19)
             .u32(1)
             .u32(2)
             .u8(2)
             .pad(3)
             .u64(7)
             .s64(0)
             .u32(18)
             .u32(12)
             .u32(17)
             .u32(13)
             .count(1)
             .then(sample_changelist_wire())
             .u32(18)
             .u8(1)},
        {"project sync, nothing to send: 49 bytes", Kiv_Command_Type::PROJECT_SYNC, no_response,
         Wire().s64(0).u32(0).u32(0).u32(0).count(0).count(0).count(0).u32(0).u8(0)},
        {"branch add", Kiv_Command_Type::BRANCH_ADD, [](auto &d) { d.branch_add.branch_id = 3; }, Wire().u32(3)},
        {"branch edit", Kiv_Command_Type::BRANCH_EDIT, no_response, Wire()},
        {"tag add", Kiv_Command_Type::TAG_ADD,
         [](auto &d) {
             d.tag_add.cl_id_has_tag = 42;
             d.tag_add.cl_id_lost_tag = 40;
         },
         Wire().u32(42).u32(40)},
        {"tag remove", Kiv_Command_Type::TAG_REMOVE, [](auto &d) { d.tag_remove.cl_id_lost_tag = 42; }, Wire().u32(42)},
    };
    return f;
}

Family flags_and_changelist_queries_family() {
    Family f;
    f.requests = {
        {"stable state change: 12-byte image", Kiv_Command_Type::STABLE_STATE_CHANGE,
         [](auto &d) {
             // The state is one byte behind two ids, and 3 bytes of padding make it 12. The
             // response holds the same state behind a 16-byte time and needs 7 instead, since it
             // rounds up to a multiple of 8.
             d.stable_state_change.project_id = 1;
             d.stable_state_change.cl_id = 42;
             d.stable_state_change.stable_state = Kiv_Stable_State::UNSTABLE;
         },
         Wire().u32(1).u32(42).u8(1).pad(3)},
        {"build flag change", Kiv_Command_Type::BUILD_FLAG_CHANGE,
         [](auto &d) {
             d.build_flag_change.project_id = 1;
             // The shelf id is two numbers, the changelist and its revision. With the project id
             // they make 12 bytes; an empty text adds 8, and the flag id, its state and the ignore
             // flag add 3, which gives the 23 bytes of the next row.
             d.build_flag_change.shelf_id.cl_id = 42;
             d.build_flag_change.shelf_id.cl_revision = 2;
             d.build_flag_change.build_flag.data = "log url";
             d.build_flag_change.build_flag.id = 3;
             d.build_flag_change.build_flag.state = Kiv_Build_Flag_State::FAIL;
             d.build_flag_change.ignore_flag_data = true;
         },
         Wire().u32(1).u32(42).u32(2).str("log url").u8(3).u8(3).u8(1)},
        {"build flag change, empty data: 23 bytes", Kiv_Command_Type::BUILD_FLAG_CHANGE, no_request,
         Wire().u32(0).u32(0).u32(0).count(0).u8(0).u8(0).u8(0)},
        {"sync committed changelist: 24 bytes whatever the server keeps", Kiv_Command_Type::SYNC_COMMITTED_CL,
         [](auto &d) {
             d.sync_committed_cl.project_id = 1;
             d.sync_committed_cl.cl_id = 42;
             d.sync_committed_cl.edit_time = {10, 0};
             // From here on the fields are not sent. They have the kind of content that the
             // response carries, so a record longer than 24 bytes would mean that the request had
             // begun to write them.
             d.sync_committed_cl.comment = "local";
             d.sync_committed_cl.build_flags.resize(2);
             d.sync_committed_cl.comment_sent = 3;
             d.sync_committed_cl.stable_state = Kiv_Stable_State::STABLE;
         },
         Wire().u32(1).u32(42).u64(10).s64(0)},
        {"query changelists: 24-byte elements, 4 padding bytes each", Kiv_Command_Type::QUERY_CLS,
         [](auto &d) {
             d.query_cls.project_id = 1;
             d.query_cls.cls.resize(2);
             // The time comes first and the id second, so the element is 16 + 4 with 4 bytes of
             // padding to keep the next time aligned. The last element is padded as well, which
             // makes the list exactly 2 times 24 bytes after its count.
             d.query_cls.cls[0].edit_time = {1, 2};
             d.query_cls.cls[0].cl_id = 40;
             d.query_cls.cls[1].edit_time = {3, 4};
             d.query_cls.cls[1].cl_id = 41;
         },
         Wire().u32(1).count(2).u64(1).s64(2).u32(40).pad(4).u64(3).s64(4).u32(41).pad(4)},
        {"shelve sync: 20 bytes, uid right after the revision", Kiv_Command_Type::SHELVE_SYNC,
         [](auto &d) {
             d.shelve_sync.project_id = 1;
             d.shelve_sync.cl_id = 42;
             d.shelve_sync.synced_revision = 3;
             // The uid starts at 12, which is not a multiple of 8, so the record has to be written
             // field by field: 4 + 4 + 4 + 8 = 20. The two options set below stay with the client
             // and add nothing.
             d.shelve_sync.uid = 0xDEADBEEF;
             d.shelve_sync.post_shelve_options.commit = true;
             d.shelve_sync.from_import = true;
         },
         Wire().u32(1).u32(42).u32(3).u64(0xDEADBEEF)},
    };
    f.responses = {
        {"stable state change: 24-byte image, 7 padding bytes", Kiv_Command_Type::STABLE_STATE_CHANGE,
         [](auto &d) {
             d.stable_state_change.edit_time = {5, 6};
             d.stable_state_change.stable_state = Kiv_Stable_State::STABLE;
         },
         Wire().u64(5).s64(6).u8(2).pad(7)},
        {"build flag change", Kiv_Command_Type::BUILD_FLAG_CHANGE, no_response, Wire()},
        {"sync committed changelist", Kiv_Command_Type::SYNC_COMMITTED_CL,
         [](auto &d) {
             Kiv_Sync_Committed_Cl_Response &s = d.sync_committed_cl;
             s.edit_time = {5, 0};
             s.comment = "msg";
             s.build_flags.resize(1);
             s.build_flags[0].data = "d";
             s.build_flags[0].id = 1;
             s.build_flags[0].state = Kiv_Build_Flag_State::RUNNING;
             s.edit_user_id = 4;
             // The state, the finished flag and the flag after it would each be written as 1, yet
             // the record ends in two such bytes after the user id: one of the three stays off the
             // wire. The empty row confirms the length with 16 + 8 + 8 + 4 + 1 + 1 = 38.
             s.stable_state = Kiv_Stable_State::UNSTABLE;
             s.finished = true;
             s.skip_build_flags_free = true;
         },
         Wire().u64(5).s64(0).str("msg").count(1).str("d").u8(1).u8(1).u32(4).u8(1).u8(1)},
        {"sync committed changelist, empty: 38 bytes", Kiv_Command_Type::SYNC_COMMITTED_CL, no_response,
         Wire().u64(0).s64(0).count(0).count(0).u32(0).u8(0).u8(0)},
        {"query changelists: 8-byte entries", Kiv_Command_Type::QUERY_CLS,
         [](auto &d) {
             d.query_cls.entries.resize(2);
             d.query_cls.entries[0].cl_id = 40;
             d.query_cls.entries[0].stable_state = Kiv_Stable_State::STABLE;
             // Two single bytes follow the id, so 2 bytes of padding fill the entry up to 8. The
             // second entry leaves both at 0 and shows that it takes the same space.
             d.query_cls.entries[0].was_edited = true;
             d.query_cls.entries[1].cl_id = 41;
         },
         Wire().count(2).u32(40).u8(2).u8(1).pad(2).u32(41).u8(0).u8(0).pad(2)},
        {"shelve sync", Kiv_Command_Type::SHELVE_SYNC,
         [](auto &d) {
             // The 16 zero bytes after the number of revisions are a time that this row does not
             // set. The header fields are packed, so that time starts at 21, after the one-byte
             // state and the 32-bit number.
             Kiv_Shelve_Sync_Response &s = d.shelve_sync;
             s.branch_id = 1;
             s.prev_cl_id = 41;
             s.owner = 2;
             s.state = Kiv_Changelist_State::SHELVED;
             s.num_revisions = 3;
             // The revision has the same form as in the changelist sample, but its lists are
             // empty. Each still writes its count, hence the four count(0) before the finished
             // flag: an empty list is never left out.
             s.cl_revisions.resize(1);
             s.cl_revisions[0].revision = 3;
             s.cl_revisions[0].owner = 2;
             s.cl_revisions[0].comment = "wip";
             s.cl_revisions[0].shelve_time = {6, 0};
             s.finished = true;
         },
         Wire()
             .u32(1)
             .u32(41)
             .u32(0)
             .u32(2)
             .u8(1)
             .u32(3)
             .u64(0)
             .s64(0)
             .count(1)
             .u32(3)
             .u32(2)
             .str("wip")
             .u64(6)
             .s64(0)
             .count(0)
             .count(0)
             .count(0)
             .count(0)
             .u8(1)},
        {"shelve sync, no revisions: 46 bytes", Kiv_Command_Type::SHELVE_SYNC, no_response,
         Wire().u32(0).u32(0).u32(0).u32(0).u8(0).u32(0).u64(0).s64(0).count(0).u8(0)},
    };
    return f;
}

Family get_transfers_commit_and_hooks_family() {
    Family f;
    f.requests = {
        {"get begin: 24-byte image", Kiv_Command_Type::GET_BEGIN,
         [](auto &d) {
             // Four ids of 32 bits fill 16 bytes, so the 64-bit number of transfers is aligned
             // without padding and the image is 24.
             d.get_begin.project_id = 1;
             d.get_begin.branch_id = 2;
             d.get_begin.shelf_id.cl_id = 42;
             d.get_begin.shelf_id.cl_revision = 1;
             d.get_begin.num_transfers = 5;
         },
         Wire().u32(1).u32(2).u32(42).u32(1).s64(5)},
        {"get update", Kiv_Command_Type::GET_UPDATE,
         [](auto &d) {
             // Transfer ids are 64 bits wide, while the three numbers of a shelved asset are 32
             // bits each. Such an asset therefore takes 12 bytes and needs no padding.
             d.get_update.transfer_ids = {7, 8};
             d.get_update.shelve_assets.resize(1);
             d.get_update.shelve_assets[0].cl_id = 42;
             d.get_update.shelve_assets[0].cl_revision = 1;
             d.get_update.shelve_assets[0].asset_id = 5;
         },
         Wire().count(2).s64(7).s64(8).count(1).u32(42).u32(1).u32(5)},
        {"commit: 36 bytes, the time right after the ids", Kiv_Command_Type::COMMIT,
         [](auto &d) {
             d.commit.project_id = 1;
             d.commit.branch_id = 2;
             d.commit.cl_id = 42;
             d.commit.cl_revision = 3;
             d.commit.override_user_id = 4;
             // Five ids put the time at 20 rather than at an aligned 24, which gives 20 + 16 = 36.
             // The unlock flag below is set to show that it is not part of the record.
             d.commit.override_time = {11, 12};
             d.commit.unlock_assets = true;
         },
         Wire().u32(1).u32(2).u32(42).u32(3).u32(4).u64(11).s64(12)},
        {"upload asset", Kiv_Command_Type::UPLOAD_ASSET,
         [](auto &d) {
             d.upload_asset.shelve_id = 9;
             // The second numbers of the pairs, 3 and 2, add up to the 5 bytes of content. The
             // content is one run behind its own count, without a mark where one transfer ends and
             // the next begins.
             d.upload_asset.upload_transfers = {{1, 3}, {2, 2}};
             d.upload_asset.bytes = {'a', 'b', 'c', 'd', 'e'};
         },
         Wire().u64(9).count(2).s64(1).s64(3).s64(2).s64(2).count(5).raw("abcde")},
        {"download assets", Kiv_Command_Type::DOWNLOAD_ASSETS, no_request, Wire()},
        {"hook force trigger: 16-byte image", Kiv_Command_Type::HOOK_FORCE_TRIGGER,
         [](auto &d) {
             d.hook_force_trigger.project_id = 1;
             d.hook_force_trigger.cl_id = 42;
             d.hook_force_trigger.hook_index = 2;
         },
         Wire().u32(1).u32(42).s64(2)},
    };
    f.responses = {
        {"get begin", Kiv_Command_Type::GET_BEGIN, no_response, Wire()},
        {"get update", Kiv_Command_Type::GET_UPDATE,
         [](auto &d) {
             d.get_update.transfer_sizes = {100, 200};
         },
         Wire().count(2).s64(100).s64(200)},
        {"commit", Kiv_Command_Type::COMMIT, [](auto &d) { d.commit.cl_id = 43; }, Wire().u32(43)},
        {"upload asset", Kiv_Command_Type::UPLOAD_ASSET, [](auto &d) { d.upload_asset.failed_transfer_id = -1; },
         Wire().s64(-1)},
        {"download assets", Kiv_Command_Type::DOWNLOAD_ASSETS,
         [](auto &d) {
             // The ids and the sizes are two separate lists and not a list of pairs as in the
             // upload request. Transfer 7 has size 3, which matches the 3 bytes of content. When
             // all is empty, the three counts still take 24 bytes.
             d.download_assets.transfer_ids = {7};
             d.download_assets.transfer_sizes = {3};
             d.download_assets.bytes = {'x', 'y', 'z'};
         },
         Wire().count(1).s64(7).count(1).s64(3).count(3).raw("xyz")},
        {"download assets, empty: 24 bytes", Kiv_Command_Type::DOWNLOAD_ASSETS, no_response,
         Wire().count(0).count(0).count(0)},
        {"hook force trigger", Kiv_Command_Type::HOOK_FORCE_TRIGGER,
         [](auto &d) { d.hook_force_trigger.success = true; }, Wire().u8(1)},
    };
    return f;
}

Family shelve_family() {
    Family f;
    f.requests = {
        {"shelve begin: 61 bytes and the comment", Kiv_Command_Type::SHELVE_BEGIN,
         [](auto &d) {
             Kiv_Shelve_Begin_Request &s = d.shelve_begin;
             s.shelve_id = 0x1122;
             s.project_id = 1;
             s.branch_id = 2;
             // This number is signed and 64 bits wide, unlike the 32-bit ids before it, so -1 can
             // be sent. The u32(0) in front of it is a field left as made. The text stands in the
             // middle of the record, and the fixed parts around it are 29 + 8 + 24 = 61.
             s.ws_cl_id = -1;
             s.will_try_commit = true;
             s.comment = "hello";
             s.num_renames = 1;
             s.num_changes = 2;
             s.num_reverts = 3;
         },
         Wire().u64(0x1122).u32(1).u32(2).u32(0).s64(-1).u8(1).str("hello").s64(1).s64(2).s64(3)},
        {"shelve renames", Kiv_Command_Type::SHELVE_RENAMES,
         [](auto &d) {
             d.shelve_renames.shelve_id = 7;
             // The paths and the renames are independent lists with their own counts. The second
             // rename has no name and must still write an empty string, otherwise the reader would
             // take whatever follows for its length.
             d.shelve_renames.new_asset_paths = {"a/", "a/b.txt"};
             d.shelve_renames.asset_renames.resize(2);
             d.shelve_renames.asset_renames[0].asset_id = 5;
             d.shelve_renames.asset_renames[0].true_name = "B.txt";
             d.shelve_renames.asset_renames[1].asset_id = 6;
         },
         Wire().u64(7).count(2).str("a/").str("a/b.txt").count(2).u32(5).str("B.txt").u32(6).count(0)},
        {"shelve renames, nothing: 24 bytes", Kiv_Command_Type::SHELVE_RENAMES, no_request,
         Wire().u64(0).count(0).count(0)},
        {"shelve reverts", Kiv_Command_Type::SHELVE_REVERTS,
         [](auto &d) {
             d.shelve_reverts.shelve_id = 7;
             d.shelve_reverts.asset_ids = {5, 6};
         },
         Wire().u64(7).count(2).u32(5).u32(6)},
        {"shelve: one change with one merge, 119 bytes in all", Kiv_Command_Type::SHELVE,
         [](auto &d) {
             d.shelve.shelve_id = 7;
             d.shelve.changes.resize(1);
             // The change is packed while its merge is padded: 4 + 1 + 1 + 8 + 8 + 8 for the
             // change and its merge count, then 4 + 1 + 3 for the merge. With 8 + 8 in front and
             // the 65 bytes of the envelope this makes 119.
             Kiv_Asset_Change &c = d.shelve.changes[0];
             c.asset_id = 5;
             c.type = Kiv_Asset_Change_Type::ADD;
             c.content = Kiv_Content_Type::TEXT;
             c.size = 12;
             c.checksum = 0xFEED;
             c.merges.resize(1);
             c.merges[0].cl_id = 40;
             c.merges[0].type = Kiv_Merge_Type::FULL;
         },
         Wire().u64(7).count(1).u32(5).u8(1).u8(2).s64(12).u64(0xFEED).count(1).u32(40).u8(1).pad(3)},
        {"shelve end: 258", Kiv_Command_Type::SHELVE_END, [](auto &d) { d.shelve_end.shelve_id = 258; },
         Wire().u64(258)},
        {"shelve abort", Kiv_Command_Type::SHELVE_ABORT, [](auto &d) { d.shelve_abort.shelve_id = 259; },
         Wire().u64(259)},
    };
    f.responses = {
        {"shelve begin: the revision at 20, after 3 padding bytes", Kiv_Command_Type::SHELVE_BEGIN,
         [](auto &d) {
             Kiv_Shelve_Begin_Response &s = d.shelve_begin;
             // Four ids take 16 bytes and the state 1, so 3 bytes of padding move the revision to
             // 20 and the image ends at 24.
             s.cl_id = 42;
             s.branch_id = 2;
             s.prev_cl_id = 41;
             s.owner = 3;
             s.state = Kiv_Changelist_State::SHELVED;
             s.cl_revision = 4;
         },
         Wire().u32(42).u32(2).u32(41).u32(3).u8(1).pad(3).u32(4)},
        {"shelve renames", Kiv_Command_Type::SHELVE_RENAMES,
         [](auto &d) {
             d.shelve_renames.new_asset_ids = {10, 11};
         },
         Wire().count(2).u32(10).u32(11)},
        {"shelve reverts", Kiv_Command_Type::SHELVE_REVERTS, no_response, Wire()},
        {"shelve", Kiv_Command_Type::SHELVE,
         [](auto &d) {
             // Two 32-bit numbers come before the 64-bit transfer id, so an element is 16 bytes
             // with no gap.
             d.shelve.required_transfers.resize(1);
             d.shelve.required_transfers[0].asset_id = 5;
             d.shelve.required_transfers[0].asset_revision = 2;
             d.shelve.required_transfers[0].transfer_id = 77;
         },
         Wire().count(1).u32(5).u32(2).s64(77)},
        {"shelve end", Kiv_Command_Type::SHELVE_END,
         [](auto &d) {
             d.shelve_end.cl_id = 42;
             d.shelve_end.cl_revision = 4;
             d.shelve_end.shelve_time = {13, 14};
         },
         Wire().u32(42).u32(4).u64(13).s64(14)},
        {"shelve abort", Kiv_Command_Type::SHELVE_ABORT, no_response, Wire()},
    };
    return f;
}

Family shelf_removal_and_locks_family() {
    Family f;
    // Builds one waiting request for a lock. The responses below capture it by copy, since their
    // fills run after this function has returned.
    auto lock_request = [](u32 user, Kiv_Lock_Request_Type type) {
        Kiv_Lock_Request r;
        r.user_id = user;
        r.type = type;
        return r;
    };
    f.requests = {
        {"shelf remove", Kiv_Command_Type::SHELF_REMOVE,
         [](auto &d) {
             d.shelf_remove.uid = 0xABC;
             d.shelf_remove.project_id = 1;
             d.shelf_remove.cl_id = 42;
             // The total may exceed the ids in the message: 10 are announced and one is listed.
             // The reader has to go by the count in front of the list and must accept the
             // difference.
             d.shelf_remove.total_num_asset_ids = 10;
             d.shelf_remove.asset_ids = {5};
         },
         Wire().u64(0xABC).u32(1).u32(42).s64(10).count(1).u32(5)},
        {"lock assets: 33 bytes for three ids", Kiv_Command_Type::LOCK_ASSETS,
         [](auto &d) {
             d.lock_assets.project_id = 1;
             d.lock_assets.branch_id = 2;
             // The ids stand between fixed fields, so the user id and the type move with their
             // number: 4 + 4 + 8 + 3 times 4 + 4 + 1 = 33. The last two fields set here are not
             // sent.
             d.lock_assets.asset_ids = {5, 6, 7};
             d.lock_assets.user_id = 3;
             d.lock_assets.lock_request_type = Kiv_Lock_Request_Type::MANUAL;
             d.lock_assets.current_index = 2;
             d.lock_assets.num_locks_not_owned = 1;
         },
         Wire().u32(1).u32(2).count(3).u32(5).u32(6).u32(7).u32(3).u8(1)},
        {"unlock assets: 25 bytes for two ids", Kiv_Command_Type::UNLOCK_ASSETS,
         [](auto &d) {
             d.unlock_assets.project_id = 1;
             d.unlock_assets.branch_id = 2;
             d.unlock_assets.asset_ids = {5, 6};
             // The single byte at the end of the record. The index after it is kept off the wire,
             // which leaves 4 + 4 + 8 + 8 + 1 = 25.
             d.unlock_assets.force_remove = true;
             d.unlock_assets.current_index = 1;
         },
         Wire().u32(1).u32(2).count(2).u32(5).u32(6).u8(1)},
        {"ask lock", Kiv_Command_Type::ASK_LOCK,
         [](auto &d) {
             d.ask_lock.project_id = 1;
             d.ask_lock.branch_id = 2;
             d.ask_lock.asset_id = 5;
         },
         Wire().u32(1).u32(2).u32(5)},
        {"give lock: 20-byte image", Kiv_Command_Type::GIVE_LOCK,
         [](auto &d) {
             d.give_lock.project_id = 1;
             d.give_lock.branch_id = 2;
             d.give_lock.asset_id = 5;
             // Four ids and a flag make 17 bytes; the 3 bytes of padding are part of the 20-byte
             // image and must be present for it to be read.
             d.give_lock.user_id = 3;
             d.give_lock.give = true;
         },
         Wire().u32(1).u32(2).u32(5).u32(3).u8(1).pad(3)},
    };
    f.responses = {
        {"shelf remove", Kiv_Command_Type::SHELF_REMOVE, [](auto &d) { d.shelf_remove.cl_revision = 5; },
         Wire().u32(5)},
        {"lock assets: two locks, 48 bytes", Kiv_Command_Type::LOCK_ASSETS,
         [=](auto &d) {
             // A lock varies in size with its requests: the first takes 4 + 4 + 8 + 8 = 24 bytes,
             // the second, with no requests, 16. With the list count of 8 this gives 48. The
             // second lock also checks that the reader finds its place again after a nested list.
             d.lock_assets.locks.resize(2);
             d.lock_assets.locks[0].asset_id = 5;
             d.lock_assets.locks[0].owner = 3;
             d.lock_assets.locks[0].requests = {lock_request(4, Kiv_Lock_Request_Type::AUTOMATIC)};
             d.lock_assets.locks[1].asset_id = 6;
             d.lock_assets.locks[1].owner = 3;
         },
         Wire().count(2).u32(5).u32(3).count(1).u32(4).u8(0).pad(3).u32(6).u32(3).count(0)},
        {"unlock assets, no locks", Kiv_Command_Type::UNLOCK_ASSETS, no_response, Wire().count(0)},
        {"ask lock: 3 padding bytes after the result", Kiv_Command_Type::ASK_LOCK,
         [](auto &d) {
             // The result is one byte in front of a 32-bit id, so the padding lies between the two
             // and not at the end.
             d.ask_lock.result = Kiv_Ask_Lock_Result::OWNERSHIP_GRANTED;
             d.ask_lock.owner = 3;
         },
         Wire().u8(2).pad(3).u32(3)},
        {"give lock: three requests, 40 bytes", Kiv_Command_Type::GIVE_LOCK,
         [=](auto &d) {
             d.give_lock.lock.asset_id = 5;
             d.give_lock.lock.owner = 4;
             // Together with the AUTOMATIC request in the lock assets row, these three pin the
             // wire values 0, 1, 2 and 3 of the request types. A lock on its own has no list count
             // in front: 4 + 4 + 8 + 3 times 8 = 40.
             d.give_lock.lock.requests = {lock_request(3, Kiv_Lock_Request_Type::GIVE),
                                          lock_request(6, Kiv_Lock_Request_Type::FORCE_GIVE),
                                          lock_request(7, Kiv_Lock_Request_Type::MANUAL)};
         },
         Wire().u32(5).u32(4).count(3).u32(3).u8(2).pad(3).u32(6).u8(3).pad(3).u32(7).u8(1).pad(3)},
    };
    return f;
}

// The only family without requests and responses. Lengths given "in all" include the one type
// byte.
Family notifications_family() {
    Family f;
    f.notifications = {
        {"shutting down: the type byte alone", Kiv_Notification_Type::SHUTTING_DOWN, [](auto &) {}, Wire()},
        {"admin log changed", Kiv_Notification_Type::ADMIN_LOG_CHANGED,
         [](auto &d) { d.admin_log_changed.user_id = 3; }, Wire().u32(3)},
        {"changelist shelved", Kiv_Notification_Type::CL_SHELVED,
         [](auto &d) {
             // The initialiser is positional and follows the declaration, while the record beside
             // it states the wire order. Four different numbers make any disagreement between the
             // two visible.
             d.cl_shelved = {1, 2, 42, 3};
         },
         Wire().u32(1).u32(2).u32(42).u32(3)},
        {"changelist committed", Kiv_Notification_Type::CL_COMMITTED,
         [](auto &d) {
             d.cl_committed = {1, 2, 43, 4};
         },
         Wire().u32(1).u32(2).u32(43).u32(4)},
        {"committed changelist changed: 32-byte image, 3 padding bytes", Kiv_Notification_Type::COMMITTED_CL_CHANGED,
         [](auto &d) {
             d.committed_cl_changed.project_id = 1;
             d.committed_cl_changed.cl_id = 42;
             // Two ids put the time at 8, where it is aligned, so padding is needed only after the
             // one-byte state: 8 + 16 + 4 + 1 + 3 = 32.
             d.committed_cl_changed.edit_time = {15, 16};
             d.committed_cl_changed.user_id = 3;
             d.committed_cl_changed.stable_state = Kiv_Stable_State::STABLE;
         },
         Wire().u32(1).u32(42).u64(15).s64(16).u32(3).u8(2).pad(3)},
        {"lock changes", Kiv_Notification_Type::LOCK_CHANGES,
         [](auto &d) {
             d.lock_changes.project_id = 1;
             d.lock_changes.branch_id = 2;
             // One flag byte comes before the list of locks and one after it, so the position of
             // the second depends on the nested lists. Without locks the payload is 1 + 4 + 4 + 1
             // + 8 + 1 = 19 bytes.
             d.lock_changes.clear_locks = true;
             d.lock_changes.locks.resize(1);
             d.lock_changes.locks[0].asset_id = 5;
             d.lock_changes.locks[0].owner = 3;
             d.lock_changes.locks[0].requests.resize(1);
             d.lock_changes.locks[0].requests[0].user_id = 4;
             d.lock_changes.locks[0].requests[0].type = Kiv_Lock_Request_Type::MANUAL;
             d.lock_changes.from_give = true;
         },
         Wire().u32(1).u32(2).u8(1).count(1).u32(5).u32(3).count(1).u32(4).u8(1).pad(3).u8(1)},
        {"lock changes, no locks: 19 bytes in all", Kiv_Notification_Type::LOCK_CHANGES, [](auto &) {},
         Wire().u32(0).u32(0).u8(0).count(0).u8(0)},
        {"lock request", Kiv_Notification_Type::LOCK_REQUEST,
         [](auto &d) {
             d.lock_request = {1, 2, 5, 4};
         },
         Wire().u32(1).u32(2).u32(5).u32(4)},
        {"lock response: 21 bytes in all", Kiv_Notification_Type::LOCK_RESPONSE,
         [](auto &d) {
             d.lock_response.project_id = 1;
             d.lock_response.branch_id = 2;
             d.lock_response.asset_id = 5;
             d.lock_response.responder_id = 3;
             // The flag is followed by 3 bytes of padding: 1 for the type, 16 for the ids and 4
             // for the flag with its padding make 21.
             d.lock_response.accepted = true;
         },
         Wire().u32(1).u32(2).u32(5).u32(3).u8(1).pad(3)},
        {"heartbeat while debugging: 128 1", Kiv_Notification_Type::HEARTBEAT,
         [](auto &d) { d.heartbeat.is_debugging = true; }, Wire().u8(1)},
        {"current changelist 1, 2, 3", Kiv_Notification_Type::CURRENT_CHANGELIST,
         [](auto &d) {
             d.current_changelist.full_cl_id.project_id = 1;
             d.current_changelist.full_cl_id.branch_id = 2;
             d.current_changelist.full_cl_id.cl_id = 3;
         },
         Wire().u32(1).u32(2).u32(3)},
    };
    return f;
}

// Overload resolution picks the envelope that suits each row. The expectations below do not stop
// the test, so one wrong record still lets the rest of the family run.
void check(const Family &f) {
    for (const auto &c : f.requests) check(c);
    for (const auto &c : f.responses) check(c);
    for (const auto &c : f.notifications) check(c);
}

TEST(Command_Golden, LoginAndServerAdministration) { check(login_and_server_administration_family()); }
TEST(Command_Golden, AdminLogFirewallAndUsers) { check(admin_log_firewall_and_users_family()); }
TEST(Command_Golden, ProjectsBranchesAndTags) { check(projects_branches_and_tags_family()); }
TEST(Command_Golden, FlagsAndChangelistQueries) { check(flags_and_changelist_queries_family()); }
TEST(Command_Golden, GetTransfersCommitAndHooks) { check(get_transfers_commit_and_hooks_family()); }
TEST(Command_Golden, Shelve) { check(shelve_family()); }
TEST(Command_Golden, ShelfRemovalAndLocks) { check(shelf_removal_and_locks_family()); }
TEST(Command_Golden, Notifications) { check(notifications_family()); }

// Guards the tables themselves: a command type added to the enum fails here until it has both a
// request and a response row, and a notification type until it has its row. It builds the rows but
// compares no bytes, so a new family needs a test of its own above as well as a place in this
// array.
TEST(Command_Golden, EveryTypeHasItsCase) {
    std::set<int> requests, responses, notifications;
    Family families[] = {login_and_server_administration_family(), admin_log_firewall_and_users_family(),
                         projects_branches_and_tags_family(),      flags_and_changelist_queries_family(),
                         get_transfers_commit_and_hooks_family(),  shelve_family(),
                         shelf_removal_and_locks_family(),         notifications_family()};
    for (const Family &f : families) {
        // Several rows of one type collapse into one set entry, since only presence is asked for.
        // The sets are kept apart, so a request row cannot stand in for a response that has none.
        for (const auto &c : f.requests) requests.insert((int)c.type);
        for (const auto &c : f.responses) responses.insert((int)c.type);
        for (const auto &c : f.notifications) notifications.insert((int)c.type);
    }
    // Walks the values that the reflection data lists for the enum, so no second list of types has
    // to be maintained here. A failure prints the name of the type that has no row.
    for (const auto &v : dv::enum_info_v<Kiv_Command_Type>.values) {
        EXPECT_TRUE(requests.count((int)v.value)) << v.name;
        EXPECT_TRUE(responses.count((int)v.value)) << v.name;
    }
    for (const auto &v : dv::enum_info_v<Kiv_Notification_Type>.values)
        EXPECT_TRUE(notifications.count((int)v.value)) << v.name;
}

}  // namespace
