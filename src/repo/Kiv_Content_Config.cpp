// Sections: reading - the default file - writing, matching and masks.
#include "repo/Kiv_Content_Config.h"

#include "Platform/Platform_File.h"
#include "util/Kiv_File_System.h"

// ---- Reading --------------------------------------------------------------------

static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Both loops test for empty first, as front() and back() need at least one character; a line of
// blanks ends as an empty view. The result still points into the caller's text.
static std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

Kiv_Property read_property(std::string_view line) {
    size_t comment = std::string_view::npos;
    for (size_t i = 0; i < line.size(); i++) {
        // A "#" right after a backslash does not open a comment, and the backslash stays in the
        // text. The i == 0 test keeps line[i - 1] inside the line.
        if (line[i] == '#' && (i == 0 || line[i - 1] != '\\')) {
            comment = i;
            break;
        }
    }
    // With no comment found the length is npos, which takes the whole line. Looking for "=" in
    // this part alone keeps an "=" inside a comment from splitting the line: "# icon = x" gives an
    // empty key.
    std::string_view key_part = line.substr(0, comment);
    size_t equals = key_part.find('=');
    // Headers and the bare word "patterns" come back this way, as a key without a value.
    if (equals == std::string_view::npos) return {trim(key_part), {}};
    // The offset found in key_part also holds for line, as both start at the same character. For
    // "name = a # b" the "=" is at 5, so the key is "name" and the value "a # b".
    return {trim(line.substr(0, equals)), trim(line.substr(equals + 1))};
}

void clear_flags(Array<Kiv_Content_Flag> *flags) { flags->clear(); }

namespace {

// The flag being read, until its section ends.
struct Flag_Draft {
    std::string name;
    std::string icon;
    // Tells "not given" from "given as false", so that a second always_visible line is refused
    // even when the first one said false.
    bool always_visible_set = false;
    bool always_visible = false;
    Array<Kiv_Path_Match_Entry> patterns;
};

struct Config_Reader {
    Array<Kiv_Content_Flag> *flags = nullptr;
    Flag_Draft draft;
    s64 header_line = 0;  // of the draft's "[content]"; 0 before any
    bool seen_header = false;
    bool in_patterns = false;

    // Closes the section held in the draft: it either becomes a flag or is dropped with a warning,
    // and a dropped section does not stop the load. One of name and icon is enough, but at least
    // one pattern is needed. The draft is reset in both cases.
    void finish() {
        if (draft.name.empty() && draft.icon.empty()) {
            log_warn("Found a content flag on line % without icon nor name which is invalid, ignoring it", header_line);
        } else if (draft.patterns.empty()) {
            log_warn("Found a content flag on line % without patterns which is invalid, ignoring it", header_line);
        } else if ((s64)flags->size() >= KIV_MAX_CONTENT_FLAGS) {
            // Ids are handed out as size + 1, so stopping at 16 flags keeps the highest id at 16
            // and its bit at 15, the last one of a u16 mask.
            log_warn(
                "Found a content flag on line % but we're already reached the maximum number of % content flags, "
                "ignoring it",
                header_line, KIV_MAX_CONTENT_FLAGS);
        } else {
            Kiv_Content_Flag flag;
            flag.name = std::move(draft.name);
            flag.icon = std::move(draft.icon);
            flag.always_visible = draft.always_visible_set && draft.always_visible;
            flag.patterns = std::move(draft.patterns);
            // Taken before the push, so the first flag gets 1. A dropped section uses up no id:
            // when the first of two sections is invalid, the second gets id 1. Flags already in
            // the array count too, so a fresh load has to start from an empty one.
            flag.id = (u8)(flags->size() + 1);
            flags->push_back(std::move(flag));
        }
        // The strings and patterns may have been moved out, and always_visible_set must not carry
        // over, or the next section's own line would be refused as a duplicate.
        draft = Flag_Draft{};
        in_patterns = false;
    }

