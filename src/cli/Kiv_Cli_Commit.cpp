// The commit command: checks its options, then queues the commit of one
// workspace changelist on the workspace's client.
#include "cli/Kiv_Cli.h"
#include "cli/Kiv_Cli_Login.h"
#include "client/Kiv_Client.h"

// Commits one workspace changelist, named by its number, with an optional message and the choice
// to keep its locks.
static const char COMMIT_USAGE[] =
    "  %1 commit -ws_cl <workspace changelist id> -message <commit message (optional) -keep_locks <bool (default "
    "false)>\n"
    "\n"
    "To check current workpsace changelists use:\n"
    "  %1 changes\n"
    "\n"
    "If commit message is provided, it will override whatever message may already be in the workspace changelist.\n";

static const Kiv_Cli_Option COMMIT_OPTIONS[] = {{"-ws_cl"}, {"-message"}, {"-keep_locks", Kiv_Cli_Option_Kind::BOOL}};

Kiv_Cli_Result kiv_cli_handle_commit(const Kiv_Cli_Params &params) {
    if (params.empty()) return Kiv_Cli_Result{Kiv_Cli_Error::NO_ARGUMENTS, COMMIT_USAGE};
    Kiv_Cli_Param ws_cl = kiv_cli_get_param(params, "-ws_cl", "");
    Kiv_Cli_Param message = kiv_cli_get_param(params, "-message", "");
    bool keep_locks = kiv_cli_get_bool_param(params, "-keep_locks", false).value;
    // A missing -ws_cl and one that is no number get different errors, so found is tested before
    // the value is parsed.
    if (!ws_cl.found) return Kiv_Cli_Result{Kiv_Cli_Error::NO_WS_CHANGELIST_WITH_ID, COMMIT_USAGE};
    s64 ws_cl_id = 0;
    // Checks only that the text is an integer; whether a changelist has that id is not looked at
    // here.
    if (!kiv_cli_parse_int(ws_cl.value, &ws_cl_id))
        return Kiv_Cli_Result{Kiv_Cli_Error::INVALID_CHANGES_ID, COMMIT_USAGE};

    if (Kiv_Cli_Result bad = kiv_cli_check_command(params, COMMIT_OPTIONS, COMMIT_USAGE);
        bad.error != Kiv_Cli_Error::NONE)
        return bad;
    Kiv_Cli_Client_Result opened = kiv_cli_create_client_from_workspace(true, true, true);
    if (opened.error != Kiv_Cli_Error::NONE) return Kiv_Cli_Result{opened.error, COMMIT_USAGE};
    // The request takes the opposite of -keep_locks: left out, keep_locks is false and true is
    // passed. A missing message goes on as an empty string.
    kiv_client_queue_commit(opened.client, ws_cl_id, message.value, !keep_locks, 0, KIV_NO_TIME);
    return Kiv_Cli_Result{Kiv_Cli_Error::NONE, COMMIT_USAGE};
}
