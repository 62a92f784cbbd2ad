// Sections: default texts - ignoring - lock rules - loading - default files.
#include "workspace/Kiv_Ws_Patterns.h"

#include "Platform/Platform_File.h"
#include "repo/Kiv_Chunk.h"
#include "repo/Kiv_Content_Config.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Ws_File_Tree.h"

// ---- Default texts --------------------------------------------------------------

// Texts of the default files.
static constexpr std::string_view IGNORE_HEADER =
    "# Kiv ignore file format tries to keep things simple. Here's what you need to know about it:\n"
    "# - you add 1 entry per line\n"
    "# - entries are case insensitive, so build, BUILD, and Build are all the same\n"
    "# - # starts a comment, anything after this is ignored. If you need to use # in your patterns use \\#\n"
    "# - * represents any amount of characters\n"
    "# - ! at the start of the line represents an exclusion\n"
    "#\n"
    "# That's it! Here's some examples of it in use:\n"
    "# build/               # ignore build/ folder in the root of the project and it's content\n"
    "# saved/*              # ignore only the content inside saved/, the folder itself will not be ignored\n"
    "# *.sln                # ignore any path that ends in .sln\n"
    "# */win*/cache/*       # ignore anything inside a path that has /win and /cache/, e.g. "
    "ThirdParty/Deprecated/WIN32/cache/\n"
    "# images/*.png         # ignore any .png inside images/\n"
    "# !images/logo.png     # exclude images/logo.png, so this will not be ignored\n"
    "# images/logo.png      # ignores images/logo.png (i.e. overrides the exclusion)\n"
    "\n";
static constexpr std::string_view IGNORE_DEFAULTS =
    "# These are a set of default files to ignore for convenience, but feel free to remove any you don't need since it "
    "will make your reconcile faster.\n"
    "\n"
    "# Common:\n"
    "*.git/\n"
    "*.vs/\n"
    "*.vsconfig\n"
    "*.idea/\n"
    "*.suo\n"
    "*.obj\n"
    "*.tmp\n"
    "*.userprefs\n"
    "*.user\n"
    "*.DS_Store\n"
    "\n"
    "\n"
    "# Unreal Engine:\n"
    "Backup/\n"
    "\n"
    "Engine/Binaries/DotNET/UnrealBuildTool/\n"
    "Engine/Binaries/DotNET/AutomationTool/\n"
    "\n"
    "Engine/Binaries/*/*.exp\n"
    "!Engine/Binaries/ThirdParty/*.exp\n"
    "\n"
    "Engine/Binaries/Win64/*\n"
    "!Engine/Binaries/Win64/UnrealBuildAccelerator/\n"
    "!Engine/Binaries/Win64/CmdLink*\n"
    "!Engine/Binaries/Win64/crashpad_handler.exe\n"
    "!Engine/Binaries/Win64/embree.dll\n"
    "!Engine/Binaries/Win64/EpicWebHelper.exe\n"
    "!Engine/Binaries/Win64/iostore_analysis.exe\n"
    "!Engine/Binaries/Win64/LiveCodingConsole.exe\n"
    "!Engine/Binaries/Win64/MinidumpDiagnostics.exe\n"
    "!Engine/Binaries/Win64/msdia140.dll\n"
    "!Engine/Binaries/Win64/ProcessSymbols.bat\n"
    "!Engine/Binaries/Win64/radpatcher.exe\n"
    "!Engine/Binaries/Win64/UnrealTraceServer.exe\n"
    "!Engine/Binaries/Win64/UnrealVersionSelector*\n"
    "!Engine/Binaries/Win64/zen.exe\n"
    "!Engine/Binaries/Win64/zenserver.exe\n"
    "\n"
    "Engine/Binaries/ThirdParty/USD/\n"
    "Engine/DerivedDataCache/\n"
    "Engine/Platforms/*/Binaries/\n"
    "Engine/Programs/UnrealBuildTool/\n"
    "\n"
    "Engine/Plugins/*/Binaries/*\n"
    "!Engine/Plugins/*/Binaries/ThirdParty/\n"
    "!Engine/Plugins/Enterprise/DatasmithCADImporter/*/TechSoft/\n"
    "!Engine/Plugins/Media/MediaIOFramework/Binaries/\n"
    "\n"
    "Engine/Plugins/Media/MediaIOFramework/Binaries/*/UnrealEditor*\n"
    "Engine/Source/Programs/Shared/EpicGames.*/bin/\n"
    "\n"
    "Engine/*RiderLink*\n"
    "\n"
    "UE5.sln\n"
    "*Saved/\n"
    "*Intermediate/\n"
    "*/obj/\n"
    "*.pyc\n"
    "*__pycache__/\n"
    "*enc_temp_folder/\n"
    "\n"
    "\n"
    "# Unity:\n"
    "Library/\n"
    "Temp/\n"
    "Obj/\n"
    "Logs/\n"
    "UserSettings/\n"
    "*.unityproj\n"
    "\n";
