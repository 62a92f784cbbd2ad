// The diff panel: how a line end is drawn in each mode, the backup's name,
// the states a selected file takes (folder, binary, the size question, added
// and modified files), a fetched base diffed into chunks, a chunk reverted
// after its backup (keeping the file's own line ends when they are ignored),
// and the reset when another client is shown.
#include "gui/Kiv_Gui_Library.h"
#include "gui/views/Kiv_Gui_Diff_Panel.h"
#include "workspace/Kiv_Temp_Paths.h"

#include "Kiv_Gui_Harness.h"
#include "views_gui_fixture.h"

namespace {

using State = Kiv_Gui_Diff_State;
using Eol = Kiv_Gui_Diff_End_Of_Line;

TEST(Diff_Panel_Lines, EndOfLineMarks) {
    const std::string mark = "\xc2\xb6";
    struct Case {
        const char *line;
        Eol mode;
        std::string text;
        bool cr;
    } cases[] = {
        {"a\r\n", Eol::SHOW_CRLF, "a" + mark, true}, {"b\n", Eol::SHOW_CRLF, "b", false},
        {"a\r\n", Eol::SHOW_LF, "a\r", true},  // drawn as it is: the CR shows no glyph
        {"b\n", Eol::SHOW_LF, "b" + mark, false},    {"\n", Eol::SHOW_LF, mark, false},
        {"a\r\n", Eol::IGNORE_EOL, "a\r", true},     {"last", Eol::SHOW_LF, "last" + mark, false},
    };
    for (const Case &c : cases) {
        Kiv_Gui_Diff_Line_Text t = kiv_gui_diff_line_text(c.line, c.mode);
        EXPECT_EQ(t.text, c.text) << c.line << " " << enum_name(c.mode);
        EXPECT_EQ(t.cr, c.cr) << c.line;
    }
}

// The lines as drawn, with their numbers: " 1 1" kept, "-2" base only,
// "+2" local only, each with its text.
std::string drawn(std::string base, std::string local) {
    Diff_Myers_Lines old_lines = kiv_gui_diff_split(&base, false);
    Diff_Myers_Lines new_lines = kiv_gui_diff_split(&local, false);
    std::string out;
    for (const Diff_Myers_Chunk &chunk : diff_myers_build_edit_chunks(diff_myers(old_lines, new_lines), 2).chunks) {
        for (const Diff_Myers_Edit &e : chunk) {
            std::string text = kiv_gui_diff_line_text(e.line, Eol::IGNORE_EOL).text;
            switch (e.type) {
                case Diff_Myers_Edit_Type::KEEP:
                    out += sprint(" % % %|", e.old_index + 1, e.new_index + 1, text);
                    break;
                case Diff_Myers_Edit_Type::DELETE: out += sprint("-% %|", e.old_index + 1, text); break;
                case Diff_Myers_Edit_Type::ADD: out += sprint("+% %|", e.new_index + 1, text); break;
            }
        }
    }
    return out;
}

// A file's last line end starts no line of its own: a 2-line file shows
// lines 1 and 2 only, with or without its final line end.
TEST(Diff_Panel_Lines, AFilesLinesAreTheLinesItHas) {
    struct Case {
        const char *base, *local, *drawn;
    } cases[] = {
        {"1\n2\n", "1\nTWO\n", " 1 1 1|-2 2|+2 TWO|"},
        {"1\n2", "1\nTWO", " 1 1 1|-2 2|+2 TWO|"},
        {"", "a\n", "+1 a|"},
        {"a\nb\n", "", "-1 a|-2 b|"},
        {"", "", ""},
        {"1\n2\n", "1\n2\n3\n", " 1 1 1| 2 2 2|+3 3|"},
        {"1\n2\n", "1\n2", " 1 1 1|-2 2|+2 2|"},      // only the final line end went
        {"1\n\n", "1\n\nx\n", " 1 1 1| 2 2 |+3 x|"},  // an empty last line is a line
    };
    for (const Case &c : cases) EXPECT_EQ(drawn(c.base, c.local), c.drawn) << c.base << " -> " << c.local;
    std::string empty;
    EXPECT_TRUE(kiv_gui_diff_split(&empty, false).empty());
    std::string two = "a\r\nb\r\n";
    EXPECT_EQ(kiv_gui_diff_split(&two, true), (Diff_Myers_Lines{"a\n", "b\n"}));
}

TEST(Diff_Panel_Lines, BackupName) {
    Calendar_Time t;
    t.year = 2024;
    t.month = 5;
    t.day = 7;
    t.hour = 9;
    t.minute = 3;
    t.second = 41;
    EXPECT_EQ(kiv_gui_diff_backup_path("/w/.kiv/tmp/", "a.txt", t), "/w/.kiv/tmp/a.txt_backup_2024-05-07T09h03m41s");
    t.month = 12;
    t.hour = 23;
    EXPECT_EQ(kiv_gui_diff_backup_path("/t/", "b", t), "/t/b_backup_2024-12-07T23h03m41s");
}

struct Diff_Panel : Views {
    u32 mod = 0;
    void SetUp() override {
        Views::SetUp();
        kiv_gui_diff_panel_reset();
        gui_diff_panel.client_session_id = -1;
        gui_diff_panel.end_of_line = Eol::SHOW_CRLF;
        gui_diff_panel.context_lines = 2;
        mod = track("mod.txt");
        commit(1, {{mod, text_bytes(base)}});
        put("mod.txt", "1\n2\nTHREE\n4\n5\n6\n7\n8\n9\nTEN\n");
        put("new.txt", "one\ntwo\n");
        put("dir/x.txt", "x\n");
        ASSERT_TRUE(make_directory_recursive(c->workspace->temp_path));
        ASSERT_TRUE(reconcile());
    }
    void TearDown() override {
        kiv_gui_diff_panel_reset();
        Views::TearDown();
    }
    static constexpr const char *base = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
    // The queued fetch as the queue would end it: the base's copy in the temporary folder.
    void finish_fetch(std::string_view content) {
        Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, mod);
        std::string path(
            kiv_workspace_get_temp_remote_path_talloc(c->workspace, asset, {1, 1}, false, c->workspace->temp_path));
        ASSERT_TRUE(write_entire_file(path, content));
        c->request_queue.requests.clear();
        kiv_gui_diff_panel_update(c);
    }
    Kiv_Gui_Diff_Panel &p = gui_diff_panel;
};

