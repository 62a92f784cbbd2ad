#pragma once
// The workspace record: its serialized members are the "workspace" property
// of workspace.cfg; the rest is rebuilt or reloaded when the workspace opens.
// Also the stored form of a workspace changelist (ws_changelists.db).
#include "App_Version/App_Version.h"
#include "Base/Context.h"
#include "Dv_Serialization/Dv_Serialization.h"
#include "Platform/Platform_Process.h"
#include "repo/Kiv_Changelist.h"
#include "repo/Kiv_Merge.h"
#include "util/Kiv_Event.h"
#include "workspace/Kiv_Conflict.h"
#include "workspace/Kiv_Workspace_Changelist.h"
#include "workspace/Kiv_Workspace_File.h"
#include "workspace/Kiv_Ws_File_Base.h"

struct Kiv_Client;
struct Kiv_Workspace_Ui;

// Which get the GUI's get button performs.
DV_ENUM(Kiv_Get_Type, u8, (GET_LATEST, 0), (GET_STABLE, 1))

// For each asset the committed changelist whose revision the workspace holds.
struct Kiv_Workspace_Assets {
    u32 built_with_current_cl_id = 0;  // 0: never built
    Array<u32> built_with_committed_cl_ids;
    Array<u32> asset_cl_ids;  // indexed by asset id - 1; 0: no revision held
    u64 version = 0;          // counts the builds, for what is made of the list
};

using Kiv_Workspace_Changelist_Event = Kiv_Event_Two<s32, u32>;
struct Kiv_Workspace;
using Kiv_Workspace_Save_Config_Proc = bool (*)(Kiv_Workspace *workspace);

// The file tree (ws_file_db) and the live workspace changelists
// (ws_changelists) join this record with the code that builds them.
// clang-format off
DV_RECORD(Kiv_Workspace,
    (App_Version, version, "dv"),  // the program that last opened the workspace
    (Kiv_Log_Level, log_level, "dv", = Kiv_Log_Level::INFO),
    (Kiv_Get_Type, get_type, "dv"),
    (u64, server_uid, "dv"),  // 0 until the first login adopts the server's
    (u32, project_id, "dv"),  // 0: none
    (u32, branch_id, "dv"),   // 0: none
    (s64, default_ws_cl_id, "dv"),
    (u32, current_cl_id, "dv"),                // the changelist the files were last got at
    (Array<u32>, committed_cl_ids, "dv,csv"),  // committed from here since current_cl_id was set
    (Kiv_Workspace_Assets, assets, ()),
    (bool, auto_sync, (), = true),
    (Process, server_process, ()),  // the built-in server
    (Kiv_Client *, owner, ()),      // workspace.cfg also stores its host, port, email and token
    (std::string, path, ()),        // absolute, '/'-separated, ending in '/'
    (std::string, project_path, ()),
    (std::string, branch_path, ()),  // the per-branch databases live here
    (std::string, temp_path, ()),
    (Kiv_Conflict_Db, conflict_db, ()),
    (Kiv_Merge_Db, merge_db, ()),
    (Kiv_Ws_Bases, bases, ()),  // file_bases.db of the project folder
    (Kiv_Workspace_Ui *, ui, ()),  // GUI only
    (Kiv_Workspace_Changelist_Event, on_ws_changelist_upgraded, ()),
    (Kiv_Workspace_Changelist_Event, on_ws_changelist_commit_success, ()),
    (Kiv_Workspace_Changelist_Event, on_ws_changelist_commit_fail, ()),
    (Kiv_Workspace_Changelist_Event, on_ws_changelist_shelve_success, ()),
    // ---- The file tree and the workspace changelists ----
    (Kiv_Workspace_File_Db, ws_file_db, ()),
    (Array<Kiv_Workspace_Changelist>, ws_changelists, ()),
    // Saves workspace.cfg when the default changelist changes; set by the
    // owner, nothing is saved while it is null.
    (Kiv_Workspace_Save_Config_Proc, save_config, ()),
    // The branch's ws_changelists.db is there but could not be read: it is
    // never written over, so what it holds is not lost.
    (bool, ws_changelists_unreadable, ()))
// clang-format on

// clang-format off
DV_RECORD(Kiv_Workspace_Changelist_Save,
    (s32, id, "dv"),
    (Kiv_Shelf_Id, shelf_id, "dv"),  // {0, 0}: never shelved
    (std::string, comment, "dv"),
    (Array<std::string>, file_paths, "dv"),
    (bool, is_open, "dv"))
// clang-format on

