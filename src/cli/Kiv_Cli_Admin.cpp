// The administration commands: users, branches, tags and build flags. The
// options are checked in order before the client opens; the queued request
// resolves the names once the client's copies are up to date, and a refusal
// there fails the run.
#include "cli/Kiv_Cli.h"
#include "cli/Kiv_Cli_Login.h"
#include "client/Kiv_Client.h"
#include "repo/Kiv_Build_Flags.h"
#include "repo/Kiv_Ids.h"
#include "users/Kiv_User_Db.h"
#include "util/Kiv_File_System.h"

// Turns the words of each administration command into one request on the workspace's client. A
// handler reads its options as views into the params, refuses the first bad one together with its
// own usage text, then hands its options table to kiv_cli_check_command. Only after that does
// open_client run, so a refused command never opens a client. A result of NONE means the request
// was queued, not that it was carried out. The handlers share no changing state: the usage texts
// and tables are constant, and everything else lives in the params and the result.
static const char USER_ADD_USAGE[] =
    "  %1 user-add -email <email> -username <username (optional)> -role <normal/manager/admin/inactive (default "
    "normal)>\n"
    "\n"
    "Role permissions:\n"
    "  - normal:   use version control;\n"
    "  - manager:  use version control, manage normal/manager users;\n"
    "  - admin:    use version control, manage all users, manage projects;\n"
    "  - inactive: cannot use version control anymore;\n";
// The role words here and in USER_ADD_USAGE are the ones role_from_word knows; a new role needs
// both texts and that table changed.
static const char USER_EDIT_USAGE[] =
    "  %1 user-edit -user <username/email> -new_email <email (optional)> -new_username <username (optional)> "
    "-new_role <normal/manager/admin/inactive (optional)>\n"
    "\n"
    "Role permissions:\n"
    "  - normal:   use version control;\n"
    "  - manager:  use version control, manage normal/manager users;\n"
    "  - admin:    use version control, manage all users, manage projects;\n"
    "  - inactive: cannot use version control;\n";
static const char USER_RESET_PASSWORD_USAGE[] =
    "  %1 user-reset-password -user <user id / username / email> <more users (optional)>\n"
    "\n"
    "Each user named, after -user or as a word of its own, has the password reset and chooses a new one at the next "
    "login.\n";
static const char BRANCH_ADD_USAGE[] =
    "  %1 branch-add -project <project name/id> -name <branch name> -cl <root changelist id> -auto_switch <bool "
    "(default false)>";
static const char TAG_ADD_USAGE[] =
    "  %1 tag-add -name <tag name> -cl <changelist id> -project <project name/id (optional)> -allow_move <bool "
    "(default false)>\n";
static const char TAG_REMOVE_USAGE[] = "  %1 tag-remove -name <tag name> -project <name/id (optional)>\n";
static const char SET_BUILD_FLAG_USAGE[] =
    "\t%1 set-build-flag -project <project name/id (optional)> -cl <changelist id / tag name> -flag <flag name> "
    "-state <flag state (none, running, ok, fail)> -data <string (optional)>\n";
static const char GET_BUILD_FLAG_USAGE[] = "\t%1 get-build-flag -cl <changelist id / tag name> -flag <flag name>\n";

using Kind = Kiv_Cli_Option_Kind;
// An option that a handler reads must also stand in its table, as the table is what
// kiv_cli_check_command holds the params against. An entry without a kind keeps the default of
// Kiv_Cli_Option.
static const Kiv_Cli_Option USER_ADD_OPTIONS[] = {{"-email"}, {"-username"}, {"-role"}};
static const Kiv_Cli_Option USER_EDIT_OPTIONS[] = {{"-user"}, {"-new_email"}, {"-new_username"}, {"-new_role"}};
static const Kiv_Cli_Option USER_RESET_PASSWORD_OPTIONS[] = {{"-user"}};
// Kind::BOOL marks the option that the handler reads with kiv_cli_get_bool_param; the two have to
// stay in step. The same goes for -allow_move below.
static const Kiv_Cli_Option BRANCH_ADD_OPTIONS[] = {{"-project"}, {"-name"}, {"-cl"}, {"-auto_switch", Kind::BOOL}};
static const Kiv_Cli_Option TAG_ADD_OPTIONS[] = {{"-name"}, {"-cl"}, {"-project"}, {"-allow_move", Kind::BOOL}};
static const Kiv_Cli_Option TAG_REMOVE_OPTIONS[] = {{"-name"}, {"-project"}};
static const Kiv_Cli_Option SET_BUILD_FLAG_OPTIONS[] = {{"-project"}, {"-cl"}, {"-flag"}, {"-state"}, {"-data"}};
static const Kiv_Cli_Option GET_BUILD_FLAG_OPTIONS[] = {{"-cl"}, {"-flag"}};

