/*
 * Lets a caller ask for a folder or program path and pick the answer up in a later frame. A
 * request starts zenity as a child process, or falls back to a modal ImGui browser when zenity is
 * not found or does not start. The per-frame call advances whichever is running, and both end in
 * finish(), which keeps the result for the asker to take. The exchange goes through one static
 * Path_Dialog, so a request made while a dialog runs is dropped, and an answer not yet taken is
 * discarded when the next dialog starts.
 */
#include "gui/Kiv_Gui_Path_Dialog.h"

#include <algorithm>
#include <imgui.h>

#include "Platform/Platform_File.h"
#include "Platform/Platform_Process.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Library.h"
#include "gui/Kiv_Gui_Shell.h"
#include "gui/platform/Kiv_Gui_Compat.h"

// Sections: Decisions, The dialog, The browser.

static constexpr const char *BROWSER_POPUP = "Choose Folder##path-browser";
static constexpr const char *BROWSER_FILE_POPUP = "Choose Program##path-browser";

// ---- Decisions ------------------------------------------------------------------

Array<std::string> kiv_gui_zenity_arguments(Kiv_Gui_Path_Kind kind) {
    if (kind == Kiv_Gui_Path_Kind::FOLDER)
        return {"zenity", "--file-selection", "--directory", "--title=Choose Folder"};
    return {"zenity", "--file-selection", "--title=Choose Program", "--file-filter=All Files | *"};
}

// Writes to path only on success, so the caller's string keeps its value when the dialog is
// cancelled or its output is rejected. "/home/a" and a newline gives "/home/a/" for a folder and
// "/home/a" for a program.
bool kiv_gui_path_from_dialog(std::string_view output, s32 exit_code, Kiv_Gui_Path_Kind kind, std::string *path) {
    if (exit_code != 0) return false;  // cancelled, or the dialog failed
    // Strips a single line end; a newline still left after that means several lines, which the
    // next check rejects along with relative paths.
    if (!output.empty() && output.back() == '\n') output.remove_suffix(1);
    if (output.empty() || output.find('\n') != std::string_view::npos || output[0] != '/') return false;
    std::string chosen(output);
    if (kind == Kiv_Gui_Path_Kind::FOLDER && chosen.back() != '/') chosen += '/';
    // Measured after the '/' was added, so a folder of 1,023 bytes without its slash is already
    // too long.
    if ((s64)chosen.size() > KIV_GUI_PATH_DIALOG_MAX) {
        log_error("The chosen path is longer than % bytes, ignoring it: %", KIV_GUI_PATH_DIALOG_MAX, chosen);
        return false;
    }
    *path = std::move(chosen);
    return true;
}