// workspace.cfg: the owner's connection ("host", "port", "email" and, from
// data version 9, "token") before the "workspace" property.
//
// The token of a bot workspace as the file holds it: sealed (a string), or a
// plain number as files of earlier versions wrote it; 0 for a user's.
struct Kiv_Workspace_Stored_Token {
    u64 plain = 0;
    std::string sealed;  // not empty: this form, written as a string
};
std::string kiv_workspace_config_text(std::string_view host, std::string_view port, std::string_view email,
                                      const Kiv_Workspace_Stored_Token &token, const Kiv_Workspace &workspace);
// Reads the properties after the header in that order; a file of data version
// 8 has no token and leaves *token alone. False when any property fails.
bool kiv_workspace_config_read(std::string_view text, s64 offset, u32 data_version, std::string *host,
                               std::string *port, std::string *email, Kiv_Workspace_Stored_Token *token,
                               Kiv_Workspace *workspace);

// ---- Opening and saving: workspace.cfg, workspaces.db and workspace paths ------

constexpr std::string_view KIV_WORKSPACE_FOLDER = ".kiv/";
// The built-in server's folder, when the workspace carries one.
constexpr std::string_view KIV_BUILT_IN_SERVER_FOLDER = ".kiv_server/";
constexpr std::string_view KIV_WORKSPACE_CONFIG_FILE = "workspace.cfg";
constexpr std::string_view KIV_WORKSPACES_DB_FILE = "workspaces.db";
// In the branch folder.
constexpr std::string_view KIV_CONFLICT_DB_FILE = "conflict.db";
constexpr std::string_view KIV_MERGE_DB_FILE = "merge.db";
// Also inside the branch folder: the copies handed to diff and merge tools, and
// the empty file that stands for a side that does not exist.
constexpr std::string_view KIV_WORKSPACE_TEMP_FOLDER = "temp/";
constexpr std::string_view KIV_WORKSPACE_TEMP_EMPTY_FILE = "empty";
// Inside .kiv/: a folder per revert, named after its local time, holding the
// files it took out of the workspace that the server has no content of.
constexpr std::string_view KIV_REVERTED_FILES_FOLDER = "reverted/";

// The owner's side of workspace.cfg: where and as whom it connects. The
// token is the plain bot credential (0 for a user's workspace).
struct Kiv_Workspace_Login {
    std::string host;
    std::string port;
    std::string email;
    u64 token = 0;
};

// What kiv_workspace_load needs of the program around it.
struct Kiv_Workspace_Opener {
    App_Version running_version;
    bool gui_mode = false;
};

// path + ".kiv/workspace.cfg"
std::string kiv_workspace_config_path(std::string_view workspace_path);
// Reads workspace.cfg into the record and the login, prepares the record's
// paths and loads the branch's conflict.db and merge.db. A missing file is a
// new workspace (saved at once). A file that is there but does not read, or
// is of a data version this program cannot take, fails the open (logged) and
// is left as it is.
bool kiv_workspace_load(Kiv_Workspace *workspace, Kiv_Workspace_Login *login, const Kiv_Workspace_Opener &opener);
// Writes workspace.cfg atomically, readable by its owner only; false, logged,
// when it could not.
[[nodiscard]] bool kiv_workspace_save(const Kiv_Workspace *workspace, const Kiv_Workspace_Login &login);
bool kiv_is_workspace(std::string_view folder);
// The nearest workspace folder that holds this one (absolute, ending in "/"), or empty.
std::string kiv_workspace_above(std::string_view folder);
// Puts the workspace on a project and branch (0: none) with no current
// changelist, and rebuilds its paths. Does not save.
void kiv_workspace_set_place(Kiv_Workspace *workspace, u32 project_id, u32 branch_id);

// Why a folder (absolute, ending in '/') cannot be a workspace; empty when it can.
std::string_view kiv_workspace_folder_refusal_talloc(std::string_view folder);

// The GUI's list of workspace folders (app-data "workspaces.db"). Entries of
// folders that are no longer workspaces are left out but stay in the file.
void kiv_workspaces_load(Array<std::string> *list, std::string_view app_data_path);
[[nodiscard]] bool kiv_workspaces_save(const Array<std::string> &list, std::string_view app_data_path);

// Every '\' becomes '/' and a '/' ends it; empty stays empty.
std::string_view kiv_get_normalized_directory_path_talloc(std::string_view path);
std::string_view kiv_workspace_get_path_talloc(const Kiv_Workspace *workspace, std::string_view relative_path);
// A path inside the workspace given on the command line, made relative; any
// other path comes back unchanged. The folder prefix compares exactly: on
// this system two folders may differ only in case.
std::string_view kiv_workspace_get_relative_path_from_path_talloc(const Kiv_Workspace *workspace,
                                                                  std::string_view path);
