// kiv server as a process: its folder after a first start, the start-up
// refusals, one server per folder, login over TLS, the gate before login,
// blacklisting of a peer that sends a corrupt frame, a clean stop, and the
// time-driven work of a server that sleeps while idle.
#include <algorithm>
#include <gtest/gtest.h>

#include "Platform/Platform_Sleep.h"
#include "src/cli/kiv_run.h"
#include "users/Kiv_Vault.h"

#include "Kiv_Test_Server.h"
#include "server_world.h"

namespace {

// Sent with each LOGIN_START that login_start_request builds.
constexpr App_Version CLIENT_VERSION = {1, 0, 5, 0};
// A token belongs to a user on one machine: the login test uses this id to be offered TOKEN, and
// MACHINE + 1 to be asked for the password again.
constexpr u64 MACHINE = 0x1234;
// Already the hash a client sends; no plain-text password appears in these tests. Logins that
// reuse a folder must repeat this value, as it is set by the first login there.
const Kiv_Auth_Hash PASSWORD = {11, 22, 33, 44};

// First of the two login steps. The answer names the login type the server expects, and
// login_request follows on the same connection.
Kiv_Command_Request login_start_request(std::string_view email, u64 machine) {
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::LOGIN_START;
    r.data.login_start.email = std::string(email);
    r.data.login_start.machine_id = machine;
    r.data.login_start.app_version = CLIENT_VERSION;
    return r;
}

// Second login step. One hash field serves both ways in: the password hash with PASSWORD, or the
// raw token of an earlier login with TOKEN, so hash and type have to be chosen together.
Kiv_Command_Request login_request(u64 machine, Kiv_Auth_Hash hash, Kiv_Login_Hash_Type type) {
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::LOGIN;
    r.data.login.machine_id = machine;
    r.data.login.hash = hash;
    r.data.login.hash_type = type;
    return r;
}

// For commands that need no data of their own, here PROJECT_SYNC and LOGOUT.
Kiv_Command_Request plain_request(Kiv_Command_Type type) {
    Kiv_Command_Request r;
    r.type = type;
    return r;
}

// The token a successful password login handed out, as the client then stamps it on requests.
Kiv_Auth_Token client_token(u64 machine, const Kiv_Command_Response &login) {
    // The token has two forms. The login response carries the raw hash, which logs in later;
    // requests carry its kiv_server_rehash, which must not log in. The expiry is copied from the
    // response unchanged.
    Kiv_Auth_Token t;
    t.machine_id = machine;
    t.hash = kiv_server_rehash(login.data.login.new_token_hash);
    t.time_expires = login.data.login.time_expires;
    return t;
}

// Modification time as one number, so that a file rewritten with the very same bytes still shows
// as touched. A failed lookup fails the test without ending it, because an ASSERT cannot be used
// in a function that returns a value.
s64 mtime_ns(const std::string &path) {
    File_Info info;
    EXPECT_TRUE(get_file_info(path, &info));
    return (s64)dideri_value(info.modification_time);
}

// The peer to blacklist is an address of a network namespace this test makes
// for itself: it exists nowhere else, so no traffic ever reaches this
// machine's own interfaces.
constexpr std::string_view NAMESPACE_ENV = "KIV_TEST_IN_NET_NAMESPACE";
constexpr std::string_view NAMESPACE_ADDRESS = "10.77.0.1";

// Runs a command to its end and collects both output streams. A command that cannot be started
// yields a default Process_Result and leaves out and err as they were, so callers check the type
// or the exit code before they read the text.
Process_Result run_command(std::initializer_list<std::string_view> args, std::string *out, std::string *err) {
    Process p;
    Process_Options o;
    o.capture_output = true;
    o.capture_error = true;
    if (!process_start(&p, args, o)) return Process_Result{};
    return process_wait(&p, out, err);
}

// Starts the server twice on one folder. The first run must create the settings, log and admin
// log; the second must leave kiv_server.cfg alone, both in its bytes and in its modification time.
TEST(Server_Process, FirstStartWritesItsFolderAndARestartLeavesTheSettingsAlone) {
    Test_Server server;
    server.folder = make_server_folder();
    ASSERT_TRUE(server.start()) << server.out;
    Process_Result stopped = server.stop();
    EXPECT_EQ(stopped.type, Process_Result_Type::EXITED);
    EXPECT_EQ(stopped.exit_code, 0) << server.out;

    std::string cfg_path = server.folder + "kiv_server.cfg";
    std::string cfg = read_text_file(cfg_path);
    // Everything after the uid line, which is the one value that cannot be predicted. Strings are
    // stored as length:text, so port 9000 would read "port = 4:9000".
    std::string expected_tail = sprint(
        " version = 21474836481\n port = %:%\n check_integrity = 1\n log_level = 0\n firewall_enabled = 1\n"
        " use_ipv6 = 0\n hooks = 0\n hooks_enabled = 1\n",
        server.port.size(), server.port);
    // rfind with position 0 matches only at the start of the text, so this is a prefix test. It
    // stops just before the uid digits, and the tail is compared from " version" on.
    ASSERT_EQ(cfg.rfind("dv = 9\nconfig\n uid = ", 0), 0u) << cfg;
    EXPECT_EQ(cfg.substr(cfg.find(" version")), expected_tail);
    // The uid differs from folder to folder, but a first start must never leave it at zero.
    EXPECT_EQ(cfg.find(" uid = 0\n"), std::string::npos);
    File_Info info;
    ASSERT_TRUE(get_file_info(server.folder + "admin_log.db", &info));
    EXPECT_EQ(info.size, 16399);
    EXPECT_TRUE(file_exists(server.folder + "logs/log.txt"));
    EXPECT_TRUE(is_directory(server.folder + "crashdumps"));
    EXPECT_FALSE(file_exists(server.folder + "user.db"));  // nobody has logged in

    // Taken after the first server has ended, so a later time can only come from the second run.
    s64 before = mtime_ns(cfg_path);
    ASSERT_TRUE(server.start()) << server.out;
    EXPECT_EQ(server.stop().exit_code, 0);
    EXPECT_EQ(read_text_file(cfg_path), cfg);
    EXPECT_EQ(mtime_ns(cfg_path), before);
}

// The local address of the socket listening on the port, as the kernel
// lists it in /proc/net/tcp ("0100007F" is 127.0.0.1); empty when none.
std::string listening_address(const std::string &port) {
    // The kernel prints ports as four upper-case hex digits, so port 9000 is looked up as "2328".
    // Padding matters: port 80 is listed as "0050".
    char wanted[8];
    snprintf(wanted, sizeof wanted, "%04X", (unsigned)std::stoi(port));
    std::string table = read_text_file("/proc/net/tcp");
    // Starting at the first newline skips the table's heading line. Each pass parses the line
    // after the newline at "at", and the size check ends the loop at the file's last newline.
    for (size_t at = table.find('\n'); at != std::string::npos && at + 1 < table.size();
         at = table.find('\n', at + 1)) {
        char local[64] = {}, remote[64] = {};
        unsigned state = 0;
        // The slot number is matched but not stored, so a full line counts as three fields: local
        // address, remote address and state. Lines that do not parse are skipped.
        if (sscanf(table.c_str() + at + 1, " %*d: %63s %63s %x", local, remote, &state) != 3) continue;
        std::string_view address(local);
        size_t colon = address.find(':');
        // State 0x0A is the kernel's LISTEN. Without this check a connection that merely uses the
        // port, or one lingering after its close, could be taken for the listener.
        if (state == 0x0A && colon != std::string_view::npos && address.substr(colon + 1) == wanted)
            return std::string(address.substr(0, colon));
    }
    return "";
}

TEST(Server_Process, ABuiltInServerListensOnLoopbackOnlyAndAnotherOnEveryAddress) {
    struct Case {
        bool built_in;
        const char *address;
    };
    for (const Case &c : {Case{true, "0100007F"}, Case{false, "00000000"}}) {
        Test_Server server;
        server.folder = make_server_folder();
        if (c.built_in)
            ASSERT_TRUE(server.start({"-built_in", "1"})) << server.out;
        else
            ASSERT_TRUE(server.start()) << server.out;
        EXPECT_EQ(listening_address(server.port), c.address) << "built-in " << c.built_in;
        EXPECT_EQ(server.stop().exit_code, 0) << server.out;
    }
}

// Each case prepares a folder the server must refuse, runs it to its end, and then checks exit
// code 1, the message, and that settings, certificate and key are as before. No admin_log.db may
// appear either, so the refusal has to come before the first database is written.
TEST(Server_Process, StartUpRefusalsPrintTheirTextAndChangeNoFile) {
    struct Case {
        const char *name;
        std::string cfg;  // empty: a valid current file
        bool delete_key;
        const char *text;
    };
    std::string good =
        "dv = 9\nconfig\n uid = 7\n version = 21474836481\n port = 4:9000\n check_integrity = 1\n log_level = 1\n"
        " firewall_enabled = 1\n use_ipv6 = 0\n hooks = 0\n hooks_enabled = 1\n";
    // The settings without their "dv" line. The data version cases put another number in front, so
    // they differ from a valid file in that number alone.
    std::string body = good.substr(good.find('\n') + 1);
    // In the newer program version case, 2 is the smaller integer beside 21474836481 and still has
    // to count as newer: versions are not ordered by the raw number in the file.
    const Case cases[] = {
        {"data version 10", "dv = 10\n" + body, false, "which is newer than current Kiv"},
        {"data version 7", "dv = 7\n" + body, false, "cannot upgrade from"},
        {"data version 8 without permission", "dv = 8\n" + body, false, "-allow_dv_upgrade"},
        {"newer program version", "dv = 9\nconfig\n uid = 7\n version = 2\n port = 4:9000\n", false,
         "is already on a newer version"},
        {"key missing beside its certificate", good, true, "private key is placed correctly. Aborting.\n"},
    };
    for (const Case &c : cases) {
        std::string folder = make_server_folder();
        ASSERT_TRUE(write_entire_file(folder + "kiv_server.cfg", c.cfg));
        if (c.delete_key) delete_file(folder + "ssl_private_key.pem");
        // Read after the key is deleted, so the comparison below shows that the server made no new
        // certificate to replace the half-missing pair.
        std::string certificate = read_text_file(folder + "ssl_certificate.pem");
        Kiv_Run r = run_kiv(folder, {"server", "-path", folder, "-port", free_port(), "-log_level", "debug"});
        EXPECT_EQ(r.result.exit_code, 1) << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << c.name << "\n" << r.out;
        EXPECT_EQ(read_text_file(folder + "kiv_server.cfg"), c.cfg) << c.name;
        EXPECT_EQ(read_text_file(folder + "ssl_certificate.pem"), certificate) << c.name;
        // The key must still be there where it was left, and must still be missing where it was
        // deleted: a refused start may not generate one.
        EXPECT_EQ(file_exists(folder + "ssl_private_key.pem"), !c.delete_key) << c.name;
        EXPECT_FALSE(file_exists(folder + "admin_log.db")) << c.name;
    }
}

// The top-level files of a server folder by name, with their bytes.
Array<std::pair<std::string, std::string>> top_files(const std::string &folder) {
    Array<Directory_Entry> entries;
    EXPECT_TRUE(list_directory(folder, &entries));
    Array<std::pair<std::string, std::string>> files;
    for (const Directory_Entry &e : entries)
        if (!e.is_directory) files.emplace_back(e.name, read_text_file(folder + e.name));
    // A directory listing has no promised order, so the pairs are sorted by name to make two
    // snapshots comparable with ==.
    std::sort(files.begin(), files.end());
    return files;
}

// A served folder: its first user has logged in (so every file holds data),
// and the server stopped.
void serve_once(Test_Server *served, const std::string &name) {
    served->folder = make_server_folder(make_test_folder(name));
    ASSERT_TRUE(served->start()) << served->out;
    {
        // The client lives in its own block so that it is gone before the server is told to stop.
        Test_Client client;
        ASSERT_TRUE(client.connect("127.0.0.1", served->port));
        Kiv_Command_Response response;
        ASSERT_TRUE(client.send(login_start_request("ada@example.com", MACHINE), &response));
        ASSERT_TRUE(client.send(login_request(MACHINE, PASSWORD, Kiv_Login_Hash_Type::PASSWORD), &response));
        ASSERT_EQ(response.error, Kiv_Command_Error::NONE);
    }
    ASSERT_EQ(served->stop().exit_code, 0);
}

// Damages a fresh copy of a served folder in one way per case. The server must name the damaged
// file, end with an error, never report that it listens, and leave the remaining files as they
// are, so that a backup can still be put back.
TEST(Server_Process, AFolderThatLostAFileOrItsContentIsRefusedBeforeItListens) {
    Test_Server served;
    ASSERT_NO_FATAL_FAILURE(serve_once(&served, "lost_file_served"));

    struct Case {
        const char *file;
        // An emptied file and a deleted one are different cases: admin_log.db appears with both,
        // and the expected message says "could not be read" for one and "is missing" for the
        // other.
        bool emptied;  // else deleted
        const char *text;
    };
    const Case cases[] = {
        {"vault.db", false, "vault.db is missing while user.db holds users. Restore vault.db from a backup."},
        {"user.db", false, "user.db is missing while vault.db or admin_log.db hold data."},
        {"kiv_server.cfg", true, "kiv_server.cfg exists but could not be read."},
        {"admin_log.db", true, "admin_log.db exists but could not be read."},
        {"admin_log.db", false,
         "admin_log.db is missing while user.db holds users. Restore admin_log.db from a backup."},
    };
    std::string app_data = make_test_folder("lost_file_app");
    for (const Case &c : cases) {
        std::string folder = make_test_folder("lost_file_copy");
        // Only top-level files are copied, which is enough here because the refusal concerns the
        // databases and settings that lie there.
        for (const auto &[name, bytes] : top_files(served.folder)) ASSERT_TRUE(write_entire_file(folder + name, bytes));
        if (c.emptied)
            ASSERT_TRUE(write_entire_file(folder + c.file, ""));
        else
            ASSERT_TRUE(delete_file(folder + c.file));
        // Taken after the damage, so the comparison also fails if the server recreates the deleted
        // file or fills the emptied one.
        auto before = top_files(folder);
        // The port is bound first: one another test took meanwhile is tried again.
        Kiv_Run r;
        // free_port only finds a port that is free at that moment. Losing it before the server
        // binds would give the wrong refusal, so only that message leads to another attempt, five
        // in all.
        for (int attempt = 0; attempt < 5; attempt++) {
            r = run_kiv(app_data, {"server", "-path", folder, "-port", free_port(), "-log_level", "debug"});
            if (r.out.find("Failed to listen on port") == std::string::npos) break;
        }
        EXPECT_NE(r.result.exit_code, 0) << c.file << "\n" << r.out;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << c.file << "\n" << r.out;
        EXPECT_EQ(r.out.find("Listening on port"), std::string::npos) << c.file << "\n" << r.out;
        EXPECT_TRUE(top_files(folder) == before) << c.file << ": the refused start changed a file";
    }
}

// A start whose port another program holds ends before it writes anything
// of the folder's own: the next start on a folder of projects from before
// the admin log serves instead of being refused for a user.db missing
// beside the admin log the failed start wrote, and a served folder keeps
// its port and databases.
TEST(Server_Process, AStartOnAPortInUseLeavesTheFolderAsItFoundIt) {
    Test_Server served;
    ASSERT_NO_FATAL_FAILURE(serve_once(&served, "port_in_use_served"));

    struct Case {
        const char *name;
        std::string folder;
    };
    World world;
    world.save();
    const Case cases[] = {{"a new folder", make_server_folder(make_test_folder("port_in_use_new"))},
                          {"a folder of projects from before the admin log", world.root},
                          {"a served folder", served.folder}};
    std::string app_data = make_test_folder("port_in_use_app");
    for (const Case &c : cases) {
        Platform_Socket holder;
        const std::string held = free_port();
        // Holding the port on loopback alone is enough, because the server binds it on every
        // address and the two overlap. The socket stays open until run_kiv has returned.
        ASSERT_EQ(socket_listen(&holder, "127.0.0.1", held), Socket_Error::NONE);
        // Compared after the failed start. In the new folder this catches any settings or database
        // file created too early; in the served one, a changed port or rewritten database.
        auto before = top_files(c.folder);
        Kiv_Run r = run_kiv(app_data, {"server", "-path", c.folder, "-port", held, "-allow_non_empty_path", "true",
                                       "-log_level", "debug"});
        socket_close(&holder);
        EXPECT_EQ(r.result.exit_code, 1) << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find("Failed to listen on port '" + held + "'"), std::string::npos) << c.name << "\n" << r.out;
        EXPECT_TRUE(top_files(c.folder) == before) << c.name << ": the failed start changed a file";

        // Proves that the folder is still usable, not just unchanged. In the served folder ada
        // already exists and has a token for this machine, yet her password must be accepted too.
        Test_Server next;
        next.folder = c.folder;
        ASSERT_TRUE(next.start()) << c.name << "\n" << next.out;
        Test_Client client;
        ASSERT_TRUE(client.connect("127.0.0.1", next.port)) << c.name;
        Kiv_Command_Response response;
        ASSERT_TRUE(client.send(login_start_request("ada@example.com", MACHINE), &response)) << c.name;
        ASSERT_TRUE(client.send(login_request(MACHINE, PASSWORD, Kiv_Login_Hash_Type::PASSWORD), &response));
        EXPECT_EQ(response.error, Kiv_Command_Error::NONE) << c.name;
        EXPECT_EQ(next.stop().exit_code, 0) << c.name;
    }
}

