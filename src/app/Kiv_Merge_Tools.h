#pragma once
// The outside merge and diff program of the preferences: recognising known
// tools by their executable's name, their argument presets, turning an
// argument template into an argument list, and starting the tool without
// waiting for it.
#include <span>

#include "Platform/Platform_Process.h"
#include "app/Kiv_App_Preferences.h"

// Numbers 2 and 3 named tools of other platforms; they stay unused.
enum class Kiv_Merge_App : u8 {
    NONE = 0,
    P4MERGE = 1,
    BEYOND_COMPARE = 4,
    MELD = 5,
    KDIFF3 = 6,
};

std::string_view enum_name(Kiv_Merge_App app);

struct Kiv_Merge_App_Preset {
    std::string_view merge_args;  // empty for NONE: no preset
    std::string_view diff_args;
};

// The templates used when the preference's own template is empty.
constexpr std::string_view KIV_DEFAULT_MERGE_ARGS = "$base $remote $local -o $output";
constexpr std::string_view KIV_DEFAULT_DIFF_ARGS = "$remote $local";

struct Kiv_Merge_App_Args {
    // [0] is the tool, the rest its arguments; the texts live in the
    // temporary storage. Empty entries stay (the process start drops them).
    Array<std::string_view> args;
    bool has_local = false;
    bool has_base = false;
    bool has_remote = false;
    bool has_output = false;
};

// By the executable's file name, ASCII case ignored: p4merge, bcompare,
// meld, kdiff3; anything else (or an empty path) is NONE.
Kiv_Merge_App kiv_get_merge_app_from_path(std::string_view path);

Kiv_Merge_App_Preset kiv_get_merge_app_preset(Kiv_Merge_App app);

// Puts the files in place of $local, $remote, $base and $output; each value
// stays one argument. $base adds nothing when base is empty. False when the
// template names any other variable.
bool kiv_build_merge_app_args_talloc(std::string_view app_path, std::string_view args_template, std::string_view local,
                                     std::string_view remote, std::string_view base, std::string_view output,
                                     Kiv_Merge_App_Args *out);

// Start the tool of the preferences into the caller's record and return at
// once; the caller may poll the record or let it go (process_let_go).
bool kiv_launch_merge_app(const Kiv_App_Preferences &preferences, Process *process, std::string_view local,
                          std::string_view base, std::string_view remote, std::string_view output);
bool kiv_launch_diff_app(const Kiv_App_Preferences &preferences, Process *process, std::string_view remote,
                         std::string_view local);

// Where a first run looks for a merge tool, in this order.
extern const std::span<const std::string_view> kiv_merge_app_candidates;

// First run: the first candidate that exists becomes merge_app_path, with
// the presets of its kind; with none the fields stay as they are.
void kiv_detect_merge_app(Kiv_App_Preferences *preferences,
                          std::span<const std::string_view> candidates = kiv_merge_app_candidates);
