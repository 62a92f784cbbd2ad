// The server command: checks and translates its options, then starts the
// server on the folder; the main loop then runs the server's tick.
#include "Platform/Platform_File.h"
#include "cli/Kiv_Cli.h"
#include "server/Kiv_Server.h"
#include "server/Kiv_Server_Stored_Files.h"
#include "util/Kiv_File_System.h"

static constexpr std::string_view SERVER_USAGE =
    "  %1 server -path <path> -port <port (default 9000)> -use_ipv6 <bool (default false)> -firewall_enabled <bool "
    "(default true)> -log_level <level (default info)> -allow_dv_upgrade <bool (default false)> -allow_non_empty_path "
    "<bool (default false)> -max_unauthenticated_per_address <count (default 16)>\n"
    "\n"
    "The valid log levels are debug, info, warning and error. Keep in mind that this only affects what is printed to "
    "console, the logs always use debug.\n"
    "\n"
    "We require the path to be explicitly passed if the server is being initialized in order to prevent errors by just "
    "running the server in an empty folder.\n"
    "If the path is not passed, it will only run the server if it is already initialized in the current directory.\n"
    "\n"
    "In order to prevent errors, you also have to explicitly pass these 2 flags:\n"
    "  -allow_dv_upgrade:     If you're running a version of Kiv that has a newer data version, which will upgrade "
    "it;\n"
    "  -allow_non_empty_path: In case you have some extra files where you're trying to create the server;\n"
    "\n"
    "\n"
    "Note: Data version upgrades are irreversable, so make sure you first backup your server.\n"
    "\n"
    "-first_password_seconds <seconds (default 86400)>: how long after a user is added or has its password reset the "
    "user may choose a first password; after that the password needs another reset.\n";

// A folder that cannot be listed counts as not empty, so the caller refuses it rather than
// starting a server among files it could not see.
static bool folder_is_empty(const std::string &folder) {
    Array<Directory_Entry> entries;
    return list_directory(folder, &entries) && entries.empty();
}

// Keeps "not given" apart from an explicit false, so that kiv_server_init can tell them apart. The
// default passed to the reader is dropped here: an absent -firewall_enabled arrives as nullopt,
// not as true.
static std::optional<bool> given(const Kiv_Cli_Bool_Param &p) {
    if (!p.found) return std::nullopt;
    return p.value;
}

using Kind = Kiv_Cli_Option_Kind;
// -firewall_enabled is listed as TEXT because the handler judges its value itself, before the
// general check runs.
static const Kiv_Cli_Option SERVER_OPTIONS[] = {{"-path"},
                                                {"-port"},
                                                {"-use_ipv6", Kind::BOOL},
                                                {"-firewall_enabled"},
                                                {"-log_level"},
                                                {"-built_in", Kind::BOOL},
                                                {"-allow_dv_upgrade", Kind::BOOL},
                                                {"-allow_non_empty_path", Kind::BOOL},
                                                {"-max_unauthenticated_per_address", Kind::INT},
                                                {"-first_password_seconds", Kind::INT}};

