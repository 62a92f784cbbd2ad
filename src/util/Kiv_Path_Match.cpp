/*
 * Parses a pattern line into literal pieces split at the stars, and matches a path by consuming
 * those pieces from it in order. The parser lower-cases its text while the matcher compares bytes
 * exactly, so a path has to arrive lower-cased. The matcher relies on the order of the pieces:
 * text before the first star comes first, text after the last star comes last.
 */
#include "util/Kiv_Path_Match.h"

#include "Utf8/Unicode_Case_Unique.h"

bool operator==(const Kiv_Path_Match_Entry &a, const Kiv_Path_Match_Entry &b) {
    // The line itself is not compared, so "a*b" and "a**b" are equal: both parse to START "a" and
    // END "b".
    if (a.is_exception != b.is_exception || a.matches.size() != b.matches.size()) return false;
    for (size_t i = 0; i < a.matches.size(); i++)
        if (a.matches[i].type != b.matches[i].type || a.matches[i].str != b.matches[i].str) return false;
    return true;
}

static bool is_trim_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool string_match_entry_from_line_alloc(std::string_view raw, Kiv_Path_Match_Entry *out) {
    if (raw.empty()) return false;

    // "#" starts a comment unless a "\" escapes it; the escape itself goes.
    std::string text;
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); i++) {
        if (raw[i] == '#') {
            // The "#" overwrites its backslash: "a\#b #c" gives "a#b ", where the second "#" cuts
            // the rest.
            if (text.empty() || text.back() != '\\') break;
            text.back() = '#';
            continue;
        }
        text.push_back(raw[i]);
    }

    size_t begin = 0, end = text.size();
    while (begin < end && is_trim_byte(text[begin])) begin++;
    while (end > begin && is_trim_byte(text[end - 1])) end--;
    std::string_view trimmed(text.data() + begin, end - begin);
    if (trimmed.empty() || trimmed == "!") return false;

    Kiv_Path_Match_Entry entry;
    entry.is_exception = trimmed[0] == '!';
    entry.line = std::string(utf8_to_lower_unique(trimmed));
    // A view into entry.line; each piece copies its text, so none points into the line once entry
    // is moved out.
    std::string_view pattern = entry.line;
    if (entry.is_exception) pattern.remove_prefix(1);

    size_t first_star = pattern.find('*');
    if (first_star == std::string_view::npos) {
        entry.matches.push_back({Kiv_Path_Match_Type::EQUAL, std::string(pattern)});
    } else {
        size_t last_star = pattern.rfind('*');
        if (first_star > 0)
            entry.matches.push_back({Kiv_Path_Match_Type::START, std::string(pattern.substr(0, first_star))});
        size_t at = first_star + 1;
        // For "a*b**c" this adds only "b", as the empty text between neighbouring stars is
        // skipped. With a single star the loop does not run.
        while (at <= last_star) {
            size_t next = pattern.find('*', at);
            if (next > at)
                entry.matches.push_back({Kiv_Path_Match_Type::CONTAIN, std::string(pattern.substr(at, next - at))});
            at = next + 1;
        }
        std::string_view tail = pattern.substr(last_star + 1);
        if (!tail.empty())
            entry.matches.push_back(
                {tail.back() == '/' ? Kiv_Path_Match_Type::CONTAIN : Kiv_Path_Match_Type::END, std::string(tail)});
    }
    *out = std::move(entry);
    return true;
}

u8 kiv_relative_path_norm_is_match(const Kiv_Path_Match_Entry &entry, std::string_view path) {
    if (entry.matches.empty()) return KIV_PATH_MATCH;
    const bool is_folder = !path.empty() && path.back() == '/';
    std::string_view rest = path;
    u8 fallback = KIV_PATH_NO_MATCH;
    for (const Kiv_Path_Match &part : entry.matches) {
        // The path is used up while pieces remain, so the entry cannot match in full.
        if (rest.empty()) return fallback;
        switch (part.type) {
            case Kiv_Path_Match_Type::EQUAL:
                if (rest == part.str || (part.str.ends_with('/') && rest.starts_with(part.str)))
                    return KIV_PATH_MATCH_WHOLE;
                return fallback;
            case Kiv_Path_Match_Type::START:
                if (!rest.starts_with(part.str)) return fallback;
                rest.remove_prefix(part.str.size());
                if (rest.empty()) return KIV_PATH_MATCH_FOLDER_ON_THE_WAY;
                break;
            case Kiv_Path_Match_Type::END:
                // The exception "!*.txt" does not match the folder "docs/", but a file below it
                // may, so the folder must not be reported as a plain miss.
                if (!rest.ends_with(part.str))
                    return entry.is_exception && is_folder ? KIV_PATH_MATCH_FOLDER_ON_THE_WAY : fallback;
                rest.remove_suffix(part.str.size());
                break;
            case Kiv_Path_Match_Type::CONTAIN: {
                if (entry.is_exception && is_folder) fallback = KIV_PATH_MATCH_FOLDER_ON_THE_WAY;
                size_t at = rest.find(part.str);
                if (at == std::string_view::npos) return fallback;
                // Going on behind the first occurrence leaves the longest rest and keeps pieces
                // from overlapping: "*ab*ba" does not match "aba".
                rest.remove_prefix(at + part.str.size());
                break;
            }
        }
    }
    return KIV_PATH_MATCH;
}
