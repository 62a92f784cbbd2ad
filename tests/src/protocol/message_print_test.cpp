// Log text of the message records: what each content record shows and leaves
// out, the dispatch over every type, and the three message lines.
#include <gtest/gtest.h>

#include "protocol/Kiv_Command_Print.h"
#include "protocol/Kiv_Struct_Printer.h"

#include "test_support.h"

namespace {

// Every member a message record prints has a printed form of its own, down to
// the leaves: no member falls back to the placeholder of an unknown type.
template <class M> consteval bool has_printed_form();
// The two checks call each other, which is why the other one is declared first. Each member index
// expands to one condition, and all of them are joined with &&. A member passes outright when it
// is marked NoPrint or secret, since it never reaches the printer; otherwise its type must pass.
template <class T> consteval bool members_have_printed_form() {
    return []<size_t... I>(std::index_sequence<I...>) {
        // The trailing true is the value for a record with no members, so an empty record passes.
        return ((dv::member_v<T, I>.notes.has("NoPrint") || dv::is_secret_member<T, I>() ||
                 has_printed_form<dv::member_type<T, I>>()) &&
                ... && true);
    }
    (std::make_index_sequence<dv::member_count<T>>{});
}
// Structs recurse into their members and arrays into their element type, so a vector of records is
// checked down to the fields of each record. The remaining kinds are leaves and are decided here.
template <class M> consteval bool has_printed_form() {
    constexpr dv::Type_Kind k = dv::kind_v<M>;
    if constexpr (k == dv::Type_Kind::STRUCT)
        return members_have_printed_form<M>();
    else if constexpr (k == dv::Type_Kind::ARRAY)
        return has_printed_form<dv::array_elem<M>>();
    else if constexpr (k == dv::Type_Kind::OTHER)
        return std::is_same_v<M, std::string_view> || requires(const M &m) {
            // The nested requires tests that get() returns a raw pointer. Without it, the
            // expression would only have to compile, and a get() returning something else would be
            // accepted.
            requires std::is_pointer_v<decltype(m.get())>;
        };
    else
        return k != dv::Type_Kind::POINTER || std::is_pointer_v<M>;
}
// Checking the three data records covers every alternative a message can carry, because each
// alternative is a member of one of them.
static_assert(members_have_printed_form<Kiv_Command_Request_Data>());
static_assert(members_have_printed_form<Kiv_Command_Response_Data>());
static_assert(members_have_printed_form<Kiv_Notification_Data>());
// The counts are pinned so that adding or removing an alternative stops the build here, and the
// expectations below get looked at again.
static_assert(dv::member_count<Kiv_Command_Request_Data> == 43 && dv::member_count<Kiv_Command_Response_Data> == 43 &&
              dv::member_count<Kiv_Notification_Data> == 10);

// Texts stay in temporary storage until the test resets it.
struct Case {
    std::string_view what;
    // This is only a view, so the reset must come after the loop that compares it.
    std::string_view got;
    std::string_view expected;
};

TEST(Message_Print, ContentRecords) {
    Kiv_Upload_Asset_Request upload;
    upload.shelve_id = 7;
    upload.upload_transfers = {{1, 10}};
    // The 200000 bytes have no trace in the expected text; the record prints only its shelf id and
    // transfers.
    upload.bytes.assign(200000, 'x');
    // The copy is taken before the second transfer is added, so one record covers a single element
    // and the other covers two. Neighbouring records in an array are written as "}{", with no
    // comma.
    Kiv_Upload_Asset_Request two = upload;
    two.upload_transfers.push_back({2, 20});

    Kiv_Login_Request login;
    login.machine_id = 77;
    // The first word, 0x1111111111111111, is 1229782938247303441 in decimal, which is the number
    // searched for at the end of this test.
    login.hash = {0x1111111111111111, 0x2222222222222222, 0x3333333333333333, 0x4444444444444444};
    login.full_cl_id = {1, 2, 3};
    login.hash_type = Kiv_Login_Hash_Type::PASSWORD;
    Kiv_Login_Response login_response;
    login_response.new_token_hash = login.hash;
    login_response.time_expires = {5, 1};

    Kiv_Login_Start_Request start;
    start.email = "a@b.c";
    start.machine_id = 9;
    // The expected full value packs the parts: 21474836481 is 5 * 2^32 + 1, so patch 5 sits from
    // bit 32 upwards and major 1 in the lowest bits. Minor and rc are 0 and add nothing.
    start.app_version = make_app_version(1, 0, 5);

    Kiv_Admin_Log_Sync_Request sync_request;
    sync_request.client_index_count = 4;
    // The value 9 is 8 + 1, two set bits, so the mask prints as two names joined by " | ".
    sync_request.print_mask = (Kiv_Client_Print_Mask)9;
    sync_request.project_id_or_name = "game";

    Kiv_Firewall_Get_Request fw;
    fw.whitelist_index = 2;

    Kiv_Sync_Committed_Cl_Response committed;
    // The line break must come out as a backslash and an n inside the quotes, which keeps the text
    // on one line.
    committed.comment = "fix\nmore";
    committed.stable_state = Kiv_Stable_State::STABLE;
    committed.finished = true;

    // Members left at their defaults are still printed, as 0, false, null or {0, 0}, and an empty
    // array prints as "[  ]" with two spaces. The bot token record prints as "{ }" because its
    // token is left out, just like a record with nothing to show.
    const Case cases[] = {
        {"shutdown request", kiv_struct_tprint(Kiv_Shutdown_Request{}), "{ }"},
        {"logout response", kiv_struct_tprint(Kiv_Logout_Response{}), "{ }"},
        {"shutting down", kiv_struct_tprint(Kiv_Notification_Shutting_Down{}), "{ }"},
        {"download request", kiv_struct_tprint(Kiv_Download_Assets_Request{}), "{ }"},
        {"shelf id", kiv_struct_tprint(Kiv_Shelf_Id{12, 3}), "{ cl_id: 12; cl_revision: 3; }"},
        {"upload", kiv_struct_tprint(upload),
         "{ shelve_id: 7; upload_transfers: [ { transfer_id: 1; transfer_size: 10; } ]; }"},
        {"two uploads", kiv_struct_tprint(two),
         "{ shelve_id: 7; upload_transfers: [ { transfer_id: 1; transfer_size: 10; }{ transfer_id: 2; transfer_size: "
         "20; } ]; }"},
        {"login", kiv_struct_tprint(login),
         "{ machine_id: 77; full_cl_id: { project_id: 1; branch_id: 2; cl_id: 3; }; hash_type: PASSWORD; }"},
        {"login response", kiv_struct_tprint(login_response), "{ time_expires: {5, 1}; }"},
        {"bot token", kiv_struct_tprint(Kiv_Bot_Token_Get_Response{0x0123456789abcdef}), "{ }"},
        {"login start", kiv_struct_tprint(start),
         "{ email: \"a@b.c\"; machine_id: 9; app_version: { major: 1; minor: 0; patch: 5; rc: 0; full: 21474836481; }; "
         "}"},
        {"admin log sync", kiv_struct_tprint(sync_request),
         "{ client_index_count: 4; print_mask: USERS | TAGS; project_id_or_name: \"game\"; cl_id: 0; sync_project: "
         "false; }"},
        {"firewall get", kiv_struct_tprint(fw),
         "{ unused: 0; firewall_copy: null; whitelist_index: 2; blacklist_index: 0; failed_login_index: 0; }"},
        {"committed cl", kiv_struct_tprint(committed),
         "{ edit_time: {0, 0}; comment: \"fix\\nmore\"; build_flags: [  ]; edit_user_id: 0; stable_state: STABLE; "
         "finished: true; "
         "skip_build_flags_free: false; }"},
        {"heartbeat", kiv_struct_tprint(Kiv_Notification_Heartbeat{true}), "{ is_debugging: true; }"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.expected) << c.what;

    // Credentials stay out even when nothing else is left out.
    std::string all;
    // The three calls write to the same string, which is searched once after the last of them.
    struct_tprint(login, all, "");
    struct_tprint(login_response, all, "");
    struct_tprint(Kiv_Bot_Token_Get_Response{0x0123456789abcdef}, all, "");
    // "hash:" carries its colon because the login text rightly contains "hash_type:", which a bare
    // "hash" would match. It still catches "new_token_hash:". The two numbers are the first hash
    // word and the bot token in decimal.
    for (std::string_view secret : {"hash:", "bot_token", "1229782938247303441", "81985529216486895"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    reset_temporary_storage();
}

TEST(Message_Print, LongArraysAndLeftOutBytes) {
    Kiv_Download_Assets_Response download;
    // With 150 entries, both arrays are longer than the 100 elements that are printed.
    for (s64 i = 1; i <= 150; ++i) {
        download.transfer_ids.push_back(i);
        download.transfer_sizes.push_back(i * 10);
    }
    download.bytes.assign(65000, 0x7F);
    std::string ids = "[", sizes = "[";
    // Builds the first 100 elements by hand: ids run from 1 to 100 and sizes from 10 to 1000. The
    // "...]" added below follows the last number directly, with no comma.
    for (s64 i = 1; i <= 100; ++i) {
        ids.append(i > 1 ? ", " : "").append(std::to_string(i));
        sizes.append(i > 1 ? ", " : "").append(std::to_string(i * 10));
    }
    EXPECT_EQ(kiv_struct_tprint(download), "{ transfer_ids: " + ids + "...]; transfer_sizes: " + sizes + "...]; }");

    Kiv_Admin_Log_Sync_Response log;
    log.server_index_count = 3;
    log.num_actions = 1;
    // 101 elements is the shortest length that gets cut, so an off-by-one in the limit shows up
    // here. The values cycle through 200 to 249 and are expected as unsigned numbers, not
    // characters.
    for (int i = 0; i < 101; ++i) log.action_bytes.push_back((u8)(200 + i % 50));
    std::string bytes = "[";
    for (int i = 0; i < 100; ++i) bytes.append(i > 0 ? ", " : "").append(std::to_string(200 + i % 50));
    EXPECT_EQ(kiv_struct_tprint(log), "{ server_index_count: 3; num_actions: 1; action_bytes: " + bytes + "...]; }");

    // Arrays of records are written whole, however long.
    Kiv_Project_Sync_Response project;
    // 5000 records is far beyond the 100-element limit that applies to the numeric arrays above.
    for (u32 i = 1; i <= 5000; ++i) project.asset_paths.push_back({i, 0, "path_" + std::to_string(i)});
    std::string_view text = kiv_struct_tprint(project);
    size_t n = 0;
    // Each record contributes one match, and restarting at at + 1 moves past the current one, so n
    // ends as the number of records written.
    for (size_t at = text.find("name: \"path_"); at != std::string_view::npos; at = text.find("name: \"path_", at + 1))
        n++;
    EXPECT_EQ(n, 5000u);
    // The last record must be followed by " ]" and not by "...", which shows that the array was
    // closed normally.
    EXPECT_NE(text.find("{ asset_id: 5000; parent_asset_id: 0; name: \"path_5000\"; } ]"), std::string_view::npos);
    reset_temporary_storage();
}

// The dispatch reaches, for every type, the union member named like it.
template <class Envelope, class Data> void check_every_type() {
    using S =
        dv::member_type<Envelope,
                        (size_t)dv::note_v<Envelope, (size_t)dv::first_union_member<Envelope>()>.union_selector_index>;
    // S is the type of the envelope member that selects the alternative, found through the index
    // noted on the first union member. Walking its enum values means a newly added type is tested
    // without editing this function.
    for (const auto &value : dv::enum_info_v<S>.values) {
        Envelope e;
        e.type = value.value;
        const void *expected = nullptr;
        // Finds the expected member by name, independently of the dispatch: LOGIN_START matches
        // login_start. The index arrives as a type, so K is a constant and can be used as a
        // template argument.
        dv::for_each_member<Data>([&](auto ic) {
            constexpr size_t K = decltype(ic)::value;
            if (dv::is_lowered_name(value.name, dv::member_v<Data, K>.name))
                expected = &(e.data.*(dv::member_v<Data, K>.ptr));
        });
        int calls = 0;
        const void *seen = nullptr;
        // The alternative is taken by reference, so its address is that of the member inside e.
        // Comparing addresses tells apart even two alternatives of the same type.
        kiv_expand_union(e, [&](const auto &alternative) {
            calls++;
            seen = &alternative;
        });
        // If nothing were dispatched and no member matched, both pointers would be null and the
        // last comparison would pass. The call count and the null check catch that case.
        EXPECT_EQ(calls, 1) << value.name;
        EXPECT_NE(expected, nullptr) << value.name;
        EXPECT_EQ(seen, expected) << value.name;
    }
}

TEST(Message_Print, DispatchOverEveryType) {
    check_every_type<Kiv_Command_Request, Kiv_Command_Request_Data>();
    check_every_type<Kiv_Command_Response, Kiv_Command_Response_Data>();
    check_every_type<Kiv_Notification, Kiv_Notification_Data>();

    Kiv_Command_Request first;
    first.type = Kiv_Command_Type::LOGIN_START;
    first.data.login_start.email = "first";
    // Two alternatives are filled at once and both are read back below, so the data record must
    // keep its members in separate storage. Changing only the type then switches which one is
    // printed.
    first.data.hook_force_trigger.hook_index = 5;
    EXPECT_EQ(kiv_union_content_tprint(first),
              "{ email: \"first\"; machine_id: 0; app_version: { major: 0; minor: 0; patch: 0; rc: 0; full: 0; }; }");
    first.type = Kiv_Command_Type::HOOK_FORCE_TRIGGER;
    EXPECT_EQ(kiv_union_content_tprint(first), "{ project_id: 0; cl_id: 0; hook_index: 5; }");
    reset_temporary_storage();
}

TEST(Message_Print, UnnamedTypesGiveEmptyContent) {
    // These values have no enum name and include gaps, 0, negatives and both ends of the signed
    // 8-bit range. The content must be an empty string, unlike the "{ }" of a named type whose
    // record has nothing to show.
    for (s8 type : {(s8)0, (s8)12, (s8)19, (s8)23, (s8)39, (s8)49, (s8)105, (s8)109, (s8)127, (s8)-1, (s8)-128}) {
        Kiv_Command_Request request;
        request.type = (Kiv_Command_Type)type;
        Kiv_Command_Response response;
        response.type = (Kiv_Command_Type)type;
        // The cast to int makes a failure show a number; an 8-bit value would be streamed as a
        // character.
        EXPECT_EQ(kiv_union_content_tprint(request), "") << (int)type;
        EXPECT_EQ(kiv_union_content_tprint(response), "") << (int)type;
    }
    for (int type : {0, 3, 9, 13, 23, 127, 130, 255}) {
        Kiv_Notification notification;
        notification.type = (Kiv_Notification_Type)type;
        EXPECT_EQ(kiv_union_content_tprint(notification), "") << type;
    }
    reset_temporary_storage();
}

TEST(Message_Print, MessageLines) {
    Kiv_Command_Request request;
    request.id = 4;
    request.type = Kiv_Command_Type::LOGIN;
    request.auth_token = {99, {1, 2, 3, 4}, {8, 0}};
    request.data.login.machine_id = 12;
    request.data.login.hash = {5, 6, 7, 8};

    Kiv_Command_Response response;
    response.request_id = 4;
    response.type = Kiv_Command_Type::LOGIN;
    response.error = Kiv_Command_Error::LOGIN_INVALID_PASSWORD;
    response.data.login.new_token_hash = {5, 6, 7, 8};

    Kiv_Notification heartbeat;
    heartbeat.type = Kiv_Notification_Type::HEARTBEAT;
    heartbeat.data.heartbeat.is_debugging = true;
    Kiv_Notification unknown;
    unknown.type = (Kiv_Notification_Type)3;

    Kiv_Command_Request shutdown;
    shutdown.id = 1;
    shutdown.type = Kiv_Command_Type::SHUTDOWN;
    Kiv_Command_Response odd;
    odd.request_id = 2;
    // Neither 30 nor 4 has a name here, so type and error fall back to their numbers and the line
    // ends right after "content: ".
    odd.type = (Kiv_Command_Type)30;
    odd.error = (Kiv_Command_Error)4;

    // These lines have no outer braces, and the request line omits client_request_id and the two
    // times, which "%" on the same envelope does print.
    const Case cases[] = {
        {"request", kiv_command_request_tprint(request),
         "id: 4; type: LOGIN; auth_token: { machine_id: 99; time_expires: {8, 0}; }; content: { machine_id: 12; "
         "full_cl_id: { "
         "project_id: 0; branch_id: 0; cl_id: 0; }; hash_type: TOKEN; }"},
        {"shutdown", kiv_command_request_tprint(shutdown),
         "id: 1; type: SHUTDOWN; auth_token: { machine_id: 0; time_expires: {0, 0}; }; content: { }"},
        {"response", kiv_command_response_tprint(response),
         "request_id: 4; type: LOGIN; error: LOGIN_INVALID_PASSWORD; content: { time_expires: {0, 0}; }"},
        {"odd response", kiv_command_response_tprint(odd), "request_id: 2; type: 30; error: 4; content: "},
        {"notification", kiv_notification_tprint(heartbeat), "type: HEARTBEAT; content: { is_debugging: true; }"},
        {"unknown notification", kiv_notification_tprint(unknown), "type: 3; content: "},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
    reset_temporary_storage();
}

// The whole message: its type, then the envelope it names printed by that
// envelope's own line; a type that names none shows the type alone.
TEST(Message_Print, WholeMessages) {
    Kiv_Network_Message request;
    request.type = Kiv_Network_Message_Type::REQUEST;
    request.request.id = 9;
    request.request.type = Kiv_Command_Type::TAG_REMOVE;
    // In decimal the four hash words are 4369, 8738, 13107 and 17476, the numbers searched for
    // below.
    request.request.auth_token = {31, {0x1111, 0x2222, 0x3333, 0x4444}, {17, 2}};
    request.request.data.tag_remove.tag_name = "v1";
    request.response.request_id = 77;  // other envelopes are not printed
    request.notification.type = Kiv_Notification_Type::HEARTBEAT;

    Kiv_Network_Message response;
    response.type = Kiv_Network_Message_Type::RESPONSE;
    response.response.request_id = 9;
    response.response.type = Kiv_Command_Type::LOGOUT;
    response.response.error = Kiv_Command_Error::NOT_LOGGED_IN;

    Kiv_Network_Message notification;
    notification.type = Kiv_Network_Message_Type::NOTIFICATION;
    notification.notification.type = Kiv_Notification_Type::HEARTBEAT;
    notification.notification.data.heartbeat.is_debugging = true;

    // Copied from the filled request, so there is envelope data that would show up if a type
    // naming no envelope still printed one.
    Kiv_Network_Message invalid = request;
    invalid.type = Kiv_Network_Message_Type::INVALID;
    Kiv_Network_Message unknown = request;
    unknown.type = (Kiv_Network_Message_Type)9;

    const Case cases[] = {
        {"request", kiv_network_message_tprint(request),
         "{type: REQUEST; request: id: 9; type: TAG_REMOVE; auth_token: { machine_id: 31; time_expires: {17, 2}; }; "
         "content: { project_id: 0; tag_name: \"v1\"; }}"},
        {"response", kiv_network_message_tprint(response),
         "{type: RESPONSE; response: request_id: 9; type: LOGOUT; error: NOT_LOGGED_IN; content: { }}"},
        {"notification", kiv_network_message_tprint(notification),
         "{type: NOTIFICATION; notification: type: HEARTBEAT; content: { is_debugging: true; }}"},
        {"invalid", kiv_network_message_tprint(invalid), "{type: INVALID}"},
        {"unknown", kiv_network_message_tprint(unknown), "{type: 9}"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
    // The token's hash words, in decimal, appear nowhere.
    for (std::string_view secret : {"4369", "8738", "13107", "17476"})
        EXPECT_EQ(cases[0].got.find(secret), std::string_view::npos) << secret;
    reset_temporary_storage();
}

// "%" on a whole envelope: the auth token shows its machine and expiry, never
// its hash, and the payload of an upload never appears.
TEST(Message_Print, PercentOnEnvelopesKeepsSecrets) {
    Log_Capture capture;
    Kiv_Command_Request request;
    request.id = 6;
    request.type = Kiv_Command_Type::UPLOAD_ASSET;
    request.auth_token = {99, {0xAAAA, 0xBBBB, 0xCCCC, 0xDDDD}, {8, 0}};
    request.data.upload_asset.shelve_id = 3;
    // 'Z' is 90, so a printed payload would contain "90, 90", which is searched for below.
    request.data.upload_asset.bytes.assign(10, 'Z');
    // This hash sits in an alternative that the type does not select, so it must stay out of the
    // line as well.
    request.data.login.hash = {0xAAAA, 0xBBBB, 0xCCCC, 0xDDDD};
    log_info("Request: %", request);
    Kiv_Vault vault;
    vault.bot_token = 0xFEEDFACE;
    // The same hash words appear twice, in the user entry and in the nested token, so both levels
    // are checked. In decimal they are 43690, 48059, 52428 and 56797, and the bot token is
    // 4277009102.
    vault.user_auths.push_back({1, {0xAAAA, 0xBBBB, 0xCCCC, 0xDDDD}, {{99, {0xAAAA, 0xBBBB, 0xCCCC, 0xDDDD}, {8, 0}}}});
    log_info("%", vault);
    // ASSERT ends the test here if a line is missing, because the next check indexes the first
    // one.
    ASSERT_EQ(capture.lines.size(), 2u);
    EXPECT_EQ(capture.lines[0],
              "Request: { id: 6; type: UPLOAD_ASSET; auth_token: { machine_id: 99; time_expires: {8, 0}; }; "
              "client_request_id: 0; "
              "time_created: 0; time_started_processing: 0; data: { shelve_id: 3; upload_transfers: [  ]; }; }");
    // The vault line has no expected text of its own; this search is its only check. A bare "hash"
    // works here because neither line should contain a member with that word in its name.
    for (const std::string &line : capture.lines)
        for (std::string_view secret :
             {"43690", "48059", "52428", "56797", "4277009102", "hash", "bot_token", "90, 90"})
            EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in " << line;
}

}  // namespace