// The returned text is a literal, so the view stays valid after the call.
std::string_view kiv_gui_new_folder_problem(std::string_view folder, std::string_view name) {
    if (name.empty()) return "Type the new folder's name.";
    if (name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return "A folder's name holds no \"/\" and is not \".\" or \"..\".";
    // The 1 is the '/' the finished path will end in: a folder of 1,000 bytes takes a name of up
    // to 22 bytes, 1,000 + 22 + 1 = 1,023.
    if ((s64)(folder.size() + name.size() + 1) > KIV_GUI_PATH_DIALOG_MAX) return "The folder's path would be too long.";
    File_Info info;
    if (get_file_info(sprint("%0%", folder, name), &info, false)) return "Something of that name is already there.";
    return "";
}

// ---- The dialog -----------------------------------------------------------------

enum class Dialog_State : u8 { NONE, ZENITY, BROWSER };

// State of the one dialog. The process and output fields serve the ZENITY state, the browser
// fields the BROWSER state; asker and result outlive both until the answer is taken or a new
// dialog starts.
struct Path_Dialog {
    Dialog_State state = Dialog_State::NONE;
    Kiv_Gui_Path_Kind kind = Kiv_Gui_Path_Kind::FOLDER;
    std::string asker;
    Process process;
    std::string output, error;
    // Set by start() and consumed by draw_browser(): ImGui wants a popup opened at the same ID
    // level it is drawn at, and the asker's button sits inside some other window.
    bool open_browser = false;
    std::string browser_folder;  // ends in '/'
    Array<Directory_Entry> browser_entries;
    // Index into browser_entries, -1 for none; it means nothing once the list is refilled, so
    // list_browser_folder() resets it.
    s64 browser_selected = -1;
    char new_folder[256] = {};  // the name typed for a folder to make here
    std::string new_folder_error;
    bool has_result = false;
    std::string result;
};
static Path_Dialog dialog;

// Ends either kind of dialog. Going back to NONE lets the next request start; a cancelled dialog
// leaves has_result false, so its asker gets no answer at all.
static void finish(bool chosen, std::string path) {
    dialog.state = Dialog_State::NONE;
    dialog.has_result = chosen;
    dialog.result = chosen ? std::move(path) : std::string();
}

// Clears the selection, the typed name and its error before reading the folder, so a folder that
// can't be listed shows up empty and not with the previous folder's rows.
static void list_browser_folder() {
    dialog.browser_entries.clear();
    dialog.browser_selected = -1;
    dialog.new_folder[0] = 0;
    dialog.new_folder_error.clear();
    Array<Directory_Entry> all;
    if (!list_directory(dialog.browser_folder, &all)) return;
    for (Directory_Entry &e : all) {
        // Entries whose names start with a dot are left out, which also drops "." and ".."; the
        // way up is a row of its own in draw_browser().
        if (e.name.empty() || e.name[0] == '.') continue;
        if (e.is_directory || dialog.kind == Kiv_Gui_Path_Kind::EXECUTABLE) dialog.browser_entries.push_back(e);
    }
    // Directories come first, then names in byte order, so "Zoo" sorts before "abc".
    std::sort(dialog.browser_entries.begin(), dialog.browser_entries.end(),
              [](const Directory_Entry &a, const Directory_Entry &b) {
                  if (a.is_directory != b.is_directory) return a.is_directory;
                  return a.name < b.name;
              });
}

static void start(Kiv_Gui_Path_Kind kind, std::string_view asker) {
    if (dialog.state != Dialog_State::NONE) return;
    dialog.kind = kind;
    dialog.asker = std::string(asker);
    dialog.has_result = false;
    dialog.output.clear();
    dialog.error.clear();
    std::string program;
    if (process_find_program("zenity", &program)) {
        Array<std::string> arguments = kiv_gui_zenity_arguments(kind);
        Array<std::string_view> argv(arguments.begin(), arguments.end());
        // The program is started by the path just found. argv holds views into arguments and
        // program, so both must live until process_start() returns.
        argv[0] = program;
        Process_Options options;
        options.capture_output = true;
        options.capture_error = true;
        if (process_start(&dialog.process, argv, options)) {
            dialog.state = Dialog_State::ZENITY;
            return;
        }
    }
    // No desktop dialog: our own browser, from the home folder.
    dialog.state = Dialog_State::BROWSER;
    dialog.open_browser = true;
    dialog.browser_folder = std::string(get_home_directory());
    // An empty home folder becomes "/", which keeps the rule that browser_folder ends in '/'.
    if (dialog.browser_folder.empty() || dialog.browser_folder.back() != '/') dialog.browser_folder += '/';
    list_browser_folder();
}

void kiv_gui_choose_folder(std::string_view asker) { start(Kiv_Gui_Path_Kind::FOLDER, asker); }
void kiv_gui_choose_executable(std::string_view asker) { start(Kiv_Gui_Path_Kind::EXECUTABLE, asker); }

// The answer stays put while other askers call this, and is moved out on the first call by its own
// asker.
bool kiv_gui_path_dialog_take(std::string_view asker, std::string *path) {
    if (!dialog.has_result || dialog.asker != asker) return false;
    dialog.has_result = false;
    *path = std::move(dialog.result);
    return true;
}

bool kiv_gui_path_dialog_running() { return dialog.state != Dialog_State::NONE; }

static void poll_zenity() {
    // Reading while zenity still runs keeps its pipes from filling up, which could block it before
    // it exits.
    process_read_available(&dialog.process, &dialog.output, &dialog.error);
    Process_Result r = process_poll(&dialog.process);
    if (r.type == Process_Result_Type::STILL_RUNNING) {
        gui_frames_requested = true;  // the answer comes without any input to the window
        return;
    }
    // Read once more after the exit, for output written between the first read and the poll.
    process_read_available(&dialog.process, &dialog.output, &dialog.error);
    std::string path;
    // A process that ended in some other way than a normal exit counts as cancelled, whatever it
    // printed.
    bool chosen = r.type == Process_Result_Type::EXITED &&
                  kiv_gui_path_from_dialog(dialog.output, r.exit_code, dialog.kind, &path);
    finish(chosen, std::move(path));
}

// ---- The browser ----------------------------------------------------------------

static void enter(std::string folder) {
    dialog.browser_folder = std::move(folder);
    list_browser_folder();
}

static void parent_folder() {
    std::string &f = dialog.browser_folder;
    if (f.size() <= 1) return;
    // Starts the search before the trailing slash: "/home/a/" has 8 bytes, the search from index 6
    // finds the slash at 5, and the first 6 bytes are "/home/". The root "/" has already returned
    // above.
    size_t slash = f.rfind('/', f.size() - 2);
    if (slash != std::string::npos) enter(f.substr(0, slash + 1));
}

// A folder made in the one shown, then chosen in the list.
static void new_folder_row() {
    std::string_view name(dialog.new_folder, strlen(dialog.new_folder));
    std::string_view problem = kiv_gui_new_folder_problem(dialog.browser_folder, name);
    f32 button = ImGui::CalcTextSize("Create Folder").x + 2 * gui_frame_padding.x;
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - button - gui_item_spacing.x);
    bool entered = ImGui::InputTextWithHint("##new-folder", "New folder's name", dialog.new_folder,
                                            sizeof dialog.new_folder, ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::IsItemEdited()) dialog.new_folder_error.clear();
    // An empty name disables the button but is not marked as bad, so an untouched field doesn't
    // look like a mistake.
    bool bad = !name.empty() && !problem.empty();
    if (bad) gui_mark_bad_item();
    if (!dialog.new_folder_error.empty() && gui_item_hovered_for_tooltip())
        gui_set_tooltip(dialog.new_folder_error);
    else if (bad && gui_item_hovered_for_tooltip())
        gui_set_tooltip(problem);
    ImGui::SameLine();
    ImGui::BeginDisabled(!problem.empty());
    bool pressed = ImGui::Button("Create Folder") || (entered && problem.empty());
    ImGui::EndDisabled();
    if (!problem.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) gui_set_tooltip(problem);
    if (!pressed || !problem.empty()) return;
    // name points into dialog.new_folder, which list_browser_folder() empties below, so the copy
    // is what the new entry is looked up by.
    std::string made(name);
    if (!make_directory(dialog.browser_folder + made)) {
        dialog.new_folder_error = tprint("Could not make the folder % in %.", made, dialog.browser_folder);
        log_error("%", dialog.new_folder_error);
        return;
    }
    list_browser_folder();
    // A name starting with a dot is not in the list, so nothing is selected for it.
    for (size_t i = 0; i < dialog.browser_entries.size(); i++) {
        if (dialog.browser_entries[i].name == made) dialog.browser_selected = (s64)i;
    }
}

