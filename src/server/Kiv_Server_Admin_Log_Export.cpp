// Filling an empty admin log from the users, projects and branches that
// already exist, as after an upgrade from data that had no admin log.
#include "repo/Kiv_Branch_Db.h"
#include "server/Kiv_Server.h"

void kiv_admin_log_build_from_dv_upgrade(Kiv_Admin_Log *log, std::span<const Kiv_User> users,
                                         std::span<Kiv_Project> projects) {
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
