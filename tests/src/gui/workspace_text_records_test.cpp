// The client's text files and the text exports of the workspace databases:
// workspace.cfg, ws_changelists.db, kiv_gui.ini and the "%.txt" copies of
// conflict.db, merge.db and ws_files.db.
#include <gtest/gtest.h>

#include "gui/Kiv_Gui.h"
#include "repo/Kiv_Merge.h"
#include "workspace/Kiv_Conflict.h"
#include "workspace/Kiv_Workspace.h"
#include "workspace/Kiv_Workspace_File.h"

#include "record_bytes.h"
#include "record_text.h"
#include "test_support.h"

namespace {

Kiv_Workspace example_workspace() {
    Kiv_Workspace ws;
    // The three numbers are packed into one, the second from bit 16 and the third from bit 32: (0,
    // 1, 0) is written as 65536, and (1, 0, 5) as 5 * 4294967296 + 1 = 21474836481.
    ws.version = make_app_version(0, 1, 0);
    ws.server_uid = 77;
    ws.project_id = 1;
    ws.branch_id = 3;
    ws.default_ws_cl_id = 5;
    ws.current_cl_id = 42;
    ws.committed_cl_ids = {40, 41};
    ws.path = "/work/game/";  // run-time members never reach the file
    // The opposite of the default, so that the reading test, which finds true again, shows that
    // the text does not carry it.
    ws.auto_sync = false;
    return ws;
}

// This text is the expected output, the input of the reading test and the tail of the config file,
// so a change of format shows up in three tests. Each level of nesting indents by one space. A
// list of numbers gives its count and then, one level deeper, the values with a colon after each.
const char *const EXAMPLE_WORKSPACE_TEXT =
    "workspace\n"
    " version = 65536\n"
    " log_level = 1\n"
    " get_type = 0\n"
    " server_uid = 77\n"
    " project_id = 1\n"
    " branch_id = 3\n"
    " default_ws_cl_id = 5\n"
    " current_cl_id = 42\n"
    " committed_cl_ids = 2\n"
    "  40:41:\n";

// The default layout as kiv_gui.ini holds it: the regions' fractions, then
// which panel is in which region (0 left, 1 middle, 2 right top, 3 right
// bottom, 4 bottom), and the panel in front of each region (none noted yet).
#define DEFAULT_LAYOUT_TEXT                                                                                           \
    " layout\n  bottom_fraction = 0.33\n  left_fraction = 0.3\n  middle_fraction = 0.5\n  right_top_fraction = 0.5\n" \
    "  places = 7\n   panel = 34:Create Workspace##create-workspace\n   region = 0\n  -\n   panel = 5:Files\n   "     \
    "region = 0\n  -\n"                                                                                               \
    "   panel = 7:Changes\n   region = 1\n  -\n   panel = 7:History\n   region = 2\n  -\n"                            \
    "   panel = 18:Changelist Details\n   region = 3\n  -\n   panel = 3:Log\n   region = 4\n  -\n"                    \
    "   panel = 5:Stats\n   region = 4\n  -\n"                                                                        \
    "  fronts = 0\n"

// Several values differ from those of a new GUI, such as connection index 0 instead of -1 and two
// panels shut. local_folders and is_first_launch are filled in although the text has no line for
// them, so writing them by mistake would break the comparison.
Kiv_Gui example_gui() {
    Kiv_Gui gui;
    gui.current_connection_index = 0;
    gui.connection_defs.push_back(Kiv_Connection_Def{"Home", "", "", ""});
    gui.window_properties = {100, 80, 1280, 720, false};
    gui.panels.history_cl_open = false;
    gui.panels.stats_open = false;
    gui.local_folders = {"/not/saved/"};
    gui.is_first_launch = true;
    return gui;
}

// A string is written as its length, a colon and its bytes, so an empty one still gives "0:". In a
// list of records the fields stand one level deeper than the list's name, and a line with "-"
// closes each record.
const char *const EXAMPLE_GUI_TEXT =
    "gui\n"
    " current_client_index = 0\n"
    " current_connection_index = 0\n"
    " connection_defs = 1\n"
    "  name = 4:Home\n"
    "  host = 0:\n"
    "  port = 0:\n"
    "  email = 0:\n"
    " -\n"
    " window_properties\n"
    "  x = 100\n"
    "  y = 80\n"
    "  w = 1280\n"
    "  h = 720\n"
    "  is_fullscreen = 0\n"
    " panels\n"
    "  log_open = 1\n"
    "  files_open = 1\n"
    "  changes_open = 1\n"
    "  history_open = 1\n"
    "  history_cl_open = 0\n"
    "  stats_open = 0\n"
    "  preferences_open = 0\n"
    "  style_editor_open = 0\n"
    "  ignore_open = 0\n"
    "  diff_open = 0\n"
    "  locks_open = 0\n"
    "  admin_log_open = 0\n"
    "  tags_open = 0\n"
    "  server_config_open = 0\n"
    "  server_integrity_check_open = 0\n"
    "  server_firewall_open = 0\n"
    " imgui = 0:\n" DEFAULT_LAYOUT_TEXT;

}  // namespace