// A busy server's log starts anew at its size (here a test switch's few
// kilobytes for the 64 MB) and keeps its sixteen newest earlier files: the
// folder stays bounded however long it runs, each file of whole lines.
TEST(Server_Process, ARunningServersLogStartsAnewAtASizeAndKeepsABoundedNumberOfFiles) {
    constexpr s64 ROTATE_AT = 16000;
    Test_Server server;
    server.folder = make_server_folder();
    server.environment.push_back("KIV_TEST_SERVER_LOG_ROTATE_BYTES=" + std::to_string(ROTATE_AT));
    // The file gets every line whatever the level; the console, which this
    // thread reads only while it waits for the start, only errors.
    ASSERT_TRUE(server.start({"-log_level", "error"})) << server.out;
    Test_Client client;
    ASSERT_TRUE(client.connect("127.0.0.1", server.port));
    ASSERT_EQ(test_login(&client, "ada@example.com", MACHINE, PASSWORD), Kiv_Command_Error::NONE);
    Kiv_Command_Response response;
    const std::string logs = server.folder + "logs/";
    // Earlier logs are the names starting with "log-", which leaves out the current log.txt. The
    // loop below takes the first name in the list as the oldest file.
    auto earlier_logs = [&] {
        Array<std::string> names = folder_names(logs);
        std::erase_if(names, [](const std::string &n) { return !n.starts_with("log-"); });
        return names;
    };
    // Requests until the first earlier file went, past the bound.
    std::string first;
    // The cap makes a log that never starts anew, or never drops a file, end as a failure instead
    // of an endless loop.
    for (s64 sent = 1; sent <= 20000; sent++) {
        ASSERT_TRUE(client.send(plain_request(Kiv_Command_Type::PROJECT_SYNC), &response))
            << sent << "\n"
            << server.err.substr(0, 8000);
        // Each request waits for its response, but the folder is listed only after every
        // twentieth, to keep the loop quick.
        if (sent % 20 != 0) continue;
        Array<std::string> now = earlier_logs();
        if (first.empty() && !now.empty()) first = now[0];
        // A different first name means that the file remembered in "first" was removed, so the
        // bound has been reached and enforced at least once.
        if (!first.empty() && !now.empty() && now[0] != first) break;
    }
    ASSERT_FALSE(first.empty()) << "the log never started anew";
    // Also catches the loop running to its cap: the first earlier file would then still exist.
    EXPECT_FALSE(file_exists(logs + first));
    EXPECT_EQ(server.stop().exit_code, 0) << server.out;
    Array<std::string> names = earlier_logs();
    EXPECT_EQ((s64)names.size(), KIV_SERVER_LOG_BOUNDS.kept_files) << testing::PrintToString(folder_names(logs));
    for (const std::string &name : names) {
        std::string text = file_text(logs + name);
        // A file is closed once it has reached the limit, so its size lies from 16000 up to, but
        // not including, 20096 bytes: the limit plus room for the line that crossed it.
        EXPECT_GE((s64)text.size(), ROTATE_AT) << name;
        EXPECT_LT((s64)text.size(), ROTATE_AT + 4096) << name;  // a line more at most
        EXPECT_TRUE(text.starts_with("20")) << name;            // a time stamp: no line was cut
        EXPECT_TRUE(text.ends_with("\n")) << name;
    }
    // The last lines of the run are in the log itself.
    EXPECT_NE(file_text(logs + "log.txt").find("Stopping the server"), std::string::npos);
}

