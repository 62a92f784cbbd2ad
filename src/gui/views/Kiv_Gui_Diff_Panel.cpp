// Sections: state and texts - running the diff - reverting a chunk - drawing.
#include "gui/views/Kiv_Gui_Diff_Panel.h"

#include <imgui.h>

#include "app/Kiv_App.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "gui/views/Kiv_Gui_View_Links.h"
#include "gui/views/Kiv_Gui_Views_Test_Switch.h"
#include "gui/views/Kiv_Gui_Ws_File.h"
#include "repo/Kiv_Asset_Db.h"
#include "util/Kiv_Utils.h"
#include "workspace/Kiv_Temp_Paths.h"
#include "workspace/Kiv_Workspace_Ui.h"
#include "workspace/Kiv_Ws_File_Tree.h"

using State = Kiv_Gui_Diff_State;
using Eol = Kiv_Gui_Diff_End_Of_Line;
using Status = Kiv_Workspace_File_Status;

// ---- State and texts ------------------------------------------------------------

Kiv_Gui_Diff_Panel gui_diff_panel;

// Indexed by the value of Kiv_Gui_Diff_End_Of_Line, so the order must match the enum.
static const char *eol_names[] = {"Show CRLF", "Show LF", "Ignore EOL"};

// Drops the file and everything derived from it, but keeps the context size, the line end mode and
// the session id. Index -1 means no file, so the next kiv_gui_diff_panel_update takes the selected
// file up as new and diffs it again. Callers use this to force a rerun after a setting changes.
void kiv_gui_diff_panel_reset() {
    Kiv_Gui_Diff_Panel &p = gui_diff_panel;
    p.chunks.clear();
    p.edits.clear();
    p.base_lines.clear();
    p.local_lines.clear();
    p.base_raw_lines.clear();
    p.local_raw_lines.clear();
    p.base_text.clear();
    p.local_text.clear();
    p.base_raw_text.clear();
    p.local_raw_text.clear();
    p.ws_file_id = {-1, 0};
    p.ws_file_fs_data = {};
    p.state = State::DIRECTORY;
    p.base_size = p.size = 0;
    // Forgets a fetch still under way; its result is then not picked up by complete_fetch.
    p.request_id = 0;
    p.added = p.removed = 0;
}

// Prepares one line for display and reports whether it ended in CRLF. "abc\r\n" under SHOW_CRLF
// loses both end characters and gains the mark, while "abc\n" stays plain "abc"; SHOW_LF marks the
// second kind instead. IGNORE_EOL adds no mark.
Kiv_Gui_Diff_Line_Text kiv_gui_diff_line_text(std::string_view line, Eol mode) {
    Kiv_Gui_Diff_Line_Text out;
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    out.cr = !line.empty() && line.back() == '\r';
    out.text = std::string(line);
    if (mode == Eol::SHOW_CRLF && out.cr) {
        out.text.pop_back();
        out.text += "\xc2\xb6";
    } else if (mode == Eol::SHOW_LF && !out.cr) {
        out.text += "\xc2\xb6";
    }
    return out;
}

