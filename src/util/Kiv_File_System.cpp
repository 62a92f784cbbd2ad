/*
 * Path and link helpers that work on bytes and accept both slash and backslash as separators.
 * Functions ending in talloc return text in temporary storage, to be copied if it must last
 * longer, while the splitting functions return views into their argument.
 * kiv_path_join_inside_talloc combines the others: it checks a relative path, joins it, converts
 * it and confirms the result lies under the folder.
 */
#include "util/Kiv_File_System.h"

#include <cstring>

#include "Base/Base.h"
#include "Platform/Platform_File.h"

static bool is_separator(char c) { return c == '/' || c == '\\'; }

// Changes only A to Z, so the bytes of UTF-8 characters stay as they are and offsets in the
// lowered text match the original.
char kiv_ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

std::string_view kiv_ascii_lower_talloc(std::string_view text) {
    char *out = (char *)talloc((s64)text.size());
    for (size_t i = 0; i < text.size(); i++) out[i] = kiv_ascii_lower(text[i]);
    return std::string_view(out, text.size());
}

bool kiv_equals_nocase_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (kiv_ascii_lower(a[i]) != kiv_ascii_lower(b[i])) return false;
    return true;
}

std::string_view kiv_os_path_talloc(std::string_view path) {
    std::string out(path);
    for (char &c : out)
        if (c == '\\') c = '/';
    std::string_view v = out;
    if (v.starts_with("//?/")) {
        // Drops the prefix Windows puts before long paths and makes the rest absolute: "\\?\C:\x"
        // becomes "/C:/x".
        v.remove_prefix(4);
        if (!v.starts_with('/')) return tprint("/%", v);
    }
    // Copied because v points into the local string.
    return tcopy(v);
}

std::string_view kiv_cl_id_to_path_talloc(u32 cl_id) {
    // Bits 8 to 19 choose the outer folder, so 256 neighbouring ids share one: 74565 is 0x12345
    // and gives "123/74565/".
    return tprint("%/%/", format_int((cl_id >> 8) & 0xFFFu, 16, 3), cl_id);
}

bool kiv_create_directory_recursive(std::string_view path) {
    // Tries the full path first and goes up to the parents only on failure. For a/b/c with only a
    // present, a/b/ is made on the way back, then a/b/c.
    if (make_directory(path)) return true;
    if (path.size() < 2) return false;
    // The last separator before the last character, so a trailing one is
    // skipped: a/b and a/b/ both have the parent a/.
    size_t i = path.size() - 1;
    while (i > 0 && !is_separator(path[i - 1])) i--;
    // A single name has no parent left to create, so the failure stands.
    if (i == 0) return false;
    if (!kiv_create_directory_recursive(path.substr(0, i))) return false;
    return make_directory(path);
}

bool kiv_path_exists(std::string_view path) { return !path.empty() && file_exists(path); }

bool kiv_move_file(std::string_view from, std::string_view to) { return move_file(from, to, false); }

// Index of the separator that ends the folder part, or npos.
static size_t folder_end(std::string_view path) {
    if (path.empty()) return std::string_view::npos;
    size_t start = path.size() - 1;
    // A trailing separator counts as part of the name: "a/b/" gives index 1, which splits into
    // "a/" and "b/".
    if (is_separator(path[start])) {
        if (start == 0) return std::string_view::npos;
        start--;
    }
    for (size_t i = start + 1; i-- > 0;)
        if (is_separator(path[i])) return i;
    return std::string_view::npos;
}

Kiv_Path_Parts kiv_path_split(std::string_view path) {
    size_t end = folder_end(path);
    if (end == std::string_view::npos) return {{}, path};
    // The folder keeps its separator, so the two parts put together give the path again.
    return {path.substr(0, end + 1), path.substr(end + 1)};
}

Kiv_Path_Split kiv_path_split_alloc(std::string_view path) {
    Kiv_Path_Parts parts = kiv_path_split(path);
    return {std::string(parts.directory), std::string(parts.name)};
}

std::string_view kiv_path_file_name_noalloc(std::string_view path) { return kiv_path_split(path).name; }

