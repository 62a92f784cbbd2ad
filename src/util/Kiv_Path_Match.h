#pragma once
// Path patterns as .kiv_ignore, .kiv_locks, .kiv_config and hook conditions
// write them: one pattern a line, "*" for any run of characters, a leading
// "!" for an exception, "#" for a comment ("\#" for a literal one), matched
// against normalised (lower-case, "/"-separated) relative paths.
#include "Base/Base.h"
#include "Platform/Platform_Time.h"

enum class Kiv_Path_Match_Type : u8 {
    EQUAL = 0,    // the whole pattern, which has no "*"
    START = 1,    // the text before the first "*"
    END = 2,      // the text after the last "*"
    CONTAIN = 3,  // a text between two "*", or one after the last "*" that ends with "/"
};

struct Kiv_Path_Match {
    Kiv_Path_Match_Type type = Kiv_Path_Match_Type::EQUAL;
    std::string str;
};

// One parsed pattern line.
struct Kiv_Path_Match_Entry {
    bool is_exception = false;      // the line began with "!"
    std::string line;               // trimmed, comment cut, lower-cased, "!" kept
    Array<Kiv_Path_Match> matches;  // empty for a pattern of stars only
};

bool operator==(const Kiv_Path_Match_Entry &a, const Kiv_Path_Match_Entry &b);

// Size and modification time of a pattern file when it was last read; all
// zero when there was none.
struct Kiv_OS_File_Info {
    s64 size = 0;
    Dideri_Time time;
};
inline bool operator==(const Kiv_OS_File_Info &a, const Kiv_OS_File_Info &b) {
    return a.size == b.size && a.time == b.time;
}

// Parses one raw line. False (out untouched) for a line that holds no pattern:
// empty once the comment is cut and it is trimmed of blanks, tabs, CR and LF,
// or "!" alone.
bool string_match_entry_from_line_alloc(std::string_view line, Kiv_Path_Match_Entry *out);

constexpr u8 KIV_PATH_NO_MATCH = 0;
constexpr u8 KIV_PATH_MATCH_FOLDER_ON_THE_WAY = 1;  // a folder below which the entry may match
constexpr u8 KIV_PATH_MATCH = 2;
constexpr u8 KIV_PATH_MATCH_WHOLE = 3;  // the path equals the literal, or lies in the folder it names

// How one entry matches a normalised relative path.
u8 kiv_relative_path_norm_is_match(const Kiv_Path_Match_Entry &entry, std::string_view path);
