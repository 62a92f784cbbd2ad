// init and init-bot: make the working folder a workspace (or change where an
// existing one connects, and as whom), save it and connect, so the first
// login happens in the same run.
#include "Base/Format.h"
#include "Platform/Platform_File.h"
#include "app/Kiv_App.h"
#include "cli/Kiv_Cli.h"
#include "cli/Kiv_Cli_Login.h"
#include "client/Kiv_Client.h"

static const char INIT_USAGE[] =
    "  %1 init -email <email> -host <host:port (port default 9000)>\n"
    "\n"
    "If you're using it on an already initialized workspace, you can just pass the email or host parameter to update "
    "them.\n"
    "\n"
    "Note: If you're connecting to a server that doesn't have any users, you'll be automatically added as an admin "
    "user.\n";

static const char INIT_BOT_USAGE[] =
    "  %1 init-bot -token <token> -host <host:port (port default 9000)>\n"
    "\n"
    "If you're using it on an already initialized workspace, you can just pass the token or host parameter to update "
    "them.\n"
    "\n"
    "A bot connection only works in a server that has already an Admin user, and if the bot is enabled.\n"
    "\n"
    "Note: The token is sensitive private data that allows anybody with it to connect to the server. Be mindful of "
    "whom you share it with.\n";

static constexpr std::string_view DEFAULT_PORT = "9000";

static const Kiv_Cli_Option INIT_OPTIONS[] = {{"-email"}, {"-host"}, {"-built_in_server", Kiv_Cli_Option_Kind::BOOL}};
static const Kiv_Cli_Option INIT_BOT_OPTIONS[] = {{"-token"}, {"-host"}};

static Kiv_Cli_Result with_usage(Kiv_Cli_Error error, const char *usage) { return Kiv_Cli_Result{error, usage}; }

// A folder that had no .kiv/ of its own gets it from this init.
static void note_made_workspace(const std::string &folder, bool existed) {
    if (!existed && !is_directory(folder + ".kiv/")) app->cli->made_workspace = folder;
}

// An init that fails takes back the workspace it made, so its line waits
// for the login to go through (kiv_cli_update).
static void log_settings_once_logged_in(Kiv_Client *c, bool existed) {
    app->cli->settings_line =
        existed ? std::string(tprint("Workspace already existed on %, setting its connection settings to %|%:%",
                                     c->workspace->path, c->email, c->host, c->port))
                : std::string(tprint("Workspace created on % with connection settings %|%:%", c->workspace->path,
                                     c->email, c->host, c->port));
}

Kiv_Cli_Result kiv_cli_handle_init(const Kiv_Cli_Params &params) {
    Kiv_Cli_Param email = kiv_cli_get_param(params, "-email", "");
    Kiv_Cli_Host_Param host = kiv_cli_get_host_param(params, "-host", "", DEFAULT_PORT);
    if (email.value.empty()) return with_usage(Kiv_Cli_Error::NO_EMAIL, INIT_USAGE);
    if (!kiv_cli_is_valid_email(email.value)) return with_usage(Kiv_Cli_Error::INVALID_EMAIL, INIT_USAGE);
    if (host.host.empty()) return with_usage(Kiv_Cli_Error::NO_HOST, INIT_USAGE);
    if (!kiv_cli_is_valid_port(host.port)) return with_usage(Kiv_Cli_Error::INVALID_PORT, INIT_USAGE);
    Kiv_Cli_Bool_Param built_in = kiv_cli_get_bool_param(params, "-built_in_server", false);

    if (Kiv_Cli_Result bad = kiv_cli_check_command(params, INIT_OPTIONS, INIT_USAGE); bad.error != Kiv_Cli_Error::NONE)
        return bad;
    std::string folder = kiv_cli_workspace_folder();
    bool existed = kiv_is_workspace(folder);
    note_made_workspace(folder, existed);
    if (!existed && built_in.value && !is_directory(folder + ".kiv_server/"))
        app->cli->made_server_folder = make_directory(folder + ".kiv_server/");  // a failure shows when it is used

    Kiv_Cli_Client_Result opened = kiv_cli_create_client_from_workspace(false, false, true);
    Kiv_Client *c = opened.client;
    c->email = std::string(email.value);
    c->host = std::string(host.host);
    c->port = std::string(host.port);
    if (!c->workspace) return with_usage(Kiv_Cli_Error::NO_WORKSPACE, INIT_USAGE);
    if (!kiv_client_save_workspace(c)) return with_usage(Kiv_Cli_Error::NO_WORKSPACE, INIT_USAGE);
    log_settings_once_logged_in(c, existed);
    app->cli->expects_connection = true;
    kiv_client_connect(c);
    return {};
}