// Read by the same parser as the ignore file, so "#", "*" and "!" work alike in both and a later
// line can override an earlier one.
static constexpr std::string_view LOCKS_DEFAULT =
    "# This file defines what files will request locks automatically when changed.\n"
    "# You'll want to flag files that are to be considered binary, which means\n"
    "# that there's not an easy way to merge conflicts.\n"
    "# However, you may want to flag other kinds of files that may be\n"
    "# problematic to merge manually (e.g. files that the content can be shuffled when\n"
    "# saving).\n"
    "#\n"
    "# It follows the same format as the .kiv_ignore file, which means:\n"
    "# - you add 1 entry per line\n"
    "# - entries are case insensitive, so build, BUILD, and Build are all the same\n"
    "# - # starts a comment, anything after this is ignored\n"
    "# - * represents any amount of characters\n"
    "# - ! at the start of the line represents an exclusion\n"
    "#\n"
    "# Here's a set of basic ones, feel free to remove any that don't apply to your project.\n"
    "\n"
    "# Images\n"
    "*.psd\n"
    "*.png\n"
    "*.gif\n"
    "*.jpg\n"
    "*.jpeg\n"
    "*.bmp\n"
    "*.tga\n"
    "*.tiff\n"
    "*.raw\n"
    "*.svg\n"
    "\n"
    "# Misc\n"
    "*.docx\n"
    "*.xlsx\n"
    "*.rtf\n"
    "*.pdf\n"
    "*.zip\n"
    "*.ttf\n"
    "\n"
    "# 3D\n"
    "*.fbx\n"
    "*.obj\n"
    "*.mtl\n"
    "*.max\n"
    "*.3ds\n"
    "*.blend\n"
    "*.usd\n"
    "*.dae\n"
    "\n"
    "# Unreal\n"
    "*.uasset\n"
    "\n"
    "# Unity \n"
    "*.prefab\n"
    "*.unity\n";

// The default ignore file is this header followed directly by the entries text. A caller that
// joins them in another way gets a file that kiv_ws_is_builtin_default_file does not recognise.
std::string_view kiv_default_ignore_header_text() { return IGNORE_HEADER; }
std::string_view kiv_default_ignore_entries_text() { return IGNORE_DEFAULTS; }
std::string_view kiv_default_locks_text() { return LOCKS_DEFAULT; }

// ---- Ignoring -------------------------------------------------------------------

Kiv_Ignore kiv_workspace_get_ignore_relative_path_norm(const Kiv_Workspace *workspace, std::string_view path) {
    // The path must already be lower-cased; kiv_workspace_get_ignore_relative_path does that for
    // callers holding a path as it is on disk.
    return kiv_ignore_relative_path_norm(workspace->ws_file_db.ignore_entries, path);
}

bool kiv_ws_is_own_folder_name(std::string_view name) {
    // Takes a bare name and wants it equal in full, while lies_in_own_folder looks for the same
    // two names as a prefix at places within a path.
    return name == KIV_WORKSPACE_FOLDER || name == KIV_BUILT_IN_SERVER_FOLDER;
}

