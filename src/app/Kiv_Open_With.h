#pragma once
// Opening files with the programs of the preferences' open-with entries:
// which entry is a file's default, starting an entry's program on a file,
// and an entry's display text.
#include <span>

#include "app/Kiv_App_Preferences.h"
#include "repo/Kiv_Content_Type.h"
#include "workspace/Kiv_Workspace.h"

// Whether one of the entry's comma-separated patterns matches the file:
// "[text]" a TEXT or UNKNOWN file, "[binary]" a BINARY file, "[image]" a
// BINARY file with an image ending; any pattern (these too) also matches
// as a plain ending of the lower-cased file name.
bool kiv_is_default_open_with(const Kiv_App_Open_With &entry, std::string_view file_path, Kiv_Content_Type content);

// Whether any entry is the default for the file, its content unknown.
bool kiv_has_default_open(const Kiv_App_Preferences &preferences, std::string_view file_path);

// Opens the file with the first entry that is its default. Only that entry
// is tried.
bool kiv_launch_open_default(const Kiv_App_Preferences &preferences, std::string_view file_path,
                             Kiv_Content_Type content);

// The same for a file of the workspace, by the content its file data records.
// Inline, so that what links the open-with entries alone needs no workspace.
inline bool kiv_launch_open_default(const Kiv_App_Preferences &preferences, const Kiv_Workspace &workspace,
                                    const Kiv_Workspace_File &file) {
    return kiv_launch_open_default(preferences, kiv_workspace_get_path_talloc(&workspace, file.relative_path),
                                   file.fs_data.content);
}

// Starts the entry's program on the file without waiting. An args template
// is split at spaces and each word that is exactly "$file" becomes the file.
bool kiv_launch_open_with(const Kiv_App_Open_With &entry, std::string_view file_path);

// The entry's name, or else its program's file name without the extension.
std::string_view kiv_app_open_with_tprint(const Kiv_App_Open_With &entry);

struct Kiv_Open_With_Default_Group {
    std::span<const std::string_view> candidates;  // tried in order; the first that exists is taken
    std::string_view extensions;
};

// Editors a first run looks for: text, image and binary.
extern const std::span<const Kiv_Open_With_Default_Group> kiv_open_with_default_groups;

// First run: appends one entry (name and args empty) per group that has a
// candidate on this machine, in the order of the groups.
void kiv_add_default_open_with_entries(
    Kiv_App_Preferences *preferences,
    std::span<const Kiv_Open_With_Default_Group> groups = kiv_open_with_default_groups);
