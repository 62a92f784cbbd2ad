// Reading the text form: tolerated variations, refused input, what a failed
// read leaves and logs.
#include <functional>
#include <gtest/gtest.h>

#include "dv_text_records.h"
#include "test_support.h"

namespace {

using Ws_Cls = Array<Tx_Workspace_Changelist_Save>;

// One text and what reading it must give. The logged lines are compared in full and in order, so
// an empty logs list means that nothing may be logged, even where ok is false.
struct Read_Case {
    const char *what;
    std::string text;  // the payload after the header line
    bool ok;
    std::vector<std::string> logs;
    // Null where the result and the logs say enough. It also runs after a failed read, to pin down
    // which members had been filled by then.
    std::function<void(const Ws_Cls &)> check;
};

// One space of indentation is one level: the element's members stand at level 1, those of shelf_id
// and the items of file_paths at level 2, and "-" ends the element. A string is its byte count, a
// colon and its bytes, so "fix build" and "readme.md" both carry a 9.
const std::string VALID =
    "ws_cls = 1\n"
    " id = 1\n"
    " shelf_id\n"
    "  cl_id = 12\n"
    "  cl_revision = 3\n"
    " comment = 9:fix build\n"
    " file_paths = 1\n"
    "  9:readme.md\n"
    " is_open = 1\n"
    "-\n";

// Puts a CR before each line feed without looking at string counts. A string that holds a line
// feed would grow by a byte and no longer match its count, so the texts passed in must have none
// inside their strings.
std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// A format for sprint, whose '%' not_found() replaces with the property's name. The messages are
// compared whole, so a change of wording in the reader has to be made here too.
const std::string NOT_FOUND = "Couldn't find property '%' in 'Tx_Workspace_Changelist_Save'";
std::string not_found(std::string_view name) { return sprint(NOT_FOUND, name); }
const std::string FAILED = "Failed to deserialize Tx_Workspace_Changelist_Save";
const std::string MISMATCH = "Failed to deserialize Tx_Workspace_Changelist_Save, mismatch indentation";

// The cases that succeed log nothing unless they hold an unknown property, which is reported but
// does not fail the read. Two failures are silent as well: a count that is no number, and a line
// of spaces where an element would start.
std::vector<Read_Case> read_cases() {
    // Wraps a check of a single element into a check of the whole array. The closure holds its own
    // copy of f, since the table outlives this call.
    auto one = [](std::function<void(const Tx_Workspace_Changelist_Save &)> f) {
        return [f](const Ws_Cls &a) {
            // ASSERT_EQ returns from this closure when it fails, so a[0] is not touched on an
            // empty array.
            ASSERT_EQ(a.size(), 1u);
            f(a[0]);
        };
    };
    return {
        {"the valid text", VALID, true, {}, one([](auto &e) {
             EXPECT_EQ(e.id, 1);
             EXPECT_EQ(e.shelf_id.cl_revision, 3u);
             EXPECT_EQ(e.file_paths, Array<std::string>{"readme.md"});
             EXPECT_TRUE(e.is_open);
         })},
        {"CR LF line ends", crlf(VALID), true, {}, one([](auto &e) {
             EXPECT_EQ(e.comment, "fix build");
             EXPECT_EQ(e.shelf_id.cl_id, 12u);
             EXPECT_EQ(e.file_paths, Array<std::string>{"readme.md"});
             EXPECT_TRUE(e.is_open);
         })},
        {"any order, missing members, the later text wins",
         "ws_cls = 1\n is_open = 1\n comment = 1:a\n id=5\n comment  ==  1:b\n-\n",
         true,
         {},
         one([](auto &e) {
             // Neither the missing spaces in "id=5" nor the doubled "=" after comment matter. The
             // second comment replaces "a" with "b", and shelf_id, which the text leaves out,
             // stays at its zeros.
             EXPECT_EQ(e.id, 5);
             EXPECT_EQ(e.comment, "b");
             EXPECT_TRUE(e.is_open);
             EXPECT_EQ(e.shelf_id.cl_id, 0u);
         })},
        {"an unknown leaf is skipped and the members after it read",
         "ws_cls = 1\n id = 1\n color = 5\n is_open = 1\n-\n",
         true,
         {not_found("color")},
         one([](auto &e) {
             EXPECT_EQ(e.id, 1);
             EXPECT_TRUE(e.is_open);
         })},
        {"an unknown record is skipped with its deeper lines",
         "ws_cls = 1\n extra\n  a = 1\n  b = 2:xy\n  c\n   d = 5\n is_open = 1\n-\n",
         true,
         {not_found("extra")},
         one([](auto &e) { EXPECT_TRUE(e.is_open); })},
        {"an unknown string is skipped by its count",
         "ws_cls = 1\n id = 1\n note = 11:abc\n id = 7\n is_open = 1\n-\n",
         true,
         {not_found("note")},
         one([](auto &e) {
             // The 11 bytes of note are "abc", the line feed and the seven characters of " id =
             // 7". That line is therefore string content, and id keeps the 1 read before it.
             EXPECT_EQ(e.id, 1);
             EXPECT_TRUE(e.is_open);
         })},
        {"an unknown member of a nested record",
         "ws_cls = 1\n shelf_id\n  colour = 3\n  cl_revision = 4\n is_open = 1\n-\n",
         true,
         {"Couldn't find property 'colour' in 'Tx_Shelf_Id'"},
         one([](auto &e) {
             // The message names the inner record, and the read goes on both inside shelf_id and
             // after it.
             EXPECT_EQ(e.shelf_id.cl_revision, 4u);
             EXPECT_TRUE(e.is_open);
         })},
        {"a line of spaces among the members",
         "ws_cls = 1\n id = 1\n \n is_open = 1\n-\n",
         false,
         {MISMATCH, FAILED},
         one([](auto &e) {
             // The line with a single space has the indentation of a member but no name, which
             // fails the record. What came before it stays in the element, and is_open after it is
             // never reached.
             EXPECT_EQ(e.id, 1);
             EXPECT_FALSE(e.is_open);
         })},
        {"a deeper line of spaces among the members",
         "ws_cls = 1\n id = 1\n     \n is_open = 1\n-\n",
         false,
         {MISMATCH, FAILED},
         nullptr},
        {"a line of spaces as an element",
         "ws_cls = 2\n id = 1\n-\n \n",
         false,
         {},
         [](const Ws_Cls &a) { EXPECT_EQ(a.size(), 1u); }},
        {"a member deeper than its record",
         "ws_cls = 1\n id = 1\n  comment = 1:a\n is_open = 1\n-\n",
         false,
         {MISMATCH, FAILED},
         one([](auto &e) { EXPECT_EQ(e.comment, ""); })},
        {"a missing value takes the next line and fails on it",
         "ws_cls = 1\n id =\n is_open = 1\n-\n",
         false,
         {FAILED},
         one([](auto &e) { EXPECT_FALSE(e.is_open); })},
        {"a missing value at the end", "ws_cls = 1\n id = ", false, {FAILED}, nullptr},
        {"a record's name with a value on its line",
         "ws_cls = 1\n shelf_id = 5\n is_open = 1\n-\n",
         false,
         {"Failed to deserialize Tx_Shelf_Id, mismatch indentation", FAILED},
         nullptr},
        {"the top-level line indented",
         " ws_cls = 1\n",
         false,
         {"Failed to deserialize [..]Tx_Workspace_Changelist_Save, mismatch indentation"},
         nullptr},
        {"a count far beyond the text", "ws_cls = 99999999999999999\n id = 3\n-\n", true, {}, one([](auto &e) {
             // The count does not decide how many elements are read; the lines do. One element
             // follows, so one is read and the call succeeds, without room being needed for
             // 99999999999999999.
             EXPECT_EQ(e.id, 3);
         })},
        {"a negative count", "ws_cls = -5\n id = 3\n-\n", true, {}, one([](auto &e) { EXPECT_EQ(e.id, 3); })},
        {"a count of 0 over three elements",
         "ws_cls = 0\n id = 1\n-\n id = 2\n-\n id = 3\n-\n",
         true,
         {},
         [](const Ws_Cls &a) { EXPECT_EQ(a.size(), 3u); }},
        {"a count that is no number",
         "ws_cls = many\n id = 3\n-\n",
         false,
         {},
         [](const Ws_Cls &a) { EXPECT_TRUE(a.empty()); }},
        {"a string count past the end", "ws_cls = 1\n comment = 50:abc\n", false, {FAILED}, one([](auto &e) {
             // Fifty bytes are asked for and four are left. The member stays empty instead of
             // taking the part that is there.
             EXPECT_EQ(e.comment, "");
         })},
        {"a string count below its bytes", "ws_cls = 1\n comment = 1:abc\n-\n", false, {FAILED}, nullptr},
        {"a bool that is no bool", "ws_cls = 1\n is_open = yes\n-\n", false, {FAILED}, nullptr},
        {"a failed member stops the later ones",
         "ws_cls = 1\n id = x\n is_open = 1\n-\n",
         false,
         {FAILED},
         one([](auto &e) { EXPECT_FALSE(e.is_open); })},
        {"end marks with trailing text",
         "ws_cls = 2\n id = 1\n-x\n id = 2\n--\n",
         true,
         {},
         [](const Ws_Cls &a) {
             // A "-" at the start of the line is enough to end an element, so "-x" and "--" both
             // count as end marks.
             ASSERT_EQ(a.size(), 2u);
             EXPECT_EQ(a[1].id, 2);
         }},
        {"a blank line ends a leaf array and the record goes on",
         "ws_cls = 1\n file_paths = 2\n  1:a\n\n is_open = 1\n-\n",
         true,
         {},
         one([](auto &e) {
             // Two paths are announced and one is there. The empty line closes file_paths without
             // closing the element, so is_open still belongs to the same record.
             EXPECT_EQ(e.file_paths, Array<std::string>{"a"});
             EXPECT_TRUE(e.is_open);
         })},
        {"a leaf array ends at its record's end mark",
         "ws_cls = 1\n file_paths = 2\n-\n id = 4\n-\n",
         true,
         {},
         [](const Ws_Cls &a) {
             // The "-" closes file_paths and the element together. The id = 4 after it opens a
             // second element, although the outer count says 1.
             ASSERT_EQ(a.size(), 2u);
             EXPECT_TRUE(a[0].file_paths.empty());
             EXPECT_EQ(a[1].id, 4);
         }},
        {"a failed element stays in its array",
         "ws_cls = 2\n id = 1\n-\n id = 2\n is_open = maybe\n-\n",
         false,
         {FAILED},
         [](const Ws_Cls &a) {
             // The second element is in the array before its members are read, so the id stored
             // ahead of the bad is_open can still be seen after the failure.
             ASSERT_EQ(a.size(), 2u);
             EXPECT_EQ(a[1].id, 2);
         }},
        {"a path holding a line feed", "ws_cls = 1\n file_paths = 2\n  3:a\nb\n  1:c\n-\n", true, {}, one([](auto &e) {
             // The count of 3 covers "a", the line feed and "b", so the line end inside the string
             // does not end the item.
             EXPECT_EQ(e.file_paths, (Array<std::string>{"a\nb", "c"}));
         })},
    };
}

// Runs the table with a new value, offset and log capture for each case, so that nothing carries
// over from one text to the next.
TEST(Dv_Text_Read, MalformedAndTolerated) {
    for (const Read_Case &c : read_cases()) {
        Log_Capture logs;
        Ws_Cls value;
        s64 offset = 0;
        EXPECT_EQ(read_text(std::string_view(c.text), &offset, &value, 0), c.ok) << c.what;
        EXPECT_EQ(logs.lines, c.logs) << c.what;
        // Checked for failed reads too: wherever the reader stops, the offset has to stay within
        // the text, so a caller can still use it as a position.
        EXPECT_GE(offset, 0) << c.what;
        EXPECT_LE(offset, (s64)c.text.size()) << c.what;
        // Calling an empty std::function throws, so the cases with a null check have to be passed
        // over here.
        if (c.check) {
            SCOPED_TRACE(c.what);
            c.check(value);
        }
    }
}

// Works on values that are already filled, where the table above starts from empty ones. This
// separates "left alone" from "set to the default".
TEST(Dv_Text_Read, ValuesTheTextDoesNotMentionKeepTheirsAndArraysAreReplaced) {
    Tx_Workspace w;
    // None of the values set here is the member's default, so a reader that reset the record
    // before filling it would be noticed.
    w.server_uid = 99;
    w.committed_cl_ids = {1, 2};
    w.log_level = Tx_Log_Level::ERROR;
    std::string_view text = "workspace\n project_id = 4\n";
    s64 offset = 0;
    ASSERT_TRUE(read_text(text, &offset, &w, 0));
    EXPECT_EQ(w.project_id, 4u);
    EXPECT_EQ(w.server_uid, 99u);
    EXPECT_EQ(w.log_level, Tx_Log_Level::ERROR);
    EXPECT_EQ(w.committed_cl_ids, (Array<u32>{1, 2}));

    // A text array replaces the member whole.
    Tx_Workspace_Changelist_Save s;
    s.file_paths = {"x", "y", "z"};
    // read_text is given no name to compare with, so the word on the first line is free: "e" here,
    // "workspace" above.
    text = "e\n file_paths = 1\n  1:a\n";
    offset = 0;
    ASSERT_TRUE(read_text(text, &offset, &s, 0));
    EXPECT_EQ(s.file_paths, Array<std::string>{"a"});

    // A new array element starts with its record's defaults.
    Array<Tx_User_Data> users;
    // The line gives an id and no role. NORMAL has the value 2, so the check below tells the
    // record's declared default from plain zeroed memory.
    text = "users = 1\n id = 3\n-\n";
    offset = 0;
    ASSERT_TRUE(read_text(text, &offset, &users, 0));
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].role, Tx_User_Role::NORMAL);

    // Nothing after the header: a record keeps its values, a leaf or array fails.
    Tx_Shelf_Id id{5, 6};
    // The offset has moved with the read before, so it goes back to 0 ahead of each new text.
    offset = 0;
    EXPECT_TRUE(read_text(std::string_view(), &offset, &id, 0));
    EXPECT_EQ(id.cl_id, 5u);
    u32 n = 1;
    offset = 0;
    EXPECT_FALSE(read_text(std::string_view(), &offset, &n, 0));
    offset = 0;
    EXPECT_FALSE(read_text(std::string_view(), &offset, &users, 0));
}

