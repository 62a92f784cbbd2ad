// The command line's client on the workspace of the working folder, and its
// login: the bot token or a saved login when there is one, else a password
// read from the terminal without echo, or as one line from standard input
// when that is not a terminal (scripts and tests log in that way).
#include "cli/Kiv_Cli_Login.h"

#include "Base/Format.h"
#include "Platform/Platform_File.h"
#include "Platform/Platform_Terminal.h"
#include "app/Kiv_App.h"
#include "cli/Kiv_Cli.h"
#include "cli/Kiv_Cli_Errors.h"
#include "client/Kiv_Client.h"
#include "workspace/Kiv_Workspace.h"

static constexpr s64 PASSWORD_CAPACITY = 128;

std::string kiv_cli_workspace_folder() {
    std::string cwd = get_current_directory();
    std::string canonical = get_canonical_path(cwd);
    if (!canonical.empty()) cwd = canonical;
    if (cwd.empty() || cwd.back() != '/') cwd += '/';
    return cwd;
}

// Ends the run when the folder is no workspace and the command cannot make
// one: nothing is written, one line says where the workspace is.
static void end_unless_workspace(const std::string &folder) {
    if (app->cli->runs_without_workspace || kiv_is_workspace(folder)) return;
    std::string above = kiv_workspace_above(folder);
    if (above.empty())
        print("Error: %\n", kiv_cli_error_text(Kiv_Cli_Error::NO_WORKSPACE));
    else
        print("Error: % % lies inside the workspace %, run the command there.\n",
              kiv_cli_error_text(Kiv_Cli_Error::NO_WORKSPACE), folder, above);
    fflush(stdout);
    kiv_cli_leave(app);
    exit(1);
}

Kiv_Cli_Client_Result kiv_cli_create_client_from_workspace(bool watch_files, bool connect, bool auto_sync,
                                                           bool looks_once) {
    std::string folder = kiv_cli_workspace_folder();
    end_unless_workspace(folder);
    // The defaults: one command, run to its end with nobody to answer.
    Kiv_Client_Options options;
    options.looks_once = looks_once;
    Kiv_Client *c =
        kiv_client_create_from_workspace(folder, Kiv_Logger_Output::CONSOLE, connect, auto_sync, watch_files, options);
    if (!c) {
        fflush(stdout);
        fflush(stderr);
        kiv_cli_leave(app);
        exit(1);
    }
    context.logger = &Kiv_Client_Logger_Data::logger;
    context.logger_data = &c->logger_data;
    app->cli->client = c;
    // Without watchers nothing on disk is reconciled; the command works on
    // what the workspace last knew.
    if (watch_files) (void)kiv_client_start_watchers(c);  // logged
    Kiv_Cli_Client_Result r;
    r.client = c;
    if (connect) {
        app->cli->expects_connection = true;
        if (c->connection->state == Kiv_Connection_State::DISCONNECTED) r.error = Kiv_Cli_Error::COULD_NOT_CONNECT;
    }
    return r;
}

// Terminal: byte by byte, with echo and signals off. Otherwise one line.
static Kiv_Cli_Error read_password(std::string *out, bool *input_ended) {
    bool terminal = terminal_stdin_is_interactive();
    Terminal_No_Echo no_echo_while_reading;
    std::string password;
    password.reserve((size_t)PASSWORD_CAPACITY);
    Kiv_Cli_Error error = Kiv_Cli_Error::NONE;
    for (;;) {
        u8 ch = 0;
        s64 n = stdin_read_byte(&ch);
        if (n <= 0) {
            // An input that ends with a line that has no line feed still counts.
            if (!terminal && n == 0 && !password.empty()) {
                error = (s64)password.size() < KIV_MIN_PASSWORD_LENGTH ? Kiv_Cli_Error::PASSWORD_TOO_SHORT
                                                                       : Kiv_Cli_Error::NONE;
                break;
            }
            *input_ended = n == 0 && password.empty();
            error = Kiv_Cli_Error::USER_ABORTED;
            break;
        }
        if (ch == 3) {
            error = Kiv_Cli_Error::USER_ABORTED;
            break;
        }
        if (ch == 8 || ch == 127) {
            if (!password.empty()) password.pop_back();
            continue;
        }
        if (ch == '\r' || ch == '\n') {
            error = (s64)password.size() < KIV_MIN_PASSWORD_LENGTH ? Kiv_Cli_Error::PASSWORD_TOO_SHORT
                                                                   : Kiv_Cli_Error::NONE;
            break;
        }
        if ((s64)password.size() >= PASSWORD_CAPACITY) {
            error = Kiv_Cli_Error::PASSWORD_TOO_LONG;
            break;
        }
        password.push_back((char)ch);
    }
    print("\n");
    *out = std::move(password);
    return error;
}

Kiv_Cli_Password kiv_cli_read_password_talloc() {
    std::string password;
    Kiv_Cli_Password r;
    r.error = read_password(&password, &r.input_ended);
    r.password = tprint("%", password);
    // The typed text lives on only in temporary storage.
    std::fill(password.begin(), password.end(), '\0');
    return r;
}

static bool saved_token_usable(Kiv_Client *c) {
    Kiv_Login *saved = kiv_app_find_login(app, c->host, c->port, c->email);
    if (!saved) return false;
    const Kiv_Auth_Hash &h = saved->token_hash;
    return h.a != 0 || h.b != 0 || h.c != 0 || h.d != 0;
}

Kiv_Cli_Error kiv_cli_login(Kiv_Cli_State *state) {
    Kiv_Client *c = state->client;
    Kiv_Cli_Error error = Kiv_Cli_Error::NONE;
    if (c->login_state == Kiv_Login_State::NONE) {
        if (c->email == "bot" || saved_token_usable(c)) {
            kiv_client_login(c, "");
            c->login_state = Kiv_Login_State::NONE;
            return error;
        }
        c->login_state = Kiv_Login_State::INPUT_PASSWORD;
    }
    print("Password (min % characters):", KIV_MIN_PASSWORD_LENGTH);
    fflush(stdout);
    Kiv_Cli_Password first = kiv_cli_read_password_talloc();
    error = first.error;
    if (error == Kiv_Cli_Error::NONE && c->login_state == Kiv_Login_State::INPUT_AND_CONFIRM_PASSWORD) {
        print("Confirm Password:");
        fflush(stdout);
        Kiv_Cli_Password second = kiv_cli_read_password_talloc();
        error = second.error;
        // One line where a first login wants two: say what is missing.
        if (second.input_ended) error = Kiv_Cli_Error::NO_PASSWORD_CONFIRMATION;
        if (error == Kiv_Cli_Error::NONE && second.password != first.password)
            error = Kiv_Cli_Error::PASSWORDS_DONT_MATCH;
    }
    if (error == Kiv_Cli_Error::NONE) kiv_client_login(c, first.password);
    c->login_state = Kiv_Login_State::NONE;
    return error;
}
