// get, get-latest and get-stable: the workspace's client queues one get of
// a changelist given as text; the main loop carries it out.
#include "cli/Kiv_Cli.h"
#include "cli/Kiv_Cli_Login.h"
#include "client/Kiv_Client_Get.h"

static const char GET_USAGE[] =
    "  %1 get -cl <changelist id / tag name>\n"
    "\n"
    "To get the latest changelist:\n"
    "  %1 get -cl latest\n"
    "\n"
    "To get the latest stable changelist:\n"
    "  %1 get -cl stable\n";

static const Kiv_Cli_Option GET_OPTIONS[] = {{"-cl"}};

// Carries out all three commands: get-latest and get-stable come here with parameters they build
// themselves.
Kiv_Cli_Result kiv_cli_handle_get(const Kiv_Cli_Params &params) {
    Kiv_Cli_Param cl = kiv_cli_get_param(params, "-cl", "");
    // A missing -cl and an empty one end the same way, and before the check for unknown options,
    // so the missing id is reported first.
    if (!cl.found || cl.value.empty()) return {Kiv_Cli_Error::NO_CL_ID, GET_USAGE};
    if (Kiv_Cli_Result bad = kiv_cli_check_command(params, GET_OPTIONS, GET_USAGE); bad.error != Kiv_Cli_Error::NONE)
        return bad;
    Kiv_Cli_Client_Result opened = kiv_cli_create_client_from_workspace(true, true, true);
    if (opened.error != Kiv_Cli_Error::NONE) return {opened.error, GET_USAGE};
    Kiv_Client *c = opened.client;
    Kiv_Workspace *ws = c->workspace;
    // The workspace's stored project and branch ids must lead to a branch the client knows, or
    // there is nothing to get from.
    if (!kiv_client_get_branch(c, ws->project_id, ws->branch_id).branch)
        return {Kiv_Cli_Error::NO_BRANCH_SET, GET_USAGE};
    // The value goes on as text; "latest", "stable", an id and a tag name are not told apart here.
    kiv_client_queue_get(c, ws->project_id, ws->branch_id, cl.value);
    return {Kiv_Cli_Error::NONE, GET_USAGE};
}

// Builds "-cl latest" and ignores its own parameters.
Kiv_Cli_Result kiv_cli_handle_get_latest(const Kiv_Cli_Params &) {
    Kiv_Cli_Params latest;
    latest.push_back("-cl");
    latest.push_back("latest");
    return kiv_cli_handle_get(latest);
}

Kiv_Cli_Result kiv_cli_handle_get_stable(const Kiv_Cli_Params &) {
    Kiv_Cli_Params stable;
    stable.push_back("-cl");
    stable.push_back("stable");
    return kiv_cli_handle_get(stable);
}
