#include "gui/admin/Kiv_Gui_Server_Config_Model.h"

#include "protocol/Kiv_Hook_Parser.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Project.h"
#include "server/Kiv_Server_Hooks.h"
#include "users/Kiv_User_Db.h"

std::string_view kiv_gui_server_config_notice_tprint(bool connected, const Kiv_User *user) {
    if (!connected) return "You need to be connected to the server to edit its configuration.";
    if (!user || user->data.role == Kiv_User_Role::ADMIN) return "";
    return tprint("You need % permissions to edit the server configuration (permissions: %).", "Admin",
                  kiv_user_role_name(user->data.role));
}

std::string_view kiv_gui_hooks_notice_tprint(bool connected, const Kiv_User *user) {
    if (!connected || (user && user->data.role == Kiv_User_Role::ADMIN)) return "";
    if (!user) return "You need Admin permissions to see and edit the server's hooks.";
    return tprint("You need % permissions to see and edit the server's hooks (permissions: %).", "Admin",
                  kiv_user_role_name(user->data.role));
}

std::string_view kiv_gui_check_integrity_name(Kiv_Check_Integrity_Condition condition) {
    return condition == Kiv_Check_Integrity_Condition::NEVER ? "Never" : "On Version Upgrade";
}

// ---- Hooks ----------------------------------------------------------------------

std::string_view kiv_hook_type_help_text(Kiv_Hook_Type type) {
    switch (type) {
        case Kiv_Hook_Type::ANY:
            return "Triggered on every hook type. You can limit the type of trigger\n"
                   "via $trigger variable in conditions. Here are shared valid arguments:\n"
                   " $trigger      - commit, build_flag, stable\n"
                   " $project      - project name\n"
                   " $branch       - branch name\n"
                   " $branch_full  - project and branch names in the format <project>:<branch>\n"
                   " $cl_id        - changelist id\n"
                   " $user         - user that committed\n"
                   " $email        - email of the user that committed\n"
                   " $time         - UTC time it was committed in iso format (i.e. 1969-07-20T20:17:39.000Z)\n"
                   " $payload      - file with all the data\n"
                   "\n"
                   "For comprehensive documentation click the Open Hooks Docs button.\n";
        case Kiv_Hook_Type::SHELVE:
            return "Triggered when a changelist is shelved. Here are the valid arguments:\n"
                   " $project      - project name\n"
                   " $branch       - branch name\n"
                   " $banch_full   - project and branch names in the format <project>:<branch>\n"
                   " $cl_id        - changelist id\n"
                   " $cl_revision  - changelist revision number\n"
                   " $user         - user that shelved\n"
                   " $email        - email of the user that shelved\n"
                   " $time         - UTC time it was shelved in iso format (i.e. 1969-07-20T20:17:39.000Z)\n"
                   " $payload      - file with all the data\n"
                   "\n"
                   "For comprehensive documentation click the Open Hooks Docs button.\n";
        case Kiv_Hook_Type::COMMIT:
            return "Triggered when a changelist is committed. Here are the valid arguments:\n"
                   " $project      - project name\n"
                   " $branch       - branch name\n"
                   " $branch_full  - project and branch names in the format <project>:<branch>\n"
                   " $cl_id        - changelist id\n"
                   " $user         - user that committed\n"
                   " $email        - email of the user that committed\n"
                   " $time         - UTC time it was committed in iso format (i.e. 1969-07-20T20:17:39.000Z)\n"
                   " $payload      - file with all the data\n"
                   "\n"
                   "For comprehensive documentation click the Open Hooks Docs button.\n";
        case Kiv_Hook_Type::BUILD_FLAG:
            return "Triggered when a build flag state changes to OK or Fail.\n"
                   " $project      - project name\n"
                   " $branch       - branch name\n"
                   " $branch_full  - project and branch names in the format <project>:<branch>\n"
                   " $cl_id        - changelist id\n"
                   " $flag_name    - build flag name (or icon name if it doesn't have a name)\n"
                   " $flag_state   - none, running, ok or fail\n"
                   " $payload      - file with all the data\n"
                   "\n"
                   "For comprehensive documentation click the Open Hooks Docs button.\n";
        case Kiv_Hook_Type::STABLE:
            return "Triggered when a changelist is marked as stable.\n"
                   " $project      - project name\n"
                   " $branch       - branch name\n"
                   " $branch_full  - project and branch names in the format <project>:<branch>\n"
                   " $cl_id        - changelist id\n"
                   " $set_manually - true if it was set manually by a user, false otherwise\n"
                   " $payload      - file with all the data\n"
                   "\n"
                   "For comprehensive documentation click the Open Hooks Docs button.\n";
    }
    return "";
}

