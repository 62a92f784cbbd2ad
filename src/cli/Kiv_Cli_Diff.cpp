// The diff and conflict commands: diff of one workspace file between
// revisions or changelists, the offline conflict list, and resolving or
// resetting conflicts. The options are checked in order before the client
// opens; which conflicts to touch is decided here from the workspace's
// conflict database, before anything is queued.
#include "Utf8/Unicode_Case_Unique.h"
#include "cli/Kiv_Cli.h"
#include "cli/Kiv_Cli_Login.h"
#include "client/Kiv_Client.h"
#include "repo/Kiv_Asset_Path.h"
#include "util/Kiv_File_System.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Ws_File_Tree.h"

static const char DIFF_USAGE[] =
    "  %1 diff -file <file relative path> -rev <revision / delta revision (default -1, optional)> -rev <revision / "
    "delta revision (optional)>\n"
    "  %1 diff -file <file relative path> -cl <cl id / tag name (optional)> -cl <cl id / tag name (optional)>\n"
    "\n"
    "If no rev and no cl parameters are passed, it will diff with local with previous revision. -rev and -cl can be "
    "intertwined.\n"
    "If a specific revision number is passed, it will compare with that revision. To use delta you need prefix with + "
    "or - (e.g. +3), other_rev will be relative to rev.\n"
    "Delta revisions will be based on the previous argument (e.g. -cl 13 -rev +1 will use the revision from changelist "
    "13 and the one after that).\n";
static const char CONFLICT_LIST_USAGE[] =
    "\t%1 conflict-list <file paths (optional)>\n"
    "\n"
    "If file paths are passed they will be used to filter what is display, otherwise it will list all conflicts.\n";
static const char CONFLICT_RESOLVE_USAGE[] =
    "\t%1 conflict-resolve -keep <ours, theirs> -allow_resolved <bool (default false)> <file paths (optional)>\n"
    "\n"
    "If no file paths are passed it will apply it to all conflicts that need resolving (to apply to all you need to "
    "pass -allow_resolved true).\n";
static const char CONFLICT_RESET_USAGE[] =
    "\t%1 conflict-reset <file paths (optional)>\n"
    "\n"
    "If no file paths are passed it will reset all conflicts.\n";

// -allow_resolved's word is judged by the command, with its own message.
static const Kiv_Cli_Option CONFLICT_RESOLVE_OPTIONS[] = {{"-keep"}, {"-allow_resolved"}};

// Ends a command with an error code together with the usage text of that same command, so each
// handler below has to pass its own usage string.
static Kiv_Cli_Result with_usage(Kiv_Cli_Error error, const char *usage) { return Kiv_Cli_Result{error, usage}; }

// Takes -file out of a copy of the parameters, so what stays in rest must be pairs of -rev or -cl
// and a value, in the order they were typed. That order is kept in args, because a delta revision
// is counted from the argument before it.
Kiv_Cli_Result kiv_cli_handle_diff(const Kiv_Cli_Params &params) {
    if (params.empty()) return with_usage(Kiv_Cli_Error::NO_ARGUMENTS, DIFF_USAGE);
    Kiv_Cli_Params rest = params;
    Kiv_Cli_Param file = kiv_cli_get_param_trim(&rest, "-file", "");
    if (file.value.empty()) return with_usage(Kiv_Cli_Error::NO_FILE_PATHS, DIFF_USAGE);
    // These end the run after their ERROR line, without a usage text.
    if (file.value.ends_with('/') || file.value.ends_with('\\')) {
        log_error("Cannot diff directories");
        return {};
    }
    Array<Kiv_Diff_Cli_Arg> args;
    // Steps by two, a flag and then its value. For "-cl 13 -rev +1" the step i = 0 stores
    // CHANGELIST with "13" and i = 2 stores REVISION with "+1". With no pairs at all args stays
    // empty, the case the usage text describes as local against the previous revision.
    for (size_t i = 0; i < rest.size(); i += 2) {
        // Tested before the next pair is looked at, so anything after two good pairs is dropped
        // with a warning, even if it is malformed, and the diff still goes ahead with the first
        // two.
        if (args.size() == 2) {
            log_warn(
                "Received too many arguments, diff command can only receive up to 2 -rev or -cl arguments, "
                "ignoring the extra ones");
            break;
        }
        // An odd number of words leaves a flag at the end with nothing behind it; without this
        // test rest[i + 1] below would read past the end.
        if (i + 1 == rest.size()) {
            log_error("Found argument '%' without any value for it, aborting", rest[i]);
            return {};
        }
        Kiv_Diff_Cli_Arg arg;
        if (rest[i] == "-cl") {
            arg.type = Kiv_Diff_Cli_Arg_Type::CHANGELIST;
        } else if (rest[i] == "-rev") {
            arg.type = Kiv_Diff_Cli_Arg_Type::REVISION;
        } else {
            log_error("Found invalid argument %", rest[i]);
            return with_usage(Kiv_Cli_Error::NO_REV_OR_CL, DIFF_USAGE);
        }
        // Kept as text: a "+1", a tag name or a misspelt number all pass this point unparsed.
        arg.value = std::string(rest[i + 1]);
        args.push_back(std::move(arg));
    }
    // Opened only after the whole argument list has been accepted, so a mistyped command ends
    // before a client exists.
    Kiv_Cli_Client_Result opened = kiv_cli_create_client_from_workspace(true, true, true);
    if (opened.error != Kiv_Cli_Error::NONE) return with_usage(opened.error, DIFF_USAGE);
    kiv_client_queue_diff_cli(opened.client, file.value, args);
    return {};
}