static void draw_browser() {
    const char *name = dialog.kind == Kiv_Gui_Path_Kind::FOLDER ? BROWSER_POPUP : BROWSER_FILE_POPUP;
    if (dialog.open_browser) {
        ImGui::OpenPopup(name);
        dialog.open_browser = false;
    }
    ImGui::SetNextWindowSize(ImVec2(600 * gui_scale, 400 * gui_scale), ImGuiCond_Appearing);
    bool keep = true;
    if (!ImGui::BeginPopupModal(name, &keep, ImGuiWindowFlags_NoSavedSettings)) {
        // ImGui returns false in the frame the title bar's close button is pressed, so the cancel
        // has to be handled here too.
        if (!keep) finish(false, {});
        return;
    }
    gui_text_capture_start();
    // A long folder keeps its end, the part being browsed; whole on hover.
    std::string shown = gui_fit_text(dialog.browser_folder, ImGui::GetContentRegionAvail().x, true);
    gui_label(shown);
    if (shown != dialog.browser_folder && gui_item_hovered_for_tooltip()) gui_set_tooltip(dialog.browser_folder);
    bool folders = dialog.kind == Kiv_Gui_Path_Kind::FOLDER;
    // Rows kept free under the list: the buttons, and for folders the new-folder row as well.
    s64 rows_below = folders ? 2 : 1;
    f32 list_height = ImGui::GetContentRegionAvail().y - (gui_frame_height + gui_item_spacing.y) * (f32)rows_below;
    ImGui::BeginChild("##entries", ImVec2(0, list_height), true);
    if (ImGui::Selectable("..", false, ImGuiSelectableFlags_AllowDoubleClick) && ImGui::IsMouseDoubleClicked(0))
        parent_folder();
    std::string go_into;
    for (size_t i = 0; i < dialog.browser_entries.size(); i++) {
        const Directory_Entry &e = dialog.browser_entries[i];
        std::string label = e.is_directory ? e.name + "/" : e.name;
        // The index after "##" is not displayed but goes into the ImGui ID, which keeps the rows'
        // IDs distinct.
        label += "##" + std::to_string(i);
        if (ImGui::Selectable(label.c_str(), (s64)i == dialog.browser_selected,
                              ImGuiSelectableFlags_AllowDoubleClick)) {
            dialog.browser_selected = (s64)i;
            if (e.is_directory && ImGui::IsMouseDoubleClicked(0)) go_into = dialog.browser_folder + e.name + "/";
        }
    }
    ImGui::EndChild();
    // Entered only after the loop, since enter() refills the very list the loop walks and e refers
    // to.
    if (!go_into.empty()) enter(go_into);
    if (folders) new_folder_row();

    // A folder is the one selected in the list, else the one shown; a program must be selected.
    std::string chosen;
    // Looked up after enter() and new_folder_row(), which may both have replaced the entries; an
    // earlier pointer would dangle.
    const Directory_Entry *selected =
        dialog.browser_selected >= 0 && dialog.browser_selected < (s64)dialog.browser_entries.size()
            ? &dialog.browser_entries[(size_t)dialog.browser_selected]
            : nullptr;
    if (dialog.kind == Kiv_Gui_Path_Kind::FOLDER)
        chosen =
            selected && selected->is_directory ? dialog.browser_folder + selected->name + "/" : dialog.browser_folder;
    else if (selected && !selected->is_directory)
        chosen = dialog.browser_folder + selected->name;
    if (ImGui::Button("Cancel")) {
        finish(false, {});
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    // The same length limit as for a path from zenity, so neither way hands back more than the
    // path fields hold.
    ImGui::BeginDisabled(chosen.empty() || (s64)chosen.size() > KIV_GUI_PATH_DIALOG_MAX);
    if (ImGui::Button("Choose")) {
        finish(true, chosen);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    gui_text_capture_stop();
    ImGui::EndPopup();
    if (!keep) finish(false, {});
}

void kiv_gui_path_dialog_frame() {
    if (dialog.state == Dialog_State::ZENITY) poll_zenity();
    if (dialog.state == Dialog_State::BROWSER) draw_browser();
}