// At any depth: a workspace made inside this one keeps its own there.
static bool lies_in_own_folder(std::string_view path) {
    // at is where a path part begins. For "sub/.kiv_ignore" the whole path is tested first, then
    // the slash at 3 moves at to 4 and ".kiv_ignore" is tested. Each round starts behind the slash
    // just found, so the loop ends.
    for (size_t at = 0;;) {
        std::string_view rest = path.substr(at);
        if (rest.starts_with(KIV_WORKSPACE_FOLDER) || rest.starts_with(KIV_BUILT_IN_SERVER_FOLDER)) return true;
        // This shortcut skips parts that cannot match. It relies on both folder names starting
        // with ".kiv"; one that did not would be found at the start of a path but not deeper down.
        size_t slash = path.find("/.kiv", at);  // where either may begin
        if (slash == std::string_view::npos) return false;
        at = slash + 1;
    }
}

Kiv_Ignore kiv_ignore_relative_path_norm(const Array<Kiv_Path_Match_Entry> &entries, std::string_view path) {
    // The empty path is the workspace root itself, which no rule can leave out.
    if (path.empty()) return Kiv_Ignore::NOT_IGNORED;
    // Decided before the entries are looked at, so no "!" line can bring these folders back into a
    // scan.
    if (lies_in_own_folder(path)) return Kiv_Ignore::IGNORED;
    bool ignored = false, partial = false;
    for (const Kiv_Path_Match_Entry &entry : entries) {
        // An entry is matched only if it could flip the state: plain entries while the path is not
        // ignored, exceptions while it is.
        if (entry.is_exception != ignored) continue;
        u8 m = kiv_relative_path_norm_is_match(entry, path);
        if (!entry.is_exception) {
            // A whole match ends the search at once, so exceptions further down are not consulted
            // for this path.
            if (m == KIV_PATH_MATCH_WHOLE) return Kiv_Ignore::IGNORED;
            if (m == KIV_PATH_MATCH) {
                ignored = true;
                partial = false;
            }
        } else if (m >= KIV_PATH_MATCH) {
            // Relies on the numeric order of the match codes: KIV_PATH_MATCH and those above it
            // lift the ignore, and KIV_PATH_MATCH_FOLDER_ON_THE_WAY must lie below it or the next
            // branch is never reached.
            ignored = false;
            partial = false;
        } else if (m == KIV_PATH_MATCH_FOLDER_ON_THE_WAY) {
            // The exception does not cover this folder but may cover something under it. The mark
            // is dropped when the state flips, so it speaks only of exceptions listed after the
            // entry that now ignores the path.
            partial = true;
        }
    }
    if (!ignored) return Kiv_Ignore::NOT_IGNORED;
    // Callers must tell the two results apart: ignored_part_of takes a folder as ignored whole
    // only on IGNORED, and otherwise goes on to the deeper parts of the path.
    return partial ? Kiv_Ignore::IGNORED_BUT_CHILD_MAY_NOT_BE : Kiv_Ignore::IGNORED;
}

Kiv_Ignore kiv_workspace_get_ignore_relative_path(const Kiv_Workspace *workspace, std::string_view relative_path) {
    return kiv_workspace_get_ignore_relative_path_norm(workspace, kiv_ws_path_norm_alloc(relative_path));
}

Kiv_Ignore kiv_workspace_get_ignore_full_path(const Kiv_Workspace *workspace, std::string_view full_path) {
    // Only the length is checked, so the caller must make sure the path really lies in this
    // workspace. The workspace path ends in its separator, so the cut leaves no leading slash, and
    // the workspace path itself becomes the empty path, which is not ignored.
    assert_and_break(full_path.size() >= workspace->path.size());
    return kiv_workspace_get_ignore_relative_path(workspace, full_path.substr(workspace->path.size()));
}

// ---- Lock rules -----------------------------------------------------------------

static bool entry_holds_for_lock(const Kiv_Path_Match_Entry &entry, std::string_view path) {
    // Every part must hold, but each is tested on the whole path by itself, regardless of the
    // order of the parts. An entry without parts holds for any path. The comparison is byte for
    // byte, so the path has to come in the letter case of the entries.
    for (const Kiv_Path_Match &part : entry.matches) {
        bool holds = false;
        switch (part.type) {
            case Kiv_Path_Match_Type::EQUAL: holds = path == part.str; break;
            case Kiv_Path_Match_Type::START: holds = path.starts_with(part.str); break;
            case Kiv_Path_Match_Type::END: holds = path.ends_with(part.str); break;
            case Kiv_Path_Match_Type::CONTAIN: holds = path.find(part.str) != std::string_view::npos; break;
        }
        if (!holds) return false;
    }
    return true;
}