TEST(Workspace_Text_Records, GoldenText) {
    Array<Kiv_Workspace_Changelist_Save> ws_cls(1);
    ws_cls[0] = {1, {0, 0}, "fix ui", {"art/a.png", "levels/map.dat"}, true};
    Array<Kiv_Workspace_Changelist_Save> odd(1);
    // A negative id, and a line break inside the comment that its length counts: 3 + 1 + 5 = 9.
    odd[0] = {-2, {7, 1}, "two\nlines", {}, false};

    Array<Kiv_Conflict> conflicts = {{42, {10, 2}, {11, 1}, Kiv_Conflict_State::NEEDS_RESOLVING, false, false}};
    Array<Kiv_Merge_Entry> merges = {{3, {9, Kiv_Merge_Type::FULL}}};
    Array<Kiv_Workspace_File_Db_Fs_Data> files(1);
    files[0].asset_id = 8;
    // The checksum is the largest unsigned 64-bit number and would come out as -1 if it were
    // written as signed. The time is written as two parts joined by an underscore. Enums are
    // written as numbers, so the cast 6 appears unchanged.
    files[0].fs_data = {Dideri_Time{12, -1}, 2048, 18446744073709551615ull, Kiv_Content_Type::TEXT, (Kiv_No_Commit)6};

    Kiv_Workspace empty;
    empty.version = make_app_version(1, 0, 5);
    empty.log_level = Kiv_Log_Level::ERROR;
    empty.get_type = Kiv_Get_Type::GET_STABLE;
    empty.default_ws_cl_id = -1;

    // Empty lists differ by what they hold: the list of numbers still writes its indented line,
    // while an empty file_paths writes its count and no more.
    Text_Case cases[] = {
        {"the workspace property of workspace.cfg", to_text(example_workspace(), "workspace"), EXAMPLE_WORKSPACE_TEXT},
        {"no committed changelists: the line of indentation alone", to_text(empty, "workspace"),
         "workspace\n version = 21474836481\n log_level = 3\n get_type = 1\n server_uid = 0\n project_id = 0\n "
         "branch_id = 0\n"
         " default_ws_cl_id = -1\n current_cl_id = 0\n committed_cl_ids = 0\n  \n"},
        {"ws_changelists.db", to_text(ws_cls, "ws_cls"),
         "ws_cls = 1\n id = 1\n shelf_id\n  cl_id = 0\n  cl_revision = 0\n comment = 6:fix ui\n file_paths = 2\n  "
         "9:art/a.png\n"
         "  14:levels/map.dat\n is_open = 1\n-\n"},
        {"a changelist without paths, a comment over two lines", to_text(odd, "ws_cls"),
         "ws_cls = 1\n id = -2\n shelf_id\n  cl_id = 7\n  cl_revision = 1\n comment = 9:two\nlines\n file_paths = 0\n "
         "is_open = 0\n-\n"},
        {"text copy of conflict.db", to_text(conflicts, "conflicts"),
         "conflicts = 1\n asset_id = 42\n base_shelf_id\n  cl_id = 10\n  cl_revision = 2\n remote_shelf_id\n  cl_id = "
         "11\n"
         "  cl_revision = 1\n state = 1\n deleted = 0\n remote_deleted = 0\n-\n"},
        {"text copy of merge.db", to_text(merges, "merges"),
         "merges = 1\n asset_id = 3\n merge\n  cl_id = 9\n  type = 1\n-\n"},
        {"text copy of ws_files.db", to_text(files, "entries"),
         "entries = 1\n asset_id = 8\n fs_data\n  time = 12_-1\n  size = 2048\n  checksum = 18446744073709551615\n  "
         "content = 2\n"
         "  no_commit = 6\n-\n"},
        {"empty exports", to_text(Array<Kiv_Conflict>{}, "conflicts") + to_text(Array<Kiv_Merge_Entry>{}, "merges"),
         "conflicts = 0\nmerges = 0\n"},
        {"kiv_gui.ini", to_text(example_gui(), "gui"), EXAMPLE_GUI_TEXT},
        {"a new GUI: no connection, the first six panels open", to_text(Kiv_Gui{}, "gui"),
         "gui\n current_client_index = 0\n current_connection_index = -1\n connection_defs = 0\n window_properties\n  "
         "x = 50\n"
         "  y = 50\n  w = 1200\n  h = 720\n  is_fullscreen = 0\n panels\n  log_open = 1\n  files_open = 1\n  "
         "changes_open = 1\n"
         "  history_open = 1\n  history_cl_open = 1\n  stats_open = 1\n  preferences_open = 0\n  style_editor_open = "
         "0\n"
         "  ignore_open = 0\n  diff_open = 0\n  locks_open = 0\n  admin_log_open = 0\n  tags_open = 0\n  "
         "server_config_open = 0\n"
         "  server_integrity_check_open = 0\n  server_firewall_open = 0\n imgui = 0:\n" DEFAULT_LAYOUT_TEXT},
    };
    expect_text_cases(cases);
}

