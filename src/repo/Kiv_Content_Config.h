#pragma once
// Content flags: what a workspace's .kiv_config says about content. Each flag
// is an icon with an optional name and a list of path patterns; a committed
// changelist carries the flag when one of its changed files matches. The
// masks are worked out on the client only and never stored or sent.
#include <span>

#include "repo/Kiv_Project.h"
#include "util/Kiv_Path_Match.h"

constexpr s64 KIV_MAX_CONTENT_FLAGS = 16;  // one bit each in a u16 mask
constexpr std::string_view KIV_CONFIG_FILE_NAME = ".kiv_config";

struct Kiv_Content_Flag {
    std::string name;  // optional, for the tooltip
    std::string icon;  // a built-in icon name, else shown as text
    bool always_visible = false;
    Array<Kiv_Path_Match_Entry> patterns;  // in file order
    u8 id = 0;                             // from 1 in load order; owns bit id - 1 of a mask
};

// One config line split at its first "=" (key and value trimmed). The key
// stops at the comment; the value runs to the end of the line, comment and
// all. Both are views into the line.
struct Kiv_Property {
    std::string_view key;
    std::string_view value;
};
Kiv_Property read_property(std::string_view line);

void clear_flags(Array<Kiv_Content_Flag> *flags);

// Reads the flags out of a config text, appending to flags. False at the
// first error (logged with its line; the flags accepted before it stay).
bool kiv_content_flags_parse(std::string_view text, Array<Kiv_Content_Flag> *flags);

// Brings the flags up to date with workspace_path + ".kiv_config" (the path
// ends with "/"). True when they are: loaded, unchanged since file_info, or
// no file (then no flags). False, logged, when the file exists but cannot be
// read (file_info kept, so the next call tries again) or holds an error
// (file_info taken, so it is not read again until it changes).
bool kiv_workspace_load_config(std::string_view workspace_path, Array<Kiv_Content_Flag> *flags,
                               Kiv_OS_File_Info *file_info);

// The default .kiv_config text: a commented explanation and a "code" flag.
std::string kiv_default_config_text();
// Writes the default file unless something of that name exists already.
bool kiv_workspace_create_default_config(std::string_view workspace_path);

// Appends the flag's section as the loader reads it back.
void kiv_content_flag_save(std::string *builder, const Kiv_Content_Flag &flag);

// Whether the pattern list selects a normalised relative path: later entries
// override earlier ones, a whole-path match of a normal entry is final.
bool kiv_relative_path_norm_matches(std::string_view path, std::span<const Kiv_Path_Match_Entry> patterns);

// The mask of one revision's changes: a flag is set when one of the changed
// files (folders never) matches its patterns. Every mask, one changelist or
// all of them, comes from here.
u16 kiv_content_flag_mask(std::span<const Kiv_Content_Flag> flags, const Kiv_Asset_Path_Db &paths,
                          const Kiv_Changelist_Revision &revision);
// A committed changelist gets the mask of its committed revision; any other
// keeps the mask it has.
void kiv_cl_rebuild_content_flags(std::span<const Kiv_Content_Flag> flags, const Kiv_Project &project,
                                  Kiv_Changelist *cl);
// Every loaded changelist of the project, after the flags changed; the queue
// of masks still to rebuild is emptied, as all of them are rebuilt.
void kiv_project_rebuild_content_flags(std::span<const Kiv_Content_Flag> flags, Kiv_Project *project);
