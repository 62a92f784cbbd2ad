#pragma once
// The user's per-user settings of the client roles, kept in preferences.ini.
// The strings and the array belong to the record.
#include "Base/Types.h"
#include "Dv_Serialization/Dv_Serialization.h"

// clang-format off
DV_RECORD(Kiv_App_Open_With,
    (std::string, name, "dv"),        // display name; may be empty
    (std::string, path, "dv"),        // the program
    (std::string, args, "dv"),        // empty: the file is the only argument; else holds the word "$file"
    (std::string, extensions, "dv"))  // comma-separated patterns, e.g. "txt,.kiv_ignore,[text]"
// clang-format on

// clang-format off
DV_RECORD(Kiv_App_Preferences,
    (std::string, merge_app_path, "dv"),
    (std::string, merge_app_args, "dv"),
    (std::string, diff_app_args, "dv"),
    (std::string, file_explorer_path, "dv"),
    (std::string, file_explorer_args, "dv"),
    (Array<Kiv_App_Open_With>, open_with_entries, "dv"),  // tried in this order
    (std::string, no_commit, "dv"),
    (f32, font_scale, "dv", = 1.0f),  // 0: the scale of the GUI's window
    (bool, optimize_rendering, "dv", = true),
    (bool, conflict_window_show_paths, "dv"),
    (s16, target_framerate, "dv"))  // 0: the refresh rate of the primary monitor
// clang-format on

DV_EXTERN_TEXT(Kiv_App_Preferences)
