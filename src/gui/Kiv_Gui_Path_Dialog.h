#pragma once
// Choosing a folder or a program: the desktop's file dialog (zenity), started
// from an argument list and polled each frame, or, where zenity is missing,
// a folder browser of our own. One dialog at a time; its asker takes the
// chosen path in a later frame.
//
//   if (ImGui::Button("...")) kiv_gui_choose_folder("wizard");
//   std::string chosen;
//   if (kiv_gui_path_dialog_take("wizard", &chosen)) ...use chosen...
#include "Base/Types.h"

enum class Kiv_Gui_Path_Kind : u8 { FOLDER = 0, EXECUTABLE = 1 };

// The longest path handed back, in bytes: the path fields hold 1,023 and a zero.
constexpr s64 KIV_GUI_PATH_DIALOG_MAX = 1023;

// Starts a dialog for the asker; nothing while another one runs.
void kiv_gui_choose_folder(std::string_view asker);
void kiv_gui_choose_executable(std::string_view asker);
// True once, after the asker's dialog ended with a path (a folder's ends in '/').
bool kiv_gui_path_dialog_take(std::string_view asker, std::string *path);
bool kiv_gui_path_dialog_running();
// Each frame at the main window's level: polls the dialog, or draws the browser.
void kiv_gui_path_dialog_frame();

// ---- Decisions ------------------------------------------------------------------

Array<std::string> kiv_gui_zenity_arguments(Kiv_Gui_Path_Kind kind);
// The path of a dialog that ended with that exit code and output: chosen only
// with exit code 0 and one non-empty line; a folder gets its trailing '/';
// false for a path longer than KIV_GUI_PATH_DIALOG_MAX.
// Why no folder of that name can be made in the folder (ends in '/'): no
// name, a name that is not one folder's, or something there already. Empty
// when it can.
std::string_view kiv_gui_new_folder_problem(std::string_view folder, std::string_view name);
bool kiv_gui_path_from_dialog(std::string_view output, s32 exit_code, Kiv_Gui_Path_Kind kind, std::string *path);
