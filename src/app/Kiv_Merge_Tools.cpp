/*
 * Turns the merge and diff settings of the preferences into a command line and starts the tool
 * with it. Both launchers take the same path: let go of the old process, pick the user's template
 * or the default, expand it, check that the required variables were named, then start the process.
 * The expansion records which variables it met, and the launchers judge the template by those
 * flags. First-run detection fills the same settings from the first candidate found, using its
 * file name to choose the templates.
 */
#include "app/Kiv_Merge_Tools.h"

#include "Base/Base.h"
#include "util/Kiv_File_System.h"

std::string_view enum_name(Kiv_Merge_App app) {
    switch (app) {
        case Kiv_Merge_App::NONE: return "NONE";
        case Kiv_Merge_App::P4MERGE: return "P4MERGE";
        case Kiv_Merge_App::BEYOND_COMPARE: return "BEYOND_COMPARE";
        case Kiv_Merge_App::MELD: return "MELD";
        case Kiv_Merge_App::KDIFF3: return "KDIFF3";
    }
    return "";
}

struct Merge_App_Name {
    std::string_view file_name;
    Kiv_Merge_App app;
};

// The whole file name has to match, so /usr/bin/Meld is MELD but meld-nightly is NONE.
static const Merge_App_Name merge_app_names[] = {
    {"p4merge", Kiv_Merge_App::P4MERGE},
    {"bcompare", Kiv_Merge_App::BEYOND_COMPARE},
    {"meld", Kiv_Merge_App::MELD},
    {"kdiff3", Kiv_Merge_App::KDIFF3},
};

Kiv_Merge_App kiv_get_merge_app_from_path(std::string_view path) {
    if (path.empty()) return Kiv_Merge_App::NONE;
    std::string_view name = kiv_path_file_name_noalloc(path);
    for (const Merge_App_Name &n : merge_app_names)
        if (kiv_equals_nocase_ascii(name, n.file_name)) return n.app;
    return Kiv_Merge_App::NONE;
}

Kiv_Merge_App_Preset kiv_get_merge_app_preset(Kiv_Merge_App app) {
    switch (app) {
        case Kiv_Merge_App::NONE: return {};
        case Kiv_Merge_App::P4MERGE: return {"$base $remote $local $output", "$remote $local"};
        case Kiv_Merge_App::BEYOND_COMPARE:
            // The titles are numbered to follow the first three files: remote is Theirs, local is
            // Ours, base is Base. Reordering the variables means renumbering the titles.
            return {"$remote $local $base $output -title1=Theirs -title2=Ours -title3=Base", "$remote $local"};
        case Kiv_Merge_App::MELD: return {"$remote $base $local --output=$output", "$remote $local"};
        // Labels would land on the wrong pane when there is no base.
        case Kiv_Merge_App::KDIFF3: return {"$base $remote $local -o $output", "$remote $local"};
    }
    return {};
}

// A scanner with two states: plain text collects in word until a space, while a $ moves that text
// to prefix and starts collecting name. The next space or the template's end closes the name, and
// prefix and value become one argument: with output /tmp/o, --output=$output gives
// --output=/tmp/o. Values go in after the splitting, so a path with spaces is not cut.
bool kiv_build_merge_app_args_talloc(std::string_view app_path, std::string_view args_template, std::string_view local,
                                     std::string_view remote, std::string_view base, std::string_view output,
                                     Kiv_Merge_App_Args *out) {
    *out = Kiv_Merge_App_Args{};
    out->args.reserve(8);
    out->args.push_back(tcopy(app_path));

    bool in_variable = false;
    std::string word, prefix, name;
    size_t n = args_template.size();
    for (size_t i = 0; i < n; i++) {
        char c = args_template[i];
        // No space follows the final word or name, so the last character has to close it.
        bool last = i + 1 == n;
        if (!in_variable) {
            if (c == '$') {
                // A lone "$" at the very end starts a name that never ends:
                // it and the text before it add nothing.
                prefix = word;
                word.clear();
                name.clear();
                in_variable = true;
            } else if (c == ' ') {
                out->args.push_back(tcopy(word));
                word.clear();
            } else {
                word.push_back(c);
                if (last) out->args.push_back(tcopy(word));
            }
            continue;
        }
        // Only a space ends a name, so $base$remote is read as the one name base$remote and
        // refused. That space is used up here and adds no empty word.
        if (c != ' ') {
            name.push_back(c);
            if (!last) continue;
        }
        if (name == "local") {
            out->has_local = true;
            out->args.push_back(tprint("%0%", prefix, local));
        } else if (name == "remote") {
            out->has_remote = true;
            out->args.push_back(tprint("%0%", prefix, remote));
        } else if (name == "output") {
            out->has_output = true;
            out->args.push_back(tprint("%0%", prefix, output));
        } else if (name == "base") {
            out->has_base = true;
            // Without a base its prefix goes too: a bare switch would take
            // the next argument as its value.
            if (!base.empty()) out->args.push_back(tprint("%0%", prefix, base));
        } else {
            // What was gathered so far stays in out, so a caller must not use it after false.
            return false;
        }
        in_variable = false;
        word.clear();
    }
    return true;
}