// The second start gets a port of its own, so the folder is the only thing the two servers can
// clash over. It must name the holder's process id and leave both the settings and the running
// server undisturbed.
TEST(Server_Process, ASecondServerOnTheFolderSaysWhoHoldsIt) {
    Test_Server first;
    first.folder = make_server_folder();
    ASSERT_TRUE(first.start()) << first.out;
    std::string cfg = read_text_file(first.folder + "kiv_server.cfg");
    Kiv_Run second = run_kiv(first.folder, {"server", "-path", first.folder, "-port", free_port()});
    EXPECT_EQ(second.result.exit_code, 1);
    EXPECT_NE(second.out.find(sprint("in use by process %", first.process.pid)), std::string::npos) << second.out;
    EXPECT_EQ(read_text_file(first.folder + "kiv_server.cfg"), cfg);
    Test_Client client;
    EXPECT_TRUE(client.connect("127.0.0.1", first.port));  // the first one still serves
    EXPECT_EQ(first.stop().exit_code, 0);
}

// Four connections in turn to one server: first login with a password, login by the token it gave,
// a wrong password from another machine, and an attempt with the stamped form of the token. The
// files are examined after the stop.
TEST(Server_Process, FirstLoginBecomesAdminThenLogsInByTokenAndAWrongPasswordFails) {
    Test_Server server;
    server.folder = make_server_folder();
    ASSERT_TRUE(server.start()) << server.out;
    Kiv_Command_Response response;
    Kiv_Auth_Hash raw_token;
    Kiv_Auth_Token stamped;
    {
        Test_Client client;
        ASSERT_TRUE(client.connect("127.0.0.1", server.port));
        ASSERT_TRUE(client.send(login_start_request("ada@example.com", MACHINE), &response));
        EXPECT_EQ(response.error, Kiv_Command_Error::NONE);
        EXPECT_EQ(response.data.login_start.user_id, 1u);
        // Nobody is registered in the folder yet, so the password is being chosen and the client
        // is told to have it confirmed.
        EXPECT_EQ(response.data.login_start.login_type, Kiv_Login_Type::PASSWORD_WITH_CONFIRMATION);
        EXPECT_EQ(response.data.login_start.net_version, 5u);
        ASSERT_TRUE(client.send(login_request(MACHINE, PASSWORD, Kiv_Login_Hash_Type::PASSWORD), &response));
        ASSERT_EQ(response.error, Kiv_Command_Error::NONE);
        // Kept for the second connection, since the next response overwrites this one.
        raw_token = response.data.login.new_token_hash;
        EXPECT_FALSE(kiv_auth_hash_is_zero(raw_token));
        stamped = client_token(MACHINE, response);
        // The login was sent as bare requests, so the client's connection is switched to its
        // logged-in state by hand. From here it stamps requests with the token, which LOGOUT needs
        // to be accepted.
        client.c->state = Kiv_Connection_State::AUTHENTICATED;
        client.c->auth_token = stamped;
        ASSERT_TRUE(client.send(plain_request(Kiv_Command_Type::LOGOUT), &response));
        EXPECT_EQ(response.error, Kiv_Command_Error::NONE);
        // LOGOUT neither closes this connection nor voids the token: a new login start here is
        // answered with ALREADY_LOGGED_IN, and the raw token still logs in on the next connection.
        Kiv_Command_Request again = login_start_request("ada@example.com", MACHINE);
        again.auth_token = stamped;  // the connection stamps every request but this one
        ASSERT_TRUE(client.send(again, &response));
        EXPECT_EQ(response.error, Kiv_Command_Error::ALREADY_LOGGED_IN);
    }
    {
        Test_Client client;
        ASSERT_TRUE(client.connect("127.0.0.1", server.port));
        // The address differs from the registered one in case only and must find the same user:
        // the answer is TOKEN, not a first login.
        ASSERT_TRUE(client.send(login_start_request("ADA@example.com", MACHINE), &response));
        EXPECT_EQ(response.data.login_start.login_type, Kiv_Login_Type::TOKEN);
        ASSERT_TRUE(client.send(login_request(MACHINE, raw_token, Kiv_Login_Hash_Type::TOKEN), &response));
        EXPECT_EQ(response.error, Kiv_Command_Error::NONE);
        // A login by token hands out no replacement, so the client has to keep the token it
        // already has.
        EXPECT_TRUE(kiv_auth_hash_is_zero(response.data.login.new_token_hash));
    }
    {
        Test_Client client;
        ASSERT_TRUE(client.connect("127.0.0.1", server.port));
        // The user is known but this machine has no token, so the password is asked for, without
        // the confirmation of a first login.
        ASSERT_TRUE(client.send(login_start_request("ada@example.com", MACHINE + 1), &response));
        EXPECT_EQ(response.data.login_start.login_type, Kiv_Login_Type::PASSWORD);
        ASSERT_TRUE(client.send(login_request(MACHINE + 1, Kiv_Auth_Hash{1, 1, 1, 1}, Kiv_Login_Hash_Type::PASSWORD),
                                &response));
        EXPECT_EQ(response.error, Kiv_Command_Error::LOGIN_INVALID_PASSWORD);
        EXPECT_TRUE(client.wait_closed(5));  // one attempt per connection
    }
    {
        Test_Client client;
        ASSERT_TRUE(client.connect("127.0.0.1", server.port));
        ASSERT_TRUE(client.send(login_start_request("ada@example.com", MACHINE), &response));
        ASSERT_TRUE(client.send(login_request(MACHINE, stamped.hash, Kiv_Login_Hash_Type::TOKEN), &response));
        EXPECT_EQ(response.error, Kiv_Command_Error::INVALID_AUTH_TOKEN);  // the stamped form does not log in
    }
    EXPECT_EQ(server.stop().exit_code, 0);

    // At rest neither the raw token nor the stamped one is in vault.db.
    std::string vault = read_text_file(server.folder + "vault.db");
    // The search is for the 32 raw bytes of each hash.
    EXPECT_EQ(vault.find(std::string((const char *)&raw_token, 32)), std::string::npos);
    EXPECT_EQ(vault.find(std::string((const char *)&stamped.hash, 32)), std::string::npos);
    File_Info info;
    ASSERT_TRUE(get_file_info(server.folder + "vault.db", &info));
    // The vault must be readable and writable by its owner alone, whatever the umask of the
    // process that started the server.
    EXPECT_EQ(info.permissions & 0777, 0600u);
    std::string users = read_text_file(server.folder + "user.db");
    EXPECT_NE(users.find("email = 15:ada@example.com"), std::string::npos) << users;
    EXPECT_NE(users.find("role = 5"), std::string::npos) << users;
    EXPECT_NE(read_text_file(server.folder + "project.db").find("5:alpha"), std::string::npos);
    EXPECT_TRUE(file_exists(server.folder + "1/1/branch_info"));
}