bool kiv_ws_file_db_requires_lock(const Kiv_Workspace *workspace, std::string_view path) {
    bool flag = false;
    for (const Kiv_Path_Match_Entry &entry : workspace->ws_file_db.lock_entries) {
        if (entry.is_exception != flag) continue;
        if (entry_holds_for_lock(entry, path)) flag = !flag;
    }
    return flag;
}

// ---- Loading --------------------------------------------------------------------

Array<Kiv_Path_Match_Entry> kiv_path_match_entries_from_text(std::string_view text) {
    Array<Kiv_Path_Match_Entry> entries;
    entries.reserve(64);
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack its newline. Then end is npos, and npos + 1 would wrap to 0,
        // remove nothing and loop forever. For "a\nb" the first round removes 2 characters and the
        // second the remaining 1.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        Kiv_Path_Match_Entry entry;
        // Lines that yield no entry are dropped and the rest keep their order, on which both
        // matchers depend.
        if (string_match_entry_from_line_alloc(line, &entry)) entries.push_back(std::move(entry));
    }
    return entries;
}

bool kiv_workspace_load_ignore(Kiv_Workspace *workspace) {
    std::string text;
    Read_Result r = read_entire_file(sprint("%0%", workspace->path, KIV_IGNORE_FILE_NAME), &text);
    // Only FAILED keeps the rules held so far and asks the caller to retry. Any other result goes
    // on with the text as it is, and an empty text leaves the workspace without ignore entries.
    if (r == Read_Result::FAILED) {
        log_warn("Ignore file exists, but we weren't able to reload it. Will retry in a bit...");
        return false;
    }
    Array<Kiv_Path_Match_Entry> entries = kiv_path_match_entries_from_text(text);
    // The return value says that the rules are current, not whether they changed.
    if (entries != workspace->ws_file_db.ignore_entries) workspace->ws_file_db.ignore_entries = std::move(entries);
    return true;
}

// Leaves locks_file_info alone. If that still matched the file on disk, kiv_ws_file_db_load_locks
// would return early and the rules would stay empty, so whoever clears must see to it as well.
void clear_lock_entries(Kiv_Workspace_File_Db *db) { db->lock_entries.clear(); }

void kiv_ws_file_db_load_locks(Kiv_Workspace *workspace) {
    Kiv_Workspace_File_Db *db = &workspace->ws_file_db;
    std::string path = sprint("%0%", workspace->path, KIV_LOCKS_FILE_NAME);
    File_Info info;
    if (!get_file_info(path, &info)) {
        clear_lock_entries(db);
        // Forgetting the stamp makes a file that comes back with its former size and time be read
        // again.
        db->locks_file_info = {};
        return;
    }
    Kiv_OS_File_Info now{info.size, info.modification_time};
    // Same size and modification time count as the same file, which makes repeated calls cheap.
    if (now == db->locks_file_info) return;
    clear_lock_entries(db);
    std::string text;
    // On failure the new stamp is not stored, so the next call sees a difference and tries again;
    // until then there are no lock rules.
    if (read_entire_file(path, &text) != Read_Result::OK) {
        log_error("Failed to load %, the file exists but couldn't be opened", KIV_LOCKS_FILE_NAME);
        return;
    }
    // The stamp was taken before the read. If the file is written in between, its next stamp
    // differs and it is loaded once more.
    db->locks_file_info = now;
    db->lock_entries = kiv_path_match_entries_from_text(text);
}

