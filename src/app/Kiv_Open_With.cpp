/*
 * Picks a program for a file from the open-with entries and starts it without keeping a process
 * record. Entries are tried in their stored order, and the first with a matching pattern is
 * launched, so that order is the priority. Matching uses the file's content type and the
 * lower-cased file name, without its folders. First-run setup appends entries holding just a path
 * and a pattern, which the launcher and the display text complete with their fallbacks for empty
 * fields.
 */
#include "app/Kiv_Open_With.h"

#include "Base/Base.h"
#include "Platform/Platform_Process.h"
#include "util/Kiv_File_System.h"
#include "workspace/Kiv_Workspace.h"
#include "workspace/Kiv_Workspace_File.h"

static const std::string_view image_endings[] = {"png", "jpg", "jpeg", "bmp", "tga", "tiff", "tif", "webp", "gif"};

static std::string_view trim(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n";
    size_t first = s.find_first_not_of(blanks);
    // Without this return, substr would get npos as its start and throw for a blank text.
    if (first == std::string_view::npos) return {};
    size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

// Both texts must already be lower case. A BINARY photo.png matches "[image]", "[binary]" and
// "png"; with UNKNOWN content it matches "[text]" and "png".
static bool pattern_matches(std::string_view pattern, std::string_view lower_name, Kiv_Content_Type content) {
    bool text = content == Kiv_Content_Type::TEXT || content == Kiv_Content_Type::UNKNOWN;
    bool binary = content == Kiv_Content_Type::BINARY;
    if (text && pattern == "[text]") return true;
    if (binary && pattern == "[image]") {
        for (std::string_view ending : image_endings)
            if (lower_name.ends_with(ending)) return true;
    }
    if (binary && pattern == "[binary]") return true;
    return lower_name.ends_with(pattern);
}

bool kiv_is_default_open_with(const Kiv_App_Open_With &entry, std::string_view file_path, Kiv_Content_Type content) {
    std::string_view lower_name = kiv_ascii_lower_talloc(kiv_path_file_name_noalloc(file_path));
    std::string_view patterns = entry.extensions;
    while (true) {
        size_t comma = patterns.find(',');
        std::string_view pattern = trim(kiv_ascii_lower_talloc(patterns.substr(0, comma)));
        // An empty pattern, as from "txt,,md" or a trailing comma, has to be skipped: every name
        // ends with the empty text, so it would match any file.
        if (!pattern.empty() && pattern_matches(pattern, lower_name, content)) return true;
        if (comma == std::string_view::npos) return false;
        patterns.remove_prefix(comma + 1);
    }
}

// UNKNOWN counts as text, so a single "[text]" entry gives true for any path, while "[image]" and
// "[binary]" entries don't count by content here.
bool kiv_has_default_open(const Kiv_App_Preferences &preferences, std::string_view file_path) {
    for (const Kiv_App_Open_With &entry : preferences.open_with_entries)
        if (kiv_is_default_open_with(entry, file_path, Kiv_Content_Type::UNKNOWN)) return true;
    return false;
}

bool kiv_launch_open_default(const Kiv_App_Preferences &preferences, std::string_view file_path,
                             Kiv_Content_Type content) {
    for (const Kiv_App_Open_With &entry : preferences.open_with_entries)
        if (kiv_is_default_open_with(entry, file_path, content)) return kiv_launch_open_with(entry, file_path);
    log_error("No open with entry defined for this extensions");
    return false;
}

bool kiv_launch_open_with(const Kiv_App_Open_With &entry, std::string_view file_path) {
    if (entry.path.empty()) {
        log_error(
            "No application path defined for open with entry with name '%'. Please go to File->Preferences to "
            "set it.",
            entry.name);
        return false;
    }
    std::string_view display = entry.name.empty() ? std::string_view(entry.path) : std::string_view(entry.name);
    Array<std::string_view> args;
    args.push_back(entry.path);
    // Needs its own branch: splitting an empty template gives one empty word and no $file, which
    // the check below refuses.
    if (entry.args.empty()) {
        args.push_back(file_path);
        if (!process_start_and_let_go(args)) {
            log_error("Failed to launch '%' with file '%'", display, file_path);
            return false;
        }
        return true;
    }
    bool replaced = false;
    std::string_view words = entry.args;
    while (true) {
        size_t space = words.find(' ');
        std::string_view word = words.substr(0, space);
        // The whole word must match: "-n $file" works, but "--open=$file" is passed on unchanged
        // and doesn't count as replaced. The path goes in after the split, so its spaces don't
        // divide it.
        if (word == "$file") {
            args.push_back(file_path);
            replaced = true;
        } else {
            args.push_back(word);
        }
        // Must come before the next step: npos + 1 wraps to 0, nothing would be removed and the
        // loop would not end.
        if (space == std::string_view::npos) break;
        words.remove_prefix(space + 1);
    }
    if (!replaced) {
        log_error(
            "Couldn't launch % because the arguments didn't include $file. Please go to the File->Preferences to "
            "correct the arguments.",
            display);
        return false;
    }
    if (!process_start_and_let_go(args)) {
        log_error("Failed to launch '%' with file arguments '%' ($file = '%'')", display, entry.args, file_path);
        return false;
    }
    return true;
}

std::string_view kiv_app_open_with_tprint(const Kiv_App_Open_With &entry) {
    if (!entry.name.empty()) return tcopy(entry.name);
    return tcopy(kiv_path_strip_extension_noalloc(kiv_path_file_name_noalloc(entry.path)));
}

static const std::string_view text_editors[] = {
    "/usr/bin/subl", "/usr/bin/gnome-text-editor", "/usr/bin/gedit", "/usr/bin/kate", "/usr/bin/mousepad",
};
static const std::string_view image_editors[] = {"/usr/bin/pinta", "/usr/bin/gimp", "/usr/bin/kolourpaint"};
static const std::string_view binary_editors[] = {"/opt/010editor/010editor", "/usr/bin/ghex", "/usr/bin/okteta"};

// "[image]" stands before "[binary]" because an image matches both and the first matching entry
// opens it.
static const Kiv_Open_With_Default_Group default_groups[] = {
    {text_editors, "[text]"},
    {image_editors, "[image]"},
    {binary_editors, "[binary]"},
};
const std::span<const Kiv_Open_With_Default_Group> kiv_open_with_default_groups = default_groups;

// Existing entries are not looked at, so a second call appends the same ones again.
void kiv_add_default_open_with_entries(Kiv_App_Preferences *preferences,
                                       std::span<const Kiv_Open_With_Default_Group> groups) {
    for (const Kiv_Open_With_Default_Group &group : groups) {
        for (std::string_view candidate : group.candidates) {
            if (!kiv_path_exists(candidate)) continue;
            Kiv_App_Open_With entry;
            entry.path = std::string(candidate);
            entry.extensions = std::string(group.extensions);
            preferences->open_with_entries.push_back(std::move(entry));
            // Leaves only the candidate loop: with gedit and kate both installed, gedit gets the
            // entry and the image group follows.
            break;
        }
    }
}