TEST_F(Diff_Panel, StatesOfTheSelectedFile) {
    select({"dir/"});
    kiv_gui_diff_panel_update(c);
    EXPECT_EQ(p.state, State::DIRECTORY);

    put("bin.dat", std::string("\0\1\2\3", 4));
    put("exact.txt", std::string(KIV_GUI_DIFF_RECOMMENDED_MAX, 'a'));
    put("above.txt", std::string(KIV_GUI_DIFF_RECOMMENDED_MAX + 1, 'a'));
    ASSERT_TRUE(reconcile());
    select({"bin.dat"});
    kiv_gui_diff_panel_update(c);
    EXPECT_EQ(p.state, State::BINARY);
    select({"exact.txt"});
    kiv_gui_diff_panel_update(c);
    EXPECT_EQ(p.state, State::DIFFED);  // exactly the recommended size: no question
    select({"above.txt"});
    kiv_gui_diff_panel_update(c);
    EXPECT_EQ(p.state, State::CONFIRM_SIZE);
    EXPECT_EQ(p.size, KIV_GUI_DIFF_RECOMMENDED_MAX + 1);
    kiv_gui_diff_run(c);  // "Yes"
    EXPECT_EQ(p.state, State::DIFFED);
}

TEST_F(Diff_Panel, AnAddedFileIsOneChunkOfItsLines) {
    select({"new.txt"});
    kiv_gui_diff_panel_update(c);
    ASSERT_EQ(p.chunks.size(), 1u);
    ASSERT_EQ(p.chunks[0].size(), 2u);  // "one" and "two": no empty third line
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(p.chunks[0][i].type, Diff_Myers_Edit_Type::ADD);
        EXPECT_EQ(p.chunks[0][i].new_index, (s64)i);
    }
    EXPECT_EQ(p.added, 0);
    EXPECT_TRUE(queued().empty());
    // Its revert deletes the file, with no backup.
    EXPECT_TRUE(kiv_gui_diff_revert_chunk(c, 0));
    EXPECT_FALSE(file_exists(ws_path + "new.txt"));
}

TEST_F(Diff_Panel, AModifiedFileIsDiffedAgainstItsFetchedBaseAndAChunkReverted) {
    select({"mod.txt"});
    kiv_gui_diff_panel_update(c);
    ASSERT_EQ(queued(), (std::vector<Kiv_Queued_Request_Type>{Kiv_Queued_Request_Type::DIFF}));
    EXPECT_EQ(c->request_queue.requests[0].data.diff.diff_type, Kiv_Diff_Type::FROM_QUICK_DIFF);
    EXPECT_NE(p.request_id, 0u);
    EXPECT_TRUE(p.chunks.empty());  // still fetching
    finish_fetch(base);
    EXPECT_EQ(p.request_id, 0u);
    ASSERT_EQ(p.chunks.size(), 2u);  // 3 -> THREE and 10 -> TEN, far apart
    EXPECT_EQ(p.added, 2);
    EXPECT_EQ(p.removed, 2);

    std::string before = text("mod.txt");
    ASSERT_TRUE(kiv_gui_diff_revert_chunk(c, 1));
    EXPECT_EQ(text("mod.txt"), "1\n2\nTHREE\n4\n5\n6\n7\n8\n9\n10\n");
    // The backup holds the file as it was, in the workspace's temporary folder.
    Array<Directory_Entry> entries;
    ASSERT_TRUE(list_directory(c->workspace->temp_path, &entries));
    s64 backups = 0;
    for (const Directory_Entry &e : entries) {
        if (e.name.rfind("mod.txt_backup_", 0) != 0) continue;
        backups++;
        EXPECT_EQ(read_text_file(c->workspace->temp_path + e.name), before);
    }
    EXPECT_EQ(backups, 1);
}