// The number in type picks the member of data that gets the value. Each text ends with user_id =
// 9, which shows that the reader found the end of data whatever form it had.
TEST(Dv_Text_Read, UnionsReadTheAlternativeTheSelectorNames) {
    struct Case {
        const char *what;
        std::string_view text;
        std::function<void(const Tx_Admin_Action &)> check;
    } cases[] = {
        {"a record alternative", "action\n type = 1\n data\n  id = 4\n  email = 1:e\n user_id = 9\n",
         [](const Tx_Admin_Action &a) {
             EXPECT_EQ(a.data.user_edit.id, 4u);
             EXPECT_EQ(a.data.user_edit.email, "e");
             // user_add and user_edit have the same record type, so this makes sure that the id
             // did not land in the wrong one.
             EXPECT_EQ(a.data.user_add.id, 0u);
             EXPECT_EQ(a.user_id, 9u);
         }},
        {"a leaf alternative", "action\n type = 2\n data = 77\n user_id = 9\n",
         [](const Tx_Admin_Action &a) {
             EXPECT_EQ(a.data.user_reset_password, 77u);
             EXPECT_EQ(a.user_id, 9u);
         }},
        {"an array alternative", "action\n type = 10\n data = 2\n  1:a\n  1:b\n user_id = 9\n",
         [](const Tx_Admin_Action &a) {
             // The selector is matched by the value of the enum, not by position: WHITELIST_SET is
             // 10, while whitelist_set is the fifth alternative.
             EXPECT_EQ(a.data.whitelist_set, (Array<std::string>{"a", "b"}));
             EXPECT_EQ(a.user_id, 9u);
         }},
        {"no alternative: a value on the line is passed over", "action\n type = 7\n data = 5\n user_id = 9\n",
         [](const Tx_Admin_Action &a) {
             // 7 is not a value of Tx_Admin_Action_Type, so the 5 has no place to go. It is
             // dropped, and reading continues with the next member.
             EXPECT_EQ(a.data.user_reset_password, 0u);
             EXPECT_EQ(a.user_id, 9u);
         }},
        {"no alternative: deeper lines are passed over", "action\n type = 7\n data\n  id = 4\n user_id = 9\n",
         [](const Tx_Admin_Action &a) {
             EXPECT_EQ(a.data.user_add.id, 0u);
             EXPECT_EQ(a.user_id, 9u);
         }},
    };
    for (const Case &c : cases) {
        Log_Capture logs;
        Tx_Admin_Action a;
        s64 offset = 0;
        EXPECT_TRUE(read_text(c.text, &offset, &a, 0)) << c.what;
        // Data without an alternative is passed over silently, unlike an unknown property, which
        // is logged.
        EXPECT_TRUE(logs.lines.empty()) << c.what;
        SCOPED_TRACE(c.what);
        c.check(a);
    }
}