const std::string_view KIV_GUI_HOOK_CONDITIONS_HELP =
    "Conditions to pass in order to trigger this hook. Conditions follow the format:\n"
    "<function>(<variable>, <parameter1>, <parameter2>, ...), ...\n"
    "\n"
    "Example:\n"
    " any($trigger, stable), $any($branch, staging, live), any($comment, \"upload to steam\")\n"
    "\n"
    "Functions: any, all, none.\n"
    "\n"
    "Common Variables: $trigger, $project, $branch, $branch_full, $cl_id, $user, $email,\n"
    "$time $comment, $files.\n"
    "\n"
    "For comprehensive documentation click the Open Hooks Docs button.\n";

const std::string_view KIV_GUI_HOOK_COMMAND_HELP =
    "Command to execute after this hook triggers. For example, if it is a Commit hook\n"
    "it will trigger on the server each time a changelist is committed.\n"
    "\n"
    "Besides all the condition variables, Kiv generates a $payload variable for more complex\n"
    "cases, which is a path to the file with all the information. Some examples: \n"
    " build_game.bat\n"
    " run_on_commit.exe -payload $payload\n"
    " build_machine.bat -type $trigger -payload $payload\n"
    "\n"
    "Keep in mind that the $comment and $files variables cannot be used as parameters.\n"
    "\n"
    "For comprehensive documentation click the Open Hooks Docs button.\n";

const std::string_view KIV_GUI_HOOK_WORKING_DIRECTORY_HELP =
    "Directory from which the command will be executed. If not set, it will use Kiv's current\n"
    "working directory.\n"
    "\n"
    "For comprehensive documentation click the Open Hooks Docs button.\n";

const std::string_view KIV_GUI_HOOK_DRY_RUN_HELP =
    "Processes the command and prints to the log what will be executed,\n"
    "meant to help you determine what exactly will be executed.\n"
    "\n"
    "It uses your current branch and latest committed changelist.";

Kiv_Hook kiv_gui_new_hook() {
    Kiv_Hook hook;
    hook.type = Kiv_Hook_Type::COMMIT;
    hook.enabled = true;
    return hook;
}

std::string kiv_gui_hook_conditions_tooltip(std::string_view conditions) {
    Kiv_Hook_Conditions parsed = kiv_hook_conditions_parse(conditions);
    if (!parsed.ok) return parsed.error;
    std::string text;
    if (!conditions.empty()) text = sprint("%\n\n", conditions);
    text += KIV_GUI_HOOK_CONDITIONS_HELP;
    return text;
}

Array<std::string> kiv_gui_hook_dry_run_args(const Kiv_Hook &hook, const Kiv_Gui_Hook_Dry_Run &run) {
    Kiv_Hook_Data data;
    data.project = run.project;
    data.branch = run.branch;
    data.changelist = run.changelist;
    data.revision = run.changelist ? &run.changelist->committed_revision : nullptr;
    data.user = run.user;
    data.user_db = run.user_db;
    Kiv_Hook_Trigger &t = data.trigger;
    t.type = hook.type == Kiv_Hook_Type::ANY ? Kiv_Hook_Type::COMMIT : hook.type;
    t.project_id = run.project ? run.project->data.id : 0;
    t.branch_id = run.branch ? run.branch->data.id : 0;
    t.cl_id = run.changelist ? run.changelist->id : 0;
    t.user_id = run.user_id;
    if (t.type == Kiv_Hook_Type::BUILD_FLAG && run.project && !run.project->data.build_flags.empty()) {
        t.flag_id = run.project->data.build_flags[0].id;
        t.flag_state = Kiv_Build_Flag_State::OK;
    }
    // The server's folder is not known here: the payload is only named, so
    // the dry run writes nothing.
    std::string_view folder = "<server folder>/temp/";
    data.payload_path = find_available_file_path(folder, t.type);
    return kiv_hook_build_args_talloc(hook.command, &data, folder);
}

std::string kiv_gui_hook_dry_run_line(const Array<std::string> &args) {
    std::string line = "Dry-run command: [";
    size_t shown = std::min<size_t>(args.size(), 100);
    for (size_t i = 0; i < shown; i++) {
        if (i) line += ", ";
        line += args[i];
    }
    if (args.size() > shown) line += "...";
    line += "]";
    return line;
}

Kiv_Gui_Force_Trigger_Cls kiv_gui_force_trigger_cls(const Kiv_Project &project, u32 head_cl_id) {
    Kiv_Gui_Force_Trigger_Cls cls;
    const Array<Kiv_Changelist_Entry> &entries = project.cl_db.cl_entries;
    u32 id = head_cl_id;
    while (id != 0 && cls.newest.size() + cls.older.size() < 110) {
        (cls.newest.size() < 10 ? cls.newest : cls.older).push_back(id);
        id = id <= entries.size() ? entries[id - 1].prev_committed_cl_id : 0;
    }
    return cls;
}
