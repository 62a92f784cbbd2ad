#pragma once
// Readers of a command's "-name value" parameters. Only the first
// occurrence of a name counts, and the token after it is its value whatever
// it looks like; a name that is the last token counts as absent.
#include "Base/Types.h"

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
