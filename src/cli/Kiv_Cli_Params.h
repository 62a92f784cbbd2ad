#pragma once
// Readers of a command's "-name value" parameters. Only the first
// occurrence of a name counts, and the token after it is its value whatever
// it looks like; a name that is the last token counts as absent.
#include <span>

#include "Base/Types.h"
#include "cli/Kiv_Cli_Errors.h"

using Kiv_Cli_Params = Array<std::string_view>;

struct Kiv_Cli_Param {
    std::string_view value;
    bool found = false;
};
struct Kiv_Cli_Bool_Param {
    bool value = false;
    bool valid = true;
    bool found = false;
};
struct Kiv_Cli_Int_Param {
    s64 value = 0;
    bool valid = true;
    bool found = false;
};
struct Kiv_Cli_Host_Param {
    std::string_view host;
    std::string_view port;
};
struct Kiv_Bool_Text {
    bool valid = false;
    bool value = false;
};

Kiv_Cli_Param kiv_cli_get_param(const Kiv_Cli_Params &params, std::string_view name, std::string_view default_value);
// Takes the name and its value out of the list when found.
Kiv_Cli_Param kiv_cli_get_param_trim(Kiv_Cli_Params *params, std::string_view name, std::string_view default_value);
Kiv_Cli_Bool_Param kiv_cli_get_bool_param(const Kiv_Cli_Params &params, std::string_view name, bool default_value);
Kiv_Cli_Bool_Param kiv_cli_get_bool_param_trim(Kiv_Cli_Params *params, std::string_view name, bool default_value);
Kiv_Cli_Int_Param kiv_cli_get_int_param(const Kiv_Cli_Params &params, std::string_view name, s64 default_value);
// A changelist option as an id: a whole number that fits an id. A value
// beyond 32 bits must not quietly name another changelist.
bool kiv_cli_get_cl_id_param(const Kiv_Cli_Params &params, std::string_view name, s64 default_value, u32 *cl_id);
Kiv_Cli_Host_Param kiv_cli_get_host_param(const Kiv_Cli_Params &params, std::string_view name,
                                          std::string_view default_host, std::string_view default_port);
// "true", "yes", "1" / "false", "no", "0", any letter case.
Kiv_Bool_Text string_to_bool(std::string_view text);
// Leading blanks, an optional sign, then decimal digits and nothing else.
bool kiv_cli_parse_int(std::string_view text, s64 *value);

// Exactly one "@", neither first nor last.
bool kiv_cli_is_valid_email(std::string_view email);
// A whole decimal number from 1024 to 65535.
bool kiv_cli_is_valid_port(std::string_view port);

// What a command takes. TEXT values are the command's to judge; BOOL and INT
// values must read as their kind (an empty value counts as absent).
enum class Kiv_Cli_Option_Kind : u8 { TEXT, BOOL, INT };
struct Kiv_Cli_Option {
    std::string_view name;
    Kiv_Cli_Option_Kind kind = Kiv_Cli_Option_Kind::TEXT;
};
struct Kiv_Cli_Check {
    Kiv_Cli_Error error = Kiv_Cli_Error::NONE;
    std::string detail;  // the option, with its value when that is at fault
};
// Every parameter must be one of the options with its value, or a file path
// when the command takes paths: an unknown name, a name given twice or a
// value that does not read as its kind is refused.
// A known name as the last token has no value and counts as absent (for a
// command that takes paths it is a path). The global -app_folder is known
// to every command.
Kiv_Cli_Check kiv_cli_check_params(const Kiv_Cli_Params &params, std::span<const Kiv_Cli_Option> options,
                                   bool takes_paths = false);
