/*
 * Turns entries of the admin log into text: a one-line label, and a full record that can end in a
 * diff against an earlier entry about the same object. The label joins time, actor and summary,
 * whose user, project and branch names come from the databases by id and fall back to the data
 * stored in the action. The full record prints the stored values instead. For it, a caller first
 * looks up the earlier entry with the compare index and passes that entry as old, or null when the
 * index is -1. The summary and label return temporary text, while the full record is appended to
 * the caller's string.
 */
#include "gui/admin/Kiv_Gui_Admin_Action_Text.h"

#include "gui/admin/Kiv_Gui_Admin_Common.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Project_Db.h"
#include "users/Kiv_User_Db.h"
#include "util/Kiv_Utils.h"

using T = Kiv_Admin_Action_Type;

// The color holds its first channel in the lowest byte, so the bytes are reversed to print that
// channel first: 0x80FF4010 becomes "#1040ff80". The text is passed through tprint because the
// local array does not outlive the call.
std::string_view imgui_color_tprint(u32 color) {
    u32 reversed = ((color & 0xFF) << 24) | ((color & 0xFF00) << 8) | ((color >> 8) & 0xFF00) | (color >> 24);
    char text[16];
    snprintf(text, sizeof text, "#%08x", reversed);
    return tprint("%", text);
}

