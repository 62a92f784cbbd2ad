// workspace.cfg (the saved members and the owner's login), workspaces.db (the
// GUI's list of workspace folders) and the small path helpers of a workspace.
#include "Base/Format.h"
#include "Base/Log.h"
#include "Dv_Serialization/Dv_File.h"
#include "Platform/Platform_File.h"
#include "util/Kiv_Log.h"
#include "util/Kiv_Secret.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Merge_Db.h"
#include "workspace/Kiv_Workspace.h"
#include "workspace/Kiv_Ws_Bases.h"
#include "workspace/Kiv_Ws_Db_Read.h"

// The oldest data version this program still reads.
static constexpr u32 OLDEST_WORKSPACE_DATA_VERSION = 8;

std::string kiv_workspace_config_path(std::string_view workspace_path) {
    return std::string(workspace_path) + std::string(KIV_WORKSPACE_FOLDER) + std::string(KIV_WORKSPACE_CONFIG_FILE);
}

// Derives the paths from path, project_id and branch_id, and has to run after each change of
// these. Path "/w/" with project 3 and branch 5 gives "/w/.kiv/3/", "/w/.kiv/3/5/" and
// "/w/.kiv/3/5/temp/". Without a project all three stay empty; without a branch only project_path
// is set.
static void rebuild_paths(Kiv_Workspace *ws) {
    ws->project_path.clear();
    ws->branch_path.clear();
    ws->temp_path.clear();
    if (ws->project_id == 0) return;
    ws->project_path = std::string(tprint("%0%0%/", ws->path, KIV_WORKSPACE_FOLDER, ws->project_id));
    if (ws->branch_id == 0) return;
    ws->branch_path = std::string(tprint("%0%/", ws->project_path, ws->branch_id));
    ws->temp_path = ws->branch_path + std::string(KIV_WORKSPACE_TEMP_FOLDER);
}

// Before data version 9 the firewall was mirrored into every workspace.
static void delete_legacy_firewall_copy(const Kiv_Workspace *ws) {
    std::string path = ws->path + std::string(KIV_WORKSPACE_FOLDER) + "firewall.db";
    if (!file_exists(path)) return;
    if (delete_file(path))
        log_info("Deleted %, from data version 9 the firewall is no longer synced automatically to clients", path);
    else
        log_warn(
            "Failed to delete %, from data version 9 the firewall is no longer synced automatically to clients (it's "
            "no harm if it stays, hence why only a warning)",
            path);
}