TEST_F(Diff_Panel, IgnoringLineEndsHidesThemAndARevertKeepsTheFilesOwn) {
    put("mod.txt", "1\r\n2\r\nTHREE\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n");
    ASSERT_TRUE(reconcile());
    p.end_of_line = Eol::IGNORE_EOL;
    select({"mod.txt"});
    kiv_gui_diff_panel_update(c);
    finish_fetch(base);
    ASSERT_EQ(p.chunks.size(), 1u);  // only THREE: the line ends differ everywhere
    ASSERT_TRUE(kiv_gui_diff_revert_chunk(c, 0));
    EXPECT_EQ(text("mod.txt"), "1\r\n2\r\n3\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n");

    // A file that differs in its line ends only shows no chunk at all.
    put("mod.txt", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n");
    ASSERT_TRUE(reconcile());
    kiv_gui_diff_panel_update(c);
    finish_fetch(base);
    EXPECT_TRUE(p.chunks.empty());
}

TEST_F(Diff_Panel, AnotherClientOrAVanishedFileResetsThePanel) {
    select({"new.txt"});
    kiv_gui_diff_panel_update(c);
    ASSERT_FALSE(p.chunks.empty());
    kiv_workspace_select(c->workspace, nullptr, KIV_SELECT_REPLACE, 0);
    kiv_gui_diff_panel_update(c);
    EXPECT_FALSE(p.chunks.empty());           // nothing selected: the last file stays shown
    p.client_session_id = c->session_id + 1;  // the panel showed another client's file
    kiv_gui_diff_panel_update(c);
    EXPECT_TRUE(p.chunks.empty());
    EXPECT_EQ(p.ws_file_id.index, -1);
    EXPECT_EQ(p.client_session_id, c->session_id);
    EXPECT_FALSE(kiv_gui_diff_revert_chunk(c, 0));  // no file: nothing is written
    EXPECT_TRUE(file_exists(ws_path + "new.txt"));
}

TEST_F(Diff_Panel, ABinaryFileShowsItsSizeAgainstItsBase) {
    u32 bin = track("bin.dat");
    kiv_asset_db_get(&branch->asset_db, bin)->revisions.back().size = 3048;
    put("bin.dat", std::string(1000, '\0'));
    ASSERT_TRUE(reconcile());
    select({"bin.dat"});
    Kiv_Gui_Harness h;
    auto draw = [&] {
        gui_style_update();
        kiv_gui_diff_panel(c);
    };
    h.frames(2, draw);
    EXPECT_EQ(p.state, State::BINARY);
    EXPECT_TRUE(h.shows("1000 B,")) << h.text;
    EXPECT_TRUE(h.shows("-2.00 KB")) << h.text;
    EXPECT_TRUE(h.shows("Cannot diff, the selected file has binary content"));
}

// A 2-line file shows its two lines under the file's own row (its icon,
// its colour), and no third.
TEST_F(Diff_Panel, ATwoLineFileShowsTwoLinesUnderItsRow) {
    put("mod.txt", "1\nTWO\n");
    ASSERT_TRUE(reconcile());
    select({"mod.txt"});
    Kiv_Gui_Harness h;
    auto draw = [&] {
        gui_style_update();
        kiv_gui_diff_panel(c);
    };
    h.frames(2, draw);
    finish_fetch("1\n2\n");
    h.frames(2, draw);
    EXPECT_TRUE(h.shows(KIV_ICON_FILE_TEXT " mod.txt")) << h.text;
    EXPECT_TRUE(h.shows("TWO")) << h.text;
    EXPECT_TRUE(h.shows("2")) << h.text;
    EXPECT_FALSE(h.shows("3")) << h.text;
}

TEST_F(Diff_Panel, DrawnRowsAndCounts) {
    select({"mod.txt"});
    Kiv_Gui_Harness h;
    auto draw = [&] {
        gui_style_update();
        kiv_gui_diff_panel(c);
    };
    h.frames(2, draw);
    EXPECT_TRUE(h.shows("Fetching files..."));
    finish_fetch(base);
    h.frames(2, draw);
    EXPECT_TRUE(h.shows("+2"));
    EXPECT_TRUE(h.shows("-2"));
    EXPECT_TRUE(h.shows("THREE"));
    EXPECT_TRUE(h.shows("Revert"));
}

}  // namespace