// Also builds the success result, with NONE, so the usage text is in place if open_client then
// puts an error into it.
static Kiv_Cli_Result with_usage(Kiv_Cli_Error error, const char *usage) { return Kiv_Cli_Result{error, usage}; }

// The client that talks to the server; null after a failed connection,
// with the error set in the result.
static Kiv_Client *open_client(bool watch_files, Kiv_Cli_Result *result) {
    // watch_files is the one setting the handlers choose: false for the user, branch and tag
    // commands, true for the two build flag commands.
    Kiv_Cli_Client_Result opened = kiv_cli_create_client_from_workspace(watch_files, true, true);
    if (opened.error != Kiv_Cli_Error::NONE) {
        // Only the error is replaced; the usage the handler has already put in the result stays.
        result->error = opened.error;
        return nullptr;
    }
    return opened.client;
}

// The four role words, compared exactly.
static bool role_from_word(std::string_view word, Kiv_User_Role *role) {
    struct Word {
        std::string_view word;
        Kiv_User_Role role;
    };
    static const Word WORDS[] = {{"normal", Kiv_User_Role::NORMAL},
                                 {"manager", Kiv_User_Role::MANAGER},
                                 {"admin", Kiv_User_Role::ADMIN},
                                 {"inactive", Kiv_User_Role::INACTIVE}};
    for (const Word &w : WORDS) {
        if (w.word == word) {
            *role = w.role;
            return true;
        }
    }
    // An unknown word leaves *role as it was, so a caller has to look at the return value before
    // using the role.
    return false;
}

// The email has to be present and valid before the username, since the username may be cut from
// it. These refusals come before the table check: a command whose only fault is a misspelled
// -email is reported as NO_EMAIL.
Kiv_Cli_Result kiv_cli_handle_user_add(const Kiv_Cli_Params &params) {
    Kiv_Cli_Param email = kiv_cli_get_param(params, "-email", "");
    if (email.value.empty()) return with_usage(Kiv_Cli_Error::NO_EMAIL, USER_ADD_USAGE);
    if (!kiv_cli_is_valid_email(email.value)) return with_usage(Kiv_Cli_Error::INVALID_EMAIL, USER_ADD_USAGE);
    std::string_view username = kiv_cli_get_param(params, "-username", "").value;
    // Without a username, the part of the email before the first '@' serves: with the '@' at index
    // 3, characters 0 to 2 are kept. An empty -username counts as none given.
    if (username.empty()) username = email.value.substr(0, email.value.find('@'));
    Kiv_User_Data user;
    // No -role means "normal", which goes through the same lookup as a typed word. The word is not
    // lower-cased, so "Admin" is refused here.
    if (!role_from_word(kiv_cli_get_param(params, "-role", "normal").value, &user.role))
        return with_usage(Kiv_Cli_Error::INVALID_ROLE, USER_ADD_USAGE);
    user.email = std::string(email.value);
    user.username = std::string(username);

    if (Kiv_Cli_Result bad = kiv_cli_check_command(params, USER_ADD_OPTIONS, USER_ADD_USAGE);
        bad.error != Kiv_Cli_Error::NONE)
        return bad;
    Kiv_Cli_Result r = with_usage(Kiv_Cli_Error::NONE, USER_ADD_USAGE);
    // A failed open has already set r.error, so r is the right answer on both paths and the
    // request is simply skipped.
    if (Kiv_Client *c = open_client(false, &r)) kiv_client_queue_user_add(c, user);
    return r;
}

