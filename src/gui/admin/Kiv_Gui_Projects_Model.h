#pragma once
// The decisions of the "Projects / Branches" window: the project editor, the
// build-flag editor, the branch editor and the branches table.
#include "repo/Kiv_Build_Flags.h"
#include "repo/Kiv_Project.h"

struct Kiv_Project_Db;
struct Kiv_User_Db;

// A clash: another project (or, editing, not the selected one) already has
// the name, ASCII letters compared without case.
bool kiv_gui_project_name_clash(Kiv_Project_Db *db, std::string_view name, bool is_adding, u32 selected_project_id);
bool kiv_gui_branch_name_clash(Kiv_Project *project, std::string_view name, u32 selected_branch_id);

constexpr u8 KIV_GUI_BUILD_FLAG_ERRORS =
    KIV_BUILD_FLAG_DUPLICATE_NAME | KIV_BUILD_FLAG_DUPLICATE_ICON | KIV_BUILD_FLAG_NO_NAME_NOR_ICON;
constexpr u8 KIV_GUI_BUILD_FLAG_WARNINGS = KIV_BUILD_FLAG_NAME_OF_CONTENT_FLAG | KIV_BUILD_FLAG_ICON_OF_CONTENT_FLAG;

// What the project editor's and the branch editor's commit buttons may do.
struct Kiv_Gui_Commit_Gate {
    bool connected = false;
    bool is_admin = false;
    bool waiting = false;  // a request of the window is awaited
    bool has_changes = false;
    bool name_empty = false;
    bool name_clash = false;
    u8 flag_issues = 0;  // the projects' build-flag summary; 0 for a branch
};
bool kiv_gui_commit_enabled(const Kiv_Gui_Commit_Gate &gate);
// The tooltip of the project's commit button: the warnings when it is
// enabled, else the first reason it is not (empty when only "no changes" is left).
std::string kiv_gui_project_commit_tooltip(const Kiv_Gui_Commit_Gate &gate, const Kiv_Build_Flag_Duplicates &dups);
std::string_view kiv_gui_branch_save_tooltip(const Kiv_Gui_Commit_Gate &gate);

// The definition "Add" appends: no name, the smallest id from 1 up that no
// flag has, the first icon that no flag uses.
Kiv_Build_Flag kiv_gui_new_build_flag(const Array<Kiv_Build_Flag> &flags);
constexpr s64 KIV_GUI_MAX_BUILD_FLAGS = 16;
// The glyph of an icon name, or the name when the icon font has none.
std::string_view kiv_gui_build_flag_icon_text(std::string_view icon);
// The tooltips of a flag's icon and name cells by its issue bits; empty without one.
std::string_view kiv_gui_build_flag_icon_issue(u8 issues);
std::string_view kiv_gui_build_flag_name_issue(u8 issues);

bool kiv_gui_branch_has_changes(const Kiv_Branch_Data &edited, const Kiv_Branch_Data &stored);
// The branches table's cells of one branch.
struct Kiv_Gui_Branch_Row {
    std::string last_commit;  // "[id] first line of the comment"
    std::string user;
    std::string date;
    std::string root;
};
Kiv_Gui_Branch_Row kiv_gui_branch_row(Kiv_Project *project, const Kiv_Branch &branch, Kiv_User_Db *users);
std::string kiv_gui_branch_root_text(Kiv_Project *project, u32 root_cl_id);