static int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Four groups of four hexadecimal digits joined by '-'; zero is no token.
bool kiv_cli_parse_bot_token(std::string_view text, u64 *token) {
    if (text.size() != 19) return false;
    u64 value = 0;
    for (size_t i = 0; i < text.size(); i++) {
        if (i % 5 == 4) {
            if (text[i] != '-') return false;
            continue;
        }
        int d = hex_digit(text[i]);
        if (d < 0) return false;
        value = value * 16 + (u64)d;
    }
    *token = value;
    return value != 0;
}

Kiv_Cli_Result kiv_cli_handle_init_bot(const Kiv_Cli_Params &params) {
    Kiv_Cli_Param token_param = kiv_cli_get_param(params, "-token", "");
    // From the environment the token stays out of process lists and shell history.
    std::string from_environment = get_environment_variable("KIV_BOT_TOKEN");
    std::string_view token_text = token_param.found ? token_param.value : std::string_view(from_environment);
    Kiv_Cli_Param host_param = kiv_cli_get_param(params, "-host", "");
    Kiv_Cli_Host_Param host = kiv_cli_get_host_param(params, "-host", "", DEFAULT_PORT);
    u64 token = 0;
    if (!token_text.empty() && !kiv_cli_parse_bot_token(token_text, &token))
        return with_usage(Kiv_Cli_Error::INVALID_BOT_TOKEN, INIT_BOT_USAGE);

    if (Kiv_Cli_Result bad = kiv_cli_check_command(params, INIT_BOT_OPTIONS, INIT_BOT_USAGE);
        bad.error != Kiv_Cli_Error::NONE)
        return bad;
    std::string folder = kiv_cli_workspace_folder();
    bool existed = kiv_is_workspace(folder);
    // A new folder without a token stays untouched.
    if (!existed && token == 0) return with_usage(Kiv_Cli_Error::NO_BOT_TOKEN, INIT_BOT_USAGE);
    note_made_workspace(folder, existed);
    Kiv_Cli_Client_Result opened = kiv_cli_create_client_from_workspace(false, false, true);
    Kiv_Client *c = opened.client;
    if (c->email != "bot") c->email = "bot";
    if (token != 0) c->token = token ^ app->machine_id;
    if (!host.host.empty()) c->host = std::string(host.host);
    // A -host without a port means the default port; without -host the
    // workspace keeps where it connects (a token is rotated on its own).
    std::string_view port =
        host_param.found && host_param.value.find(':') != std::string_view::npos ? host.port : DEFAULT_PORT;
    if (!port.empty() && (host_param.found || c->port.empty())) c->port = std::string(port);
    if (c->token == 0) return with_usage(Kiv_Cli_Error::NO_BOT_TOKEN, INIT_BOT_USAGE);
    if (!c->workspace) return with_usage(Kiv_Cli_Error::NO_WORKSPACE, INIT_BOT_USAGE);
    if (!kiv_client_save_workspace(c)) return with_usage(Kiv_Cli_Error::NO_WORKSPACE, INIT_BOT_USAGE);
    log_settings_once_logged_in(c, existed);
    app->cli->expects_connection = true;
    kiv_client_connect(c);
    return {};
}
