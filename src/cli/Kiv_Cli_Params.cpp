/*
 * Looks up, converts and checks the "-name value" pairs in a command's flat token list. The
 * getters share one name search and look at a single option, so to them a misspelled name is
 * merely absent. kiv_cli_check_params walks the whole list to catch that, and uses the same
 * converters, so both agree on which values are well formed. Text results are views: the text
 * behind the tokens and the defaults must outlive them.
 */
#include "cli/Kiv_Cli_Params.h"

#include <algorithm>
#include <charconv>

#include "Base/Format.h"

static s64 find_name(const Kiv_Cli_Params &params, std::string_view name) {
    for (size_t i = 0; i < params.size(); i++) {
        if (params[i] == name) return (s64)i;
    }
    return -1;
}

Kiv_Cli_Param kiv_cli_get_param(const Kiv_Cli_Params &params, std::string_view name, std::string_view default_value) {
    s64 i = find_name(params, name);
    if (i < 0 || i + 1 >= (s64)params.size()) return Kiv_Cli_Param{default_value, false};
    return Kiv_Cli_Param{params[(size_t)i + 1], true};
}

// The value is taken before the erase shifts the list; it views the token's text, not the list's
// slot, so it stays good. In {a, -force, true, b} the name is at 1, slots 1 and 2 go, and {a, b}
// is left. A name without a value stays in the list.
Kiv_Cli_Param kiv_cli_get_param_trim(Kiv_Cli_Params *params, std::string_view name, std::string_view default_value) {
    s64 i = find_name(*params, name);
    if (i < 0 || i + 1 >= (s64)params->size()) return Kiv_Cli_Param{default_value, false};
    Kiv_Cli_Param result{(*params)[(size_t)i + 1], true};
    params->erase(params->begin() + i, params->begin() + i + 2);
    return result;
}

Kiv_Bool_Text string_to_bool(std::string_view text) {
    std::string lower(text);
    for (char &c : lower) {
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    }
    if (lower == "true" || lower == "yes" || lower == "1") return Kiv_Bool_Text{true, true};
    if (lower == "false" || lower == "no" || lower == "0") return Kiv_Bool_Text{true, false};
    return Kiv_Bool_Text{false, false};
}

// Absent or empty text gives the default, with found = false. Unreadable text gives found = true,
// valid = false and the value false even when the default is true, so a caller must look at valid
// before it uses the value.
static Kiv_Cli_Bool_Param bool_from(Kiv_Cli_Param p, bool default_value) {
    if (!p.found || p.value.empty()) return Kiv_Cli_Bool_Param{default_value, true, false};
    Kiv_Bool_Text b = string_to_bool(p.value);
    return Kiv_Cli_Bool_Param{b.value, b.valid, true};
}

Kiv_Cli_Bool_Param kiv_cli_get_bool_param(const Kiv_Cli_Params &params, std::string_view name, bool default_value) {
    return bool_from(kiv_cli_get_param(params, name, ""), default_value);
}

// A pair with an empty value is still cut out of the list, though the result says found = false.
Kiv_Cli_Bool_Param kiv_cli_get_bool_param_trim(Kiv_Cli_Params *params, std::string_view name, bool default_value) {
    return bool_from(kiv_cli_get_param_trim(params, name, ""), default_value);
}

// std::from_chars takes a leading minus but neither blanks nor a plus, so those are skipped by
// hand. *value is written only on success.
bool kiv_cli_parse_int(std::string_view text, s64 *value) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\f' || text[i] == '\v'))
        i++;
    if (i < text.size() && text[i] == '+') {
        i++;
        // Without this, "+-5" would reach from_chars as "-5" and pass.
        if (i < text.size() && text[i] == '-') return false;
    }
    const char *begin = text.data() + i;
    const char *end = text.data() + text.size();
    if (begin == end) return false;
    s64 v = 0;
    auto r = std::from_chars(begin, end, v, 10);
    // Both tests are needed: "12x" parses as 12 but stops before the end, while a number beyond
    // s64 is reported in ec.
    if (r.ec != std::errc() || r.ptr != end) return false;
    *value = v;
    return true;
}