// The refusal has two parts in a fixed order: the client first gets NOT_LOGGED_IN as a normal
// response, and only then is the connection closed.
TEST(Server_Process, ARequestBeforeLoginIsRefusedAndTheConnectionClosed) {
    Test_Server server;
    server.folder = make_server_folder();
    ASSERT_TRUE(server.start()) << server.out;
    Test_Client client;
    ASSERT_TRUE(client.connect("127.0.0.1", server.port));
    Kiv_Command_Response response;
    ASSERT_TRUE(client.send(plain_request(Kiv_Command_Type::PROJECT_SYNC), &response));
    EXPECT_EQ(response.error, Kiv_Command_Error::NOT_LOGGED_IN);
    EXPECT_TRUE(client.wait_closed(5));
    EXPECT_EQ(server.stop().exit_code, 0);
}

// 13 bytes announce a frame too short to be one.
void send_corrupt_frame(Test_Client *client) {
    const u8 frame[8] = {13, 0, 0, 0, 1, 2, 3, 4};
    ASSERT_TRUE(kiv_network_buffer_write(&client->c->socket.outgoing_buffer, std::span<const u8>(frame, sizeof frame)));
}

TEST(Server_Process, ACorruptFrameBlacklistsTheHostButNeverLoopback) {
    // The variable tells the two runs of this test apart. Without it the test only relaunches
    // itself and judges the result; with it, it does the real work.
    if (get_environment_variable(NAMESPACE_ENV).empty()) {
        // Outside: run this very test again in a user and network namespace.
        std::string out, err;
        // Tries the namespace with a harmless command first, so that a machine that forbids
        // namespaces or lacks the tools skips the test rather than failing it.
        Process_Result probe =
            run_command({"unshare", "--user", "--map-root-user", "--net", "ip", "link", "set", "lo", "up"}, &out, &err);
        if (probe.type != Process_Result_Type::EXITED || probe.exit_code != 0)
            GTEST_SKIP() << "no network namespace can be made and set up here (unshare -rn, ip): " << err;
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string self = get_executable_path();
        const std::string in_namespace = std::string(NAMESPACE_ENV) + "=1";
        const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
        Process_Result r = run_command(
            {"unshare", "--user", "--map-root-user", "--net", "env", in_namespace, self, filter}, &out, &err);
        EXPECT_EQ(r.type, Process_Result_Type::EXITED);
        EXPECT_EQ(r.exit_code, 0) << out << err;
        // Exit code 0 is not enough: a run that skipped the test or matched none would also end
        // with 0. The summary line proves that the inner test ran and passed.
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out << err;
        return;
    }
    // Inside: loopback up, with a second address that stands for a remote host.
    std::string out, err;
    // A new network namespace starts with loopback down, and the one the probe set up ended with
    // its process, so it has to be brought up again here.
    ASSERT_EQ(run_command({"ip", "link", "set", "lo", "up"}, &out, &err).exit_code, 0) << err;
    const std::string address(NAMESPACE_ADDRESS);
    ASSERT_EQ(run_command({"ip", "addr", "add", address + "/32", "dev", "lo"}, &out, &err).exit_code, 0) << err;
    Test_Server server;
    server.folder = make_server_folder();
    ASSERT_TRUE(server.start()) << server.out;
    {
        // The same corrupt frame is sent from loopback first. Its connection is closed too, but
        // the address must not end up in firewall.db.
        Test_Client client;
        ASSERT_TRUE(client.connect("127.0.0.1", server.port));
        send_corrupt_frame(&client);
        EXPECT_TRUE(client.wait_closed(5));
    }
    {
        Test_Client client;
        ASSERT_TRUE(client.connect(address, server.port));
        send_corrupt_frame(&client);
        EXPECT_TRUE(client.wait_closed(5));
    }
    // The client can see the close before the server has written the file, so the test waits for
    // it to appear.
    EXPECT_TRUE(wait_until([&] { return file_exists(server.folder + "firewall.db"); }));
    std::string firewall = read_text_file(server.folder + "firewall.db");
    EXPECT_NE(firewall.find(sprint("ip = %:%", address.size(), address)), std::string::npos) << firewall;
    EXPECT_NE(firewall.find("reason = 17"), std::string::npos) << firewall;
    EXPECT_EQ(firewall.find("127.0.0.1"), std::string::npos) << firewall;
    {
        Test_Client refused;  // the accept now drops the address
        EXPECT_FALSE(refused.connect(address, server.port));
        Test_Client loopback;
        EXPECT_TRUE(loopback.connect("127.0.0.1", server.port));
    }
    EXPECT_EQ(server.stop().exit_code, 0);
}