// Lines keep their line ends, so only the piece after the last one can be empty. "a\n\n" therefore
// gives two lines, the second being "\n", and a blank line at the end of a file is not lost.
Diff_Myers_Lines kiv_gui_diff_split(std::string *text, bool fold_crlf) {
    Diff_Myers_Lines lines = diff_myers_split(text->data(), (s64)text->size(), fold_crlf);
    // The empty line after a final line end is no line of the file: a 2-line
    // file shows 2 lines. A missing final line end still differs, its last
    // line has no line end.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// The name follows the path directly, so temp_path must bring its own separator. "tmp/", "a.cpp"
// and 9:05:02 on day 7 of month 3, 2024 give "tmp/a.cpp_backup_2024-03-07T09h05m02s". Letters
// replace the colons, which Windows does not allow in file names.
std::string kiv_gui_diff_backup_path(std::string_view temp_path, std::string_view name, const Calendar_Time &t) {
    auto two = [](s32 v) { return sprint(v < 10 ? "0%" : "%", v); };
    return sprint("%0%_backup_%-%-%T%h%m%s", temp_path, name, t.year, two(t.month), two(t.day), two(t.hour),
                  two(t.minute), two(t.second));
}

// ---- Running the diff -----------------------------------------------------------

// The revision the workspace holds of the file's asset, or null.
static const Kiv_Asset_Revision *base_revision(Kiv_Client *client, const Kiv_Workspace_File &file,
                                               Kiv_Asset **asset_out) {
    // A file with no asset id, or a client with no branch, has no base; callers must handle the
    // null.
    Kiv_Branch *branch = kiv_client_get_branch(client).branch;
    Kiv_Asset *asset = branch && file.asset_id ? kiv_asset_db_get(&branch->asset_db, file.asset_id) : nullptr;
    if (asset_out) *asset_out = asset;
    return asset ? kiv_gui_workspace_revision(client->workspace, *asset) : nullptr;
}

// Looks the file up by its id each time instead of keeping a pointer, so a file that has left the
// tree comes back as null.
static Kiv_Workspace_File *shown_file(Kiv_Client *client) {
    Kiv_Gui_Diff_Panel &p = gui_diff_panel;
    return p.ws_file_id.index >= 0 ? kiv_ws_file_get(client->workspace, p.ws_file_id) : nullptr;
}

// Starts the diff of the shown file. An added file has nothing to compare with and is finished
// here; a modified one needs its base revision, so a request is queued and complete_fetch builds
// the chunks once it is done. For any other status only the state changes, and the panel shows a
// text for it.
void kiv_gui_diff_run(Kiv_Client *client) {
    Kiv_Gui_Diff_Panel &p = gui_diff_panel;
    Kiv_Workspace_File *f = shown_file(client);
    if (!f) return;
    p.state = State::DIFFED;
    Kiv_Workspace *ws = client->workspace;
    if (f->transient_data.status == Status::ADD) {
        Diff_Myers_Chunk chunk;
        if (read_entire_file(kiv_workspace_get_path_talloc(ws, f->relative_path), &p.local_text) == Read_Result::OK) {
            p.local_lines = kiv_gui_diff_split(&p.local_text, false);
            // The whole file becomes one chunk of added lines. old_index is 0 here, not negative,
            // so drawing must go by the edit type to leave the base column blank.
            for (size_t i = 0; i < p.local_lines.size(); i++)
                chunk.push_back({0, (s64)i, p.local_lines[i], Diff_Myers_Edit_Type::ADD});
        }
        p.chunks.clear();
        p.chunks.push_back(std::move(chunk));
    } else if (f->transient_data.status == Status::MOD) {
        const Kiv_Asset_Revision *r = base_revision(client, *f, nullptr);
        if (r && f->asset_id != 0)
            p.request_id =
                kiv_client_queue_diff(client, f->asset_id, {r->cl_id, r->cl_revision}, Kiv_Diff_Type::FROM_QUICK_DIFF);
    }
}

// Makes f the shown file, and does nothing while the id, time, size and checksum are those last
// taken up. That lets it run every frame, yet a file whose recorded data changes on disk is diffed
// anew.
static void take_up(Kiv_Client *client, Kiv_Workspace_File *f) {
    Kiv_Gui_Diff_Panel &p = gui_diff_panel;
    const Kiv_Workspace_File_Fs_Data &d = f->fs_data;
    if (f->id.index == p.ws_file_id.index && f->id.generation == p.ws_file_id.generation &&
        d.time == p.ws_file_fs_data.time && d.size == p.ws_file_fs_data.size &&
        d.checksum == p.ws_file_fs_data.checksum)
        return;
    // The reset must come before the new id and data are stored, as it clears both.
    kiv_gui_diff_panel_reset();
    p.ws_file_id = f->id;
    p.ws_file_fs_data = d;
    if (f->is_directory) {
        p.state = State::DIRECTORY;
        return;
    }
    // CONFIRM_SIZE is also the starting state of small files: kiv_gui_diff_run below moves them
    // straight on to DIFFED, and only large ones stay to ask the user.
    p.state = d.content == Kiv_Content_Type::BINARY ? State::BINARY : State::CONFIRM_SIZE;
    const Kiv_Asset_Revision *r = base_revision(client, *f, nullptr);
    p.base_size = r ? r->size : 0;
    // The larger side decides, so a file cut down from a huge base still asks first.
    p.size = std::max(d.size, p.base_size);
    if (p.state == State::CONFIRM_SIZE && p.size <= KIV_GUI_DIFF_RECOMMENDED_MAX) kiv_gui_diff_run(client);
}

// Waits until the request has left the queue, then reads both files and builds the chunks. The
// request id is cleared before anything can fail, so a failed fetch or read is not tried again
// each frame; the panel then has no chunks to show.
static void complete_fetch(Kiv_Client *client, Kiv_Workspace_File *f) {
    Kiv_Gui_Diff_Panel &p = gui_diff_panel;
    if (p.request_id == 0 || kiv_gui_request_queued(client, p.request_id)) return;
    p.request_id = 0;
    if (!f) return;
    Kiv_Workspace *ws = client->workspace;
    Kiv_Asset *asset = nullptr;
    const Kiv_Asset_Revision *r = base_revision(client, *f, &asset);
    if (!r) return;
    std::string base_path(
        kiv_workspace_get_temp_remote_path_talloc(ws, asset, {r->cl_id, r->cl_revision}, false, ws->temp_path));
    if (base_path.empty()) return;
    std::string local_path(kiv_workspace_get_path_talloc(ws, f->relative_path));
    if (read_entire_file(base_path, &p.base_text) != Read_Result::OK ||
        read_entire_file(local_path, &p.local_text) != Read_Result::OK)
        return;
    bool fold = p.end_of_line == Eol::IGNORE_EOL;
    // Folding drops the difference between line ends, and a revert must write the real ones back.
    // The untouched texts and their lines are therefore kept beside the folded ones, matched by
    // index.
    if (fold) {
        p.base_raw_text = p.base_text;
        p.local_raw_text = p.local_text;
        p.base_raw_lines = kiv_gui_diff_split(&p.base_raw_text, false);
        p.local_raw_lines = kiv_gui_diff_split(&p.local_raw_text, false);
    }
    p.base_lines = kiv_gui_diff_split(&p.base_text, fold);
    p.local_lines = kiv_gui_diff_split(&p.local_text, fold);
    p.edits = diff_myers(p.base_lines, p.local_lines);
    Diff_Myers_Chunks built = diff_myers_build_edit_chunks(p.edits, p.context_lines);
    p.chunks = std::move(built.chunks);
    p.added = built.add_count;
    p.removed = built.delete_count;
}

// Runs once per drawn frame, before the panel reads its state. The order matters: a change of
// client clears the old data, then the selection is taken up, and only then is a finished fetch
// completed, for the file that is now shown.
void kiv_gui_diff_panel_update(Kiv_Client *client) {
    Kiv_Gui_Diff_Panel &p = gui_diff_panel;
    if (p.client_session_id != client->session_id) {
        // The lines and the file belong to the other client's workspace.
        kiv_gui_diff_panel_reset();
        p.client_session_id = client->session_id;
    }
    Kiv_Workspace *ws = client->workspace;
    Kiv_Workspace_File *f = nullptr;
    // With several files selected, the last one in the selection is shown.
    if (ws->ui && !ws->ui->selected_ws_files.empty()) f = kiv_ws_file_get(ws, ws->ui->selected_ws_files.back());
    if (f) {
        take_up(client, f);
    } else {
        // With nothing selected, the earlier file stays on show as long as its id still resolves.
        f = shown_file(client);
        if (!f && !p.chunks.empty()) kiv_gui_diff_panel_reset();
    }
    complete_fetch(client, f);
}

// ---- Reverting a chunk ----------------------------------------------------------

bool kiv_gui_diff_revert_chunk(Kiv_Client *client, s64 index) {
    Kiv_Gui_Diff_Panel &p = gui_diff_panel;
    Kiv_Workspace_File *f = shown_file(client);
    if (!f) return false;
    Kiv_Workspace *ws = client->workspace;
    std::string path(kiv_workspace_get_path_talloc(ws, f->relative_path));
    if (f->transient_data.status == Status::ADD) {
        if (delete_file(path)) return true;
        log_error("Failed to delete %", path);
        return false;
    }
    if (index < 0 || index >= (s64)p.chunks.size()) return false;
    std::string text;
    // Raw lines can stand in for folded ones only if both splits gave the same number of lines;
    // otherwise the indices would not match.
    if (p.end_of_line == Eol::IGNORE_EOL && p.local_raw_lines.size() == p.local_lines.size()) {
        // The chunk's lines as the files hold them, line ends included.
        Diff_Myers_Chunk raw = p.chunks[(size_t)index];
        for (Diff_Myers_Edit &e : raw) {
            // Deleted lines exist only in the base, so they are looked up there by old_index. Kept
            // and added lines come from the local file by new_index.
            bool from_base = e.type == Diff_Myers_Edit_Type::DELETE;
            const Diff_Myers_Lines &lines = from_base ? p.base_raw_lines : p.local_raw_lines;
            s64 at = from_base ? e.old_index : e.new_index;
            if (at >= 0 && at < (s64)lines.size()) e.line = lines[(size_t)at];
        }
        text = std::string(diff_myers_revert_chunk_talloc(p.local_raw_lines, raw));
    } else {
        text = std::string(diff_myers_revert_chunk_talloc(p.local_lines, p.chunks[(size_t)index]));
    }
    std::string backup =
        kiv_gui_diff_backup_path(ws->temp_path, kiv_ws_file_name(*f), to_calendar(current_time(), true));
    // The backup must exist before the file is overwritten: if the folder or the copy fails, the
    // local file is left untouched.
    if (!make_directory_recursive(ws->temp_path) || !copy_file(path, backup, true)) {
        log_error(
            "Failed to create backup copy before reverting the diff chunk, aborting the revert of the diff chunk");
        return false;
    }
    if (!write_entire_file(path, text)) {
        log_error("Reverting diff chunk failed, '%' may be corrupted!", path);
        return false;
    }
    log_info("Reverted diff chunk");
    return true;
}

// ---- Drawing ------------------------------------------------------------------------

static const ImVec4 GREEN(149 / 255.f, 209 / 255.f, 99 / 255.f, 1), RED(206 / 255.f, 66 / 255.f, 80 / 255.f, 1);

// Draws one line as base number, local number and text. With a scale of 1, a number width of 14
// and a spacing of 8, c is 27: the numbers start at 6.5 and 43.5 and the text at 64.
static void draw_edit(const Diff_Myers_Edit &e) {
    Kiv_Gui_Diff_Panel &p = gui_diff_panel;
    f32 s = gui_scale;
    ImVec2 start = ImGui::GetCursorPos();
    // Indices count from 0 and line numbers from 1; a negative index means the line is not on that
    // side.
    std::string base = e.old_index >= 0 ? sprint("%", e.old_index + 1) : std::string();
    std::string local = e.new_index >= 0 ? sprint("%", e.new_index + 1) : std::string();
    f32 w = std::max(ImGui::CalcTextSize(base.c_str()).x, ImGui::CalcTextSize(local.c_str()).x);
    f32 c = w + 5 * s + gui_item_spacing.x;
    using T = Diff_Myers_Edit_Type;
    ImGui::SetCursorPos(ImVec2(start.x + (c - w) / 2, start.y));
    if (e.type != T::ADD)
        ImGui::TextUnformatted(base.c_str());
    else
        ImGui::Dummy(ImVec2(0, 0));
    ImGui::SetCursorPos(ImVec2(start.x + c + 10 * s + (c - w) / 2, start.y));
    if (e.type != T::DELETE)
        ImGui::TextUnformatted(local.c_str());
    else
        ImGui::Dummy(ImVec2(0, 0));
    ImGui::SetCursorPos(ImVec2(start.x + 2 * c + 10 * s, start.y));
    Kiv_Gui_Diff_Line_Text line = kiv_gui_diff_line_text(e.line, p.end_of_line);
    if (e.type != T::KEEP) {
        ImVec2 at = ImGui::GetCursorScreenPos();
        f32 avail = ImGui::GetContentRegionAvail().x;
        // Measured with the same wrap width as the text below, so the tint covers all rows of a
        // long line. It is added to the draw list first and so lies behind the text.
        f32 h = ImGui::CalcTextSize(line.text.c_str(), nullptr, false, avail).y + gui_item_spacing.y;
        ImU32 colour = e.type == T::ADD ? IM_COL32(34, 238, 34, 17) : IM_COL32(238, 34, 34, 17);
        ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + avail, at.y + h), colour);
    }
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(line.text.c_str());
    ImGui::PopTextWrapPos();
    kiv_gui_item_tooltip(line.cr ? "Line ending CRLF" : "Line ending LF");
}