Kiv_Cli_Result kiv_cli_handle_conflict_list(const Kiv_Cli_Params &params) {
    // The list needs no server: no connection is opened.
    if (Kiv_Cli_Result bad = kiv_cli_check_command(params, {}, CONFLICT_LIST_USAGE, true);
        bad.error != Kiv_Cli_Error::NONE)
        return bad;
    // The last two flags are false here, while resolve and reset pass true for all three.
    Kiv_Cli_Client_Result opened = kiv_cli_create_client_from_workspace(true, false, false);
    if (opened.error != Kiv_Cli_Error::NONE) return with_usage(opened.error, CONFLICT_LIST_USAGE);
    Kiv_Client *c = opened.client;
    if (!kiv_client_get_project(c)) return with_usage(Kiv_Cli_Error::NO_BRANCH_SET, CONFLICT_LIST_USAGE);
    Array<std::string> paths;
    // The filter paths are made relative to the workspace and then normalized before they are
    // queued. Without parameters the list stays empty, which by the usage text means that all
    // conflicts are shown.
    for (std::string_view p : params)
        paths.push_back(kiv_ws_path_norm_alloc(kiv_workspace_get_relative_path_from_path_talloc(c->workspace, p)));
    kiv_client_queue_conflict_list(c, paths);
    return {};
}

// The asset of a path given relative to the workspace, any letter case; 0 for none.
static u32 asset_of_path(const Kiv_Project *project, std::string_view path) {
    // The lookup uses the lower-cased path, so "Art/Hero.png" and "art/hero.PNG" lead to the same
    // id.
    return kiv_project_get_asset_id(project, utf8_to_lower_unique(path), true);
}

// Sorts conflicts into those to change and those to leave with a warning, then queues one request
// holding the target state and the chosen asset ids. Once -keep and -allow_resolved are taken out,
// rest holds only the file paths, and whether it is empty decides between all conflicts and the
// named ones.
Kiv_Cli_Result kiv_cli_handle_conflict_resolve(const Kiv_Cli_Params &params) {
    using S = Kiv_Conflict_State;
    if (params.empty()) return with_usage(Kiv_Cli_Error::NO_ARGUMENTS, CONFLICT_RESOLVE_USAGE);
    Kiv_Cli_Params rest = params;
    Kiv_Cli_Param keep = kiv_cli_get_param_trim(&rest, "-keep", "");
    if (keep.value.empty()) return with_usage(Kiv_Cli_Error::NO_KEEP, CONFLICT_RESOLVE_USAGE);
    bool allow_resolved = false;
    // A missing option keeps the default of false. If the option is there, its word must convert
    // to a bool, or the run ends before any conflict is looked at.
    if (Kiv_Cli_Param allow = kiv_cli_get_param_trim(&rest, "-allow_resolved", ""); allow.found) {
        Kiv_Bool_Text b = string_to_bool(allow.value);
        if (!b.valid) {
            log_error("-allow_resolved has invalid value, valid options are 'true' and 'false'");
            return {};
        }
        allow_resolved = b.value;
    }
    S target;
    if (kiv_equals_nocase_ascii(keep.value, "ours"))
        target = S::RESOLVED_OURS;
    else if (kiv_equals_nocase_ascii(keep.value, "theirs"))
        target = S::RESOLVED_THEIRS;
    else
        return with_usage(Kiv_Cli_Error::INVALID_KEEP, CONFLICT_RESOLVE_USAGE);

    // Checks the full params and not rest, since rest no longer has the two options listed in the
    // table. The final true is passed by the conflict commands, which take free file paths besides
    // options.
    if (Kiv_Cli_Result bad = kiv_cli_check_command(params, CONFLICT_RESOLVE_OPTIONS, CONFLICT_RESOLVE_USAGE, true);
        bad.error != Kiv_Cli_Error::NONE)
        return bad;
    Kiv_Cli_Client_Result opened = kiv_cli_create_client_from_workspace(true, true, true);
    if (opened.error != Kiv_Cli_Error::NONE) return with_usage(opened.error, CONFLICT_RESOLVE_USAGE);
    Kiv_Client *c = opened.client;
    Kiv_Project *project = kiv_client_get_project(c);
    if (!project) return with_usage(Kiv_Cli_Error::NO_BRANCH_SET, CONFLICT_RESOLVE_USAGE);

    Kiv_Conflict_Resolve resolve;
    resolve.state = target;
    if (rest.empty()) {
        // A conflict already in the target state is skipped even with -allow_resolved. With "-keep
        // ours", one that needs resolving is queued, one resolved as ours is skipped, and one
        // resolved as theirs is queued only if -allow_resolved is true.
        for (const auto &[asset_id, conflict] : c->workspace->conflict_db.conflicts) {
            std::string_view path = kiv_client_asset_path_norm(project, asset_id);
            if (conflict.state == target) {
                // An asset without a path has no name to put into the warning, so it is skipped
                // silently; the missing path does not stop it from being queued in the branch
                // below.
                if (!path.empty()) log_warn("% is already %, ignoring it", path, kiv_conflict_state_text(target));
            } else if (conflict.state == S::NEEDS_RESOLVING || allow_resolved) {
                resolve.asset_ids.push_back(asset_id);
            } else if (!path.empty()) {
                log_warn("% is %, ignoring it", path, kiv_conflict_state_text(conflict.state));
            }
        }
    } else {
        // Becomes true as soon as one path leads to a conflict, whatever state that conflict is
        // in. Naming only conflicts that are already resolved therefore gives warnings but no
        // failure, while naming none at all is noted as one.
        bool named_a_conflict = false;
        for (std::string_view path : rest) {
            u32 asset_id = asset_of_path(project, path);
            const Kiv_Conflict *conflict = asset_id ? kiv_client_get_conflict(&c->ws, asset_id) : nullptr;
            named_a_conflict = named_a_conflict || conflict;
            // The order of these tests matters. Id 0 also leaves conflict null, so it has to come
            // first to get its own message, and the null test has to come before conflict->state
            // is read.
            if (asset_id == 0) {
                log_warn("There is no file with relative path %, ignoring it", path);
            } else if (!conflict) {
                log_warn("% does not have any conflict, ignoring it", path);
            } else if (conflict->state == target) {
                log_warn("% is already %, ignoring it", path, kiv_conflict_state_text(target));
            } else if (conflict->state == S::NEEDS_RESOLVING || allow_resolved) {
                resolve.asset_ids.push_back(asset_id);
            } else {
                log_warn("% is already %, to change it you need to pass '-allow_resolved true' argument, ignoring it",
                         path, kiv_conflict_state_text(conflict->state));
            }
        }
        if (!named_a_conflict) kiv_client_queue_note_failure(c);  // a script must not take it for done
    }
    kiv_client_queue_resolve_conflicts(c, resolve);  // nothing for an empty list
    return {};
}