namespace {

// An id is a position counted from 1, so user 3 is at index 2 and 0 means no user. The bot is kept
// outside the array and has to be tested before the range check. The result points into the
// database.
const Kiv_User_Data *find_user(Kiv_User_Db *users, u32 id) {
    if (id == 0) return nullptr;
    if (id == KIV_BOT_USER_ID) return &users->bot.data;
    if (id > users->users.size()) return nullptr;
    return &users->users[id - 1].data;
}

// The view refers to the given user, which must outlive it.
std::string_view display_name(const Kiv_User_Data &u) { return u.username.empty() ? u.email : u.username; }

// The acting user or a branch owner as the log names them.
std::string_view user_text_tprint(Kiv_User_Db *users, u32 id) {
    if (id == 0) return "[user:unkown]";
    // An id the database does not know still gives readable text, such as "[user:42]".
    if (const Kiv_User_Data *u = find_user(users, id)) return tprint("%", display_name(*u));
    return tprint("[user:%]", id);
}

// Ids count from 1 here too; null for 0 or an id past the end.
Kiv_Project *find_project(Kiv_Project_Db *projects, u32 id) {
    if (id == 0 || id > projects->projects.size()) return nullptr;
    return &projects->projects[id - 1];
}

std::string_view project_name_tprint(Kiv_Project_Db *projects, u32 id) {
    if (Kiv_Project *p = find_project(projects, id)) return tprint("%", p->data.name);
    return tprint("[proj:%]", id);
}

// Branch ids are positions within one project, so the project has to be found first. When either
// lookup fails, the name stored in the action is used.
std::string_view branch_name(Kiv_Project_Db *projects, const Kiv_Project_Branch_Data &b) {
    if (Kiv_Project *p = find_project(projects, b.project_id)) {
        u32 id = b.branch_data.id;
        if (id != 0 && id <= p->branch_db.branches.size()) return p->branch_db.branches[id - 1].data.name;
    }
    return b.branch_data.name;
}

// A removal with an empty address is shown as one of all entries. The view refers to the argument,
// so this must not be given a temporary string.
std::string_view all_or(const std::string &ip) { return ip.empty() ? std::string_view("all entries") : ip; }

std::string_view bool_text(bool b) { return b ? "true" : "false"; }

std::string_view flag_text_tprint(const Kiv_Build_Flag &f) {
    return tprint("Icon: %, Name: %, Always Visible: %, Affects Stable: %", f.icon, f.name, bool_text(f.always_visible),
                  bool_text(f.affects_stable));
}

constexpr std::string_view DIFF_HEADER = "\n---- Diff ----\n\n";

void user_text(Kiv_User_Db *, const Kiv_Admin_Action &a, const Kiv_Admin_Action *old, std::string *out) {
    const Kiv_User_Data &u = a.type == T::USER_ADD ? a.data.user_add : a.data.user_edit;
    *out += sprint("User Data\nId: %\nEmail: %\nUsername: %\nRole: %\n",
                   u.id == KIV_BOT_USER_ID ? std::string("-") : sprint("%", u.id), u.email, u.username,
                   kiv_user_role_name(u.role));
    // Only an edit with an earlier entry gets a diff; an addition ends with the plain data.
    if (a.type != T::USER_EDIT || !old) return;
    // The earlier entry may be the addition or a previous edit, and its type decides which member
    // holds the data. An entry of any other type must not be passed in.
    const Kiv_User_Data &o = old->type == T::USER_ADD ? old->data.user_add : old->data.user_edit;
    *out += DIFF_HEADER;
    // Just the fields that differ are listed, so an edit that changed none of them leaves the
    // header with nothing below it.
    if (o.email != u.email) *out += sprint("Email: % => %\n", o.email, u.email);
    if (o.username != u.username) *out += sprint("Username: % => %\n", o.username, u.username);
    if (o.role != u.role) *out += sprint("Role: % => %\n", kiv_user_role_name(o.role), kiv_user_role_name(u.role));
}

void project_text(const Kiv_Admin_Action &a, const Kiv_Admin_Action *old, std::string *out) {
    const Kiv_Project_Data &p = a.type == T::PROJECT_ADD ? a.data.project_add : a.data.project_edit;
    *out += sprint("Project Data\nId: %\nName: %\nState: %\nUser Flags: %\n", p.id, p.name,
                   kiv_gui_state_name((u8)p.state), p.build_flags.size());
    for (const Kiv_Build_Flag &f : p.build_flags) *out += sprint("  %\n", flag_text_tprint(f));
    if (a.type != T::PROJECT_EDIT || !old) return;
    const Kiv_Project_Data &o = old->type == T::PROJECT_ADD ? old->data.project_add : old->data.project_edit;
    *out += DIFF_HEADER;
    if (o.name != p.name) *out += sprint("Name: % -> %\n", o.name, p.name);
    if (o.state != p.state)
        *out += sprint("State: % -> %\n", kiv_gui_state_name((u8)o.state), kiv_gui_state_name((u8)p.state));
    // Unchanged flags end the text here, which is why this comparison has to stay the last one.
    if (equal(o.build_flags, p.build_flags)) return;
    *out += sprint("User Flags: % -> %\n", o.build_flags.size(), p.build_flags.size());
    // Flags are paired by position up to the longer list: one old and three new flags give one
    // line with both sides and two that begin with "N/A". A flag inserted at the front therefore
    // shifts every pair after it.
    size_t n = std::max(o.build_flags.size(), p.build_flags.size());
    for (size_t k = 0; k < n; k++) {
        *out += k < o.build_flags.size() ? sprint("  % -> ", flag_text_tprint(o.build_flags[k])) : "  N/A -> ";
        *out += k < p.build_flags.size() ? sprint("%\n", flag_text_tprint(p.build_flags[k])) : "N/A\n";
    }
}

void branch_text(Kiv_User_Db *users, const Kiv_Admin_Action &a, const Kiv_Admin_Action *old, std::string *out) {
    // An addition and an edit both wrap the branch together with its project id; only the branch
    // itself is printed here.
    const Kiv_Branch_Data &b = (a.type == T::BRANCH_ADD ? a.data.branch_add : a.data.branch_edit).branch_data;
    *out += sprint("Branch Data\nId: %\nOwner: %\nName: %\n", b.id, user_text_tprint(users, b.owner_id), b.name);
    *out += b.root_cl_id ? sprint("Root: %\n", b.root_cl_id) : "Root: None\n";
    *out += sprint("Color: %\nState: %\n", imgui_color_tprint(b.color), kiv_gui_state_name((u8)b.state));
    // The diff covers owner, name, color and state; the root is printed above but not compared.
    if (a.type != T::BRANCH_EDIT || !old) return;
    const Kiv_Branch_Data &o = (old->type == T::BRANCH_ADD ? old->data.branch_add : old->data.branch_edit).branch_data;
    *out += DIFF_HEADER;
    if (o.owner_id != b.owner_id)
        *out += sprint("Owner: % -> %\n", user_text_tprint(users, o.owner_id), user_text_tprint(users, b.owner_id));
    if (o.name != b.name) *out += sprint("Name: % -> %\n", o.name, b.name);
    if (o.color != b.color) *out += sprint("Color: % -> %\n", imgui_color_tprint(o.color), imgui_color_tprint(b.color));
    if (o.state != b.state)
        *out += sprint("State: % -> %\n", kiv_gui_state_name((u8)o.state), kiv_gui_state_name((u8)b.state));
}

}  // namespace

