#pragma once
// The user's per-user settings of the client roles. The strings and the array
// belong to the record.
#include "Base/Types.h"

struct Kiv_App_Open_With {
    std::string name;        // display name; may be empty
    std::string path;        // the program
    std::string args;        // empty: the file is the only argument; else holds the word "$file"
    std::string extensions;  // comma-separated patterns, e.g. "txt,.kiv_ignore,[text]"
};

struct Kiv_App_Preferences {
    std::string merge_app_path;
    std::string merge_app_args;
    std::string diff_app_args;
    std::string file_explorer_path;
    std::string file_explorer_args;
    Array<Kiv_App_Open_With> open_with_entries;  // tried in this order
    std::string no_commit;
    f32 font_scale = 1.0f;  // 0: the scale of the GUI's window
    bool optimize_rendering = true;
    bool conflict_window_show_paths = false;
    s16 target_framerate = 0;  // 0: the refresh rate of the primary monitor
};
