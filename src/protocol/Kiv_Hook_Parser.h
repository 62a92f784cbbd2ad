#pragma once
// The pure parts of server hooks: the condition language (functions any, all
// and none over a variable and literal texts) and the splitting of a hook's
// command text into arguments. The GUI's hook panel uses both too.
#include <functional>

#include "Base/Base.h"
#include "Dv_Serialization/Dv_Serialization.h"

DV_ENUM(Kiv_Hook_Token_Type, u8, (FUNCTION, 0), (VARIABLE, 1), (STRING, 2))

// A function with its parameters, or one parameter.
struct Kiv_Hook_Token {
    Kiv_Hook_Token_Type type = Kiv_Hook_Token_Type::FUNCTION;
    std::string text;  // function name, or the parameter without its quotes
    Array<Kiv_Hook_Token> tokens;
};

struct Kiv_Hook_Conditions {
    bool ok = false;
    std::string error;  // the whole text with its caret line when not ok
    Array<Kiv_Hook_Token> functions;
};

Kiv_Hook_Conditions kiv_hook_conditions_parse(std::string_view conditions);

// The command as the administrator wrote it, split at spaces outside double
// quotes; the quotes are dropped and "" gives an empty argument.
Array<std::string> kiv_hook_split_command(std::string_view command);
// Replaces the $ variables of one argument: a name runs from '$' to the next
// space, tab or '$' or the argument's end; a '$' that ends the argument is
// dropped. Values are inserted as they are and never scanned again.
std::string kiv_hook_substitute(std::string_view argument,
                                const std::function<std::string(std::string_view name)> &value_of);