TEST(Workspace_Text_Records, ReadAsAccepted) {
    Kiv_Workspace ws = from_text<Kiv_Workspace>(EXAMPLE_WORKSPACE_TEXT);
    EXPECT_EQ(ws.version, make_app_version(0, 1, 0));
    EXPECT_EQ(ws.committed_cl_ids, (Array<u32>{40, 41}));
    EXPECT_EQ(ws.current_cl_id, 42u);
    EXPECT_TRUE(ws.auto_sync);  // not in the file: as the caller prepared it

    // 258 is 256 + 2. The value is cut to its low byte, 2, and is not refused as out of range.
    Kiv_Workspace wide = from_text<Kiv_Workspace>("workspace\n log_level = 258\n");
    EXPECT_EQ(wide.log_level, Kiv_Log_Level::WARN);
    {
        // The capture is confined to this block, so the later checks do not see its messages.
        // Enums are read as numbers, and the name WARN makes the whole read fail, not just this
        // property.
        Log_Capture log;
        Kiv_Workspace named;
        s64 offset = 0;
        std::string text = "workspace\n log_level = WARN\n";
        EXPECT_FALSE(read_text(text, &offset, &named, 0));
        ASSERT_FALSE(log.lines.empty());
        EXPECT_EQ(log.lines.back(), "Failed to deserialize Kiv_Workspace");
    }

    // The GUI's own example: a layout text over several lines, read whole.
    std::string imgui = "[Window][MainWindow]\nPos=0,0\nSize=1200,720\n";
    // The text below states this length by hand. The reader takes that many bytes, line breaks
    // included, so a wrong count would shift everything after it.
    ASSERT_EQ(imgui.size(), 43u);
    // The reader is lenient here: the first line says settings where the writer puts gui, the
    // properties come in another order, and the second connection gives nothing but its name.
    std::string gui_text =
        "settings\n panels\n  stats_open = 0\n  log_open = 0\n current_client_index = 2\n connection_defs = 2\n"
        "  name = 6:Studio\n  host = 12:192.168.0.10\n  port = 4:9000\n  email = 0:\n -\n  name = 1:b\n -\n"
        " imgui = 43:" +
        imgui + "\n";
    Kiv_Gui gui = from_text<Kiv_Gui>(gui_text);
    EXPECT_EQ(gui.imgui, imgui);
    EXPECT_EQ(gui.current_client_index, 2);
    EXPECT_EQ(gui.current_connection_index, -1);
    ASSERT_EQ(gui.connection_defs.size(), 2u);
    EXPECT_EQ(gui.connection_defs[0].host, "192.168.0.10");
    EXPECT_FALSE(gui.panels.log_open);
    EXPECT_TRUE(gui.panels.files_open);
    EXPECT_EQ(gui.window_properties.w, 1200);  // missing: the defaults stay
    {
        Log_Capture log;
        Kiv_Gui g;
        s64 offset = 0;
        std::string text = "gui\n window_properties\n  x = 1\n  maximized = 1\n is_first_launch = 1\n";
        // Unknown properties are logged and passed over, and the read still succeeds. The two
        // unknown names give two lines in the order of the text, each with the type that lacks the
        // property.
        EXPECT_TRUE(read_text(text, &offset, &g, 0));
        EXPECT_EQ(log.lines, (Array<std::string>{"Couldn't find property 'maximized' in '(anonymous struct)'",
                                                 "Couldn't find property 'is_first_launch' in 'Kiv_Gui'"}));
        // The struct has this member, but it is not a stored property, so the 1 in the text does
        // not reach it.
        EXPECT_FALSE(g.is_first_launch);
        EXPECT_EQ(g.window_properties.x, 1);
    }

    // Lengths and not line ends close a string: the second path is the three bytes a, line break,
    // b, and reading goes on with the next property after it.
    auto ws_cls = from_text<Array<Kiv_Workspace_Changelist_Save>>(
        "ws_cls = 1\n id = 1\n shelf_id\n  cl_id = 4\n  cl_revision = 2\n comment = 9:two\nlines\n file_paths = 2\n  "
        "9:art/a.png\n"
        "  3:a\nb\n is_open = 1\n-\n");
    ASSERT_EQ(ws_cls.size(), 1u);
    EXPECT_EQ(ws_cls[0].comment, "two\nlines");
    EXPECT_EQ(ws_cls[0].file_paths, (Array<std::string>{"art/a.png", "a\nb"}));
    EXPECT_EQ(ws_cls[0].shelf_id, (Kiv_Shelf_Id{4, 2}));
}