    // False with the error text when the load must stop.
    bool line(std::string_view raw, s64 number, std::string *error) {
        Kiv_Property p = read_property(raw);
        // Blank and comment lines end here, also inside a pattern list, so they do not become
        // patterns.
        if (p.key.empty()) return true;
        // Tested before in_patterns, as a header is what ends a pattern list. It follows that a
        // pattern line cannot begin with "[".
        if (p.key.front() == '[') {
            // The key has lost its comment and is compared in lower case, so "[Content]  # code"
            // is accepted too. Any other section name stops the load.
            if (kiv_ascii_lower_talloc(p.key) != "[content]") {
                *error = sprint("found expected % but found %", "[content]", p.key);
                return false;
            }
            // Lines before the first header belong to the first flag.
            if (seen_header) finish();
            seen_header = true;
            header_line = number;
            in_patterns = false;
            return true;
        }
        if (in_patterns) {
            Kiv_Path_Match_Entry entry;
            // The matcher gets the raw line and not the key, so a pattern with "=" in it arrives
            // unsplit.
            if (!string_match_entry_from_line_alloc(raw, &entry)) {
                *error = "invalid pattern match string";
                return false;
            }
            draft.patterns.push_back(std::move(entry));
            return true;
        }
        std::string_view key = kiv_ascii_lower_talloc(p.key);
        if (key == "name") {
            // Emptiness stands for "not set yet", so a "name =" line without a value does not
            // block a later one. The icon follows the same rule.
            if (!draft.name.empty()) {
                *error = sprint("found name with value '%' but there was already a flag name set with value '%'",
                                p.value, draft.name);
                return false;
            }
            // Copied, as the value is a view into the config text while the flag outlives that
            // text.
            draft.name = std::string(p.value);
        } else if (key == "icon") {
            if (!draft.icon.empty()) {
                *error = sprint("found icon with value '%' but there was already a flag icon set with value '%'",
                                p.value, draft.icon);
                return false;
            }
            draft.icon = std::string(p.value);
        } else if (key == "always_visible") {
            if (draft.always_visible_set) {
                *error = sprint("found always_visible but it had already been set to %",
                                draft.always_visible ? "true" : "false");
                return false;
            }
            // Lower-cased, so "TRUE" works. The value runs to the end of the line, so "true #
            // note" matches none of the four words and stops the load.
            std::string_view value = kiv_ascii_lower_talloc(p.value);
            if (value.empty()) {
                *error = "found always_visible but it has no value set";
                return false;
            }
            if (value == "true" || value == "1")
                draft.always_visible = true;
            else if (value == "false" || value == "0")
                draft.always_visible = false;
            else {
                *error = sprint("found always_visible with value '%' (valid values are true, 1, false and 0)", p.value);
                return false;
            }
            draft.always_visible_set = true;
        } else if (key == "patterns") {
            // From here until the next header the other keys are no longer looked at, so name,
            // icon and always_visible have to stand above "patterns".
            in_patterns = true;
        }
        // An unknown key outside a pattern list is passed over without a message.
        return true;
    }
};

}  // namespace

