// The lock commands (lock, unlock, lock-list) and revert. Options are taken
// out of the parameters before the client opens; what remains of lock and
// unlock are file paths. The queued requests do the work and report what
// they refuse.
#include "cli/Kiv_Cli.h"
#include "cli/Kiv_Cli_Login.h"
#include "client/Kiv_Client.h"
#include "util/Kiv_File_System.h"

static const char LOCK_USAGE[] =
    "\t%1 lock -give <user id / email / username (optional)> -force <bool (default false, optional)> <file paths>\n"
    "\n"
    "If nobody owns the lock, you'll get lock ownership. If somebody else has ownership you'll get added to the lock "
    "queue.\n"
    "To forcefully take / give from its current owner you'll need to use the -force true (requires Manager or Admin "
    "permission).\n";
static const char UNLOCK_USAGE[] =
    "\t%1 unlock -force <bool (default false)> <file paths>\n"
    "\n"
    "To remove locks from other users you'll need to pass -force true (requires Manager or Admin permission). If "
    "-force true is passed without any file paths, all locks will be removed.\n";
static const char LOCK_LIST_USAGE[] =
    "\t%1 lock-list -user <username / email (optional)>\n"
    "\n"
    "If no user is passed, locks of all users will be printed.\n";
static const char REVERT_USAGE[] =
    "  %1 revert -ws_cl <workspace changelist id> -keep_locks <bool (default false)>\n"
    "\n"
    "If you want to revert all the workspace changelists, you can use:\n"
    "  %1 revert -ws_cl all\n";

// These tables are read by the check alone; each handler fetches its values by name. A new option
// needs both an entry here and a read in its handler, or the check refuses it as unknown.
static const Kiv_Cli_Option LOCK_OPTIONS[] = {{"-give"}, {"-force", Kiv_Cli_Option_Kind::BOOL}};
static const Kiv_Cli_Option UNLOCK_OPTIONS[] = {{"-force", Kiv_Cli_Option_Kind::BOOL}};
static const Kiv_Cli_Option LOCK_LIST_OPTIONS[] = {{"-user"}};
static const Kiv_Cli_Option REVERT_OPTIONS[] = {{"-ws_cl"}, {"-keep_locks", Kiv_Cli_Option_Kind::BOOL}};

static Kiv_Cli_Result with_usage(Kiv_Cli_Error error, const char *usage) { return Kiv_Cli_Result{error, usage}; }

// Works on two lists: the options are cut out of a copy, which leaves the file paths there, while
// the check reads the untouched original. With "-give 7 -force true a.txt b.txt" the copy ends as
// a.txt and b.txt.
Kiv_Cli_Result kiv_cli_handle_lock(const Kiv_Cli_Params &params) {
    if (params.empty()) return with_usage(Kiv_Cli_Error::NO_FILE_PATHS, LOCK_USAGE);
    Kiv_Cli_Params paths = params;
    std::string_view give = kiv_cli_get_param_trim(&paths, "-give", "").value;
    bool force = kiv_cli_get_bool_param_trim(&paths, "-force", false).value;
    // Trimming removes one pair per name, so a second "-force false" would stay among the paths.
    // Checking the original refuses the repeat, and also "-force maybe", which the read above has
    // turned into false.
    if (Kiv_Cli_Result bad = kiv_cli_check_command(params, LOCK_OPTIONS, LOCK_USAGE, true);
        bad.error != Kiv_Cli_Error::NONE)
        return bad;
    Kiv_Cli_Client_Result opened = kiv_cli_create_client_from_workspace(true, true, true);
    if (opened.error != Kiv_Cli_Error::NONE) return with_usage(opened.error, LOCK_USAGE);
    // The type depends on -force alone: -give without it is still MANUAL, and -force true without
    // -give is FORCE_GIVE with an empty give.
    kiv_client_queue_request_lock(opened.client, paths, give,
                                  force ? Kiv_Lock_Request_Type::FORCE_GIVE : Kiv_Lock_Request_Type::MANUAL);
    // NONE says that the request was queued, not that a lock was obtained.
    return with_usage(Kiv_Cli_Error::NONE, LOCK_USAGE);
}