static void draw_size_line(const Kiv_Workspace_File &f) {
    Kiv_Gui_Diff_Panel &p = gui_diff_panel;
    std::string size(kiv_size_tprint(f.fs_data.size));
    if (f.fs_data.size == p.base_size) {
        ImGui::TextUnformatted(size.c_str());
        return;
    }
    ImGui::Text("%s,", size.c_str());
    // Not zero here, as equal sizes returned above. A file of 1500 bytes over a base of 1000 shows
    // +500 in green; the other way round it shows -500 in red.
    s64 d = f.fs_data.size - p.base_size;
    ImGui::SameLine();
    // The size printer counts up from bytes only for sizes: the sign goes in front.
    std::string diff = sprint(d > 0 ? "+%" : "-%", kiv_size_tprint(d > 0 ? d : -d));
    ImGui::TextColored(d > 0 ? GREEN : RED, "%s", diff.c_str());
    // Whatever the caller draws next goes on this line.
    ImGui::SameLine();
}

// Called every frame, since ImGui draws a popup only while its Begin is called. The chunk to
// revert waits in revert_chunk_index between the click that opened the popup and the answer.
static void revert_popup(Kiv_Client *client, const Kiv_Workspace_File &f) {
    Kiv_Gui_Diff_Panel &p = gui_diff_panel;
    if (!ImGui::BeginPopup("diff-revert-popup", ImGuiWindowFlags_AlwaysAutoResize)) return;
    gui_text_capture_start();
    ImGui::TextUnformatted("Revert Changes?");
    ImGui::TextUnformatted(f.transient_data.status == Status::ADD
                               ? "File will be deleted.\n\nThis cannot be undone!"
                               : "Changes in this diff block will be reverted.\n\nThis cannot be undone!");
    ImGui::Spacing();
    ImGui::Spacing();
    bool done = ImGui::Button("Cancel");
    ImGui::SameLine();
    if (ImGui::Button("Revert")) {
        (void)kiv_gui_diff_revert_chunk(client, p.revert_chunk_index);  // logged
        done = true;
    }
    kiv_gui_views_name_last_item("diff-revert-popup:Revert");
    kiv_gui_item_tooltip(
        "NOTE: During experimental phase, when reverting a block a \nbackup of the file will be done in the branch's "
        "temp folder.");
    if (done) {
        // -1 is out of range for kiv_gui_diff_revert_chunk, so no old choice can revert a modified
        // file's chunk later.
        p.revert_chunk_index = -1;
        ImGui::CloseCurrentPopup();
    }
    gui_text_capture_stop();
    ImGui::EndPopup();
}