// Expects ws->path to be set, ending in "/". Reads the config, settles the token and the program
// version, then derives the paths and loads the databases from them. Whatever makes the file
// outdated on the way only sets must_save, so that one save at the end covers it all, and a
// refused open leaves workspace.cfg as it was.
bool kiv_workspace_load(Kiv_Workspace *ws, Kiv_Workspace_Login *login, const Kiv_Workspace_Opener &opener) {
    std::string config_path = kiv_workspace_config_path(ws->path);
    bool must_save = false;
    Kiv_Dv_File file = kiv_read_dv(config_path);
    bool sealed_on_disk = true;
    if (!file.read) {
        if (!file.missing) {
            kiv_log_to_all(Kiv_Log_Level::ERROR, "Workspace % failed to load, % exists but couldn't be opened",
                           ws->path, config_path);
            return false;
        }
        // A new workspace starts at the running version, so the version comparison below finds
        // nothing to do. The login stays as the caller filled it and goes into the first save.
        ws->version = opener.running_version;
        ws->project_id = 0;
        ws->branch_id = 0;
        must_save = true;
    } else {
        // Both version checks come before the properties are read, as their layout depends on the
        // version. What passes is 8 up to CURRENT_DATA_VERSION.
        if (file.data_version > CURRENT_DATA_VERSION) {
            kiv_log_to_all(
                Kiv_Log_Level::ERROR,
                "Aborting loading of workspace % since it has data version % which is newer than current Kiv trying "
                "to open it (data version %), which could cause corruption. If you want to go back to an older "
                "version of Kiv, you need to delete the workspace (i.e. delete .kiv/ folder) and recreate it.",
                ws->path, file.data_version, CURRENT_DATA_VERSION);
            return false;
        }
        if (file.data_version < OLDEST_WORKSPACE_DATA_VERSION) {
            kiv_log_to_all(
                Kiv_Log_Level::ERROR,
                "Aborting loading workspace % with data version % with Kiv version %. To upgrade from this data "
                "version you need to first open the project with an earlier version to upgrade:",
                ws->path, file.data_version, app_version_tprint(opener.running_version));
            kiv_log_upgrade_releases(Kiv_Log_Level::DEBUG);
            kiv_log_to_all(
                Kiv_Log_Level::ERROR,
                "Sorry for the inconvenience but we don't want to keep legacy data formats poluting the core for "
                "too long.");
            return false;
        }
        // Starts out with the caller's token: a file of data version 8 has none and leaves this
        // one alone, so it comes back to the login below.
        Kiv_Workspace_Stored_Token token{login->token, ""};
        bool ok = kiv_workspace_config_read(file.bytes, file.offset, file.data_version, &login->host, &login->port,
                                            &login->email, &token, ws);
        // The save rewrites the file in the current data version, so this step is not taken again
        // at the next open.
        if (file.data_version == 8) {
            delete_legacy_firewall_copy(ws);
            must_save = true;
        }
        if (ok && !token.sealed.empty()) {
            // A token that cannot be unsealed fails the whole open, so no save follows that could
            // replace the sealed string in the file.
            ok = kiv_secret_open(token.sealed, &login->token);
            if (!ok) log_error("The bot token of workspace % could not be unsealed with this user's key", ws->path);
        } else if (ok) {
            login->token = token.plain;
            // A plain token of an older file gets the sealed form now.
            sealed_on_disk = token.plain == 0;
            if (!sealed_on_disk) must_save = true;
        }
        if (!ok) {
            kiv_log_to_all(Kiv_Log_Level::ERROR, "Workspace % failed to deserialize, discarding it", ws->path);
            return false;
        }
        File_Info info;
        // 077 masks the bits of the group and of all others: 0644 leaves 044 and warns, 0600
        // leaves 0. It does not stop the open.
        if (get_file_info(config_path, &info) && (info.permissions & 077) != 0)
            log_warn("% can be read by other users; it should be readable by its owner only", config_path);
    }

    // Has to wait until the login is read, since the email comes from the file. For a new
    // workspace it is the caller's email, and the refusal comes before any config is written.
    if (opener.gui_mode && login->email == "bot") {
        kiv_log_to_all(Kiv_Log_Level::ERROR, "Workspace % is setup for bot user, it cannot be opened via GUI. Aborting",
                       ws->path);
        return false;
    }

    App_Version running = opener.running_version;
    // Neither direction stops the open: the record takes the running version and is saved. Only
    // the data version above can refuse a file.
    if (ws->version < running) {
        log_info(
            "Workspace % was using Kiv version % being opened by Kiv version %. Upgrading the workspace version to %3",
            ws->path, app_version_tprint(ws->version), app_version_tprint(running));
        ws->version = running;
        must_save = true;
    } else if (ws->version > running) {
        log_warn(
            "Workspace % was using Kiv version % but is being opened with an earlier version (%). Keep in mind "
            "that this may be problematic and should be avoided. Downgrading the workspace version to %3",
            ws->path, app_version_tprint(ws->version), app_version_tprint(running));
        ws->version = running;
        must_save = true;
    }

    // The paths are not stored in workspace.cfg, so they must be derived before the databases are
    // looked for. Without a folder for them, the conflict and merge databases are not loaded.
    rebuild_paths(ws);
    // A file that does not read stays as it is, flagged in its database.
    if (std::string_view folder = kiv_ws_db_folder(ws); !folder.empty()) {
        kiv_conflict_db_load(&ws->conflict_db, folder);
        kiv_merge_db_load(&ws->merge_db, folder);
    }
    kiv_ws_bases_load(ws);
    // Best effort for a known workspace (logged; the open goes on). A new one
    // that cannot save its config does not exist: nothing more can follow.
    if (must_save && !kiv_workspace_save(ws, *login) && file.missing) return false;
    return true;
}

bool kiv_workspace_save(const Kiv_Workspace *ws, const Kiv_Workspace_Login &login) {
    std::string folder = ws->path + std::string(KIV_WORKSPACE_FOLDER);
    if (!make_directory_recursive(folder)) {
        log_error("Failed to create directory %", folder);
        return false;
    }
    std::string config_path = kiv_workspace_config_path(ws->path);
    Kiv_Workspace_Stored_Token token;
    // Token 0 is not sealed: token.plain stays 0 and the file gets that number. When sealing
    // fails, the return comes before the write, so a workspace.cfg already there keeps its
    // content.
    if (login.token != 0 && !kiv_secret_seal(login.token, &token.sealed)) {
        // Never written in the clear.
        log_error("Failed to save %", config_path);
        return false;
    }
    std::string text = kiv_workspace_config_text(login.host, login.port, login.email, token, *ws);
    // Saved again at each new default changelist, mostly with what it holds.
    if (!save_file_atomic_unless_same(config_path, text, 0600)) {
        log_error("Failed to save %", config_path);
        return false;
    }
    return true;
}

// A branch counts only within a project, so (0, 5) is stored as (0, 0). The changelist ids belong
// to the place being left and are cleared with it. The conflict, merge and base records in memory
// are not touched here.
void kiv_workspace_set_place(Kiv_Workspace *ws, u32 project_id, u32 branch_id) {
    ws->project_id = project_id;
    ws->branch_id = project_id == 0 ? 0 : branch_id;
    ws->current_cl_id = 0;
    ws->committed_cl_ids.clear();
    rebuild_paths(ws);
}

