/*
 * Exercises the lookup and conversion of command-line parameters, the check of a whole argument
 * list against a table of options, and the texts of error codes. A list is a flat run of tokens in
 * which a name takes the token after it as its value, so many cases turn on where a token stands
 * and not on how it looks. Plain getters leave the list alone, while the trim variants take a
 * pointer and cut the matched pair out. The tests share no state, as each builds its own lists.
 */
#include <gtest/gtest.h>

#include "cli/Kiv_Cli_Errors.h"
#include "cli/Kiv_Cli_Params.h"

TEST(Cli_Params, FirstOccurrenceAndValueWhateverItLooksLike) {
    Kiv_Cli_Params p = {"-limit", "-ws_cl", "3", "-name", "a", "-name", "b", "-last"};
    // The value is the token "-ws_cl", so the parameter counts as found; it is no number, so valid
    // is false and the default 7 comes back.
    Kiv_Cli_Int_Param limit = kiv_cli_get_int_param(p, "-limit", 7);
    EXPECT_TRUE(limit.found);
    EXPECT_FALSE(limit.valid);
    EXPECT_EQ(limit.value, 7);
    // The same token also works as a name, with "3" after it: the lookup doesn't skip tokens that
    // already served as a value.
    EXPECT_EQ(kiv_cli_get_param(p, "-ws_cl", "").value, "3");
    EXPECT_EQ(kiv_cli_get_param(p, "-name", "").value, "a");
    Kiv_Cli_Param last = kiv_cli_get_param(p, "-last", "dflt");
    EXPECT_FALSE(last.found);
    EXPECT_EQ(last.value, "dflt");
    EXPECT_FALSE(kiv_cli_get_param(p, "-Name", "").found);  // names are case-sensitive
}

TEST(Cli_Params, TrimRemovesThePairOnly) {
    Kiv_Cli_Params p = {"a.txt", "-keep", "ours", "b.txt", "-force"};
    // Five tokens lose "-keep" and "ours", so three remain, in their old order. "-force" is then
    // last with no value, so its trim removes nothing and returns the default true.
    Kiv_Cli_Param keep = kiv_cli_get_param_trim(&p, "-keep", "");
    EXPECT_EQ(keep.value, "ours");
    Kiv_Cli_Bool_Param force = kiv_cli_get_bool_param_trim(&p, "-force", true);
    EXPECT_FALSE(force.found);
    EXPECT_TRUE(force.value);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0], "a.txt");
    EXPECT_EQ(p[1], "b.txt");
    EXPECT_EQ(p[2], "-force");  // a name as the last token stays
}

TEST(Cli_Params, BoolsIntsHostsTable) {
    struct B {
        const char *text;
        bool valid, value;
    } bools[] = {{"TRUE", true, true}, {"Yes", true, true}, {"1", true, true},       {"false", true, false},
                 {"NO", true, false},  {"0", true, false},  {"maybe", false, false}, {"", false, false}};
    for (auto &b : bools) {
        // Letter case doesn't matter. Unreadable text also gives value false, so only valid tells
        // "maybe" from "0".
        Kiv_Bool_Text r = string_to_bool(b.text);
        EXPECT_EQ(r.valid, b.valid) << b.text;
        EXPECT_EQ(r.value, b.value) << b.text;
    }
    struct I {
        const char *text;
        bool ok;
        s64 value;
    } ints[] = {{"  42", true, 42}, {"+7", true, 7},   {"-3", true, -3}, {"12a", false, 0},
                {"0x10", false, 0}, {"+-1", false, 0}, {"", false, 0},   {" ", false, 0}};
    for (auto &i : ints) {
        s64 v = 0;
        EXPECT_EQ(kiv_cli_parse_int(i.text, &v), i.ok) << i.text;
        // The output is compared only after success; the zeros in the failing rows are fillers.
        if (i.ok) {
            EXPECT_EQ(v, i.value) << i.text;
        }
    }
    // Without a colon the port is the default 9000. With a colon, an empty or non-numeric port
    // comes back empty instead, and ":9001" gives an empty host, not localhost.
    struct H {
        const char *value, *host, *port;
    } hosts[] = {{"example:9001", "example", "9001"},
                 {"example", "example", "9000"},
                 {"example:", "example", ""},
                 {"example:9a", "example", ""},
                 {":9001", "", "9001"}};
    for (auto &h : hosts) {
        Kiv_Cli_Params p = {"-host", h.value};
        Kiv_Cli_Host_Param r = kiv_cli_get_host_param(p, "-host", "localhost", "9000");
        EXPECT_EQ(r.host, h.host) << h.value;
        EXPECT_EQ(r.port, h.port) << h.value;
    }
    Kiv_Cli_Params none;
    EXPECT_EQ(kiv_cli_get_host_param(none, "-host", "localhost", "9000").host, "localhost");
}