// Works like resolve with NEEDS_RESOLVING as the target, and sends its result through the same
// queued request. There are no options to take out, so params itself is the list of paths.
Kiv_Cli_Result kiv_cli_handle_conflict_reset(const Kiv_Cli_Params &params) {
    using S = Kiv_Conflict_State;
    if (Kiv_Cli_Result bad = kiv_cli_check_command(params, {}, CONFLICT_RESET_USAGE, true);
        bad.error != Kiv_Cli_Error::NONE)
        return bad;
    Kiv_Cli_Client_Result opened = kiv_cli_create_client_from_workspace(true, true, true);
    if (opened.error != Kiv_Cli_Error::NONE) return with_usage(opened.error, CONFLICT_RESET_USAGE);
    Kiv_Client *c = opened.client;
    Kiv_Project *project = kiv_client_get_project(c);
    if (!project) return with_usage(Kiv_Cli_Error::NO_BRANCH_SET, CONFLICT_RESET_USAGE);

    Kiv_Conflict_Resolve resolve;
    resolve.state = S::NEEDS_RESOLVING;
    if (params.empty()) {
        // Conflicts that still need resolving are passed over without a word here; only a path
        // named by the user gets a warning for that, in the branch below.
        for (const auto &[asset_id, conflict] : c->workspace->conflict_db.conflicts)
            if (conflict.state != S::NEEDS_RESOLVING) resolve.asset_ids.push_back(asset_id);
    } else {
        bool named_a_conflict = false;
        for (std::string_view path : params) {
            u32 asset_id = asset_of_path(project, path);
            const Kiv_Conflict *conflict = asset_id ? kiv_client_get_conflict(&c->ws, asset_id) : nullptr;
            named_a_conflict = named_a_conflict || conflict;
            // As in resolve, the id is tested before the pointer and the pointer before the state,
            // so that the message fits and null is not read through.
            if (asset_id == 0)
                log_warn("There is no file with relative path %, ignoring it", path);
            else if (!conflict)
                log_warn("% does not have any conflict, ignoring it", path);
            else if (conflict->state == S::NEEDS_RESOLVING)
                log_warn("% is already %, ignoring it", path, kiv_conflict_state_text(S::NEEDS_RESOLVING));
            else
                resolve.asset_ids.push_back(asset_id);
        }
        if (!named_a_conflict) kiv_client_queue_note_failure(c);  // a script must not take it for done
    }
    // The list can be empty at this point, for instance when all conflicts already need resolving.
    kiv_client_queue_resolve_conflicts(c, resolve);
    return {};
}