// Changes only what is named. The user to change travels apart from the new values, as -user may
// hold a username or an email and is not resolved here.
Kiv_Cli_Result kiv_cli_handle_user_edit(const Kiv_Cli_Params &params) {
    Kiv_Cli_Param who = kiv_cli_get_param(params, "-user", "");
    if (who.value.empty()) return with_usage(Kiv_Cli_Error::NO_EMAIL_NOR_USERNAME, USER_EDIT_USAGE);
    Kiv_Cli_Param email = kiv_cli_get_param(params, "-new_email", "");
    // Tested only when the option was given, because leaving the email out is allowed.
    if (email.found && !kiv_cli_is_valid_email(email.value))
        return with_usage(Kiv_Cli_Error::INVALID_EMAIL, USER_EDIT_USAGE);
    Kiv_User_Data user;
    // A placeholder for an edit without -new_role. The role.found passed to the queue call below
    // tells the client whether this role was asked for.
    user.role = Kiv_User_Role::NORMAL;
    Kiv_Cli_Param role = kiv_cli_get_param(params, "-new_role", "");
    // Lower-cased first, so "Admin" and "admin" both give ADMIN.
    if (role.found && !role_from_word(kiv_ascii_lower_talloc(role.value), &user.role))
        return with_usage(Kiv_Cli_Error::INVALID_ROLE, USER_EDIT_USAGE);
    // The email and the username have no found flag of their own in the request: one that was left
    // out arrives as an empty string.
    user.email = std::string(email.value);
    user.username = std::string(kiv_cli_get_param(params, "-new_username", "").value);

    if (Kiv_Cli_Result bad = kiv_cli_check_command(params, USER_EDIT_OPTIONS, USER_EDIT_USAGE);
        bad.error != Kiv_Cli_Error::NONE)
        return bad;
    Kiv_Cli_Result r = with_usage(Kiv_Cli_Error::NONE, USER_EDIT_USAGE);
    if (Kiv_Client *c = open_client(false, &r)) kiv_client_queue_user_edit(c, who.value, user, role.found);
    return r;
}

// The user after -user, as the usage shows, and each other word: one user
// each. The queued request reports what names nobody.
Kiv_Cli_Result kiv_cli_handle_user_reset_password(const Kiv_Cli_Params &params) {
    if (params.empty()) return with_usage(Kiv_Cli_Error::NO_ARGUMENTS, USER_RESET_PASSWORD_USAGE);
    // Runs before the words are gathered, unlike in the other handlers. The last argument is
    // takes_paths, needed because words that belong to no option are users here.
    if (Kiv_Cli_Result bad =
            kiv_cli_check_command(params, USER_RESET_PASSWORD_OPTIONS, USER_RESET_PASSWORD_USAGE, true);
        bad.error != Kiv_Cli_Error::NONE)
        return bad;
    Array<std::string_view> users;
    // Each pass adds one user or returns, so the list is never empty after the loop. For "-user
    // ann bob -user cy", index 0 takes ann from index 1, index 2 adds bob, and index 3 takes cy
    // from index 4. A name given twice is listed twice.
    for (size_t i = 0; i < params.size(); i++) {
        if (params[i] != "-user") {
            users.push_back(params[i]);
            continue;
        }
        // The size test has to come first: with -user as the last word, params[i + 1] would lie
        // past the end.
        if (i + 1 == params.size() || params[i + 1].empty())
            return with_usage(Kiv_Cli_Error::NO_EMAIL_NOR_USERNAME, USER_RESET_PASSWORD_USAGE);
        // The step past the value keeps the loop from adding the same user again as a word of its
        // own.
        users.push_back(params[++i]);
    }
    Kiv_Cli_Result r = with_usage(Kiv_Cli_Error::NONE, USER_RESET_PASSWORD_USAGE);
    if (Kiv_Client *c = open_client(false, &r))
        kiv_client_queue_user_reset_password(c, std::span<const std::string_view>(users.data(), users.size()));
    return r;
}