// Tests only that the config file is there, not that it reads. The folder must end in "/": "/w"
// would look for "/w.kiv/workspace.cfg".
bool kiv_is_workspace(std::string_view folder) { return file_exists(kiv_workspace_config_path(folder)); }

std::string kiv_workspace_above(std::string_view folder) {
    std::string at(folder);
    // Goes up one folder per round and tests it, so the given folder itself is not tested:
    // "/a/b/c/" tries "/a/b/", "/a/" and at last "/", whose single character ends the loop.
    while (at.size() > 1) {
        at.pop_back();  // the trailing "/"
        at.resize(at.rfind('/') + 1);
        if (kiv_is_workspace(at)) return at;
    }
    return {};
}

std::string_view kiv_workspace_folder_refusal_talloc(std::string_view folder) {
    if (folder.empty() || folder.front() != '/')
        return tprint("The workspace folder must be an absolute path, not '%'", folder);
    if (folder == "/") return tprint("The root folder / cannot be a workspace");
    // Normalizing turns every '\' into '/', so a folder "/a\b/" would become "/a/b/", which is
    // another folder on this system.
    if (folder.find('\\') != std::string_view::npos)
        return tprint("The workspace folder % holds a '\\', which a workspace path cannot hold", folder);
    return {};
}

// ---- Workspaces.db --------------------------------------------------------------

void kiv_workspaces_load(Array<std::string> *list, std::string_view app_data_path) {
    std::string path = std::string(app_data_path) + std::string(KIV_WORKSPACES_DB_FILE);
    Kiv_Dv_File file = kiv_read_dv(path);
    bool must_save = file.data_version != CURRENT_DATA_VERSION;
    std::string_view rest = std::string_view(file.bytes).substr((size_t)file.offset);
    while (!rest.empty()) {
        // The last line may lack its '\n': end is then npos, the line is all that is left, and
        // rest becomes empty, which ends the loop.
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;
        std::string_view normalized = kiv_get_normalized_directory_path_talloc(line);
        if (normalized != line) must_save = true;
        bool duplicate = false;
        // Compares the normalized form, so "/a/b" after "/a/b/" is a duplicate and the first one
        // keeps its place. Entries the caller already had in the list count too.
        for (const std::string &e : *list) duplicate |= e == normalized;
        if (duplicate) {
            must_save = true;
            continue;
        }
        if (kiv_is_workspace(normalized)) list->push_back(std::string(normalized));
    }
    if (must_save) (void)kiv_workspaces_save(*list, app_data_path);  // best effort: the list is in memory
}

// Puts each folder on a line of its own behind the header, in list order, as the loader takes them
// apart. An empty list gives the header alone.
bool kiv_workspaces_save(const Array<std::string> &list, std::string_view app_data_path) {
    std::string text;
    write_dv(&text, CURRENT_DATA_VERSION, Dv_Format::TEXT);
    for (const std::string &e : list) {
        text += e;
        text += '\n';
    }
    return save_file_atomic(std::string(app_data_path) + std::string(KIV_WORKSPACES_DB_FILE), text);
}

// ---- Paths ----------------------------------------------------------------------

std::string_view kiv_get_normalized_directory_path_talloc(std::string_view path) {
    // Without this, back() below would be called on an empty string, which is undefined.
    if (path.empty()) return {};
    std::string s(path);
    for (char &c : s)
        if (c == '\\') c = '/';
    if (s.back() != '/') s += '/';
    // s ends with this function, so the result must be a copy that outlives it, not a view of s.
    return tprint("%", s);
}

// Joins the two as they are: the workspace path brings the "/", so the relative path must not
// start with one.
std::string_view kiv_workspace_get_path_talloc(const Kiv_Workspace *ws, std::string_view relative_path) {
    return tprint("%0%", ws->path, relative_path);
}

std::string_view kiv_workspace_get_relative_path_from_path_talloc(const Kiv_Workspace *ws, std::string_view path) {
    // An absolute path is taken in the canonical form the workspace folder has.
    std::string absolute(path);
    if (path.starts_with('/')) {
        std::string canonical = get_canonical_path(path);
        if (!canonical.empty()) {
            // Puts back a trailing "/" the canonical form lacks. Without it the workspace folder
            // "/w/" itself would become "/w" and no longer match its own prefix; with it the
            // result is empty.
            if (path.ends_with('/') && !canonical.ends_with('/')) canonical += '/';
            absolute = std::move(canonical);
        }
    }
    // As ws->path ends in "/", a sibling does not match: "/work2/a" does not start with "/work/".
    // A path outside comes back as it was given, not in its canonical form.
    if (std::string_view(absolute).starts_with(ws->path))
        return tprint("%", std::string_view(absolute).substr(ws->path.size()));
    return tprint("%", path);
}
