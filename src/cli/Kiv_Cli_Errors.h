#pragma once
// Result codes of command-line handlers and their texts. These are the
// command line's own codes, distinct from the protocol's request errors.
#include "Base/Types.h"

enum class Kiv_Cli_Error : u16 {
    NONE = 0,
    NO_ARGUMENTS = 1,
    INVALID_COMMAND = 2,
    INVALID_PORT = 3,
    INVALID_BOOL = 5,
    NO_OUTPUT_FILE = 6,
    INVALID_NUMBER = 7,
    INVALID_LOG_LEVEL = 8,
    NO_ROOT_PATH = 10,
    ROOT_PATH_NOT_DIRECTORY = 11,
    SERVER_INIT_FAILED = 12,
    ROOT_PATH_NOT_EMPTY = 13,
    COULD_NOT_CONNECT = 20,
    NO_EMAIL = 30,
    NO_HOST = 31,
    USER_ABORTED = 32,
    PASSWORD_TOO_LONG = 33,
    PASSWORD_TOO_SHORT = 34,
    PASSWORDS_DONT_MATCH = 35,
    INVALID_EMAIL = 36,
    NO_EMAIL_NOR_USERNAME = 37,
    NO_BOT_TOKEN = 38,
    INVALID_BOT_TOKEN = 39,
    NO_CLIENT = 40,
    TODO = 41,
    NO_WORKSPACE = 42,
    INVALID_CHANGES_ID = 43,
    NO_WS_CHANGELIST_ID = 44,
    NO_BRANCH_SET = 45,
    INVALID_ROLE = 60,
    NO_PROJECT_ID = 80,
    NO_PROJECT_NAME = 81,
    NO_PROJECT_WITH_ID = 82,
    NO_PROJECT_WITH_NAME = 83,
    NO_PROJECT_ID_NOR_NAME = 84,
    INVALID_PROJECT = 85,
    NO_BRANCH_ID = 90,
    NO_BRANCH_NAME = 91,
    NO_BRANCH_WITH_ID = 92,
    NO_BRANCH_WITH_NAME = 93,
    NO_CL_ID = 100,
    NO_WS_CHANGELIST_WITH_ID = 101,
    INVALID_CL_ID = 102,
    NO_BUILD_FLAG = 103,
    NO_BUILD_FLAG_STATE = 104,
    INVALID_BUILD_FLAG_STATE = 105,
    INVALID_TAG_NAME = 110,
    NO_TAG_NAME = 111,
    NO_FILE_PATHS = 120,
    NO_REV_OR_CL = 121,
    NO_KEEP = 122,
    INVALID_KEEP = 123,
    UNKNOWN_ARGUMENT = 124,
    REPEATED_ARGUMENT = 125,
    NO_PASSWORD_CONFIRMATION = 126,
};

// The program's name wherever a help or usage text shows it.
constexpr std::string_view KIV_PROGRAM_NAME = "kiv";
constexpr s64 KIV_MIN_PASSWORD_LENGTH = 8;

// The code's text with its "%" filled in; empty for a code without text.
std::string kiv_cli_error_text(Kiv_Cli_Error error);
// Prints "Error: %\n" to standard output; nothing for NONE. A detail (the
// option or value at fault) comes first: "Error: -limit abc: Invalid number.".
void kiv_cli_print_error(Kiv_Cli_Error error, std::string_view detail = {});