// The project goes on as text, name or id, while the root changelist must already be a number
// here.
Kiv_Cli_Result kiv_cli_handle_branch_add(const Kiv_Cli_Params &params) {
    if (params.empty()) return with_usage(Kiv_Cli_Error::NO_ARGUMENTS, BRANCH_ADD_USAGE);
    Kiv_Cli_Param project = kiv_cli_get_param(params, "-project", "");
    if (project.value.empty()) return with_usage(Kiv_Cli_Error::NO_PROJECT_ID_NOR_NAME, BRANCH_ADD_USAGE);
    Kiv_Cli_Param name = kiv_cli_get_param(params, "-name", "");
    if (name.value.empty()) return with_usage(Kiv_Cli_Error::NO_BRANCH_NAME, BRANCH_ADD_USAGE);
    Kiv_Cli_Param cl = kiv_cli_get_param(params, "-cl", "");
    if (cl.value.empty()) return with_usage(Kiv_Cli_Error::NO_CL_ID, BRANCH_ADD_USAGE);
    u32 root_cl_id = kiv_string_to_cl_id(cl.value);
    // Zero is how kiv_string_to_cl_id reports text that is no id, so zero can never be the root of
    // a branch.
    if (root_cl_id == 0) return with_usage(Kiv_Cli_Error::INVALID_CL_ID, BRANCH_ADD_USAGE);
    bool auto_switch = kiv_cli_get_bool_param(params, "-auto_switch", false).value;

    if (Kiv_Cli_Result bad = kiv_cli_check_command(params, BRANCH_ADD_OPTIONS, BRANCH_ADD_USAGE);
        bad.error != Kiv_Cli_Error::NONE)
        return bad;
    Kiv_Cli_Result r = with_usage(Kiv_Cli_Error::NONE, BRANCH_ADD_USAGE);
    if (Kiv_Client *c = open_client(false, &r))
        kiv_client_queue_branch_add(c, project.value, name.value, Kiv_Branch_State::ACTIVE, root_cl_id, auto_switch);
    return r;
}

Kiv_Cli_Result kiv_cli_handle_tag_add(const Kiv_Cli_Params &params) {
    if (params.empty()) return with_usage(Kiv_Cli_Error::NO_ARGUMENTS, TAG_ADD_USAGE);
    Kiv_Cli_Param name = kiv_cli_get_param(params, "-name", "");
    if (name.value.empty()) return with_usage(Kiv_Cli_Error::NO_TAG_NAME, TAG_ADD_USAGE);
    u32 cl_id = 0;
    // Reading and parsing are one call here, and its false result covers the refusal; cl_id is
    // used only after it returned true.
    if (!kiv_cli_get_cl_id_param(params, "-cl", 0, &cl_id))
        return with_usage(Kiv_Cli_Error::INVALID_CL_ID, TAG_ADD_USAGE);
    // The project is optional: left out, it reaches the request as an empty string. tag-remove
    // does the same.
    std::string_view project = kiv_cli_get_param(params, "-project", "").value;
    bool allow_move = kiv_cli_get_bool_param(params, "-allow_move", false).value;

    if (Kiv_Cli_Result bad = kiv_cli_check_command(params, TAG_ADD_OPTIONS, TAG_ADD_USAGE);
        bad.error != Kiv_Cli_Error::NONE)
        return bad;
    Kiv_Cli_Result r = with_usage(Kiv_Cli_Error::NONE, TAG_ADD_USAGE);
    if (Kiv_Client *c = open_client(false, &r)) kiv_client_queue_tag_add(c, project, cl_id, name.value, allow_move);
    return r;
}

Kiv_Cli_Result kiv_cli_handle_tag_remove(const Kiv_Cli_Params &params) {
    if (params.empty()) return with_usage(Kiv_Cli_Error::NO_ARGUMENTS, TAG_REMOVE_USAGE);
    Kiv_Cli_Param name = kiv_cli_get_param(params, "-name", "");
    if (name.value.empty()) return with_usage(Kiv_Cli_Error::NO_TAG_NAME, TAG_REMOVE_USAGE);
    std::string_view project = kiv_cli_get_param(params, "-project", "").value;

    if (Kiv_Cli_Result bad = kiv_cli_check_command(params, TAG_REMOVE_OPTIONS, TAG_REMOVE_USAGE);
        bad.error != Kiv_Cli_Error::NONE)
        return bad;
    Kiv_Cli_Result r = with_usage(Kiv_Cli_Error::NONE, TAG_REMOVE_USAGE);
    if (Kiv_Client *c = open_client(false, &r)) kiv_client_queue_tag_remove(c, project, name.value);
    return r;
}

// Replaces from left to right and goes on behind each match, so inserted text is not searched
// again. from must not be empty, or done would never advance and the loop would not end.
static void replace_all(std::string *text, std::string_view from, std::string_view to) {
    std::string out;
    size_t done = 0;
    // With from two characters long and matches at 1 and 4 in a text of six, done goes 0, 3, 6;
    // the pieces copied are character 0 and character 3, each followed by to.
    for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, done)) {
        out.append(*text, done, at - done).append(to);
        done = at + from.size();
    }
    // done is still 0 only when nothing matched, and the text then stays untouched.
    if (done == 0) return;
    out.append(*text, done);
    *text = std::move(out);
}