// The database record wins over the given data, so an old entry shows the name the user has there
// now, and a caller needs to fill in no more than the id. The given name is used only when the id
// is not found, and the bot is marked by a word in place of its number.
std::string_view user_tprint(Kiv_User_Db *users, const Kiv_User_Data &user) {
    const Kiv_User_Data *found = find_user(users, user.id);
    if (!found) return tprint("% [%]", display_name(user), user.id);
    if (found->id == KIV_BOT_USER_ID) return tprint("% [bot]", display_name(*found));
    return tprint("% [%]", display_name(*found), found->id);
}

std::string_view kiv_gui_admin_action_summary_tprint(Kiv_User_Db *users, Kiv_Project_Db *projects,
                                                     const Kiv_Admin_Action &a) {
    const Kiv_Admin_Action_Data &d = a.data;
    switch (a.type) {
        case T::USER_ADD: return tprint("User Added: %", user_tprint(users, d.user_add));
        case T::USER_EDIT: return tprint("User Edited: %", user_tprint(users, d.user_edit));
        case T::USER_RESET_PASSWORD: {
            // This action stores only an id, so a user with nothing else set is built to carry it
            // into the lookup.
            Kiv_User_Data only_id;
            only_id.id = d.user_reset_password;
            return tprint("User Password Reset: %", user_tprint(users, only_id));
        }
        case T::PROJECT_ADD:
        case T::PROJECT_EDIT: {
            const Kiv_Project_Data &p = a.type == T::PROJECT_ADD ? d.project_add : d.project_edit;
            Kiv_Project *found = find_project(projects, p.id);
            // A renamed project appears under its name in the database; the name stored in the
            // action is used when the id is not found there.
            return tprint(a.type == T::PROJECT_ADD ? "Project Added: % [%]" : "Project Edited: % [%]",
                          found ? found->data.name : p.name, found ? found->data.id : p.id);
        }
        case T::BRANCH_ADD:
        case T::BRANCH_EDIT: {
            const Kiv_Project_Branch_Data &b = a.type == T::BRANCH_ADD ? d.branch_add : d.branch_edit;
            return tprint(a.type == T::BRANCH_ADD ? "Branch Added: % [%] (Project % [%])"
                                                  : "Branch Edited: % [%] (Project % [%])",
                          branch_name(projects, b), b.branch_data.id, project_name_tprint(projects, b.project_id),
                          b.project_id);
        }
        case T::TAG_ADD:
            return tprint("Tag Added: % to % (Project % [%])", d.tag_add.tag_name,
                          kiv_cl_id_tprint(d.tag_add.cl_id_has_tag),
                          project_name_tprint(projects, d.tag_add.project_id), d.tag_add.project_id);
        case T::TAG_REMOVE:
            return tprint("Tag Removed: % (Project % [%])", d.tag_remove.tag_name,
                          project_name_tprint(projects, d.tag_remove.project_id), d.tag_remove.project_id);
        case T::CL_EDITED:
            return tprint("Edited changelist: % (Project % [%])", kiv_cl_id_tprint(d.cl_edited.cl_id),
                          project_name_tprint(projects, d.cl_edited.project_id), d.cl_edited.project_id);
        case T::WHITELIST_ADD: return tprint("Added to whitelist: %", d.whitelist_add.ip);
        case T::WHITELIST_REMOVE: return tprint("Removed from whitelist: %", all_or(d.whitelist_remove.ip));
        case T::BLACKLIST_ADD: return tprint("Added to blacklist: %", d.blacklist_add.ip);
        case T::BLACKLIST_REMOVE: return tprint("Removed from blacklist: %", all_or(d.blacklist_remove.ip));
    }
    // Reached only by a type that no case above handles, which gives an empty summary.
    return {};
}

// The actor is given by name alone, whereas a user in the summary also carries an id or the bot
// mark.
std::string_view kiv_gui_admin_action_label_tprint(Kiv_User_Db *users, Kiv_Project_Db *projects,
                                                   const Kiv_Admin_Action &a) {
    return tprint("% % %", kiv_time_tprint(a.time, Kiv_Time_Zone::LOCAL, true, false),
                  user_text_tprint(users, a.user_id), kiv_gui_admin_action_summary_tprint(users, projects, a));
}

