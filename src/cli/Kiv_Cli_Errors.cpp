/*
 * Turns the command line's error codes into the text a user reads, and prints it. A code passes
 * through three steps: its fixed wording is looked up, a placeholder in that wording is filled in,
 * and the result is printed behind "Error: " with an optional detail. No state is kept between
 * calls. A new code whose wording contains a "%" needs a change in two places, the wording itself
 * and the switch that supplies the value, or the bare "%" reaches the user.
 */
#include "cli/Kiv_Cli_Errors.h"

#include "Base/Format.h"

// Returns a view of a string literal, which lives as long as the program, so callers need not copy
// or free it. Some texts are still templates with a "%" in them, so they are meant to be read
// through kiv_cli_error_text.
static std::string_view raw_text(Kiv_Cli_Error error) {
    using E = Kiv_Cli_Error;
    // Has no default case on purpose of coverage: a compiler that warns about unhandled
    // enumerators can then point at a code added without a text.
    switch (error) {
        case E::NONE: return "";
        // Filled with KIV_PROGRAM_NAME, the second line reads "kiv help". The text ends in its own
        // line break, so the one added by the print leaves an empty line after it.
        case E::NO_ARGUMENTS: return "No arguments passed. If you need more information, try running:\n  % help\n";
        case E::INVALID_COMMAND: return "Invalid command. For valid options run:\n  % help\n";
        case E::INVALID_PORT: return "Invalid port.";
        case E::INVALID_BOOL: return "Invalid bool argument. Valid options are: true, yes, 1, false, no, and 0.";
        case E::NO_OUTPUT_FILE: return "No output file was passed.";
        case E::INVALID_NUMBER: return "Invalid number.";
        case E::INVALID_LOG_LEVEL: return "Invalid log level.";
        case E::NO_ROOT_PATH: return "No repository root path.";
        case E::ROOT_PATH_NOT_DIRECTORY: return "Root path passed is not a directory.";
        case E::SERVER_INIT_FAILED: return "Server initialization failed.";
        case E::ROOT_PATH_NOT_EMPTY: return "Root path is not empty.";
        case E::COULD_NOT_CONNECT: return "Couldn't connect to server";
        case E::NO_EMAIL: return "No email.";
        case E::NO_HOST: return "No host";
        case E::USER_ABORTED: return "User aborted.";
        case E::PASSWORD_TOO_LONG: return "Password too long";
        // The "%" becomes KIV_MIN_PASSWORD_LENGTH, so the user reads "min 8 characters" and the
        // number follows the constant.
        case E::PASSWORD_TOO_SHORT: return "Password doesn't match requirements (min % characters).";
        case E::PASSWORDS_DONT_MATCH: return "Passwords don't match.";
        case E::INVALID_EMAIL: return "Invalid Email.";
        case E::NO_EMAIL_NOR_USERNAME: return "No email nor username passed.";
        case E::NO_BOT_TOKEN: return "No bot token passed.";
        case E::INVALID_BOT_TOKEN: return "Invalid bot token.";
        case E::NO_CLIENT: return "No client setup, are you sure you're not using a command that requires a Workspace?";
        case E::TODO: return "TODO!!!!";
        case E::NO_WORKSPACE: return "No workspace in current working folder.";
        case E::INVALID_CHANGES_ID: return "Invalid changes id, it needs to be a integer >= 1.";
        case E::NO_WS_CHANGELIST_ID: return "No workspace changelist id passed.";
        case E::NO_BRANCH_SET: return "No branch set for this workspace.";
        case E::INVALID_ROLE: return "Role is invalid. Valid options are normal, manager and admin.";
        case E::NO_PROJECT_ID: return "No project id.";
        case E::NO_PROJECT_NAME: return "No project name.";
        case E::NO_PROJECT_WITH_ID: return "No project with such id.";
        case E::NO_PROJECT_WITH_NAME: return "No project with such name.";
        case E::NO_PROJECT_ID_NOR_NAME: return "No project id nor name passed.";
        case E::INVALID_PROJECT:
            return "Invalid project id / name. Project ids are numbers > 0 and names cannot start with a digit.";
        case E::NO_BRANCH_ID: return "No branch id.";
        case E::NO_BRANCH_NAME: return "No branch name.";
        case E::NO_BRANCH_WITH_ID: return "No branch with such id.";
        case E::NO_BRANCH_WITH_NAME: return "No branch with such name.";
        case E::NO_CL_ID: return "No changelist id.";
        case E::NO_WS_CHANGELIST_WITH_ID: return "No workspace changelist with this id.";
        case E::INVALID_CL_ID: return "Invalid changelist id.";
        case E::NO_BUILD_FLAG: return "No build flag.";
        case E::NO_BUILD_FLAG_STATE: return "No build flag state.";
        case E::INVALID_BUILD_FLAG_STATE:
            return "Invalid build flag state, valid states are none, running, ok and fail.";
        case E::INVALID_TAG_NAME:
            return "Invalid tag name. Tags cannot have the following names, since they are reserved for identifying "
                   "changelists and some commands receive either a changelist id or tag name:\n"
                   "\t- \"head\", \"latest\", \"stable\" nor \"current\" (i.e. reserved changelist identifiers)\n"
                   "  - Changelist id (e.g. 12, 1000, 1.123, 3_444)\n"
                   "  - Cannot start with '*' (e.g. *123, since it's a wildcard for changelist ids)\n";
        case E::NO_TAG_NAME: return "No tag name provided.";
        case E::NO_FILE_PATHS: return "No file paths provided.";
        case E::NO_REV_OR_CL: return "Expected to find -rev or -cl.";
        case E::NO_KEEP: return "No -keep argument was passed.";
        case E::INVALID_KEEP: return "Invalid -keep argument was passed, valid options are 'ours' and 'theirs'.";
        case E::UNKNOWN_ARGUMENT: return "Unknown argument for this command.";
        case E::REPEATED_ARGUMENT: return "Argument passed more than once.";
        case E::NO_PASSWORD_CONFIRMATION:
            return "No confirmation was given: the new password must be given twice to confirm it.";
    }
    // Reached only by a value that is no enumerator, such as 4 cast to the enum, a number the
    // codes leave out. Such a code gives an empty text.
    return "";
}

std::string kiv_cli_error_text(Kiv_Cli_Error error) {
    std::string_view text = raw_text(error);
    // Only the texts with a placeholder go through sprint, each with the one value it needs.
    switch (error) {
        case Kiv_Cli_Error::NO_ARGUMENTS:
        case Kiv_Cli_Error::INVALID_COMMAND: return sprint(text, KIV_PROGRAM_NAME);
        case Kiv_Cli_Error::PASSWORD_TOO_SHORT: return sprint(text, KIV_MIN_PASSWORD_LENGTH);
        // The other texts are printed as they stand: none has a "%".
        default: return std::string(text);
    }
}

void kiv_cli_print_error(Kiv_Cli_Error error, std::string_view detail) {
    // Callers can hand over a result without testing it first; success prints nothing, not a bare
    // "Error: ".
    if (error == Kiv_Cli_Error::NONE) return;
    // The detail is passed as an argument and not joined into the format string, where a "%" typed
    // by the user would count as a placeholder.
    if (detail.empty())
        print("Error: %\n", kiv_cli_error_text(error));
    else
        print("Error: %: %\n", detail, kiv_cli_error_text(error));
}
