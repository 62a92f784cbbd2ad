/*
 * Turns a hook's condition text into functions with parameters, and its command text into
 * arguments with their variables replaced. Conditions go through a one-pass state machine: the
 * parse loop hands it one index at a time, characters gather in a pending range of the text, and a
 * delimiter turns that range into a function or a parameter. The first failure ends the loop and
 * leaves a message and a column for the caret line. The two command helpers are independent of the
 * parser and keep nothing between calls.
 */
#include "protocol/Kiv_Hook_Parser.h"

namespace {

// The pending token is the `length` characters of `text` from `start`; a length of 0 means nothing
// is pending. `can_add` is false from a stored parameter until the next comma or parenthesis.
// `text` is a view, so the parsed string must outlive the parser.
struct Parser {
    std::string_view text;
    Array<Kiv_Hook_Token> functions;
    bool in_function = false;
    bool in_quotes = false;
    s64 start = 0;
    s64 length = 0;
    bool can_add = true;
    std::string message;
    s64 caret = -1;

    // Returns false so that a check can record its error and leave in one statement. Negative
    // columns become 0: the bare text `any` reaches finish with 3 - 3 - 1 = -1.
    bool fail(std::string m, s64 column) {
        message = std::move(m);
        caret = column < 0 ? 0 : column;
        return false;
    }
    void reset_pending(s64 next) {
        start = next;
        length = 0;
    }
    void extend(s64 i) {
        if (length == 0) start = i;
        length++;
    }
    // Rule T: the pending token becomes a parameter of the latest function.
    bool complete() {
        if (functions.empty()) return fail("tried to add a token of type outside of a function", start);
        if (!can_add) return fail("found 2 tokens in a row, are you sure you're not missing a comma or quotes?", start);
        // Callers come here only with a length above 0, which token[0] below relies on.
        std::string_view token = text.substr((size_t)start, (size_t)length);
        Kiv_Hook_Token &function = functions.back();
        // The first character alone decides the type, so a quoted "$branch" is a variable as well.
        Kiv_Hook_Token_Type type = token[0] == '$' ? Kiv_Hook_Token_Type::VARIABLE : Kiv_Hook_Token_Type::STRING;
        if (type == Kiv_Hook_Token_Type::STRING && function.tokens.empty())
            return fail(
                "the first parameter of a function needs to be a variable (variables start with $, e.g. $branch)",
                start);
        function.tokens.push_back(Kiv_Hook_Token{type, std::string(token), {}});
        can_add = false;
        return true;
    }
    bool step(s64 i) {
        char ch = text[(size_t)i];
        if (in_quotes) {
            if (ch != '"') {
                extend(i);
                return true;
            }
            if (length == 0) return fail("found \"\", quotes always need to have at least 1 character inside", i);
            if (!complete()) return false;
            in_quotes = false;
            reset_pending(i + 1);
            return true;
        }
        switch (ch) {
            case ' ':
                // A space ends the pending token, so a function's name must touch its parenthesis:
                // `any ($a)` fails here, because `any` is taken for a parameter while there is no
                // function yet.
                if (length > 0 && !complete()) return false;
                reset_pending(i + 1);
                return true;
            case '"':
                if (length > 0 && !complete()) return false;
                in_quotes = true;
                reset_pending(i + 1);
                return true;
            case '(': {
                if (length == 0) return fail("tried to add a function without a name", i);
                if (in_function)
                    return fail("tried to add a function inside another function, which isn't supported", start);
                std::string_view name = text.substr((size_t)start, (size_t)length);
                if (name != "any" && name != "all" && name != "none")
                    return fail(sprint("tried to add function % which is not supported. Supported functions: %", name,
                                       "any, all, none"),
                                start);
                functions.push_back(Kiv_Hook_Token{Kiv_Hook_Token_Type::FUNCTION, std::string(name), {}});
                in_function = true;
                can_add = true;
                reset_pending(i + 1);
                return true;
            }
            case ')':
                if (!in_function) return fail("found ) but there was no matching (", length > 0 ? start : i);
                // The last parameter has no comma behind it and is stored here, which must come
                // before the check for an empty function.
                if (length > 0 && !complete()) return false;
                if (functions.back().tokens.empty()) return fail("function has no parameters", i);
                in_function = false;
                can_add = true;
                reset_pending(i + 1);
                return true;
            case ',':
                if (length > 0 && !complete()) return false;
                can_add = true;
                reset_pending(i + 1);
                return true;
            default: extend(i); return true;
        }
    }
    bool finish() {
        s64 column = (s64)text.size() - length - 1;
        // Tested before in_function, since an open quote usually sits inside an open function and
        // is the more precise error.
        if (in_quotes) return fail("unexpected end of string, seems like you forgot to close the quotes", column);
        if (in_function)
            return fail(sprint("unexpected end of string, we're still processing function %", functions.back().text),
                        column);
        if (length > 0)
            return fail(
                sprint(
                    "unexpected end of string, still had % not processed. Are you sure your functions are well formed?",
                    text.substr((size_t)start, (size_t)length)),
                column);
        return true;
    }
};

}  // namespace