static bool start_tool(Process *process, const Kiv_Merge_App_Args &args) {
    return process_start(process, std::span<const std::string_view>(args.args.data(), args.args.size()));
}

// The file parameters are all string views and their order varies: base comes before remote here,
// after it in the builder, and the diff launcher takes remote before local. A swapped pair still
// compiles.
bool kiv_launch_merge_app(const Kiv_App_Preferences &preferences, Process *process, std::string_view local,
                          std::string_view base, std::string_view remote, std::string_view output) {
    // Comes before the checks, so a launch that fails on a bad setting has also let go of the
    // earlier process.
    process_let_go(process);
    if (preferences.merge_app_path.empty()) {
        log_error("No merge application defined. Please go to File->Preferences to set it.");
        return false;
    }
    // An empty template is a normal setting: detection stores one for a tool without a preset, and
    // the default steps in here.
    std::string_view args_template =
        preferences.merge_app_args.empty() ? KIV_DEFAULT_MERGE_ARGS : std::string_view(preferences.merge_app_args);
    Kiv_Merge_App_Args args;
    if (!kiv_build_merge_app_args_talloc(preferences.merge_app_path, args_template, local, remote, base, output,
                                         &args)) {
        log_error("Failed to parse merge application arguments.");
        return false;
    }
    // The flag says that the template named the variable, not that its value has text. $base has
    // no such check, since a merge may have no base.
    if (!args.has_local) {
        log_error(
            "Failed to find $local in the merge arguments. $local, $remote and $output are always necessary. "
            "Please go to File->Preferences to correct them.");
        return false;
    }
    if (!args.has_remote) {
        log_error(
            "Failed to find $remote in the merge arguments. $local, $remote and $output are always necessary. "
            "Please go to File->Preferences to correct them.");
        return false;
    }
    if (!args.has_output) {
        log_error(
            "Failed to find $output in the merge arguments. $local, $remote and $output are always necessary. "
            "Please go to File->Preferences to correct them.");
        return false;
    }
    if (!start_tool(process, args)) {
        log_error("Failed to launch merge client % with files %, %, % and %", preferences.merge_app_path, local, remote,
                  base, output);
        return false;
    }
    return true;
}

bool kiv_launch_diff_app(const Kiv_App_Preferences &preferences, Process *process, std::string_view remote,
                         std::string_view local) {
    process_let_go(process);
    if (preferences.merge_app_path.empty()) {
        // A diff runs the merge application, so it is the one to set.
        log_error("No merge app defined. Please go to File->Preferences to set it.");
        return false;
    }
    std::string_view args_template =
        preferences.diff_app_args.empty() ? KIV_DEFAULT_DIFF_ARGS : std::string_view(preferences.diff_app_args);
    Kiv_Merge_App_Args args;
    // A diff has no base or output, so both go in empty, and only $local and $remote are required
    // below.
    if (!kiv_build_merge_app_args_talloc(preferences.merge_app_path, args_template, local, remote, "", "", &args)) {
        log_error("Failed to parse diff application arguments.");
        return false;
    }
    if (!args.has_local) {
        log_error(
            "Failed to find $local in the merge arguments. $local and $remote are always necessary. Please go "
            "to File->Preferences to correct them.");
        return false;
    }
    if (!args.has_remote) {
        log_error(
            "Failed to find $remote in the merge arguments. $local and $remote are always necessary. Please go "
            "to File->Preferences to correct them.");
        return false;
    }
    if (!start_tool(process, args)) {
        log_error("Failed to launch merge client % with files % and %", preferences.merge_app_path, local, remote);
        return false;
    }
    return true;
}

// The order decides when several are installed: meld wins over kdiff3. Each file name here is also
// in merge_app_names; one that was not would be detected with empty templates.
static const std::string_view merge_app_candidate_list[] = {
    "/usr/bin/bcompare", "/usr/bin/p4merge", "/usr/local/bin/p4merge", "/usr/bin/meld", "/usr/bin/kdiff3",
};
const std::span<const std::string_view> kiv_merge_app_candidates = merge_app_candidate_list;

void kiv_detect_merge_app(Kiv_App_Preferences *preferences, std::span<const std::string_view> candidates) {
    for (std::string_view candidate : candidates) {
        if (!kiv_path_exists(candidate)) continue;
        preferences->merge_app_path = std::string(candidate);
        // Both templates are replaced along with the path, even by empty ones, so that no
        // arguments meant for another tool stay behind.
        Kiv_Merge_App_Preset preset = kiv_get_merge_app_preset(kiv_get_merge_app_from_path(candidate));
        preferences->merge_app_args = std::string(preset.merge_args);
        preferences->diff_app_args = std::string(preset.diff_args);
        return;
    }
}
