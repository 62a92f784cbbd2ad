#pragma once
// Showing files and folders in a file manager: the system's (through
// xdg-open) or the one named in the preferences with its argument template.
// (Links and mail addresses go to the same opener through the GUI shell's
// kiv_open_url.)
#include "app/Kiv_App_Preferences.h"

// The program that opens folders and links in the user's desktop.
constexpr std::string_view KIV_SYSTEM_OPENER = "xdg-open";

// The file manager's display name: "Explorer" for the system's, else the
// custom program's file name up to its first ".".
std::string_view kiv_os_navigator(const Kiv_App_Preferences &preferences);

// [0] is the explorer. The first "$path" of the template (any ASCII case)
// becomes the path, glued to the template text touching it; the other words
// are arguments of their own. Without "$path" the path is the only argument.
Array<std::string_view> kiv_build_os_navigator_app_args_talloc(std::string_view explorer_path,
                                                               std::string_view args_template, std::string_view path);

// Shows a file in the custom file manager, or else opens its folder in the
// system's. True when a program was started; nothing waits for it.
bool kiv_open_os_navigator(const Kiv_App_Preferences &preferences, std::string_view file_path);

// Opens a folder (its path must end in a separator; otherwise nothing
// happens) in the custom file manager or else the system's.
bool kiv_open_os_navigator_on_folder(const Kiv_App_Preferences &preferences, std::string_view folder_path);