void kiv_ws_file_db_add_ignore(Kiv_Ws_Client *client, std::string_view line) {
    if (line.empty()) return;
    Kiv_Workspace *workspace = client->workspace;
    std::string path = sprint("%0%", workspace->path, KIV_IGNORE_FILE_NAME);
    File file;
    if (!file_open(&file, path, File_Mode::READ_WRITE)) {
        log_debug("Couldn't add '%' ignore entry, failed to open '%' file", line, path);
        return;
    }
    s64 size = file_size(file);
    std::string text;
    if (size <= 0) {
        std::string header(IGNORE_HEADER);
        const std::string_view long_line =
            "# - # starts a comment, anything after this is ignored. If you need to use # in your patterns use \\#\n";
        // The replaced line must be in IGNORE_HEADER byte for byte: if find returned npos, replace
        // would throw. Change the two together.
        header.replace(header.find(long_line), long_line.size(),
                       "# - # starts a comment, anything after this is ignored\n");
        text = header;
    }
    // The newline goes in front because the file's last line may not end in one; the entry would
    // otherwise run into it.
    text += "\n";
    text += line;
    bool ok = file_seek(file, size > 0 ? size : 0) && file_write(file, text);
    file_close(&file);
    if (!ok) log_debug("Couldn't add '%' ignore entry, failed to open '%' file", line, path);
    Kiv_Path_Match_Entry entry;
    if (string_match_entry_from_line_alloc(line, &entry)) {
        // Appended at the end, the place the line has in the file, so that it overrides earlier
        // entries just as it will after a reload.
        workspace->ws_file_db.ignore_entries.push_back(std::move(entry));
        // The running reconcile holds folder decisions made under the old rules, so it is
        // cancelled before the new one is requested. That one is FULL since a rule can touch any
        // path. A line that gives no entry, such as a comment, needs neither.
        kiv_client_reconcile_cancel(client);
        kiv_client_request_reconcile(client, Kiv_Reconcile_Type::FULL, false, nullptr);
    }
}

// ---- Default files --------------------------------------------------------------

bool kiv_ws_is_builtin_default_file(std::string_view relative_path_norm, s64 size, u64 checksum) {
    // Builds the text just as kiv_workspace_create_default_ignore writes it. The name must be
    // lower-cased, and only the ignore and config files are known here: a default locks file gives
    // false.
    std::string text;
    if (relative_path_norm == KIV_IGNORE_FILE_NAME)
        text = std::string(IGNORE_HEADER) + std::string(IGNORE_DEFAULTS);
    else if (relative_path_norm == KIV_CONFIG_FILE_NAME)
        text = kiv_default_config_text();
    else
        return false;
    // The size is compared first, so the default text is hashed only when the sizes agree.
    return size == (s64)text.size() && checksum == kiv_content_checksum(text.data(), (s64)text.size());
}

bool kiv_workspace_create_default_ignore(std::string_view workspace_path) {
    // Does not look for an existing file; the overload taking a Kiv_Workspace checks for loaded
    // entries first.
    std::string path = sprint("%0%", workspace_path, KIV_IGNORE_FILE_NAME);
    if (save_file_atomic(path, std::string(IGNORE_HEADER) + std::string(IGNORE_DEFAULTS))) return true;
    log_error("Failed to create %, please make sure you have space and permissions to write this file.", path);
    return false;
}

bool kiv_workspace_create_default_locks(std::string_view workspace_path) {
    // Logs nothing itself, so the result is the caller's only sign of a failure.
    return save_file_atomic(sprint("%0%", workspace_path, KIV_LOCKS_FILE_NAME), LOCKS_DEFAULT);
}

void kiv_workspace_create_default_ignore(Kiv_Workspace *workspace) {
    // Looks at the loaded entries, not at the disk, so the ignore file must have been loaded
    // before this call. The new rules are not put in memory here; they arrive with the next
    // kiv_workspace_load_ignore.
    if (!workspace->ws_file_db.ignore_entries.empty()) {
        log_warn("Cannot create %. There's already an existing one with ignore entries.",
                 sprint("%0%", workspace->path, KIV_IGNORE_FILE_NAME));
        return;
    }
    (void)kiv_workspace_create_default_ignore(std::string_view(workspace->path));  // logs its failure
}

void kiv_workspace_create_default_locks(Kiv_Workspace *workspace) {
    // Here too the loaded entries decide, so kiv_ws_file_db_load_locks has to run before this, and
    // again afterwards for the new rules to apply.
    if (!workspace->ws_file_db.lock_entries.empty()) {
        log_warn("Cannot create %: There's already an existing one with lock entries.",
                 sprint("%0%", workspace->path, KIV_LOCKS_FILE_NAME));
        return;
    }
    (void)kiv_workspace_create_default_locks(std::string_view(workspace->path));  // a failure is not reported
}
