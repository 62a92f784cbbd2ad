#pragma once
// The "Diff" panel: a line diff of the selected workspace file with local
// changes against the revision the workspace holds, in chunks with context
// lines and three end-of-line modes; one chunk can be reverted in the local
// file after a backup copy in the workspace's temporary folder. One state for
// the GUI, reset whenever the shown client changes.
#include "Diff_Myers/Diff_Myers.h"
#include "client/Kiv_Client.h"

DV_ENUM(Kiv_Gui_Diff_State, u8, (DIRECTORY, 0), (BINARY, 1), (CONFIRM_SIZE, 2), (DIFFED, 3))
DV_ENUM(Kiv_Gui_Diff_End_Of_Line, u8, (SHOW_CRLF, 0), (SHOW_LF, 1), (IGNORE_EOL, 2))

constexpr s64 KIV_GUI_DIFF_RECOMMENDED_MAX = 2097152;

struct Kiv_Gui_Diff_Panel {
    std::string base_text;
    std::string local_text;
    Diff_Myers_Lines base_lines;
    Diff_Myers_Lines local_lines;
    Array<Diff_Myers_Edit> edits;
    Array<Diff_Myers_Chunk> chunks;
    s64 added = 0;
    s64 removed = 0;
    Flat_Array_Locator ws_file_id{-1, 0};
    Kiv_Workspace_File_Fs_Data ws_file_fs_data;
    Kiv_Gui_Diff_State state = Kiv_Gui_Diff_State::DIRECTORY;
    s64 base_size = 0;
    s64 size = 0;
    u64 request_id = 0;
    s64 revert_chunk_index = -1;
    s64 context_lines = 2;
    Kiv_Gui_Diff_End_Of_Line end_of_line = Kiv_Gui_Diff_End_Of_Line::SHOW_CRLF;
    // The client whose file this is: another shown client resets the panel.
    s64 client_session_id = -1;
    // Ignoring line ends, the texts as they are on disk, so that a revert
    // keeps the file's own line ends.
    std::string base_raw_text;
    std::string local_raw_text;
    Diff_Myers_Lines base_raw_lines;
    Diff_Myers_Lines local_raw_lines;
};
extern Kiv_Gui_Diff_Panel gui_diff_panel;

void kiv_gui_diff_panel(Kiv_Client *client);
void kiv_gui_diff_run(Kiv_Client *client);
void kiv_gui_diff_panel_reset();
// The frame's work without drawing: the file taken up, the fetch completed.
void kiv_gui_diff_panel_update(Kiv_Client *client);
// Backs the file up and writes it with the chunk undone (an added file is
// deleted instead); false, logged, when nothing was written.
bool kiv_gui_diff_revert_chunk(Kiv_Client *client, s64 chunk_index);

// A line as drawn: its last LF dropped, the pilcrow where the mode marks a line end.
struct Kiv_Gui_Diff_Line_Text {
    std::string text;
    bool cr = false;
};
Kiv_Gui_Diff_Line_Text kiv_gui_diff_line_text(std::string_view line, Kiv_Gui_Diff_End_Of_Line mode);
// The file's lines as the panel numbers them: the lines of diff_myers_split
// without the empty one it adds after a final line end.
Diff_Myers_Lines kiv_gui_diff_split(std::string *text, bool fold_crlf);
// "<temp><name>_backup_<YYYY-MM-DDThhHmmMssS>".
std::string kiv_gui_diff_backup_path(std::string_view temp_path, std::string_view name, const Calendar_Time &now);