Kiv_Cli_Result kiv_cli_handle_set_build_flag(const Kiv_Cli_Params &params) {
    if (params.empty()) return with_usage(Kiv_Cli_Error::NO_ARGUMENTS, SET_BUILD_FLAG_USAGE);
    std::string_view project = kiv_cli_get_param(params, "-project", "").value;
    Kiv_Cli_Param cl = kiv_cli_get_param(params, "-cl", "");
    Kiv_Cli_Param flag = kiv_cli_get_param(params, "-flag", "");
    Kiv_Cli_Param state_word = kiv_cli_get_param(params, "-state", "");
    // Without -data the flag's data on the server is left alone; an empty
    // value clears it.
    Kiv_Cli_Param data_param = kiv_cli_get_param(params, "-data", "");
    bool ignore_data = !data_param.found;
    std::string data(data_param.value);
    if (!data.empty()) {
        // A backslash followed by n or t, typed as two characters, becomes a real line break or
        // tab, so data of several lines fits into one argument.
        replace_all(&data, "\\n", "\n");
        replace_all(&data, "\\t", "\t");
        // Data of exactly two quote characters counts as empty, for a command line that hands the
        // quotes through. As -data was found, this clears the flag's data.
        if (data == "\"\"") data.clear();
    }
    if (cl.value.empty()) return with_usage(Kiv_Cli_Error::NO_CL_ID, SET_BUILD_FLAG_USAGE);
    if (flag.value.empty()) return with_usage(Kiv_Cli_Error::NO_BUILD_FLAG, SET_BUILD_FLAG_USAGE);
    if (state_word.value.empty()) return with_usage(Kiv_Cli_Error::NO_BUILD_FLAG_STATE, SET_BUILD_FLAG_USAGE);
    Kiv_Build_Flag_State state = Kiv_Build_Flag_State::NONE;
    // Lower-cased before the lookup, so "OK" is taken as "ok".
    if (!kiv_build_flag_state_from_name(kiv_ascii_lower_talloc(state_word.value), &state))
        return with_usage(Kiv_Cli_Error::INVALID_BUILD_FLAG_STATE, SET_BUILD_FLAG_USAGE);

    if (Kiv_Cli_Result bad = kiv_cli_check_command(params, SET_BUILD_FLAG_OPTIONS, SET_BUILD_FLAG_USAGE);
        bad.error != Kiv_Cli_Error::NONE)
        return bad;
    Kiv_Cli_Result r = with_usage(Kiv_Cli_Error::NONE, SET_BUILD_FLAG_USAGE);
    // cl.value stays text, since it may be a tag name as well as a changelist id.
    if (Kiv_Client *c = open_client(true, &r))
        kiv_client_queue_set_build_flag(c, project, cl.value, flag.value, state, data, ignore_data);
    return r;
}

// Takes no -project option; the changelist or tag and the flag name are all the request gets.
Kiv_Cli_Result kiv_cli_handle_get_build_flag(const Kiv_Cli_Params &params) {
    if (params.empty()) return with_usage(Kiv_Cli_Error::NO_ARGUMENTS, GET_BUILD_FLAG_USAGE);
    Kiv_Cli_Param cl = kiv_cli_get_param(params, "-cl", "");
    if (cl.value.empty()) return with_usage(Kiv_Cli_Error::NO_CL_ID, GET_BUILD_FLAG_USAGE);
    Kiv_Cli_Param flag = kiv_cli_get_param(params, "-flag", "");
    if (flag.value.empty()) return with_usage(Kiv_Cli_Error::NO_BUILD_FLAG, GET_BUILD_FLAG_USAGE);

    if (Kiv_Cli_Result bad = kiv_cli_check_command(params, GET_BUILD_FLAG_OPTIONS, GET_BUILD_FLAG_USAGE);
        bad.error != Kiv_Cli_Error::NONE)
        return bad;
    Kiv_Cli_Result r = with_usage(Kiv_Cli_Error::NONE, GET_BUILD_FLAG_USAGE);
    if (Kiv_Client *c = open_client(true, &r)) kiv_client_queue_get_build_flag(c, cl.value, flag.value);
    return r;
}
