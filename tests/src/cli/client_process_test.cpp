// kiv init and the login of the command line's client against a real kiv
// server on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "users/Kiv_Vault.h"

#include "Kiv_Test_Server.h"
#include "kiv_run.h"
#include "test_support.h"

namespace {

// Starts the built client as a child process and judges it by exit code, printed text and the
// files left on disk. The fixture gives each test its own root folder with two folders in it, one
// for the client's application data and one for the workspace. Runs within a test share both, so a
// later run meets the login and configuration an earlier one saved. Tests that log in call
// start_server() before host() or init(), which read the server's port. Tests of refusals made
// before any connection need no server.
const char *const PASSWORD_TWICE = "password123\npassword123\n";

// The root lies above the workspace, so input files and other helpers of a test never show up as
// workspace files.
struct Client_Process : ::testing::Test {
    std::string root;
    std::string app_data;
    std::string ws;
    Test_Server server;

    void SetUp() override {
        // Not make_test_folder(): the server's folder is made by it and would replace this one.
        root =
            make_test_folder(std::string("client_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        app_data = root + "app/";
        ws = root + "ws/";
        // A fatal failure in SetUp keeps the test body from running, so no client is started
        // without its folders.
        ASSERT_TRUE(make_directory_recursive(app_data));
        ASSERT_TRUE(make_directory_recursive(ws));
    }
    void start_server() {
        server.folder = make_server_folder();
        ASSERT_TRUE(server.start()) << server.out << server.err;
    }
    // Each call writes a new file (input_0, input_1 and so on) that serves as the standard input
    // of one run. The client finds the end of its input right after the text, which is how a
    // missing confirmation or a single password attempt is played.
    std::string input(const std::string &text) {
        std::string path = root + "input_" + std::to_string(inputs++);
        EXPECT_TRUE(write_entire_file(path, text));
        return path;
    }
    // The fields are filled by position: application data, working directory, input file, extra
    // environment. Without a path the run has nothing to read; tests add variables to the
    // environment afterwards.
    Kiv_Run_Options options(const std::string &input_path = "") const { return {app_data, ws, input_path, {}}; }
    std::string host() const { return "127.0.0.1:" + server.port; }
    Kiv_Run init(const std::string &input_path = "") {
        return run_kiv(options(input_path), {"init", "-email", "ada@example.com", "-host", host()});
    }
    std::string config() const { return file_text(ws + ".kiv/workspace.cfg"); }
    // A new bot token of the running server, asked by its first user (made
    // its administrator by that login), as init-bot takes it.
    std::string new_bot_token() {
        Test_Client admin;
        EXPECT_TRUE(admin.connect("127.0.0.1", server.port));
        // The same email and hash at each call, so a second call in one test logs in again as the
        // user that the first call made administrator.
        EXPECT_EQ(test_login(&admin, "admin@example.com", 77, Kiv_Auth_Hash{9, 9, 9, 9}), Kiv_Command_Error::NONE);
        Kiv_Command_Request ask;
        ask.type = Kiv_Command_Type::BOT_TOKEN_GET;
        ask.data.bot_token_get.generate = true;
        Kiv_Command_Response answer;
        EXPECT_TRUE(admin.send(ask, &answer));
        // Zero is no usable token: init-bot refuses 0000-0000-0000-0000 as invalid.
        EXPECT_NE(answer.data.bot_token_get.bot_token, 0u);
        return std::string(kiv_bot_token_tprint(answer.data.bot_token_get.bot_token));
    }
    s64 inputs = 0;
};

// A failed request fails the run; the server may not answer every request yet.
void expect_exit_code_follows_failures(const Kiv_Run &r) {
    // A run that ended in any other way than by exiting fails here, whatever its code.
    EXPECT_EQ(r.result.type, Process_Result_Type::EXITED);
    // The comparison binds tighter than the choice: output with "[FAIL]" wants 1, output without
    // it wants 0. A run that prints a failure and still exits with 0 is therefore caught too.
    EXPECT_EQ(r.result.exit_code, r.out.find("[FAIL]") == std::string::npos ? 0 : 1) << r.out;
}

TEST_F(Client_Process, InitLogsInWithThePasswordFromStandardInputThenWithTheSavedToken) {
    start_server();
    Kiv_Run first = init(input(PASSWORD_TWICE));
    EXPECT_NE(first.out.find("Workspace created on " + ws + " with connection settings ada@example.com|" + host()),
              std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("Password (min 8 characters):"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("Confirm Password:"), std::string::npos) << first.out;
    // The line break matters: "Connected to a server that only has..." would satisfy a search for
    // the bare word.
    EXPECT_NE(first.out.find("Connected\n"), std::string::npos) << first.out;
    // The server's only project and branch, found by the admin log sync.
    EXPECT_NE(first.out.find("Connected to a server that only has 1 project and 1 branch, auto switching to it"),
              std::string::npos)
        << first.out;
    // What was typed must not be echoed into the output.
    EXPECT_EQ(first.out.find("password123"), std::string::npos);
    expect_exit_code_follows_failures(first);

    std::string text = config();
    std::smatch uid;
    // The server's id is not known beforehand, so it is captured here and put into the expected
    // text below; the pattern also demands that it is not zero.
    ASSERT_TRUE(std::regex_search(text, uid, std::regex(" server_uid = ([1-9][0-9]*)\n"))) << text;
    EXPECT_EQ(text, "dv = 9\nhost = 9:127.0.0.1\nport = " + std::to_string(server.port.size()) + ":" + server.port +
                        "\nemail = 15:ada@example.com\ntoken = 0\nworkspace\n version = 21474836481\n log_level = 1\n"
                        " get_type = 0\n server_uid = " +
                        uid[1].str() +
                        "\n project_id = 1\n branch_id = 1\n default_ws_cl_id = 0\n current_cl_id = 0\n"
                        " committed_cl_ids = 0\n  \n");
    for (const std::string &secret : {ws + ".kiv/workspace.cfg", app_data + "Daz-Uvi/kiv_login.db"}) {
        File_Info info;
        ASSERT_TRUE(get_file_info(secret, &info)) << secret;
        // The mask leaves the nine permission bits, which must allow reading and writing to the
        // owner and nothing to anyone else.
        EXPECT_EQ(info.permissions & 0777, 0600u) << secret;
    }

    // Nothing to read on standard input: the saved token logs in.
    Kiv_Run second = init();
    EXPECT_NE(second.out.find("Workspace already existed on " + ws), std::string::npos) << second.out;
    // "Password (" is the start of the prompt, so its absence shows that the login went through
    // without asking.
    EXPECT_EQ(second.out.find("Password ("), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("Connected\n"), std::string::npos) << second.out;
    expect_exit_code_follows_failures(second);
}

TEST_F(Client_Process, AWrongPasswordEndsTheRunInsteadOfAskingForEver) {
    start_server();
    Kiv_Run first = init(input(PASSWORD_TWICE));
    ASSERT_NE(first.out.find("Connected\n"), std::string::npos) << first.out;
    // Makes the client forget its saved token while the server keeps the user and the password.
    // The next init has to ask, and what is typed is checked against an existing password.
    ASSERT_TRUE(delete_file(app_data + "Daz-Uvi/kiv_login.db"));

    Kiv_Run wrong = init(input("not the password\n"));
    // Said as it is, once: no second prompt that finds the input ended.
    EXPECT_NE(wrong.out.find("Login refused: wrong password for ada@example.com on " + host() + "\n"),
              std::string::npos)
        << wrong.out;
    EXPECT_EQ(wrong.out.find("User aborted"), std::string::npos) << wrong.out;
    // The second search starts one character after the first hit, so it can only find a repeated
    // prompt.
    EXPECT_EQ(wrong.out.find("Password (", wrong.out.find("Password (") + 1), std::string::npos) << wrong.out;
    EXPECT_EQ(wrong.result.exit_code, 1);
}

TEST_F(Client_Process, AServerWithAnotherUidIsRefused) {
    start_server();
    Kiv_Run first = init(input(PASSWORD_TWICE));
    ASSERT_NE(first.out.find("Connected\n"), std::string::npos) << first.out;
    // Only the id changes; host, port and the saved login stay valid, so the refusal can have no
    // other cause.
    std::string text = std::regex_replace(config(), std::regex(" server_uid = [0-9]+\n"), " server_uid = 42\n");
    ASSERT_TRUE(write_entire_file(ws + ".kiv/workspace.cfg", text, 0600));

    Kiv_Run r = init();
    EXPECT_NE(r.out.find("Your workspace was setup with a server with a unique id (42) that doesn't match"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Connected\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.result.exit_code, 1);
    // A refused run must not adopt the id of the server it met: the file is still the edited text,
    // byte for byte.
    EXPECT_EQ(config(), text);
}

TEST_F(Client_Process, AServerThatGoesAwayMidCommandEndsTheRunWithAnError) {
    start_server();
    // The client waits at the password prompt while the server goes away.
    std::string fifo = root + "password_fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening for reading and writing does not wait for a reader on Linux, where opening for
    // writing alone would block before the client is even started. The open end also keeps the
    // client from seeing the end of its input, so it stays at the prompt.
    int writer = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    // Started without waiting for its end, since the test has to act while the client runs.
    Process p = kiv_start(options(fifo), {"init", "-email", "ada@example.com", "-host", host()});
    std::string out, err;
    EXPECT_TRUE(wait_until([&] {
        process_read_available(&p, &out, &err);
        return out.find("Password (min 8 characters):") != std::string::npos;
    })) << out;
    // Stopped only once the prompt has appeared and before the password is written, so the
    // connection is lost between the two and not at the start.
    server.stop();
    ASSERT_EQ(::write(writer, PASSWORD_TWICE, strlen(PASSWORD_TWICE)), (ssize_t)strlen(PASSWORD_TWICE));
    // The writing end is closed only after the client has ended, so the end of the input cannot be
    // what stopped it.
    Process_Result result = process_wait(&p, &out, &err);
    ::close(writer);
    EXPECT_EQ(result.type, Process_Result_Type::EXITED);
    EXPECT_EQ(result.exit_code, 1) << out;
    EXPECT_NE(out.find("Error: Couldn't connect to server"), std::string::npos) << out;
}

TEST_F(Client_Process, NoServerListeningEndsTheRunWithAnError) {
    // A port that nothing listens on, in place of a fixed number that some other program might be
    // using.
    std::string port = free_port();
    Kiv_Run r = run_kiv(options(), {"init", "-email", "ada@example.com", "-host", "127.0.0.1:" + port});
    EXPECT_NE(r.out.find("Error: Couldn't connect to server"), std::string::npos) << r.out;
    EXPECT_EQ(r.result.exit_code, 1);
}

// The TLS libraries are opened by the run that first calls them: a command
// that never does runs without them, and one that does names the library it
// could not open.
TEST_F(Client_Process, TheTlsLibrariesAreOpenedOnlyByARunThatCallsThem) {
    const std::string libraries = root + "libraries/";
    ASSERT_TRUE(make_directory_recursive(libraries));
    // A text file under the library's name. The loader searches LD_LIBRARY_PATH before the
    // system's folders, finds this file and fails on it even where the real library is installed.
    ASSERT_TRUE(write_entire_file(libraries + "libcrypto.so.3", "not a library"));
    Kiv_Run_Options o = options();
    o.environment.push_back("LD_LIBRARY_PATH=" + libraries);
    Kiv_Run help = run_kiv(o, {"help"});
    EXPECT_EQ(help.result.exit_code, 0) << help.out;
    EXPECT_NE(help.out.find("Kiv Version: "), std::string::npos) << help.out;
    Kiv_Run r = run_kiv(o, {"init", "-email", "ada@example.com", "-host", "127.0.0.1:" + free_port()});
    EXPECT_EQ(r.result.type, Process_Result_Type::EXITED);
    // The port without a listener would give exit code 1 as well; the message that names the
    // library is what tells the two apart.
    EXPECT_EQ(r.result.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("Couldn't load libcrypto.so.3: "), std::string::npos) << r.out;
}

// A first login sets the password and wants it twice; an init that fails,
// there or anywhere later, takes back the workspace it made.
TEST_F(Client_Process, AFailedInitSaysWhatWentWrongAndLeavesTheFolderAsItWas) {
    start_server();
    // The cases below hold views of their arguments, so both addresses need named strings that
    // outlive the table. A call of host() written inside it would leave views of a destroyed
    // temporary.
    const std::string here = host(), nobody = "127.0.0.1:" + free_port();
    struct Case {
        std::string password;
        std::initializer_list<std::string_view> args;
        std::string error;
    };
    // The first two differ in the line break after the password: the input may end after a full
    // line or in the middle of one, and both count as no confirmation. All cases run on the same
    // folder and server, so anything left by one would be in the way of the next.
    const Case cases[] = {
        {"password123\n",
         {"init", "-email", "ada@example.com", "-host", here},
         "Error: No confirmation was given: the new password must be given twice to confirm it.\n"},
        {"password123",
         {"init", "-email", "ada@example.com", "-host", here},
         "Error: No confirmation was given: the new password must be given twice to confirm it.\n"},
        {PASSWORD_TWICE,
         {"init", "-email", "ada@example.com", "-host", nobody, "-built_in_server", "true"},
         "Error: Couldn't connect to server\n"},
        // A bot's init that fails leaves the folder as a user's does.
        {"",
         {"init-bot", "-token", "0123-4567-89ab-cdef", "-host", here},
         "Login refused: the bot token is not valid on " + here + "\n"},
        {"", {"init-bot", "-token", "0123-4567-89ab-cdef", "-host", nobody}, "Error: Couldn't connect to server\n"},
    };
    for (const Case &k : cases) {
        Kiv_Run r = run_kiv(options(input(k.password)), k.args);
        EXPECT_EQ(r.result.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find(k.error), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("User aborted"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Workspace created"), std::string::npos) << r.out;
        // The folder must be empty again, without even .kiv. The input files do not disturb this,
        // as they lie in the root.
        EXPECT_EQ(folder_names(ws), Array<std::string>{}) << r.out;
    }
    // Nothing is left in the way of the next init.
    Kiv_Run ok = init(input(PASSWORD_TWICE));
    EXPECT_NE(ok.out.find("Workspace created on " + ws), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("Connected\n"), std::string::npos) << ok.out;
    expect_exit_code_follows_failures(ok);

    // A workspace that was there before a failed init stays.
    ASSERT_TRUE(delete_file(app_data + "Daz-Uvi/kiv_login.db"));
    Kiv_Run once = init(input("not the password\n"));
    EXPECT_EQ(once.result.exit_code, 1) << once.out;
    EXPECT_TRUE(file_exists(ws + ".kiv/workspace.cfg")) << once.out;
}

TEST_F(Client_Process, InitRefusalsWriteNothing) {
    struct Case {
        std::initializer_list<std::string_view> args;
        const char *error;
    };
    // Each entry breaks one rule. 70000 is above the highest port, 65535, and 80 is refused
    // although it is a valid port number. The second bot token has the right 16 digits, but its
    // dashes cut them 3-5-4-4 and not 4-4-4-4.
    Case cases[] = {
        {{"init", "-host", "127.0.0.1:9000"}, "Error: No email."},
        {{"init", "-email", "ada", "-host", "127.0.0.1:9000"}, "Error: Invalid Email."},
        {{"init", "-email", "a@b@c", "-host", "127.0.0.1:9000"}, "Error: Invalid Email."},
        {{"init", "-email", "ada@example.com"}, "Error: No host"},
        {{"init", "-email", "ada@example.com", "-host", "127.0.0.1:80"}, "Error: Invalid port."},
        {{"init", "-email", "ada@example.com", "-host", "127.0.0.1:70000"}, "Error: Invalid port."},
        {{"init", "-email", "ada@example.com", "-host", "127.0.0.1:x"}, "Error: Invalid port."},
        {{"init-bot", "-token", "0123456789abcdef", "-host", "127.0.0.1"}, "Error: Invalid bot token."},
        {{"init-bot", "-token", "012-34567-89ab-cdef", "-host", "127.0.0.1"}, "Error: Invalid bot token."},
        {{"init-bot", "-token", "0000-0000-0000-0000", "-host", "127.0.0.1"}, "Error: Invalid bot token."},
        {{"init-bot", "-host", "127.0.0.1"}, "Error: No bot token passed."},
    };
    for (const Case &c : cases) {
        Kiv_Run r = run_kiv(options(), c.args);
        EXPECT_EQ(r.result.exit_code, 1) << *c.args.begin() << r.out;
        EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
        // Each refusal is followed by the usage text, of which this is a part.
        EXPECT_NE(r.out.find(" -host <host:port (port default 9000)>"), std::string::npos) << r.out;
        EXPECT_FALSE(file_exists(ws + ".kiv")) << r.out;
    }
}

TEST_F(Client_Process, RootAndBackslashFoldersAreNoWorkspaces) {
    // On Linux a backslash is an ordinary character, so this is one folder named a\b and not two
    // nested ones.
    std::string odd = root + "a\\b/";
    ASSERT_TRUE(make_directory_recursive(odd));
    struct Case {
        std::string folder;
        const char *message;
    };
    for (const Case &c : {Case{"/", "The root folder / cannot be a workspace"}, Case{odd, "holds a '\\'"}}) {
        Kiv_Run_Options o = options();
        o.working_directory = c.folder;
        Kiv_Run r = run_kiv(o, {"init", "-email", "ada@example.com", "-host", "127.0.0.1:9000"});
        EXPECT_EQ(r.result.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
    EXPECT_FALSE(file_exists(odd + ".kiv"));
}

TEST_F(Client_Process, ASecondClientOnTheWorkspaceSaysWhichProcessHoldsIt) {
    ASSERT_TRUE(make_directory_recursive(ws + ".kiv/logs/"));
    // The test plays the other client by holding the lock itself while the run takes place.
    File lock;
    ASSERT_TRUE(file_open(&lock, ws + ".kiv/logs/log.lock", File_Mode::READ_WRITE));
    ASSERT_TRUE(file_lock_exclusive(lock, false));
    // Not the test's real process id: seeing 4242 in the output proves that the client reads the
    // number from the lock file.
    ASSERT_TRUE(file_write(lock, "4242"));
    Kiv_Run r = run_kiv(options(), {"init", "-email", "ada@example.com", "-host", "127.0.0.1:9000"});
    // Closing gives up the lock, so it has to come after the run.
    file_close(&lock);
    EXPECT_EQ(r.result.exit_code, 1);
    EXPECT_NE(r.out.find("is in use by process 4242"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Are you sure you don't have another Kiv client running on " + ws + "?"), std::string::npos)
        << r.out;
    // The test made .kiv itself, so only the configuration file can show whether the client wrote
    // anything.
    EXPECT_FALSE(file_exists(ws + ".kiv/workspace.cfg"));
}

TEST_F(Client_Process, InitBotTakesItsTokenFromTheEnvironmentAndSealsIt) {
    start_server();
    const std::string token = new_bot_token();
    Kiv_Run_Options o = options();
    o.environment.push_back("KIV_BOT_TOKEN=" + token);
    Kiv_Run r = run_kiv(o, {"init-bot", "-host", host()});
    EXPECT_EQ(r.result.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Workspace created on " + ws + " with connection settings bot|" + host()), std::string::npos)
        << r.out;
    std::string text = config();
    // The stored text is 75 characters long and starts with k1:, so it is not the token as it was
    // given.
    EXPECT_NE(text.find("email = 3:bot\ntoken = 75:k1:"), std::string::npos) << text;
    // Neither the token nor its value combined with the machine id is stored in the clear.
    EXPECT_EQ(text.find(token.substr(0, 9)), std::string::npos);

    // Without -token the stored one stays, and the port goes back to 9000.
    (void)run_kiv(options(), {"init-bot", "-host", "127.0.0.1"});
    // The exit code of that run is ignored, because nothing has to listen on 9000; only what it
    // stored is checked.
    EXPECT_NE(config().find("port = 4:9000\n"), std::string::npos) << config();
    EXPECT_NE(config().find("token = 75:k1:"), std::string::npos);
}

TEST_F(Client_Process, InitBotWithANewTokenAloneKeepsWhereTheWorkspaceConnects) {
    start_server();
    Kiv_Run_Options o = options();
    o.environment.push_back("KIV_BOT_TOKEN=" + new_bot_token());
    Kiv_Run made = run_kiv(o, {"init-bot", "-host", host()});
    ASSERT_NE(made.out.find("with connection settings bot|" + host()), std::string::npos) << made.out;

    // No -host here: leaving it out keeps the stored address, while giving a host without a port
    // sets the port to 9000.
    Kiv_Run rotated = run_kiv(options(), {"init-bot", "-token", new_bot_token()});
    EXPECT_EQ(rotated.result.exit_code, 0) << rotated.out;
    EXPECT_NE(rotated.out.find("setting its connection settings to bot|" + host()), std::string::npos) << rotated.out;
    const std::string after = config();
    EXPECT_NE(after.find("host = 9:127.0.0.1\n"), std::string::npos) << after;
    EXPECT_NE(after.find("port = " + std::to_string(server.port.size()) + ":" + server.port + "\n"), std::string::npos)
        << after;
}

// A bot's workspace keeps one log per run: the newest hundred earlier logs
// stay, and of them only as many as fit in 64 MB (here files without blocks
// on the disk, which count by their size).
TEST_F(Client_Process, AWorkspaceKeepsItsNewestLogsWithinACountAndASize) {
    start_server();
    expect_exit_code_follows_failures(init(input(PASSWORD_TWICE)));
    const std::string logs = ws + ".kiv/logs/";
    // The prefix with the dash leaves out log.txt and log.lock. A run writes to log.txt, which
    // joins the dated names when a later run starts.
    auto earlier = [&] {
        Array<std::string> names = folder_names(logs);
        std::erase_if(names, [](const std::string &n) { return !n.starts_with("log-"); });
        return names;  // oldest first
    };
    // The number becomes minutes and seconds with leading zeros, so the order of the names is the
    // order of time: 51 gives 00-51 and 149 gives 02-29.
    auto name_at = [](int year, int i) {
        char name[64];
        snprintf(name, sizeof name, "log-%d-01-01T00-%02d-%02d.000Z.txt", year, i / 60, i % 60);
        return std::string(name);
    };
    for (int i = 0; i < 150; i++) ASSERT_TRUE(write_entire_file(logs + name_at(2020, i), "an earlier run\n"));
    expect_exit_code_follows_failures(run_kiv(options(), {"changes"}));
    Array<std::string> kept = earlier();
    // 150 written files and the log of init make 151, so the 51 oldest go (0 to 50) and number 51
    // comes first.
    ASSERT_EQ(kept.size(), 100u);
    EXPECT_EQ(kept[0], name_at(2020, 51));              // the oldest went
    EXPECT_FALSE(kept.back().starts_with("log-2020"));  // the init's own log is the newest

    constexpr s64 LARGE = 16ll << 20;
    // Six files of 16 MB are 96 MB, more than the limit. Their year places them after the small
    // files and before the logs of the runs.
    for (int i = 0; i < 6; i++) {
        File f;
        ASSERT_TRUE(file_open(&f, logs + name_at(2021, i), File_Mode::WRITE));
        ASSERT_TRUE(file_truncate(f, LARGE));
        file_close(&f);
    }
    expect_exit_code_follows_failures(run_kiv(options(), {"changes"}));
    kept = earlier();
    // The two newest (the runs' own) and as many of the large ones as fit.
    ASSERT_EQ(kept.size(), 5u) << testing::PrintToString(kept);
    EXPECT_EQ(kept[0], name_at(2021, 3));
    s64 bytes = 0;
    for (const std::string &name : kept) {
        File_Info info;
        ASSERT_TRUE(get_file_info(logs + name, &info));
        bytes += info.size;
    }
    EXPECT_LE(bytes, 64ll << 20);
}

}  // namespace

// Temporaries of a save whose process died are cleared from the whole of the
// workspace's folder by the next run, before it ends; a living process's and
// the log folder's stay.
TEST_F(Client_Process, ARunClearsTheTemporariesOfADeadProcessFromTheWorkspaceFolder) {
    start_server();
    expect_exit_code_follows_failures(init(input(PASSWORD_TWICE)));
    pid_t gone = fork();
    // _exit skips the exit handlers and buffered output that the child inherited from the test
    // program.
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    // Until it is waited for, an ended child still occupies its process id and would look alive to
    // the client.
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string dead = std::to_string(gone), living = std::to_string(getpid());
    const std::string kiv = ws + ".kiv/";
    // Made by the switch to project 1 and branch 1 during init; the files below are written into
    // it.
    ASSERT_TRUE(is_directory(kiv + "1/1/"));
    // One directly in .kiv and one two folders down, so clearing the top level alone is not
    // enough.
    const std::string removed[] = {kiv + "workspace.cfg.tmp." + dead + ".3", kiv + "1/1/asset.db.tmp." + dead + ".0"};
    // Each is spared for a different reason: the first carries the id of this running test, the
    // second a dead id but lies in the log folder.
    const std::string kept[] = {kiv + "1/cl.db.tmp." + living + ".4", kiv + "logs/log.txt.tmp." + dead + ".1"};
    for (const std::string &path : removed) ASSERT_TRUE(write_entire_file(path, "half a save"));
    for (const std::string &path : kept) ASSERT_TRUE(write_entire_file(path, "half a save"));

    Kiv_Run r = run_kiv(options(), {"changes"});
    EXPECT_EQ(r.result.exit_code, 0) << r.out;
    for (const std::string &path : removed) EXPECT_FALSE(file_exists(path)) << path;
    for (const std::string &path : kept) EXPECT_TRUE(file_exists(path)) << path;
    // The number must match the entries of removed; a spared file counted by mistake would make it
    // 3.
    EXPECT_NE(file_text(kiv + "logs/log.txt").find("Removed 2 leftover(s) of earlier saves from " + kiv),
              std::string::npos);
}