TEST(Dv_Text_Read, AnonymousRecordsAreNamedSoInMessages) {
    Log_Capture logs;
    Tx_Gui gui;
    std::string_view text = "gui\n window_properties\n  z = 1\n  w = x\n";
    s64 offset = 0;
    // The unknown z is reported and skipped, and the read fails on w, which is no number. The
    // failure is then logged from the inside out: first the nested record, then Tx_Gui.
    EXPECT_FALSE(read_text(text, &offset, &gui, 0));
    EXPECT_EQ(logs.lines,
              (std::vector<std::string>{"Couldn't find property 'z' in '(anonymous struct)'",
                                        "Failed to deserialize (anonymous struct)", "Failed to deserialize Tx_Gui"}));
}

// ---- csv ------------------------------------------------------------------------

struct Csv_Case {
    const char *what;
    // The array members stand at one space and their element lines at two. Within such a line each
    // item ends with a colon, and a string is its count, a colon, its bytes and the closing colon.
    std::string text;  // a revision's members at level 1, after its name line
    bool ok;
    std::function<void(const Tx_Changelist_Revision &)> check;
};

TEST(Dv_Text_Read, CsvLinesAndItems) {
    Csv_Case cases[] = {
        {"a count of 5 over 3 element lines", " merges = 5\n  1:0:\n  2:1:\n  3:0:\n", true,
         [](auto &r) { EXPECT_EQ(r.merges.size(), 3u); }},
        {"a missing last colon", " renames = 1\n  17:8:Logo.png\n", true,
         [](auto &r) {
             // In "17:8:Logo.png" 17 is the asset_id and 8 the length of the name. The line end
             // closes the last item in place of the colon.
             ASSERT_EQ(r.renames.size(), 1u);
             EXPECT_EQ(r.renames[0].true_name, "Logo.png");
         }},
        {"text after the last item", " merges = 1\n  5:1:whatever else\n owner = 4\n", true,
         [](auto &r) {
             // The two members of Tx_Merge are filled by "5:1:". The rest of the line is dropped,
             // and owner on the next line is read as usual.
             ASSERT_EQ(r.merges.size(), 1u);
             EXPECT_EQ(r.merges[0].type, Tx_Merge_Type::FULL);
             EXPECT_EQ(r.owner, 4u);
         }},
        {"strings with colons and empty ones", " renames = 2\n  1:5:a:b:c:\n  2:0::\n", true,
         [](auto &r) {
             // The bytes are taken by count, so the colons in "a:b:c" split nothing. An empty
             // string is a 0 with its two colons, "2:0::" with the asset_id in front.
             ASSERT_EQ(r.renames.size(), 2u);
             EXPECT_EQ(r.renames[0].true_name, "a:b:c");
             EXPECT_EQ(r.renames[1].true_name, "");
         }},
        {"a string over a line end", " renames = 2\n  1:3:a\nb:\n  2:1:c:\n", true,
         [](auto &r) {
             ASSERT_EQ(r.renames.size(), 2u);
             EXPECT_EQ(r.renames[0].true_name, "a\nb");
             EXPECT_EQ(r.renames[1].true_name, "c");
         }},
        {"a string past the end", " renames = 1\n  1:30:abc:\n", false, nullptr},
        {"a negative string count", " renames = 1\n  1:-1:abc:\n", false, nullptr},
        {"an enum wraps at its width", " merges = 1\n  5:258:\n", true,
         [](auto &r) { EXPECT_EQ((u8)r.merges[0].type, 2); }},
        {"an enum by name", " merges = 1\n  5:FULL:\n", false,
         [](auto &r) {
             // Enums are stored as numbers here, so "FULL" fails. The element was added before its
             // items were read: it has the cl_id 5 and a type still at its default.
             ASSERT_EQ(r.merges.size(), 1u);
             EXPECT_EQ(r.merges[0].cl_id, 5u);
             EXPECT_EQ(r.merges[0].type, Tx_Merge_Type::CHERRY_PICK);
         }},
        {"a u32 wraps", " merges = 1\n  4294967297:1:\n", true, [](auto &r) { EXPECT_EQ(r.merges[0].cl_id, 1u); }},
        {"a u32 takes no sign", " merges = 1\n  -3:1:\n", false, nullptr},
        {"a number after a space", " merges = 1\n   7:1:\n", false, nullptr},  // that is a line one level deeper
        {"a number with a leading blank in its item", " merges = 1\n  5: 1:\n", true,
         [](auto &r) { EXPECT_EQ(r.merges[0].type, Tx_Merge_Type::FULL); }},
        {"end marks between element lines", " merges = 2\n  1:0:\n -\n  2:1:\n -\n owner = 4\n", true,
         [](auto &r) {
             // A "-" at the array's own level is passed over and does not close the array, so both
             // merges arrive and owner is still found.
             EXPECT_EQ(r.merges.size(), 2u);
             EXPECT_EQ(r.owner, 4u);
         }},
        {"nested merges", " changes = 1\n  18:1:2:10:95:2:5:1:6:0:\n", true,
         [](auto &r) {
             // After the five plain members 18, 1, 2, 10 and 95 comes the count 2 of the nested
             // array, then its pairs 5:1 and 6:0. On a single line nothing else marks the end of
             // the nested elements, so this count has to be right, unlike that of the outer array.
             ASSERT_EQ(r.changes.size(), 1u);
             ASSERT_EQ(r.changes[0].merges.size(), 2u);
             EXPECT_EQ(r.changes[0].merges[1].cl_id, 6u);
         }},
        {"a nested count beyond the line", " changes = 1\n  18:1:2:10:95:99999999999:\n", false,
         [](auto &r) { ASSERT_EQ(r.changes.size(), 1u); }},
        {"a nested count cut short by the line end", " changes = 1\n  18:1:2:10:95:3:5:1:\n owner = 4\n", false,
         nullptr},
        {"CR LF", crlf(" renames = 1\n  17:8:Logo.png:\n merges = 1\n  5:1\n owner = 4\n"), true,
         [](auto &r) {
             EXPECT_EQ(r.renames[0].true_name, "Logo.png");
             // The last item of "5:1" has no colon and is followed by CR and LF. The CR must be
             // taken as part of the line end and not of the number.
             EXPECT_EQ(r.merges[0].type, Tx_Merge_Type::FULL);
             EXPECT_EQ(r.owner, 4u);
         }},
    };
    for (const Csv_Case &c : cases) {
        // The logged lines are not compared in this test; just the result and the values are.
        Log_Capture logs;
        Tx_Changelist_Revision r;
        // Adds the record's own line at level 0, which the members in the table are indented
        // under.
        std::string text = "cl_revision\n" + c.text;
        s64 offset = 0;
        EXPECT_EQ(read_text(std::string_view(text), &offset, &r, 0), c.ok) << c.what;
        if (c.check) {
            SCOPED_TRACE(c.what);
            c.check(r);
        }
    }
}