TEST(Cli_Params, EmailAndPortRules) {
    EXPECT_TRUE(kiv_cli_is_valid_email("a@b"));
    // Exactly one @ is needed, with text on both sides.
    for (const char *bad : {"@ab", "ab@", "ab", "a@b@c", ""}) EXPECT_FALSE(kiv_cli_is_valid_email(bad)) << bad;
    EXPECT_TRUE(kiv_cli_is_valid_port("1024"));
    EXPECT_TRUE(kiv_cli_is_valid_port("65535"));
    // Both ends of the range 1024 to 65535 are accepted, so 1023 and 65536 are the nearest
    // refusals.
    for (const char *bad : {"1023", "65536", "80x", "", "abc"}) EXPECT_FALSE(kiv_cli_is_valid_port(bad)) << bad;
}

TEST(Cli_Errors, TextsWithTheirArguments) {
    EXPECT_EQ(kiv_cli_error_text(Kiv_Cli_Error::INVALID_COMMAND),
              "Invalid command. For valid options run:\n  kiv help\n");
    EXPECT_EQ(kiv_cli_error_text(Kiv_Cli_Error::PASSWORD_TOO_SHORT),
              "Password doesn't match requirements (min 8 characters).");
    // A code without a text gives an empty string.
    EXPECT_EQ(kiv_cli_error_text((Kiv_Cli_Error)4), "");
    std::string tag = kiv_cli_error_text(Kiv_Cli_Error::INVALID_TAG_NAME);
    EXPECT_NE(
        tag.find("\n\t- \"head\", \"latest\", \"stable\" nor \"current\" (i.e. reserved changelist identifiers)\n"),
        std::string::npos);
    // Every code from 1 to 123 that has a text: 51 of them, and the two of
    // the parameter check and the missing password confirmation.
    int with_text = 0;
    for (int c = 1; c <= 1000; c++) with_text += !kiv_cli_error_text((Kiv_Cli_Error)c).empty();
    EXPECT_EQ(with_text, 54);
}

// The check walks the list from the left and a known name swallows the next token. In "-name
// -force -force yes" the first "-force" is therefore the value of "-name" and no repeat.
// "-app_folder" passes although the table doesn't list it. With takes_paths, loose tokens pass
// unless they look like an option, as "-fast" does, but a path right after "-force" is still read
// as its bool.
TEST(Cli_Params, TheCheckRefusesWhatNoOptionTakes) {
    using E = Kiv_Cli_Error;
    const Kiv_Cli_Option options[] = {
        {"-name"}, {"-force", Kiv_Cli_Option_Kind::BOOL}, {"-limit", Kiv_Cli_Option_Kind::INT}};
    struct Case {
        Kiv_Cli_Params params;
        bool takes_paths;
        E error;
        std::string detail;
    } cases[] = {
        {{}, false, E::NONE, ""},
        {{"-name", "-force", "-force", "yes", "-limit", "-3"}, false, E::NONE, ""},  // a value is whatever follows
        {{"-force", "", "-limit", ""}, false, E::NONE, ""},                          // empty values count as absent
        {{"-app_folder", "other", "-name", "x"}, false, E::NONE, ""},
        {{"-name", "x", "-limit"}, false, E::NONE, ""},  // a name as the last token has no value
        {{"-Name", "x"}, false, E::UNKNOWN_ARGUMENT, "-Name"},
        {{"-name", "x", "stray"}, false, E::UNKNOWN_ARGUMENT, "stray"},
        {{"-name", "x", "-name", "y"}, false, E::REPEATED_ARGUMENT, "-name"},
        {{"-force", "maybe"}, false, E::INVALID_BOOL, "-force maybe"},
        {{"-limit", "12a"}, false, E::INVALID_NUMBER, "-limit 12a"},
        {{"a.txt", "-force", "1", "b.txt", "-force"}, true, E::NONE, ""},
        {{"-force", "a.txt"}, true, E::INVALID_BOOL, "-force a.txt"},
        {{"a.txt", "-fast", "b.txt"}, true, E::UNKNOWN_ARGUMENT, "-fast"},
    };
    for (const Case &c : cases) {
        Kiv_Cli_Check r = kiv_cli_check_params(c.params, options, c.takes_paths);
        std::string what;
        for (std::string_view p : c.params) what += std::string(p) + " ";
        EXPECT_EQ(r.error, c.error) << what;
        EXPECT_EQ(r.detail, c.detail) << what;
    }
}
