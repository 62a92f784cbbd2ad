#pragma once
// The command line's one client and its login prompt.
#include "cli/Kiv_Cli_Errors.h"

struct Kiv_Client;
struct Kiv_Cli_State;

// The working folder, canonical and ending in '/'.
std::string kiv_cli_workspace_folder();

struct Kiv_Cli_Client_Result {
    Kiv_Client *client = nullptr;
    Kiv_Cli_Error error = Kiv_Cli_Error::NONE;  // COULD_NOT_CONNECT when asked to connect and it failed at once
};
// Opens the client on the working folder and makes it the command line's; a
// folder that cannot be opened ends the process with exit code 1. A command
// that only reports what it finds (looks_once) reconciles the folder but
// reads no change after that: its watchers watch nothing.
Kiv_Cli_Client_Result kiv_cli_create_client_from_workspace(bool watch_files, bool connect, bool auto_sync,
                                                           bool looks_once = false);

struct Kiv_Cli_Password {
    std::string_view password;  // temporary storage
    Kiv_Cli_Error error = Kiv_Cli_Error::NONE;
    bool input_ended = false;  // the input ended before anything was typed
};
Kiv_Cli_Password kiv_cli_read_password_talloc();
// Logs in with the bot token, a saved token or a typed password.
Kiv_Cli_Error kiv_cli_login(Kiv_Cli_State *state);