Kiv_Hook_Conditions kiv_hook_conditions_parse(std::string_view conditions) {
    Parser p;
    p.text = conditions;
    bool ok = true;
    // In `any($a b)` the space stores `$a` and clears can_add; the parenthesis at index 8 then
    // tries to store `b` and fails with caret 7. Empty text skips the loop and succeeds without
    // functions.
    for (s64 i = 0; ok && i < (s64)conditions.size(); i++) ok = p.step(i);
    if (ok) ok = p.finish();
    Kiv_Hook_Conditions result;
    result.ok = ok;
    if (ok) {
        result.functions = std::move(p.functions);
        return result;
    }
    result.error = sprint("Error parsing hook conditions: %\n\n%\n", p.message, conditions);
    // The caret line pads with one space per column, so the mark lands under that index of the
    // text printed just above.
    result.error.append((size_t)p.caret, ' ');
    result.error += '^';
    return result;
}

Array<std::string> kiv_hook_split_command(std::string_view command) {
    Array<std::string> args;
    args.reserve(32);
    std::string current;
    bool in_quotes = false;
    for (char ch : command) {
        if (ch == '"') {
            // A closing quote pushes even an empty text, an opening one only what was gathered
            // before it. So `a"b c"` gives two arguments, `a` and `b c`.
            if (in_quotes || !current.empty()) args.push_back(std::move(current));
            current.clear();
            in_quotes = !in_quotes;
        } else if (ch == ' ' && !in_quotes) {
            if (!current.empty()) args.push_back(std::move(current));
            current.clear();
        } else {
            current += ch;
        }
    }
    // Text behind the last space, or behind a quote that was never closed, becomes the final
    // argument.
    if (!current.empty()) args.push_back(std::move(current));
    return args;
}

std::string kiv_hook_substitute(std::string_view argument,
                                const std::function<std::string(std::string_view name)> &value_of) {
    std::string out;
    size_t i = 0;
    bool after_variable = false;
    while (i < argument.size()) {
        if (argument[i] != '$') {
            out += argument[i++];
            after_variable = false;
            continue;
        }
        size_t end = i + 1;
        while (end < argument.size() && argument[end] != ' ' && argument[end] != '\t' && argument[end] != '$') end++;
        // A '$' ending literal text is dropped; right behind a name it is a
        // (bad) name of its own.
        if (end == i + 1 && end == argument.size() && !after_variable) break;
        // The name is passed with its '$': `$a/x $b` asks for `$a/x`, copies the space, then asks
        // for `$b`.
        out += value_of(argument.substr(i, end - i));
        after_variable = true;
        i = end;
    }
    return out;
}
