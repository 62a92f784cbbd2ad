// The listing commands: users, projects, branches, tags and committed
// changelists, and the print of one changelist, user or asset. The options
// are checked before the client opens; the lists are printed by the queued
// requests once the client has what they need.
#include "cli/Kiv_Cli.h"
#include "cli/Kiv_Cli_Login.h"
#include "client/Kiv_Client.h"

static const char USER_LIST_USAGE[] = "  %1 user-list";
static const char PROJECT_LIST_USAGE[] = "  %1 project-list";
static const char BRANCH_LIST_USAGE[] = "  %1 branch-list -project <project name/id>";
static const char TAG_LIST_USAGE[] = "  %1 tag-list -project <project name/id (optional)> -cl <id (optional)>\n";
static const char CL_LIST_USAGE[] =
    "  %1 cl-list -project <name/id> -from_cl <id (default 1)> -limit <number (default 0, no limit)> -git_format "
    "<bool (default false)> -output <file>\n"
    "\n"
    "Each changelist is one line. In its comment a backslash is written as \\\\, a line break as \\n (\\r, \\t), "
    "another control character or a byte that is not UTF-8 as \\x and two hexadecimal digits, and a control or "
    "line separator character above ASCII as \\u and four.";
static const char PRINT_USAGE[] =
    "  %1 print -cl <changelist id / tag name> -utc <bool (default false)> -offline <bool (default false)>\n"
    "  %1 print -user <user id / username / email> -offline <bool (default false)>\n"
    "  %1 print -asset <asset id / path> -offline <bool (default false)>\n";

using Kind = Kiv_Cli_Option_Kind;
static const Kiv_Cli_Option BRANCH_LIST_OPTIONS[] = {{"-project"}};
static const Kiv_Cli_Option TAG_LIST_OPTIONS[] = {{"-project"}, {"-cl"}};
// -from_cl has no INT kind because the handler puts it through kiv_cli_get_cl_id_param, which has
// its own error code.
static const Kiv_Cli_Option CL_LIST_OPTIONS[] = {
    {"-project"}, {"-from_cl"}, {"-limit", Kind::INT}, {"-git_format", Kind::BOOL}, {"-output"}};
static const Kiv_Cli_Option PRINT_OPTIONS[] = {
    {"-cl"}, {"-utc", Kind::BOOL}, {"-user"}, {"-asset"}, {"-offline", Kind::BOOL}};

static Kiv_Cli_Result with_usage(Kiv_Cli_Error error, const char *usage) { return Kiv_Cli_Result{error, usage}; }

// The list comes with the admin log sync, once the client's copy is up to date.
static Kiv_Cli_Result queue_list(Kiv_Client_Print_Mask mask, std::string_view project, u32 cl_id, const char *usage) {
    // Shared by the four list commands that print from the admin log. The mask picks the list; an
    // empty project and a cl_id of 0 stand for "not given", which is what user-list and
    // project-list pass and what tag-list passes when its options are left out.
    Kiv_Cli_Client_Result opened = kiv_cli_create_client_from_workspace(false, true, false);
    if (opened.error != Kiv_Cli_Error::NONE) return with_usage(opened.error, usage);
    kiv_client_queue_admin_log_sync(opened.client, false, (u64)mask, project, cl_id);
    // The usage text goes along even on success; the error code alone tells whether the command
    // failed.
    return with_usage(Kiv_Cli_Error::NONE, usage);
}

Kiv_Cli_Result kiv_cli_handle_user_list(const Kiv_Cli_Params &params) {
    if (Kiv_Cli_Result bad = kiv_cli_check_command(params, {}, USER_LIST_USAGE); bad.error != Kiv_Cli_Error::NONE)
        return bad;
    return queue_list(Kiv_Client_Print_Mask::USERS, "", 0, USER_LIST_USAGE);
}

Kiv_Cli_Result kiv_cli_handle_project_list(const Kiv_Cli_Params &params) {
    if (Kiv_Cli_Result bad = kiv_cli_check_command(params, {}, PROJECT_LIST_USAGE); bad.error != Kiv_Cli_Error::NONE)
        return bad;
    return queue_list(Kiv_Client_Print_Mask::PROJECTS, "", 0, PROJECT_LIST_USAGE);
}

Kiv_Cli_Result kiv_cli_handle_branch_list(const Kiv_Cli_Params &params) {
    Kiv_Cli_Param project = kiv_cli_get_param(params, "-project", "");
    // The default is "", so leaving out -project and giving it an empty value end in the same
    // error. In tag-list the project is optional and no such test is made.
    if (project.value.empty()) return with_usage(Kiv_Cli_Error::NO_PROJECT_ID_NOR_NAME, BRANCH_LIST_USAGE);
    if (Kiv_Cli_Result bad = kiv_cli_check_command(params, BRANCH_LIST_OPTIONS, BRANCH_LIST_USAGE);
        bad.error != Kiv_Cli_Error::NONE)
        return bad;
    return queue_list(Kiv_Client_Print_Mask::BRANCHES, project.value, 0, BRANCH_LIST_USAGE);
}