void kiv_gui_diff_panel(Kiv_Client *client) {
#ifdef KIV_TEST_COMMANDS
    gui_views_frame_diff = ImGui::GetFrameCount();
#endif
    Kiv_Gui_Diff_Panel &p = gui_diff_panel;
    f32 s = gui_scale;
    bool open = true;
    ImGui::SetNextWindowSize(ImVec2(800 * std::max(1.0f, s), 600 * std::max(1.0f, s)), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Diff", &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysVerticalScrollbar)) {
        gui_text_capture_start();
        // Leaves 170 scaled pixels at the right edge for the two boxes, 50 and 120 wide.
        ImGui::SameLine(ImGui::GetContentRegionAvail().x - (50 * s + 120 * s));
        ImGui::SetNextItemWidth(50 * s);
        std::string preview = sprint("%", p.context_lines);
        if (ImGui::BeginCombo("##padding", preview.c_str())) {
            const char *items[] = {"0", "1", "2", "3"};
            for (s64 i = 0; i < 4; i++) {
                if (ImGui::Selectable(items[i], p.context_lines == i)) {
                    p.context_lines = i;
                    // The context lines are built into the chunks, so the diff must run again; a
                    // file over the size limit asks for confirmation again.
                    kiv_gui_diff_panel_reset();
                }
            }
            ImGui::EndCombo();
        }
        kiv_gui_item_tooltip("How much context do we want to show around the lines with changes");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(120 * s);
        if (ImGui::BeginCombo("##end-of-line", eol_names[(u8)p.end_of_line])) {
            for (u8 i = 0; i < 3; i++) {
                if (ImGui::Selectable(eol_names[i], (u8)p.end_of_line == i)) {
                    Eol chosen = (Eol)i;
                    // Only switching to or from IGNORE_EOL changes what is compared. Between the
                    // two show modes the chunks stay valid and just the marks differ when drawn.
                    if ((chosen == Eol::IGNORE_EOL) != (p.end_of_line == Eol::IGNORE_EOL)) kiv_gui_diff_panel_reset();
                    p.end_of_line = chosen;
                }
            }
            ImGui::EndCombo();
        }
        kiv_gui_item_tooltip(
            "How end of lines are shown.\nNote that if ignored, the file may have changes that are not displayed.");
        f32 revert_width = ImGui::CalcTextSize("Revert").x;
        // Placed after the two boxes, so a reset made there is followed by a new diff of the
        // selected file in the same frame.
        kiv_gui_diff_panel_update(client);
        Kiv_Workspace_File *f = shown_file(client);
        if (!f) {
            ImGui::TextUnformatted("Select file with local changes");
        } else {
            kiv_gui_ws_file(f, client, Kiv_Gui_Ws_File_Options{});
            Status status = f->transient_data.status;
            switch (p.state) {
                case State::DIRECTORY: ImGui::TextUnformatted("Cannot diff directories"); break;
                case State::BINARY:
                    draw_size_line(*f);
                    ImGui::TextUnformatted("Cannot diff, the selected file has binary content");
                    break;
                case State::CONFIRM_SIZE: {
                    std::string a(kiv_size_tprint(p.size)), b(kiv_size_tprint(KIV_GUI_DIFF_RECOMMENDED_MAX));
                    std::string text = sprint(
                        "The file size (%) exceeds the maximum recommended size (%), which can cause the diff to take "
                        "a "
                        "very long time, use a lot of memory and require a lot of render time to display it.\n\nAre "
                        "you "
                        "sure you want to Diff?",
                        a, b);
                    ImGui::TextWrapped("%s", text.c_str());
                    if (ImGui::Button("Yes", ImVec2(60 * s, 0))) kiv_gui_diff_run(client);
                    break;
                }
                case State::DIFFED:
                    if (status == Status::DEL) {
                        ImGui::TextUnformatted("File deleted");
                    } else if (status == Status::NONE) {
                        ImGui::TextUnformatted("File has no local changes");
                    } else if (p.request_id != 0) {
                        ImGui::TextUnformatted("Fetching files...");
                    } else {
                        ImGui::TextColored(GREEN, "+%lld", (long long)p.added);
                        ImGui::SameLine();
                        ImGui::TextColored(RED, "-%lld", (long long)p.removed);
                        // The click is only noted inside the loop. Popup ids depend on the id
                        // stack, so OpenPopup has to run after PopID to match the BeginPopup in
                        // revert_popup.
                        s64 chosen = -1;
                        for (size_t i = 0; i < p.chunks.size(); i++) {
                            ImGui::PushID((int)i);
                            ImGui::Separator();
                            ImGui::NewLine();
                            ImGui::SameLine(ImGui::GetContentRegionAvail().x - revert_width);
                            if (ImGui::Button("Revert", ImVec2(revert_width + 6, 0))) chosen = (s64)i;
                            kiv_gui_views_name_last_item(tprint("revert-chunk:%", i));
                            for (const Diff_Myers_Edit &e : p.chunks[i]) draw_edit(e);
                            ImGui::NewLine();
                            ImGui::PopID();
                        }
                        if (chosen >= 0) {
                            p.revert_chunk_index = chosen;
                            ImGui::OpenPopup("diff-revert-popup");
                        }
                        revert_popup(client, *f);
                    }
                    break;
            }
        }
        gui_text_capture_stop();
    }
    // ImGui requires End even when Begin returned false, so it stands outside the block.
    ImGui::End();
    // The window's close button clears open; passing that on to the panels' flag is what records
    // the panel as closed.
    if (!open && app->gui) app->gui->panels.diff_open = false;
}