TEST(Workspace_Text_Records, WorkspaceConfigFile) {
    Kiv_Workspace ws = example_workspace();
    // The connection's lines come first and the workspace property last. The token is written in
    // decimal: 0xDEADBEEF is 3735928559.
    std::string text = kiv_workspace_config_text("example.com", "9000", "bot", {0xDEADBEEF, ""}, ws);
    EXPECT_EQ(text, std::string("dv = 9\nhost = 11:example.com\nport = 4:9000\nemail = 3:bot\ntoken = 3735928559\n") +
                        EXAMPLE_WORKSPACE_TEXT);

    std::string host, port, email;
    Kiv_Workspace_Stored_Token token;
    Kiv_Workspace back;
    // The third argument is the data version and agrees with the dv line, 9 here and 8 for the
    // older text below.
    EXPECT_TRUE(kiv_workspace_config_read(text, 7, 9, &host, &port, &email, &token, &back));
    EXPECT_EQ(host, "example.com");
    EXPECT_EQ(email, "bot");
    EXPECT_EQ(token.plain, 0xDEADBEEFu);
    EXPECT_EQ(back.committed_cl_ids, ws.committed_cl_ids);

    // Data version 8 had no token.
    std::string old = "dv = 8\nhost = 1:h\nport = 4:9000\nemail = 0:\nworkspace\n project_id = 2\n";
    // Both reads share these outputs, so the token still holds the first read's value. Setting a
    // known 5 makes it visible that reading version 8 leaves it alone.
    token.plain = 5;
    Kiv_Workspace from_old;
    EXPECT_TRUE(kiv_workspace_config_read(old, 7, 8, &host, &port, &email, &token, &from_old));
    EXPECT_EQ(token.plain, 5u);
    EXPECT_EQ(from_old.project_id, 2u);
    // Something after the workspace is not silently dropped.
    Log_Capture log;
    EXPECT_FALSE(kiv_workspace_config_read(old + "extra = 1\n", 7, 8, &host, &port, &email, &token, &from_old));
}

TEST(Workspace_Text_Records, BinaryTextBinaryRoundTrip) {
    // The asset ids run downwards, 9 before 2, as they do in the two lists below, so a step that
    // sorted the entries would change the bytes.
    Array<Kiv_Conflict> conflicts = {{9, {1, 2}, {3, 4}, Kiv_Conflict_State::RESOLVED_OURS, true, true},
                                     {2, {0, 0}, {5, 6}, Kiv_Conflict_State::NONE, false, true}};
    Array<Kiv_Merge_Entry> merges = {{3, {9, Kiv_Merge_Type::FULL}}, {1, {2, Kiv_Merge_Type::CHERRY_PICK}}};
    Array<Kiv_Workspace_File_Db_Fs_Data> files(2);
    files[0].asset_id = 4;
    files[0].fs_data = {Dideri_Time{1, 2}, 3, 4, Kiv_Content_Type::BINARY, Kiv_No_Commit::MANUAL};
    files[1].asset_id = 1;
    // These are ends of the number ranges: all bits set, the smallest signed 64-bit value and a
    // negative size must survive the way through decimal text.
    files[1].fs_data = {Dideri_Time{~0ull, INT64_MIN}, -1, 0, Kiv_Content_Type::UNKNOWN, Kiv_No_Commit::IN_FILE};
    // Each value goes to bytes and back, to text and back, and to bytes again. Comparing the two
    // encodings needs no equality operator on the record types, and hex keeps a difference
    // readable in the failure message.
    auto round = [](auto value, std::string_view name) {
        using T = decltype(value);
        std::string bytes = encode(value);
        EXPECT_EQ(hex(encode(from_text<T>(to_text(decode<T>(bytes), name)))), hex(bytes)) << name;
    };
    round(conflicts, "conflicts");
    round(merges, "merges");
    round(files, "entries");
}