// Signals the server while a client is connected, and compares the databases with what they held
// after the login. A second start then has to recognise the user.
TEST(Server_Process, SigtermStopsCleanlyWithTheFilesIntact) {
    Test_Server server;
    server.folder = make_server_folder();
    ASSERT_TRUE(server.start()) << server.out;
    Test_Client client;
    ASSERT_TRUE(client.connect("127.0.0.1", server.port));
    Kiv_Command_Response response;
    ASSERT_TRUE(client.send(login_start_request("ada@example.com", MACHINE), &response));
    ASSERT_TRUE(client.send(login_request(MACHINE, PASSWORD, Kiv_Login_Hash_Type::PASSWORD), &response));
    // Read while the server still runs, which relies on the login being on disk by the time its
    // response arrives.
    std::string users = read_text_file(server.folder + "user.db");
    std::string vault = read_text_file(server.folder + "vault.db");
    kill(server.process.pid, SIGTERM);
    kill(server.process.pid, SIGINT);  // a second signal during the stop changes nothing
    EXPECT_TRUE(client.wait_closed(10));
    // The signals were sent by hand, so the process is waited for here instead of through stop().
    // It must exit by itself with 0, not be ended by the signal.
    Process_Result r = process_wait(&server.process, &server.out, &server.err);
    EXPECT_EQ(r.type, Process_Result_Type::EXITED);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_text_file(server.folder + "user.db"), users);
    EXPECT_EQ(read_text_file(server.folder + "vault.db"), vault);
    // Everything reads back: the next start serves the same user by token.
    ASSERT_TRUE(server.start()) << server.out;
    Test_Client again;
    ASSERT_TRUE(again.connect("127.0.0.1", server.port));
    ASSERT_TRUE(again.send(login_start_request("ada@example.com", MACHINE), &response));
    // TOKEN shows that both the user and the token from before the stop were read back.
    EXPECT_EQ(response.data.login_start.login_type, Kiv_Login_Type::TOKEN);
    EXPECT_EQ(server.stop().exit_code, 0);
}