// Reads all options first, then tests them one by one, and starts the server only when each test
// has passed. The first failure decides the error, so a bad port is reported before an unknown
// option.
Kiv_Cli_Result kiv_cli_handle_server(const Kiv_Cli_Params &params) {
    Kiv_Cli_Result result;
    result.usage = std::string(SERVER_USAGE);
    Kiv_Cli_Param path = kiv_cli_get_param(params, "-path", "");
    Kiv_Cli_Param port = kiv_cli_get_param(params, "-port", "");
    Kiv_Cli_Bool_Param use_ipv6 = kiv_cli_get_bool_param(params, "-use_ipv6", false);
    Kiv_Cli_Bool_Param firewall_enabled = kiv_cli_get_bool_param(params, "-firewall_enabled", true);
    Kiv_Cli_Param log_level = kiv_cli_get_param(params, "-log_level", "");
    Kiv_Cli_Bool_Param allow_dv_upgrade = kiv_cli_get_bool_param(params, "-allow_dv_upgrade", false);
    Kiv_Cli_Bool_Param allow_non_empty_path = kiv_cli_get_bool_param(params, "-allow_non_empty_path", false);
    Kiv_Cli_Int_Param unauthenticated_per_address = kiv_cli_get_int_param(
        params, "-max_unauthenticated_per_address", KIV_SERVER_DEFAULT_UNAUTHENTICATED_PER_ADDRESS);
    Kiv_Cli_Int_Param first_password_seconds =
        kiv_cli_get_int_param(params, "-first_password_seconds", (s64)KIV_FIRST_PASSWORD_WINDOW_SECONDS);
    // -built_in hides the console window elsewhere; a Linux server has none to
    // hide. It also keeps the server off every address but loopback.
    Kiv_Cli_Bool_Param built_in = kiv_cli_get_bool_param(params, "-built_in", false);

    std::string folder;
    if (path.found) {
        folder = std::string(path.value);
        if (!is_directory(folder)) {
            result.error = Kiv_Cli_Error::ROOT_PATH_NOT_DIRECTORY;
            return result;
        }
    } else {
        // Without -path only a folder that already holds a server is accepted, so a start in the
        // wrong directory creates nothing.
        folder = get_current_directory() + "/";
        if (!kiv_is_server(folder)) {
            result.error = Kiv_Cli_Error::NO_ROOT_PATH;
            return result;
        }
    }
    // Goes by found, not by the text: an empty -port value is refused as invalid, whereas an empty
    // BOOL or INT value counts as absent.
    if (port.found && !kiv_cli_is_valid_port(port.value)) {
        result.error = Kiv_Cli_Error::INVALID_PORT;
        return result;
    }
    // Gives a passed path the trailing slash that the current directory got above: "/srv/kiv"
    // becomes "/srv/kiv/".
    if (folder.back() != '/' && folder.back() != '\\') folder += "/";
    // A server's data without its kiv_server.cfg is no folder to start anew:
    // the start names the file it lost.
    if (!kiv_is_server(folder) && !allow_non_empty_path.value && !folder_is_empty(folder) &&
        !kiv_server_folder_holds_data(folder)) {
        // Reached when the folder is no server, has other content, holds no server data and
        // -allow_non_empty_path was not given. An existing server's folder passes at the first
        // test, however full it is.
        result.error = Kiv_Cli_Error::ROOT_PATH_NOT_EMPTY;
        return result;
    }
    // Stays empty when -log_level is absent, which leaves the choice to kiv_server_init.
    std::optional<Kiv_Log_Level> level;
    if (log_level.found) {
        // Lowered first, so "INFO" and "info" are the same level. An empty value matches no word
        // and is refused.
        std::string_view word = kiv_ascii_lower_talloc(log_level.value);
        if (word == "debug")
            level = Kiv_Log_Level::DEBUG;
        else if (word == "info")
            level = Kiv_Log_Level::INFO;
        else if (word == "warning")
            level = Kiv_Log_Level::WARN;
        else if (word == "error")
            level = Kiv_Log_Level::ERROR;
        else {
            result.error = Kiv_Cli_Error::INVALID_LOG_LEVEL;
            return result;
        }
    }
    // A typo must not switch the firewall off, and the folder's settings keep it.
    if (firewall_enabled.found && !firewall_enabled.valid) {
        result.error = Kiv_Cli_Error::INVALID_BOOL;
        return result;
    }
    // The getters above ignore names they were not asked for; a misspelled or repeated option
    // comes to light only here, still before the server starts.
    if (Kiv_Cli_Result bad = kiv_cli_check_command(params, SERVER_OPTIONS, SERVER_USAGE);
        bad.error != Kiv_Cli_Error::NONE)
        return bad;
    // Mainly a range test, since text that is no number has failed the check above. The limit per
    // address must be at least 1, while 0 seconds is accepted. Absent options carry their defaults
    // and valid = true.
    if (!unauthenticated_per_address.valid || unauthenticated_per_address.value < 1 || !first_password_seconds.valid ||
        first_password_seconds.value < 0) {
        result.error = Kiv_Cli_Error::INVALID_NUMBER;
        return result;
    }
    // An empty port text stands for "not given", as nullopt does for the optional arguments.
    bool started =
        kiv_server_init(port.found ? port.value : std::string_view(), folder, given(use_ipv6), given(firewall_enabled),
                        level, allow_dv_upgrade.value, Kiv_Logger_Output::CONSOLE, built_in.value);
    // A failed start also goes through kiv_server_deinit, which therefore has to cope with a
    // server that was only partly set up.
    if (!started) {
        kiv_server_deinit();
        result.error = Kiv_Cli_Error::SERVER_INIT_FAILED;
        return result;
    }
    // These two limits are not arguments of kiv_server_init. They are set once the start has
    // succeeded and before control returns to the main loop, so the first tick already sees them.
    app->server->max_unauthenticated_per_address = unauthenticated_per_address.value;
    app->server->first_password_window_seconds = (f64)first_password_seconds.value;
    return result;
}
