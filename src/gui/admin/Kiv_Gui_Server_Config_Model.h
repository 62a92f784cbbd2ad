#pragma once
// The decisions of the "Server Configuration" window and its hooks section,
// as plain functions its drawing reads.
#include "protocol/Kiv_Server_Config.h"
#include "users/Kiv_User.h"

struct Kiv_User;
struct Kiv_User_Db;
struct Kiv_Project;
struct Kiv_Branch;
struct Kiv_Changelist;

// The line above a read-only window; empty for an admin, and for a
// connected client that does not know its user.
std::string_view kiv_gui_server_config_notice_tprint(bool connected, const Kiv_User *user);
// The server sends its hooks only to an administrator: for anyone else
// connected, why the hooks table is not shown. Empty for an administrator and
// while not connected (the window then shows the last copy it had).
std::string_view kiv_gui_hooks_notice_tprint(bool connected, const Kiv_User *user);

std::string_view kiv_gui_check_integrity_name(Kiv_Check_Integrity_Condition condition);

// ---- Hooks ----------------------------------------------------------------------

// The reference texts of the $variables a hook of the type receives; empty
// above STABLE. Its display name is kiv_hook_type_name (protocol/Kiv_Hooks.h).
std::string_view kiv_hook_type_help_text(Kiv_Hook_Type type);
// The types the type combo offers, in its order: a SHELVE hook can only be changed to another.
inline constexpr Kiv_Hook_Type KIV_GUI_HOOK_TYPE_CHOICES[] = {Kiv_Hook_Type::COMMIT, Kiv_Hook_Type::BUILD_FLAG,
                                                              Kiv_Hook_Type::STABLE, Kiv_Hook_Type::ANY};
extern const std::string_view KIV_GUI_HOOK_CONDITIONS_HELP;
extern const std::string_view KIV_GUI_HOOK_COMMAND_HELP;
extern const std::string_view KIV_GUI_HOOK_WORKING_DIRECTORY_HELP;
extern const std::string_view KIV_GUI_HOOK_DRY_RUN_HELP;
constexpr std::string_view KIV_GUI_HOOKS_DOCS_URL = "https://kiv.example.com/documentation.html#server-hooks";

// A fresh template row: a COMMIT hook, enabled, with empty texts.
Kiv_Hook kiv_gui_new_hook();

// The tooltip of a hook's conditions input: the conditions and the help, or
// the parser's error with its caret line.
std::string kiv_gui_hook_conditions_tooltip(std::string_view conditions);

// What the dry run expands a hook's command with: the current branch, its
// head changelist and the connection's user.
struct Kiv_Gui_Hook_Dry_Run {
    Kiv_Project *project = nullptr;
    Kiv_Branch *branch = nullptr;
    Kiv_Changelist *changelist = nullptr;  // the head; none when the client holds no record of it
    const Kiv_User *user = nullptr;
    Kiv_User_Db *user_db = nullptr;
    u32 user_id = 0;
};
// The argument list the server would start the command with, by the
// server's own procedure (split first, then each argument's variables); the
// payload is named in "<server folder>/temp/" and not written.
Array<std::string> kiv_gui_hook_dry_run_args(const Kiv_Hook &hook, const Kiv_Gui_Hook_Dry_Run &run);
// "Dry-run command: [a, b]", at most 100 arguments then "...".
std::string kiv_gui_hook_dry_run_line(const Array<std::string> &args);

// The changelists "Force Trigger On" offers, newest first from the head
// along the branch's committed chain: the first 10 and then up to 100 for "Older".
struct Kiv_Gui_Force_Trigger_Cls {
    Array<u32> newest;
    Array<u32> older;
};
Kiv_Gui_Force_Trigger_Cls kiv_gui_force_trigger_cls(const Kiv_Project &project, u32 head_cl_id);
