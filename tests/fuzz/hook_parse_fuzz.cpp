// Hook conditions and commands come from administrators over the network
// and from kiv_server.cfg: parsing any text must never crash or read outside
// it, a refusal always ends in a caret line inside the text, and splitting
// and substituting a command keeps every value inside its own argument.
#include <cstdlib>

#include "protocol/Kiv_Hook_Parser.h"
#include "util/Kiv_Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text((const char *)data, size);
    Kiv_Hook_Conditions parsed = kiv_hook_conditions_parse(text);
    if (parsed.ok) {
        for (const Kiv_Hook_Token &f : parsed.functions) {
            if (f.type != Kiv_Hook_Token_Type::FUNCTION || f.tokens.empty()) abort();
            if (f.tokens[0].type != Kiv_Hook_Token_Type::VARIABLE) abort();
        }
    } else {
        size_t line = parsed.error.rfind('\n');
        if (line == std::string::npos || parsed.error.back() != '^') abort();
        if (parsed.error.size() - line - 2 > size) abort();  // the caret's column lies within the text
    }
    const std::string value = "a \"b\" $c d";
    for (const std::string &arg : kiv_hook_split_command(text)) {
        std::string out = kiv_hook_substitute(arg, [&](std::string_view) { return value; });
        if (out.size() > arg.size() * (value.size() + 1) + 1) abort();
    }
    std::string escaped = kiv_log_escape(text);
    for (unsigned char ch : escaped)
        if (ch < 0x20 || ch == 0x7f) abort();
    return 0;
}
