#include "protocol/Kiv_Admin_Log.h"

bool kiv_admin_action_from_dv8(Kiv_Admin_Action__dv8 &old, Kiv_Admin_Action *out) {
    out->time = old.time;
    out->user_id = old.user_id;
    out->type = old.type;
    Kiv_Admin_Action_Data__dv8 &from = old.data;
    Kiv_Admin_Action_Data &to = out->data;
    switch (old.type) {
        case Kiv_Admin_Action_Type::USER_ADD: dv_upgrade(from.user_add, &to.user_add); break;
        case Kiv_Admin_Action_Type::USER_EDIT: dv_upgrade(from.user_edit, &to.user_edit); break;
        case Kiv_Admin_Action_Type::USER_RESET_PASSWORD: to.user_reset_password = from.user_reset_password; break;
        case Kiv_Admin_Action_Type::PROJECT_ADD: to.project_add = convert(std::move(from.project_add)); break;
        case Kiv_Admin_Action_Type::PROJECT_EDIT: to.project_edit = convert(std::move(from.project_edit)); break;
        case Kiv_Admin_Action_Type::BRANCH_ADD: to.branch_add = std::move(from.branch_add); break;
        case Kiv_Admin_Action_Type::BRANCH_EDIT: to.branch_edit = std::move(from.branch_edit); break;
        case Kiv_Admin_Action_Type::TAG_ADD: to.tag_add = std::move(from.tag_add); break;
        case Kiv_Admin_Action_Type::TAG_REMOVE: to.tag_remove = std::move(from.tag_remove); break;
        // Version 8 stored the edited changelist as it is stored now.
        case Kiv_Admin_Action_Type::CL_EDITED: to.cl_edited = from.cl_edited; break;
        case Kiv_Admin_Action_Type::WHITELIST_ADD: to.whitelist_add = std::move(from.whitelist_add); break;
        case Kiv_Admin_Action_Type::WHITELIST_REMOVE: to.whitelist_remove = std::move(from.whitelist_remove); break;
        case Kiv_Admin_Action_Type::BLACKLIST_ADD:
            if (from.blacklist_add.reason != Kiv_Blacklist_Reason__dv8::MANUALLY_ADDED) return false;
            to.blacklist_add.ip = std::move(from.blacklist_add.ip);
            break;
        case Kiv_Admin_Action_Type::BLACKLIST_REMOVE: to.blacklist_remove = std::move(from.blacklist_remove); break;
    }
    return true;
}

bool kiv_admin_log_create_actions_from_bytes(std::string_view action_bytes, Array<Kiv_Admin_Action__dv8> *actions) {
    actions->clear();
    s64 position = 0;
    while (position < (s64)action_bytes.size()) {
        actions->emplace_back();
        if (!read_binary(Dv_In(action_bytes), &position, &actions->back())) return false;
    }
    return true;
}

DV_INSTANTIATE_BINARY(Kiv_Admin_Action)
DV_INSTANTIATE_FREE(Kiv_Admin_Action)
template bool read_binary<Kiv_Admin_Action__dv8>(Dv_In, s64 *, Kiv_Admin_Action__dv8 *);
