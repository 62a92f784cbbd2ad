// Reading an admin log out (a Dv text export, a debug print) and filling an
// empty one from the users, projects and branches that already exist.
#include "repo/Kiv_Branch_Db.h"
#include "server/Kiv_Server.h"
#include "Platform/Platform_File.h"

bool kiv_admin_log_export(Kiv_Admin_Log *log, std::string_view path) {
    std::string text;
    write_dv(&text, CURRENT_DATA_VERSION, Dv_Format::TEXT);
    write_text(text, log->index, "index", 0, true);
    Array<Kiv_Admin_Action> actions = kiv_admin_log_create_actions_from_bytes(log);
    write_text(text, actions, "actions", 0);
    return save_file_atomic(path, text);
}

void kiv_admin_log_print(Kiv_Admin_Log *log) {
    log_debug("Index count: %\n", log->index.size());
    for (size_t i = 0; i < log->index.size(); i++) log_debug("  %: (%, %)\n", i, i == 0 ? 0u : log->index[i - 1], log->index[i]);
    Array<Kiv_Admin_Action> actions = kiv_admin_log_create_actions_from_bytes(log);
    if (actions.empty()) return;
    log_debug("Actions count: %\n", actions.size());
    for (size_t i = 0; i < actions.size(); i++) {
        const Kiv_Admin_Action &a = actions[i];
        log_debug("  %: %", i, a);
        switch (a.type) {
            case Kiv_Admin_Action_Type::USER_ADD: log_debug(" - %\n", a.data.user_add); break;
            case Kiv_Admin_Action_Type::PROJECT_ADD: log_debug(" - %\n", a.data.project_add); break;
            case Kiv_Admin_Action_Type::BRANCH_ADD: log_debug(" - %\n", a.data.branch_add); break;
            default: log_debug("\n"); break;
        }
    }
}

void kiv_admin_log_build_from_dv_upgrade(Kiv_Admin_Log *log, std::span<const Kiv_User> users, std::span<Kiv_Project> projects) {
    if (!log->index.empty()) return;
    Array<Kiv_Admin_Action> actions;
    u32 admin_id = 0;
    for (const Kiv_User &user : users) {
        Kiv_Admin_Action a = kiv_admin_action(1, Kiv_Admin_Action_Type::USER_ADD);
        a.data.user_add = user.data;
        actions.push_back(std::move(a));
        if (admin_id == 0 && user.data.role == Kiv_User_Role::ADMIN) admin_id = user.data.id;
    }
    for (Kiv_Project &project : projects) {
        Kiv_Admin_Action a = kiv_admin_action(1, Kiv_Admin_Action_Type::PROJECT_ADD);
        kiv_project_data_copy(&a.data.project_add, project.data);
        actions.push_back(std::move(a));
        bool changed = false;
        for (Kiv_Branch &branch : project.branch_db.branches) {
            if (branch.data.owner_id == 0) {
                branch.data.owner_id = admin_id;
                changed = true;
            }
            Kiv_Admin_Action b = kiv_admin_action(1, Kiv_Admin_Action_Type::BRANCH_ADD);
            b.data.branch_add.project_id = project.data.id;
            b.data.branch_add.branch_data = branch.data;
            actions.push_back(std::move(b));
        }
        if (changed) (void)kiv_project_save_branch_db(&project);  // logged; the owners stand in memory
    }
    (void)kiv_admin_log_write(log, actions);  // logged
}