Kiv_Cli_Result kiv_cli_handle_tag_list(const Kiv_Cli_Params &params) {
    u32 cl_id = 0;
    // Without -cl the id takes the default 0 and the call succeeds; only a value that cannot be
    // read as a changelist id ends here.
    if (!kiv_cli_get_cl_id_param(params, "-cl", 0, &cl_id))
        return with_usage(Kiv_Cli_Error::INVALID_CL_ID, TAG_LIST_USAGE);
    Kiv_Cli_Param project = kiv_cli_get_param(params, "-project", "");
    if (Kiv_Cli_Result bad = kiv_cli_check_command(params, TAG_LIST_OPTIONS, TAG_LIST_USAGE);
        bad.error != Kiv_Cli_Error::NONE)
        return bad;
    return queue_list(Kiv_Client_Print_Mask::TAGS, project.value, cl_id, TAG_LIST_USAGE);
}

Kiv_Cli_Result kiv_cli_handle_cl_list(const Kiv_Cli_Params &params) {
    if (params.empty()) return with_usage(Kiv_Cli_Error::NO_ARGUMENTS, CL_LIST_USAGE);
    Kiv_Cli_Param project = kiv_cli_get_param(params, "-project", "");
    if (project.value.empty()) return with_usage(Kiv_Cli_Error::NO_PROJECT_ID_NOR_NAME, CL_LIST_USAGE);
    // The defaults cover the whole history: "cl-list -project 3 -output log.txt" starts at
    // changelist 1 with limit 0, which the usage text gives as no limit.
    u32 from_cl_id = 0;
    if (!kiv_cli_get_cl_id_param(params, "-from_cl", 1, &from_cl_id))
        return with_usage(Kiv_Cli_Error::INVALID_CL_ID, CL_LIST_USAGE);
    Kiv_Cli_Int_Param limit = kiv_cli_get_int_param(params, "-limit", 0);
    if (!limit.valid) return with_usage(Kiv_Cli_Error::INVALID_NUMBER, CL_LIST_USAGE);
    // Only the value is taken here. Whether the word is a valid bool is left to
    // kiv_cli_check_command, which knows the option as BOOL and runs before the value is used.
    bool git_format = kiv_cli_get_bool_param(params, "-git_format", false).value;
    Kiv_Cli_Param output = kiv_cli_get_param(params, "-output", "");
    if (output.value.empty()) return with_usage(Kiv_Cli_Error::NO_OUTPUT_FILE, CL_LIST_USAGE);

    if (Kiv_Cli_Result bad = kiv_cli_check_command(params, CL_LIST_OPTIONS, CL_LIST_USAGE);
        bad.error != Kiv_Cli_Error::NONE)
        return bad;
    Kiv_Cli_Client_Result opened = kiv_cli_create_client_from_workspace(true, true, true);
    if (opened.error != Kiv_Cli_Error::NONE) return with_usage(opened.error, CL_LIST_USAGE);
    kiv_client_queue_cl_list(opened.client, project.value, from_cl_id, limit.value, git_format, output.value);
    return with_usage(Kiv_Cli_Error::NONE, CL_LIST_USAGE);
}

// Finds out what to print, checks the options, opens the client as that choice needs, and queues
// the matching request.
Kiv_Cli_Result kiv_cli_handle_print(const Kiv_Cli_Params &params) {
    if (params.empty()) return with_usage(Kiv_Cli_Error::NO_ARGUMENTS, PRINT_USAGE);
    bool offline = kiv_cli_get_bool_param(params, "-offline", false).value;
    // Needs no initial value, since each branch below either sets it or returns.
    enum class What : u8 { CL, USER, ASSET } what;
    std::string_view text;
    bool utc = false;
    // The first option found wins, in the order -cl, -user, -asset, whatever order they were typed
    // in: "-user 5 -cl 12" selects changelist 12. -utc is read only for a changelist, as the other
    // two requests take no such flag.
    if (Kiv_Cli_Param cl = kiv_cli_get_param(params, "-cl", ""); cl.found) {
        if (cl.value.empty()) return with_usage(Kiv_Cli_Error::NO_CL_ID, PRINT_USAGE);
        utc = kiv_cli_get_bool_param(params, "-utc", false).value;
        what = What::CL;
        text = cl.value;
    } else if (Kiv_Cli_Param user = kiv_cli_get_param(params, "-user", ""); user.found) {
        what = What::USER;
        text = user.value;
    } else if (Kiv_Cli_Param asset = kiv_cli_get_param(params, "-asset", ""); asset.found) {
        what = What::ASSET;
        text = asset.value;
    } else {
        return with_usage(Kiv_Cli_Error::NO_ARGUMENTS, PRINT_USAGE);
    }

    if (Kiv_Cli_Result bad = kiv_cli_check_command(params, PRINT_OPTIONS, PRINT_USAGE);
        bad.error != Kiv_Cli_Error::NONE)
        return bad;
    // The first flag is true only for a changelist printed online, the other two whenever -offline
    // is not set. So "-cl 12" gives true, true, true, "-user 5" gives false, true, true, and
    // either with "-offline true" gives three times false.
    Kiv_Cli_Client_Result opened =
        kiv_cli_create_client_from_workspace(what == What::CL && !offline, !offline, !offline);
    if (opened.error != Kiv_Cli_Error::NONE) return with_usage(opened.error, PRINT_USAGE);
    // The offline flag is passed on as well, so the queued request knows which way the client was
    // opened.
    switch (what) {
        case What::CL: kiv_client_queue_print_cl(opened.client, text, utc, offline); break;
        case What::USER: kiv_client_queue_print_user(opened.client, text, offline); break;
        case What::ASSET: kiv_client_queue_print_asset(opened.client, text, offline); break;
    }
    return with_usage(Kiv_Cli_Error::NONE, PRINT_USAGE);
}