Kiv_Cli_Result kiv_cli_handle_unlock(const Kiv_Cli_Params &params) {
    // Stops only a call with no parameters at all. "-force true" passes and leaves an empty path
    // list, the form the usage text gives for removing all locks.
    if (params.empty()) return with_usage(Kiv_Cli_Error::NO_FILE_PATHS, UNLOCK_USAGE);
    Kiv_Cli_Params paths = params;
    // A trailing -force has no value and is not cut out: "unlock -force" gives force = false and
    // one path named "-force".
    bool force = kiv_cli_get_bool_param_trim(&paths, "-force", false).value;
    if (Kiv_Cli_Result bad = kiv_cli_check_command(params, UNLOCK_OPTIONS, UNLOCK_USAGE, true);
        bad.error != Kiv_Cli_Error::NONE)
        return bad;
    Kiv_Cli_Client_Result opened = kiv_cli_create_client_from_workspace(true, true, true);
    if (opened.error != Kiv_Cli_Error::NONE) return with_usage(opened.error, UNLOCK_USAGE);
    kiv_client_queue_request_unlock(opened.client, paths, force);
    return with_usage(Kiv_Cli_Error::NONE, UNLOCK_USAGE);
}

Kiv_Cli_Result kiv_cli_handle_lock_list(const Kiv_Cli_Params &params) {
    std::string_view user = kiv_cli_get_param(params, "-user", "").value;
    // No paths are taken here, so the stray word in "lock-list build" is refused instead of
    // listing the locks of all users.
    if (Kiv_Cli_Result bad = kiv_cli_check_command(params, LOCK_LIST_OPTIONS, LOCK_LIST_USAGE);
        bad.error != Kiv_Cli_Error::NONE)
        return bad;
    Kiv_Cli_Client_Result opened = kiv_cli_create_client_from_workspace(true, true, true);
    if (opened.error != Kiv_Cli_Error::NONE) return with_usage(opened.error, LOCK_LIST_USAGE);
    kiv_client_queue_lock_list(opened.client, user);
    return with_usage(Kiv_Cli_Error::NONE, LOCK_LIST_USAGE);
}

Kiv_Cli_Result kiv_cli_handle_revert(const Kiv_Cli_Params &params) {
    Kiv_Cli_Param ws_cl = kiv_cli_get_param(params, "-ws_cl", "");
    if (ws_cl.value.empty()) return with_usage(Kiv_Cli_Error::NO_WS_CHANGELIST_ID, REVERT_USAGE);
    // Only the word "all" reverts every workspace changelist: a negative
    // number must not do it by accident.
    s64 ws_cl_id = -1;
    // "12" goes on as 12 and "0" as 0. "-5" parses but is negative, "abc" does not parse, nor does
    // a number too large for s64; these end as INVALID_CHANGES_ID. "all" fails to parse too, but
    // matches the word and goes on as -1.
    if (!kiv_cli_parse_int(ws_cl.value, &ws_cl_id) || ws_cl_id < 0) {
        ws_cl_id = -1;
        if (!kiv_equals_nocase_ascii(ws_cl.value, "all"))
            return with_usage(Kiv_Cli_Error::INVALID_CHANGES_ID, REVERT_USAGE);
    }
    bool keep_locks = kiv_cli_get_bool_param(params, "-keep_locks", false).value;
    // An unreadable -keep_locks has just been read as false; this stops it before a revert is
    // queued.
    if (Kiv_Cli_Result bad = kiv_cli_check_command(params, REVERT_OPTIONS, REVERT_USAGE);
        bad.error != Kiv_Cli_Error::NONE)
        return bad;
    Kiv_Cli_Client_Result opened = kiv_cli_create_client_from_workspace(true, true, true);
    if (opened.error != Kiv_Cli_Error::NONE) return with_usage(opened.error, REVERT_USAGE);
    kiv_client_queue_revert(opened.client, ws_cl_id, keep_locks);
    return with_usage(Kiv_Cli_Error::NONE, REVERT_USAGE);
}
