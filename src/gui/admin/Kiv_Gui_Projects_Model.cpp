/*
 * Decides what the projects window may do and what it says, without drawing anything. The editor
 * fills a commit gate from its working copy, the connection and the name checks; one test turns
 * the gate into enabled or not, and the tooltip functions begin with that same test, so button and
 * tooltip agree. When the button is disabled they give the reasons in a fixed order, from the
 * connection down to the name and the build flags. The remaining functions pick defaults for a new
 * build flag, word its issues and format the cells of the branches table. Results are returned to
 * the caller, and the gate and flag lists are only read.
 */
#include "gui/admin/Kiv_Gui_Projects_Model.h"

#include "gui/admin/Kiv_Gui_Admin_Common.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Project_Db.h"
#include "users/Kiv_User_Db.h"
#include "util/Kiv_Icons.h"
#include "util/Kiv_Utils.h"

// Finding the project under its own name is no clash: with project 2 selected, a hit on id 2 is
// fine and a hit on id 5 is not. While adding, any hit clashes and the selected id is ignored. An
// empty name is no clash either, as the gate blocks it through `name_empty`.
bool kiv_gui_project_name_clash(Kiv_Project_Db *db, std::string_view name, bool is_adding, u32 selected_project_id) {
    if (name.empty()) return false;
    Kiv_Project *found = kiv_project_db_get(db, name);
    if (!found) return false;
    return is_adding || found->data.id != selected_project_id;
}

bool kiv_gui_branch_name_clash(Kiv_Project *project, std::string_view name, u32 selected_branch_id) {
    if (name.empty()) return false;
    Kiv_Branch *found = kiv_project_get_branch(project, name);
    return found && found->data.id != selected_branch_id;
}

// Only the error bits of `flag_issues` block a commit; the warning bits leave the button enabled
// and show up in its tooltip.
bool kiv_gui_commit_enabled(const Kiv_Gui_Commit_Gate &g) {
    return g.has_changes && g.connected && g.is_admin && !g.waiting && !(g.flag_issues & KIV_GUI_BUILD_FLAG_ERRORS) &&
           !g.name_empty && !g.name_clash;
}

// Adds one paragraph, with a blank line before it unless the text is still empty. Items "a" and
// "b" become the lines " - a" and " - b" under the heading. With `glyphs` set, each item is taken
// as an icon name and shown as its glyph.
static void append_lines(std::string *text, std::string_view head, const Array<std::string> &items, bool glyphs) {
    if (!text->empty()) *text += "\n\n";
    *text += head;
    for (const std::string &item : items)
        *text += sprint("\n - %", glyphs ? kiv_gui_build_flag_icon_text(item) : std::string_view(item));
}

std::string kiv_gui_project_commit_tooltip(const Kiv_Gui_Commit_Gate &g, const Kiv_Build_Flag_Duplicates &dups) {
    std::string text;
    if (kiv_gui_commit_enabled(g)) {
        if (!(g.flag_issues & KIV_GUI_BUILD_FLAG_WARNINGS)) return text;
        if (g.flag_issues & KIV_BUILD_FLAG_NAME_OF_CONTENT_FLAG)
            append_lines(&text, "There are content flags using the same name:", dups.names, false);
        if (g.flag_issues & KIV_BUILD_FLAG_ICON_OF_CONTENT_FLAG)
            append_lines(&text, "There are content flags using the same icon:", dups.icons, true);
        // At least one warning bit is set here, so a paragraph always precedes this question.
        text += "\n\nAlthough it is not an error, it can be confusing. Are you sure you want that?";
        return text;
    }
    // The first matching reason wins, so a user who is offline is told about the connection and
    // not about the name.
    if (!g.connected) return "To make changes you need to be an Admin connected to the server.";
    if (!g.is_admin) return "To make changes you need to be an Admin.";
    if (g.waiting) return "Waiting for previous request to be handled.";
    // With a good name, what remains is a flag error, each kind adding its own paragraph, or
    // simply no changes, which leaves the text empty. A bad name hides the flag errors until it is
    // corrected.
    if (!g.name_empty && !g.name_clash) {
        if (g.flag_issues & KIV_BUILD_FLAG_DUPLICATE_NAME)
            append_lines(&text, "There are multiple build flags with the same name:", dups.names, false);
        if (g.flag_issues & KIV_BUILD_FLAG_DUPLICATE_ICON)
            append_lines(&text, "There are multiple build flags with the same icon:", dups.icons, true);
        if (g.flag_issues & KIV_BUILD_FLAG_NO_NAME_NOR_ICON) {
            if (!text.empty()) text += "\n\n";
            text += "There are build flags with no name nor icon.";
        }
        return text;
    }
    return "A project needs to have an unique name.";
}

std::string_view kiv_gui_branch_save_tooltip(const Kiv_Gui_Commit_Gate &g) {
    if (kiv_gui_commit_enabled(g)) return {};
    if (!g.connected) return "To make changes you need to be an Admin connected to the server.";
    if (!g.is_admin) return "To make changes you need to be an Admin.";
    if (g.waiting) return "Waiting for previous request to be handled.";
    // A branch has no flag issues, so with a good name the only reason left is that nothing has
    // changed, which needs no explanation.
    if (!g.name_empty && !g.name_clash) return {};
    return "A branch needs to have an unique name.";
}