// An array of plain values keeps all its items on one line below the count, where an array of
// records has a line for each element. The count is again no limit: a 1 over three items gives
// three.
TEST(Dv_Text_Read, CsvValueLines) {
    struct Case {
        const char *what;
        std::string_view text;
        bool ok;
        // Compared after failed reads too. An item is added as 0 before it is parsed, so "1:x:3:"
        // leaves {1, 0}. A line of indentation alone is an empty list and clears the 9, while a
        // missing or blank line leaves it.
        Array<u32> ids;  // the start value is {9}
    } cases[] = {
        {"a count of 1 over 3 items", "w\n committed_cl_ids = 1\n  1:2:3:\n", true, {1, 2, 3}},
        {"the last item without its colon", "w\n committed_cl_ids = 2\n  1:2\n", true, {1, 2}},
        {"a line of the indentation only", "w\n committed_cl_ids = 0\n  \n", true, {}},
        {"no item line: the member keeps its value", "w\n committed_cl_ids = 0\n project_id = 3\n", true, {9}},
        {"a blank line: the member keeps its value", "w\n committed_cl_ids = 2\n\n", true, {9}},
        {"a blank after the last item", "w\n committed_cl_ids = 2\n  1:2: \n", false, {1, 2, 0}},
        {"an item that is no number", "w\n committed_cl_ids = 2\n  1:x:3:\n", false, {1, 0}},
        {"a count that is no number", "w\n committed_cl_ids = x\n  1:\n", false, {9}},
    };
    for (const auto &c : cases) {
        Log_Capture logs;
        Tx_Workspace w;
        // A start value that appears in none of the texts, to tell an untouched array from one
        // that was emptied or filled.
        w.committed_cl_ids = {9};
        s64 offset = 0;
        EXPECT_EQ(read_text(c.text, &offset, &w, 0), c.ok) << c.what;
        EXPECT_EQ(w.committed_cl_ids, c.ids) << c.what;
    }
}

