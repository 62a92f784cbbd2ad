// The workspace commands that move the workspace or report on it: the switch
// to another branch and the listing of the workspace changelists. Options
// are checked before the client opens; the client watches the folder so that
// the listing follows a reconcile of what is on disk.
#include "cli/Kiv_Cli.h"
#include "cli/Kiv_Cli_Login.h"
#include "client/Kiv_Client.h"

static const char SWITCH_BRANCH_USAGE[] = "  %1 switch-branch -project <project name/id> -branch <branch name/id>";
static const char CHANGES_USAGE[] =
    "  %1 changes -ws_cl <workspace changelist id (optional)> -limit <number (optional, default -1)>";

static const Kiv_Cli_Option SWITCH_BRANCH_OPTIONS[] = {{"-project"}, {"-branch"}};
static const Kiv_Cli_Option CHANGES_OPTIONS[] = {{"-ws_cl"}, {"-limit", Kiv_Cli_Option_Kind::INT}};

Kiv_Cli_Result kiv_cli_handle_switch_branch(const Kiv_Cli_Params &params) {
    Kiv_Cli_Param project = kiv_cli_get_param(params, "-project", "");
    Kiv_Cli_Param branch = kiv_cli_get_param(params, "-branch", "");
    if (project.value.empty() && branch.value.empty()) return {Kiv_Cli_Error::NO_ARGUMENTS, SWITCH_BRANCH_USAGE};
    if (project.value.empty()) return {Kiv_Cli_Error::NO_PROJECT_ID, SWITCH_BRANCH_USAGE};
    if (branch.value.empty()) return {Kiv_Cli_Error::NO_BRANCH_ID, SWITCH_BRANCH_USAGE};

    if (Kiv_Cli_Result bad = kiv_cli_check_command(params, SWITCH_BRANCH_OPTIONS, SWITCH_BRANCH_USAGE);
        bad.error != Kiv_Cli_Error::NONE)
        return bad;
    Kiv_Cli_Client_Result opened = kiv_cli_create_client_from_workspace(true, true, true);
    if (opened.error != Kiv_Cli_Error::NONE) return {opened.error, SWITCH_BRANCH_USAGE};
    kiv_client_queue_switch_branch(opened.client, project.value, branch.value);
    return {Kiv_Cli_Error::NONE, SWITCH_BRANCH_USAGE};
}

Kiv_Cli_Result kiv_cli_handle_changes(const Kiv_Cli_Params &params) {
    Kiv_Cli_Int_Param ws_cl = kiv_cli_get_int_param(params, "-ws_cl", -1);
    if (ws_cl.found && !ws_cl.valid) return {Kiv_Cli_Error::INVALID_CHANGES_ID, CHANGES_USAGE};
    Kiv_Cli_Int_Param limit = kiv_cli_get_int_param(params, "-limit", -1);

    if (Kiv_Cli_Result bad = kiv_cli_check_command(params, CHANGES_OPTIONS, CHANGES_USAGE);
        bad.error != Kiv_Cli_Error::NONE)
        return bad;
    // The listing reads the folder once: nothing after it reads a change.
    Kiv_Cli_Client_Result opened = kiv_cli_create_client_from_workspace(true, true, true, true);
    if (opened.error != Kiv_Cli_Error::NONE) return {opened.error, CHANGES_USAGE};
    kiv_client_queue_changes(opened.client, ws_cl.value, limit.value);
    return {Kiv_Cli_Error::NONE, CHANGES_USAGE};
}
