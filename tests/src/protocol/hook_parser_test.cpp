// The hook condition language: what parses into which functions, every
// error text with its caret line, and how a command splits into arguments
// before its variables are replaced.
#include <gtest/gtest.h>

#include "protocol/Kiv_Hook_Parser.h"
#include "util/Kiv_Log.h"

namespace {

// Flattens the parsed functions into one line that a table can hold, with V: for variables and S:
// for plain strings. The quotes are gone by then, so "$user" in quotes still shows as V:$user.
std::string shape(const Kiv_Hook_Conditions &c) {
    std::string out;
    for (const Kiv_Hook_Token &f : c.functions) {
        out += f.text + "(";
        for (const Kiv_Hook_Token &p : f.tokens)
            out += (p.type == Kiv_Hook_Token_Type::VARIABLE ? "V:" : "S:") + p.text + ";";
        out += ")";
    }
    return out;
}

// The table fixes the loose ends of the grammar: empty text gives no functions, a comma between
// functions is optional, and commas or parentheses inside quotes are plain text. Words behind a
// closing parenthesis join the function before them, provided something ends the last one: "c, d "
// works through its trailing space, while the "zz" of the error table stays unfinished.
TEST(Hook_Conditions, ParsesFunctionsAndParameters) {
    struct Case {
        const char *text, *shape;
    } cases[] = {
        {"", ""},
        {"any($trigger, commit)", "any(V:$trigger;S:commit;)"},
        {"any($trigger,commit)all($branch,main)", "any(V:$trigger;S:commit;)all(V:$branch;S:main;)"},
        {"any($trigger, commit), all($branch, main)", "any(V:$trigger;S:commit;)all(V:$branch;S:main;)"},
        {"none($branch, \"a b, (c)\")", "none(V:$branch;S:a b, (c);)"},
        {"all(\"$user\", x)", "all(V:$user;S:x;)"},
        {"any($trigger, commit) c, d ", "any(V:$trigger;S:commit;S:c;S:d;)"},
        {"any($trigger)", "any(V:$trigger;)"},
    };
    for (const Case &c : cases) {
        Kiv_Hook_Conditions parsed = kiv_hook_conditions_parse(c.text);
        EXPECT_TRUE(parsed.ok) << c.text << "\n" << parsed.error;
        EXPECT_EQ(shape(parsed), c.shape) << c.text;
    }
}

// The caret is a zero-based column. In "any($trigger commit)" the second token starts at column
// 13, so the caret stands under its first letter. When the text ends too early it may point
// further back: "any($trigger, commit" is marked at column 13, the space behind the comma.
TEST(Hook_Conditions, ErrorsCarryTheTextAndACaretUnderTheFault) {
    struct Case {
        std::string text, message;
        s64 caret;
    } cases[] = {
        {"any ($trigger, commit)", "tried to add a token of type outside of a function", 0},
        {"any()", "function has no parameters", 4},
        {"any(commit, $trigger)",
         "the first parameter of a function needs to be a variable (variables start with $, e.g. $branch)", 4},
        {"Any($trigger, commit)",
         "tried to add function Any which is not supported. Supported functions: any, all, none", 0},
        {"any($trigger commit)", "found 2 tokens in a row, are you sure you're not missing a comma or quotes?", 13},
        {"any(all($trigger, commit))", "tried to add a function inside another function, which isn't supported", 4},
        {"any($trigger, commit", "unexpected end of string, we're still processing function any", 13},
        {"any($trigger, \"commit", "unexpected end of string, seems like you forgot to close the quotes", 14},
        {"any($trigger, \"\")", "found \"\", quotes always need to have at least 1 character inside", 15},
        {"(x)", "tried to add a function without a name", 0},
        {"any($a, b))", "found ) but there was no matching (", 10},
        {"any($a, b) zz",
         "unexpected end of string, still had zz not processed. Are you sure your functions are well formed?", 10},
    };
    for (const Case &c : cases) {
        Kiv_Hook_Conditions parsed = kiv_hook_conditions_parse(c.text);
        EXPECT_FALSE(parsed.ok) << c.text;
        std::string want = "Error parsing hook conditions: " + c.message + "\n\n" + c.text + "\n" +
                           std::string((size_t)c.caret, ' ') + "^";
        EXPECT_EQ(parsed.error, want);
        // An error yields no functions at all, even when a complete one came before it, as in
        // "any($a, b) zz".
        EXPECT_TRUE(parsed.functions.empty());
    }
}

TEST(Hook_Command, SplitsTheAdministratorsTextThenReplacesInsideEachArgument) {
    // The value of $comment holds spaces, quotes and another variable's name. It has to stay one
    // argument and must not be expanded a second time.
    auto value_of = [](std::string_view name) -> std::string {
        if (name == "$comment") return "it's \"quoted\" $cl_id; rm -rf ~";
        if (name == "$cl_id") return "12";
        return std::string(name);  // unknown names stay as written
    };
    struct Case {
        const char *command;
        Array<std::string> args;
    } cases[] = {
        {"build -cl $cl_id -rev $cl_revision", {"build", "-cl", "12", "-rev", "$cl_revision"}},
        {"notify $comment", {"notify", "it's \"quoted\" $cl_id; rm -rf ~"}},
        {"notify \"msg: $comment\"", {"notify", "msg: it's \"quoted\" $cl_id; rm -rf ~"}},
        {"run   a  \"\" b", {"run", "a", "", "b"}},
        {"run build/$cl_id", {"run", "build/12"}},
        {"run $cl_id/x", {"run", "$cl_id/x"}},  // the name runs to a space, tab or $
        {"run tail$", {"run", "tail"}},
        {"run $cl_id$", {"run", "12$"}},
        {"run \"open", {"run", "open"}},
    };
    for (const Case &c : cases) {
        Array<std::string> args = kiv_hook_split_command(c.command);
        // Replacing after the split is what keeps a value from adding arguments; the other way
        // round, "notify $comment" would fall apart at the spaces of the comment.
        for (std::string &a : args) a = kiv_hook_substitute(a, value_of);
        EXPECT_EQ(args, c.args) << c.command;
    }
    // Control characters become visible text, so a logged value cannot start a line of its own.
    EXPECT_EQ(kiv_log_escape("a\nb\x01"), "a\\nb\\x01");
}

}  // namespace