// An idle server sleeps until its next time-out: a stop signal must end
// that sleep, not wait for it.
TEST(Server_Process, AServerIdleForSecondsStopsAtOnceOnSigterm) {
    Test_Server server;
    server.folder = make_server_folder();
    ASSERT_TRUE(server.start()) << server.out;
    Test_Client client;
    ASSERT_TRUE(client.connect("127.0.0.1", server.port));
    ASSERT_EQ(test_login(&client, "ada@example.com", MACHINE, PASSWORD), Kiv_Command_Error::NONE);
    // Long enough for its traffic history to rest: nothing is due for minutes.
    sleep_nanoseconds(3000000000ull);
    kill(server.process.pid, SIGTERM);
    // The close has to arrive within 5 seconds, although the sleeping server has nothing due for
    // far longer: only a signal that wakes it can meet this.
    EXPECT_TRUE(client.wait_closed(5));
    Process_Result r = process_wait(&server.process, &server.out, &server.err);
    EXPECT_EQ(r.type, Process_Result_Type::EXITED);
    EXPECT_EQ(r.exit_code, 0);
}

// Nothing but the clock ends a peer that never starts its handshake: the
// idle server must wake for its time-out (10 s) and its close (2 s later).
TEST(Server_Process, AnIdleServerClosesAPeerThatNeverHandshakesOnTime) {
    Test_Server server;
    server.folder = make_server_folder();
    ASSERT_TRUE(server.start()) << server.out;
    Platform_Socket silent;
    // A bare TCP connection: no TLS client sits on top of it, so the server never receives a byte.
    ASSERT_EQ(socket_connect(&silent, "127.0.0.1", server.port, 2000), Socket_Error::NONE);
    const u64 start = monotonic_nanoseconds();
    bool closed = false;
    // The close is expected after about 12 seconds, 10 for the time-out and 2 more. Giving up at
    // 20 leaves room for a slow machine and still ends the test if the server never wakes.
    while (!closed && monotonic_nanoseconds() - start < 20000000000ull) {
        char byte;
        Socket_Error error = Socket_Error::NONE;
        s64 n = socket_recv(silent, &byte, 1, &error);
        // Zero bytes is an orderly close, and an error other than WOULD_BLOCK, such as a reset,
        // counts as closed too. WOULD_BLOCK only means that nothing has happened yet.
        closed = n == 0 || (n < 0 && error != Socket_Error::WOULD_BLOCK);
        if (!closed) sleep_nanoseconds(20000000);
    }
    const f64 seconds = (f64)(monotonic_nanoseconds() - start) * 1e-9;
    socket_close(&silent);
    EXPECT_TRUE(closed) << "still open after " << seconds << " s";
    // The lower bound matters as well: a server that dropped the peer at once would pass the check
    // above but not this one.
    EXPECT_GE(seconds, KIV_CONNECTING_TIMEOUT);
    EXPECT_EQ(server.stop().exit_code, 0);
}

}  // namespace