Kiv_Build_Flag kiv_gui_new_build_flag(const Array<Kiv_Build_Flag> &flags) {
    Kiv_Build_Flag flag;
    auto id_used = [&](u8 id) {
        for (const Kiv_Build_Flag &f : flags)
            if (f.id == id) return true;
        return false;
    };
    // Gaps are filled first: ids 1, 2 and 4 give 3. A list of n flags can block at most n ids, so
    // the result is at most n + 1 and the search ends well within a u8 for a short list.
    u8 id = 1;
    while (id_used(id)) id++;
    flag.id = id;
    // The order of `kiv_icon_names` decides. If every icon is taken, the flag keeps its default
    // icon.
    for (std::string_view icon : kiv_icon_names) {
        bool used = false;
        for (const Kiv_Build_Flag &f : flags) used = used || f.icon == icon;
        if (!used) {
            flag.icon = icon;
            break;
        }
    }
    return flag;
}

std::string_view kiv_gui_build_flag_icon_text(std::string_view icon) {
    kiv_icons_init();
    // The name is also passed as the fallback, so the returned view may refer to the caller's
    // string and must not outlive it.
    return kiv_get_icon_string(icon, icon);
}

// Errors are tested before warnings, so a flag with both shows the error.
std::string_view kiv_gui_build_flag_icon_issue(u8 issues) {
    if (issues & KIV_BUILD_FLAG_NO_NAME_NOR_ICON) return "No name nor icon set";
    if (issues & (KIV_BUILD_FLAG_DUPLICATE_NAME | KIV_BUILD_FLAG_DUPLICATE_ICON))
        return "Cannot have the same icon used in multiple build flags";
    if (issues & KIV_BUILD_FLAG_ICON_OF_CONTENT_FLAG)
        return "Icon is used in content flags, are you sure you want that?";
    return {};
}

std::string_view kiv_gui_build_flag_name_issue(u8 issues) {
    if (issues & KIV_BUILD_FLAG_NO_NAME_NOR_ICON) return "No name nor icon set";
    if (issues & (KIV_BUILD_FLAG_DUPLICATE_NAME | KIV_BUILD_FLAG_DUPLICATE_ICON))
        return "Cannot have the same name used in multiple build flags (note: flag names are case insensitive)";
    if (issues & KIV_BUILD_FLAG_NAME_OF_CONTENT_FLAG)
        return "Name is used in content flags, are you sure you want that?";
    return {};
}

// Compares field by field: a field missing from this list would not count as a change, so editing
// it alone would not enable Save.
bool kiv_gui_branch_has_changes(const Kiv_Branch_Data &a, const Kiv_Branch_Data &b) {
    return a.id != b.id || a.owner_id != b.owner_id || a.name != b.name || a.permissions != b.permissions ||
           a.root_cl_id != b.root_cl_id || a.state != b.state || a.color != b.color;
}

// For changelist 12 this gives "main:12" if its branch is called main, "3:12" if branch 3 cannot
// be found, and the bracketed "cl:" form if 12 lies beyond the entries held locally. Entry n sits
// at position n - 1.
std::string kiv_gui_branch_root_text(Kiv_Project *project, u32 root_cl_id) {
    if (root_cl_id == 0) return "None";
    const Array<Kiv_Changelist_Entry> &entries = project->cl_db.cl_entries;
    if (root_cl_id > entries.size()) return sprint("[cl:%]", kiv_cl_id_tprint(root_cl_id));
    u32 branch_id = entries[root_cl_id - 1].branch_id;
    if (Kiv_Branch *b = kiv_project_get_branch_by_id(project, branch_id))
        return sprint("%:%", b->data.name, root_cl_id);
    return sprint("%:%", branch_id, root_cl_id);
}

Kiv_Gui_Branch_Row kiv_gui_branch_row(Kiv_Project *project, const Kiv_Branch &branch, Kiv_User_Db *users) {
    Kiv_Gui_Branch_Row row;
    // Filled before the head is looked up, so a branch whose head changelist is not found still
    // shows its root while the other cells stay empty.
    row.root = kiv_gui_branch_root_text(project, branch.data.root_cl_id);
    Kiv_Changelist *cl = kiv_project_get_cl(project, branch.info.head_cl_id);
    if (!cl) return row;
    std::string_view comment = cl->committed_revision.comment;
    // For a comment without a line break `find` returns npos, and `substr` then takes the whole
    // text.
    row.last_commit = sprint("[%] %", kiv_cl_id_tprint(cl->id), comment.substr(0, comment.find('\n')));
    if (const Kiv_User *u = kiv_user_db_get_by_id(users, cl->owner)) row.user = u->data.username;
    row.date = kiv_time_tprint(cl->commit_time, Kiv_Time_Zone::LOCAL, true, false);
    return row;
}
