#pragma once
// Paths and the few file-system operations the rest of the program asks for
// by path. Paths of the system are UTF-8 and may arrive with "/" or "\" as
// separators (Windows peers write "\"); the operating system gets them in
// its own form from kiv_os_path_talloc.
#include <span>

#include "Base/Types.h"

// The path as the operating system takes it: every "\" becomes "/", and a
// long-path prefix ("\\?\" or "//?/") that a Windows peer may have written
// is removed, leaving the absolute path behind it.
std::string_view kiv_os_path_talloc(std::string_view path);

// A changelist's storage folder, "ggg/id/": ggg is bits 8 to 19 of the id
// in three lowercase hexadecimal digits, so 256 consecutive ids share one.
std::string_view kiv_cl_id_to_path_talloc(u32 cl_id);

// Creates the folder and every missing parent; true when it exists afterwards.
bool kiv_create_directory_recursive(std::string_view path);

// Anything at the path, a file, a folder or a link.
bool kiv_path_exists(std::string_view path);

// Moves or renames a file or folder; never replaces an existing target.
// True when it moved.
bool kiv_move_file(std::string_view from, std::string_view to);

// A path's folder and name, as views into the path: the folder runs up to
// and including the last "/" or "\" (one in the last position does not
// count), the name is the rest (so a folder's path has a name ending in its
// separator). a/b/c -> a/b/ + c; a/b/c/ -> a/b/ + c/; abc -> "" + abc;
// "/" -> "" + "/"; "" -> "" + "".
struct Kiv_Path_Parts {
    std::string_view directory;
    std::string_view name;
};
Kiv_Path_Parts kiv_path_split(std::string_view path);

// The same parts as owned copies.
struct Kiv_Path_Split {
    std::string folder;
    std::string name;
};
Kiv_Path_Split kiv_path_split_alloc(std::string_view path);

// The name part alone.
std::string_view kiv_path_file_name_noalloc(std::string_view path);

// A file name without its extension (the last "." and what follows it).
std::string_view kiv_path_strip_extension_noalloc(std::string_view file_name);

// The folder and a relative path with one "/" between them (none added when
// the folder is empty or already ends in a separator).
std::string_view kiv_path_join_talloc(std::string_view folder, std::string_view relative_path);

// Bounds of a path that arrives from a peer or the plug-in.
constexpr s64 KIV_MAX_RELATIVE_PATH_BYTES = 4095;  // PATH_MAX without the terminator
constexpr s64 KIV_MAX_PATH_COMPONENT_BYTES = 255;  // NAME_MAX

// A repository path that is safe to use under a folder: not empty, relative,
// no empty, "." or ".." component (both "/" and "\" separate components,
// since "\" becomes "/" on the way to the system), no NUL or other control
// byte, and within the bounds above. A trailing separator (a folder) is fine.
bool kiv_is_safe_relative_path(std::string_view relative_path);

// Joins a relative path that came from outside under a folder, only when it
// is safe and the result stays inside the folder. The result is in the
// operating system's form. False (and out untouched) otherwise.
bool kiv_path_join_inside_talloc(std::string_view folder, std::string_view relative_path, std::string_view *out);

// Links in a text: every "http://", "https://" and "mailto:" (in any case)
// up to the next blank, tab or line feed or the end of the text. Ordered by
// scheme first and by position second. The views point into the text.
std::span<std::string_view> kiv_get_urls_from_string_talloc(std::string_view text);

// The only links we hand to the system's opener: http, https and mailto.
bool kiv_is_openable_link(std::string_view link);

// Empties the string; with free_bytes its storage is given back as well.
void string_reset(std::string &s, bool free_bytes);

// ASCII-only case folding, as file names and patterns are compared.
char kiv_ascii_lower(char c);
std::string_view kiv_ascii_lower_talloc(std::string_view text);
bool kiv_equals_nocase_ascii(std::string_view a, std::string_view b);