std::string_view kiv_path_strip_extension_noalloc(std::string_view file_name) {
    // Only the last extension goes: "a.tar.gz" becomes "a.tar". Pass a bare file name, since a dot
    // in a folder name would be found too.
    size_t dot = file_name.rfind('.');
    return dot == std::string_view::npos ? file_name : file_name.substr(0, dot);
}

std::string_view kiv_path_join_talloc(std::string_view folder, std::string_view relative_path) {
    // An empty folder must not add a separator, or the relative path would become absolute.
    if (folder.empty() || is_separator(folder.back())) return tprint("%0%", folder, relative_path);
    return tprint("%/%", folder, relative_path);
}

bool kiv_is_safe_relative_path(std::string_view path) {
    if (path.empty() || (s64)path.size() > KIV_MAX_RELATIVE_PATH_BYTES) return false;
    if (is_separator(path[0])) return false;
    size_t start = 0;
    // Runs one step past the last byte so that the final component is checked as well.
    for (size_t i = 0; i <= path.size(); i++) {
        if (i < path.size()) {
            // Unsigned, because UTF-8 bytes from 0x80 up could otherwise be negative and count as
            // control characters.
            unsigned char c = (unsigned char)path[i];
            if (c < 0x20 || c == 0x7F) return false;
            if (!is_separator((char)c)) continue;
        }
        std::string_view component = path.substr(start, i - start);
        // Allows one separator at the end: "a/" passes, while "a//" fails on the empty component
        // between the two.
        bool trailing = i == path.size() && i > 0 && is_separator(path[i - 1]);
        if (!trailing) {
            if (component.empty() || component == "." || component == "..") return false;
            if ((s64)component.size() > KIV_MAX_PATH_COMPONENT_BYTES) return false;
        }
        start = i + 1;
    }
    return true;
}

bool kiv_path_join_inside_talloc(std::string_view folder, std::string_view relative_path, std::string_view *out) {
    if (folder.empty() || !kiv_is_safe_relative_path(relative_path)) return false;
    std::string_view os_folder = kiv_os_path_talloc(folder);
    std::string_view joined = kiv_os_path_talloc(kiv_path_join_talloc(folder, relative_path));
    // With every component checked the join cannot climb out; this holds
    // the promise even if the checks above change.
    std::string_view prefix = os_folder;
    // The closing slash matters: without it "/data/ab" would count as inside "/data/a".
    if (!prefix.ends_with('/')) prefix = tprint("%/", prefix);
    // Equal sizes would mean the folder itself, which is refused. On failure out is left
    // untouched.
    if (!joined.starts_with(prefix) || joined.size() == prefix.size()) return false;
    *out = joined;
    return true;
}

std::span<std::string_view> kiv_get_urls_from_string_talloc(std::string_view text) {
    static const std::string_view schemes[] = {"http://", "https://", "mailto:"};
    std::string_view lower = kiv_ascii_lower_talloc(text);
    s64 count = 0, capacity = 0;
    std::string_view *links = nullptr;
    for (std::string_view scheme : schemes) {
        size_t at = 0;
        while ((at = lower.find(scheme, at)) != std::string_view::npos) {
            size_t end = lower.find_first_of(" \t\n", at);
            if (end == std::string_view::npos) end = lower.size();
            if (count == capacity) {
                // Grows from 8 by doubling; the outgrown arrays simply stay in temporary storage.
                s64 grown = capacity ? capacity * 2 : 8;
                std::string_view *bigger = talloc_array<std::string_view>(grown);
                for (s64 k = 0; k < count; k++) bigger[k] = links[k];
                links = bigger;
                capacity = grown;
            }
            // Found in the lowered copy but cut from the original, so the link keeps its case and
            // stays valid only as long as text does.
            links[count++] = text.substr(at, end - at);
            at = end;
        }
    }
    return std::span<std::string_view>(links, (size_t)count);
}

bool kiv_is_openable_link(std::string_view link) {
    static const std::string_view schemes[] = {"http://", "https://", "mailto:"};
    for (std::string_view scheme : schemes)
        if (link.size() > scheme.size() && kiv_equals_nocase_ascii(link.substr(0, scheme.size()), scheme)) return true;
    return false;
}

void string_reset(std::string &s, bool free_bytes) {
    // Swapping with an empty string gives the memory back, while clear normally keeps it for
    // reuse.
    if (free_bytes)
        std::string().swap(s);
    else
        s.clear();
}