TEST(Dv_Text_Read, CsvItemsOfSingleValues) {
    // Starts from position 0 on each call, so the checks below do not depend on one another's
    // position.
    auto read_bool = [](std::string_view item, bool *out) {
        s64 p = 0;
        return read_csv(item, &p, out);
    };
    bool b = false;
    EXPECT_TRUE(read_bool("1:", &b));
    EXPECT_TRUE(b);
    EXPECT_FALSE(read_bool("true:", &b));
    EXPECT_FALSE(read_bool("", &b));
    // Still true after two failed reads: a bool that cannot be read leaves the target as it was.
    EXPECT_TRUE(b);

    Dideri_Time t;
    s64 p = 0;
    EXPECT_TRUE(read_csv(std::string_view("123_-5:9"), &p, &t));
    EXPECT_EQ(t, (Dideri_Time{123, -5}));
    // "123_-5" takes six characters and its colon one more, so the position is now at the 9, where
    // the next item begins.
    EXPECT_EQ(p, 7);
    p = 0;
    // A time needs both numbers with the "_" between them; 123 alone is refused.
    EXPECT_FALSE(read_csv(std::string_view("123:"), &p, &t));

    f32 f = 0;
    p = 0;
    EXPECT_TRUE(read_csv(std::string_view("1.5:"), &p, &f));
    EXPECT_EQ(f, 1.5f);

    std::string s;
    std::string items;
    // write_csv appends, so these five calls build one string of items in a row.
    write_csv(items, std::string("a:b\nc"));
    write_csv(items, 1.25f);
    write_csv(items, Dideri_Time{1, -2});
    write_csv(items, Array<Bool8>{true, false});
    write_csv(items, make_app_version(1, 0, 5));
    // The string has 5 bytes, counting its colon and line feed. The array gives its count 2 and
    // then the items 1 and 0. The version is a single integer, 5 * 4294967296 + 1 for (1, 0, 5).
    EXPECT_EQ(items, "5:a:b\nc:1.25:1_-2:2:1:0:21474836481:");
}

}  // namespace