bool kiv_content_flags_parse(std::string_view text, Array<Kiv_Content_Flag> *flags) {
    Config_Reader reader;
    reader.flags = flags;
    s64 number = 0;
    // Runs at least once, and the last line is read whether or not it ends with a newline.
    for (;;) {
        size_t nl = text.find('\n');
        std::string_view raw = text.substr(0, nl);
        number += 1;
        if (nl != std::string_view::npos && raw.ends_with('\r')) raw.remove_suffix(1);
        std::string error;
        if (!reader.line(raw, number, &error)) {
            // The section being read is lost with the reader, as finish() is not called for it;
            // flags closed by an earlier header are already in the array.
            log_error("Error loading content flags on line %: %", number, error);
            return false;
        }
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    const Flag_Draft &d = reader.draft;
    // No header follows the last section, so it is closed here. The test keeps a text of nothing
    // but comments and blank lines from warning about an invalid flag.
    if (reader.seen_header || !d.name.empty() || !d.icon.empty() || !d.patterns.empty()) reader.finish();
    return true;
}

bool kiv_workspace_load_config(std::string_view workspace_path, Array<Kiv_Content_Flag> *flags,
                               Kiv_OS_File_Info *file_info) {
    std::string path = sprint("%0%", workspace_path, KIV_CONFIG_FILE_NAME);
    File_Info info;
    if (!get_file_info(path, &info)) {
        // file_info is reset together with the flags, so that a file appearing later is compared
        // with an empty record and gets read.
        clear_flags(flags);
        *file_info = {};
        return true;
    }
    Kiv_OS_File_Info now{info.size, info.modification_time};
    // Size and modification time stand for the content. After a text with an error, an unchanged
    // file also ends here, with true and the flags accepted before the error.
    if (now == *file_info) return true;

    // Needed before the parse, which appends: without it a reload would double the flags and
    // continue their ids. A failed read therefore leaves no flags.
    clear_flags(flags);
    std::string text;
    if (info.is_directory || read_entire_file(path, &text) != Read_Result::OK) {
        log_error("Failed to load %, even though the file exists", KIV_CONFIG_FILE_NAME);
        return false;
    }
    *file_info = now;
    // file_info was taken before the parse, so a text with an error is not parsed and logged again
    // on each call.
    return kiv_content_flags_parse(text, flags);
}

// ---- The default file -----------------------------------------------------------

// "%1" is the file's name, "%2" the section header.
static constexpr std::string_view DEFAULT_CONFIG_HEAD =
    "# %1 holds configuration that is shared between the clients.\n"
    "#\n"
    "# Content flags allow you to define rules, following the same method as \n"
    "# ignores and locks that then will be displayed on the changelist. The \n"
    "# goal is to help you understand at a glance what things were affected \n"
    "# by this changelist. Note that only files will be matched.\n"
    "#\n"
    "# A good example is a code flag, that allows you to easily tell if \n"
    "# a changelist changed the code, which may make you want to skip getting\n"
    "# it in order to prevent a recompile at an inconvenient time.\n"
    "#\n"
    "# Other good examples may be identifying gameplay abilities / weapon stats,\n"
    "# the player character or maps being changed. It's up to each team to define \n"
    "# what makes most sense for them.\n"
    "#\n"
    "# Format is as follows:\n"
    "# %2                    # definition of a content flag starting\n"
    "# icon = <icon name>           # name of the icon used. It uses the same built-in icons available for the Build "
    "Flags. If the icon name doesn't exist, it will be displayed as text\n"
    "# name = <name>                # optional, used for tooltip when hovering it. If it's not set, it will use icon\n"
    "# always_visible = <bool>      # optional, default false. If true, it will always show the icon, but it will "
    "appear faded when not set\n"
    "# patterns                     # defines that from this point on every line will be treated as a string match "
    "format until end of file or another %2 appears\n"
    "# <path pattern 1>\n"
    "# <path pattern 2>\n"
    "# ...\n"
    "#\n"
    "# Built-in icons: windows, linux, mac, android, raspi, ps, xbox, browser, pc, keyboard, mouse, handheld, "
    "controller, vr, \n"
    "# joystick, server, drive, floppy, cd, database, cloud, monitor, tv, tablet, phone, watch, terminal, code, "
    "pencil, brush, \n"
    "# hammer, shovel, sword, bow, gun, book, bomb, fire, skull, ghost, bug, helmet, wizard, scarecrow, trophy, "
    "powerup, car, \n"
    "# bike, boat, plane, mountains, light, sun, moon, building, archive, hd, cc, language, music, video, steam, itch, "
    "appstore, \n"
    "# dropbox, aws, google, unity, git, docker.\n"
    "#\n"
    "# As with all these file paths' pattern matching, make sure to tweak them\n"
    "# to your needs, as the less you have the faster it is.\n"
    "\n"
    "%2\n"
    "icon = code\n"
    "name = code\n"
    "always_visible = false\n"
    "patterns\n";

// Appended one per line straight after the head, whose last line is "patterns"; a line put between
// the two would be read as a pattern.
static constexpr std::string_view DEFAULT_CODE_PATTERNS[] = {
    "*.c",  "*.cpp", "*.h",   "*.cs", "*.odin", "*.zig", "*.java",  "*.js", "*.ts", "*.rs",  "*.php",
    "*.go", "*.py",  "*.asm", "*.cc", "*.cxx",  "*.hpp", "*.swift", "*.m",  "*.kt", "*.kts",
};

std::string kiv_default_config_text() {
    // The section header goes in three times: twice inside comments, which the reader skips, and
    // once as the real header of the "code" flag.
    std::string text = sprint(DEFAULT_CONFIG_HEAD, KIV_CONFIG_FILE_NAME, "[content]");
    for (std::string_view pattern : DEFAULT_CODE_PATTERNS) {
        text += pattern;
        text += '\n';
    }
    text += '\n';
    return text;
}

bool kiv_workspace_create_default_config(std::string_view workspace_path) {
    std::string path = sprint("%0%", workspace_path, KIV_CONFIG_FILE_NAME);
    // An existing file is left as it is, so a user's edits survive; the caller gets false for it.
    if (file_exists(path)) return false;
    return save_file_atomic(path, kiv_default_config_text());
}

// ---- Writing, matching and masks ------------------------------------------------

void kiv_content_flag_save(std::string *builder, const Kiv_Content_Flag &flag) {
    *builder += "[content]\n";
    // A name equal to the icon is left out. A flag with both set to "code" is written with its
    // icon only and reads back with an empty name.
    if (!flag.name.empty() && flag.name != flag.icon) print_to(*builder, "name = %\n", flag.name);
    print_to(*builder, "icon = %\n", flag.icon);
    print_to(*builder, "always_visible = %\n", flag.always_visible ? "true" : "false");
    *builder += "patterns\n";
    // The patterns have to come last, as the reader takes what follows "patterns" for patterns.
    // The blank line after them is skipped on reading.
    for (const Kiv_Path_Match_Entry &pattern : flag.patterns) {
        *builder += pattern.line;
        *builder += '\n';
    }
    *builder += '\n';
}

bool kiv_relative_path_norm_matches(std::string_view path, std::span<const Kiv_Path_Match_Entry> patterns) {
    bool matched = false;
    for (const Kiv_Path_Match_Entry &entry : patterns) {
        // An entry can only change the result when it is a normal one and nothing is selected, or
        // an exception and the path is selected. The others are skipped without running the
        // matcher.
        if (matched != entry.is_exception) continue;
        u8 m = kiv_relative_path_norm_is_match(entry, path);
        // Not selected at this point means a normal entry, so exceptions further down the list are
        // not asked. A whole match of an exception only flips the result like any other match.
        if (m == KIV_PATH_MATCH_WHOLE && !matched) return true;
        // With a normal entry, an exception and another normal entry that all match, none of the
        // normal ones as a whole path, the result goes true, false, true.
        if (m >= KIV_PATH_MATCH) matched = !matched;
    }
    return matched;
}

u16 kiv_content_flag_mask(std::span<const Kiv_Content_Flag> flags, const Kiv_Asset_Path_Db &paths,
                          const Kiv_Changelist_Revision &revision) {
    u16 mask = 0;
    // Flags not yet selected; a selected one is replaced by the last.
    u8 candidates[KIV_MAX_CONTENT_FLAGS];
    s64 num_candidates = 0;
    // Holds indexes into flags, not ids. The id test keeps the shift below within 0 to 15, and the
    // count test keeps a longer flag list from running past the array.
    for (size_t i = 0; i < flags.size() && num_candidates < KIV_MAX_CONTENT_FLAGS; i++)
        if (flags[i].id >= 1 && flags[i].id <= KIV_MAX_CONTENT_FLAGS) candidates[num_candidates++] = (u8)i;

    for (const Kiv_Asset_Change &change : revision.changes) {
        // Once each usable flag is set, further files cannot change the mask.
        if (num_candidates == 0) break;
        u32 id = change.asset_id;
        // Ids start at 1 and the path of id n is at n - 1. An id that is 0 or beyond either bound
        // has no path to match and is passed over.
        if (id == 0 || id > paths.last_asset_id || id > paths.cached_ids_to_relative_paths.size()) continue;
        std::string_view path = paths.cached_ids_to_relative_paths[id - 1];
        // Only files carry flags: a folder's path ends with "/".
        if (path.empty() || path.back() == '/') continue;
        for (s64 c = 0; c < num_candidates;) {
            const Kiv_Content_Flag &flag = flags[candidates[c]];
            if (kiv_relative_path_norm_matches(path, flag.patterns)) {
                // Id 3 sets bit 2, the value 4.
                mask = (u16)(mask | (1u << (flag.id - 1)));
                // The last candidate takes the freed slot, so c stays where it is to test that one
                // next: with 0, 1, 2 and a match at slot 0 the list becomes 2, 1.
                candidates[c] = candidates[--num_candidates];
            } else {
                c++;
            }
        }
    }
    return mask;
}

void kiv_cl_rebuild_content_flags(std::span<const Kiv_Content_Flag> flags, const Kiv_Project &project,
                                  Kiv_Changelist *cl) {
    if (cl->state != Kiv_Changelist_State::COMMITTED) return;
    cl->content_flag_mask = kiv_content_flag_mask(flags, project.asset_path_db, cl->committed_revision);
}

void kiv_project_rebuild_content_flags(std::span<const Kiv_Content_Flag> flags, Kiv_Project *project) {
    for (auto &[id, cl] : project->cl_db.cls_loaded) kiv_cl_rebuild_content_flags(flags, *project, &cl);
    // With all loaded masks fresh, the queued ids need no work; first 0 and last -1 is the queue's
    // empty state.
    Kiv_Cl_Id_Queue &queue = project->cl_db.cl_ids_need_rebuild_content_flags;
    queue.first = 0;
    queue.last = -1;
}