// Searches backwards from the entry before index, so the nearest earlier match wins and the list
// must run from oldest to newest. If entries 0 to 3 are an addition of user 7, an edit of 7, an
// edit of 8 and an edit of 7, then index 3 gives 1, index 1 gives 0 and index 2 gives -1. The
// index itself must be within the list.
s64 kiv_gui_admin_action_compare_index(std::span<const Kiv_Admin_Action> actions, s64 index) {
    const Kiv_Admin_Action &a = actions[(size_t)index];
    auto matches = [&](const Kiv_Admin_Action &e) {
        switch (a.type) {
            case T::USER_EDIT:
                return (e.type == T::USER_ADD && e.data.user_add.id == a.data.user_edit.id) ||
                       (e.type == T::USER_EDIT && e.data.user_edit.id == a.data.user_edit.id);
            case T::PROJECT_EDIT:
                return (e.type == T::PROJECT_ADD && e.data.project_add.id == a.data.project_edit.id) ||
                       (e.type == T::PROJECT_EDIT && e.data.project_edit.id == a.data.project_edit.id);
            case T::BRANCH_EDIT: {
                const Kiv_Project_Branch_Data &b = a.data.branch_edit;
                const Kiv_Project_Branch_Data *o = e.type == T::BRANCH_ADD    ? &e.data.branch_add
                                                   : e.type == T::BRANCH_EDIT ? &e.data.branch_edit
                                                                              : nullptr;
                // The branch id alone would not do, since two projects can each have a branch with
                // the same id.
                return o && o->project_id == b.project_id && o->branch_data.id == b.branch_data.id;
            }
            // A removal does not say which changelist had the tag, so the last addition of that
            // name in the same project is looked for; the full record takes the changelist from
            // it.
            case T::TAG_REMOVE:
                return e.type == T::TAG_ADD && e.data.tag_add.project_id == a.data.tag_remove.project_id &&
                       e.data.tag_add.tag_name == a.data.tag_remove.tag_name;
            default: return false;
        }
    };
    // Saves walking the whole list for types that never match. A type given a case in the switch
    // above has to be named here as well, or its search is never reached.
    if (a.type != T::USER_EDIT && a.type != T::PROJECT_EDIT && a.type != T::BRANCH_EDIT && a.type != T::TAG_REMOVE)
        return -1;
    for (s64 i = index - 1; i >= 0; i--)
        if (matches(actions[(size_t)i])) return i;
    return -1;
}

// The earlier entry must be the one the compare index found for this action, or null to leave out
// what depends on it. Text is appended, so whatever the string already holds stays in front.
void kiv_gui_write_admin_action_full_log(Kiv_User_Db *users, const Kiv_Admin_Action &a, const Kiv_Admin_Action *old,
                                         std::string *out) {
    switch (a.type) {
        case T::USER_ADD:
        case T::USER_EDIT: user_text(users, a, old, out); break;
        case T::USER_RESET_PASSWORD: *out += "No extra information"; break;
        case T::PROJECT_ADD:
        case T::PROJECT_EDIT: project_text(a, old, out); break;
        case T::BRANCH_ADD:
        case T::BRANCH_EDIT: branch_text(users, a, old, out); break;
        case T::TAG_ADD:
            *out += sprint("Added Tag\nProject: %\nChangelist: %\nTag Name: %\n", a.data.tag_add.project_id,
                           kiv_cl_id_tprint(a.data.tag_add.cl_id_has_tag), a.data.tag_add.tag_name);
            // Set when the tag sat on another changelist before, which makes this addition a move.
            if (a.data.tag_add.cl_id_lost_tag)
                *out += sprint("\nWas moved from changelist %\n", kiv_cl_id_tprint(a.data.tag_add.cl_id_lost_tag));
            break;
        case T::TAG_REMOVE:
            *out += sprint("Removed Tag\nProject: %\nTag Name: %\n", a.data.tag_remove.project_id,
                           a.data.tag_remove.tag_name);
            // Read as a tag addition without a test of its type, which holds because the compare
            // index finds nothing else for a removal.
            if (old)
                *out += sprint("\nWas removed from changelist %\n", kiv_cl_id_tprint(old->data.tag_add.cl_id_has_tag));
            break;
        // Changelist edits and the whitelist and blacklist actions add nothing here; their data
        // appears in the summary.
        default: break;
    }
}