// An array of csv record lines read in pieces at once gives what one pass
// gives (elements, where the reading ends, success), or, when the pieces
// cannot be trusted, nothing at all, for the one pass to read.
TEST(Dv_Text_Read, CsvRecordLinesReadInPiecesAsInOnePass) {
    auto assets = [](int count, std::string_view name, std::string_view between) {
        std::string text = sprint("assets = %\n", count);
        for (int i = 1; i <= count; i++) {
            std::string n = sprint("%0%", name, i);
            text += sprint(" %:1:%:%:%:1:%:0:%:%:1:1:\n", i, i % 7, n.size(), n, i % 5, 100 + i, i * 31);
            if (i % 9 == 0) text += between;
        }
        return text;
    };
    // A name of 3000 bytes whose line feeds are each followed by what reads as an element line.
    std::string long_name;
    // Each round adds 9 bytes of line feeds and false element line and 91 of filler, 100 in all.
    // Thirty rounds make the 3000 that the case below gives as the string's count, so the two must
    // change together.
    for (int i = 0; i < 30; i++) long_name += "\n 3:0:0:\n" + std::string(91, 'y');
    // "assets = 57" and its line feed are 12 characters. Another number of digits in the count
    // would need another cut.
    const std::string tail = assets(57, "U", "").substr(12);  // without its "assets = 57" line
    struct Case {
        const char *what;
        std::string text;
        int pieces_taken;  // 1 taken, 0 not (one pass decides), -1 either, by where the pieces begin
    };
    const Case cases[] = {
        {"plain lines", assets(60, "Texture_", ""), 1},
        {"end marks between lines", assets(60, "Texture_", "-\n"), 1},
        {"a property after the array", assets(60, "Texture_", "") + "other = 4\n", 1},
        {"CR LF", crlf(assets(60, "Texture_", "")), 1},
        {"line feeds inside every name", assets(60, "a\n 9:0:0:\nb", ""), -1},
        {"one name over most of the text", "assets = 3\n 1:0:0:\n 2:1:1:3000:" + long_name + ":0:\n 4:0:0:\n", 0},
        {"a blank line near the start", assets(3, "T", "") + "\n" + tail, 0},
        {"a line of another level near the start", assets(3, "T", "") + "   7:0:0:\n" + tail, 0},
        {"a damaged last line", assets(60, "Texture_", "") + " 61:1:1:50:cut:\n", 0},
    };
    for (const Case &c : cases) {
        Array<Tx_Asset> one;
        s64 one_offset = 0;
        // Not checked here, because the damaged text is expected to fail. It matters below, where
        // pieces that were taken require that this read succeeded.
        bool one_ok = read_text(std::string_view(c.text), &one_offset, &one, 0, false, true);
        std::string one_text;
        // The written text serves as the comparison of the two arrays, with all stored members of
        // all elements at once.
        write_text(one_text, one, "assets", 0, true);
        for (s64 parts : {2, 3, 4, 7}) {
            SCOPED_TRACE(sprint("% in % pieces", c.what, parts));
            // Starts with an element that is not in the text. If the pieces are refused it must
            // still be there alone; if they are taken it must be gone, or the written texts would
            // differ.
            Array<Tx_Asset> pieces{Tx_Asset{77, {}, {}}};
            s64 offset = 0;
            Log_Capture logs;
            bool taken = read_csv_record_lines_in_parts(std::string_view(c.text), &offset, &pieces, 0, parts);
            // Holds for refused pieces as well: the one pass that follows will log what is wrong,
            // and a message from here would make it appear twice.
            EXPECT_TRUE(logs.lines.empty());
            if (c.pieces_taken >= 0) {
                EXPECT_EQ(taken, c.pieces_taken == 1);
            }
            // A refusal has to leave offset and array untouched, so that the caller can start the
            // one pass from the same place.
            if (!taken) {
                EXPECT_EQ(offset, 0);
                ASSERT_EQ(pieces.size(), 1u);
                EXPECT_EQ(pieces[0].id, 77u);
                continue;
            }
            EXPECT_TRUE(one_ok);
            std::string text;
            write_text(text, pieces, "assets", 0, true);
            EXPECT_EQ(text, one_text);
            EXPECT_EQ(offset, one_offset);
        }
    }
}

