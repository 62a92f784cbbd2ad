// Reading an admin log out: the Dv text export that convert writes and a
// debug print of the index and the decoded actions.
#include "Platform/Platform_File.h"
#include "protocol/Kiv_Admin_Log_File.h"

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
    for (size_t i = 0; i < log->index.size(); i++)
        log_debug("  %: (%, %)\n", i, i == 0 ? 0u : log->index[i - 1], log->index[i]);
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
