/*
 * Starts a file manager on a path and does not wait for it. Both open functions pass the path
 * through kiv_os_path_talloc and try the program named in the preferences first. When none is set
 * or it does not start, they go on to the system opener. The custom program's arguments are cut
 * from its template and live in temporary storage, so they must be used before that is rewound.
 */
#include "app/Kiv_File_Explorer.h"

#include "Base/Base.h"
#include "Platform/Platform_Process.h"
#include "util/Kiv_File_System.h"

std::string_view kiv_os_navigator(const Kiv_App_Preferences &preferences) {
    if (preferences.file_explorer_path.empty()) return "Explorer";
    std::string_view name = kiv_path_file_name_noalloc(preferences.file_explorer_path);
    // "nemo.bin" gives "nemo"; without a dot, find returns npos and the whole name stays.
    return name.substr(0, name.find('.'));
}

// Pushes at least one word, an empty one for empty text, so the caller can take back() and front()
// unchecked.
static void split_words(std::string_view text, Array<std::string_view> *words) {
    while (true) {
        size_t space = text.find(' ');
        words->push_back(text.substr(0, space));
        if (space == std::string_view::npos) return;
        text.remove_prefix(space + 1);
    }
}

Array<std::string_view> kiv_build_os_navigator_app_args_talloc(std::string_view explorer_path,
                                                               std::string_view args_template, std::string_view path) {
    Array<std::string_view> args;
    args.push_back(tcopy(explorer_path));
    // The offset found in the lowered copy is used on the original text, since ASCII lowering
    // moves no byte. With "--select=$PATH -n" it is 9: "--select=" is glued to the path and "-n"
    // follows as its own argument.
    size_t at = kiv_ascii_lower_talloc(args_template).find("$path");
    if (at == std::string_view::npos) {
        args.push_back(tcopy(path));
        return args;
    }
    std::string_view template_copy = tcopy(args_template);
    Array<std::string_view> before, after;
    split_words(template_copy.substr(0, at), &before);
    split_words(template_copy.substr(at + 5), &after);
    for (size_t i = 0; i + 1 < before.size(); i++) args.push_back(before[i]);
    args.push_back(tprint("%0%0%", before.back(), path, after.front()));
    for (size_t i = 1; i < after.size(); i++) args.push_back(after[i]);
    return args;
}

static bool try_custom_explorer(const Kiv_App_Preferences &preferences, std::string_view path) {
    if (preferences.file_explorer_path.empty()) return false;
    Array<std::string_view> args =
        kiv_build_os_navigator_app_args_talloc(preferences.file_explorer_path, preferences.file_explorer_args, path);
    if (process_start_and_let_go(args)) return true;
    log_error("Failed to launch custom file explorer %, defaulting to default from OS", preferences.file_explorer_path);
    return false;
}

static bool run_system_opener(std::string_view target) {
    // A relative target that begins with "-" would read as an option.
    if (target.starts_with('-')) target = tprint("./%", target);
    std::string_view args[] = {KIV_SYSTEM_OPENER, target};
    return process_start_and_let_go(args);
}

bool kiv_open_os_navigator(const Kiv_App_Preferences &preferences, std::string_view file_path) {
    std::string_view path = kiv_os_path_talloc(file_path);
    if (try_custom_explorer(preferences, path)) return true;
    // The system's file manager cannot be asked to select a file; it shows
    // the file's folder.
    std::string folder = kiv_path_split_alloc(path).folder;
    // A bare file name has no folder part, so the current directory is opened.
    return run_system_opener(folder.empty() ? std::string_view("./") : tcopy(folder));
}

bool kiv_open_os_navigator_on_folder(const Kiv_App_Preferences &preferences, std::string_view folder_path) {
    // The empty test must come first: back() on an empty view is undefined.
    if (folder_path.empty() || (folder_path.back() != '/' && folder_path.back() != '\\')) return false;
    std::string_view path = kiv_os_path_talloc(folder_path);
    if (try_custom_explorer(preferences, path)) return true;
    return run_system_opener(path);
}