// Under a parts scope a record's large csv array reads as one pass reads it:
// the same value, end and logs, where names hold line ends that read like
// element lines (so that some piece boundaries fall inside a string), and
// where a damaged line in any piece fails the read.
TEST(Dv_Text_Read, ARecordsCsvArrayReadUnderAPartsScopeAsInOnePass) {
    constexpr int COUNT = 45000;  // about 1.2 MB: two pieces
    auto tag_db = [&](auto name_of) {
        std::string text = sprint("tag_db\n tags = %\n", COUNT);
        for (int i = 0; i < COUNT; i++) {
            std::string name = name_of(i);
            // Two items per line, name and cl_id. The third member of Tx_Tag, name_norm, is not
            // marked "dv" and is not part of the text.
            text += sprint("  %:%:%:\n", name.size(), name, i);
        }
        return text;
    };
    auto plain = [](int i) { return sprint("texture_%.png", i); };
    // Every third name contains the line "  4:fake:9:", which has the right indentation and would
    // read as a tag of its own. A piece that began there would give a wrong element, so the reader
    // has to notice that the boundary lies inside a string.
    auto with_line_ends = [](int i) { return i % 3 == 0 ? sprint("n%\n  4:fake:9:\n  x", i) : sprint("n%", i); };
    const std::string lines = tag_db(plain);
    struct Case {
        const char *what;
        std::string text;
        bool ok;
    };
    // The blank-line text is cut after the first line feed from the middle on. An empty line
    // follows, then the text again from the middle, so the end of the cut line appears twice.
    Array<Case> cases = {
        {"plain lines", lines, true},
        {"line ends inside names", tag_db(with_line_ends), true},
        {"a blank line halfway, then more",
         lines.substr(0, lines.size() / 2 + lines.substr(lines.size() / 2).find('\n') + 1) + "\n" +
             lines.substr(lines.size() / 2),
         true},
        {"a property after the array", lines + " other = 3\n", true},
    };
    // A count that is no number, a little into each quarter of the text.
    for (int quarter = 0; quarter < 4; quarter++) {
        std::string text = lines;
        // Searches from the middle of the quarter, an eighth of the text in for the first and
        // seven eighths for the last, and lands on the start of the next line. The "x" then goes
        // behind the two spaces, in front of the name's count.
        size_t at = text.find("\n  ", text.size() / 4 * quarter + text.size() / 8) + 1;
        text.insert(at + 2, "x");
        cases.push_back({"a damaged line", text, false});
    }
    for (size_t c = 0; c < cases.size(); c++) {
        // The index tells the four damaged texts apart, which share one description.
        SCOPED_TRACE(sprint("% (case %)", cases[c].what, c));
        const std::string &text = cases[c].text;
        auto read = [&](s64 parts, std::string *written, s64 *end, Array<std::string> *logged) {
            Tx_Tag_Db db;
            *end = 0;
            Log_Capture logs;
            // A named local, so that the scope lasts through the read below. With parts = 0 the
            // same closure gives the one-pass result.
            Dv_Csv_Parts_Scope scope(parts);
            bool ok = read_text(std::string_view(text), end, &db, 0);
            // Written after a failed read too, so the elements that were kept before the damaged
            // line are compared as well.
            write_text(*written, db, "tag_db", 0);
            *logged = logs.lines;
            return ok;
        };
        std::string one, in_parts;
        s64 one_end, parts_end;
        Array<std::string> one_logs, parts_logs;
        bool one_ok = read(0, &one, &one_end, &one_logs);
        // The one pass is held against the table first; the read in parts is then held against the
        // one pass, in its result, value, end and logs.
        EXPECT_EQ(one_ok, cases[c].ok);
        EXPECT_EQ(read(4, &in_parts, &parts_end, &parts_logs), one_ok);
        EXPECT_EQ(in_parts, one);
        EXPECT_EQ(parts_end, one_end);
        EXPECT_EQ(parts_logs, one_logs);
    }
}