Kiv_Cli_Int_Param kiv_cli_get_int_param(const Kiv_Cli_Params &params, std::string_view name, s64 default_value) {
    Kiv_Cli_Param p = kiv_cli_get_param(params, name, "");
    if (!p.found || p.value.empty()) return Kiv_Cli_Int_Param{default_value, true, false};
    s64 v;
    if (!kiv_cli_parse_int(p.value, &v)) return Kiv_Cli_Int_Param{default_value, false, true};
    return Kiv_Cli_Int_Param{v, true, true};
}

// The range is tested in s64 before the cast, which would turn 4294967297 into 1. The default is
// tested too: with a default of -1 an absent option returns false.
bool kiv_cli_get_cl_id_param(const Kiv_Cli_Params &params, std::string_view name, s64 default_value, u32 *cl_id) {
    Kiv_Cli_Int_Param p = kiv_cli_get_int_param(params, name, default_value);
    if (!p.valid || p.value < 0 || p.value > (s64)0xFFFFFFFF) return false;
    *cl_id = (u32)p.value;
    return true;
}

// "box:9001" splits into box and 9001, and "box" alone gets the default port. "box:90a" and "box:"
// give an empty port rather than the default, so a bad port can be told from none.
Kiv_Cli_Host_Param kiv_cli_get_host_param(const Kiv_Cli_Params &params, std::string_view name,
                                          std::string_view default_host, std::string_view default_port) {
    Kiv_Cli_Param p = kiv_cli_get_param(params, name, "");
    if (!p.found || p.value.empty()) return Kiv_Cli_Host_Param{default_host, default_port};
    size_t colon = p.value.find(':');
    if (colon == std::string_view::npos) return Kiv_Cli_Host_Param{p.value, default_port};
    std::string_view port = p.value.substr(colon + 1);
    for (char c : port) {
        if (c < '0' || c > '9') {
            port = std::string_view();
            break;
        }
    }
    return Kiv_Cli_Host_Param{p.value.substr(0, colon), port};
}

bool kiv_cli_is_valid_email(std::string_view email) {
    size_t at = email.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == email.size()) return false;
    return email.find('@', at + 1) == std::string_view::npos;
}

bool kiv_cli_is_valid_port(std::string_view port) {
    s64 v;
    return kiv_cli_parse_int(port, &v) && v >= 1024 && v <= 65535;
}

Kiv_Cli_Check kiv_cli_check_params(const Kiv_Cli_Params &params, std::span<const Kiv_Cli_Option> options,
                                   bool takes_paths) {
    static constexpr Kiv_Cli_Option APP_FOLDER{"-app_folder"};
    auto find = [&](std::string_view token) -> const Kiv_Cli_Option * {
        if (token == APP_FOLDER.name) return &APP_FOLDER;
        for (const Kiv_Cli_Option &o : options)
            if (o.name == token) return &o;
        return nullptr;
    };
    Array<std::string_view> seen;
    for (size_t i = 0; i < params.size(); i++) {
        std::string_view token = params[i];
        const Kiv_Cli_Option *option = find(token);
        if (!option) {
            // A path may not begin with a dash here: "-forse" is a typo, not a file.
            if (takes_paths && !token.starts_with('-')) continue;
            return Kiv_Cli_Check{Kiv_Cli_Error::UNKNOWN_ARGUMENT, std::string(token)};
        }
        // Leaves before the repeat test, so the trailing name in "-force true -force" is not
        // refused.
        if (i + 1 == params.size()) break;
        if (std::find(seen.begin(), seen.end(), token) != seen.end())
            return Kiv_Cli_Check{Kiv_Cli_Error::REPEATED_ARGUMENT, std::string(token)};
        seen.push_back(token);
        // Steps over the value so that the loop does not take it for a name: in "-user -x" the
        // "-x" is accepted as text.
        std::string_view value = params[++i];
        if (value.empty()) continue;
        s64 number = 0;
        if (option->kind == Kiv_Cli_Option_Kind::BOOL && !string_to_bool(value).valid)
            return Kiv_Cli_Check{Kiv_Cli_Error::INVALID_BOOL, sprint("% %", token, value)};
        if (option->kind == Kiv_Cli_Option_Kind::INT && !kiv_cli_parse_int(value, &number))
            return Kiv_Cli_Check{Kiv_Cli_Error::INVALID_NUMBER, sprint("% %", token, value)};
    }
    return {};
}
