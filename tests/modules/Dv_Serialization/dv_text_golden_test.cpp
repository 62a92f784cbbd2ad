// The text form as written, one table: every leaf form, arrays in both forms,
// records nested in records, csv arrays and unions. Each text is also read
// back and written again, which must give the same bytes.
#include <functional>
#include <gtest/gtest.h>

#include "dv_text_records.h"

namespace {

// One row of the table with the results of its round trip. golden() fills it completely, so the
// test only compares fields, and what labels a failure.
struct Golden {
    std::string what;
    std::string expected;
    std::string written;
    std::string rewritten;  // the expected text read back and written again
    bool read_ok = false;
    // Read offset after the value. It has to equal the size of the expected text, which shows that
    // the reader took all of it and no more.
    s64 consumed = 0;
};

// Writes the value, reads the expected text into a fresh object and writes that again. Only texts
// are kept for comparison, not values, so a member that is not written can differ between value
// and back without failing a case.
template <class T> Golden golden(std::string what, const T &value, std::string_view name, s64 level,
                                 std::string expected, bool csv = false) {
    Golden g;
    g.what = std::move(what);
    g.expected = std::move(expected);
    write_text(g.written, value, name, level, csv);
    // Value-initialized, so members that the text does not mention keep their defaults.
    T back{};
    // An unnamed leaf is read from behind its indentation, as its array does.
    s64 offset = name.empty() && dv::is_text_leaf<T>() ? level : 0;
    // Reads the expected text and not the written one, so a writer mistake does not hide a reader
    // mistake. The reader is told only whether a name is present, not which one. For the unnamed
    // s16 " -5\n" at level 1 the offset starts at 1 and must end at 4.
    g.read_ok = read_text(std::string_view(g.expected), &offset, &back, level, name.empty(), csv);
    g.consumed = offset;
    write_text(g.rewritten, back, name, level, csv);
    return g;
}

App_Version version(u16 major, u16 minor, u16 patch, u16 rc = 0) { return make_app_version(major, minor, patch, rc); }

// Sets only some members, so the expected text also shows defaults such as linked_id = 0 and the
// empty arrays of the revision.
Tx_Changelist example_changelist() {
    Tx_Changelist cl;
    cl.id = 42;
    cl.branch_id = 2;
    cl.owner = 3;
    cl.state = Tx_Changelist_State::COMMITTED;
    cl.num_revisions = 1;
    cl.committed_revision.revision = 1;
    cl.committed_revision.owner = 3;
    // The line break counts as a byte of the string: 11 + 1 + 11 = 23, the count in the expected
    // text.
    cl.committed_revision.comment = "Fix shading\nand normals";
    cl.committed_revision.shelve_time = Dideri_Time{9717510250105176064ull, 93146};
    cl.committed_revision.build_flags = {{"passed", 1, Tx_Build_Flag_State::PASSED}};
    cl.commit_time = Dideri_Time{3883789881557417984ull, 93151};
    cl.edit_user_id = 3;
    return cl;
}

// One action for each way a union can appear in the text: as a record, a leaf, another record, an
// array, and not at all. The time is set on the first action only, so the others print 0_0.
Array<Tx_Admin_Action> example_actions() {
    Array<Tx_Admin_Action> a(5);
    a[0].time = Dideri_Time{5, 0};
    a[0].user_id = 1;
    // The selector and the member filled below it must agree, because type decides which
    // alternative is written and read.
    a[0].type = Tx_Admin_Action_Type::USER_ADD;
    a[0].data.user_add = {2, Tx_User_Role::MANAGER, "a@b.c", "a", 3};
    a[1].user_id = 1;
    a[1].type = Tx_Admin_Action_Type::USER_RESET_PASSWORD;
    a[1].data.user_reset_password = 7;
    a[2].user_id = 2;
    a[2].type = Tx_Admin_Action_Type::CL_EDITED;
    a[2].data.cl_edited = {1, 5};
    a[3].user_id = 2;
    a[3].type = Tx_Admin_Action_Type::WHITELIST_SET;
    a[3].data.whitelist_set = {"1.2.3.4", "::1"};
    // A selector value without an alternative writes no line for the union.
    a[4].user_id = 2;
    a[4].type = (Tx_Admin_Action_Type)7;
    // Filled although no alternative matches type 7, so a 99 in the text would show that the
    // writer ignored the selector.
    a[4].data.user_reset_password = 99;
    return a;
}

// Builds the table. Each golden() call does its writing and reading right here, before the test
// looks at the first result. Named values take the form "name = value", unnamed ones just the
// value, both behind one space per level.
std::vector<Golden> cases() {
    std::vector<Golden> g;
    // ---- Leaves, named and unnamed ----
    g.push_back(golden("u8", (u8)255, "id", 2, "  id = 255\n"));
    g.push_back(golden("s16 unnamed", (s16)-5, "", 1, " -5\n"));
    g.push_back(golden("u32", (u32)4294967295u, "color", 0, "color = 4294967295\n"));
    // The lowest value has a magnitude, 2147483648, that does not fit a positive s32, so the
    // reader cannot parse the digits as s32 and negate them afterwards.
    g.push_back(golden("s32 lowest", (s32)INT32_MIN, "x", 0, "x = -2147483648\n"));
    // Lies above the s64 range, so it survives only if it is handled as unsigned throughout.
    g.push_back(golden("u64 highest", (u64)UINT64_MAX, "uid", 0, "uid = 18446744073709551615\n"));
    g.push_back(golden("s64 -1", (s64)-1, "a", 0, "a = -1\n"));
    g.push_back(golden("bool true", true, "flag", 0, "flag = 1\n"));
    g.push_back(golden("bool false unnamed", false, "", 3, "   0\n"));
    g.push_back(golden("Bool8", Bool8(true), "deleted", 1, " deleted = 1\n"));
    // A whole number is written without a point or trailing zeros.
    g.push_back(golden("f32 1", 1.0f, "font_scale", 1, " font_scale = 1\n"));
    g.push_back(golden("f32 1.25", 1.25f, "f", 0, "f = 1.25\n"));
    // The nearest float to 0.1 is slightly larger, about 0.1000000015. Rounding to six decimals
    // and dropping the trailing zeros hides that.
    g.push_back(golden("f32 0.1", 0.1f, "f", 0, "f = 0.1\n"));
    g.push_back(golden("f32 1234567.875", 1234567.875f, "f", 0, "f = 1234567.875\n"));
    g.push_back(golden("f32 negative", -0.5f, "f", 0, "f = -0.5\n"));
    // Here the value itself does not survive: reading gives 0.123457. The round trip still holds
    // for the text, since writing that value gives the same digits.
    g.push_back(golden("f32 rounded", 0.1234565f, "f", 0, "f = 0.123457\n"));
    // A negative value that rounds to zero loses its sign as well, so the text is 0 and not -0.
    g.push_back(golden("f32 too small for six decimals", -1e-7f, "f", 0, "f = 0\n"));
    // Half of the last kept decimal becomes 0.000001 and not 0.
    g.push_back(golden("f64 half rounds away from zero", 5e-7, "f", 0, "f = 0.000001\n"));
    // Larger than any 64-bit integer, so the digits before the point cannot come from a cast to
    // u64.
    g.push_back(golden("f64 no exponent", 1e21, "f", 0, "f = 1000000000000000000000\n"));
    g.push_back(golden("f64 unnamed", 2.5, "", 1, " 2.5\n"));
    g.push_back(golden("enum", Tx_Changelist_State::COMMITTED, "state", 1, " state = 2\n"));
    // Enums are stored as numbers, so a value without an enumerator is written and read back
    // unchanged.
    g.push_back(golden("enum without a name", (Tx_Get_Type)7, "get_type", 0, "get_type = 7\n"));
    g.push_back(golden("unsigned enum 255", (Tx_Log_Level)255, "log_level", 0, "log_level = 255\n"));
    // The same byte as in the case above, but this enum has a signed base type, so it reads as -1
    // and not 255.
    g.push_back(golden("signed enum byte 255", (Tx_User_Role)-1, "role", 0, "role = -1\n"));
    g.push_back(golden("App_Version 1.0.5", version(1, 0, 5), "version", 1, " version = 21474836481\n"));
    g.push_back(golden("App_Version rc", version(1, 0, 0, 1), "version", 0, "version = 281474976710657\n"));
    g.push_back(golden("App_Version 0.13.2 rc 1", version(0, 13, 2, 1), "", 0, "281483567497216\n"));
    g.push_back(golden("App_Version zero", version(0, 0, 0), "v", 0, "v = 0\n"));
    g.push_back(golden("time zero", Dideri_Time{}, "t", 0, "t = 0_0\n"));
    // The part before the underscore is unsigned and the part after it signed, so all bits set
    // print as the highest u64 and as -1.
    g.push_back(golden("time -1", Dideri_Time{UINT64_MAX, -1}, "t", 0, "t = 18446744073709551615_-1\n"));
    g.push_back(
        golden("time unnamed", Dideri_Time{8556571346968805376ull, 95139}, "", 2, "  8556571346968805376_95139\n"));
    g.push_back(golden("empty string", std::string(), "email", 2, "  email = 0:\n"));
    // A string is its byte count, a colon and the raw bytes, with nothing escaped. The reader has
    // to go by the count of 3, because the line ends inside the string.
    g.push_back(golden("string with a line break", std::string("a\nb"), "s", 0, "s = 3:a\nb\n"));
    // The first line break is the second byte of the string, the other one ends the member.
    g.push_back(golden("string ending in a line break", std::string("a\n"), "s", 0, "s = 2:a\n\n"));
    // The content looks like an element end, an assignment and a csv separator; the count of 9
    // keeps it from being parsed as such.
    g.push_back(golden("string of separators", std::string("- a = b:c"), "s", 0, "s = 9:- a = b:c\n"));
    // Three characters but five bytes, as each accented letter takes two in UTF-8.
    g.push_back(golden("string counts bytes", std::string("\xc3\xa9t\xc3\xa9"), "s", 0, "s = 5:\xc3\xa9t\xc3\xa9\n"));
    g.push_back(golden("string unnamed", std::string("hello"), "", 1, " 5:hello\n"));

    // ---- Arrays ----
    g.push_back(golden("array of u32", Array<u32>{1, 2}, "ids", 0, "ids = 2\n 1\n 2\n"));
    // Elements stand one level below their array, here at two spaces, and carry no name. String
    // elements keep their own byte counts.
    g.push_back(golden("array of strings", Array<std::string>{"art/hero/a.png", "readme.md"}, "file_paths", 1,
                       " file_paths = 2\n  14:art/hero/a.png\n  9:readme.md\n"));
    // In the csv form leaf elements share one line, and the last one is followed by a colon too.
    g.push_back(golden("csv array of u32", Array<u32>{3, 4, 5}, "committed_cl_ids", 1,
                       " committed_cl_ids = 3\n  3:4:5:\n", true));
    // With leaf elements the value line is written even when the array is empty, leaving only its
    // indentation. The reader must consume that line as well, or consumed would fall short.
    g.push_back(
        golden("empty csv array of u32", Array<u32>{}, "committed_cl_ids", 1, " committed_cl_ids = 0\n  \n", true));
    g.push_back(golden("empty array of records", Array<Tx_Branch_Data>{}, "branches", 0, "branches = 0\n"));
    // Records in csv form take one line each, with the members in order and without names: 5:0: is
    // id 5 and CHERRY_PICK.
    g.push_back(golden("csv array of records",
                       Array<Tx_Merge>{{5, Tx_Merge_Type::CHERRY_PICK}, {9, Tx_Merge_Type::FULL}}, "merges", 1,
                       " merges = 2\n  5:0:\n  9:1:\n", true));
    // Unlike the empty csv array of leaves, no blank line follows, since each record would bring
    // its own line.
    g.push_back(golden("empty csv array of records", Array<Tx_Merge>{}, "merges", 1, " merges = 0\n", true));
    // An inner array is an unnamed element: its count stands at level 1, its values at level 2,
    // and a dash at the outer array's level closes it. The empty one still writes its count and
    // its dash.
    g.push_back(golden("arrays of arrays", Array<Array<u32>>{{7}, {}}, "a", 0, "a = 2\n 1\n  7\n-\n 0\n-\n"));
    // Version elements are closed by a dash although they fit on one line, unlike the integers and
    // strings above.
    g.push_back(golden("array of versions", Array<App_Version>{version(1, 0, 5)}, "v", 0, "v = 1\n 21474836481\n-\n"));
    // Forcing csv flattens everything below the array into one line, with nested arrays led by
    // their counts. After id 1 come one rename (3, then 8:Logo.png) and two entries of six numbers
    // each, 3:0:2048:99:1:1 and 5:0:4096:61:2:1.
    g.push_back(golden("forced csv top-level array",
                       Array<Tx_Asset>{{1,
                                        {{3, "Logo.png"}},
                                        {{3, 0, 2048, 99, Tx_Asset_Change_Type::ADD, Tx_Content_Type::BINARY},
                                         {5, 0, 4096, 61, Tx_Asset_Change_Type::MOD, Tx_Content_Type::BINARY}}}},
                       "assets", 0, "assets = 1\n 1:1:3:8:Logo.png:2:3:0:2048:99:1:1:5:0:4096:61:2:1:\n", true));

    // ---- Records ----
    g.push_back(golden(
        "branch.db",
        Array<Tx_Branch_Data>{{1, 1, "main", 0, 1, Tx_Branch_State::ACTIVE, 0, 5},
                              {2, 3, "feature-x", 0, 17, Tx_Branch_State::INACTIVE, 0, 6}},
        "branches", 0,
        "branches = 2\n"
        " id = 1\n owner_id = 1\n name = 4:main\n permissions = 0\n root_cl_id = 1\n state = 0\n color = 0\n"
        "-\n"
        " id = 2\n owner_id = 3\n name = 9:feature-x\n permissions = 0\n root_cl_id = 17\n state = 1\n color = 0\n"
        "-\n"));
    // A named record writes its name alone on a line and its members one level deeper. The second
    // line of the comment starts at the margin, because string bytes are not indented. The dash
    // that closes the build flag stands at the level of build_flags, not of the flag's members.
    g.push_back(golden("changelist", example_changelist(), "cl", 0,
                       "cl\n"
                       " id = 42\n"
                       " branch_id = 2\n"
                       " linked_id = 0\n"
                       " owner = 3\n"
                       " state = 2\n"
                       " num_revisions = 1\n"
                       " committed_revision\n"
                       "  revision = 1\n"
                       "  owner = 3\n"
                       "  comment = 23:Fix shading\n"
                       "and normals\n"
                       "  shelve_time = 9717510250105176064_93146\n"
                       "  renames = 0\n"
                       "  changes = 0\n"
                       "  merges = 0\n"
                       "  build_flags = 1\n"
                       "   data = 6:passed\n"
                       "   id = 1\n"
                       "   state = 2\n"
                       "  -\n"
                       " commit_time = 3883789881557417984_93151\n"
                       " edit_user_id = 3\n"));
    {
        Tx_Changelist_Revision r;
        r.revision = 1;
        r.owner = 3;
        r.renames = {{17, "Logo.png"}};
        // An array inside a csv record is written in place as a count and its elements. The first
        // change ends in 0: for no merges, the second in 1:5:1: for one merge with id 5 and type
        // FULL.
        r.changes = {{17, Tx_Asset_Change_Type::MOD, Tx_Content_Type::BINARY, 2048, 77, {}},
                     {18, Tx_Asset_Change_Type::ADD, Tx_Content_Type::TEXT, 10, 95, {{5, Tx_Merge_Type::FULL}}}};
        r.merges = {{5, Tx_Merge_Type::FULL}};
        g.push_back(golden("revision with csv arrays", r, "cl_revision", 0,
                           "cl_revision\n"
                           " revision = 1\n"
                           " owner = 3\n"
                           " comment = 0:\n"
                           " shelve_time = 0_0\n"
                           " renames = 1\n"
                           "  17:8:Logo.png:\n"
                           " changes = 2\n"
                           "  17:2:1:2048:77:0:\n"
                           "  18:1:2:10:95:1:5:1:\n"
                           " merges = 1\n"
                           "  5:1:\n"
                           " build_flags = 0\n"));
    }
    // The path "/ws/" has no line in the expected text, so it is lost on reading; the case still
    // passes because only texts are compared.
    g.push_back(golden(
        "workspace 1.0.5",
        Tx_Workspace{
            version(1, 0, 5), Tx_Log_Level::INFO, Tx_Get_Type::GET_LATEST, 40960, 1, 2, 5, 17, {15, 16}, "/ws/"},
        "workspace", 0,
        "workspace\n version = 21474836481\n log_level = 1\n get_type = 0\n server_uid = 40960\n project_id = 1\n"
        " branch_id = 2\n default_ws_cl_id = 5\n current_cl_id = 17\n committed_cl_ids = 2\n  15:16:\n"));
    g.push_back(golden(
        "workspace 0.1.0",
        Tx_Workspace{version(0, 1, 0), Tx_Log_Level::INFO, Tx_Get_Type::GET_LATEST, 77, 1, 2, -1, 5, {3, 4, 5}, ""},
        "workspace", 0,
        "workspace\n version = 65536\n log_level = 1\n get_type = 0\n server_uid = 77\n project_id = 1\n"
        " branch_id = 2\n default_ws_cl_id = -1\n current_cl_id = 5\n committed_cl_ids = 3\n  3:4:5:\n"));
    // The nested shelf_id and the plain string array both indent by one more level, while the dash
    // returns to the level of ws_cls.
    g.push_back(
        golden("workspace changelists",
               Array<Tx_Workspace_Changelist_Save>{{1, {12, 3}, "fix build", {"art/hero/a.png", "readme.md"}, true}},
               "ws_cls", 0,
               "ws_cls = 1\n"
               " id = 1\n"
               " shelf_id\n"
               "  cl_id = 12\n"
               "  cl_revision = 3\n"
               " comment = 9:fix build\n"
               " file_paths = 2\n"
               "  14:art/hero/a.png\n"
               "  9:readme.md\n"
               " is_open = 1\n"
               "-\n"));
    // The second element is all defaults and still writes its four members, so the count of 2 and
    // the number of dashes agree.
    g.push_back(golden("connection defs", Array<Tx_Connection_Def>{{"Home", "", "", ""}, {}}, "connection_defs", 1,
                       " connection_defs = 2\n"
                       "  name = 4:Home\n  host = 0:\n  port = 0:\n  email = 0:\n"
                       " -\n"
                       "  name = 0:\n  host = 0:\n  port = 0:\n  email = 0:\n"
                       " -\n"));
    // Without a name there is no name line, and the members stand at the given level itself
    // instead of one below it.
    g.push_back(golden("record element unnamed", Tx_Shelf_Id{41, 3}, "", 2, "  cl_id = 41\n  cl_revision = 3\n"));
    // The imgui string is 15 + 8 = 23 bytes including its own final line break, so two breaks end
    // the text. The last window value, 2.0, leaves no line.
    g.push_back(golden("gui with an anonymous record and a many-line string",
                       Tx_Gui{-1,
                              {{"Home", "localhost", "9000", ""}},
                              {10, -20, 1280, 720, false, 2.0},
                              1.5f,
                              144,
                              "[Window][Main]\nPos=0,0\n"},
                       "gui", 0,
                       "gui\n"
                       " current_client_index = -1\n"
                       " connection_defs = 1\n"
                       "  name = 4:Home\n  host = 9:localhost\n  port = 4:9000\n  email = 0:\n"
                       " -\n"
                       " window_properties\n"
                       "  x = 10\n  y = -20\n  w = 1280\n  h = 720\n  is_fullscreen = 0\n"
                       " font_scale = 1.5\n"
                       " target_framerate = 144\n"
                       " imgui = 23:[Window][Main]\nPos=0,0\n\n"));
    // The form of data follows the chosen alternative: a name line with members for a record,
    // "data = 7" for a leaf, a count with elements for an array, and no line for type 7. In 3:::1
    // the first colon ends the count and the other two belong to the string.
    g.push_back(golden("union alternatives", example_actions(), "actions", 0,
                       "actions = 5\n"
                       " time = 5_0\n user_id = 1\n type = 0\n data\n"
                       "  id = 2\n  role = 4\n  email = 5:a@b.c\n  username = 1:a\n  permissions = 3\n"
                       "-\n"
                       " time = 0_0\n user_id = 1\n type = 2\n data = 7\n"
                       "-\n"
                       " time = 0_0\n user_id = 2\n type = 9\n data\n  project_id = 1\n  cl_id = 5\n"
                       "-\n"
                       " time = 0_0\n user_id = 2\n type = 10\n data = 2\n  7:1.2.3.4\n  3:::1\n"
                       "-\n"
                       " time = 0_0\n user_id = 2\n type = 7\n"
                       "-\n"));
    // One csv element may span two text lines: the 8 covers "line", the break and "two", so the
    // reader cannot split the text into lines first.
    g.push_back(golden("csv strings are read by their count across lines",
                       Tx_Tag_Db{{{"v1a", 12, ""}, {"line\ntwo", 40, ""}}}, "tag_db", 0,
                       "tag_db\n tags = 2\n  3:v1a:12:\n  8:line\ntwo:40:\n"));
    // The two arrays of this record differ: entries takes the plain form with named members and
    // dashes, while times is written as csv on one line.
    g.push_back(golden("a csv note beside dv keeps the plain form",
                       Tx_Lock_Db{{{5, Tx_Merge_Type::FULL}}, {Dideri_Time{1, 0}, Dideri_Time{2, -1}}}, "lock_db", 0,
                       "lock_db\n entries = 1\n  cl_id = 5\n  type = 1\n -\n times = 2\n  1_0:2_-1:\n"));
    return g;
}

TEST(Dv_Text_Golden, WrittenTextAndItsRoundTrip) {
    // The expectations do not stop the loop, so one run reports every failing case by its label.
    for (const Golden &g : cases()) {
        EXPECT_EQ(g.written, g.expected) << g.what;
        EXPECT_TRUE(g.read_ok) << g.what;
        EXPECT_EQ(g.consumed, (s64)g.expected.size()) << g.what;
        EXPECT_EQ(g.rewritten, g.expected) << g.what;
    }
}

TEST(Dv_Text_Golden, NothingButWhatTheNotesSay) {
    // Members without a dv note, excluded ones and the union's other
    // alternatives leave no trace, and reading does not touch them.
    Tx_Workspace w;
    // A value that differs from the default, so that the member has something to lose if it were
    // written.
    w.path = "/keep/";
    std::string text;
    write_text(text, w, "workspace", 0);
    EXPECT_EQ(text.find("path"), std::string::npos);
    Tx_Workspace back;
    // Differs from the path of w, so the check below notices both a path taken from the text and
    // one reset by the reader.
    back.path = "/mine/";
    s64 offset = 0;
    ASSERT_TRUE(read_text(std::string_view(text), &offset, &back, 0));
    EXPECT_EQ(back.path, "/mine/");

    Tx_Gui gui;
    gui.window_properties.dpi = 3;
    // The string is reused, so the workspace text is dropped before the gui is written.
    text.clear();
    write_text(text, gui, "gui", 0);
    // The excluded member sits in a nested record, which shows that the notes are obeyed below the
    // top level too.
    EXPECT_EQ(text.find("dpi"), std::string::npos);
}

}  // namespace
